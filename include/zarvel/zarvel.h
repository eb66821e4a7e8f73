// zarvel as a library: bisect a hypergraph held in memory, or split it into k blocks, with the
// configuration of the program (a preset plus overrides) and the program's results and error
// texts.
//
//   auto hg = zarvel::HypergraphInput::from_arrays({.num_nodes = 4, .net_offsets = offsets,
//                                              .pins = pins});
//   auto options = zarvel::Options::from_preset_file("config/diffrating.ini");
//   auto result = zarvel::bisect(*hg, *options);  // result->blocks, ->cut, ->imbalance
//
// Every user error comes back as a value (std::unexpected with the message the program would
// print after "ERROR: "). The library never writes to standard output and never ends the process;
// it keeps no state between calls, so separate calls may run at the same time on separate
// threads. Warnings and the diagnostics switched on in Options::Diagnostics go to a callback
// (standard error when none is set).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The library is built with hidden symbols; this marks what it exports.
#if defined(__GNUC__)
#define ZARVEL_API __attribute__((visibility("default")))
#else
#define ZARVEL_API
#endif

namespace zarvel {

template <class T>
using Expected = std::expected<T, std::string>;

// A hypergraph given as arrays. Net e holds pins[net_offsets[e] .. net_offsets[e + 1]), node ids
// from 0; net_offsets has one entry more than there are nets, starts at 0 and never descends.
// Empty weight spans mean weight 1 everywhere; an empty fixed_blocks means no node is fixed,
// otherwise entry u is the block node u must end in, or -1 for a free node.
struct HypergraphArrays {
  std::uint32_t num_nodes = 0;
  std::span<const std::uint64_t> net_offsets{};
  std::span<const std::uint32_t> pins{};
  std::span<const std::int64_t> net_weights{};
  std::span<const std::int64_t> node_weights{};
  std::span<const std::int32_t> fixed_blocks{};
};

// An input ready to be partitioned, any number of times; copies share nothing mutable.
class ZARVEL_API HypergraphInput {
 public:
  // Checks the arrays (lengths, offsets, pin range, weights, fixed blocks) and copies them.
  static Expected<HypergraphInput> from_arrays(const HypergraphArrays& arrays);
  // Reads an .hgr file; errors read like the program's ("invalid hypergraph `{path}`: ...").
  static Expected<HypergraphInput> read_hgr(const std::string& path);

  HypergraphInput(const HypergraphInput&);
  HypergraphInput(HypergraphInput&&) noexcept;
  HypergraphInput& operator=(const HypergraphInput&);
  HypergraphInput& operator=(HypergraphInput&&) noexcept;
  ~HypergraphInput();

  std::uint32_t num_nodes() const;
  std::uint32_t num_nets() const;
  std::uint64_t num_pins() const;
  std::int64_t total_node_weight() const;
  std::int64_t total_net_weight() const;
  // Block per node or -1; empty when no node is fixed.
  const std::vector<std::int32_t>& fixed_blocks() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }
  Impl& impl() { return *impl_; }

 private:
  explicit HypergraphInput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Configuration: the default preset (the program's config/diffrating.ini, compiled in), or a
// preset file or text, then overrides. Every setter checks its value as the program checks the
// same option.
class ZARVEL_API Options {
 public:
  Options();  // the default preset, two blocks
  // Errors read "could not parse preset `{path}`: line {n}: ...".
  static Expected<Options> from_preset_file(const std::string& path);
  // A preset's text (keys it leaves out keep their built-in values, not the default preset's).
  // Errors read "could not parse preset: line {n}: ...".
  static Expected<Options> from_preset_text(std::string_view text);

  Options(const Options&);
  Options(Options&&) noexcept;
  Options& operator=(const Options&);
  Options& operator=(Options&&) noexcept;
  ~Options();

  // Any preset key, with the value in preset syntax ("epsilon", "0.05").
  Expected<void> set(std::string_view key, std::string_view value);
  Expected<void> set_epsilon(double epsilon);
  // A negative seed falls back to 1, as in the program (the warning goes to the messages).
  Expected<void> set_seed(std::int32_t seed);
  Expected<void> set_objective(std::string_view objective);  // "cut" or "km1"
  Expected<void> set_time_limit(double seconds);             // rounded to whole seconds
  // k blocks, 2 by default. More than two are computed by recursive bisection, which the preset
  // or set("mode", "recursive") must select, as on the command line; k is checked at the run.
  Expected<void> set_blocks(std::uint32_t k);

  // Keys of the preset that are not settings, with their lines (ignored, worth a warning).
  struct IgnoredLine {
    std::size_t line;
    std::string key;  // empty for a line without a key
  };
  const std::vector<IgnoredLine>& ignored_lines() const;

  // Diagnostic switches of the program's environment variables, and where text goes.
  struct Diagnostics {
    bool timers = false;           // stage timers (MORLUND_DIFF_TIMERS)
    bool debug = false;            // diffusion and coarsening diagnostics (MORLUND_DIFF_DEBUG)
    bool ip_check = false;         // initial-partitioning gain checks (ZARVEL_IPCHECK)
    bool fm_cache_oracle = false;  // FM gain-cache checks (FM_CACHE_ORACLE)
    // Warnings and diagnostic lines, each ending in a newline; standard error when empty.
    std::function<void(std::string_view)> messages;
    // Report lines a run prints besides its result ("Quality of input partition: ..." of a
    // warm start); dropped when empty.
    std::function<void(std::string_view)> report;

    // The switches as the program sets them from its environment variables.
    static Diagnostics from_environment();
  };
  Diagnostics& diagnostics();
  const Diagnostics& diagnostics() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Of a bisection, or of k blocks (blocks 0 .. k-1, k weights and bounds).
struct BisectionResult {
  std::vector<std::int32_t> blocks;  // block of node u at index u
  std::int64_t cut = 0;              // weight of the nets in more than one block
  std::int64_t km1 = 0;              // sum over nets of (blocks reached - 1) times the weight
  double imbalance = 0.0;
  std::vector<std::int64_t> block_weights;
  std::vector<std::int64_t> max_block_weights;  // the balance bound of each block
};

// One partitioning run. Errors are the program's texts ("the hypergraph has no hypernodes",
// validation and warm-start messages, ...).
ZARVEL_API Expected<BisectionResult> bisect(const HypergraphInput& hypergraph,
                                            const Options& options);
// Same, consuming the input: saves a copy of it.
ZARVEL_API Expected<BisectionResult> bisect(HypergraphInput&& hypergraph, const Options& options);

// The library's version, as printed by `zarvel --version`.
ZARVEL_API std::string_view version();

}  // namespace zarvel
