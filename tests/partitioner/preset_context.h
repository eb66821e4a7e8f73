// The shipped default preset as a bisection context, with extra preset lines appended, for the
// tests that run the whole partitioner.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "context/context.h"
#include "io/hypergraph_io.h"

namespace zarvel::testing_preset {

inline Context preset_context(const std::string& extra = "") {
  auto text = read_file(std::string(ZARVEL_SOURCE_DIR) + "/config/diffrating.ini");
  EXPECT_TRUE(text.has_value());
  auto ctx = Context::from_ini_str(*text + "\n" + extra);
  EXPECT_TRUE(ctx.has_value()) << ctx.error().to_string();
  ctx->partition.k = 2;
  return *ctx;
}

}  // namespace zarvel::testing_preset
