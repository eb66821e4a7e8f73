#include "util/diag.h"

#include <cerrno>

namespace zarvel {

namespace {

int g_stdout_error = 0;

}  // namespace

int flush_stdout() noexcept {
  errno = 0;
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
