// Preset loading (`key=value` lines, "#" comments) and the derived block weights of a Context.
// Each key is dispatched to one value parser; a bad value leaves the setting unchanged and stops
// the loading with the line number of the key.
#include "context/context.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "util/check.h"
#include "util/parse.h"

namespace zarvel {

namespace {

using SetResult = std::expected<bool, ContextError>;

// Stores one value into one field, or reports the parser's message at the key's line.
struct ValueSetter {
  // A view into the caller's text, not a copy. A setter is built for one `set_option` call and
  // must not outlive the text it was parsed from; `text` makes an owned string for fields that
  // keep the value.
  std::string_view value;
  u64 line;

  // Every failure of a setter goes through here, so each error carries the line of the key. A
  // setter assigns its field only after its parse has succeeded, which is what leaves the old
  // value in place on an error.
  SetResult fail(std::string message) const {
    return std::unexpected(ContextError{std::move(message), line});
  }
  SetResult bad_number() const { return fail(fmt::format("invalid number `{}`", value)); }

  // The only setter that cannot fail: any value is taken as it is, and an empty one makes the
  // field an empty string.
  SetResult text(std::string& field) const {
    field = std::string(value);
    return true;
  }
  // T is deduced from the field, so the declared type in the context record picks the parser.
  // Changing a field from i32 to u32 there changes how its preset value is read without an edit
  // here.
  template <class T>
  SetResult integer(T& field) const {
    auto parsed = parse_integer<T>(value);
    if (!parsed) return bad_number();
    field = *parsed;
    return true;
  }
  // "r-runs": -1 means unlimited.
  SetResult runs(i32& field) const {
    auto parsed = parse_integer<i32>(value);
    if (!parsed) return bad_number();
    // Only exactly -1 is translated. Other negative numbers and 0 are stored as they were written.
    field = *parsed == -1 ? kUnlimitedRuns : *parsed;
    return true;
  }
  SetResult real(f64& field) const {
    auto parsed = parse_real(value);
    if (!parsed) return bad_number();
    field = *parsed;
    return true;
  }
  // Stopping-rule alpha: a negative value means no limit.
  SetResult alpha(f64& field) const {
    auto parsed = parse_real(value);
    if (!parsed) return bad_number();
    // The marker is the largest f64, so a negative alpha stores the same value as a preset that
    // never named the key. Zero is not negative and stays 0.
    field = *parsed < 0 ? kUnsetF64 : *parsed;
    return true;
  }
  SetResult boolean(bool& field) const {
    auto parsed = parse_bool_word(value);
    if (!parsed) return fail(fmt::format("invalid boolean `{}` (expected true/false)", value));
    field = *parsed;
    return true;
  }
  // Community policy: true = use communities (0), false = ignore them (1).
  SetResult community_policy(u8& field) const {
    auto parsed = parse_bool_word(value);
    if (!parsed) return fail(fmt::format("invalid boolean `{}` (expected true/false)", value));
    // The sense is inverted on purpose: the stored code is 0 for true and 1 for false. The field's
    // default of 2 cannot be written from a preset.
    field = *parsed ? 0 : 1;
    return true;
  }
  template <class E>
  SetResult enumeration(E& field) const {
    // Matching is case-sensitive. For enumerations that have it, the word `UNDEFINED` is accepted
    // too and puts the field back to its unset value, although the error message does not list it.
    auto parsed = from_str_exact<E>(value);
    if (!parsed)
      return fail(
          fmt::format("invalid value `{}` (expected one of: {})", value, listed_spellings<E>()));
    field = *parsed;
    return true;
  }
};

// Keys shared by the two refinement groups, without their "r-" / "i-r-" prefix.
SetResult set_refinement(RefinementParameters& r, std::string_view key, const ValueSetter& v) {
  // The chain has three outcomes that callers must keep apart: true means stored, false means that
  // no key here matched, and an error means that the key is known but its value is bad. A false
  // leaves `r` untouched.
  if (key == "hfc-scaling") return v.real(r.hfc_scaling);
  if (key == "hfc-distance-based-piercing") return v.boolean(r.distance_based_piercing);
  if (key == "hfc-mbc") return v.boolean(r.most_balanced_cut);
  if (key == "hfc-region-layers") return v.integer(r.region_layers);
  if (key == "hfc-size-constraint") return v.enumeration(r.size_constraint);
  if (key == "fm-stop-alpha") return v.alpha(r.fm_stop_alpha);
  if (key == "fm-stop-i") return v.integer(r.fm_stop_i);
  if (key == "fm-stop-fine-i") return v.integer(r.fm_stop_fine_i);
  if (key == "fm-stop") return v.enumeration(r.fm_stopping_rule);
  if (key == "flow-beta") return v.integer(r.flow_beta);
  if (key == "flow-execution-policy") return v.enumeration(r.flow_execution_policy);
  // Uses `runs` rather than `integer` because of the -1 spelling; the plain integer setter would
  // store -1 itself.
  if (key == "runs") return v.runs(r.runs);
  if (key == "type") return v.enumeration(r.algorithm);
  return false;
}

// Keys shared by the two coarsening groups, without their "c-" / "i-c-" prefix.
SetResult set_coarsening(CoarseningParameters& c, std::string_view key, const ValueSetter& v) {
  // The same chain fills the top-level record and the one inside initial partitioning, so a key
  // added here becomes available under both `c-` and `i-c-`.
  if (key == "s") return v.real(c.s);
  if (key == "t") return v.integer(c.t);
  if (key == "type") return v.enumeration(c.algorithm);
  if (key == "rating-score") return v.enumeration(c.rating_score);
  if (key == "rating-use-communities") return v.community_policy(c.community_policy);
  if (key == "rating-community-cross") return v.real(c.community_cross_factor);
  if (key == "rating-community-lift") return v.real(c.community_lift);
  if (key == "rating-max-net-size") return v.integer(c.rating_max_net_size);
  if (key == "second-hierarchy") return v.boolean(c.second_hierarchy);
  if (key == "second-hierarchy-compare") return v.real(c.second_hierarchy_compare);
  if (key == "second-hierarchy-i-runs") return v.integer(c.second_hierarchy_ip_runs);
  if (key == "second-hierarchy-r-fm-stop-i") return v.integer(c.second_hierarchy_fm_stop_i);
  if (key == "second-hierarchy-r-fm-stop-fine-i") {
    return v.integer(c.second_hierarchy_fm_stop_fine_i);
  }
  if (key == "second-hierarchy-gate") return v.real(c.second_hierarchy_gate);
  if (key == "second-hierarchy-abandon") return v.real(c.second_hierarchy_abandon);
  if (key == "second-hierarchy-branch") return v.real(c.second_hierarchy_branch);
  if (key == "second-hierarchy-combine") return v.boolean(c.second_hierarchy_combine);
  if (key == "rating-acceptance-criterion") return v.enumeration(c.acceptance_criterion);
  // This key mixes hyphens and underscores. Keys are compared literally, so the spelling has to
  // stay as it is for existing presets to match.
  if (key == "rating-heavy_node_penalty") return v.enumeration(c.heavy_node_penalty);
  if (key == "fixed-vertex-acceptance-criterion") return v.enumeration(c.fixed_vertex_acceptance);
  return false;
}

// The diffusion knobs, without their "diff-" prefix; they reach only the top-level groups.
SetResult set_diffusion(Context& ctx, std::string_view key, const ValueSetter& v) {
  // Both references point at the top-level records. `i-diff-sweeps` does not reach this function:
  // after `i-` is removed, the rest starts with neither `c-` nor `r-` and is reported as unknown.
  CoarseningParameters& c = ctx.coarsening;
  RefinementParameters& r = ctx.refinement;
  // The flow and pierce keys land in the refinement record; the other diffusion keys land in the
  // coarsening record.
  if (key == "flow-size-gate") return v.integer(r.flow_size_gate);
  if (key == "pierce") return v.integer(r.pierce_sweeps);
  if (key == "pierce-mode") return v.integer(r.pierce_mode);
  if (key == "view") return v.integer(c.views);
  if (key == "sweeps") return v.integer(c.sweeps);
  if (key == "initial") return v.integer(c.first_snapshot_sweep);
  if (key == "interval") return v.integer(c.snapshot_interval);
  if (key == "maxnet") return v.integer(c.max_net_size_for_views);
  if (key == "jitter") return v.integer(c.net_weight_jitter);
  if (key == "ml-embed") return v.integer(c.embedding_in_other_coarseners);
  if (key == "resview") return v.integer(c.resistance_columns);
  if (key == "resview-m") return v.integer(c.lanczos_basis_size);
  if (key == "resview-sample") return v.integer(c.resistance_sampling);
  if (key == "resview-pool") return v.integer(c.resistance_pool);
  // An on/off choice held in an i32, like several others in this group. It takes a number such as
  // 0 or 1, and the word `true` is a bad number here, unlike for the settings read with `boolean`.
  if (key == "resview-noinvlam") return v.integer(c.drop_inverse_lambda_scaling);
  if (key == "cycle-seedjitter") return v.integer(c.cycle_seed_jitter);
  if (key == "comp-schedule") return v.integer(c.composition_schedule);
  if (key == "weight-ops") return v.integer(c.weight_aware_operators);
  if (key == "rating-form") return v.integer(c.rating_form);
  if (key == "embed-recheck") return v.integer(c.embedding_recheck);
  if (key == "netcollapse") return v.integer(c.net_collapse);
  if (key == "netcollapse-eps-aware") return v.integer(c.net_collapse_epsilon_awareness);
  if (key == "netcollapse-maxsize") return v.integer(c.net_collapse_max_size);
  if (key == "cluster-passes") return v.integer(c.cluster_passes);
  if (key == "cluster-order") return v.integer(c.cluster_order);
  if (key == "rerate-lazy") return v.integer(c.lazy_rerating);
  if (key == "uncoarsen-batch") return v.integer(c.uncoarsen_batch);
  if (key == "cap-mult") return v.real(c.cluster_cap_multiplier);
  if (key == "resview-lambda-cap") return v.real(c.resistance_lambda_cap);
  if (key == "rating-beta") return v.real(c.rating_beta);
  if (key == "rating-veto") return v.real(c.rating_veto);
  if (key == "netcollapse-adaptive") return v.real(c.net_collapse_adaptive_threshold);
  if (key == "netcollapse-floor") return v.real(c.net_collapse_floor);
  if (key == "netcollapse-late") return v.real(c.net_collapse_late_threshold);
  if (key == "netcollapse-tau") return v.real(c.net_collapse_tau);
  return false;
}

// Gets the key without `p-`. A false from here is not final: `set_option` then offers the full key
// to `set_partition`, so a name added here hides a `p-` key of the same name there.
SetResult set_preprocessing(PreprocessingParameters& p, std::string_view key,
                            const ValueSetter& v) {
  if (key == "min-eps-improvement") return v.real(p.min_eps_improvement);
  if (key == "max-louvain-pass-iterations") return v.integer(p.max_louvain_pass_iterations);
  if (key == "large-he-threshold") return v.integer(p.large_he_threshold);
  if (key == "lp-passes") return v.integer(p.lp_passes);
  if (key == "louvain-edge-weight") return v.enumeration(p.louvain_edge_weight);
  if (key == "community-algorithm") return v.enumeration(p.community_algorithm);
  if (key == "detect-communities") return v.boolean(p.detect_communities);
  if (key == "detect-communities-in-ip") return v.boolean(p.detect_communities_in_ip);
  if (key == "reuse-communities") return v.boolean(p.reuse_communities);
  if (key == "use-sparsifier") return v.boolean(p.use_sparsifier);
  if (key == "enable-deduplication") return v.boolean(p.enable_deduplication);
  if (key == "sparsifier-max-hyperedge-size") return v.integer(p.sparsifier_max_hyperedge_size);
  if (key == "sparsifier-max-cluster-size") return v.integer(p.sparsifier_max_cluster_size);
  if (key == "sparsifier-min-cluster-size") return v.integer(p.sparsifier_min_cluster_size);
  if (key == "sparsifier-num-hash-func") return v.integer(p.sparsifier_num_hash_func);
  if (key == "sparsifier-combined-num-hash-func")
    return v.integer(p.sparsifier_combined_num_hash_func);
  if (key == "sparsifier-min-median-he-size") return v.integer(p.sparsifier_min_median_he_size);
  return false;
}

// The last stage of the dispatch. It sees the key whole, with no prefix removed, and a false from
// here makes the key unknown.
SetResult set_partition(Context& ctx, std::string_view key, const ValueSetter& v) {
  PartitioningParameters& p = ctx.partition;
  if (key == "hypergraph" || key == "h") return v.text(p.hypergraph_file);
  if (key == "fixed-vertices" || key == "f") return v.text(p.fixed_vertex_file);
  if (key == "part-file") return v.text(p.input_partition_file);
  if (key == "snapshot-path") return v.text(ctx.snapshot_path);
  if (key == "epsilon" || key == "e") return v.real(p.epsilon);
  if (key == "time-limit") return v.integer(p.time_limit);
  if (key == "time-limit-factor") return v.real(p.time_limit_factor);
  // Spelled with its `p-` because this group is reached with the full key: `set_preprocessing` is
  // first asked for `maxnet-removal-factor`, does not know it, and the search goes on to this
  // line.
  if (key == "p-maxnet-removal-factor") return v.real(p.max_net_removal_factor);
  if (key == "seed") return v.integer(p.seed);
  if (key == "vcycles") return v.integer(p.vcycles);
  if (key == "search-budget") return v.integer(p.search_budget);
  if (key == "search-population") return v.integer(p.search_population);
  if (key == "time-limit-check-frequency") return v.integer(p.time_limit_check_frequency);
  if (key == "cmaxnet") return v.integer(p.cmaxnet);
  if (key == "p-smallest-maxnet-threshold") return v.integer(p.smallest_max_net_threshold);
  if (key == "time-limited-repeated-partitioning")
    return v.boolean(p.time_limited_repeated_partitioning);
  if (key == "verbose" || key == "v") return v.boolean(p.verbose);
  if (key == "quiet" || key == "q") return v.boolean(p.quiet);
  // The short form `s` belongs to this flag only without a prefix; `c-s` is routed to the
  // coarsening group before this function is reached.
  if (key == "sp-process" || key == "s") return v.boolean(p.sp_process);
  if (key == "use-individual-part-weights") return v.boolean(p.use_individual_part_weights);
  if (key == "vcycle-refinement-for-input-partition") return v.boolean(p.refine_input_partition);
  if (key == "write-partition" || key == "w") return v.boolean(p.write_partition);
  if (key == "mode" || key == "m") return v.enumeration(p.mode);
  if (key == "objective" || key == "o") return v.enumeration(p.objective);
  if (key == "partition-evolutionary") return v.boolean(ctx.partition_evolutionary);
  return false;
}

// Works on the key after `i-`, and may hand it on once more. `i-r-fm-stop-i` arrives as
// `r-fm-stop-i`, is passed to `set_refinement` as `fm-stop-i`, and ends in
// `ip.refinement.fm_stop_i`.
SetResult set_initial_partitioning(InitialPartitioningParameters& ip, std::string_view key,
                                   const ValueSetter& v) {
  if (key == "mode") return v.enumeration(ip.mode);
  if (key == "technique") return v.enumeration(ip.technique);
  if (key == "algo") return v.enumeration(ip.algorithm);
  if (key == "bp-algorithm") return v.enumeration(ip.bp_algorithm);
  // A plain count with no unlimited spelling. It is separate from `i-r-runs`, which goes through
  // the refinement group and does translate -1.
  if (key == "runs") return v.integer(ip.runs);
  if (key == "heavy-node-runs") return v.real(ip.heavy_node_runs);
  if (key == "candidates") return v.integer(ip.candidates);
  if (key == "candidates-climb") return v.real(ip.candidates_climb);
  if (key == "bp-early-restart") return v.boolean(ip.bp_early_restart);
  if (key == "bp-late-restart") return v.boolean(ip.bp_late_restart);
  if (key == "bp-heuristic-prepacking") return v.boolean(ip.bp_heuristic_prepacking);
  if (key.starts_with("c-")) return set_coarsening(ip.coarsening, key.substr(2), v);
  if (key.starts_with("r-")) return set_refinement(ip.refinement, key.substr(2), v);
  return false;
}

}  // namespace

std::string ContextError::to_string() const { return fmt::format("line {}: {}", line, message); }

std::expected<bool, ContextError> Context::set_option(std::string_view key, std::string_view value,
                                                      u64 line) {
  // Prefixes are tested before any full name. The `i-`, `r-`, `c-` and `diff-` branches return
  // whatever their group says, so an unknown key in them is not tried elsewhere; only `p-` can
  // fall through to the general settings. When a key is set twice, the later value replaces the
  // earlier one.
  const ValueSetter v{value, line};
  if (key.starts_with("i-"))
    return set_initial_partitioning(initial_partitioning, key.substr(2), v);
  if (key.starts_with("r-")) return set_refinement(refinement, key.substr(2), v);
  if (key.starts_with("c-")) return set_coarsening(coarsening, key.substr(2), v);
  if (key.starts_with("diff-")) return set_diffusion(*this, key.substr(5), v);
  if (key.starts_with("p-")) {
    auto known = set_preprocessing(preprocessing, key.substr(2), v);
    // Returns on an error or on a stored value; only a clean false goes on. The error test must
    // come first, because reading `*known` is valid only when a value is present.
    if (!known || *known) return known;
  }
  return set_partition(*this, key, v);
}

std::expected<void, ContextError> Context::apply_ini_str(std::string_view text,
                                                         std::vector<UnknownKey>* unknown) {
  u64 line_number = 0;
  std::size_t pos = 0;
  // Empty text runs no iteration and succeeds. A newline at the very end does not create an extra
  // line, since `pos` then equals the size.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // Without a further newline the length is npos, which `substr` takes as everything up to the
    // end.
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    // Counted before blank and comment lines are skipped, so reported numbers match the file as an
    // editor shows it.
    ++line_number;
    // The carriage return is removed here only as half of a line ending. A last line without a
    // newline reaches `trim` with its carriage return still on.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    // `#` starts a comment only as the first character after trimming. In `seed=1 # x` the value
    // is `1 # x`, which is passed to the parser whole.
    if (line.empty() || line[0] == '#') continue;
    // The first `=` splits the line, so a value such as a path may contain more of them. A line
    // like `=5` has an empty key, which matches no setting and counts as unknown.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return std::unexpected(
          ContextError{fmt::format("expected `key=value`, got `{}`", line), line_number});
    const std::string_view key = trim(line.substr(0, eq));
    auto known = set_option(key, trim(line.substr(eq + 1)), line_number);
    if (!known) return std::unexpected(known.error());
    // The key is copied into an owned string because the view would dangle once the preset text is
    // gone, as happens when `from_ini_file` returns.
    if (!*known && unknown != nullptr) unknown->push_back({std::string(key), line_number});
  }
  return {};
}

std::expected<Context, ContextError> Context::from_ini_str(std::string_view text,
                                                           std::vector<UnknownKey>* unknown) {
  // Starts from the defaults and gives the context back only on success, so a caller never sees a
  // half-filled one. Unknown keys met before a failing line have already been appended to
  // `unknown`.
  Context ctx;
  auto applied = ctx.apply_ini_str(text, unknown);
  if (!applied) return std::unexpected(applied.error());
  return ctx;
}

std::expected<Context, ContextError> Context::from_ini_file(const std::string& path,
                                                            std::vector<UnknownKey>* unknown) {
  // Binary mode passes the bytes on unchanged, so the line numbers and the handling of carriage
  // returns depend only on `apply_ini_str`.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // Takes the error number as an argument instead of reading `errno`, so the caller decides at
  // which moment it is captured.
  auto os_error = [](int err) {
    return std::unexpected(ContextError{
        fmt::format("could not load context file: {} (os error {})", std::strerror(err), err), 0});
  };
  if (file == nullptr) return os_error(errno);
  std::string text;
  char buffer[1 << 14];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  // `fread` returns 0 at the end of the file and on an error alike; only `ferror` tells them
  // apart, and it has to be asked while the stream is still open.
  const bool failed = std::ferror(file) != 0;
  // Saved before `fclose`, which may overwrite `errno`.
  const int err = errno;
  std::fclose(file);
  // A failed read drops the text gathered so far instead of parsing a truncated preset.
  if (failed) return os_error(err);
  return from_ini_str(text, unknown);
}

// Needs `partition.k` of at least 1 and a set epsilon. The default k of -1 would turn into an
// enormous element count in the `assign` calls below.
void Context::setup_part_weights(i64 total_weight) {
  // A two-block split with a target takes its bounds from there as they stand; `total_weight` and
  // epsilon play no part. With any other k the target is ignored here.
  if (const auto& target = partition.bisection_target; target && partition.k == 2) {
    partition.perfect_part_weights.assign(target->perfect.begin(), target->perfect.end());
    partition.max_part_weights.assign(target->max.begin(), target->max.end());
    return;
  }
  const i32 k = partition.k;
  // Saturating: a total near the i64 limit or a huge epsilon must not overflow the conversion.
  const i64 per = saturating_i64(std::ceil(static_cast<f64>(total_weight) / static_cast<f64>(k)));
  // The slack is applied to the rounded-up share, not to the exact one. For W = 1000, k = 3 and
  // epsilon = 0.03, `per` is ceil(333.3) = 334 and the limit is 1.03 * 334 = 344.02, stored as
  // 344.
  const i64 max = saturating_i64((1.0 + partition.epsilon) * static_cast<f64>(per));
  partition.perfect_part_weights.assign(static_cast<std::size_t>(k), per);
  partition.max_part_weights.assign(static_cast<std::size_t>(k), max);
}

// Run this after `setup_part_weights` and after `ip.k` is set, since it reads the block weights of
// `partition`.
void Context::setup_initial_partitioning_part_weights() {
  auto& ip = initial_partitioning;
  // Cleared first because the loop appends; a second call would otherwise leave the old entries in
  // front of the new ones.
  ip.perfect_part_weights.clear();
  ip.max_part_weights.clear();
  for (u32 i = 0; i < ip.k; ++i) {
    // Guards the index below. With `ip.k` = 4 and only two perfect weights, the check fails at
    // block 2.
    ZARVEL_CHECK(
        i < partition.perfect_part_weights.size(),
        "setup_initial_partitioning_part_weights: block {} has no perfect weight ({} blocks)", i,
        partition.perfect_part_weights.size());
    const i64 perfect = partition.perfect_part_weights[i];
    ip.perfect_part_weights.push_back(perfect);
    // A split of k blocks has bounds of its own: capped by what its final blocks may hold, or
    // raised to its fixed nodes' weight, they need not follow from epsilon.
    if (partition.bisection_target && i < partition.max_part_weights.size()) {
      // Copied rather than recomputed, so both stages of a split hold the same limit. If there is
      // no maximum for this block, the epsilon formula below is used instead.
      ip.max_part_weights.push_back(partition.max_part_weights[i]);
      continue;
    }
    // Each block's limit grows from its own perfect weight: with epsilon = 0.5, perfect weights of
    // 100 and 200 give limits of 150 and 300.
    ip.max_part_weights.push_back(
        saturating_i64((1.0 + partition.epsilon) * static_cast<f64>(perfect)));
  }
}

}  // namespace zarvel
