/*
 * Turns the run's stage counters and a cut value into fixed text lines; the formatters only return
 * strings, while print_stage_summary reads the current run and emits.
 */
#include "timing.h"
#include "util/diag.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <string>

namespace zarvel::timing {

std::string stage_summary_line(const std::array<u64, kNumCounters>& counters) {
  auto seconds = [&](Counter c) {
    // Time counters hold nanoseconds, so 1500000000 prints as 1.500; FLOW_CALLS is a plain count
    // and bypasses this scaling.
    return static_cast<f64>(counters[static_cast<std::size_t>(c)]) * 1e-9;
  };
  // Placeholders are matched by position, so arguments must keep this order; DEPTH is not printed.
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
  diag("{}", stage_summary_line(current_run().counters));
}

}  // namespace zarvel::timing

namespace zarvel {

std::string cut_line(Weight cut) {
  return fmt::format("Hyperedge Cut (minimize)          = {}\n", cut);
}

}  // namespace zarvel
