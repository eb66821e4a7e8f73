// Counters are plain relaxed atomics: the program is single-threaded, the atomics only make the
// globals safe to touch from any stage.
#include "timing.h"
#include "util/diag.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zarvel::timing {

namespace {

std::array<std::atomic<u64>, kNumCounters> g_counters{};

}  // namespace

bool enabled() {
  static const bool on = std::getenv("MORLUND_DIFF_TIMERS") != nullptr;
  return on;
}

std::atomic<u64>& counter(Counter c) { return g_counters[static_cast<std::size_t>(c)]; }

std::string stage_summary_line(const std::array<u64, kNumCounters>& counters) {
  auto seconds = [&](Counter c) {
    return static_cast<f64>(counters[static_cast<std::size_t>(c)]) * 1e-9;
  };
  return fmt::format(
      "[diff-stages] preprocess={:.3f} sparsify={:.3f} coarsen={:.3f} ip_pool={:.3f} (ip: "
      "coarsen={:.3f} init={:.3f} uncoarsen={:.3f}) uncoarsen={:.3f} flow_calls={} "
      "flow_time={:.3f}\n",
      seconds(Counter::PREPROCESS), seconds(Counter::SPARSIFY), seconds(Counter::COARSEN),
      seconds(Counter::IP_POOL), seconds(Counter::IP_COARSEN), seconds(Counter::IP_INIT),
      seconds(Counter::IP_UNCOARSEN), seconds(Counter::UNCOARSEN),
      counters[static_cast<std::size_t>(Counter::FLOW_CALLS)], seconds(Counter::FLOW_TIME));
}

void print_stage_summary() {
  if (!enabled()) return;
  std::array<u64, kNumCounters> snapshot;
  for (std::size_t i = 0; i < kNumCounters; ++i) snapshot[i] = g_counters[i].load();
  diag("{}", stage_summary_line(snapshot));
}

u64 run_start_ns() {
  static const u64 start = now_ns();
  return start;
}

}  // namespace zarvel::timing

namespace zarvel {

void print_cut_line(Weight cut) { fmt::print("Hyperedge Cut (minimize)          = {}\n", cut); }

}  // namespace zarvel
