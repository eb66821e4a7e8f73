// Contraction and uncontraction: hand-made cases for each rule, and a property test that runs
// long random contract / move / uncontract sequences against a literal reference model (plain
// vectors, full sorts) and a from-scratch recount of every incremental quantity.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ds/hypergraph.h"
#include "io/hypergraph_generator.h"
#include "util/rng.h"

namespace zarvel {
namespace {

using Pins = std::vector<std::vector<NodeId>>;

// Weights left empty default to 1 for every net, and node weights are passed empty here, so each
// node weighs 1 and sums in the tests below simply count nodes.
Hypergraph build(u32 n, const Pins& pins, std::vector<Weight> ew = {}, u32 k = 2) {
  return Hypergraph::from_arrays(n, static_cast<u32>(pins.size()), pins, ew, {}, k);
}

std::vector<NodeId> sorted(std::span<const NodeId> s) {
  std::vector<NodeId> v(s.begin(), s.end());
  std::sort(v.begin(), v.end());
  return v;
}

// The contraction rules applied literally, with a full sort of every pin list of u.
struct Reference {
  // Both lists keep their order, because expect_matches compares them element by element. A net
  // stands in inc[v] once for each time v is listed among its pins, so a duplicate pin gives a
  // duplicate entry.
  Pins pins, inc;
  std::vector<Weight> nw, ew;
  std::vector<bool> node_on, edge_on;

  // Every node and net is recorded as enabled, so the source must be a hypergraph on which nothing
  // has been contracted or removed yet.
  explicit Reference(const Hypergraph& hg)
      : pins(hg.initial_num_edges()), inc(hg.initial_num_nodes()) {
    for (NodeId v = 0; v < hg.initial_num_nodes(); ++v) {
      auto nets = hg.incident_nets(v);
      inc[v].assign(nets.begin(), nets.end());
      nw.push_back(hg.node_weight(v));
      node_on.push_back(true);
    }
    for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
      auto p = hg.pins(e);
      pins[e].assign(p.begin(), p.end());
      ew.push_back(hg.edge_weight(e));
      edge_on.push_back(true);
    }
  }

  // Only the incidence side changes. pins[e] and ew[e] stay as they are, which is what lets
  // restore_edge and the weight subtraction in uncontract work without further records. A node
  // listed twice in e loses one entry per listing, and each hole is filled with the last entry of
  // the list, so removal changes the order.
  void remove_edge(NetId e) {
    for (NodeId v : pins[e]) {
      auto it = std::find(inc[v].begin(), inc[v].end(), e);
      *it = inc[v].back();
      inc[v].pop_back();
    }
    edge_on[e] = false;
  }
  // The net goes to the end of each list and not back to its old slot, so a remove and restore
  // pair preserves the lists as multisets only.
  void restore_edge(NetId e) {
    for (NodeId v : pins[e]) inc[v].push_back(e);
    edge_on[e] = true;
  }

  // Runs in a fixed sequence: merge the weight, rewrite each net of v, drop nets left with u
  // alone, then merge nets with equal pins. The returned memento records every step in the order
  // taken, and uncontract replays it backwards. inc[v] is not changed here, so v still has its own
  // list when it comes back.
  Memento contract(NodeId u, NodeId v) {
    Memento m{u, v, nw[v], {}, {}, {}};
    nw[u] += nw[v];
    // The copy keeps the loop independent of the lists it edits. If v is listed twice in a net,
    // that net comes up twice: the first visit may put u in v's place, and the second then finds u
    // present and deletes the other listing.
    for (NetId e : std::vector<NetId>(inc[v])) {
      auto& p = pins[e];
      auto iu = std::find(p.begin(), p.end(), u);
      const auto j = static_cast<u32>(std::find(p.begin(), p.end(), v) - p.begin());
      if (iu != p.end()) {
        // The last pin fills the hole. With u = 0 and v = 1, {1, 0, 2} becomes {2, 0}, and undoing
        // it appends 1 to give {2, 0, 1}: the same pins in another order.
        p[j] = p.back();
        p.pop_back();
        m.net_actions.push_back({NetAction::Kind::Removed, e, 0});
      } else {
        // u takes over v's exact position j, so the order of the other pins is untouched, and the
        // net is new to u and goes to the end of its list.
        p[j] = u;
        inc[u].push_back(e);
        m.net_actions.push_back({NetAction::Kind::Relinked, e, j});
      }
    }
    node_on[v] = false;
    // The index moves on only when the net is kept, since remove_edge swaps the last entry of
    // inc[u] into slot i and that entry has yet to be checked.
    for (std::size_t i = 0; i < inc[u].size();) {
      const NetId e = inc[u][i];
      if (pins[e].size() == 1) {
        remove_edge(e);
        m.removed_single_pin_nets.push_back(e);
      } else {
        ++i;
      }
    }
    std::vector<std::pair<std::vector<NodeId>, NetId>> pairs;
    // Comparing sorted copies makes nets parallel when their pins agree as multisets: {0, 2}
    // matches {2, 0} but not {0, 2, 2}. Looking at u's nets is enough, because a contraction
    // changes no net that does not end up containing u.
    for (NetId e : std::vector<NetId>(inc[u])) pairs.push_back({sorted(pins[e]), e});
    // Sorting by pin list and then by id puts parallel nets next to each other with the smallest
    // id first, so that net is the one kept. It also brings repeated entries of one net together,
    // which the next step needs to drop them; otherwise a net listing u twice would count as
    // parallel to itself.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](auto& a, auto& b) { return a.second == b.second; }),
                pairs.end());
    for (std::size_t i = 0; i < pairs.size();) {
      std::size_t j = i + 1;
      // Each later net of the run is merged into the first, at pairs[i]. The pin lists in pairs
      // are copies, so removing nets does not disturb the comparison.
      for (; j < pairs.size() && pairs[j].first == pairs[i].first; ++j) {
        ew[pairs[i].second] += ew[pairs[j].second];
        remove_edge(pairs[j].second);
        m.removed_parallel_nets.push_back({pairs[i].second, pairs[j].second});
      }
      i = j;
    }
    return m;
  }

  // Undoes contract step by step in reverse, so m must be the latest contraction not yet undone.
  // Parallel nets come back first, then single-pin nets, and only then are pins rewritten, because
  // the removed nets were taken out while they held u in place of v.
  void uncontract(const Memento& m) {
    const NodeId u = m.representative, v = m.partner;
    for (auto it = m.removed_parallel_nets.rbegin(); it != m.removed_parallel_nets.rend(); ++it) {
      // The weight of the removed net was left alone while it was disabled, so subtracting it
      // gives the kept net its former weight.
      ew[it->first] -= ew[it->second];
      restore_edge(it->second);
    }
    for (auto it = m.removed_single_pin_nets.rbegin(); it != m.removed_single_pin_nets.rend();
         ++it) {
      restore_edge(*it);
    }
    for (auto it = m.net_actions.rbegin(); it != m.net_actions.rend(); ++it) {
      auto& p = pins[it->net];
      // No incidence entry has to be added for v, as its list was never shortened by the
      // contraction.
      if (it->kind == NetAction::Kind::Removed) {
        p.push_back(v);
        continue;
      }
      *std::find(p.begin(), p.end(), u) = v;
      auto hit = std::find(inc[u].begin(), inc[u].end(), it->net);
      *hit = inc[u].back();
      inc[u].pop_back();
    }
    node_on[v] = true;
    nw[u] -= m.partner_weight;
  }
};

// Exact orders against the reference, then every incremental quantity against a recount.
void expect_matches(const Hypergraph& hg, const Reference& ref) {
  // The reference holds no blocks: part weights, sizes and pin counts are recounted from
  // hg.part_id. The assertions are fatal but only leave this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  u32 nodes = 0, nets = 0;
  u64 num_pins = 0;
  // Sized from the hypergraph and not from k, because assigning a node to a block beyond k
  // lengthens these vectors.
  std::vector<Weight> weights(hg.part_weights().size(), 0);
  std::vector<u32> sizes(hg.part_sizes().size(), 0);
  for (NodeId v = 0; v < hg.initial_num_nodes(); ++v) {
    ASSERT_EQ(hg.node_enabled(v), ref.node_on[v]) << "node " << v;
    if (!ref.node_on[v]) continue;
    ++nodes;
    auto inc = hg.incident_nets(v);
    ASSERT_EQ(std::vector<NetId>(inc.begin(), inc.end()), ref.inc[v]) << "node " << v;
    ASSERT_EQ(hg.node_weight(v), ref.nw[v]) << "node " << v;
    const BlockId b = hg.part_id(v);
    // Unassigned nodes have a negative block and add to no weight or size.
    if (b >= 0) {
      ASSERT_LT(static_cast<std::size_t>(b), weights.size());
      weights[b] += ref.nw[v];
      ++sizes[b];
    }
  }
  ASSERT_EQ(weights, hg.part_weights());
  ASSERT_EQ(sizes, hg.part_sizes());
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    ASSERT_EQ(hg.edge_enabled(e), ref.edge_on[e]) << "net " << e;
    if (!ref.edge_on[e]) continue;
    ++nets;
    auto pins = hg.pins(e);
    num_pins += pins.size();
    ASSERT_EQ(std::vector<NodeId>(pins.begin(), pins.end()), ref.pins[e]) << "net " << e;
    ASSERT_EQ(hg.edge_weight(e), ref.ew[e]) << "net " << e;
    std::vector<u32> count(hg.k(), 0);
    u32 untracked = 0;  // only block 2 is ever used beyond k
    for (NodeId v : pins) {
      const BlockId b = hg.part_id(v);
      if (b >= static_cast<BlockId>(hg.k())) untracked = 1;
      if (b >= 0 && b < static_cast<BlockId>(hg.k())) ++count[b];
    }
    u32 conn = 0;
    for (u32 b = 0; b < hg.k(); ++b) {
      ASSERT_EQ(hg.pin_count_in_part(e, static_cast<BlockId>(b)), count[b]) << "net " << e;
      conn += count[b] > 0;
    }
    // Blocks beyond k have no pin count but still add to connectivity. With k = 2, a net with pins
    // in blocks 0, 0 and 2 has counts {2, 0} and connectivity 1 + 1 = 2.
    ASSERT_EQ(hg.connectivity(e), conn + untracked) << "net " << e;
  }
  ASSERT_EQ(nodes, hg.current_num_nodes());
  ASSERT_EQ(nets, hg.current_num_edges());
  ASSERT_EQ(num_pins, hg.current_num_pins());
}

// Generated circuits plus duplicate pins, single-pin nets, nets that are parallel from the start
// and one wide net; blocks unassigned, in {0, 1}, or sometimes in an untracked block 2.
struct PropertyCase {
  u64 seed;
  u32 nodes;
  u32 num_blocks;  // 0: every node unassigned; 3: block 2 is untracked with k = 2
  bool duplicate_pins = true;
};

// GoogleTest finds this overload through the namespace of the parameter type, so a failing case is
// shown by its settings.
void PrintTo(const PropertyCase& c, std::ostream* os) {
  *os << "seed " << c.seed << ", " << c.nodes << " nodes, " << c.num_blocks << " blocks"
      << (c.duplicate_pins ? ", duplicate pins" : "");
}

class ContractionProperty : public testing::TestWithParam<PropertyCase> {};

TEST_P(ContractionProperty, RandomContractMoveUncontractMatchesReference) {
  const PropertyCase pc = GetParam();
  GeneratorOptions o;
  o.num_nodes = pc.nodes;
  o.seed = pc.seed;
  o.nets_per_node = 1.6;
  o.edge_weights = true;
  o.node_weights = true;
  o.num_huge_nets = 1;
  o.huge_net_size = pc.nodes / 3;
  HgrData d = generate_circuit(o);
  // Depends on the case alone, so a failing case repeats with the same draws.
  SplitMix64 rng(pc.seed ^ 0xC0FFEE);
  // The weight must be pushed together with the pins, since from_arrays rejects a weight list
  // whose length differs from the number of nets. Weights fall in 1 to 5.
  const auto extra_net = [&](std::vector<NodeId> pins) {
    d.edges.push_back(std::move(pins));
    d.edge_weights.push_back(1 + static_cast<Weight>(rng.random_index(5)));
  };
  for (auto& net : d.edges) {
    if (pc.duplicate_pins && rng.random_index(8) == 0) {
      net.push_back(net[rng.random_index(net.size())]);
    }
  }
  // Fixed before the extra nets are added, so that copies are drawn from generated nets only.
  const std::size_t generated = d.edges.size();
  for (int i = 0; i < 12; ++i) {
    // A copy by value, because extra_net appends to d.edges and may move its elements. Reversing
    // it makes a parallel net with a different pin order, which only a comparison of sorted pins
    // recognises.
    std::vector<NodeId> copy = d.edges[rng.random_index(generated)];
    std::reverse(copy.begin(), copy.end());
    extra_net(std::move(copy));
    extra_net({static_cast<NodeId>(rng.random_index(pc.nodes))});
  }
  Hypergraph hg = Hypergraph::from_arrays(pc.nodes, static_cast<u32>(d.edges.size()), d.edges,
                                          d.edge_weights, d.node_weights, 2);
  ASSERT_EQ(hg.has_duplicate_pins(), pc.duplicate_pins);
  Reference ref(hg);
  // Kept for two later uses: the multiset comparison after all is undone, and the restart from the
  // saved list order.
  const Reference initial = ref;
  Hypergraph::ListOrder order = hg.list_order();

  const auto random_block = [&]() -> BlockId {
    // About one draw in twenty gives the block beyond k, which mixes nets with an untracked pin
    // among ordinary ones.
    if (pc.num_blocks == 3 && rng.random_index(20) == 0) return 2;
    return static_cast<BlockId>(rng.random_index(2));
  };
  const auto move_some = [&] {
    if (pc.num_blocks == 0) return;
    for (int i = 0; i < 2; ++i) {
      const auto v = static_cast<NodeId>(rng.random_index(pc.nodes));
      if (hg.node_enabled(v)) hg.set_node_part(v, random_block());
    }
  };
  if (pc.num_blocks != 0) {
    for (NodeId v = 0; v < pc.nodes; ++v) hg.set_node_part(v, random_block());
  }
  ASSERT_NO_FATAL_FAILURE(expect_matches(hg, ref));

  std::vector<Memento> stack;
  const auto undo_one = [&] {
    // Moved out before the pop, because both uncontract calls need it after its stack slot is
    // gone.
    const Memento m = std::move(stack.back());
    stack.pop_back();
    hg.uncontract(m);
    ref.uncontract(m);
    // Moves made since the contraction may have changed the representative's block, and the
    // partner has to follow it. The reference has no blocks, so this is checked here.
    ASSERT_EQ(hg.part_id(m.partner), hg.part_id(m.representative));
    ASSERT_NO_FATAL_FAILURE(expect_matches(hg, ref));
  };
  // Contracts a random adjacent pair (a random pin of a random net of a random node) in both;
  // false when the draw gave none.
  const auto contract_random = [&](Reference& r) {
    // The reference is a parameter so that the same drawing code serves both the main run and the
    // restarted one.
    const auto u = static_cast<NodeId>(rng.random_index(pc.nodes));
    if (!hg.node_enabled(u) || hg.node_degree(u) == 0) return false;
    const auto nets = hg.incident_nets(u);
    const auto pins = hg.pins(nets[rng.random_index(nets.size())]);
    // Copied out of the span before anything is changed. A net may also list u itself, which the
    // next line turns away.
    const NodeId v = pins[rng.random_index(pins.size())];
    if (v == u) return false;
    // contract refuses nodes in different blocks, so the partner is moved first.
    if (hg.part_id(v) != hg.part_id(u)) hg.set_node_part(v, hg.part_id(u));
    const Memento m = hg.contract(u, v);
    EXPECT_EQ(m, r.contract(u, v)) << "contract " << u << " " << v;
    stack.push_back(m);
    return true;
  };
  u32 contractions = 0;
  while (hg.current_num_nodes() > 4) {
    if (!contract_random(ref)) continue;
    ASSERT_NO_FATAL_FAILURE(expect_matches(hg, ref));
    ++contractions;
    move_some();
    // One round in ten undoes zero to two contractions, about 0.1 per contraction made, so the
    // node count still falls while contractions are also made on partly undone levels.
    if (rng.random_index(10) == 0) {
      for (u64 i = rng.random_index(3); i > 0 && !stack.empty(); --i) {
        ASSERT_NO_FATAL_FAILURE(undo_one());
        move_some();
      }
    }
    ASSERT_LT(contractions, 20 * pc.nodes) << "no adjacent pair left";
  }
  while (!stack.empty()) {
    ASSERT_NO_FATAL_FAILURE(undo_one());
    move_some();
  }

  // Back at the input: the same weights, and pins and incidences as multisets.
  EXPECT_EQ(ref.nw, initial.nw);
  EXPECT_EQ(ref.ew, initial.ew);
  EXPECT_EQ(ref.edge_on, initial.edge_on);
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    // Compared sorted, since a deleted pin comes back at the end of its list.
    ASSERT_EQ(sorted(hg.pins(e)), sorted(initial.pins[e])) << "net " << e;
  }
  for (NodeId v = 0; v < pc.nodes; ++v) {
    auto inc = hg.incident_nets(v);
    std::vector<NetId> got(inc.begin(), inc.end()), want = initial.inc[v];
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got, want) << "node " << v;
  }

  // With the saved order put back the lists are the input's exactly, and contraction goes on as
  // on the input in the rebuilt incidence arena.
  hg.restore_list_order(std::move(order));
  // Starts from the saved copy, as ref has gone through the reordering of contraction and undo
  // while hg now has its input order back.
  Reference again = initial;
  ASSERT_NO_FATAL_FAILURE(expect_matches(hg, again));
  for (int i = 0; i < 50; ++i) {
    if (contract_random(again)) {
      ASSERT_NO_FATAL_FAILURE(expect_matches(hg, again));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, ContractionProperty,
                         testing::Values(PropertyCase{1, 120, 0}, PropertyCase{2, 150, 2},
                                         PropertyCase{3, 300, 2}, PropertyCase{4, 200, 3},
                                         PropertyCase{5, 60, 2}, PropertyCase{6, 250, 2, false}));

// The compact copy of a coarse level: only the enabled records, numbered by rank, every net's pins
// and every node's incident nets in the coarse level's own order (contraction reorders them, and
// the algorithms run on the copy visit them in that order), weights and fixed blocks carried.
TEST(Contraction, CompactedCopyKeepsTheCoarseLevelsOrder) {
  GeneratorOptions o;
  o.num_nodes = 200;
  o.seed = 9;
  o.edge_weights = true;
  o.node_weights = true;
  HgrData d = generate_circuit(o);
  d.edges[3].push_back(d.edges[3][0]);  // the level's duplicate-pin flag must carry over
  Hypergraph hg = Hypergraph::from_arrays(o.num_nodes, static_cast<u32>(d.edges.size()), d.edges,
                                          d.edge_weights, d.node_weights, 2);
  std::vector<BlockId> fixed(o.num_nodes, kUnassigned);
  // Fixes 12 nodes, alternating between the blocks: 0 to block 0, 17 to block 1, 34 to block 0 and
  // so on.
  for (NodeId u = 0; u < o.num_nodes; u += 17) fixed[u] = static_cast<BlockId>(u % 2);
  hg.set_fixed_blocks(fixed);
  SplitMix64 rng(5);
  while (hg.current_num_nodes() > 30) {
    const auto u = static_cast<NodeId>(rng.random_index(o.num_nodes));
    if (!hg.node_enabled(u) || hg.node_degree(u) == 0) continue;
    const auto nets = hg.incident_nets(u);
    const auto pins = hg.pins(nets[rng.random_index(nets.size())]);
    const NodeId v = pins[rng.random_index(pins.size())];
    // Two nodes fixed to different blocks cannot be contracted, so such a pair is drawn again.
    if (v == u || (hg.is_fixed(u) && hg.is_fixed(v) && hg.fixed_block(u) != hg.fixed_block(v))) {
      continue;
    }
    hg.contract(u, v);
  }
  // Disables one more net directly, so the copy also has to skip a net that no contraction
  // removed.
  hg.remove_edge(hg.incident_nets(hg.nodes()[0])[0]);
  // Gives the source a block, so that the later check for kUnassigned shows the copy does not take
  // over the partition.
  hg.set_node_part(hg.nodes()[0], 1);

  std::vector<NodeId> sub_id;
  const Hypergraph sub = hg.compacted(sub_id);
  ASSERT_EQ(sub.initial_num_nodes(), hg.current_num_nodes());
  ASSERT_EQ(sub.initial_num_edges(), hg.current_num_edges());
  EXPECT_EQ(sub.current_num_pins(), hg.current_num_pins());
  EXPECT_TRUE(sub.has_duplicate_pins());
  EXPECT_EQ(sub.has_fixed_nodes(), hg.has_fixed_nodes());
  EXPECT_EQ(sub.total_weight(), hg.total_weight());
  // Maps old net ids to their rank among enabled nets. It is filled in this loop and read in the
  // node loop below, so the nets must come first.
  std::vector<NetId> net_id(hg.initial_num_edges(), kInvalidId);
  NetId next_net = 0;
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e)) continue;
    net_id[e] = next_net;
    std::vector<NodeId> want;
    for (NodeId p : hg.pins(e)) want.push_back(sub_id[p]);
    const auto got = sub.pins(next_net);
    ASSERT_EQ(std::vector<NodeId>(got.begin(), got.end()), want) << "net " << e;
    EXPECT_EQ(sub.edge_weight(next_net), hg.edge_weight(e)) << "net " << e;
    ++next_net;
  }
  NodeId next_node = 0;
  bool reordered = false;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) {
      EXPECT_EQ(sub_id[u], kInvalidId) << "node " << u;
      continue;
    }
    const NodeId i = sub_id[u];
    // New ids follow the old order without gaps: if nodes 0, 3 and 7 were the enabled ones, they
    // would become 0, 1 and 2.
    ASSERT_EQ(i, next_node++) << "node " << u;
    EXPECT_EQ(sub.node_weight(i), hg.node_weight(u)) << "node " << u;
    EXPECT_EQ(sub.fixed_block(i), hg.fixed_block(u)) << "node " << u;
    EXPECT_EQ(sub.community(i), 0) << "node " << u;
    EXPECT_EQ(sub.part_id(i), kUnassigned) << "node " << u;
    std::vector<NetId> want;
    for (NetId e : hg.incident_nets(u)) want.push_back(net_id[e]);
    // Ranks rise with old ids, so an unsorted list here means the coarse level's own list is out
    // of id order.
    reordered = reordered || !std::is_sorted(want.begin(), want.end());
    const auto got = sub.incident_nets(i);
    ASSERT_EQ(std::vector<NetId>(got.begin(), got.end()), want) << "node " << u;
  }
  EXPECT_TRUE(reordered) << "no incidence list out of net order: the case shows nothing";
}

// A representative that absorbs many partners outgrows its incidence slot several times. The
// first node's list has to move, the last node's grows where it is, an isolated node starts with
// no room at all; all four rounds run on one hypergraph, so later rounds start from the moved
// slots of earlier ones. Every list must keep the reference order throughout.
TEST(Contraction, GrowingIncidenceListsKeepTheirOrder) {
  // Inner nodes 0-8 share net 9 with node 19, and each has a private net to node 9 + i; node 18
  // is isolated.
  Pins pins;
  for (NodeId i = 0; i < 9; ++i) pins.push_back({i, 9 + i});
  pins.push_back({0, 1, 2, 3, 4, 5, 6, 7, 8, 19});
  Hypergraph hg = build(20, pins);
  Reference ref(hg);
  // Representatives 0, 18 and 4 end with ten nets, the nine private ones and net 9. For 19, net 9
  // shrinks to a single pin and is removed, leaving nine. The bound of 8 below covers all four.
  for (const NodeId rep : {NodeId{0}, NodeId{19}, NodeId{18}, NodeId{4}}) {
    SCOPED_TRACE(testing::Message() << "representative " << rep);
    std::vector<Memento> stack;
    for (NodeId v = 0; v < 9; ++v) {
      if (v == rep) continue;
      stack.push_back(hg.contract(rep, v));
      ASSERT_EQ(stack.back(), ref.contract(rep, v)) << "partner " << v;
      ASSERT_NO_FATAL_FAILURE(expect_matches(hg, ref));
    }
    EXPECT_GE(hg.node_degree(rep), 8u);
    // The memento is popped in the loop step, after both sides have used it, and the last
    // contraction is undone first.
    for (; !stack.empty(); stack.pop_back()) {
      hg.uncontract(stack.back());
      ref.uncontract(stack.back());
      ASSERT_NO_FATAL_FAILURE(expect_matches(hg, ref));
    }
  }
}

TEST(Contraction, TwoPinNetBecomesSinglePinAndComesBack) {
  Hypergraph hg = build(3, {{0, 1}, {1, 2}});
  // Net 0 shrinks to {0} and is removed, while net 1 becomes {0, 2}, so the pin count falls from 4
  // to 2.
  const Memento m = hg.contract(0, 1);
  EXPECT_EQ(m.removed_single_pin_nets, std::vector<NetId>{0});
  EXPECT_FALSE(hg.edge_enabled(0));
  EXPECT_EQ(sorted(hg.pins(1)), (std::vector<NodeId>{0, 2}));
  EXPECT_EQ(hg.node_weight(0), 2);
  EXPECT_EQ(hg.current_num_nodes(), 2u);
  EXPECT_EQ(hg.current_num_pins(), 2u);
  hg.uncontract(m);
  EXPECT_EQ(sorted(hg.pins(0)), (std::vector<NodeId>{0, 1}));
  EXPECT_EQ(sorted(hg.pins(1)), (std::vector<NodeId>{1, 2}));
  EXPECT_EQ(hg.node_weight(0), 1);
  EXPECT_EQ(hg.current_num_pins(), 4u);
  EXPECT_EQ(hg.current_num_edges(), 2u);
}

TEST(Contraction, ParallelNetsKeepSmallerIdWithSummedWeight) {
  struct Case {
    const char* name;
    Pins pins;
    std::vector<Weight> weights;
    std::vector<std::pair<NetId, NetId>> removed;
    // The weights are distinct powers of two, so a sum tells which nets were merged: 5 can only be
    // 1 + 4.
    Weight kept_weight;
  };
  // u = 0, v = 1, a = 2, b = 3 (the tail node 4 lets runs of different pin lists exist).
  const Case cases[] = {
      {"touched net keeps", {{0, 2, 1}, {0, 2, 3}, {2, 0}}, {1, 2, 4}, {{0, 2}}, 5},
      {"untouched smaller id keeps", {{2, 0}, {0, 2, 1}, {0, 2, 3}}, {4, 1, 2}, {{0, 1}}, 5},
      {"three in one run",
       {{1, 2}, {0, 2}, {2, 0, 1}, {0, 2}},
       {1, 2, 4, 8},
       {{0, 1}, {0, 2}, {0, 3}},
       15},
      // Runs leave in the order of their sorted pin lists, {0, 2} before {0, 4}.
      {"runs by pin list", {{0, 4}, {1, 4}, {0, 2}, {1, 2}}, {1, 2, 4, 8}, {{2, 3}, {0, 1}}, 3},
  };
  for (const Case& c : cases) {
    Hypergraph hg = build(5, c.pins, c.weights);
    const Memento m = hg.contract(0, 1);
    EXPECT_EQ(m.removed_parallel_nets, c.removed) << c.name;
    // All pairs of one run share the kept net. Where there are two runs this is the last one's, so
    // in "runs by pin list" it is net 0 with 1 + 2 = 3.
    const NetId kept = c.removed.back().first;
    EXPECT_EQ(hg.edge_weight(kept), c.kept_weight) << c.name;
    for (auto [k, r] : c.removed) EXPECT_FALSE(hg.edge_enabled(r)) << c.name;
    hg.uncontract(m);
    for (NetId e = 0; e < c.pins.size(); ++e) {
      EXPECT_EQ(hg.edge_weight(e), c.weights[e]) << c.name << " net " << e;
      EXPECT_EQ(sorted(hg.pins(e)), sorted(c.pins[e])) << c.name << " net " << e;
    }
  }
}

TEST(Contraction, PartnerListedTwice) {
  // Without u in the net the first occurrence is relinked and the second deleted.
  Hypergraph hg = build(3, {{1, 2, 1}, {0, 2}});
  Memento m = hg.contract(0, 1);
  EXPECT_EQ(m.net_actions, (std::vector<NetAction>{{NetAction::Kind::Relinked, 0, 0},
                                                   {NetAction::Kind::Removed, 0, 0}}));
  // {0, 2} twice now: net 1 goes as parallel to net 0.
  EXPECT_EQ(m.removed_parallel_nets, (std::vector<std::pair<NetId, NetId>>{{0, 1}}));
  EXPECT_EQ(sorted(hg.pins(0)), (std::vector<NodeId>{0, 2}));
  hg.uncontract(m);
  EXPECT_EQ(sorted(hg.pins(0)), (std::vector<NodeId>{1, 1, 2}));
  EXPECT_EQ(sorted(hg.incident_nets(1)), (std::vector<NetId>{0, 0}));
  // Node 0 was linked to net 0 by the contraction and must lose it again, keeping only net 1.
  EXPECT_EQ(hg.incident_nets(0).size(), 1u);

  // With u in the net both occurrences go and the net is left with u alone.
  Hypergraph hg2 = build(2, {{1, 0, 1}});
  m = hg2.contract(0, 1);
  EXPECT_EQ(m.removed_single_pin_nets, std::vector<NetId>{0});
  hg2.uncontract(m);
  EXPECT_EQ(sorted(hg2.pins(0)), (std::vector<NodeId>{0, 1, 1}));
}

TEST(Contraction, PartnerFollowsRepresentativesCurrentBlock) {
  Hypergraph hg = build(4, {{0, 1, 2}, {2, 3}});
  for (NodeId v = 0; v < 4; ++v) hg.set_node_part(v, v < 2 ? 0 : 1);
  const Memento m = hg.contract(0, 1);
  EXPECT_EQ(hg.part_sizes(), (std::vector<u32>{1, 2}));
  EXPECT_EQ(hg.part_weights(), (std::vector<Weight>{2, 2}));
  // Moves the merged node after the contraction, so the block both nodes had at that time is no
  // longer the right one for the partner.
  hg.set_node_part(0, 1);
  EXPECT_EQ(hg.pin_count_in_part(0, 1), 2u);
  hg.uncontract(m);
  EXPECT_EQ(hg.part_id(1), 1);
  EXPECT_EQ(hg.part_sizes(), (std::vector<u32>{0, 4}));
  EXPECT_EQ(hg.part_weights(), (std::vector<Weight>{0, 4}));
  // Node 1 returns to net 0 as a third pin in block 1, so the count rises from 2 to 3 while block
  // 0 stays empty and connectivity is 1.
  EXPECT_EQ(hg.pin_count_in_part(0, 1), 3u);
  EXPECT_EQ(hg.connectivity(0), 1u);
}

// A representative is fixed while any node contracted into it is, and uncontraction gives each
// node back exactly its own fixed block.
TEST(Contraction, RepresentativeCarriesTheFixedBlockOfItsMembers) {
  Hypergraph hg = build(5, {{0, 1, 2, 3, 4}});
  const std::vector<BlockId> fixed{kUnassigned, 1, kUnassigned, 1, 0};
  hg.set_fixed_blocks(fixed);
  EXPECT_TRUE(hg.has_fixed_nodes());
  const Memento free_into_free = hg.contract(0, 2);
  EXPECT_FALSE(hg.is_fixed(0));
  const Memento fixed_into_free = hg.contract(0, 1);
  EXPECT_EQ(hg.fixed_block(0), 1);
  const Memento fixed_into_fixed = hg.contract(0, 3);
  EXPECT_EQ(hg.fixed_block(0), 1);
  // The death check runs the statement in a child process, so hg is unchanged here and the
  // contractions can still be undone below.
  EXPECT_DEATH(hg.contract(0, 4), "contract: nodes 0 and 4 are fixed to different blocks");
  // Node 1 is still inside node 0 after node 3 leaves, so the representative stays fixed to block
  // 1 until the next undo.
  hg.uncontract(fixed_into_fixed);
  EXPECT_EQ(hg.fixed_block(0), 1);
  hg.uncontract(fixed_into_free);
  EXPECT_FALSE(hg.is_fixed(0));
  hg.uncontract(free_into_free);
  for (NodeId u = 0; u < 5; ++u) EXPECT_EQ(hg.fixed_block(u), fixed[u]) << u;

  hg.set_fixed_blocks(std::vector<BlockId>(5, kUnassigned));
  EXPECT_FALSE(hg.has_fixed_nodes());
}

TEST(ContractionDeathTest, InvariantMessages) {
  Hypergraph hg = build(4, {{0, 1, 2, 3}});
  for (NodeId v : {0, 2, 3}) hg.set_node_part(v, 0);
  hg.set_node_part(1, 1);
  EXPECT_DEATH(hg.contract(0, 1), "contract: nodes 0 and 1 are in different blocks");
  EXPECT_DEATH(hg.contract(2, 2), "contract: representative equals partner");
  const Memento m = hg.contract(2, 3);
  // Node 3 is disabled once merged into 2, and it is reported whether it is given as
  // representative or as partner.
  EXPECT_DEATH(hg.contract(3, 2), "contract: node 3 is disabled");
  EXPECT_DEATH(hg.contract(2, 3), "contract: node 3 is disabled");
  // Merging 2 into 0 puts a newer contraction on top of m. Undoing m first would need node 2,
  // which is disabled until m2 has been undone.
  const Memento m2 = hg.contract(0, 2);
  EXPECT_DEATH(hg.uncontract(m), "uncontract: representative 2 is disabled");
  hg.uncontract(m2);
  hg.uncontract(m);
  EXPECT_DEATH(hg.uncontract(m), "uncontract: partner 3 is already enabled");
}

}  // namespace
}  // namespace zarvel
