// Layered network, blocking flow and the reuse of the sink side's layers.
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
  d.num_nodes_ = num_nodes;
  d.num_nets_ = num_nets;
  d.num_vertices_ = num_nodes + 2 * num_nets;
  d.label_.assign(d.num_vertices_, d.num_vertices_);
  d.arc_.assign(d.num_vertices_, 0);
  d.label_count_.assign(d.num_vertices_ + 1, 0);
  d.labelled_.reserve(d.num_vertices_);
  return d;
}

bool Dinic::build_layered_network(const FlowHypergraph& fh, ReachableSets& rs) {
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
      if (fh.net_flow[e] < fh.capacities[e] || fh.flow(p) < 0) {
        out_stamp[e] = net_stamp;
        out_cursor_[e] = 0;
        out_reached = true;
      } else if (!in_new) {
        continue;
      }
      if (in_new) {
        in_stamp[e] = net_stamp;
        in_cursor_[e] = 0;
      }
      const u32 begin = fh.pins_begin(e);
      const u32 end = fh.pins_end(e);
      // A layer's stamps do not depend on the order its nodes are found in, so a net reached at
      // both ends passes its pins once and without reading their flows: the in-node leads to
      // the pins with flow into the net, the out-node to all others.
      if (in_new && out_reached) {
        for (u32 q = begin; q < end; ++q) visit(q);
      } else if (in_new) {
        for (u32 q = begin; q < end; ++q) {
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
  for (const PiercingNode& root : rs.source_piercing) {
    stack_.clear();
    stack_.push_back({root.node, kStampMax});
    while (!stack_.empty()) {
      const u32 u = stack_.back().node;
      const u32 next = node_stamp[u] + 1;
      const u32 deg = fh.degree(u);
      u32 taken_pin = kStampMax;
      u32 taken_node = kStampMax;
      auto leads_on = [&](u32 v) {
        return node_stamp[v] == next || node_stamp[v] == target_settled;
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
          u32 j = in_cursor_[e];
          for (; j < size; ++j) {
            const u32 q = begin + j;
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

// Residual arcs of the expanded network: node -> in-node always, node -> out-node when the node
// received flow from the net, in-node -> out-node below capacity, out-node -> in-node when the net
// carries flow, in-node -> node when the node sent flow into the net, out-node -> node always.
// Source-settled nodes other than the roots (whose stamps are cleared meanwhile) are never
// entered.
void Dinic::label_by_distance_to_sink(const FlowHypergraph& fh, const ReachableSets& rs,
                                      bool same_sinks) {
  const u32 n = num_nodes_;
  const u32 m = num_nets_;
  u32* const label = label_.data();
  u32* const count = label_count_.data();
  const u32* const node_stamp = rs.node_stamp.data();
  const i32* const pin_nodes = fh.pin_nodes.data();
  const u32 source_settled = rs.source_settled;
  const u32 target_settled = rs.target_settled;
  // The sink side does not change during a call: its nodes stay at the front of labelled_.
  if (same_sinks) {
    labelled_.resize(num_sinks_);
  } else {
    labelled_.clear();
    for (u32 v = 0; v < n; ++v) {
      if (node_stamp[v] == target_settled) labelled_.push_back(v);
    }
    num_sinks_ = labelled_.size();
  }
  for (const u32 v : labelled_) label[v] = 0;
  auto reach = [&](u32 y, u32 d) {
    if (label[y] == num_vertices_) {
      label[y] = d;
      labelled_.push_back(y);
    }
  };
  for (std::size_t head = 0; head < labelled_.size(); ++head) {
    const u32 x = labelled_[head];
    const u32 d = label[x] + 1;
    ++count[d - 1];
    if (x < n) {
      const u32 slots_end = fh.incidence_slot(x, fh.degree(x));
      for (u32 slot = fh.incidence_slot(x, 0); slot < slots_end; ++slot) {
        const u32 e = fh.incidence_nets[slot];
        reach(n + m + e, d);
        if (fh.flow(static_cast<u32>(fh.incidences[slot])) > 0) reach(n + e, d);
      }
    } else if (x < n + m) {
      const u32 e = x - n;
      for (u32 q = fh.pins_begin(e); q < fh.pins_end(e); ++q) {
        const u32 u = static_cast<u32>(pin_nodes[q]);
        if (node_stamp[u] != source_settled) reach(u, d);
      }
      if (fh.net_flow[e] > 0) reach(n + m + e, d);
    } else {
      const u32 e = x - n - m;
      if (fh.net_flow[e] < fh.capacities[e]) reach(n + e, d);
      for (u32 q = fh.pins_begin(e); q < fh.pins_end(e); ++q) {
        const u32 u = static_cast<u32>(pin_nodes[q]);
        if (fh.flow(q) < 0 && node_stamp[u] != source_settled) reach(u, d);
      }
    }
  }
}

// Source-settled nodes are never labelled, so offering them changes nothing.
u32 Dinic::relabel(const FlowHypergraph& fh, u32 x) const {
  const u32 n = num_nodes_;
  const u32 m = num_nets_;
  const u32* const label = label_.data();
  u32 best = num_vertices_;
  auto offer = [&](u32 y) { best = std::min(best, label[y]); };
  if (x < n) {
    const u32 slots_end = fh.incidence_slot(x, fh.degree(x));
    for (u32 slot = fh.incidence_slot(x, 0); slot < slots_end; ++slot) {
      const u32 e = fh.incidence_nets[slot];
      offer(n + e);
      if (fh.flow(static_cast<u32>(fh.incidences[slot])) < 0) offer(n + m + e);
    }
  } else if (x < n + m) {
    const u32 e = x - n;
    for (u32 q = fh.pins_begin(e); q < fh.pins_end(e); ++q) {
      const u32 v = static_cast<u32>(fh.pin_nodes[q]);
      if (fh.flow(q) > 0) offer(v);
    }
    if (fh.net_flow[e] < fh.capacities[e]) offer(n + m + e);
  } else {
    const u32 e = x - n - m;
    for (u32 q = fh.pins_begin(e); q < fh.pins_end(e); ++q) {
      offer(static_cast<u32>(fh.pin_nodes[q]));
    }
    if (fh.net_flow[e] > 0) offer(n + e);
  }
  return best == num_vertices_ ? best : best + 1;
}

// Every augmentation moves flow along arcs that lead one label down, and each hop through a net
// (node, its in- and/or out-node, node) is carried out by route_flow with at most the residual of
// the arcs the search took; route_flow only prefers cancelling flow of the same pins, so the
// labels stay valid. A path may pass one net twice only through its in-node once and its out-node
// once; both hops then merely cancel flow at different pins and do not compete for capacity.
i64 Dinic::augment_with_distance_labels(FlowHypergraph& fh, ReachableSets& rs, i64 limit) {
  const u32 n = num_nodes_;
  const u32 m = num_nets_;
  const u32 inf = num_vertices_;
  u32* const node_stamp = rs.node_stamp.data();
  for (const PiercingNode& s : rs.source_piercing) node_stamp[s.node] = 0;
  label_by_distance_to_sink(fh, rs, false);
  u32* const label = label_.data();
  u32* const arc = arc_.data();
  u32* const count = label_count_.data();
  const i32* const pin_nodes = fh.pin_nodes.data();
  const u32 target_settled = rs.target_settled;
  const i64 unbounded = std::numeric_limits<i64>::max();
  i64 total = 0;

  // The pin a hop leaves node u by, and the pin it enters the next node through.
  auto node_pin = [&](u32 u) { return fh.incidence(u, arc[u] >> 1); };
  auto net_pin = [&](u32 x) {
    const u32 e = x < n + m ? x - n : x - n - m;
    return fh.pins_begin(e) + arc[x];
  };
  // Residual of the arc the search took out of x towards y.
  auto residual = [&](u32 x, u32 y) -> i64 {
    if (x < n) {
      if (y < n + m) return unbounded;
      return -fh.flow(node_pin(x));
    }
    if (x < n + m) {
      const u32 e = x - n;
      if (y >= n) return fh.capacities[e] - fh.net_flow[e];
      return fh.flow(net_pin(x));
    }
    const u32 e = x - n - m;
    if (y >= n) return fh.net_flow[e];
    return unbounded;
  };

  // Raising labels one arc at a time lags far behind the distances once paths grow long (and
  // proving that none is left would take ever more raises), so all labels are recomputed after
  // a quarter as many relabels as the last search labelled: on circuits that balances the two.
  u64 relabels = 0;
  auto forget_labels = [&] {
    for (const u32 x : labelled_) {
      if (label[x] < inf) count[label[x]] = 0;
      label[x] = inf;
      arc[x] = 0;
    }
  };
  for (const PiercingNode& root : rs.source_piercing) {
    const u32 r = root.node;
    path_.clear();
    path_.push_back(r);
    while (label[r] < inf && total <= limit) {
      const u32 x = path_.back();
      const u32 want = label[x] - 1;
      u32 next = inf;
      if (x < n) {
        const u32 arcs = 2 * fh.degree(x);
        const u32 first = fh.incidence_slot(x, 0);
        u32 k = arc[x];
        for (; k < arcs; ++k) {
          const u32 slot = first + (k >> 1);
          const u32 e = fh.incidence_nets[slot];
          if ((k & 1) == 0) {
            if (label[n + e] == want) {
              next = n + e;
              break;
            }
          } else if (label[n + m + e] == want &&
                     fh.flow(static_cast<u32>(fh.incidences[slot])) < 0) {
            next = n + m + e;
            break;
          }
        }
        arc[x] = k;
      } else if (x < n + m) {
        const u32 e = x - n;
        const u32 begin = fh.pins_begin(e);
        const u32 size = fh.pin_count(e);
        u32 j = arc[x];
        for (; j < size; ++j) {
          const u32 v = static_cast<u32>(pin_nodes[begin + j]);
          if (label[v] == want && fh.flow(begin + j) > 0) {
            next = v;
            break;
          }
        }
        if (j == size) {
          if (label[n + m + e] == want && fh.net_flow[e] < fh.capacities[e]) {
            next = n + m + e;
          } else {
            ++j;
          }
        }
        arc[x] = j;
      } else {
        const u32 e = x - n - m;
        const u32 begin = fh.pins_begin(e);
        const u32 size = fh.pin_count(e);
        u32 j = arc[x];
        for (; j < size; ++j) {
          const u32 v = static_cast<u32>(pin_nodes[begin + j]);
          if (label[v] == want) {
            next = v;
            break;
          }
        }
        if (j == size) {
          if (label[n + e] == want && fh.net_flow[e] > 0) {
            next = n + e;
          } else {
            ++j;
          }
        }
        arc[x] = j;
      }
      if (next == inf && 4 * ++relabels > labelled_.size()) {
        relabels = 0;
        forget_labels();
        label_by_distance_to_sink(fh, rs, true);
        path_.resize(1);
        continue;
      }
      if (next == inf) {
        const u32 old = label[x];
        const u32 raised = relabel(fh, x);
        arc[x] = 0;
        // A label level left empty separates everything above it from the sink side.
        if (--count[old] == 0) {
          label[x] = inf;
          break;
        }
        label[x] = raised;
        if (raised < inf) ++count[raised];
        if (x != r) path_.pop_back();
        continue;
      }
      if (next >= n || node_stamp[next] != target_settled) {
        path_.push_back(next);
        continue;
      }
      // Augment along path_ and on into the sink-side node `next`.
      path_.push_back(next);
      const std::size_t last = path_.size() - 1;
      i64 amount = unbounded;
      std::size_t bottleneck = 0;
      for (std::size_t i = last; i-- > 0;) {
        const i64 res = residual(path_[i], path_[i + 1]);
        if (res <= amount) {
          amount = res;
          bottleneck = i;
        }
      }
      ZARVEL_CHECK(amount > 0 && amount < unbounded, "labelled path without residual capacity");
      for (std::size_t i = 0; i < last;) {
        std::size_t j = i + 1;
        while (path_[j] >= n) ++j;
        fh.route_flow(node_pin(path_[i]), net_pin(path_[j - 1]), amount);
        i = j;
      }
      total += amount;
      path_.resize(bottleneck + 1);
    }
  }
  forget_labels();
  for (const PiercingNode& s : rs.source_piercing) node_stamp[s.node] = rs.source_settled;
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
