// Fuzz target: the .hgr reader and the hypergraph built from what it accepts.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zarvel::fuzz::hgr(data, size)) __builtin_trap();
  return 0;
}
