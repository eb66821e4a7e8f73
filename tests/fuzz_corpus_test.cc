// Replays the committed fuzzing corpora through the fuzzed entry points, so that every input
// that once mattered to a fuzzer also runs in the regular (and the sanitizer) test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/targets.h"

namespace zarvel {
namespace {

TEST(FuzzCorpus, EveryCommittedInputKeepsItsProperties) {
  const struct {
    const char* name;
    bool (*target)(const uint8_t*, size_t);
  } targets[] = {{"hgr", fuzz::hgr},
                 {"preset", fuzz::preset},
                 {"partition", fuzz::partition},
                 {"fixed", fuzz::fixed}};
  for (const auto& [name, target] : targets) {
    const auto dir = std::filesystem::path(ZARVEL_SOURCE_DIR) / "fuzz" / "corpus" / name;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry);
    std::sort(files.begin(), files.end());
    EXPECT_FALSE(files.empty()) << name;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_TRUE(target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
          << name << ": " << file.filename();
    }
  }
}

}  // namespace
}  // namespace zarvel
