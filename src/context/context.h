// The one configuration record of a run: built-in defaults, filled from a preset file, overridden
// from the command line, validated once and completed with derived limits. Every setting is named
// by its preset key (the comment on each field); settings that must come from a preset start at an
// unset marker (kUnsetF64 / kUnsetU32 / kUnsetU64 / UNDEFINED).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/types.h"

namespace zarvel {

// Unset markers of settings that a preset has to provide.
inline constexpr f64 kUnsetF64 = std::numeric_limits<f64>::max();
inline constexpr u32 kUnsetU32 = std::numeric_limits<u32>::max();
inline constexpr u64 kUnsetU64 = std::numeric_limits<u64>::max();
// "r-runs" = -1 means "as many as it takes".
inline constexpr i32 kUnlimitedRuns = std::numeric_limits<i32>::max();

// ---------------------------------------------------------------------------------------------
// Enumerations. The numbering is the declaration order; UNDEFINED is always the last value.

enum class Mode : u8 { recursive, direct, UNDEFINED };
enum class Objective : u8 { cut, km1, UNDEFINED };
enum class CoarseningAlgorithm : u8 {
  heavy_full,
  heavy_lazy,
  ml_style,
  diffusion_rating,
  diffusion,
  do_nothing,
  UNDEFINED
};
enum class RatingFunction : u8 { heavy_edge, edge_frequency, UNDEFINED };
enum class AcceptancePolicy : u8 { best, best_prefer_unmatched, UNDEFINED };
enum class HeavyNodePenaltyPolicy : u8 {
  no_penalty,
  multiplicative,
  edge_frequency_penalty,
  UNDEFINED
};
enum class FixVertexContractionAcceptancePolicy : u8 {
  free_vertex_only,
  fixed_vertex_allowed,
  equivalent_vertices,
  UNDEFINED
};
enum class RefinementAlgorithm : u8 {
  twoway_fm,
  kway_fm,
  kway_fm_km1,
  twoway_fm_hyperflow_cutter,
  twoway_hyperflow_cutter,
  kway_hyperflow_cutter,
  kway_fm_hyperflow_cutter,
  kway_fm_hyperflow_cutter_km1,
  do_nothing,
  UNDEFINED
};
enum class InitialPartitionerAlgorithm : u8 {
  greedy_sequential,
  greedy_global,
  greedy_round,
  greedy_sequential_maxpin,
  greedy_global_maxpin,
  greedy_round_maxpin,
  greedy_sequential_maxnet,
  greedy_global_maxnet,
  greedy_round_maxnet,
  bfs,
  random,
  lp,
  bin_packing,
  pool,
  UNDEFINED
};
enum class BinPackingAlgorithm : u8 { worst_fit, first_fit, UNDEFINED };
enum class CommunityAlgorithm : u8 { louvain, lp, UNDEFINED };
enum class LouvainEdgeWeight : u8 { hybrid, uniform, non_uniform, degree, UNDEFINED };
enum class RefinementStoppingRule : u8 { simple, adaptive_opt, UNDEFINED };
enum class FlowExecutionMode : u8 { constant, multilevel, exponential, UNDEFINED };
// Spelled "mf-style" in presets. Has no UNDEFINED value.
enum class FlowHypergraphSizeConstraint : u8 { pw, mpw, mf_style };
// "multilevel" is accepted as a second spelling of multi.
enum class InitialPartitioningTechnique : u8 { multi, flat, UNDEFINED };

// Spellings of each enumeration in value order; `kHasUndefined` tells whether the last value is
// UNDEFINED (spelled "UNDEFINED", accepted by parsers but never listed in messages).
template <class E>
struct EnumSpellings;

#define ZARVEL_ENUM_SPELLINGS(E, has_undefined, ...)                                     \
  template <>                                                                            \
  struct EnumSpellings<E> {                                                              \
    static constexpr bool kHasUndefined = has_undefined;                                 \
    static constexpr std::array kNames = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

ZARVEL_ENUM_SPELLINGS(Mode, true, "recursive", "direct", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(Objective, true, "cut", "km1", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(CoarseningAlgorithm, true, "heavy_full", "heavy_lazy", "ml_style",
                      "diffusion_rating", "diffusion", "do_nothing", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(RatingFunction, true, "heavy_edge", "edge_frequency", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(AcceptancePolicy, true, "best", "best_prefer_unmatched", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(HeavyNodePenaltyPolicy, true, "no_penalty", "multiplicative",
                      "edge_frequency_penalty", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(FixVertexContractionAcceptancePolicy, true, "free_vertex_only",
                      "fixed_vertex_allowed", "equivalent_vertices", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(RefinementAlgorithm, true, "twoway_fm", "kway_fm", "kway_fm_km1",
                      "twoway_fm_hyperflow_cutter", "twoway_hyperflow_cutter",
                      "kway_hyperflow_cutter", "kway_fm_hyperflow_cutter",
                      "kway_fm_hyperflow_cutter_km1", "do_nothing", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(InitialPartitionerAlgorithm, true, "greedy_sequential", "greedy_global",
                      "greedy_round", "greedy_sequential_maxpin", "greedy_global_maxpin",
                      "greedy_round_maxpin", "greedy_sequential_maxnet", "greedy_global_maxnet",
                      "greedy_round_maxnet", "bfs", "random", "lp", "bin_packing", "pool",
                      "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(BinPackingAlgorithm, true, "worst_fit", "first_fit", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(CommunityAlgorithm, true, "louvain", "lp", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(LouvainEdgeWeight, true, "hybrid", "uniform", "non_uniform", "degree",
                      "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(RefinementStoppingRule, true, "simple", "adaptive_opt", "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(FlowExecutionMode, true, "constant", "multilevel", "exponential",
                      "UNDEFINED");
ZARVEL_ENUM_SPELLINGS(FlowHypergraphSizeConstraint, false, "pw", "mpw", "mf-style");
ZARVEL_ENUM_SPELLINGS(InitialPartitioningTechnique, true, "multi", "flat", "UNDEFINED");

#undef ZARVEL_ENUM_SPELLINGS

// Display form: the spelling of the value ("UNDEFINED" for the last value).
template <class E>
constexpr std::string_view to_string(E value) {
  return EnumSpellings<E>::kNames[static_cast<std::size_t>(value)];
}

// Exactly one of the spellings (case-sensitive, nothing around it); no match otherwise.
template <class E>
constexpr std::optional<E> from_str_exact(std::string_view text) {
  const auto& names = EnumSpellings<E>::kNames;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  if constexpr (std::is_same_v<E, InitialPartitioningTechnique>) {
    if (text == "multilevel") return InitialPartitioningTechnique::multi;
  }
  return std::nullopt;
}

// The spellings shown in error messages: "a, b, c" without UNDEFINED.
template <class E>
std::string listed_spellings() {
  const auto& names = EnumSpellings<E>::kNames;
  const std::size_t count = names.size() - (EnumSpellings<E>::kHasUndefined ? 1 : 0);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Parameter groups.

// The two sides of one split of recursive bisection: they hold different numbers of final
// blocks, and their bounds carry only the slack this level may spend.
struct BisectionTarget {
  std::array<i64, 2> perfect{};
  std::array<i64, 2> max{};
  std::array<u32, 2> blocks{};
};

struct PartitioningParameters {
  std::vector<i64> perfect_part_weights;   // derived: perfect weight of each block
  std::vector<i64> max_part_weights;       // derived: upper weight limit of each block
  std::string hypergraph_file;             // "hypergraph", "h"
  std::string fixed_vertex_file;           // "fixed-vertices", "f"
  std::string input_partition_file;        // "part-file"
  f64 epsilon = kUnsetF64;                 // "epsilon", "e"
  i64 time_limit = -1;                     // "time-limit" (bounds the search mode)
  f64 time_limit_factor = 0.99;            // "time-limit-factor" (stored only)
  f64 max_net_removal_factor = 1.0;        // "p-maxnet-removal-factor"
  i32 k = -1;                              // command line `blocks`
  i32 block_range_low = 0;                 // derived: 1
  u32 block_range_high = 0;                // derived: k
  i32 seed = 0;                            // "seed"
  u32 vcycles = kUnsetU32;                 // "vcycles"
  u32 search_budget = 0;                   // "search-budget": steps of the search, 0 = unbounded
  u32 search_population = 8;               // "search-population"
  i32 time_limit_check_frequency = 10000;  // "time-limit-check-frequency" (stored only)
  u64 abandon_at_ns = 0;  // derived: past this instant a search step stops early and is discarded
  // derived: past abandon_at_ns the run still ends with a partition, only skipping work that
  // improves it (the search's first run, which may be its result)
  bool deliver_when_abandoned = false;
  u32 cmaxnet = kUnsetU32;                     // "cmaxnet"
  i32 large_net_threshold = -1;                // derived by the pipeline; nets above it are removed
  u32 smallest_max_net_threshold = kUnsetU32;  // "p-smallest-maxnet-threshold"
  bool time_limited_repeated_partitioning = false;  // "time-limited-repeated-partitioning" (stored)
  bool verbose = false;                             // "verbose", "v" (stored only)
  bool quiet = false;                               // "quiet", "q" (stored only)
  bool sp_process = false;                          // "sp-process", "s" (stored only)
  bool use_individual_part_weights = false;         // "use-individual-part-weights"
  bool refine_input_partition = false;              // "vcycle-refinement-for-input-partition"
  bool write_partition = false;                     // "write-partition", "w"
  Mode mode = Mode::UNDEFINED;                      // "mode", "m"
  Objective objective = Objective::UNDEFINED;       // "objective", "o"
  // Set for the bisections of a k-way run; unset, a bisection splits into equal halves.
  std::optional<BisectionTarget> bisection_target;
};

// Used twice: at top level ("r-...") and inside initial partitioning ("i-r-...").
struct RefinementParameters {
  f64 hfc_scaling = 16.0;               // "r-hfc-scaling"
  bool distance_based_piercing = true;  // "r-hfc-distance-based-piercing"
  bool most_balanced_cut = true;        // "r-hfc-mbc"
  i32 region_layers = 0;                // "r-hfc-region-layers"; 0 = no cap
  FlowHypergraphSizeConstraint size_constraint =
      FlowHypergraphSizeConstraint::pw;  // "r-hfc-size-constraint"
  f64 fm_stop_alpha = kUnsetF64;         // "r-fm-stop-alpha" (negative stores kUnsetF64)
  u32 fm_stop_i = kUnsetU32;             // "r-fm-stop-i"
  u32 fm_stop_fine_i = 0;                // "r-fm-stop-fine-i"; 0 = r-fm-stop-i on every level
  RefinementStoppingRule fm_stopping_rule = RefinementStoppingRule::UNDEFINED;  // "r-fm-stop"
  u64 flow_beta = kUnsetU64;                                                    // "r-flow-beta"
  u64 flow_size_gate = 0;  // "diff-flow-size-gate" (top level only); 0 = off
  i32 pierce_sweeps = 0;   // "diff-pierce" (top level only); 0 = off
  i32 pierce_mode = 1;     // "diff-pierce-mode" (top level only)
  FlowExecutionMode flow_execution_policy =
      FlowExecutionMode::UNDEFINED;  // "r-flow-execution-policy"
  i32 runs = kUnlimitedRuns;         // "r-runs" (-1 stores kUnlimitedRuns)
  RefinementAlgorithm algorithm = RefinementAlgorithm::UNDEFINED;  // "r-type"
};

// Used twice: at top level ("c-...", "diff-...") and inside initial partitioning ("i-c-..."); the
// diffusion fields of the inner copy keep their defaults.
struct CoarseningParameters {
  f64 s = kUnsetF64;                          // "c-s"
  f64 cluster_cap_multiplier = 1.0;           // "diff-cap-mult"
  f64 resistance_lambda_cap = 0.0;            // "diff-resview-lambda-cap"
  f64 rating_beta = 1.0;                      // "diff-rating-beta"
  f64 rating_veto = 0.0;                      // "diff-rating-veto"
  f64 net_collapse_adaptive_threshold = 0.0;  // "diff-netcollapse-adaptive"
  f64 net_collapse_floor = 0.0;               // "diff-netcollapse-floor"
  f64 net_collapse_late_threshold = 0.0;      // "diff-netcollapse-late"
  f64 net_collapse_tau = 1.0;                 // "diff-netcollapse-tau"
  i64 max_allowed_node_weight = 0;            // derived: ceil(W * node_weight_fraction)
  f64 node_weight_fraction = 0.0;             // derived: s / contraction_limit
  u32 t = kUnsetU32;                          // "c-t"
  i32 views = 1;                              // "diff-view"
  i32 sweeps = 24;                            // "diff-sweeps"
  i32 first_snapshot_sweep = 4;               // "diff-initial"
  i32 snapshot_interval = 6;                  // "diff-interval"
  i32 max_net_size_for_views = 100;           // "diff-maxnet"
  i32 net_weight_jitter = 1;                  // "diff-jitter"
  i32 embedding_in_other_coarseners = 1;      // "diff-ml-embed"
  i32 resistance_columns = 0;                 // "diff-resview"
  i32 lanczos_basis_size = 16;                // "diff-resview-m"
  i32 resistance_sampling = 0;                // "diff-resview-sample"
  i32 resistance_pool = 0;                    // "diff-resview-pool"
  i32 drop_inverse_lambda_scaling = 0;        // "diff-resview-noinvlam"
  i32 cycle_seed_jitter = 0;                  // "diff-cycle-seedjitter"
  i32 composition_schedule = 0;               // "diff-comp-schedule"
  i32 weight_aware_operators = 0;             // "diff-weight-ops"
  i32 rating_form = 0;                        // "diff-rating-form": 0 divisor, 1 exp, 2 sigmoid
  i32 embedding_recheck = 0;                  // "diff-embed-recheck"
  i32 net_collapse_epsilon_awareness = 0;     // "diff-netcollapse-eps-aware"
  i32 net_collapse = 0;                       // "diff-netcollapse"
  i32 net_collapse_max_size = 16;             // "diff-netcollapse-maxsize"
  i32 cluster_passes = 0;                     // "diff-cluster-passes"
  i32 cluster_order = 0;                      // "diff-cluster-order"
  i32 lazy_rerating = 0;                      // "diff-rerate-lazy"
  // "c-second-hierarchy", read by the top-level cycle only: also coarsen without communities
  // and uncoarsen both hierarchies until they have "c-second-hierarchy-compare" x n nodes, where
  // the one with the smaller cut goes on alone (at 1, the two run one after the other).
  bool second_hierarchy = false;
  f64 second_hierarchy_compare = 1.0;
  // "c-second-hierarchy-i-runs" / "c-second-hierarchy-r-fm-stop-i": runs per algorithm of the
  // second hierarchy's pool and fruitless moves of its FM (0 keeps "i-runs" / "r-fm-stop-i").
  u32 second_hierarchy_ip_runs = 0;
  u32 second_hierarchy_fm_stop_i = 0;
  // "c-second-hierarchy-r-fm-stop-fine-i": fruitless moves of the second hierarchy's FM on its
  // fine levels (0 keeps "r-fm-stop-fine-i").
  u32 second_hierarchy_fm_stop_fine_i = 0;
  // "c-second-hierarchy-gate": above 0, the restricted hierarchy runs first and the free one
  // only when the restricted run's coarsest objective is below this multiple of its final one
  // (0: always, the free one first).
  f64 second_hierarchy_gate = 0.0;
  // "c-second-hierarchy-abandon" a: above 0, the restricted hierarchy runs first and records its
  // cut at every halving of n on its way up; the free one is abandoned at the first of these
  // where its cut exceeds the restricted one's by more than a share of a for each halving below
  // n (0: never).
  f64 second_hierarchy_abandon = 0.0;
  // "c-second-hierarchy-branch" f: above 0, the restricted hierarchy runs first and the free one
  // starts from its level of f x n nodes, replaying its contractions down to there, instead of
  // from the input (0: from the input).
  f64 second_hierarchy_branch = 0.0;
  // "c-second-hierarchy-combine": with a branch share, the restricted hierarchy climbs only to
  // the branch level, the free one coarsens on from there and climbs back to it, and the two
  // partitions are recombined there before the one climb to the input (false: each climbs to the
  // input and the better one is kept).
  bool second_hierarchy_combine = false;
  i32 uncoarsen_batch = 0;    // "diff-uncoarsen-batch" (stored only)
  u32 contraction_limit = 0;  // derived: t * k
  CoarseningAlgorithm algorithm = CoarseningAlgorithm::UNDEFINED;  // "c-type"
  RatingFunction rating_score = RatingFunction::UNDEFINED;         // "c-rating-score"
  // 0 use communities, 1 ignore them, 2 undefined; "c-rating-use-communities" (true stores 0).
  u8 community_policy = 2;
  // "c-rating-community-cross": with communities in use, a pair across two communities keeps
  // this share of its score instead of being refused (0 refuses it).
  f64 community_cross_factor = 0.0;
  // "c-rating-community-lift": with communities in use, they stop restricting contraction once
  // at most this many coarse nodes per community are left (0 never).
  f64 community_lift = 0.0;
  // "c-rating-max-net-size": above 0, pair rating reads only the nets of at most this many pins
  // (and never more than "cmaxnet"); 0 reads every net up to "cmaxnet".
  u32 rating_max_net_size = 0;
  AcceptancePolicy acceptance_criterion =
      AcceptancePolicy::UNDEFINED;  // "c-rating-acceptance-criterion"
  HeavyNodePenaltyPolicy heavy_node_penalty =
      HeavyNodePenaltyPolicy::UNDEFINED;  // "c-rating-heavy_node_penalty"
  FixVertexContractionAcceptancePolicy fixed_vertex_acceptance =
      FixVertexContractionAcceptancePolicy::UNDEFINED;  // "c-fixed-vertex-acceptance-criterion"
};

struct InitialPartitioningParameters {
  std::string snapshot_path = "None";     // no key
  RefinementParameters refinement;        // "i-r-..." keys
  std::vector<i64> max_part_weights;      // derived: initial-partitioning upper block weights
  std::vector<i64> perfect_part_weights;  // derived: initial-partitioning perfect block weights
  std::vector<u32> block_multiplicities;  // derived: k entries of 1
  CoarseningParameters coarsening;        // "i-c-..." keys
  u32 runs = kUnsetU32;                   // "i-runs"
  // "i-heavy-node-runs": pool runs spent on fixed placements of the nodes heavier than the
  // slack of a block, as a multiple of the pool's own runs (0: none).
  f64 heavy_node_runs = 0.0;
  // "i-candidates": distinct pool results each uncoarsened until the level holds
  // "i-candidates-climb" x the coarsest node count; the one with the smallest cut there goes on.
  u32 candidates = 1;
  f64 candidates_climb = 4.0;
  u32 k = kUnsetU32;                      // block count, set when initial partitioning starts
  i32 unassigned_part = 1;                // block of an unassigned node
  u32 pool_mask = 6071;                   // which pool algorithms run
  i32 lp_max_sweeps = 100;                // label propagation: maximum sweeps
  i32 lp_seed_cap = 5;                    // label propagation: per-block seed and batch cap
  bool bp_early_restart = false;          // "i-bp-early-restart" (stored only)
  bool bp_late_restart = false;           // "i-bp-late-restart" (stored only)
  bool bp_heuristic_prepacking = true;    // "i-bp-heuristic-prepacking" (stored only)
  bool refine_initial_partitions = true;  // FM polishing of initial partitions
  Mode mode = Mode::UNDEFINED;            // "i-mode"
  InitialPartitioningTechnique technique =
      InitialPartitioningTechnique::UNDEFINED;                        // "i-technique"
  BinPackingAlgorithm bp_algorithm = BinPackingAlgorithm::UNDEFINED;  // "i-bp-algorithm" (stored)
  InitialPartitionerAlgorithm algorithm = InitialPartitionerAlgorithm::UNDEFINED;  // "i-algo"
};

struct PreprocessingParameters {
  f64 min_eps_improvement = kUnsetF64;          // "p-min-eps-improvement"
  u32 max_louvain_pass_iterations = kUnsetU32;  // "p-max-louvain-pass-iterations"
  u32 large_he_threshold = kUnsetU32;           // "p-large-he-threshold"
  u32 lp_passes = 10;                           // "p-lp-passes" (stored only)
  LouvainEdgeWeight louvain_edge_weight = LouvainEdgeWeight::UNDEFINED;  // "p-louvain-edge-weight"
  CommunityAlgorithm community_algorithm = CommunityAlgorithm::louvain;  // "p-community-algorithm"
  bool detect_communities_in_ip = false;              // "p-detect-communities-in-ip"
  bool reuse_communities = false;                     // "p-reuse-communities" (stored only)
  u32 sparsifier_max_hyperedge_size = kUnsetU32;      // "p-sparsifier-max-hyperedge-size" (stored)
  u32 sparsifier_max_cluster_size = kUnsetU32;        // "p-sparsifier-max-cluster-size"
  u32 sparsifier_min_cluster_size = kUnsetU32;        // "p-sparsifier-min-cluster-size"
  u32 sparsifier_num_hash_func = kUnsetU32;           // "p-sparsifier-num-hash-func"
  u32 sparsifier_combined_num_hash_func = kUnsetU32;  // "p-sparsifier-combined-num-hash-func"
  u32 sparsifier_min_median_he_size = kUnsetU32;      // "p-sparsifier-min-median-he-size"
  bool use_sparsifier = false;                        // "p-use-sparsifier"
  bool detect_communities = false;                    // "p-detect-communities"
  bool enable_deduplication = false;                  // "p-enable-deduplication" (rejected when on)
};

// Error of preset loading; renders as "line {line}: {message}".
struct ContextError {
  std::string message;
  u64 line = 0;

  std::string to_string() const;
};

// A preset line whose key no setting has; loading goes on without it.
struct UnknownKey {
  std::string key;
  u64 line = 0;
};

struct Context {
  PartitioningParameters partition;
  InitialPartitioningParameters initial_partitioning;
  std::string snapshot_path = "None";  // "snapshot-path" (stored only)
  RefinementParameters refinement;
  PreprocessingParameters preprocessing;
  CoarseningParameters coarsening;
  bool partition_evolutionary = false;  // "partition-evolutionary": the search mode

  // Deep copy (all members are values).
  Context clone() const { return *this; }

  // Preset loading: the whole file / a text starting from the defaults / a text on top of this
  // context (earlier lines stay applied on error) / one key. `set_option` returns false for an
  // unknown key and leaves the setting unchanged on a bad value. Lines with unknown keys are
  // skipped and, when `unknown` is given, appended to it in line order.
  static std::expected<Context, ContextError> from_ini_file(
      const std::string& path, std::vector<UnknownKey>* unknown = nullptr);
  static std::expected<Context, ContextError> from_ini_str(
      std::string_view text, std::vector<UnknownKey>* unknown = nullptr);
  std::expected<void, ContextError> apply_ini_str(std::string_view text,
                                                  std::vector<UnknownKey>* unknown = nullptr);
  std::expected<bool, ContextError> set_option(std::string_view key, std::string_view value,
                                               u64 line);

  // Derived block weights for total node weight `total_weight`: per = ceil(W / k), perfect = per,
  // max = floor((1 + epsilon) * per).
  void setup_part_weights(i64 total_weight);
  // Initial-partitioning copies of the block weights for the first initial_partitioning.k blocks.
  void setup_initial_partitioning_part_weights();
};

}  // namespace zarvel
