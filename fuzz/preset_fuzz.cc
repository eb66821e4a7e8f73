// Fuzz target: the preset parser from text.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zarvel::fuzz::preset(data, size)) __builtin_trap();
  return 0;
}
