/*
 * Sends report and diagnostic text to the calling thread's run sinks or, without them, to the
 * standard streams, dropping every failure except the errno of standard output's first failed
 * flush.
 */
#include "util/diag.h"

#include <cerrno>

#include "util/run_state.h"

namespace zarvel {

namespace {

int g_stdout_error = 0;

}  // namespace

int flush_stdout() noexcept {
  errno = 0;
  // Only the first failure is kept; a later good flush or another errno does not replace it.
  if (std::fflush(stdout) != 0 && g_stdout_error == 0) g_stdout_error = errno;
  return g_stdout_error;
}

void write_diagnostic(std::FILE* to, std::initializer_list<std::string_view> pieces) noexcept {
  if (to == stderr) flush_stdout();
  for (std::string_view piece : pieces) std::fwrite(piece.data(), 1, piece.size(), to);
  std::fflush(to);
  // A failed write leaves the stream's error flag set; later lines still get their chance.
  std::clearerr(to);
}

}  // namespace zarvel

namespace zarvel {

void emit_message(std::string_view text) noexcept {
  const RunState& run = current_run();
  if (!run.messages) {
    write_diagnostic(stderr, {text});
    return;
  }
  try {
    run.messages(text);
  } catch (...) {
  }
}

void emit_report(std::string_view text) noexcept {
  const RunState& run = current_run();
  if (!run.report) {
    // Nothing is flushed here, so a failed write may only show in a later flush_stdout.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  try {
    run.report(text);
  } catch (...) {
  }
}

}  // namespace zarvel
