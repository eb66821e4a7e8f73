#include "util/check.h"

#include <cstdio>
#include <cstdlib>

namespace zarvel {

void check_failed(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace zarvel
