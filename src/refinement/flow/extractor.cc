// Region growing and the cut-net pass of the flow extraction.
#include "refinement/flow/extractor.h"

#include <algorithm>
#include <limits>

#include "refinement/fixed_hold.h"
#include "util/check.h"

namespace zarvel {

namespace {

Weight block_weight(const Hypergraph& hg, u32 block) {
  if (block < hg.part_weights().size()) return hg.part_weights()[block];
  Weight sum = 0;
  for (NodeId u : hg.nodes()) {
    if (hg.part_id(u) == static_cast<BlockId>(block)) sum += hg.node_weight(u);
  }
  return sum;
}

class Extractor {
 public:
  Extractor(const Hypergraph& hg, u32 block0, u32 block1, bool restrict_to_pair)
      : hg_(hg),
        block0_(static_cast<BlockId>(block0)),
        block1_(static_cast<BlockId>(block1)),
        restrict_to_pair_(restrict_to_pair),
        node_to_flow_(hg.initial_num_nodes(), -1),
        net_done_(hg.initial_num_edges(), 0) {}

  u32 add_terminal(u32 hg_id) {
    flow_to_node_.push_back(hg_id);
    distances_.push_back(0);
    return builder_.add_node(0);
  }

  u32 breadth_first_search(std::span<const NetId> seeds, BlockId own, BlockId other, u32 terminal,
                           i32 step, u32 max_layers, f64 bound, i64& accumulated);

  // Nets with a pin outside the pair are left alone when the objective is the cut.
  bool leaves_pair(NetId e) const {
    return restrict_to_pair_ &&
           hg_.pin_count_in_part(e, block0_) + hg_.pin_count_in_part(e, block1_) < hg_.net_size(e);
  }
  bool in_region(NodeId v) const { return node_to_flow_[v] >= 0; }

  const Hypergraph& hg_;
  BlockId block0_;
  BlockId block1_;
  bool restrict_to_pair_;
  FlowHypergraphBuilder builder_;
  std::vector<u32> flow_to_node_;
  std::vector<i32> distances_;
  std::vector<i32> node_to_flow_;
  std::vector<u8> net_done_;
  std::vector<NodeId> queue_;

 private:
  void add_node(NodeId v, i32 distance, i64& accumulated) {
    const Weight w = hg_.pin_weight(v);
    node_to_flow_[v] = static_cast<i32>(builder_.add_node(w));
    flow_to_node_.push_back(v);
    distances_.push_back(distance);
    queue_.push_back(v);
    accumulated += w;
  }
  // A fixed node stays outside the region, contracted into its block's terminal with the rest
  // of the block, so no cut of the region can move it.
  bool fits(NodeId v, i64 accumulated, f64 bound) const {
    return !hg_.is_fixed(v) && static_cast<f64>(accumulated + hg_.pin_weight(v)) <= bound;
  }
};

u32 Extractor::breadth_first_search(std::span<const NetId> seeds, BlockId own, BlockId other,
                                    u32 terminal, i32 step, u32 max_layers, f64 bound,
                                    i64& accumulated) {
  queue_.clear();
  // A node cut only through nodes fixed to the other block does not seed the region: its cut
  // nets stay cut unless all of its side around them crosses, which a flow seldom finds worth
  // it, while the region grown around each such node and the flow pushed through it grow with
  // the number of fixed nodes. The node still joins the region when the search reaches it.
  const bool skip_held = hg_.has_fixed_nodes();
  for (NetId e : seeds) {
    for (NodeId v : hg_.pins(e)) {
      if (in_region(v) || hg_.part_id(v) != own) continue;
      if (skip_held && held_by_fixed_nodes(hg_, v, other)) continue;
      if (fits(v, accumulated, bound)) add_node(v, step, accumulated);
    }
  }
  std::size_t head = 0;
  std::size_t layer_end = 0;
  i32 d = step;
  // Layer of the nodes added now; the seeds are layer 1. Counted apart from d, which stays 0
  // without distance-based piercing.
  u32 layer = 1;
  bool grow = true;
  while (head < queue_.size()) {
    if (head == layer_end) {
      layer_end = queue_.size();
      d += step;
      ++layer;
      grow = layer <= max_layers;
    }
    const NodeId u = queue_[head++];
    // Region nodes are pins of enabled nets, so they, their nets and those nets' pins are all
    // enabled: the unchecked reads spare a bounds test per incidence and per pin.
    for (NetId e : hg_.nets_of(u)) {
      if (net_done_[e] || hg_.pin_count_in_part(e, other) > 0 ||
          hg_.pin_count_in_part(e, own) < 2 || leaves_pair(e)) {
        continue;
      }
      net_done_[e] = 1;
      builder_.open_net(hg_.net_weight(e));
      bool reaches_outside = false;
      for (NodeId v : hg_.net_pins(e)) {
        if (hg_.pin_part(v) != own) continue;
        if (grow && !in_region(v) && fits(v, accumulated, bound)) add_node(v, d, accumulated);
        if (in_region(v)) {
          builder_.add_pin(static_cast<u32>(node_to_flow_[v]));
        } else {
          reaches_outside = true;
        }
      }
      if (reaches_outside) builder_.add_pin(terminal);
    }
  }
  distances_[terminal] = d + step;
  return terminal;
}

}  // namespace

std::pair<f64, f64> flow_hypergraph_part_sizes(const Context& context, const Hypergraph& hg,
                                               u32 block0, u32 block1) {
  const f64 w0 = static_cast<f64>(block_weight(hg, block0));
  const f64 w1 = static_cast<f64>(block_weight(hg, block1));
  const f64 alpha = context.refinement.hfc_scaling;
  const auto& maxw = context.partition.max_part_weights;
  const auto& perfect = context.partition.perfect_part_weights;
  f64 b0 = 0.0;
  f64 b1 = 0.0;
  switch (context.refinement.size_constraint) {
    case FlowHypergraphSizeConstraint::pw:
      b0 = alpha * w0;
      b1 = alpha * w1;
      break;
    case FlowHypergraphSizeConstraint::mpw:
      b0 = alpha * static_cast<f64>(maxw.at(block0));
      b1 = alpha * static_cast<f64>(maxw.at(block1));
      break;
    case FlowHypergraphSizeConstraint::mf_style: {
      // What the opposite block can still absorb.
      const f64 f = 1.0 + alpha * std::min(context.partition.epsilon, 0.05);
      b0 = f * static_cast<f64>(perfect.at(block1)) - w1;
      b1 = f * static_cast<f64>(perfect.at(block0)) - w0;
      break;
    }
  }
  return {std::max(0.0, std::min(b0, 0.9999 * w0)), std::max(0.0, std::min(b1, 0.9999 * w1))};
}

FlowSnapshot extract_flow_snapshot(const Hypergraph& hg, const Context& context,
                                   std::span<const NetId> cut_nets, u32 block0, u32 block1,
                                   SplitMix64& rng) {
  const auto [bound0, bound1] = flow_hypergraph_part_sizes(context, hg, block0, block1);
  const u32 n = hg.initial_num_nodes();
  Extractor ex(hg, block0, block1, context.partition.objective == Objective::cut);
  std::vector<NetId> seeds(cut_nets.begin(), cut_nets.end());
  rng.shuffle_range(seeds, 0, seeds.size());

  const bool by_distance = context.refinement.distance_based_piercing;
  // Where the cut is short against its blocks, the weight bound alone lets the region grow a
  // dozen layers deep. The flow seldom moves nodes that far from the cut, yet every layer adds
  // to the region and to the phases each maximum flow takes, so a cap keeps the flow work in
  // proportion to the cut.
  const i32 layers = context.refinement.region_layers;
  const u32 max_layers = layers > 0 ? static_cast<u32>(layers) : std::numeric_limits<u32>::max();
  const BlockId b0 = static_cast<BlockId>(block0);
  const BlockId b1 = static_cast<BlockId>(block1);
  FlowSnapshot snap;
  i64 region0 = 0;
  i64 region1 = 0;
  snap.source = ex.add_terminal(n);
  ex.breadth_first_search(seeds, b0, b1, snap.source, by_distance ? -1 : 0, max_layers, bound0,
                          region0);
  snap.sink = ex.add_terminal(n + 1);
  ex.breadth_first_search(seeds, b1, b0, snap.sink, by_distance ? 1 : 0, max_layers, bound1,
                          region1);

  for (NetId e : seeds) {
    if (ex.leaves_pair(e)) continue;
    ex.net_done_[e] = 1;
    const Weight w = hg.edge_weight(e);
    ex.builder_.open_net(w);
    bool touches_source = false;
    bool touches_sink = false;
    bool unremovable = false;
    for (NodeId v : hg.pins(e)) {
      if (ex.in_region(v)) {
        ex.builder_.add_pin(static_cast<u32>(ex.node_to_flow_[v]));
        continue;
      }
      if (hg.part_id(v) == b1) touches_sink = true;
      if (hg.part_id(v) == b0) touches_source = true;
      if (touches_source && touches_sink) {
        unremovable = true;
        break;
      }
    }
    if (unremovable) {
      ex.builder_.clear_open_pins();
      snap.base_cut += w;
    } else {
      if (touches_source) ex.builder_.add_pin(snap.source);
      if (touches_sink) ex.builder_.add_pin(snap.sink);
    }
    snap.extraction_cut += w;
  }

  const Weight w0 = block_weight(hg, block0);
  const Weight w1 = block_weight(hg, block1);
  if (w0 == region0 || w1 == region1) {
    snap.degenerate = true;
    snap.base_cut = 0;
    snap.extraction_cut = 0;
  } else {
    ex.builder_.set_node_weight(snap.source, w0 - region0);
    ex.builder_.set_node_weight(snap.sink, w1 - region1);
  }
  snap.node_to_flow = std::move(ex.node_to_flow_);
  snap.flow_to_node = std::move(ex.flow_to_node_);
  snap.distances = std::move(ex.distances_);
  snap.flow_hg = std::move(ex.builder_).build();
  return snap;
}

}  // namespace zarvel
