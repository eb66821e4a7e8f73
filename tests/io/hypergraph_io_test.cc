#include "io/hypergraph_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "io/hypergraph_generator.h"

namespace zarvel {
namespace {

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
  };
  for (const auto& c : cases) {
    auto r = parse_hgr(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

TEST(ParseHgr, PinListsStopAtFirstNonNumber) {
  struct Case {
    const char* line;
    std::vector<NodeId> pins;
  };
  const Case cases[] = {
      {"1 2 x 3", {0, 1}},  {"1 -2", {0}},
      {"+3 2", {2, 1}},     {"4294967296 1", {4294967295u, 0}},
      {"4294967297 1", {}}, {"99999999999999999999999 1", {}},
  };
  for (const auto& c : cases) {
    auto r = parse_hgr(std::string("1 5\n") + c.line + "\n");
    ASSERT_TRUE(r.has_value()) << c.line;
    EXPECT_EQ(r->edges[0], c.pins) << c.line;
  }
}

TEST(ParseHgr, WeightsCommentsAndCrlf) {
  auto r = parse_hgr("% header follows\r\n2 3 11\r\n7\r\n% inside\r\n-2 1 3 3\r\n5\r\n+6\r\n0\r\n");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->num_hyperedges, 2u);
  EXPECT_EQ(r->num_hypernodes, 3u);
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
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto r = parse_hgr(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(err, c.warning) << c.text;
  }
}

TEST(ToHypergraph, ChecksPinsAgainstNodeCount) {
  auto data = parse_hgr("2 10\n1 2\n3 11\n");
  ASSERT_TRUE(data.has_value());
  auto hg = to_hypergraph(*data, 2);
  ASSERT_FALSE(hg.has_value());
  EXPECT_EQ(hg.error().kind, IoErrorKind::PinOutOfRange);
  EXPECT_EQ(hg.error().message, "pin 10 of hyperedge 1 is out of range for 10 hypernodes");

  auto ok = to_hypergraph(*parse_hgr("2 4 1\n3 1 2\n1 2 3 4\n"), 2);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->initial_num_edges(), 2u);
  EXPECT_EQ(ok->edge_weight(0), 3);
  EXPECT_EQ(ok->node_weight(3), 1);
  EXPECT_EQ(ok->current_num_pins(), 5u);  // the first token of a line is its weight
}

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

class PartitionFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zarvel_io_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void put(const std::string& p, const std::string& s) { std::ofstream(p) << s; }
  std::filesystem::path dir_;
};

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
  EXPECT_EQ(bad.error().message.rfind("I/O error: ", 0), 0u);
}

TEST_F(PartitionFiles, ReadStopsAtFirstNonNumber) {
  struct Case {
    const char* text;
    std::vector<u32> expected;
  };
  const Case cases[] = {
      {"0 1 1", {0, 1, 1}}, {"0\n1\n1\n", {0, 1, 1}}, {"0\t+1\r\n1", {0, 1, 1}},
      {"0 1 -1 1", {0, 1}}, {"1 4294967296 0", {1}},  {"", {}},
  };
  for (const auto& c : cases) {
    put(path("p"), c.text);
    auto r = read_partition(path("p"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  auto missing = read_partition(path("nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "I/O error: No such file or directory (os error 2)");
}

TEST(FixedVertices, ReadsSignedNumbersUntilGarbage) {
  EXPECT_EQ(parse_fixed_vertices("-1 0\n5 free 1"), (std::vector<i32>{-1, 0, 5}));
  EXPECT_EQ(parse_fixed_vertices("+2 -1 2147483648"), (std::vector<i32>{2, -1}));
  EXPECT_TRUE(parse_fixed_vertices("").empty());
}

}  // namespace
}  // namespace zarvel
