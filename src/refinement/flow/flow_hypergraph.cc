// Compressed-row assembly of the flow hypergraph and the one flow update on it.
#include "refinement/flow/flow_hypergraph.h"

#include <algorithm>

#include "util/check.h"

namespace zarvel {

// Pushes `amount` in up to four steps, the cheapest in capacity first. With flows -2 at the in-pin
// and 3 at the out-pin, an amount of 6 cancels 2 on both, then 1 more at the out-pin, and sends 3
// as new flow: the pins end at 4 and -3 and net_flow rises by only 1. The caller must keep
// `amount` within the residual capacity, as nothing is checked here.
void FlowHypergraph::route_flow(u32 in_pin, u32 out_pin, i64 amount) {
  const u32 e = static_cast<u32>(pin_nets[in_pin]);
  i64 fp = flow(in_pin);
  i64 fq = flow(out_pin);
  i64 a = amount;
  // Flow that left the net at p and entered it at q is cancelled first: it frees capacity.
  const i64 m = std::min({std::max(-fp, i64{0}), std::max(fq, i64{0}), a});
  fp += m;
  fq -= m;
  net_flow[e] -= m;
  a -= m;
  // From here to the last step net_flow stays put, since flow only changes which pin it enters or
  // leaves by. At most one of t and u is nonzero.
  const i64 t = std::min(std::max(-fp, i64{0}), a);
  fp += t;
  fq -= t;
  a -= t;
  const i64 u = std::min(std::max(fq, i64{0}), a);
  fp += u;
  fq -= u;
  a -= u;
  fp += a;
  fq -= a;
  net_flow[e] += a;
  store_pin_flow(in_pin, e, fp * direction);
  store_pin_flow(out_pin, e, fq * direction);
}

void FlowHypergraph::store_pin_flow(u32 pin, u32 e, i64 stored) {
  pin_flow[pin] = stored;
  // A pin is listed once at most, so a net's list never outgrows its pin range.
  if (stored == 0 || pin_flowed[pin]) return;
  pin_flowed[pin] = 1;
  flowed_pins[flowed_end(e)] = pin;
  ++num_flowed[e];
}

void FlowHypergraphBuilder::close_open_net() {
  // Dropped nets get no id, so net ids can lag behind the count of open_net calls.
  if (pins_.size() - open_begin_ >= 2) {
    net_first_pin_.push_back(static_cast<i32>(open_begin_));
    capacities_.push_back(open_capacity_);
  } else {
    pins_.resize(open_begin_);
  }
  open_begin_ = static_cast<u32>(pins_.size());
}

FlowHypergraph FlowHypergraphBuilder::build() && {
  close_open_net();
  FlowHypergraph fh;
  const u32 n = static_cast<u32>(node_weights_.size());
  const u32 m = static_cast<u32>(capacities_.size());
  const u32 p = static_cast<u32>(pins_.size());
  // One fill per net: an insert per net cost more than its pins on the many two- and
  // three-pin nets of a region.
  fh.pin_nets.resize(p);
  for (u32 e = 0; e < m; ++e) {
    const u32 end = e + 1 < m ? static_cast<u32>(net_first_pin_[e + 1]) : p;
    std::fill(fh.pin_nets.begin() + net_first_pin_[e], fh.pin_nets.begin() + end,
              static_cast<i32>(e));
  }
  // The end sentinel lets pins_end work for the last net.
  net_first_pin_.push_back(static_cast<i32>(p));
  fh.first_pin = std::move(net_first_pin_);
  fh.pin_flow.assign(p, 0);
  fh.flowed_pins.resize(p);
  fh.num_flowed.assign(m, 0);
  fh.pin_flowed.assign(p, 0);
  fh.capacities = std::move(capacities_);
  fh.net_flow.assign(m, 0);

  // Degrees are counted one place up, so degrees 2, 0, 1 become offsets 0, 2, 2, 3.
  fh.first_incidence.assign(n + 1, 0);
  for (u32 i = 0; i < p; ++i) {
    const u32 v = static_cast<u32>(pins_[i]);
    ZARVEL_CHECK(v < n, "build: pin {} names flow node {} of {}", i, v, n);
    ++fh.first_incidence[v + 1];
  }
  for (u32 u = 0; u < n; ++u) fh.first_incidence[u + 1] += fh.first_incidence[u];
  fh.incidences.resize(p);
  fh.incidence_nets.resize(p);
  std::vector<i32> next(fh.first_incidence.begin(), fh.first_incidence.end() - 1);
  // Ascending pins keep each node's incidences pin-ordered.
  for (u32 i = 0; i < p; ++i) {
    const u32 slot = static_cast<u32>(next[static_cast<u32>(pins_[i])]++);
    fh.incidences[slot] = static_cast<i32>(i);
    fh.incidence_nets[slot] = static_cast<u32>(fh.pin_nets[i]);
  }
  fh.pin_nodes = std::move(pins_);

  i64 total = 0;
  for (i64 w : node_weights_) total += w;
  fh.total_node_weight = total;
  fh.node_weights = std::move(node_weights_);
  fh.direction = 1;
  return fh;
}

}  // namespace zarvel
