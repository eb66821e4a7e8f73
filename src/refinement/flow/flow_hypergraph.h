// The compact flow problem the cutter works on: a hypergraph in compressed rows whose pins carry
// signed flow. Every pin flow is stored relative to one global `direction`, so exchanging the roles
// of source and sink negates a single sign instead of rewriting the flows.
#pragma once

#include <vector>

#include "util/types.h"

namespace zarvel {

struct FlowHypergraph {
  // 64 bits like every weight: the two terminals stand for whole blocks.
  std::vector<i64> node_weights;
  // Node u's incidences are incidences[first_incidence[u], first_incidence[u + 1]), pin-ordered.
  std::vector<i32> first_incidence;
  std::vector<i32> incidences;
  // Net of incidences[i], beside it: the searches walk a node's incidences in order, and reading
  // the net there spares a random access to pin_nets per incidence.
  std::vector<u32> incidence_nets;
  std::vector<i32> pin_nodes;
  std::vector<i32> pin_nets;
  // Times `direction`: > 0 flow from the node into the net, < 0 from the net into the node.
  std::vector<i64> pin_flow;
  // Net e's pins are [first_pin[e], first_pin[e + 1]).
  std::vector<i32> first_pin;
  std::vector<i64> capacities;
  // Total flow entering each net.
  std::vector<i64> net_flow;
  // Pins of net e that have carried flow in this problem, in the order they first did:
  // flowed_pins[first_pin[e], first_pin[e] + num_flowed[e]). A net entered through its in-node
  // leads on only to pins whose flow enters it, and on a hub net these are a handful among
  // thousands of pins. Pins stay listed when their flow returns to zero, so the list only grows
  // and a cursor into it stays valid while a blocking flow changes the flows.
  std::vector<u32> flowed_pins;
  std::vector<u32> num_flowed;
  std::vector<u8> pin_flowed;
  i64 direction = 1;
  i64 total_node_weight = 0;

  u32 num_nodes() const { return static_cast<u32>(node_weights.size()); }
  u32 num_nets() const { return static_cast<u32>(capacities.size()); }
  u32 num_pins() const { return static_cast<u32>(pin_nodes.size()); }
  // Pin flow seen from the current source side.
  i64 flow(u32 pin) const { return pin_flow[pin] * direction; }
  u32 pin_count(u32 e) const { return static_cast<u32>(first_pin[e + 1] - first_pin[e]); }
  u32 pins_begin(u32 e) const { return static_cast<u32>(first_pin[e]); }
  u32 pins_end(u32 e) const { return static_cast<u32>(first_pin[e + 1]); }
  u32 degree(u32 u) const { return static_cast<u32>(first_incidence[u + 1] - first_incidence[u]); }
  u32 incidence(u32 u, u32 k) const {
    return static_cast<u32>(incidences[static_cast<u32>(first_incidence[u]) + k]);
  }
  // Position of node u's k-th incidence in `incidences` and `incidence_nets`.
  u32 incidence_slot(u32 u, u32 k) const { return static_cast<u32>(first_incidence[u]) + k; }
  u32 flowed_end(u32 e) const { return pins_begin(e) + num_flowed[e]; }
  bool saturated(u32 e) const { return net_flow[e] >= capacities[e]; }
  // Whether a search passes from pin p's node to net e's out-node: through capacity left, or back
  // along flow that the net sends to p's node.
  bool out_residual(u32 e, u32 p) const { return !saturated(e) || flow(p) < 0; }

  // Moves `amount` from the node of in-pin p through net pin_nets[p] to the node of out-pin q,
  // cancelling earlier opposite flow before using capacity.
  void route_flow(u32 in_pin, u32 out_pin, i64 amount);

 private:
  // Stores a pin flow already multiplied by `direction` and lists the pin on its first flow.
  void store_pin_flow(u32 pin, u32 e, i64 stored);
};

// Collects flow nodes and nets during extraction. A net is filled through the single open net; a
// net that ends with fewer than two pins is dropped when it is closed.
class FlowHypergraphBuilder {
 public:
  u32 add_node(i64 weight) {
    node_weights_.push_back(weight);
    return static_cast<u32>(node_weights_.size() - 1);
  }
  void set_node_weight(u32 u, i64 weight) { node_weights_[u] = weight; }
  u32 num_nodes() const { return static_cast<u32>(node_weights_.size()); }

  // Closes the open net and opens an empty one.
  void open_net(i64 capacity) {
    close_open_net();
    open_capacity_ = capacity;
  }
  void add_pin(u32 node) { pins_.push_back(static_cast<i32>(node)); }
  void clear_open_pins() { pins_.resize(open_begin_); }

  FlowHypergraph build() &&;

 private:
  void close_open_net();

  std::vector<i64> node_weights_;
  std::vector<i64> capacities_;
  // Pins of the finished nets back to back, net e's from net_first_pin_[e], and after them the
  // open net's from open_begin_: a closed net keeps its pins where they are, a dropped one is
  // cut off.
  std::vector<i32> pins_;
  std::vector<i32> net_first_pin_;
  u32 open_begin_ = 0;
  i64 open_capacity_ = 0;
};

}  // namespace zarvel
