// Program entry; the flow lives in app.cc so that it can be tested.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output must not kill the run before the partition file is
  // written; the entry checks standard output itself at the end.
  std::signal(SIGPIPE, SIG_IGN);
  // Beyond the file size limit, a write fails (and is reported) instead of killing the process
  // with the temporary partition file still on disk.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed standard stream would let the next file opened take its number, and a diagnostic
  // could then land in the partition file. /dev/null opened for reading holds the number and
  // still fails every write, as the closed stream did.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int held = ::open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) {
        ::dup2(held, fd);
        ::close(held);
      }
    }
  }
  return zarvel::main_entry(argc, argv);
}
