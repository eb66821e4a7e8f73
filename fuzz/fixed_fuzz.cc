// Fuzz target: the fixed-vertex reader.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zarvel::fuzz::fixed(data, size)) __builtin_trap();
  return 0;
}
