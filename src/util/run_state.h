// What one partitioning run keeps besides its input and configuration: the diagnostic switches,
// the stage counters, the nesting depth, the start time and where its text goes. Each run owns
// one; a RunScope makes it the run of the calling thread, so that stages deep inside the
// partitioner reach it without every constructor taking it, and two runs on two threads never
// share a counter or a switch. Outside of any scope (unit tests, benchmarks) a quiet default
// run with every switch off and text on standard error stands in.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "util/types.h"

namespace zarvel {

using TextSink = std::function<void(std::string_view)>;

struct Switches {
  bool timers = false;    // stage timers and the diffusion timer lines
  bool debug = false;     // diffusion, coarsening and community diagnostics
  bool ip_check = false;  // greedy growing compares its keys with fresh gains after each move
  bool fm_cache_oracle = false;  // FM compares its gain cache with fresh gains

  // MORLUND_DIFF_TIMERS, MORLUND_DIFF_DEBUG, ZARVEL_IPCHECK, FM_CACHE_ORACLE: each on when
  // present with any value, the empty one included.
  static Switches from_environment();
};

inline constexpr std::size_t kNumStageCounters = 11;

struct RunState {
  Switches switches;
  std::array<u64, kNumStageCounters> counters{};  // indexed by timing::Counter; only grow
  u64 start_ns = 0;   // monotonic clock at the start of the run; time limits count from here
  TextSink report;    // lines of the run's own report (the program's standard output)
  TextSink messages;  // warnings and diagnostics; empty = standard error
};

// The run of the calling thread.
RunState& current_run() noexcept;

// Makes `run` the run of the calling thread for the scope's lifetime; scopes nest.
class RunScope {
 public:
  explicit RunScope(RunState& run) noexcept;
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  RunState* previous_;
};

}  // namespace zarvel
