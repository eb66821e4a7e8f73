#include "io/hypergraph_io.h"
#include "util/diag.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace zarvel {

namespace {

IoError make_error(IoErrorKind kind, std::string message) {
  return IoError{kind, std::move(message)};
}

IoError os_error(int err) {
  return make_error(IoErrorKind::Io,
                    fmt::format("I/O error: {} (os error {})", std::strerror(err), err));
}

}  // namespace

// Block weights, cuts and gains are sums of these weights: a negative one turns "minimise the
// cut" into "cut it", and a total beyond the i64 range overflows every one of those sums.
std::optional<IoError> check_weights(std::span<const Weight> weights, std::string_view what) {
  Weight total = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (weights[i] < 0) {
      return make_error(IoErrorKind::NegativeWeight,
                        fmt::format("{} {} has negative weight {}", what, i, weights[i]));
    }
    if (__builtin_add_overflow(total, weights[i], &total)) {
      return make_error(IoErrorKind::WeightOverflow,
                        fmt::format("the {} weights add up to more than {}", what,
                                    std::numeric_limits<Weight>::max()));
    }
  }
  return std::nullopt;
}

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits a line into whitespace-separated tokens without allocating per token.
class Tokens {
 public:
  explicit Tokens(std::string_view s) : s_(s) {}
  bool next(std::string_view& tok) {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
    if (pos_ == s_.size()) return false;
    std::size_t start = pos_;
    while (pos_ < s_.size() && !is_space(s_[pos_])) ++pos_;
    tok = s_.substr(start, pos_ - start);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Whole-token decimal parse with an optional leading "+" (and "-" for signed types).
template <class T>
bool parse_int(std::string_view tok, T& out) {
  if (!tok.empty() && tok[0] == '+') {
    tok.remove_prefix(1);
    if (tok.empty() || tok[0] == '-' || tok[0] == '+') return false;
  }
  if (tok.empty()) return false;
  auto [ptr, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), out);
  return ec == std::errc() && ptr == tok.data() + tok.size();
}

// A "%" after leading blanks also starts a comment: "%" is never a number, so such a line could
// only fail as a net or weight line, and an indented comment is plainly meant as one. Taking it
// as data instead once turned it into an empty net and pushed the real last net out of the file.
bool is_comment(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  return i < line.size() && line[i] == '%';
}

// A token as it may appear inside a message: control bytes and bytes beyond ASCII (an invisible
// non-breaking space, a stray binary byte) as \xNN, and no more than the first 40 bytes.
std::string shown(std::string_view tok) {
  constexpr std::size_t kShownBytes = 40;
  std::string out;
  for (std::size_t i = 0; i < tok.size() && i < kShownBytes; ++i) {
    const auto c = static_cast<unsigned char>(tok[i]);
    if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (tok.size() > kShownBytes) out += "...";
  return out;
}

// A decimal number with an optional "+", of any size.
bool all_digits(std::string_view tok) {
  if (tok.starts_with('+')) tok.remove_prefix(1);
  return !tok.empty() && tok.find_first_not_of("0123456789") == std::string_view::npos;
}

IoError invalid_number(std::string_view tok, u64 lineno) {
  return make_error(IoErrorKind::InvalidNumber,
                    fmt::format("invalid number `{}` on line {}", shown(tok), lineno));
}

// Walks the physical lines of a text, skipping comment lines, numbering from 1.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // Next non-comment line; false when the text is exhausted.
  bool next(std::string_view& line, u64& number) {
    while (pos_ < text_.size()) {
      const char* begin = text_.data() + pos_;
      const void* nl = std::memchr(begin, '\n', text_.size() - pos_);
      std::size_t len = nl ? static_cast<const char*>(nl) - begin : text_.size() - pos_;
      pos_ += len + (nl ? 1 : 0);
      ++physical_;
      std::string_view l(begin, len);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (is_comment(l)) continue;
      last_ = physical_;
      line = l;
      number = physical_;
      return true;
    }
    return false;
  }

  // Number of the last non-comment line seen (0 if none).
  u64 last() const { return last_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  u64 physical_ = 0;
  u64 last_ = 0;
};

// Calls visit(token, line number) for every whitespace-separated token of a block-id file, line
// by line from 1, and stops at the first error it returns. Unlike the .hgr reader, "%" is no
// comment here: such a file holds nothing but entries.
template <class Visit>
std::optional<IoError> for_each_token(std::string_view text, Visit&& visit) {
  std::string_view rest = text;
  for (u64 lineno = 1; !rest.empty(); ++lineno) {
    const std::size_t nl = rest.find('\n');
    Tokens t(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    std::string_view tok;
    while (t.next(tok)) {
      if (auto err = visit(tok, lineno)) return err;
    }
  }
  return std::nullopt;
}

}  // namespace

IoResult<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string out;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

IoResult<HgrData> parse_hgr(std::string_view text) {
  LineReader lines(text);
  std::string_view line;
  u64 lineno = 0;
  if (!lines.next(line, lineno))
    return std::unexpected(make_error(IoErrorKind::EmptyFile, "invalid header: file is empty"));

  auto bad_header = [&] {
    return std::unexpected(make_error(
        IoErrorKind::InvalidHeader,
        fmt::format("invalid header on line {}: expected `<num_hyperedges> <num_hypernodes> "
                    "[<type>]`, got `{}`",
                    lineno, shown(line))));
  };
  std::string_view toks[4];
  int ntok = 0;
  {
    Tokens t(line);
    std::string_view tok;
    while (ntok < 4 && t.next(tok)) toks[ntok++] = tok;
  }
  if (ntok < 2 || ntok > 3) return bad_header();
  HgrData data;
  if (!parse_int(toks[0], data.num_hyperedges) || !parse_int(toks[1], data.num_hypernodes)) {
    return bad_header();
  }
  i32 type = 0;
  if (ntok == 3) {
    if (!parse_int(toks[2], type)) return bad_header();
    if (type != 0 && type != 1 && type != 10 && type != 11) {
      return std::unexpected(make_error(
          IoErrorKind::InvalidType,
          fmt::format("invalid hypergraph type code {} (expected 0, 1, 10 or 11)", type)));
    }
  }
  const bool has_edge_weights = type == 1 || type == 11;
  const bool has_node_weights = type == 10 || type == 11;
  data.weight_kind = static_cast<u8>((has_edge_weights ? 1 : 0) | (has_node_weights ? 2 : 0));

  // The header's counts are only claims: reserve no more than the text can hold.
  const std::size_t cap = text.size() / 2 + 1;
  data.edges.reserve(std::min<std::size_t>(data.num_hyperedges, cap));
  if (has_edge_weights) data.edge_weights.reserve(std::min<std::size_t>(data.num_hyperedges, cap));

  for (u32 i = 0; i < data.num_hyperedges; ++i) {
    if (!lines.next(line, lineno)) {
      return std::unexpected(
          make_error(IoErrorKind::UnexpectedEof,
                     fmt::format("unexpected end of file while reading hyperedge lines (line {})",
                                 lines.last())));
    }
    Tokens t(line);
    std::string_view tok;
    if (!t.next(tok)) {
      return std::unexpected(make_error(IoErrorKind::EmptyHyperedge,
                                        fmt::format("hyperedge is empty on line {}", lineno)));
    }
    bool have = true;
    if (has_edge_weights) {
      Weight w = 0;
      if (!parse_int(tok, w)) return std::unexpected(invalid_number(tok, lineno));
      data.edge_weights.push_back(w);
      have = t.next(tok);
    }
    std::vector<NodeId> pins;
    // Every token is a pin: a pin list that ended at the first odd token would drop the rest of
    // the net without a word.
    for (; have; have = t.next(tok)) {
      u64 v = 0;
      const bool number = parse_int(tok, v);
      if (!number && !all_digits(tok)) return std::unexpected(invalid_number(tok, lineno));
      if (v == 0 && number) {
        return std::unexpected(make_error(
            IoErrorKind::ZeroIndex,
            fmt::format("invalid index 0 for pin on line {}: vertex indices start with 1",
                        lineno)));
      }
      if (!number || v - 1 > 0xFFFFFFFFull) {
        // Beyond every node id; the in-range check of to_hypergraph needs the value as a node id.
        return std::unexpected(
            make_error(IoErrorKind::PinOutOfRange,
                       fmt::format("pin `{}` on line {} is out of range for {} hypernodes",
                                   shown(tok), lineno, data.num_hypernodes)));
      }
      pins.push_back(static_cast<NodeId>(v - 1));
    }
    data.edges.push_back(std::move(pins));
  }

  if (has_node_weights) {
    data.node_weights.reserve(std::min<std::size_t>(data.num_hypernodes, cap));
    for (u32 i = 0; i < data.num_hypernodes; ++i) {
      if (!lines.next(line, lineno)) {
        return std::unexpected(make_error(
            IoErrorKind::UnexpectedEof,
            fmt::format("unexpected end of file while reading hypernode weight lines (line {})",
                        lines.last())));
      }
      Tokens t(line);
      std::string_view tok;
      if (!t.next(tok)) {
        return std::unexpected(make_error(IoErrorKind::InvalidNumber,
                                          fmt::format("invalid number `` on line {}", lineno)));
      }
      Weight w = 0;
      if (!parse_int(tok, w)) return std::unexpected(invalid_number(tok, lineno));
      std::string_view extra;
      if (t.next(extra)) {
        return std::unexpected(make_error(
            IoErrorKind::MultipleWeights,
            fmt::format("expected hypernode weight on line {}, but the line contains multiple "
                        "entries",
                        lineno)));
      }
      data.node_weights.push_back(w);
    }
  }

  if (has_node_weights) {
    // The node weights are the last section, so data after them means the header's counts do
    // not match the file: with too few nets declared, the remaining net lines were read as
    // weights. A warning would let that wrong hypergraph through.
    while (lines.next(line, lineno)) {
      Tokens t(line);
      std::string_view tok;
      if (!t.next(tok)) continue;
      return std::unexpected(make_error(
          IoErrorKind::TrailingData,
          fmt::format("line {} follows the last hypernode weight line: the header declares {} "
                      "hyperedges and {} hypernodes, but the file holds more lines",
                      lineno, data.num_hyperedges, data.num_hypernodes)));
    }
  } else if (lines.next(line, lineno)) {
    Tokens t(line);
    std::string_view tok;
    if (t.next(tok)) {
      diag("WARNING: unexpected content after end of hypergraph data (line {})\n", lineno);
    }
  }
  return data;
}

IoResult<Hypergraph> to_hypergraph(HgrData data, u32 k) {
  u64 seen = data.node_weights.size();  // nodes the file shows: weight lines or pins
  u64 num_pins = 0;
  for (const auto& net : data.edges) num_pins += net.size();
  if (num_pins > Hypergraph::kMaxPins) {
    return std::unexpected(
        make_error(IoErrorKind::TooManyPins,
                   fmt::format("the hypergraph has {} pins; at most {} are supported", num_pins,
                               Hypergraph::kMaxPins)));
  }
  for (std::size_t e = 0; e < data.edges.size(); ++e) {
    for (NodeId p : data.edges[e]) {
      seen = std::max<u64>(seen, u64{p} + 1);
      if (p >= data.num_hypernodes) {
        return std::unexpected(
            make_error(IoErrorKind::PinOutOfRange,
                       fmt::format("pin {} of hyperedge {} is out of range for {} hypernodes", p, e,
                                   data.num_hypernodes)));
      }
    }
  }
  if (auto bad = check_weights(data.edge_weights, "hyperedge")) return std::unexpected(*bad);
  if (auto bad = check_weights(data.node_weights, "hypernode")) return std::unexpected(*bad);
  if (data.num_hypernodes > seen + kMaxUnseenHypernodes) {
    return std::unexpected(make_error(
        IoErrorKind::TooManyHypernodes,
        fmt::format("the header declares {} hypernodes but the file shows only {}; at most {} "
                    "isolated hypernodes beyond those are supported",
                    data.num_hypernodes, seen, kMaxUnseenHypernodes)));
  }
  return Hypergraph::from_arrays(data.num_hypernodes, data.num_hyperedges, std::move(data.edges),
                                 data.edge_weights, data.node_weights, k);
}

namespace {

// Follows a chain of symbolic links to the file they end at (which may not exist yet), so that
// the new file replaces the target and the link stays a link.
IoResult<std::string> link_target(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit on followed links
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    char buf[PATH_MAX];
    const ssize_t len = ::readlink(target.c_str(), buf, sizeof(buf) - 1);
    if (len < 0) return std::unexpected(os_error(errno));
    std::string next(buf, static_cast<std::size_t>(len));
    const std::size_t slash = target.rfind('/');
    if (!next.starts_with('/') && slash != std::string::npos)
      next = target.substr(0, slash + 1) + next;
    target = std::move(next);
  }
  return std::unexpected(os_error(ELOOP));
}

// Writes all of `data`; returns 0 or the errno of the failed write.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t w = ::write(fd, data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    size -= static_cast<std::size_t>(w);
  }
  return 0;
}

// The partition as text, in chunks of at most `kChunk` bytes handed to `sink`.
template <class Sink>
int write_blocks(std::span<const u32> blocks, Sink&& sink) {
  constexpr std::size_t kChunk = 8192;
  char buf[kChunk];
  std::size_t used = 0;
  for (u32 b : blocks) {
    if (used + 11 > kChunk) {  // 10 digits and a line break
      if (int err = sink(buf, used)) return err;
      used = 0;
    }
    used = static_cast<std::size_t>(std::to_chars(buf + used, buf + kChunk, b).ptr - buf);
    buf[used++] = '\n';
  }
  return used > 0 ? sink(buf, used) : 0;
}

}  // namespace

IoResult<void> write_partition(const Hypergraph& hg, std::span<const u32> partition,
                               const std::string& path) {
  return write_partition(hg.initial_num_nodes(), partition, path);
}

IoResult<void> write_partition(std::size_t n, std::span<const u32> partition,
                               const std::string& path) {
  if (partition.size() < n) {
    return std::unexpected(make_error(
        IoErrorKind::PartitionSize,
        fmt::format("partition vector has {} entries but the hypergraph has {} hypernodes",
                    partition.size(), n)));
  }
  const std::span<const u32> blocks = partition.first(n);
  auto target = link_target(path);
  if (!target) return std::unexpected(target.error());

  struct stat old;
  const bool exists = ::stat(target->c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
    // A device or a pipe cannot be replaced by renaming; it is written in place.
    const int fd = ::open(target->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    int err =
        write_blocks(blocks, [&](const char* d, std::size_t s) { return write_all(fd, d, s); });
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return std::unexpected(os_error(err));
    return {};
  }

  // The new text goes to a fresh file beside the target and replaces it by one rename: a failed
  // or killed run, or two runs on the same output, never leave a partial or mixed file, and the
  // old file stays whole until the new one is complete and on disk.
  std::string temp = *target + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_error(err));
  };
  // The permissions a plain create would have given, or those of the file being replaced.
  mode_t mode = 0;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) return give_up(errno);
  if (int err =
          write_blocks(blocks, [&](const char* d, std::size_t s) { return write_all(fd, d, s); }))
    return give_up(err);
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(err));
  }
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(err));
  }
  return {};
}

IoResult<std::vector<u32>> read_partition(const std::string& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  // Every token must be a block id: a reader that stopped at the first odd token would accept
  // junk after the last entry and miscount a file whose last entry is bad.
  std::vector<u32> out;
  if (auto err =
          for_each_token(*text, [&](std::string_view tok, u64 lineno) -> std::optional<IoError> {
            u32 v = 0;
            if (!parse_int(tok, v)) return invalid_number(tok, lineno);
            out.push_back(v);
            return std::nullopt;
          }))
    return std::unexpected(std::move(*err));
  return out;
}

IoResult<std::vector<BlockId>> parse_fixed_vertices(std::string_view text, u32 num_nodes, u32 k) {
  // A lenient reader once stopped at the first odd token and treated the rest as free, so a
  // damaged file pinned nothing and the run still looked constrained.
  std::vector<BlockId> out;
  out.reserve(num_nodes);
  const std::string expected = fmt::format("expected -1 (free) or a block id below {}", k);
  u64 last_line = 0;
  if (auto err =
          for_each_token(text, [&](std::string_view tok, u64 lineno) -> std::optional<IoError> {
            i64 v = 0;
            if (!parse_int(tok, v)) {
              return make_error(
                  IoErrorKind::InvalidNumber,
                  fmt::format("invalid number `{}` on line {}: {}", shown(tok), lineno, expected));
            }
            if (v < -1 || v >= static_cast<i64>(k)) {
              return make_error(IoErrorKind::BlockOutOfRange,
                                fmt::format("block `{}` on line {} is out of range: {}", shown(tok),
                                            lineno, expected));
            }
            if (out.size() == num_nodes) {
              return make_error(
                  IoErrorKind::EntryCount,
                  fmt::format("entry `{}` on line {} is one more than the {} hypernodes",
                              shown(tok), lineno, num_nodes));
            }
            out.push_back(static_cast<BlockId>(v));
            last_line = lineno;
            return std::nullopt;
          }))
    return std::unexpected(std::move(*err));
  if (out.size() != num_nodes) {
    if (out.empty()) {
      return std::unexpected(make_error(
          IoErrorKind::EntryCount,
          fmt::format("the file holds no entry, but the hypergraph has {} hypernodes", num_nodes)));
    }
    return std::unexpected(make_error(
        IoErrorKind::EntryCount,
        fmt::format("the last entry, on line {}, is entry {}, but the hypergraph has {} hypernodes "
                    "(one entry each, -1 when free)",
                    last_line, out.size(), num_nodes)));
  }
  return out;
}

}  // namespace zarvel
