// Stage timers, flow-call counters and the multilevel nesting depth of the current run (see
// util/run_state.h). Timers cost one boolean test unless the run's timer switch is on.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>

#include "util/run_state.h"
#include "util/types.h"

namespace zarvel::timing {

enum class Counter : u8 {
  PREPROCESS,    // ns: community detection in the pipeline
  SPARSIFY,      // ns: building the sparsified hypergraph and projecting back
  COARSEN,       // ns: coarsening in a top-level cycle and in the warm-start V-cycle
  IP_POOL,       // ns: initial partitioning called from a top-level cycle
  IP_COARSEN,    // ns: coarsening in a nested cycle
  IP_INIT,       // ns: initial partitioning called from a nested cycle
  IP_UNCOARSEN,  // ns: uncoarsening in a nested cycle
  UNCOARSEN,     // ns: uncoarsening in a top-level cycle and in the warm-start V-cycle
  FLOW_CALLS,    // count: flow refinement calls
  FLOW_TIME,     // ns: time spent in flow refinement
  DEPTH,         // count: current nesting depth of partition_multilevel
};
inline constexpr std::size_t kNumCounters = kNumStageCounters;

// The timing switch of the current run.
inline bool enabled() { return current_run().switches.timers; }

inline u64& counter(Counter c) { return current_run().counters[static_cast<std::size_t>(c)]; }
inline void add(Counter c, u64 amount) { counter(c) += amount; }
inline u64 value(Counter c) { return counter(c); }

inline u64 now_ns() {
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

// True once `at_ns` has passed; 0 means never. A step that may be abandoned asks this at points
// where stopping costs nothing but its result.
inline bool passed(u64 at_ns) { return at_ns != 0 && now_ns() >= at_ns; }

// When the current run started; the program starts its run on entry, so a time limit also
// covers reading the input. A run that was not started explicitly starts at the first question.
inline u64 run_start_ns() {
  RunState& run = current_run();
  if (run.start_ns == 0) run.start_ns = now_ns();
  return run.start_ns;
}

// Runs `action` and, when the switch is on, adds its wall-clock time to `c`. Returns whatever
// the action returns.
template <class F>
decltype(auto) timed(Counter c, F&& action) {
  if (!enabled()) return std::forward<F>(action)();
  const u64 start = now_ns();
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    std::forward<F>(action)();
    add(c, now_ns() - start);
  } else {
    decltype(auto) result = std::forward<F>(action)();
    add(c, now_ns() - start);
    return result;
  }
}

// Raises DEPTH for its lifetime; `depth()` is the depth of the call that created it
// (1 = top level).
class DepthGuard {
 public:
  DepthGuard() : depth_(++counter(Counter::DEPTH)) {}
  ~DepthGuard() { --counter(Counter::DEPTH); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  u64 depth() const { return depth_; }

 private:
  u64 depth_;
};

// The "[diff-stages] ..." message when the switch is on; nothing otherwise.
void print_stage_summary();
// The summary line for a snapshot of the counters (indexed by Counter).
std::string stage_summary_line(const std::array<u64, kNumCounters>& counters);

}  // namespace zarvel::timing

namespace zarvel {

// "Hyperedge Cut (minimize)          = {cut}\n".
std::string cut_line(Weight cut);

}  // namespace zarvel
