#include "partitioner/quality.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "coarsening/embedding.h"
#include "metrics.h"
#include "partitioner/multilevel.h"
#include "partitioner/warm_start.h"
#include "timing.h"
#include "util/check.h"
#include "util/diag.h"
#include "util/format.h"
#include "util/rng.h"

namespace zarvel {

namespace {

// Keeps the streams of the V-cycles and of the search apart from each other and from the
// streams the run seed already drives.
constexpr u64 kVcycleStream = 0x7663796331ull;
constexpr u64 kSearchStream = 0x7365617263ull;
// Initial-partitioning runs per pool algorithm in the search's fresh runs after the first.
constexpr u32 kFreshIpRuns = 3;
// Fruitless moves FM may make in the search's fresh runs after the first.
constexpr u32 kFreshFmStop = 12;

i32 derived_seed(SplitMix64& rng) { return static_cast<i32>(rng.next() >> 33); }

std::vector<u8> blocks_of(const Hypergraph& hg) {
  std::vector<u8> blocks(hg.initial_num_nodes());
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) blocks[u] = static_cast<u8>(hg.part_id(u));
  return blocks;
}

void assign(Hypergraph& hg, std::span<const u8> blocks) {
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, blocks[u]);
}

// Refinement during uncoarsening only starts next to the pair just uncontracted, so a V-cycle
// leaves most of the cut as its input had it. Passes started from every border node at once
// reach moves no single uncontraction leads to, at the cost of about one level of refinement.
Result<void> polish(Hypergraph& hg, const Context& ctx) {
  constexpr u32 kRounds = 3;
  if (timing::passed(ctx.partition.abandon_at_ns)) return {};
  auto refiner = create_refiner(ctx);
  if (!refiner) return error(refiner.error());
  (*refiner)->initialize(hg);
  const auto& perfect = ctx.partition.perfect_part_weights;
  Metrics metrics = Metrics::create(hg, perfect, static_cast<u32>(perfect.size()));
  std::vector<NodeId> border;
  for (u32 round = 0; round < kRounds; ++round) {
    if (round > 0 && timing::passed(ctx.partition.abandon_at_ns)) break;
    border.clear();
    for (NodeId u : hg.nodes()) {
      if (hg.is_border_node(u)) border.push_back(u);
    }
    if (!(*refiner)->refine(hg, border, ctx.partition.max_part_weights, metrics)) break;
  }
  return {};
}

double seconds_since(u64 start_ns) {
  return static_cast<double>(timing::now_ns() - start_ns) / 1e9;
}

}  // namespace

SetAsideNets::SetAsideNets(const Hypergraph& hg, u32 limit) {
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e) || hg.edge_size(e) <= limit) continue;
    const auto pins = hg.pins(e);
    pins_.insert(pins_.end(), pins.begin(), pins.end());
    offsets_.push_back(static_cast<u32>(pins_.size()));
    weights_.push_back(hg.edge_weight(e));
  }
}

Weight SetAsideNets::cut(const Hypergraph& hg) const {
  Weight cut = 0;
  for (std::size_t i = 0; i < weights_.size(); ++i) {
    bool seen[2] = {false, false};
    for (u32 p = offsets_[i]; p < offsets_[i + 1]; ++p) {
      const BlockId b = hg.part_id(pins_[p]);
      if (b == 0 || b == 1) seen[b] = true;
    }
    if (seen[0] && seen[1]) cut += weights_[i];
  }
  return cut;
}

bool Quality::better_than(const Quality& other) const {
  if (feasible != other.feasible) return feasible;
  if (cut != other.cut) return cut < other.cut;
  return imbalance < other.imbalance;
}

Quality evaluate(const Hypergraph& hg, const Context& ctx, const SetAsideNets& aside) {
  const auto& max = ctx.partition.max_part_weights;
  const u32 k = static_cast<u32>(max.size());
  const auto weights = metrics::part_weights(hg, k);
  Quality q;
  q.cut = metrics::hyperedge_cut(hg) + aside.cut(hg);
  q.imbalance = metrics::imbalance(hg, ctx.partition.perfect_part_weights, k);
  q.feasible = true;
  for (u32 b = 0; b < k; ++b) q.feasible = q.feasible && weights[b] <= max[b];
  return q;
}

Result<void> improve_by_vcycles(Hypergraph& hg, const Context& ctx, const SetAsideNets& aside,
                                u32 count) {
  if (count == 0) return {};
  // Each cycle coarsens differently: with one seed for all, a cycle that found nothing would
  // repeat itself exactly.
  SplitMix64 rng(static_cast<u64>(ctx.partition.seed) ^ kVcycleStream);
  Context call = ctx.clone();
  for (u32 cycle = 1; cycle <= count; ++cycle) {
    const std::vector<u8> before = blocks_of(hg);
    const Quality in = evaluate(hg, ctx, aside);
    call.partition.seed = derived_seed(rng);
    if (auto done = run_vcycle(hg, call); !done) return done;
    const Quality out = evaluate(hg, ctx, aside);
    const bool kept = !in.better_than(out);
    if (!kept) assign(hg, before);
    diag("[vcycle] {}/{}: cut {} -> {} imbalance={}{}\n", cycle, count, in.cut, out.cut,
         fmt_fixed(out.imbalance, 6), kept ? "" : " (worse, undone)");
  }
  return {};
}

Context agreement_context(const Context& ctx) {
  Context call = ctx.clone();
  call.coarsening.community_policy = 0;
  call.coarsening.net_collapse = 0;
  call.coarsening.cluster_passes = 0;
  return call;
}

void mark_agreement(Hypergraph& hg, std::span<const u8> other) {
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    hg.set_community(u, std::max(hg.community(u), 0) * 2 + other[u]);
  }
}

Result<void> recombine(Hypergraph& hg, const Context& ctx, std::span<const u8> better,
                       std::span<const u8> other, const SetAsideNets& aside) {
  const u32 n = hg.initial_num_nodes();
  ZARVEL_CHECK(better.size() == n && other.size() == n, "recombine: parents of {} and {} nodes, {}",
               better.size(), other.size(), n);
  // The coarsener never pairs nodes of different blocks, so the better parent's blocks carry
  // half of the agreement and the communities the other half.
  std::vector<i32> communities(n);
  for (NodeId u = 0; u < n; ++u) communities[u] = hg.community(u);
  mark_agreement(hg, other);
  assign(hg, better);
  const Quality parent = evaluate(hg, ctx, aside);
  auto done = run_vcycle(hg, agreement_context(ctx), true);
  for (NodeId u = 0; u < n; ++u) hg.set_community(u, communities[u]);
  if (!done) return done;
  if (auto polished = polish(hg, ctx); !polished) return polished;
  if (parent.better_than(evaluate(hg, ctx, aside))) assign(hg, better);
  return {};
}

namespace {

struct Member {
  std::vector<u8> blocks;
  Quality quality;
};

// Nodes on which two bisections differ, up to renaming the blocks.
u32 distance(std::span<const u8> a, std::span<const u8> b) {
  u32 same = 0;
  for (std::size_t u = 0; u < a.size(); ++u) same += a[u] == b[u];
  const u32 differ = static_cast<u32>(a.size()) - same;
  return std::min(same, differ);
}

class Search {
 public:
  Search(Hypergraph& hg, const Context& ctx, const SetAsideNets& aside, u64 start_ns)
      : hg_(hg),
        ctx_(ctx),
        aside_(aside),
        start_ns_(start_ns),
        rng_(static_cast<u64>(ctx.partition.seed) ^ kSearchStream) {
    const i64 limit = ctx.partition.time_limit;
    if (limit > 0) {
      const u64 limit_ns = static_cast<u64>(limit) * 1'000'000'000ull;
      // A step notices the instant only at its next check and then unwinds; a hundredth of the
      // limit covers that and writing the result.
      abandon_at_ns_ = start_ns + limit_ns - limit_ns / 100;
    }
  }

  Result<void> run() {
    // The first member is the run an ordinary invocation with this seed computes, so the search
    // never ends worse than that run.
    if (auto first = fresh(ctx_.partition.seed); !first) return first;
    if (auto added = admit(); !added) return added;
    const u32 budget = ctx_.partition.search_budget;
    const u32 population = ctx_.partition.search_population;
    while (budget == 0 || steps_ < budget) {
      if (timing::passed(abandon_at_ns_)) break;
      const Step step = fitting(choose_step(population));
      if (!worth_starting(step)) {
        if (auto done = finish_off(); !done) return done;
        break;
      }
      ++steps_;
      const u64 began = timing::now_ns();
      if (auto done = perform(step); !done) return done;
      // A step that ran into the limit stopped early, mostly by bringing its nodes back without
      // refining them: what it leaves is a partition all the same unless it stopped before one
      // existed, and near the limit a run from another basin can beat the record even so.
      if (timing::passed(abandon_at_ns_)) {
        ++abandoned_;
        if (carries_partition()) {
          const Quality best_quality = members_[best_].quality;
          if (auto added = admit(); !added) return added;
          if (diff_debug_enabled()) {
            diag("[search-step] {} {} cut short at {}s cut={}{}\n", steps_, kStepNames[step],
                 fmt_fixed(seconds_since(start_ns_), 3), evaluate(hg_, ctx_, aside_).cut,
                 members_[best_].quality.better_than(best_quality) ? " best" : "");
          }
        }
        break;
      }
      spent_ns_[step] += timing::now_ns() - began;
      ++finished_[step];
      const Quality best_quality = members_[best_].quality;
      if (auto added = admit(); !added) return added;
      if (diff_debug_enabled()) {
        diag("[search-step] {} {} {}s +{}s cut={}{}\n", steps_, kStepNames[step],
             fmt_fixed(seconds_since(start_ns_), 3),
             fmt_fixed(static_cast<double>(timing::now_ns() - began) / 1e9, 3),
             evaluate(hg_, ctx_, aside_).cut,
             admitted_ ? (members_[best_].quality.better_than(best_quality) ? " best" : " joined")
                       : "");
      }
      ++tries_[step];
      if (admitted_) {
        points_[step] += 1 + (members_[best_].quality.better_than(best_quality) ? 2 : 0);
      }
    }
    assign(hg_, members_[best_].blocks);
    diag("[search] done: {} steps in {}s{}, {} members, best cut {}\n", steps_,
         fmt_fixed(seconds_since(start_ns_), 3), abandoned_ != 0 ? " (last one cut short)" : "",
         members_.size(), members_[best_].quality.cut);
    return {};
  }

 private:
  enum Step : u8 { kFresh, kVcycle, kRecombine, kSteps };
  static constexpr const char* kStepNames[kSteps] = {"fresh run", "V-cycle", "recombination"};

  // The population starts with one fresh run per place; runs that repeat a member leave their
  // place empty instead of being retried, since many seeds end in the same few partitions.
  // Afterwards the kinds are drawn by a prior share times their record: points for children that
  // joined the population (two more for a new best) per step of the kind, both counts starting
  // from one, so a kind that keeps failing on this input gives way without being shut out.
  // With a step budget only counts enter, never times, so the budget stays reproducible. With a
  // time limit alone what is spent is seconds, not steps, and a kind whose steps take three
  // times as long must bring three times as much: the points are taken per second spent, the
  // kind's mean step time standing in for the "one" a count starts from.
  Step choose_step(u32 population) {
    if (steps_ + 1 < population || members_.size() < 2) return kFresh;
    static constexpr double kPrior[kSteps] = {0.1, 0.2, 0.7};
    const bool per_second = ctx_.partition.search_budget == 0;
    double weight[kSteps];
    double total = 0.0;
    for (u8 s = 0; s < kSteps; ++s) {
      const double spent =
          per_second ? static_cast<double>(spent_ns_[s] + expected_ns(static_cast<Step>(s))) / 1e9
                     : tries_[s] + 1.0;
      weight[s] = kPrior[s] * (points_[s] + 1.0) / spent;
      total += weight[s];
    }
    double r = rng_.next_double() * total;
    for (u8 s = 0; s + 1 < kSteps; ++s) {
      if (r < weight[s]) return static_cast<Step>(s);
      r -= weight[s];
    }
    return static_cast<Step>(kSteps - 1);
  }

  // Near the limit a step of the chosen kind may no longer fit on average while a cheaper kind
  // still does; time left unused is lost, and a step that overruns is only cut short, so
  // otherwise the chosen kind runs and may still finish. Without a limit nothing changes.
  Step fitting(Step step) const {
    if (abandon_at_ns_ == 0) return step;
    const u64 now = timing::now_ns();
    const u64 left = abandon_at_ns_ > now ? abandon_at_ns_ - now : 0;
    if (expected_ns(step) <= left) return step;
    Step cheapest = step;
    for (u8 s = 0; s < kSteps; ++s) {
      const Step kind = static_cast<Step>(s);
      if (kind == kRecombine && members_.size() < 2) continue;
      if (expected_ns(kind) < expected_ns(cheapest)) cheapest = kind;
    }
    return cheapest;
  }

  // With less than half its usual time left a step cannot get as far as a partition of its own
  // (a fresh run needs about that much to coarsen and bisect), and it would only overrun the limit
  // by the time it takes to notice it, which for a V-cycle that is still computing its embedding
  // is a good part of a second on a large input.
  bool worth_starting(Step step) const {
    if (abandon_at_ns_ == 0) return true;
    const u64 now = timing::now_ns();
    const u64 left = abandon_at_ns_ > now ? abandon_at_ns_ - now : 0;
    return left >= expected_ns(step) / 2;
  }

  // Mean time of the finished steps of a kind; a kind not seen yet is guessed from the first run
  // (which, with its ten initial-partitioning runs, is the dearest fresh run). The sum of all fresh
  // runs would grow with every one of them, until a kind not tried while the population filled
  // never seemed to fit again.
  u64 expected_ns(Step step) const {
    return finished_[step] != 0 ? spent_ns_[step] / finished_[step] : first_run_ns_;
  }

  Result<void> fresh(i32 seed) {
    Context call = ctx_.clone();
    call.partition.seed = seed;
    // The communities are found once for the whole search, and runs that coarsen inside the same
    // communities mostly end in the same few partitions whatever their seeds: every other fresh
    // run ignores them, which gives the population members that differ where it matters.
    if (++fresh_runs_ % 2 == 0) call.coarsening.community_policy = 1;
    // Later runs only have to add good, distinct members: initial partitioning's best of three
    // runs per algorithm ends where ten end after refinement, in about four fifths of the run
    // time, and the saved time goes to more steps. So does an FM that gives up after 12 fruitless
    // moves instead of 25: what a run's cut depends on is the basin its coarsening and initial
    // partition put it in, which the shorter passes leave as they find it, at a fifth less work
    // per run on a circuit of 30,000 cells. The V-cycles and recombinations on the best members
    // keep the full passes.
    if (!members_.empty()) {
      call.initial_partitioning.runs = std::min(call.initial_partitioning.runs, kFreshIpRuns);
      call.refinement.fm_stop_i = std::min(call.refinement.fm_stop_i, kFreshFmStop);
    }
    call.partition.abandon_at_ns = abandon_at_ns_;
    hg_.reset_partitioning();
    if (members_.empty()) {
      // The first run is the result when nothing else fits: at the limit it skips what is left
      // of its refinement instead of being thrown away.
      call.partition.deliver_when_abandoned = true;
      const u64 began = timing::now_ns();
      if (auto done = partition_multilevel(hg_, call); !done) return done;
      first_run_ns_ = timing::now_ns() - began;
      spent_ns_[kFresh] = first_run_ns_;
      finished_[kFresh] = 1;
    } else if (auto done = partition_multilevel(hg_, call); !done) {
      return done;
    }
    step_ = kFresh;
    const u64 polish_began = timing::now_ns();
    if (auto done = polish(hg_, call); !done) return done;
    polish_ns_ += timing::now_ns() - polish_began;
    ++polishes_;
    return {};
  }

  // What is left when no step fits any more would go unused, while passes from every border node
  // of the best member take a fraction of a run. Each pass gets its own seed, so FM breaks its
  // ties and flows pick their regions differently, and flow regions twice as large as those of
  // the runs, which reach cuts the runs' own flows could not see. The best member takes the
  // result only when it cuts less.
  Result<void> finish_off() {
    if (abandon_at_ns_ == 0 || polishes_ == 0) return {};
    constexpr f64 kRegionFactor = 2.0;
    // Flows grow dearer faster than their regions: with regions twice as large a pass took about
    // four times as long as a run's own on the large circuits, and guessing only twice let the
    // first one end past the limit. Once a pass has been timed, the longest so far is the guess.
    u64 expected = static_cast<u64>(kRegionFactor * kRegionFactor) * polish_ns_ / polishes_;
    Context call = ctx_.clone();
    call.partition.abandon_at_ns = abandon_at_ns_;
    call.refinement.hfc_scaling *= kRegionFactor;
    while (true) {
      const u64 now = timing::now_ns();
      if (now >= abandon_at_ns_ || abandon_at_ns_ - now < expected) break;
      call.partition.seed = derived_seed(rng_);
      Member& best = members_[best_];
      assign(hg_, best.blocks);
      if (auto done = polish(hg_, call); !done) return done;
      expected = std::max(expected, timing::now_ns() - now);
      const Quality q = evaluate(hg_, ctx_, aside_);
      diag("[search-tail] {}s cut={}\n", fmt_fixed(seconds_since(start_ns_), 3), q.cut);
      if (!q.better_than(best.quality)) continue;
      best.blocks = blocks_of(hg_);
      best.quality = q;
      diag("[search] {}s cut={} imbalance={} (polish)\n", fmt_fixed(seconds_since(start_ns_), 3),
           q.cut, fmt_fixed(q.imbalance, 6));
    }
    return {};
  }

  // A fresh run stopped during coarsening or initial partitioning leaves its nodes unassigned.
  bool carries_partition() const {
    const BlockId k = static_cast<BlockId>(ctx_.partition.max_part_weights.size());
    for (NodeId u : hg_.nodes()) {
      if (hg_.part_id(u) < 0 || hg_.part_id(u) >= k) return false;
    }
    return true;
  }

  // Tournament of two: the better of two random members.
  std::size_t pick(std::size_t avoid) {
    const std::size_t m = members_.size();
    std::size_t a = rng_.random_index(m);
    std::size_t b = rng_.random_index(m);
    if (a == avoid) a = (a + 1) % m;
    if (b == avoid) b = (b + 1) % m;
    return members_[b].quality.better_than(members_[a].quality) ? b : a;
  }

  Result<void> perform(Step step) {
    step_ = step;
    if (step == kFresh) return fresh(derived_seed(rng_));
    Context call = ctx_.clone();
    call.partition.seed = derived_seed(rng_);
    call.partition.abandon_at_ns = abandon_at_ns_;
    const std::size_t none = members_.size();
    if (step == kVcycle) {
      assign(hg_, members_[pick(none)].blocks);
      return improve_quietly(call);
    }
    // The recombination bisects its coarsest level afresh; three runs per algorithm suffice
    // there as in later fresh runs.
    call.initial_partitioning.runs = std::min(call.initial_partitioning.runs, kFreshIpRuns);
    const std::size_t a = pick(none);
    const std::size_t b = pick(a);
    const bool a_first = !members_[b].quality.better_than(members_[a].quality);
    const Member& better = members_[a_first ? a : b];
    const Member& other = members_[a_first ? b : a];
    return recombine(hg_, call, better.blocks, other.blocks, aside_);
  }

  Result<void> improve_quietly(const Context& call) {
    const std::vector<u8> before = blocks_of(hg_);
    const Quality in = evaluate(hg_, ctx_, aside_);
    if (auto done = run_vcycle(hg_, call); !done) return done;
    if (auto polished = polish(hg_, call); !polished) return polished;
    if (in.better_than(evaluate(hg_, ctx_, aside_))) assign(hg_, before);
    return {};
  }

  // Adds the partition `hg_` carries to the population: while it grows every distinct member
  // joins; afterwards a child replaces the member most like it among those it is at least as
  // good as, so the population neither fills with copies nor loses its best.
  Result<void> admit() {
    admitted_ = false;
    Member child{blocks_of(hg_), evaluate(hg_, ctx_, aside_)};
    std::size_t closest = members_.size();
    u32 closest_distance = std::numeric_limits<u32>::max();
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const u32 d = distance(child.blocks, members_[i].blocks);
      if (d == 0) return {};
      if (child.quality.better_than(members_[i].quality) ||
          !members_[i].quality.better_than(child.quality)) {
        if (d < closest_distance) {
          closest_distance = d;
          closest = i;
        }
      }
    }
    const bool improves = members_.empty() || child.quality.better_than(members_[best_].quality);
    if (members_.size() < ctx_.partition.search_population) {
      members_.push_back(std::move(child));
      closest = members_.size() - 1;
    } else if (closest < members_.size()) {
      members_[closest] = std::move(child);
    } else {
      return {};
    }
    admitted_ = true;
    if (improves) {
      best_ = closest;
      const Quality& q = members_[best_].quality;
      diag("[search] {}s cut={} imbalance={} ({})\n", fmt_fixed(seconds_since(start_ns_), 3), q.cut,
           fmt_fixed(q.imbalance, 6), kStepNames[step_]);
    }
    return {};
  }

  Hypergraph& hg_;
  const Context& ctx_;
  const SetAsideNets& aside_;
  u64 start_ns_;
  u64 abandon_at_ns_ = 0;
  SplitMix64 rng_;
  std::vector<Member> members_;
  std::size_t best_ = 0;
  u32 steps_ = 0;
  Step step_ = kFresh;
  u64 spent_ns_[kSteps] = {0, 0, 0};
  u64 first_run_ns_ = 0;
  u32 finished_[kSteps] = {0, 0, 0};
  u32 abandoned_ = 0;
  // The record of each kind of step, and whether the last child
  // joined it.
  u32 tries_[kSteps] = {0, 0, 0};
  u32 points_[kSteps] = {0, 0, 0};
  bool admitted_ = false;
  u32 fresh_runs_ = 0;
  u64 polish_ns_ = 0;
  u32 polishes_ = 0;
};

}  // namespace

Result<void> search(Hypergraph& hg, const Context& ctx, const SetAsideNets& aside, u64 start_ns) {
  return Search(hg, ctx, aside, start_ns).run();
}

}  // namespace zarvel
