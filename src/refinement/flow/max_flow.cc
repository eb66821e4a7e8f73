// Layered network, blocking flow and the reuse of the sink side's layers.
#include "refinement/flow/max_flow.h"

#include <algorithm>
#include <limits>

namespace zarvel {

Dinic Dinic::create(u32 num_nodes, u32 num_nets) {
  Dinic d;
  d.node_cursor_.assign(num_nodes, kStampMax);
  d.in_cursor_.assign(num_nets, kStampMax);
  d.out_cursor_.assign(num_nets, kStampMax);
  return d;
}

bool Dinic::build_layered_network(const FlowHypergraph& fh, ReachableSets& rs) {
  orient(rs);
  rs.clear_for_search();
  NetSets& nets = rs.nets;
  queue_.clear();
  for (const PiercingNode& s : rs.source_piercing) {
    rs.node_stamp[s.node] = rs.source_reach.lo;
    queue_.push_back(s.node);
    node_cursor_[s.node] = 0;
  }
  ++rs.running;
  ++nets.running;
  std::size_t head = 0;
  std::size_t layer_end = queue_.size();
  bool found = false;

  auto visit = [&](u32 q) {
    const u32 v = static_cast<u32>(fh.pin_nodes[q]);
    if (rs.is_target_settled(v)) {
      found = true;
    } else if (!rs.is_source_settled(v) && rs.node_stamp[v] < rs.source_reach.lo) {
      rs.node_stamp[v] = rs.running;
      rs.source_reachable_weight += fh.node_weights[v];
      queue_.push_back(v);
      node_cursor_[v] = 0;
    }
  };

  while (head < queue_.size()) {
    const u32 u = queue_[head++];
    const u32 slots_end = fh.incidence_slot(u, fh.degree(u));
    for (u32 slot = fh.incidence_slot(u, 0); slot < slots_end; ++slot) {
      const u32 e = fh.incidence_nets[slot];
      if (nets.out_reached(e)) continue;
      const u32 p = static_cast<u32>(fh.incidences[slot]);
      bool out_reached = false;
      if (fh.net_flow[e] < fh.capacities[e] || fh.flow(p) < 0) {
        nets.out_stamp[e] = nets.running;
        out_cursor_[e] = 0;
        out_reached = true;
      } else if (nets.in_reached(e)) {
        continue;
      }
      const u32 begin = fh.pins_begin(e);
      const u32 end = fh.pins_end(e);
      if (!nets.in_reached(e)) {
        nets.in_stamp[e] = nets.running;
        in_cursor_[e] = 0;
        for (u32 q = begin; q < end; ++q) {
          if (fh.flow(q) > 0) visit(q);
        }
      }
      if (out_reached) {
        for (u32 q = begin; q < end; ++q) {
          if (fh.flow(q) <= 0) visit(q);
        }
      }
    }
    if (head == layer_end) {
      ++rs.running;
      ++nets.running;
      layer_end = queue_.size();
    }
  }
  rs.source_reach.hi = rs.running;
  nets.source_reach.hi = nets.running;
  return found;
}

i64 Dinic::augment_flow_in_layered_network(FlowHypergraph& fh, ReachableSets& rs) {
  orient(rs);
  NetSets& nets = rs.nets;
  i64 total = 0;
  for (const PiercingNode& root : rs.source_piercing) {
    stack_.clear();
    stack_.push_back({root.node, kStampMax});
    while (!stack_.empty()) {
      const u32 u = stack_.back().node;
      const u32 next = rs.node_stamp[u] + 1;
      const u32 deg = fh.degree(u);
      u32 taken_pin = kStampMax;
      u32 taken_node = kStampMax;
      for (u32& cur = node_cursor_[u]; cur < deg; ++cur) {
        const u32 slot = fh.incidence_slot(u, cur);
        const u32 e = fh.incidence_nets[slot];
        const bool in_next = nets.in_stamp[e] == next;
        if (!in_next && nets.out_stamp[e] != next) continue;
        const u32 p = static_cast<u32>(fh.incidences[slot]);
        const i64 r = fh.capacities[e] - fh.net_flow[e] + std::max<i64>(0, -fh.flow(p));
        const u32 begin = fh.pins_begin(e);
        const u32 size = fh.pin_count(e);
        if (in_next) {
          u32& j = in_cursor_[e];
          for (; j < size; ++j) {
            const u32 q = begin + j;
            const u32 v = static_cast<u32>(fh.pin_nodes[q]);
            const i64 fq = fh.flow(q);
            if (fq > 0 && r + fq > 0 && (rs.node_stamp[v] == next || rs.is_target_settled(v))) {
              taken_pin = q;
              taken_node = v;
              break;
            }
          }
        }
        if (taken_pin == kStampMax && nets.out_stamp[e] == next && r > 0) {
          u32& j = out_cursor_[e];
          for (; j < size; ++j) {
            const u32 q = begin + j;
            const u32 v = static_cast<u32>(fh.pin_nodes[q]);
            if (fh.flow(q) <= 0 && (rs.node_stamp[v] == next || rs.is_target_settled(v))) {
              taken_pin = q;
              taken_node = v;
              break;
            }
          }
        }
        if (taken_pin != kStampMax) break;
      }
      if (taken_pin == kStampMax) {
        node_cursor_[u] = deg;
        stack_.pop_back();
        rs.node_stamp[u] = 0;
        continue;
      }
      if (!rs.is_target_settled(taken_node)) {
        stack_.push_back({taken_node, taken_pin});
        continue;
      }
      // Augment along the stack: hop i leaves stack_[i] through its cursor pin and enters the
      // next entry's node through that entry's pin.
      const std::size_t top = stack_.size() - 1;
      auto hop_out = [&](std::size_t i) {
        return fh.incidence(stack_[i].node, node_cursor_[stack_[i].node]);
      };
      auto hop_in = [&](std::size_t i) { return i == top ? taken_pin : stack_[i + 1].entry_pin; };
      i64 amount = std::numeric_limits<i64>::max();
      std::size_t bottleneck = top;
      for (std::size_t i = top + 1; i-- > 0;) {
        const u32 p = hop_out(i);
        const u32 q = hop_in(i);
        const u32 e = static_cast<u32>(fh.pin_nets[p]);
        const i64 res = fh.capacities[e] - fh.net_flow[e] + std::max<i64>(0, fh.flow(q)) +
                        std::max<i64>(0, -fh.flow(p));
        if (res <= amount) {
          amount = res;
          bottleneck = i;
        }
      }
      for (std::size_t i = top + 1; i-- > 0;) fh.route_flow(hop_out(i), hop_in(i), amount);
      stack_.resize(bottleneck + 1);
      total += amount;
    }
  }
  return total;
}

i64 Dinic::recycle_datastructures_from_grow_reachable_phase(FlowHypergraph& fh, ReachableSets& rs,
                                                            bool augmenting_flag) {
  if (!augmenting_flag || rs.source_piercing.empty()) return 0;
  bool any = false;
  for (const PiercingNode& s : rs.source_piercing) any |= s.target_reachable;
  if (!any) return 0;
  rs.flip(fh);
  for (const PiercingNode& s : rs.source_piercing) rs.node_stamp[s.node] = rs.source_reach.lo;
  const i64 flow = augment_flow_in_layered_network(fh, rs);
  for (const PiercingNode& s : rs.source_piercing) rs.node_stamp[s.node] = rs.source_settled;
  rs.flip(fh);
  return flow;
}

}  // namespace zarvel
