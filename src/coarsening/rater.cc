#include "coarsening/rater.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zarvel {

namespace {

constexpr u64 kRaterSalt = 0x9E3779B97F4A7C15ull;
constexpr u64 kTopBit = u64{1} << 63;
// A hub's nets lie scattered over the net and pin arrays, and each net's bounds and first pins
// were a wait of their own: they are requested this many nets ahead (the pins half as far, as
// finding them reads the bounds).
constexpr std::size_t kNetsAhead = 8;
// Candidates ahead whose embedding row is requested before their distance is needed.
constexpr u32 kRowsAhead = 8;
// "c-rating-use-communities" stores 0 for true.
constexpr u8 kUseCommunities = 0;

}  // namespace

DiffusionVertexPairRater::DiffusionVertexPairRater(u32 num_nodes, i32 seed)
    : nodes_(num_nodes, PinNode{0, 0, kInvalidId}),
      communities_(num_nodes, 0),
      dense_(num_nodes, 0),
      scores_(num_nodes, 0.0),
      rng_(static_cast<u64>(static_cast<i64>(seed)) ^ kRaterSalt) {}

void DiffusionVertexPairRater::copy_nodes(const Hypergraph& hg) {
  const u32 n = hg.initial_num_nodes();
  if (nodes_.size() < n) nodes_.resize(n, PinNode{0, 0, kInvalidId});
  if (communities_.size() < n) communities_.resize(n, 0);
  if (dense_.size() < n) dense_.resize(n, 0);
  if (scores_.size() < n) scores_.resize(n, 0.0);
  for (NodeId u = 0; u < n; ++u) copy_node(hg, u);
}

void DiffusionVertexPairRater::follow(const Hypergraph& hg) {
  copy_nodes(hg);
  following_ = true;
}

bool DiffusionVertexPairRater::refuses_cross_community(const Context& ctx) const {
  const CoarseningParameters& c = ctx.coarsening;
  return c.community_policy == kUseCommunities && !communities_lifted_ &&
         !(c.community_cross_factor > 0.0);
}

Result<Rating> DiffusionVertexPairRater::rate(const Hypergraph& hg, const Context& ctx,
                                              DiffusionEmbedding& embedding, NodeId u,
                                              const CommunityPinIndex* index) {
  ++rates_;
  const Weight wu = hg.node_weight(u);
  const CoarseningParameters& c = ctx.coarsening;
  const u32 cmaxnet = ctx.partition.cmaxnet;

  if (c.rating_score != RatingFunction::heavy_edge) {
    for (NetId e : hg.incident_nets(u)) {
      const u32 size = hg.edge_size(e);
      if (size != 0 && size <= cmaxnet) {
        return error(fmt::format("not implemented: rating function `{}` is not part of the port",
                                 to_string(c.rating_score)));
      }
    }
    return Rating{};
  }

  // A net of s pins gives each pair 1/(s-1) of its weight but costs every pin it holds in each
  // rating of each of them: on inputs with nets of hundreds of pins those few nets were most of
  // the pins read while adding next to nothing to a pair's score.
  const u32 max_net_size =
      c.rating_max_net_size != 0 ? std::min(cmaxnet, c.rating_max_net_size) : cmaxnet;
  const BlockId block = hg.part_id(u);
  const Weight max_weight = c.max_allowed_node_weight;
  const bool fixed = hg.has_fixed_nodes();
  if (!following_) copy_nodes(hg);
  // The map's arrays and size live in locals: stores through the arrays cannot alias them.
  PinNode* const nodes = nodes_.data();
  const i32* const communities = communities_.data();
  NodeId* const dense = dense_.data();
  f64* const scores = scores_.data();
  const bool use_communities = c.community_policy == kUseCommunities && !communities_lifted_;
  const f64 cross = c.community_cross_factor;
  const i32 community_u = use_communities ? hg.community(u) : 0;
  // A partner across communities would be refused below anyway; leaving it out here spares its
  // embedding row, the dearest load of a rating.
  const bool refuse_cross = use_communities && !(cross > 0.0);
  const bool by_index = refuse_cross && index != nullptr;
  u32 size = 0;
  // u reads as a node of another block while its nets are read, so that the block test refuses
  // it: every net of u lists u, and a test of its own per pin read cost more than the block's.
  const BlockId own_part = nodes[u].part;
  nodes[u].part = block == kUnassigned ? 0 : kUnassigned;
  const Weight weight_room = max_weight - wu;
  // Takes v as a candidate of the net in hand; the community test is the caller's. It runs for
  // every pin read, and the compiler left it out of line (a fifth more rating work on ibm10).
  // The fixed-node test is a template argument: few inputs have fixed nodes, and a test of the
  // flag per pin read was about a tenth of the work of taking a pin.
  const auto consider = [&]<bool kFixed>(NodeId v, f64 share) __attribute__((always_inline)) {
    PinNode& node = nodes[v];
    if (node.weight > weight_room || node.part != block) return;
    if constexpr (kFixed) {
      if (!fixed_blocks_allow(hg, u, v, c.fixed_vertex_acceptance)) return;
    }
    const u32 pos = node.pos;
    if (pos < size && dense[pos] == v) {
      scores[pos] += share;
      return;
    }
    // A new candidate starts at its share, which is what 0 + share gives (a share is never -0).
    node.pos = size;
    dense[size] = v;
    scores[size] = share;
    ++size;
  };
  // Whether partners across communities are refused is a template argument too: tested per pin
  // read, it cost two of the nine instructions of a refused pin.
  const auto read_nets = [&]<bool kFixed, bool kRefuse>() __attribute__((always_inline)) {
    // u is enabled, so its nets are: the unchecked reads spare a load and a test per net.
    const std::span<const NetId> nets = hg.incident_nets(u);
    const std::size_t degree = nets.size();
    for (std::size_t i = 0; i < degree; ++i) {
      const NetId e = nets[i];
      if (i + kNetsAhead < degree) hg.prefetch_net(nets[i + kNetsAhead]);
      if (i + kNetsAhead / 2 < degree) hg.prefetch_pins(nets[i + kNetsAhead / 2]);
      const std::span<const NodeId> pins = hg.net_pins(e);
      const u32 net_size = static_cast<u32>(pins.size());
      if (net_size == 0 || net_size > max_net_size) continue;
      const f64 share = static_cast<f64>(hg.net_weight(e)) / static_cast<f64>(net_size - 1);
      // A net at or below the index's size bound reads the same candidates in the same order in
      // full, so its lookup in the index is spared.
      if (by_index && net_size > index->min_size() && index->indexed(e)) {
        for (const CommunityPinIndex::Entry* x = index->first_of(e, community_u);
             x->community == community_u; ++x)
          consider.template operator()<kFixed>(x->node, share);
        continue;
      }
      // Most pins of a large net lie in other communities: that test goes first, so that a
      // refused pin costs one load.
      const auto take = [&](NodeId v) __attribute__((always_inline)) {
        if (kRefuse && communities[v] != community_u) return;
        consider.template operator()<kFixed>(v, share);
      };
      // Pins are taken in list order, two a round after an odd first one: the loop's own count
      // and test were a third of the instructions of a refused pin.
      const NodeId* v = pins.data();
      const NodeId* const end = v + net_size;
      if (net_size & 1) take(*v++);
      for (; v != end; v += 2) {
        const NodeId v0 = v[0];
        const NodeId v1 = v[1];
        take(v0);
        take(v1);
      }
    }
  };
  if (fixed) {
    if (refuse_cross) {
      read_nets.template operator()<true, true>();
    } else {
      read_nets.template operator()<true, false>();
    }
  } else if (refuse_cross) {
    read_nets.template operator()<false, true>();
  } else {
    read_nets.template operator()<false, false>();
  }
  nodes[u].part = own_part;
  size_ = size;

  const f64 beta = c.rating_beta;
  const f64 veto = c.rating_veto;
  const i32 form = c.rating_form;
  const bool damping = embedding.built() && (beta != 0.0 || veto > 0.0 || form == 2);
  const f64 cols = embedding.built() ? static_cast<f64>(embedding.cols()) : 0.0;
  const bool penalty = c.heavy_node_penalty != HeavyNodePenaltyPolicy::no_penalty;

  f64 best_score = Rating::kInvalidScore;
  NodeId best = kInvalidId;
  // A candidate's score is its summed share divided by at least `least_div` (the penalty's
  // product of weights), then only shrunk by damping and by a cross-community factor of at most
  // 1. A share below best_score x least_div, with a margin above rounding, can therefore neither
  // win nor tie (so the coin flips stay those of the full loop), and it skips the division and
  // the rest of the loop: once a good partner is found, most candidates of a hub fall there.
  const f64 least_div = penalty ? static_cast<f64>(std::max<Weight>(wu, 1)) : 1.0;
  constexpr f64 kBelowRounding = 1.0 - 1e-9;
  const bool prefilter = !(cross > 1.0);
  f64 share_floor =
      prefilter ? best_score * least_div * kBelowRounding : std::numeric_limits<f64>::lowest();
  // Rows are requested a few candidates ahead, so that those scattered loads overlap instead of
  // each distance waiting for its row, but only for candidates that pass the floor as it stands:
  // it only rises, and most candidates of a hub fall below it. Requesting every candidate's row
  // fetched about ten lines for each one read, and the requests queued behind each other.
  if (damping) {
    for (u32 i = size; i-- > 0 && i + kRowsAhead >= size;) embedding.prefetch_row(dense[i]);
  }
  // Last inserted first: the order decides which of two equal scores meets the coin flip.
  for (u32 i = size; i-- > 0;) {
    if (damping && i >= kRowsAhead && !(scores[i - kRowsAhead] < share_floor)) {
      embedding.prefetch_row(dense[i - kRowsAhead]);
    }
    if (scores[i] < share_floor) continue;
    const NodeId v = dense[i];
    f64 penalty_div = 1.0;
    if (penalty) {
      const Weight wv = nodes[v].weight;
      const Weight product = wu * wv;
      penalty_div = static_cast<f64>(product != 0 ? product : std::max<Weight>({wu, wv, 1}));
    }
    f64 score = scores[i] / penalty_div;
    if (damping && (score >= best_score || score < 0.0 || std::isnan(score))) {
      const f64 d2 = embedding.distance2(u, v);
      if (veto > 0.0 && d2 > 2.0 * veto * cols) continue;
      if (form == 2) {
        const f64 decay = std::exp(-beta * d2);
        score = score * decay / (decay + 1.0);
      } else if (form == 1) {
        score = score * std::exp(-beta * d2 / (2.0 * cols));
      } else {
        score = score / (beta * d2 / (2.0 * cols) + 1.0);
      }
    }
    // Refused partners never became candidates.
    if (use_communities && !refuse_cross && communities[v] != community_u) {
      if (!(cross > 0.0)) continue;
      score *= cross;
    }
    if (score > best_score) {
      best_score = score;
      best = v;
      if (prefilter) share_floor = best_score * least_div * kBelowRounding;
    } else if (score == best_score && rng_.next() >= kTopBit) {
      best = v;
    }
  }
  size_ = 0;

  if (best_score == Rating::kInvalidScore) return Rating{};
  return Rating{best_score, best, true};
}

}  // namespace zarvel
