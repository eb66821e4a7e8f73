// Fuzz target: the preset parser from text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "context/context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ctx = zarvel::Context::from_ini_str(text);
  if (!ctx) (void)ctx.error().to_string();
  return 0;
}
