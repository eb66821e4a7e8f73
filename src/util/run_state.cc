/*
 * Reads the diagnostic switches from the environment and tracks each thread's current run through
 * a thread-local pointer that RunScope objects set and restore.
 */
#include "util/run_state.h"

#include <cstdlib>

namespace zarvel {

namespace {

thread_local RunState* t_current = nullptr;

}  // namespace

Switches Switches::from_environment() {
  Switches s;
  s.timers = std::getenv("MORLUND_DIFF_TIMERS") != nullptr;
  s.debug = std::getenv("MORLUND_DIFF_DEBUG") != nullptr;
  s.ip_check = std::getenv("ZARVEL_IPCHECK") != nullptr;
  s.fm_cache_oracle = std::getenv("FM_CACHE_ORACLE") != nullptr;
  return s;
}

RunState& current_run() noexcept {
  if (t_current != nullptr) return *t_current;
  // Built on a thread's first use outside any scope and kept until that thread ends.
  thread_local RunState fallback;
  return fallback;
}

RunScope::RunScope(RunState& run) noexcept : previous_(t_current) { t_current = &run; }

RunScope::~RunScope() { t_current = previous_; }

}  // namespace zarvel
