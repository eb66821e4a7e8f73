// Fuzz target: the partition reader, fed through a per-process scratch file.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zarvel::fuzz::partition(data, size)) __builtin_trap();
  return 0;
}
