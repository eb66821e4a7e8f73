/*
 * Checks the reading of hypergraph text, partition files and fixed-block lists, down to the exact
 * error messages. parse_hgr turns text into plain arrays and reports syntax errors; to_hypergraph
 * then checks the pins against the node count and builds the Hypergraph that write_partition
 * needs. Many tests are tables of inputs and expected outcomes run through one loop, where a
 * failed ASSERT ends the whole test and a failed EXPECT lets the later cases run. Tests that touch
 * the disk share a fixture with a temporary directory; the others parse strings in memory.
 */
#include "io/hypergraph_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "io/hypergraph_generator.h"

namespace zarvel {
namespace {

// One malformed text with the kind and the full message it must yield. The name labels a failure,
// since the text itself may be empty or span several lines.
struct ErrorCase {
  const char* name;
  const char* text;
  IoErrorKind kind;
  const char* message;
};

TEST(ParseHgr, ReportsEachErrorWithItsMessage) {
  const ErrorCase cases[] = {
      {"empty", "", IoErrorKind::EmptyFile, "invalid header: file is empty"},
      {"only comments", "% a\n%b\n", IoErrorKind::EmptyFile, "invalid header: file is empty"},
      {"blank header", "% c\n\n1 2\n", IoErrorKind::InvalidHeader,
       "invalid header on line 2: expected `<num_hyperedges> <num_hypernodes> [<type>]`, got ``"},
      {"one token", "3\n", IoErrorKind::InvalidHeader,
       "invalid header on line 1: expected `<num_hyperedges> <num_hypernodes> [<type>]`, got `3`"},
      {"four tokens", "1 2 0 4\n1 2\n", IoErrorKind::InvalidHeader,
       "invalid header on line 1: expected `<num_hyperedges> <num_hypernodes> [<type>]`, got "
       "`1 2 0 4`"},
      {"negative count", "-1 2\n", IoErrorKind::InvalidHeader,
       "invalid header on line 1: expected `<num_hyperedges> <num_hypernodes> [<type>]`, got "
       "`-1 2`"},
      {"count overflow", "4294967296 2\n", IoErrorKind::InvalidHeader,
       "invalid header on line 1: expected `<num_hyperedges> <num_hypernodes> [<type>]`, got "
       "`4294967296 2`"},
      {"bad type token", "1 2 x\n", IoErrorKind::InvalidHeader,
       "invalid header on line 1: expected `<num_hyperedges> <num_hypernodes> [<type>]`, got "
       "`1 2 x`"},
      {"type 5", "2 3 5\n", IoErrorKind::InvalidType,
       "invalid hypergraph type code 5 (expected 0, 1, 10 or 11)"},
      {"blank net line", "2 3\n1 2\n\n", IoErrorKind::EmptyHyperedge,
       "hyperedge is empty on line 3"},
      {"whitespace net line", "1 3\n \t \n", IoErrorKind::EmptyHyperedge,
       "hyperedge is empty on line 2"},
      {"bad net weight", "1 3 1\nx 1 2\n", IoErrorKind::InvalidNumber,
       "invalid number `x` on line 2"},
      {"zero pin", "1 3\n1 0 2\n", IoErrorKind::ZeroIndex,
       "invalid index 0 for pin on line 2: vertex indices start with 1"},
      {"too few nets", "% c\n3 3\n1 2\n% c\n", IoErrorKind::UnexpectedEof,
       "unexpected end of file while reading hyperedge lines (line 3)"},
      {"too few weights", "1 2 10\n1 2\n5\n", IoErrorKind::UnexpectedEof,
       "unexpected end of file while reading hypernode weight lines (line 3)"},
      {"two weights", "1 2 10\n1 2\n3 4\n1\n", IoErrorKind::MultipleWeights,
       "expected hypernode weight on line 3, but the line contains multiple entries"},
      {"bad node weight", "1 2 10\n1 2\ny\n1\n", IoErrorKind::InvalidNumber,
       "invalid number `y` on line 3"},
      {"blank node weight", "1 2 10\n1 2\n\n1\n", IoErrorKind::InvalidNumber,
       "invalid number `` on line 3"},
      // Every token of a net line counts; the first bad one is named with its line.
      {"letter after pins", "1 5\n1 2 x 3\n", IoErrorKind::InvalidNumber,
       "invalid number `x` on line 2"},
      {"bad first pin", "2 5\n1 2\nx 1 2\n", IoErrorKind::InvalidNumber,
       "invalid number `x` on line 3"},
      {"bad pin after weight", "1 5 1\n3 1 -2\n", IoErrorKind::InvalidNumber,
       "invalid number `-2` on line 2"},
      {"comment sign after pins", "1 5\n1 2 % 3\n", IoErrorKind::InvalidNumber,
       "invalid number `%` on line 2"},
      // Too few nets declared for a file with node weights: the net line `2` would be taken
      // for a weight and the last weight left over.
      {"weights after nets miscounted", "1 3 10\n1 2\n2\n1\n1\n1\n", IoErrorKind::TrailingData,
       "line 6 follows the last hypernode weight line: the header declares 1 hyperedges and 3 "
       "hypernodes, but the file holds more lines"},
      {"weights then comment and data", "1 2 11\n1 1 2\n1\n1\n\n% c\n7\n",
       IoErrorKind::TrailingData,
       "line 7 follows the last hypernode weight line: the header declares 1 hyperedges and 2 "
       "hypernodes, but the file holds more lines"},
  };
  for (const auto& c : cases) {
    auto r = parse_hgr(c.text);
    // Ends the test at the first text that parses, because a result that holds data has no error
    // to inspect below.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

// Pins are stored one lower than written, in file order and with repeats kept: `5 5` becomes {4,
// 4}. Removing duplicates or sorting in the parser would break this test.
TEST(ParseHgr, PinListsKeepEveryPin) {
  struct Case {
    const char* line;
    std::vector<NodeId> pins;
  };
  const Case cases[] = {
      {"+3 2", {2, 1}},
      {"1\t2  3 ", {0, 1, 2}},
      {"5 5", {4, 4}},
      // The largest value that is a node id; to_hypergraph checks it against the node count.
      {"4294967296 1", {4294967295u, 0}},
  };
  for (const auto& c : cases) {
    // The header declares one net, five nodes and no weights, so the first token of the line is
    // already a pin.
    auto r = parse_hgr(std::string("1 5\n") + c.line + "\n");
    ASSERT_TRUE(r.has_value()) << c.line;
    EXPECT_EQ(r->edges[0], c.pins) << c.line;
  }
}

// Separates two failures. A token that is not a whole number with at most one plus sign, or that
// is negative, is InvalidNumber; a well-formed number too large for a node id is PinOutOfRange,
// even past 64 bits. The limit follows from the shift by one: 4294967296 still becomes id
// 4294967295, so 4294967297 is the first value refused here.
TEST(ParseHgr, MalformedPinIsAnErrorWherever) {
  // Each token once as the only pin, once between valid pins, once after a net weight.
  struct Case {
    // A std::string rather than a char pointer, because one token holds a zero byte that would end
    // a C string early.
    std::string token;
    // The token as the message prints it: bytes such as 0x00 and 0xff appear as \x escapes, and
    // the 51-character token is cut to 40 characters plus three dots.
    std::string shown;
    IoErrorKind kind = IoErrorKind::InvalidNumber;
  };
  const Case cases[] = {
      {"-2", "-2"},
      {"x", "x"},
      {"2.5", "2.5"},
      {"0x2", "0x2"},
      {"#", "#"},
      {"++2", "++2"},
      {std::string("2\0", 2), "2\\x00"},
      {"\xff", "\\xff"},
      {"\xc2\xa0", "\\xc2\\xa0"},  // a non-breaking space is no separator
      {std::string(50, '7') + "x", std::string(40, '7') + "..."},
      {"4294967297", "4294967297", IoErrorKind::PinOutOfRange},
      {"9223372036854775808", "9223372036854775808", IoErrorKind::PinOutOfRange},
      {"18446744073709551615", "18446744073709551615", IoErrorKind::PinOutOfRange},
      {"18446744073709551616", "18446744073709551616", IoErrorKind::PinOutOfRange},
      {"+99999999999999999999999", "+99999999999999999999999", IoErrorKind::PinOutOfRange},
  };
  for (const auto& c : cases) {
    const std::string message =
        c.kind == IoErrorKind::InvalidNumber
            ? "invalid number `" + c.shown + "` on line 3"
            : "pin `" + c.shown + "` on line 3 is out of range for 5 hypernodes";
    for (const std::string& text :
         {"2 5\n1 2\n" + c.token + "\n", "2 5\n1 2\n1 " + c.token + " 2\n",
          "2 5 1\n4 1 2\n4 " + c.token + "\n"}) {
      auto r = parse_hgr(text);
      ASSERT_FALSE(r.has_value()) << text;
      EXPECT_EQ(r.error().kind, c.kind) << text;
      EXPECT_EQ(r.error().message, message) << text;
    }
  }
}

TEST(ParseHgr, IndentedPercentLinesAreComments) {
  // An indented comment must neither become an empty net nor push the last net out.
  for (const char* comment : {"%c", "  % c", "\t%", " \t %% x 1 2"}) {
    const std::string text = std::string("2 3\n1 2\n") + comment + "\n2 3\n";
    // GoogleTest allows one stderr capture at a time, so the capture is read back right after the
    // parse, before an ASSERT can leave the loop. If the comment were counted as a net, `2 3`
    // would be left over and could show up as a trailing-content warning.
    testing::internal::CaptureStderr();
    auto r = parse_hgr(text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << comment;
    ASSERT_TRUE(r.has_value()) << comment;
    EXPECT_EQ(r->edges, (std::vector<std::vector<NodeId>>{{0, 1}, {1, 2}})) << comment;
  }
  auto header = parse_hgr("  % c\n1 2 x\n");
  ASSERT_FALSE(header.has_value());
  EXPECT_EQ(header.error().message,
            "invalid header on line 2: expected `<num_hyperedges> <num_hypernodes> [<type>]`, got "
            "`1 2 x`");
}

TEST(ParseHgr, WeightsCommentsAndCrlf) {
  auto r = parse_hgr("% header follows\r\n2 3 11\r\n7\r\n% inside\r\n-2 1 3 3\r\n5\r\n+6\r\n0\r\n");
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->num_hyperedges, 2u);
  EXPECT_EQ(r->num_hypernodes, 3u);
  // Type code 11 is stored as 3, not as the number written in the header.
  EXPECT_EQ(r->weight_kind, 3);
  EXPECT_EQ(r->edge_weights, (std::vector<Weight>{7, -2}));
  EXPECT_TRUE(r->edges[0].empty());
  EXPECT_EQ(r->edges[1], (std::vector<NodeId>{0, 2, 2}));
  EXPECT_EQ(r->node_weights, (std::vector<Weight>{5, 6, 0}));

  auto plain = parse_hgr("1 2\n2 1");  // no final newline
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->edges[0], (std::vector<NodeId>{1, 0}));
}

TEST(ParseHgr, TrailingContentWarnsOnlyForNonBlankNextLine) {
  struct Case {
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {"1 2\n1 2\nextra\n", "WARNING: unexpected content after end of hypergraph data (line 3)\n"},
      {"1 2\n1 2\n% c\n  7\n",
       "WARNING: unexpected content after end of hypergraph data (line 4)\n"},
      {"1 2\n1 2\n\nextra\n", ""},
      {"1 2\n1 2\n", ""},
      // After node weights, only blank lines and comments may follow.
      {"1 2 10\n1 2\n1\n1\n\n  % c\n\n", ""},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto r = parse_hgr(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(err, c.warning) << c.text;
  }
}

// parse_hgr accepts a pin above the declared node count, and to_hypergraph rejects it. Its message
// uses zero-based numbers: the written pin 11 on the second net line is pin 10 of hyperedge 1, and
// with 10 hypernodes the largest valid pin is 9.
TEST(ToHypergraph, ChecksPinsAgainstNodeCount) {
  auto data = parse_hgr("2 10\n1 2\n3 11\n");
  ASSERT_TRUE(data.has_value());
  auto hg = to_hypergraph(*data, 2);
  ASSERT_FALSE(hg.has_value());
  EXPECT_EQ(hg.error().kind, IoErrorKind::PinOutOfRange);
  EXPECT_EQ(hg.error().message, "pin 10 of hyperedge 1 is out of range for 10 hypernodes");

  // Type 1 makes the leading 3 and 1 net weights, which leaves 2 + 3 = 5 pins. The header
  // announces no node weights, so node 3 gets weight 1.
  auto ok = to_hypergraph(*parse_hgr("2 4 1\n3 1 2\n1 2 3 4\n"), 2);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->initial_num_edges(), 2u);
  EXPECT_EQ(ok->edge_weight(0), 3);
  EXPECT_EQ(ok->node_weight(3), 1);
  EXPECT_EQ(ok->current_num_pins(), 5u);  // the first token of a line is its weight
}

// Writes a generated circuit with both kinds of weights as text and parses it back. The vectors
// are compared element by element, so the order of nets and of pins within a net must survive too.
TEST(ParseHgr, GeneratedTextRoundTrips) {
  GeneratorOptions o;
  o.num_nodes = 500;
  o.node_weights = true;
  o.edge_weights = true;
  const HgrData d = generate_circuit(o);
  auto r = parse_hgr(to_hgr_text(d));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->edges, d.edges);
  EXPECT_EQ(r->edge_weights, d.edge_weights);
  EXPECT_EQ(r->node_weights, d.node_weights);
}

// Gives a test its own directory, named after the process id and the test name, so that test
// processes running side by side do not see each other's files. The listing of the whole directory
// in WriteReplacesTheWholeFileAndLeavesNothingElse relies on this.
class PartitionFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zarvel_io_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Runs after a failed ASSERT as well, and deletes whatever the test left in the directory,
  // subdirectories included.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // Reads the bytes unchanged, so comparisons also cover line ends. A file that cannot be opened
  // yields an empty string.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Truncates an existing file. The temporary stream is closed at the end of the statement, so the
  // text is written out before the next call reads the file.
  static void put(const std::string& p, const std::string& s) { std::ofstream(p) << s; }
  std::filesystem::path dir_;
};

// The vector may be longer than the node count: of the four entries only the first three are
// written, one per line. A shorter vector is refused before the output file appears.
TEST_F(PartitionFiles, WriteIsExactAndChecksLength) {
  Hypergraph hg = *to_hypergraph(*parse_hgr("1 3\n1 2 3\n"), 2);
  const std::vector<u32> part{0, 1, 1, 0};
  ASSERT_TRUE(write_partition(hg, part, path("p")).has_value());
  EXPECT_EQ(slurp(path("p")), "0\n1\n1\n");

  const std::vector<u32> short_part{0, 1};
  auto r = write_partition(hg, short_part, path("q"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "partition vector has 2 entries but the hypergraph has 3 hypernodes");
  EXPECT_FALSE(std::filesystem::exists(path("q")));

  auto bad = write_partition(hg, part, path("missing/dir/p"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, IoErrorKind::Io);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // system's own error text open.
  EXPECT_EQ(bad.error().message.rfind("I/O error: ", 0), 0u);
}

TEST_F(PartitionFiles, WriteReplacesTheWholeFileAndLeavesNothingElse) {
  Hypergraph hg = *to_hypergraph(*parse_hgr("1 3\n1 2 3\n"), 2);
  const std::vector<u32> part{1, 0, 1};
  // Sorts the names because directory iteration has no fixed order. A temporary file left behind
  // by a write would appear as an extra name.
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  using std::filesystem::perms;

  // A new file gets the permissions a plain create gives (0666 less the umask).
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(write_partition(hg, part, path("new")).has_value());
  // 0666 less the umask 022 is 0644: read and write for the owner, read for group and others.
  EXPECT_EQ(std::filesystem::status(path("new")).permissions(),
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);

  // A longer old file is replaced, not overwritten in place; its permissions stay.
  put(path("old"), "0\n0\n0\n0\n0\n0\n");
  // 0600 differs from the 0644 a new file would get here, so the later check shows that the old
  // mode was carried over.
  std::filesystem::permissions(path("old"), perms::owner_read | perms::owner_write);
  ASSERT_TRUE(write_partition(hg, part, path("old")).has_value());
  // The new text has 6 bytes and the old one 12, so writing over the start without truncating
  // would leave three extra lines.
  EXPECT_EQ(slurp(path("old")), "1\n0\n1\n");
  EXPECT_EQ(std::filesystem::status(path("old")).permissions(),
            perms::owner_read | perms::owner_write);
  ::umask(mask);

  // A link is followed: the target gets the text and the link stays a link.
  put(path("target"), "x\n");
  // The link holds the relative name `target`, which resolves against the directory of the link,
  // not the working directory of the test.
  std::filesystem::create_symlink("target", path("link"));
  ASSERT_TRUE(write_partition(hg, part, path("link")).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
  EXPECT_EQ(slurp(path("target")), "1\n0\n1\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"link", "new", "old", "target"}));

  // A failed write removes its temporary file and leaves the old file whole. A directory
  // cannot be replaced by a file.
  std::filesystem::create_directory(path("dir"));
  auto r = write_partition(hg, part, path("dir"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "I/O error: Is a directory (os error 21)");
  EXPECT_EQ(entries(), (std::vector<std::string>{"dir", "link", "new", "old", "target"}));
}

// A partition file is plain whitespace-separated tokens: line breaks carry no meaning except in
// error messages, and an empty file is an empty vector. There is no comment syntax, so `%` is a
// bad number. read_partition gets only a path and therefore cannot check the number of entries
// against a hypergraph.
TEST_F(PartitionFiles, ReadTakesEveryTokenAsABlockId) {
  struct Case {
    std::string text;
    std::vector<u32> expected;
  };
  const Case cases[] = {
      {"0 1 1", {0, 1, 1}},
      {"0\n1\n1\n", {0, 1, 1}},
      {"0\t+1\r\n1", {0, 1, 1}},
      {"\n\n0\n\n", {0}},
      {"", {}},
      {"4294967295", {4294967295u}},
      {"0\v1\f1 \n", {0, 1, 1}},
  };
  for (const auto& c : cases) {
    put(path("p"), c.text);
    auto r = read_partition(path("p"));
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // A bad token anywhere, the last one included, is named with its line; nothing is skipped.
  const struct {
    std::string text;
    std::string message;
  } bad[] = {
      {"0\n1\n-1\n", "invalid number `-1` on line 3"},
      {"0 1 -1 1", "invalid number `-1` on line 1"},
      {"0\n1\n1\nx\n", "invalid number `x` on line 4"},
      {"0\n1\n1.0", "invalid number `1.0` on line 3"},
      {"0\n4294967296\n", "invalid number `4294967296` on line 2"},
      {"0\n\n% 1\n", "invalid number `%` on line 3"},
      {"0\r\n1\r\n1\r\n-1\r\n", "invalid number `-1` on line 4"},
      {"0\n1\xc2\xa0\n", "invalid number `1\\xc2\\xa0` on line 2"},
  };
  // Lines are counted with blank ones included, and a carriage return plus newline is one line
  // break. A value one above the 32-bit maximum, 4294967296, is InvalidNumber here, whereas an
  // oversized pin in parse_hgr has its own kind.
  for (const auto& c : bad) {
    put(path("p"), c.text);
    auto r = read_partition(path("p"));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidNumber) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  // The message carries the system's text and error number; 2 is ENOENT on Linux.
  auto missing = read_partition(path("nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "I/O error: No such file or directory (os error 2)");
}

TEST(FixedVertices, ReadsOneEntryPerNode) {
  const struct {
    std::string text;
    std::vector<BlockId> expected;
  } good[] = {
      {"-1\n0\n1\n1\n", {-1, 0, 1, 1}},
      {"+1 -1\n\n 0\t-1", {1, -1, 0, -1}},  // any whitespace, blank lines, a "+"
      {"0\r\n0\r\n-1\r\n1", {0, 0, -1, 1}},
  };
  for (const auto& c : good) {
    // Four nodes and two blocks, so the text must hold exactly four entries, and the valid values
    // are -1, 0 and 1.
    auto r = parse_fixed_vertices(c.text, 4, 2);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(FixedVertices, EveryMalformedFileIsNamedByLineAndToken) {
  // Shared ending of the messages about a bad value. The 2 in it is the block count passed to
  // parse_fixed_vertices below, so the two must change together.
  const std::string expected = "expected -1 (free) or a block id below 2";
  const struct {
    std::string text;
    IoErrorKind kind;
    std::string message;
  } bad[] = {
      {"0\n1\nfree\n-1\n", IoErrorKind::InvalidNumber,
       "invalid number `free` on line 3: " + expected},
      {"0 1 1.0 -1", IoErrorKind::InvalidNumber, "invalid number `1.0` on line 1: " + expected},
      {"0\n% 1\n1\n1\n", IoErrorKind::InvalidNumber, "invalid number `%` on line 2: " + expected},
      {"0\n1\xc2\xa0\n1\n1\n", IoErrorKind::InvalidNumber,
       "invalid number `1\\xc2\\xa0` on line 2: " + expected},
      {"0\n1\n1\n99999999999999999999\n", IoErrorKind::InvalidNumber,
       "invalid number `99999999999999999999` on line 4: " + expected},
      {"0\n7\n9\n1\n", IoErrorKind::BlockOutOfRange,
       "block `7` on line 2 is out of range: " + expected},
      {"0\n1\n2\n1\n", IoErrorKind::BlockOutOfRange,
       "block `2` on line 3 is out of range: " + expected},
      {"-2\n1\n1\n1\n", IoErrorKind::BlockOutOfRange,
       "block `-2` on line 1 is out of range: " + expected},
      {"0\n1\n1\n1\n-1\n", IoErrorKind::EntryCount,
       "entry `-1` on line 5 is one more than the 4 hypernodes"},
      {"0 1 1 1 1", IoErrorKind::EntryCount,
       "entry `1` on line 1 is one more than the 4 hypernodes"},
      {"0\n1\n\n1\n\n", IoErrorKind::EntryCount,
       "the last entry, on line 4, is entry 3, but the hypergraph has 4 hypernodes (one entry "
       "each, -1 when free)"},
      {"", IoErrorKind::EntryCount, "the file holds no entry, but the hypergraph has 4 hypernodes"},
      {" \n\n", IoErrorKind::EntryCount,
       "the file holds no entry, but the hypergraph has 4 hypernodes"},
  };
  for (const auto& c : bad) {
    auto r = parse_fixed_vertices(c.text, 4, 2);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace zarvel
