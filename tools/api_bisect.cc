// Bisects an .hgr file (or splits it into K blocks) through the public library only, as an
// embedding program would: prints one block per line to standard output, and
// "cut {} bisect_cpu_s {}" (the process CPU time of the bisect call alone) to standard error. Used to check that the library, the Python module
// and the program agree, and to measure what the Python layer adds to a call.
#include <zarvel/zarvel.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace {

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return fail("usage: zarvel_api_bisect FILE.hgr PRESET.ini SEED [K]");
  int seed = 0;
  const std::string_view seed_text = argv[3];
  if (std::from_chars(seed_text.data(), seed_text.data() + seed_text.size(), seed).ec !=
      std::errc())
    return fail("seed `" + std::string(seed_text) + "` is not an integer");
  auto hg = zarvel::HypergraphInput::read_hgr(argv[1]);
  if (!hg) return fail(hg.error());
  auto options = zarvel::Options::from_preset_file(argv[2]);
  if (!options) return fail(options.error());
  if (auto set = options->set_seed(seed); !set) return fail(set.error());
  if (argc == 5) {
    unsigned k = 0;
    const std::string_view k_text = argv[4];
    if (std::from_chars(k_text.data(), k_text.data() + k_text.size(), k).ec != std::errc())
      return fail("k `" + std::string(k_text) + "` is not an integer");
    if (auto set = options->set_blocks(k); !set) return fail(set.error());
    // As the program is run with `-m recursive` for more than two blocks.
    if (k > 2) {
      if (auto set = options->set("mode", "recursive"); !set) return fail(set.error());
    }
  }
  const double start = cpu_seconds();
  auto result = zarvel::bisect(*hg, *options);
  const double spent = cpu_seconds() - start;
  if (!result) return fail(result.error());
  std::string out;
  for (int b : result->blocks) out += std::to_string(b) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fprintf(stderr, "cut %lld bisect_cpu_s %.3f\n", static_cast<long long>(result->cut), spent);
  return 0;
}
