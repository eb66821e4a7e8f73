// The one writer of warnings, errors and diagnostic lines on standard error. Standard error may
// be closed, a full device or a pipe whose reader left; none of that may end or change a run, so
// writing never throws and failures are dropped. Standard output is flushed first so that the
// two streams stay in order when they go to the same file.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zarvel {

// Writes the pieces one after another without allocating (usable when memory ran out).
void write_diagnostic(std::FILE* to, std::initializer_list<std::string_view> pieces) noexcept;

inline void write_diagnostic(std::string_view text) noexcept { write_diagnostic(stderr, {text}); }

// Formats and writes to standard error; a message that cannot even be formatted is dropped.
template <class... Args>
void diag(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    const std::string text = fmt::format(format, std::forward<Args>(args)...);
    write_diagnostic(stderr, {text});
  } catch (...) {
  }
}

// Flushes standard output; returns 0 or the errno of the first flush that ever failed, so that
// a failure met while flushing before a diagnostic is still reported at the end of the run.
int flush_stdout() noexcept;

}  // namespace zarvel
