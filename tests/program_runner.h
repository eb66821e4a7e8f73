// Runs the built program as a user would, from a shell, and captures its streams and exit
// status. Shared by the tests that check the program end to end.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace zarvel::program {

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

// Per-process names: several test binaries (release, sanitizer) may run at the same time.
inline std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "zarvel_program_" + std::to_string(::getpid()) + "_" + name;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string write_temp(const std::string& name, const std::string& text) {
  const std::string path = temp_path(name);
  std::ofstream(path) << text;
  return path;
}

// `stdout_to` replaces the captured standard output (a file or a pipe into a command),
// `stderr_to` the captured standard error (" 2>&-" closes it); `shell_before` runs in the same
// shell just before the program (" ulimit -f 8;").
inline ProgramRun run(const std::string& args, const std::string& stdout_to = "",
                      const std::string& stderr_to = "", const std::string& shell_before = "") {
  const std::string out = temp_path("stdout"), err = temp_path("stderr");
  const std::string sink = stdout_to.empty() ? " >'" + out + "'" : stdout_to;
  const std::string err_sink = stderr_to.empty() ? " 2>'" + err + "'" : stderr_to;
  std::remove(out.c_str());
  std::remove(err.c_str());
  // The inner shell reports the program's own status even when its output goes into a pipe.
  const std::string command = "{" + shell_before + " '" ZARVEL_BIN "' " + args + err_sink +
                              "; echo $? >'" + out + ".status'; }" + sink;
  [[maybe_unused]] const int shell = std::system(command.c_str());
  const std::string status = slurp(out + ".status");
  std::remove((out + ".status").c_str());
  return {status.empty() ? -1 : std::atoi(status.c_str()), slurp(out), slurp(err)};
}

inline const std::string kPreset = std::string(ZARVEL_SOURCE_DIR) + "/config/diffrating.ini";

}  // namespace zarvel::program
