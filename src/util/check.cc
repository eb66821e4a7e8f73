/*
 * Writes a failed check's message to stderr, then aborts without returning.
 */
#include "util/check.h"

#include <cstdio>
#include <cstdlib>

#include "util/diag.h"

namespace zarvel {

void check_failed(std::string_view message) {
  write_diagnostic(stderr, {message, "\n"});
  std::abort();
}

}  // namespace zarvel
