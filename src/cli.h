// The command line: the option table (long name, short letter, value name, type, help text and
// the preset key each option overrides) and its parsing with CLI11. Values are kept as the text
// the user wrote; their syntax and range are checked during parsing, so later stages only
// convert.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/types.h"

namespace zarvel {

// Ties the stages of option handling together through one table index: parse_command_line declares
// a CLI11 option for entry i, has its text checked by kind, and stores the text in values[i] if
// the option was given. A lookup by long name goes back to that index, and build_context applies
// the values once the preset is loaded, so the command line wins over the preset. The kind only
// selects the check; text accepts any string, and the words for mode and objective are judged in
// build_context. A new kind needs its own case in check_option_value, since a value that falls out
// of the switch there passes.
enum class ValueKind : u8 { text, i32, u32, u64, f64, boolean };

// Rows of kOptions fill these fields by position, so a field added or moved here means editing the
// rows. Swapping two neighbouring string_view fields would still compile and only show up at run
// time. The views point at string literals, which keeps the table constexpr and leaves nothing to
// own.
struct OptionSpec {
  // Written without dashes, because parse_command_line adds them and lookups compare the bare
  // name. Renaming an option means changing the strings in the main flow too: get() aborts on a
  // stale name, while the comparisons in apply_overrides just stop matching.
  std::string_view long_name;
  // Carries its own dash, unlike long_name, so blocks is declared as "-k,--blocks"; when empty,
  // only the long form is declared. Names must be unique across the table, as CLI11 throws when a
  // name is added twice.
  std::string_view short_name;  // "-k" or empty
  // Display only and independent of the check: blocks shows "int" but is checked as u32, so a
  // negative count is refused although the help does not say so.
  std::string_view shown_as;    // value name in the help
  // Chooses the validator that CLI11 runs on the text. For example, "-1" fails for blocks (u32)
  // but passes for seed (i32), where build_context later replaces a negative seed with 1.
  ValueKind kind;
  // Enforced by CLI11 during parsing. build_context tests hypergraph, blocks and preset again from
  // its own list, which covers a CommandLine that was filled in without the parser; that list does
  // not follow this flag.
  bool required;
  // apply_overrides hands the text to Context::set_option under this key. An entry with an empty
  // key is skipped there without a message, so it needs its own code: time-limit and part-file are
  // matched by name before that test, the others are read in build_context or run_app. With
  // `--time-limit 2.5` the special case rounds to 3 seconds.
  std::string_view preset_key;  // key the value overrides; empty when handled by hand
  std::string_view help;
};

// Given to CLI11 explicitly, so the usage line shows this name and not the path the program was
// started with.
inline constexpr std::string_view kProgramName = "zarvel";
inline constexpr std::string_view kProgramVersion = "0.1.0";
inline constexpr std::string_view kProgramDescription =
    "Zarvel: Morlund-based hypergraph partitioner (follows Morlund's reference semantics)";

// In help order; the main flow applies the overrides in this order too.
inline constexpr std::array<OptionSpec, 50> kOptions = {{
    {"hypergraph", "-h", "string", ValueKind::text, true, "", "Hypergraph filename (.hgr)"},
    {"blocks", "-k", "int", ValueKind::u32, true, "", "Number of blocks"},
    {"preset", "-p", "string", ValueKind::text, true, "",
     "Context preset (INI file, e.g. config/diffrating.ini)"},
    {"epsilon", "-e", "double", ValueKind::f64, false, "epsilon", "Imbalance parameter epsilon"},
    {"objective", "-o", "string", ValueKind::text, false, "", "Objective: cut or km1"},
    {"mode", "-m", "string", ValueKind::text, false, "", "Partitioning mode: recursive or direct"},
    {"seed", "", "int", ValueKind::i32, false, "seed",
     "Random seed (-1 = time based, not supported: falls back to 1)"},
    {"fixed-vertices", "-f", "string", ValueKind::text, false, "fixed-vertices",
     "Fixed vertex filename (.hgr.fixed)"},
    {"cmaxnet", "", "uint32_t", ValueKind::u32, false, "cmaxnet",
     "Hyperedges larger than this are ignored during partitioning"},
    {"vcycles", "", "uint32_t", ValueKind::u32, false, "vcycles",
     "Number of V-cycle iterations for direct k-way partitioning"},
    {"time-limit", "", "seconds", ValueKind::f64, false, "",
     "Time limit in seconds (same unit as Morlund's --time-limit)"},
    {"search-budget", "", "uint32_t", ValueKind::u32, false, "search-budget",
     "Steps of the search mode (partition-evolutionary), 0 = bounded by the time limit only"},
    {"write-partition", "-w", "bool", ValueKind::boolean, false, "write-partition",
     "Write the partition file"},
    {"diff-view", "", "int", ValueKind::i32, false, "diff-view",
     "0 = star view only (4 columns), 1 = multiview star + 2 cycle spanners"},
    {"diff-sweeps", "", "int", ValueKind::i32, false, "diff-sweeps",
     "Number of diffusion power iterations"},
    {"diff-initial", "", "int", ValueKind::i32, false, "diff-initial",
     "First sweep at which a snapshot is taken"},
    {"diff-interval", "", "int", ValueKind::i32, false, "diff-interval",
     "Interval (in sweeps) between snapshots"},
    {"diff-maxnet", "", "int", ValueKind::i32, false, "diff-maxnet",
     "Nets with more pins are excluded from the view construction (<=0: off)"},
    {"diff-cap-mult", "", "double", ValueKind::f64, false, "diff-cap-mult",
     "Multiplier for the diffusion cluster weight cap"},
    {"diff-jitter", "", "int", ValueKind::i32, false, "diff-jitter",
     "Seed-keyed net weight jitter (0/1)"},
    {"diff-resview", "", "int", ValueKind::i32, false, "diff-resview",
     "Resistance view: number of Ritz columns (0 = off)"},
    {"diff-resview-m", "", "int", ValueKind::i32, false, "diff-resview-m",
     "Resistance view: Lanczos basis size"},
    {"diff-resview-sample", "", "int", ValueKind::i32, false, "diff-resview-sample",
     "Resistance view: posterior-style sampling (0 = off)"},
    {"diff-ml-embed", "", "int", ValueKind::i32, false, "diff-ml-embed",
     "Build the embedding in non-diffusion_rating coarseners (0/1). 0 keeps Morlund's native "
     "semantics (no diffusion guidance)"},
    {"diff-resview-pool", "", "int", ValueKind::i32, false, "diff-resview-pool",
     "Resistance view: candidate pool size before the subspace draw (0 = off)"},
    {"diff-resview-lambda-cap", "", "double", ValueKind::f64, false, "diff-resview-lambda-cap",
     "Resistance view: hard energy cap `lam > cap` stops the scan (0 = off)"},
    {"diff-resview-noinvlam", "", "int", ValueKind::i32, false, "diff-resview-noinvlam",
     "Resistance view: drop the inverse-sqrt-lambda column scaling (0/1)"},
    {"part-file", "", "string", ValueKind::text, false, "",
     "Input partition file for one warm-start V-cycle refinement"},
    {"vcycle-refinement-for-input-partition", "", "bool", ValueKind::boolean, false,
     "vcycle-refinement-for-input-partition",
     "Refine the input partition directly (implied by --part-file)"},
    {"diff-cycle-seedjitter", "", "int", ValueKind::i32, false, "diff-cycle-seedjitter",
     "Seed-keyed cycle spanner topology sampling (0/1)"},
    {"diff-comp-schedule", "", "int", ValueKind::i32, false, "diff-comp-schedule",
     "Seed-keyed embedding composition schedule (0/1)"},
    {"diff-weight-ops", "", "int", ValueKind::i32, false, "diff-weight-ops",
     "Weight-aware diffusion operator for views 1..2 (0/1)"},
    {"diff-rating-beta", "", "double", ValueKind::f64, false, "diff-rating-beta",
     "Diffusion distance divisor strength in diffusion_rating coarsening"},
    {"diff-rating-veto", "", "double", ValueKind::f64, false, "diff-rating-veto",
     "Pairs with d2 > veto * 2 * cols never become contraction targets (0 = off)"},
    {"diff-rating-form", "", "int", ValueKind::i32, false, "diff-rating-form",
     "0 = divisor 1/(1+beta*d2/(2*cols)), 1 = exp(-beta*d2/(2*cols))"},
    {"diff-embed-recheck", "", "int", ValueKind::i32, false, "diff-embed-recheck",
     "Rebuild the embedding whenever the node count halves (max rebuilds, 0 = off)"},
    {"diff-netcollapse", "", "int", ValueKind::i32, false, "diff-netcollapse",
     "Collapse diffusion-coherent nets before rating (0/1)"},
    {"diff-netcollapse-adaptive", "", "double", ValueKind::f64, false, "diff-netcollapse-adaptive",
     "Adaptive net collapse threshold c (0 = off)"},
    {"diff-netcollapse-floor", "", "double", ValueKind::f64, false, "diff-netcollapse-floor",
     "Adaptive-mode OR-floor (0 = off)"},
    {"diff-netcollapse-late", "", "double", ValueKind::f64, false, "diff-netcollapse-late",
     "Second adaptive collapse threshold after the first re-embedding (0 = off)"},
    {"diff-netcollapse-eps-aware", "", "int", ValueKind::i32, false, "diff-netcollapse-eps-aware",
     "Scale collapse thresholds by (0.44 - epsilon): 0/1/2"},
    {"diff-netcollapse-maxsize", "", "int", ValueKind::i32, false, "diff-netcollapse-maxsize",
     "Only nets with at most this many pins are eligible for net collapse"},
    {"diff-netcollapse-tau", "", "double", ValueKind::f64, false, "diff-netcollapse-tau",
     "All pin pairs of an eligible net need d2 <= tau * 2 * cols"},
    {"diff-cluster-passes", "", "int", ValueKind::i32, false, "diff-cluster-passes",
     "Number of batch-style geometric cluster matching passes (0 = off)"},
    {"diff-cluster-order", "", "int", ValueKind::i32, false, "diff-cluster-order",
     "0 = net collapse before cluster passes, 1 = cluster passes first"},
    {"diff-rerate-lazy", "", "int", ValueKind::i32, false, "diff-rerate-lazy",
     "1 = lazy PQ re-rating policy"},
    {"diff-uncoarsen-batch", "", "int", ValueKind::i32, false, "diff-uncoarsen-batch",
     "0 = one local search per uncontracted pair, N > 0 = batched"},
    {"diff-flow-size-gate", "", "size_t", ValueKind::u64, false, "diff-flow-size-gate",
     "Skip flow refinement while the graph has more nodes than N (0 = off)"},
    {"diff-pierce", "", "int", ValueKind::i32, false, "diff-pierce",
     "Diffusion-guided flow piercing: number of diffusion sweeps (0 = off)"},
    {"diff-pierce-mode", "", "int", ValueKind::i32, false, "diff-pierce-mode",
     "Piercing priority: 1 = separator-affinity-first, 2 = reverse"},
}};

// Index of an option in kOptions; aborts on a name that is not in the table (a programming error).
std::size_t option_index(std::string_view long_name);

// The options as given: the value text of every option that was present, by table index.
struct CommandLine {
  // Slot i belongs to kOptions[i], so `-k 2` puts "2" in slot 1. An empty optional means the
  // option was not given and the preset's setting stands, which differs from an option given with
  // an empty string.
  std::array<std::optional<std::string>, kOptions.size()> values;

  // Takes the long name without dashes. The result refers into this object, so it must not outlive
  // it; run_app holds such a reference to the hypergraph path for the whole run. Test the optional
  // before dereferencing, except for the three required options once build_context has succeeded.
  const std::optional<std::string>& get(std::string_view long_name) const {
    return values[option_index(long_name)];
  }
};

// Checks the syntax and range of one value; the error names the expected form.
[[nodiscard]] Result<void> check_option_value(ValueKind kind, std::string_view value);

// Parses argv. On help or version the text is printed and the error value is 0; on a
// command-line error one "ERROR: ..." line is printed and the error value is 1.
std::expected<CommandLine, int> parse_command_line(int argc, const char* const* argv);

}  // namespace zarvel
