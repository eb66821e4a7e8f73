// The library's entry points. Inputs are checked here with the texts of the file readers, then
// handed to the same builders and to the same partition pipeline the program uses; each call
// runs under its own RunState, so concurrent calls share nothing.
#include "zarvel/zarvel.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "api_impl.h"
#include "cli.h"
#include "io/hypergraph_io.h"
#include "partitioner/partitioner.h"
#include "partitioner/validation.h"
#include "timing.h"
#include "util/check.h"
#include "util/diag.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/run_state.h"

namespace zarvel {

namespace {

// Computed once when an input is built and kept in its Impl, so total_net_weight() need not walk
// the nets again.
Weight sum_enabled_net_weights(const Hypergraph& hg) {
  Weight total = 0;
  for (NetId e : hg.edges()) total += hg.edge_weight(e);
  return total;
}

// An empty span means no fixed node; otherwise one entry per node is required. Values below -1 are
// refused here, but the upper bound depends on k and is checked in run_bisection, since one input
// may be run with different k.
Result<std::vector<i32>> checked_fixed_blocks(std::span<const i32> fixed, u32 num_nodes) {
  if (fixed.empty()) return std::vector<i32>();
  if (fixed.size() != num_nodes)
    return error(fmt::format("{} fixed blocks for {} hypernodes", fixed.size(), num_nodes));
  for (std::size_t u = 0; u < fixed.size(); ++u) {
    if (fixed[u] < -1)
      return error(
          fmt::format("hypernode {} has fixed block {} (expected -1 or a block id)", u, fixed[u]));
  }
  return std::vector<i32>(fixed.begin(), fixed.end());
}

// Writes by length because a string_view need not end in a null character. No newline is added;
// the texts bring their own.
void to_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Tells two failures apart: an error from set_option means the value was refused, a stored `false`
// means the key does not exist. Both become plain text for the public interface.
Result<void> set_checked(Context& ctx, std::string_view key, std::string_view value) {
  auto stored = ctx.set_option(key, value, 0);
  if (!stored) return error(stored.error().message);
  if (!*stored) return error(fmt::format("unknown option `{}`", key));
  return {};
}

// Shared body of both bisect overloads. It works on `hg` in place, so the caller must pass a
// hypergraph it can give up; `input` supplies the fixed blocks. In the consuming overload, `hg` is
// a member of `input` itself.
Expected<BisectionResult> run_bisection(Hypergraph& hg, const HypergraphInput::Impl& input,
                                        const Options& options) {
  const Options::Impl& opt = options.impl();
  const Options::Diagnostics& d = opt.diagnostics;
  RunState run;
  run.switches = {.timers = d.timers,
                  .debug = d.debug,
                  .ip_check = d.ip_check,
                  .fm_cache_oracle = d.fm_cache_oracle};
  // A start time stored in the options takes precedence; without one the clock starts with this
  // call.
  run.start_ns = opt.start_ns ? *opt.start_ns : timing::now_ns();
  // Both sinks always get a target, so later code can call them without testing for an empty
  // function: messages fall back to standard error, report lines are discarded.
  run.messages = d.messages ? d.messages : TextSink(to_stderr);
  run.report = d.report ? d.report : TextSink([](std::string_view) {});
  // Entered once `run` is filled in and before the first diag() call, so that the seed warning
  // below reaches this run's messages. Being declared after `run`, the scope also ends before it
  // is destroyed.
  RunScope scope(run);

  // A private copy: the seed may be replaced below and partition() works with this context, while
  // the caller's options stay reusable.
  Context ctx = opt.context;
  // Seed -5 gives the warning and runs as seed 1; seed 0 is kept as it is.
  if (ctx.partition.seed < 0) {
    diag(
        "WARNING: seed {} requested (time-based seeding); zarvel is deterministic only, using "
        "seed 1\n",
        ctx.partition.seed);
    ctx.partition.seed = 1;
  }
  // Runs after the seed replacement, so a negative seed is a warning and not a validation error.
  if (auto values = validate_values(ctx); !values) return std::unexpected(values.error());
  for (std::size_t u = 0; u < input.fixed_blocks.size(); ++u) {
    // Valid ids are 0 to k-1: with k = 2, the entries -1, 0 and 1 pass and 2 is refused. This
    // comes before set_fixed_blocks, so the hypergraph only receives blocks in range.
    if (ctx.partition.k > 0 && input.fixed_blocks[u] >= ctx.partition.k)
      return std::unexpected(
          fmt::format("hypernode {} has fixed block {}, out of range for {} blocks", u,
                      input.fixed_blocks[u], ctx.partition.k));
  }
  if (!input.fixed_blocks.empty()) hg.set_fixed_blocks(input.fixed_blocks);
  auto partitioned = partition(hg, ctx);
  if (!partitioned) return std::unexpected(partitioned.error());

  BisectionResult result;
  result.blocks.assign(partitioned->partition.begin(), partitioned->partition.end());
  result.cut = partitioned->cut;
  result.km1 = partitioned->km1;
  result.imbalance = partitioned->imbalance;
  // Read from the context after the run; the number of bounds also sets how many block weights are
  // reported.
  result.max_block_weights = ctx.partition.max_part_weights;
  result.block_weights.assign(result.max_block_weights.size(), 0);
  // Adds each enabled node's weight to its block: weights 1, 2, 3, 4 in blocks 0, 1, 1, 0 give 5
  // and 5. The test on b keeps the index inside block_weights.
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    const u32 b = partitioned->partition[u];
    if (hg.node_enabled(u) && b < result.block_weights.size())
      result.block_weights[b] += hg.node_weight(u);
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HypergraphInput

HypergraphInput::HypergraphInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Deep copy, so two inputs never share an Impl. The source must still own one: a moved-from input
// holds a null pointer and may only be destroyed or assigned to.
HypergraphInput::HypergraphInput(const HypergraphInput& other)
    : impl_(std::make_unique<Impl>(*other.impl_)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl type to
// destroy it, and the header only declares it.
HypergraphInput::HypergraphInput(HypergraphInput&&) noexcept = default;
HypergraphInput& HypergraphInput::operator=(const HypergraphInput& other) {
  // The copy is finished before the old Impl is released, so a failed allocation leaves this
  // object unchanged. The self test merely avoids a needless copy.
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
HypergraphInput& HypergraphInput::operator=(HypergraphInput&&) noexcept = default;
HypergraphInput::~HypergraphInput() = default;

// The checks are ordered so that each makes the next one possible: sizes first, then the offsets,
// and only then the pins that are indexed through them. Nothing is copied until the arrays have
// passed, and the first problem found is the one returned.
Expected<HypergraphInput> HypergraphInput::from_arrays(const HypergraphArrays& a) {
  if (a.num_nodes == 0) return std::unexpected("the hypergraph has no hypernodes");
  // Has to come before the size() - 1 below, which would wrap around for an empty span.
  if (a.net_offsets.empty())
    return std::unexpected("the net offsets are empty (they hold one entry more than the nets)");
  // Allows at most 4294967294 nets, so the count fits in 32 bits and e + 1 in the loops cannot
  // overflow.
  if (a.net_offsets.size() - 1 > std::numeric_limits<u32>::max() - 1)
    return std::unexpected(fmt::format("{} hyperedges; at most {} are supported",
                                       a.net_offsets.size() - 1,
                                       std::numeric_limits<u32>::max() - 1));
  const u32 num_nets = static_cast<u32>(a.net_offsets.size() - 1);
  if (a.net_offsets[0] != 0)
    return std::unexpected(
        fmt::format("the net offsets start at {} instead of 0", a.net_offsets[0]));
  // Offsets must rise strictly, since two equal neighbours mean a net without pins. Offsets 0, 2,
  // 5 describe nets of 2 and 3 pins.
  for (u32 e = 0; e < num_nets; ++e) {
    if (a.net_offsets[e + 1] < a.net_offsets[e])
      return std::unexpected(fmt::format("the net offsets descend at hyperedge {}: {} after {}", e,
                                         a.net_offsets[e + 1], a.net_offsets[e]));
    if (a.net_offsets[e + 1] == a.net_offsets[e])
      return std::unexpected(fmt::format("hyperedge {} is empty", e));
  }
  // With the start at 0 and no descent, this equality puts each net's range inside `pins`, which
  // the unchecked indexing further down relies on.
  if (a.net_offsets[num_nets] != a.pins.size())
    return std::unexpected(fmt::format("the net offsets end at {} but there are {} pins",
                                       a.net_offsets[num_nets], a.pins.size()));
  if (a.pins.size() > Hypergraph::kMaxPins)
    return std::unexpected(fmt::format("the hypergraph has {} pins; at most {} are supported",
                                       a.pins.size(), Hypergraph::kMaxPins));
  if (!a.net_weights.empty() && a.net_weights.size() != num_nets)
    return std::unexpected(
        fmt::format("{} hyperedge weights for {} hyperedges", a.net_weights.size(), num_nets));
  if (!a.node_weights.empty() && a.node_weights.size() != a.num_nodes)
    return std::unexpected(
        fmt::format("{} hypernode weights for {} hypernodes", a.node_weights.size(), a.num_nodes));
  // Walks net by net rather than over the flat array so that the message can name the hyperedge.
  for (u32 e = 0; e < num_nets; ++e) {
    for (u64 i = a.net_offsets[e]; i < a.net_offsets[e + 1]; ++i) {
      if (a.pins[i] >= a.num_nodes)
        return std::unexpected(fmt::format(
            "pin {} of hyperedge {} is out of range for {} hypernodes", a.pins[i], e, a.num_nodes));
    }
  }
  // check_weights yields a value only when it finds a bad weight; an empty span stands for unit
  // weights.
  if (auto bad = check_weights(a.net_weights, "hyperedge")) return std::unexpected(bad->message);
  if (auto bad = check_weights(a.node_weights, "hypernode")) return std::unexpected(bad->message);
  auto fixed = checked_fixed_blocks(a.fixed_blocks, a.num_nodes);
  if (!fixed) return std::unexpected(fixed.error());

  // Regroups the flat pins into one vector per net, the form the builder takes; these copies are
  // why the caller's arrays may go away afterwards.
  std::vector<std::vector<NodeId>> nets(num_nets);
  for (u32 e = 0; e < num_nets; ++e)
    nets[e].assign(a.pins.begin() + static_cast<std::ptrdiff_t>(a.net_offsets[e]),
                   a.pins.begin() + static_cast<std::ptrdiff_t>(a.net_offsets[e + 1]));
  auto impl = std::make_unique<Impl>();
  // The final 2 is the number of blocks tracked, the same as in read_hgr and independent of the k
  // of later runs.
  impl->hypergraph = Hypergraph::from_arrays(a.num_nodes, num_nets, std::move(nets), a.net_weights,
                                             a.node_weights, 2);
  impl->total_net_weight = sum_enabled_net_weights(impl->hypergraph);
  impl->fixed_blocks = std::move(*fixed);
  return HypergraphInput(std::move(impl));
}

// Unlike from_arrays, this leaves fixed_blocks empty, so an input read from a file has no fixed
// nodes. A file that cannot be read and one that does not parse get different texts.
Expected<HypergraphInput> HypergraphInput::read_hgr(const std::string& path) {
  auto text = read_file(path);
  if (!text)
    return std::unexpected(
        fmt::format("could not read hypergraph `{}`: {}", path, text.error().message));
  auto data = parse_hgr(*text);
  if (!data)
    return std::unexpected(fmt::format("invalid hypergraph `{}`: {}", path, data.error().message));
  // Without nodes there is nothing to bisect and no balance to measure; saying so beats
  // writing an empty partition that looks like a result.
  if (data->num_hypernodes == 0)
    return std::unexpected(
        fmt::format("invalid hypergraph `{}`: the hypergraph has no hypernodes", path));
  // Every run bisects, k > 2 by recursion on sub-hypergraphs of their own: tracking k blocks
  // here would only allocate nets x k pin counters that no stage reads.
  auto hg = to_hypergraph(std::move(*data), 2);
  if (!hg)
    return std::unexpected(fmt::format("invalid hypergraph `{}`: {}", path, hg.error().message));
  auto impl = std::make_unique<Impl>();
  impl->hypergraph = std::move(*hg);
  impl->total_net_weight = sum_enabled_net_weights(impl->hypergraph);
  return HypergraphInput(std::move(impl));
}

// These counts stay the same across runs, because the const overload of bisect works on a copy of
// the hypergraph.
std::uint32_t HypergraphInput::num_nodes() const { return impl_->hypergraph.current_num_nodes(); }
std::uint32_t HypergraphInput::num_nets() const { return impl_->hypergraph.current_num_edges(); }
std::uint64_t HypergraphInput::num_pins() const { return impl_->hypergraph.current_num_pins(); }
std::int64_t HypergraphInput::total_node_weight() const { return impl_->hypergraph.total_weight(); }
std::int64_t HypergraphInput::total_net_weight() const { return impl_->total_net_weight; }
// The reference points into the Impl, so it must not be used after the input is destroyed or
// assigned to.
const std::vector<std::int32_t>& HypergraphInput::fixed_blocks() const {
  return impl_->fixed_blocks;
}

// ---------------------------------------------------------------------------------------------
// Options

extern const std::string_view kDefaultPreset;

// Parses the compiled-in preset on each construction. A failure is a defect of the build, not a
// user error, hence the check instead of an Expected.
Options::Options() : impl_(std::make_unique<Impl>()) {
  auto loaded = Context::from_ini_str(kDefaultPreset);
  ZARVEL_CHECK(loaded.has_value(), "Options: the built-in preset does not load: {}",
               loaded ? "" : loaded.error().to_string());
  impl_->context = std::move(*loaded);
  // Set after the context is replaced, since that assignment also brings the preset's k.
  impl_->context.partition.k = 2;
}
// Copies the settings, the ignored lines and the diagnostics, callbacks included; changing one
// object later does not affect the other.
Options::Options(const Options& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Options::Options(Options&&) noexcept = default;
Options& Options::operator=(const Options& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
Options& Options::operator=(Options&&) noexcept = default;
Options::~Options() = default;

namespace {

// Replaces the default preset's context as a whole instead of merging into it, so a key missing
// from the caller's preset does not pick up the default preset's value. For the same reason k has
// to be set to 2 again.
Options with_ignored(Context ctx, const std::vector<UnknownKey>& unknown) {
  Options options;
  options.impl().context = std::move(ctx);
  options.impl().context.partition.k = 2;
  for (const UnknownKey& u : unknown) options.impl().ignored.push_back({u.line, u.key});
  return options;
}

}  // namespace

// Unknown keys do not fail the load; they are collected and end up in ignored_lines(). Only a file
// that cannot be loaded or parsed gives an error.
Expected<Options> Options::from_preset_file(const std::string& path) {
  std::vector<UnknownKey> unknown;
  auto loaded = Context::from_ini_file(path, &unknown);
  if (!loaded)
    return std::unexpected(
        fmt::format("could not parse preset `{}`: {}", path, loaded.error().to_string()));
  return with_ignored(std::move(*loaded), unknown);
}

Expected<Options> Options::from_preset_text(std::string_view text) {
  std::vector<UnknownKey> unknown;
  auto loaded = Context::from_ini_str(text, &unknown);
  if (!loaded)
    return std::unexpected(fmt::format("could not parse preset: {}", loaded.error().to_string()));
  return with_ignored(std::move(*loaded), unknown);
}

Expected<void> Options::set(std::string_view key, std::string_view value) {
  return set_checked(impl_->context, key, value);
}

// NaN is refused up front with its own text. Other values take the text route, so they meet the
// same checks as an epsilon given through set().
Expected<void> Options::set_epsilon(double epsilon) {
  if (std::isnan(epsilon)) return std::unexpected("epsilon is not a number");
  return set_checked(impl_->context, "epsilon", fmt_real(epsilon));
}

// Stores even a negative seed and returns no error: the fallback to 1 and its warning belong to
// the run, when the message sink is known.
Expected<void> Options::set_seed(std::int32_t seed) {
  impl_->context.partition.seed = seed;
  return {};
}

Expected<void> Options::set_objective(std::string_view objective) {
  auto parsed = from_str_exact<Objective>(objective);
  if (!parsed)
    return std::unexpected(fmt::format("invalid objective `{}` (expected: cut, km1)", objective));
  impl_->context.partition.objective = *parsed;
  return {};
}

// NaN has no meaningful integer value and is refused first. Rounding turns 2.4 into 2 and 2.5 into
// 3, so a limit of 0.4 seconds is stored as 0.
Expected<void> Options::set_time_limit(double seconds) {
  if (std::isnan(seconds)) return std::unexpected("the time limit is not a number");
  // Whole seconds, halves away from zero, as on the command line.
  impl_->context.partition.time_limit = saturating_i64(std::round(seconds));
  return {};
}

// Stores k without judging it, because the mode it has to agree with may be set later; the run
// validates the two together.
Expected<void> Options::set_blocks(std::uint32_t k) {
  impl_->context.partition.k = static_cast<i32>(k);
  return {};
}

const std::vector<Options::IgnoredLine>& Options::ignored_lines() const { return impl_->ignored; }

// Gives direct access to the stored switches and callbacks; changes apply to runs started
// afterwards.
Options::Diagnostics& Options::diagnostics() { return impl_->diagnostics; }
const Options::Diagnostics& Options::diagnostics() const { return impl_->diagnostics; }

// Fills in the four switches only. The callbacks stay empty, so a run with this value sends
// messages to standard error and drops report lines.
Options::Diagnostics Options::Diagnostics::from_environment() {
  const Switches s = Switches::from_environment();
  Diagnostics d;
  d.timers = s.timers;
  d.debug = s.debug;
  d.ip_check = s.ip_check;
  d.fm_cache_oracle = s.fm_cache_oracle;
  return d;
}

// ---------------------------------------------------------------------------------------------
// Runs

Expected<BisectionResult> bisect(const HypergraphInput& hypergraph, const Options& options) {
  // The run modifies its hypergraph, so it gets a copy, and the same input can serve several
  // calls, even at the same time.
  Hypergraph hg = hypergraph.impl().hypergraph;
  return run_bisection(hg, hypergraph.impl(), options);
}

Expected<BisectionResult> bisect(HypergraphInput&& hypergraph, const Options& options) {
  // Taking ownership in a local empties the caller's input even when the run fails, and keeps the
  // Impl alive until the result has been built.
  HypergraphInput consumed = std::move(hypergraph);
  return run_bisection(consumed.impl().hypergraph, consumed.impl(), options);
}

std::string_view version() { return kProgramVersion; }

}  // namespace zarvel
