// Layered network and blocking flow.
#include "refinement/flow/max_flow.h"

#include <algorithm>
#include <limits>

#include "util/check.h"

namespace zarvel {

Dinic Dinic::create(u32 num_nodes, u32 num_nets) {
  Dinic d;
  d.node_cursor_.assign(num_nodes, kStampMax);
  d.layer_queue_.resize(num_nodes);
  d.in_cursor_.assign(num_nets, kStampMax);
  d.out_cursor_.assign(num_nets, kStampMax);
  return d;
}

bool Dinic::build_layered_network(const FlowHypergraph& fh, ReachableSets& rs) {
  return search<false>(fh, rs, nullptr);
}

void Dinic::search_reachable(const FlowHypergraph& fh, ReachableSets& rs, ReachTree& tree) {
  ZARVEL_CHECK(fh.num_pins() < (1u << 30), "reach tree: {} pins do not fit its entries",
               fh.num_pins());
  tree.order.clear();
  // Room for every node and net node once: the list is not moved while it grows.
  tree.order.reserve(fh.num_nodes() + 2 * static_cast<std::size_t>(fh.num_nets()));
  tree.valid = !search<true>(fh, rs, &tree);
}

template <bool kRecord>
bool Dinic::search(const FlowHypergraph& fh, ReachableSets& rs, ReachTree* tree) {
  orient(rs);
  rs.clear_for_search();
  NetSets& nets = rs.nets;
  // The search keeps its stamps and counters in locals: every store into a u32 array could
  // otherwise alias them and force a reload per pin.
  u32* const node_stamp = rs.node_stamp.data();
  u32* const in_stamp = nets.in_stamp.data();
  u32* const out_stamp = nets.out_stamp.data();
  u32* const node_cursor = node_cursor_.data();
  u32* const queue = layer_queue_.data();
  const i32* const pin_nodes = fh.pin_nodes.data();
  const i64* const node_weights = fh.node_weights.data();
  const u32 lo = rs.source_reach.lo;
  const u32 source_settled = rs.source_settled;
  const u32 target_settled = rs.target_settled;
  const u32 net_lo = nets.source_reach.lo;
  const u32 net_settled = nets.source_settled;
  std::size_t tail = 0;
  for (const PiercingNode& s : rs.source_piercing) {
    ZARVEL_CHECK(tail < layer_queue_.size(), "layered search: more roots than flow nodes");
    node_stamp[s.node] = lo;
    queue[tail++] = s.node;
    node_cursor[s.node] = 0;
  }
  u32 stamp = ++rs.running;
  u32 net_stamp = ++nets.running;
  i64 reachable_weight = rs.source_reachable_weight;
  std::size_t head = 0;
  std::size_t layer_end = tail;
  bool found = false;
  frontier_ = kStampMax;

  auto visit = [&](u32 q) __attribute__((always_inline)) {
    const u32 v = static_cast<u32>(pin_nodes[q]);
    const u32 s = node_stamp[v];
    if (s == target_settled) {
      found = true;
    } else if (s != source_settled && s < lo) {
      node_stamp[v] = stamp;
      reachable_weight += node_weights[v];
      queue[tail++] = v;
      node_cursor[v] = 0;
      if constexpr (kRecord) tree->order.push_back(ReachTree::Entry::make(v, q, ReachTree::kNode));
    }
  };
  auto reached = [](u32 s, u32 settled, u32 from) { return s == settled || s >= from; };

  while (head < tail) {
    const u32 u = queue[head++];
    const u32 slots_end = fh.incidence_slot(u, fh.degree(u));
    for (u32 slot = fh.incidence_slot(u, 0); slot < slots_end; ++slot) {
      const u32 e = fh.incidence_nets[slot];
      if (reached(out_stamp[e], net_settled, net_lo)) continue;
      const u32 p = static_cast<u32>(fh.incidences[slot]);
      const bool in_new = !reached(in_stamp[e], net_settled, net_lo);
      bool out_reached = false;
      if (fh.out_residual(e, p)) {
        out_stamp[e] = net_stamp;
        out_cursor_[e] = 0;
        out_reached = true;
        if constexpr (kRecord)
          tree->order.push_back(ReachTree::Entry::make(e, p, ReachTree::kNetOut));
      } else if (!in_new) {
        continue;
      }
      if (in_new) {
        in_stamp[e] = net_stamp;
        in_cursor_[e] = 0;
        if constexpr (kRecord)
          tree->order.push_back(ReachTree::Entry::make(e, p, ReachTree::kNetIn));
      }
      const u32 begin = fh.pins_begin(e);
      const u32 end = fh.pins_end(e);
      // A layer's stamps do not depend on the order its nodes are found in, so a net reached at
      // both ends passes its pins once and without reading their flows: the in-node leads to
      // the pins with flow into the net, the out-node to all others. The in-node alone reads
      // only the pins that have carried flow.
      if (in_new && out_reached) {
        for (u32 q = begin; q < end; ++q) {
          visit(q);
        }
      } else if (in_new) {
        const u32 flowed_end = fh.flowed_end(e);
        for (u32 i = begin; i < flowed_end; ++i) {
          const u32 q = fh.flowed_pins[i];
          if (fh.flow(q) > 0) visit(q);
        }
      } else {
        for (u32 q = begin; q < end; ++q) {
          if (fh.flow(q) <= 0) visit(q);
        }
      }
    }
    if (head == layer_end) {
      ++stamp;
      ++net_stamp;
      layer_end = tail;
      // Paths through later layers are no shorter than the ones just found: the blocking flow
      // takes these, and the next search lays out the rest. Any maximum flow leaves the same
      // reachable sets, and the search that finds no path still walks the whole of them.
      if (found) {
        frontier_ = stamp - 1;
        break;
      }
    }
  }
  rs.running = stamp;
  nets.running = net_stamp;
  rs.source_reachable_weight = reachable_weight;
  rs.source_reach.hi = stamp;
  nets.source_reach.hi = net_stamp;
  return found;
}

i64 Dinic::augment_flow_in_layered_network(FlowHypergraph& fh, ReachableSets& rs) {
  orient(rs);
  NetSets& nets = rs.nets;
  i64 total = 0;
  // Locals again, and the cursors advance in registers and are stored once per scan: stores
  // through the u32 cursor arrays could alias the stamps and counters.
  u32* const node_stamp = rs.node_stamp.data();
  const u32* const in_stamp = nets.in_stamp.data();
  const u32* const out_stamp = nets.out_stamp.data();
  const i32* const pin_nodes = fh.pin_nodes.data();
  const u32 target_settled = rs.target_settled;
  const u32 frontier = frontier_;
  for (const PiercingNode& root : rs.source_piercing) {
    stack_.clear();
    stack_.push_back({root.node, kStampMax});
    while (!stack_.empty()) {
      const u32 u = stack_.back().node;
      const u32 next = node_stamp[u] + 1;
      const u32 deg = fh.degree(u);
      u32 taken_pin = kStampMax;
      u32 taken_node = kStampMax;
      // The nodes found last were not expanded: only a target node leads on from their layer.
      auto leads_on = [&](u32 v) {
        return (node_stamp[v] == next && next != frontier) || node_stamp[v] == target_settled;
      };
      u32 cur = node_cursor_[u];
      for (; cur < deg; ++cur) {
        const u32 slot = fh.incidence_slot(u, cur);
        const u32 e = fh.incidence_nets[slot];
        const bool in_next = in_stamp[e] == next;
        const bool out_next = out_stamp[e] == next;
        if (!in_next && !out_next) continue;
        const u32 p = static_cast<u32>(fh.incidences[slot]);
        const i64 r = fh.capacities[e] - fh.net_flow[e] + std::max<i64>(0, -fh.flow(p));
        const u32 begin = fh.pins_begin(e);
        const u32 size = fh.pin_count(e);
        if (in_next) {
          // Only pins that have carried flow can have flow into the net; the cursor counts
          // positions in that list.
          const u32 flowed = fh.num_flowed[e];
          u32 j = in_cursor_[e];
          for (; j < flowed; ++j) {
            const u32 q = fh.flowed_pins[begin + j];
            const i64 fq = fh.flow(q);
            if (fq > 0 && r + fq > 0 && leads_on(static_cast<u32>(pin_nodes[q]))) {
              taken_pin = q;
              taken_node = static_cast<u32>(pin_nodes[q]);
              break;
            }
          }
          in_cursor_[e] = j;
        }
        if (taken_pin == kStampMax && out_next && r > 0) {
          u32 j = out_cursor_[e];
          for (; j < size; ++j) {
            const u32 q = begin + j;
            if (fh.flow(q) <= 0 && leads_on(static_cast<u32>(pin_nodes[q]))) {
              taken_pin = q;
              taken_node = static_cast<u32>(pin_nodes[q]);
              break;
            }
          }
          out_cursor_[e] = j;
        }
        if (taken_pin != kStampMax) break;
      }
      node_cursor_[u] = cur;
      if (taken_pin == kStampMax) {
        node_cursor_[u] = deg;
        stack_.pop_back();
        node_stamp[u] = 0;
        continue;
      }
      if (node_stamp[taken_node] != target_settled) {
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

void Dinic::update_reachable(const FlowHypergraph& fh, ReachableSets& rs, ReachTree& tree) {
  using Entry = ReachTree::Entry;
  orient(rs);
  // The marks are sized on the first update: most flow problems end before any.
  if (node_alive_.size() != fh.num_nodes()) {
    node_alive_.assign(fh.num_nodes(), 0);
    in_alive_.assign(fh.num_nets(), 0);
    out_alive_.assign(fh.num_nets(), 0);
  }
  rs.clear_for_search();
  NetSets& nets = rs.nets;
  // Locals for the same reason as in the search: stores through the u32 arrays would otherwise
  // force reloads of every counter. One stamp serves the whole set, since only membership in
  // the range is read until the next search.
  u32* const node_stamp = rs.node_stamp.data();
  u32* const in_stamp = nets.in_stamp.data();
  u32* const out_stamp = nets.out_stamp.data();
  u32* const node_alive = node_alive_.data();
  u32* const in_alive = in_alive_.data();
  u32* const out_alive = out_alive_.data();
  const i32* const pin_nodes = fh.pin_nodes.data();
  const u32 epoch = ++epoch_;
  const u32 own_settled = rs.source_settled;
  const u32 other_settled = rs.target_settled;
  const u32 net_settled = nets.source_settled;
  const u32 stamp = ++rs.running;
  const u32 net_stamp = ++nets.running;
  i64 weight = rs.source_reachable_weight;
  for (const PiercingNode& s : rs.source_piercing) node_alive[s.node] = epoch;

  // Everything whose path from the roots is still residual stays, in the old order, so each
  // entry is judged after the one it hangs on; the rest waits for the second search.
  broken_.clear();
  Entry* const entries = tree.order.data();
  const std::size_t size = tree.order.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const Entry en = entries[i];
    const u32 pin = en.pin();
    bool alive = false;
    switch (en.kind()) {
      case ReachTree::kNetIn:
        alive = node_alive[static_cast<u32>(pin_nodes[pin])] == epoch;
        if (alive) {
          in_alive[en.id] = epoch;
          in_stamp[en.id] = net_stamp;
        }
        break;
      case ReachTree::kNetOut:
        alive =
            node_alive[static_cast<u32>(pin_nodes[pin])] == epoch && fh.out_residual(en.id, pin);
        if (alive) {
          out_alive[en.id] = epoch;
          out_stamp[en.id] = net_stamp;
        }
        break;
      default: {
        const u32 e = static_cast<u32>(fh.pin_nets[pin]);
        alive = node_stamp[en.id] != other_settled &&
                (fh.flow(pin) > 0 ? in_alive[e] == epoch : out_alive[e] == epoch);
        if (alive) {
          node_alive[en.id] = epoch;
          node_stamp[en.id] = stamp;
          weight += fh.node_weights[en.id];
        }
      }
    }
    if (alive) {
      if (kept != i) entries[kept] = en;
      ++kept;
    } else {
      broken_.push_back(en);
    }
  }
  tree.order.resize(kept);

  // The second search: a broken entry that something kept (or already found again) still leads
  // to is found again, and then all that it leads to, exactly as a new search would step.
  auto eligible = [&](u32 v) {
    const u32 s = node_stamp[v];
    return node_alive[v] != epoch && s != other_settled && s != own_settled;
  };
  auto add_node = [&](u32 v, u32 q) {
    node_alive[v] = epoch;
    node_stamp[v] = stamp;
    weight += fh.node_weights[v];
    tree.order.push_back(Entry::make(v, q, ReachTree::kNode));
  };
  auto add_in = [&](u32 e, u32 p) {
    in_alive[e] = epoch;
    in_stamp[e] = net_stamp;
    tree.order.push_back(Entry::make(e, p, ReachTree::kNetIn));
  };
  auto add_out = [&](u32 e, u32 p) {
    out_alive[e] = epoch;
    out_stamp[e] = net_stamp;
    tree.order.push_back(Entry::make(e, p, ReachTree::kNetOut));
  };
  auto expand = [&](std::size_t head) {
    for (; head < tree.order.size(); ++head) {
      const Entry en = tree.order[head];
      if (en.kind() == ReachTree::kNetIn) {
        const u32 e = en.id;
        const u32 flowed_end = fh.flowed_end(e);
        for (u32 i = fh.pins_begin(e); i < flowed_end; ++i) {
          const u32 q = fh.flowed_pins[i];
          const u32 v = static_cast<u32>(pin_nodes[q]);
          if (fh.flow(q) > 0 && eligible(v)) add_node(v, q);
        }
      } else if (en.kind() == ReachTree::kNetOut) {
        const u32 e = en.id;
        for (u32 q = fh.pins_begin(e); q < fh.pins_end(e); ++q) {
          const u32 v = static_cast<u32>(pin_nodes[q]);
          if (fh.flow(q) <= 0 && eligible(v)) add_node(v, q);
        }
      } else {
        const u32 u = en.id;
        const u32 slots_end = fh.incidence_slot(u, fh.degree(u));
        for (u32 slot = fh.incidence_slot(u, 0); slot < slots_end; ++slot) {
          const u32 e = fh.incidence_nets[slot];
          if (out_stamp[e] == net_settled) continue;
          const u32 p = static_cast<u32>(fh.incidences[slot]);
          if (in_alive[e] != epoch && in_stamp[e] != net_settled) add_in(e, p);
          if (out_alive[e] != epoch && fh.out_residual(e, p)) add_out(e, p);
        }
      }
    }
  };
  // Whether pin p's node is in the set and searched from: settled nodes other than the roots are
  // not, as in a new search.
  auto from_set = [&](u32 p) { return node_alive[static_cast<u32>(pin_nodes[p])] == epoch; };
  for (const Entry& en : broken_) {
    const std::size_t head = tree.order.size();
    if (en.kind() == ReachTree::kNetIn) {
      const u32 e = en.id;
      if (in_alive[e] == epoch) continue;
      for (u32 p = fh.pins_begin(e); p < fh.pins_end(e); ++p) {
        if (from_set(p)) {
          add_in(e, p);
          break;
        }
      }
    } else if (en.kind() == ReachTree::kNetOut) {
      const u32 e = en.id;
      if (out_alive[e] == epoch) continue;
      // Through the capacity from any pin, or else from a pin whose flow leaves the net.
      if (!fh.saturated(e)) {
        for (u32 p = fh.pins_begin(e); p < fh.pins_end(e); ++p) {
          if (from_set(p)) {
            add_out(e, p);
            break;
          }
        }
      } else {
        const u32 flowed_end = fh.flowed_end(e);
        for (u32 i = fh.pins_begin(e); i < flowed_end; ++i) {
          const u32 p = fh.flowed_pins[i];
          if (fh.flow(p) < 0 && from_set(p)) {
            add_out(e, p);
            break;
          }
        }
      }
    } else {
      const u32 v = en.id;
      if (!eligible(v)) continue;
      const u32 slots_end = fh.incidence_slot(v, fh.degree(v));
      for (u32 slot = fh.incidence_slot(v, 0); slot < slots_end; ++slot) {
        const u32 e = fh.incidence_nets[slot];
        const u32 q = static_cast<u32>(fh.incidences[slot]);
        if (fh.flow(q) > 0 ? in_alive[e] == epoch : out_alive[e] == epoch) {
          add_node(v, q);
          break;
        }
      }
    }
    if (tree.order.size() > head) expand(head);
  }

  rs.running = stamp + 1;
  nets.running = net_stamp + 1;
  rs.source_reach.hi = rs.running;
  nets.source_reach.hi = nets.running;
  rs.source_reachable_weight = weight;
}

}  // namespace zarvel
