// Readers and writers of the text formats: the hMETIS hypergraph file, partition files and
// fixed-vertex files. Every failure is an `IoError` value with a message fit for the user.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ds/hypergraph.h"
#include "util/types.h"

namespace zarvel {

enum class IoErrorKind : u8 {
  Io,
  EmptyFile,
  InvalidHeader,
  InvalidType,
  EmptyHyperedge,
  InvalidNumber,
  ZeroIndex,
  UnexpectedEof,
  MultipleWeights,
  PinOutOfRange,
  PartitionSize,
  NegativeWeight,
  WeightOverflow,
  TooManyHypernodes,
  TooManyPins,
  TrailingData,
  BlockOutOfRange,
  EntryCount,
};

struct IoError {
  IoErrorKind kind;
  std::string message;  // rendered text of the variant
};

template <class T>
using IoResult = std::expected<T, IoError>;

struct HgrData {
  std::vector<std::vector<NodeId>> edges;  // 0-based pins per net, file order, duplicates kept
  std::vector<Weight> edge_weights;        // empty when the file has no net weights
  std::vector<Weight> node_weights;        // empty when the file has no node weights
  u32 num_hypernodes = 0;
  u32 num_hyperedges = 0;
  u8 weight_kind = 0;  // 0 none, 1 net weights, 2 node weights, 3 both
};

// The first negative weight, or a total beyond the i64 range; `what` names the records
// ("hyperedge", "hypernode").
std::optional<IoError> check_weights(std::span<const Weight> weights, std::string_view what);

// Reads a whole file as text.
IoResult<std::string> read_file(const std::string& path);

// Parses the text of an .hgr file. Every token of a net line must be a number (a pin, or the
// weight first); a line whose first non-blank character is "%" is a comment. Content after the
// node weights is an error; after the nets of a file without node weights, one warning about it
// goes to stderr.
IoResult<HgrData> parse_hgr(std::string_view text);

// Checks every pin against the node count and the weights (none negative, totals within i64),
// then builds the hypergraph with k tracked blocks.
// A header may claim isolated nodes that no line mentions; beyond `kMaxUnseenHypernodes` more
// than the file shows, the claim is rejected rather than allocated.
inline constexpr u64 kMaxUnseenHypernodes = u64{1} << 24;
IoResult<Hypergraph> to_hypergraph(HgrData data, u32 k);

// Writes one block id per line for every node record; fails before touching the file when the
// partition is too short. The file is replaced whole or not at all (a temporary file beside it,
// synced, then renamed over it); a symbolic link is followed and stays in place.
IoResult<void> write_partition(const Hypergraph& hg, std::span<const u32> partition,
                               const std::string& path);
// The same for a hypergraph of `num_nodes` node records.
IoResult<void> write_partition(std::size_t num_nodes, std::span<const u32> partition,
                               const std::string& path);

// Reads unsigned block ids separated by any whitespace; a token that is not one is an error
// naming its line.
IoResult<std::vector<u32>> read_partition(const std::string& path);

// Reads the fixed block of every node: exactly `num_nodes` whitespace-separated entries in
// node order, each -1 (free) or a block id below k. A token that is not such an entry, an entry
// beyond the last node or a file that ends early is an error naming the line (and the token).
// The result is the array `Hypergraph::set_fixed_blocks` takes.
IoResult<std::vector<BlockId>> parse_fixed_vertices(std::string_view text, u32 num_nodes, u32 k);

}  // namespace zarvel
