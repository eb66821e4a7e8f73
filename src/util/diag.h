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

// Hands a warning or diagnostic line to the current run's message sink (standard error when it
// has none); a sink that fails is ignored like a failed write.
void emit_message(std::string_view text) noexcept;

// Hands a line of the run's own report to its report sink (standard output when it has none).
void emit_report(std::string_view text) noexcept;

// Formats and emits a message; a message that cannot even be formatted is dropped.
template <class... Args>
void diag(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    emit_message(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

// Flushes standard output; returns 0 or the errno of the first flush that ever failed, so that
// a failure met while flushing before a diagnostic is still reported at the end of the run.
int flush_stdout() noexcept;

}  // namespace zarvel
