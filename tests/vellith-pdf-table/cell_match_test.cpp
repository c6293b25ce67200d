/*
 * Checks how predicted cells in table-relative boxes and text cells in page units become one table
 * through match_table_cells. Small structures and texts go in, and the grid, flags, joined text or
 * dumped JSON lines come out. Two environment variables steer the matching: one selects simple
 * matching, the other names a folder for the dump. Both are process-wide state, so the tests that
 * set them do it through a scoped guard that must still be alive when the match runs.
 */
#include "vellith-pdf/table/cell_match.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "vellith-pdf/table/page_tables.h"

namespace vellith::pdf::table {
namespace {

namespace fs = std::filesystem;

// Holds a variable at a value, or unset for a null value, until the end of the scope. The
// destructor unsets it and does not restore an earlier value, so a setting from outside the
// program is gone after the first guard.
struct EnvGuard {
  std::string name;
  EnvGuard(std::string n, const char* value) : name(std::move(n)) {
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  ~EnvGuard() { unsetenv(name.c_str()); }
};

// The process id keeps parallel runs apart, and clearing the folder first removes leftovers of an
// earlier process that had the same id, which would otherwise add lines to an appended file.
fs::path test_dir(const std::string& name) {
  const char* root = std::getenv("ZELTO_TEST_TMP");
  fs::path p = fs::path(root ? root : "/tmp") / ("vellith-pdf-table-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

TableStructureCell pcell(uint64_t row, uint64_t col, CellBox box, uint64_t tag = otsl::kFcel, uint64_t colspan = 1,
                         uint64_t rowspan = 1) {
  TableStructureCell c;
  c.row = row, c.column = col, c.box = box, c.tag = tag, c.colspan = colspan, c.rowspan = rowspan;
  return c;
}

TextCell tcell(std::string text, float l, float t, float r, float b) { return TextCell{std::move(text), l, t, r, b}; }

// A 2 x 2 table in the box [100, 100, 300, 200] whose predicted rows are 0 and 2.
TableStructure rows_zero_and_two() {
  // Boxes are centre x, centre y, width and height as fractions of the table box. In kBox, {0.75,
  // 0.25, 0.5, 0.5} spans x 200 to 300 and y 100 to 150, which holds text b.
  return {pcell(0, 0, {0.25f, 0.25f, 0.5f, 0.5f}, otsl::kChed), pcell(0, 1, {0.75f, 0.25f, 0.5f, 0.5f}, otsl::kChed),
          pcell(2, 0, {0.25f, 0.75f, 0.5f, 0.5f}, otsl::kRhed), pcell(2, 1, {0.75f, 0.75f, 0.5f, 0.5f})};
}
std::vector<TextCell> four_texts() {
  return {tcell("a", 110, 110, 150, 130), tcell("b", 210, 110, 250, 130), tcell("c", 110, 160, 150, 180),
          tcell("d", 210, 160, 250, 180)};
}
constexpr TableBox kBox{100, 100, 300, 200};

using Grid = std::vector<std::vector<std::string>>;

// Grid matching closes the gap, so row 2 becomes row 1; simple matching keeps the number and
// leaves an empty row 1. A blank value counts as off, like an unset one.
TEST(CellMatch, GridMatchingRenumbersRowsSimpleMatchingKeepsThem) {
  struct Case {
    const char* value;
    Grid grid;
  } cases[] = {
      {nullptr, {{"a", "b"}, {"c", "d"}}},       {"0", {{"a", "b"}, {"c", "d"}}},
      {"off", {{"a", "b"}, {"c", "d"}}},         {" ", {{"a", "b"}, {"c", "d"}}},
      {"1", {{"a", "b"}, {"", ""}, {"c", "d"}}}, {"yes", {{"a", "b"}, {"", ""}, {"c", "d"}}},
  };
  for (const auto& c : cases) {
    EnvGuard env("VELLITH_TF_SIMPLE_MATCH", c.value);
    auto t = match_table_cells(rows_zero_and_two(), kBox, four_texts());
    ASSERT_TRUE(t) << (c.value ? c.value : "unset");
    EXPECT_EQ(t->grid, c.grid) << (c.value ? c.value : "unset");
    EXPECT_EQ(t->rows, c.grid.size());
    EXPECT_EQ(t->columns, 2u);
    ASSERT_EQ(t->cells.size(), 4u);
    EXPECT_TRUE(t->cells[0].column_header);
    EXPECT_TRUE(t->cells[2].row_header);
    EXPECT_FALSE(t->cells[3].column_header || t->cells[3].row_header || t->cells[3].row_section);
  }
}

// The header and section kinds of the tags reach the pipeline's cells, each on its own cell.
TEST(CellMatch, HeaderAndSectionFlagsReachThePipelineCells) {
  TableStructure s = rows_zero_and_two();
  s[3].tag = otsl::kSrow;
  auto t = match_table_cells(s, kBox, four_texts());
  ASSERT_TRUE(t);
  auto p = to_pipeline_table(*t);
  ASSERT_EQ(p.cells.size(), 4u);
  struct Flags {
    bool column_header, row_header, row_section;
    bool operator==(const Flags&) const = default;
  };
  std::vector<Flags> got;
  for (const auto& c : p.cells) got.push_back({c.column_header, c.row_header, c.row_section});
  EXPECT_EQ(got, (std::vector<Flags>{
                     {true, false, false}, {true, false, false}, {false, true, false}, {false, false, true}}));
  EXPECT_EQ(p.cells[3].text, "d");
}

TEST(CellMatch, CandidatesMustLieMostlyInsideTheTable) {
  // Half inside: no candidate, so the simple matching runs (three rows); 81 percent inside: grid.
  struct Case {
    float left;
    size_t rows;
  } cases[] = {{80, 3}, {92.4f, 2}};
  for (const auto& c : cases) {
    std::vector<TextCell> texts = {tcell("a", c.left, 110, c.left + 40, 130), tcell("c", 110, 160, 150, 180)};
    // Both texts have to fall short here: the default second text lies wholly inside the table and
    // would be a candidate by itself. This one has 40 of its 80 units inside.
    if (c.rows == 3) texts[1] = tcell("c", 60, 160, 140, 180);  // 0.5 inside too
    auto t = match_table_cells(rows_zero_and_two(), kBox, texts);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows, c.rows) << c.left;
  }
}

TEST(CellMatch, CellTextRule) {
  EnvGuard env("VELLITH_TF_SIMPLE_MATCH", "1");
  TableStructure one = {pcell(0, 0, {0.5f, 0.5f, 1, 1})};
  std::vector<TextCell> texts = {tcell(" a ", 110, 110, 120, 120), tcell("   ", 130, 110, 140, 120),
                                 tcell("b", 150, 110, 160, 120)};
  auto t = match_table_cells(one, kBox, texts);
  ASSERT_TRUE(t);
  // The two inner spaces are what trimmed pieces joined by single spaces give when the blank piece
  // counts as an empty one: a, space, nothing, space, b.
  EXPECT_EQ(t->cells[0].text, "a  b");

  std::vector<TextCell> mail = {tcell("user@", 110, 110, 120, 120), tcell("example.org", 130, 110, 140, 120)};
  // These boxes are 10 units apart, just like the pieces above, so the missing space comes from
  // the text and not from the distance.
  EXPECT_EQ(match_table_cells(one, kBox, mail)->cells[0].text, "user@example.org");
}

TEST(CellMatch, TwoPredictedCellsOfOneSlotBecomeOne) {
  TableStructure two = {pcell(0, 0, {0.25f, 0.5f, 0.5f, 1}), pcell(0, 0, {0.75f, 0.5f, 0.5f, 1})};
  std::vector<TextCell> texts = {tcell("x", 110, 110, 150, 130), tcell("y", 210, 110, 250, 130)};
  auto t = match_table_cells(two, kBox, texts);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->cells.size(), 1u);
  EXPECT_EQ(t->cells[0].text, "x y");
  EXPECT_EQ(t->cells[0].left, 110);
  // The texts are joined, but the box stays that of text x; a union with text y would end at 250.
  EXPECT_EQ(t->cells[0].right, 150);
  EXPECT_EQ(t->grid, (Grid{{"x y"}}));
}

TEST(CellMatch, EmptyStructureGivesNone) {
  EXPECT_FALSE(match_table_cells({}, kBox, four_texts()));
  EXPECT_FALSE(match_table_cells({}, kBox, {}));
}

TEST(CellMatch, DumpLinesAppendOnePerTable) {
  fs::path dir = test_dir("dump");
  // The spaces around the path must be trimmed, since the file is read back from the plain folder
  // below.
  EnvGuard env("VELLITH_TF_MATCH_DUMP", (" " + dir.string() + " ").c_str());
  // The box snaps to 10, 12, 20, 22 (halves to even), then doubles.
  TableStructure one = {pcell(0, 0, {0.5f, 0.5f, 1, 1})};
  std::vector<TextCell> texts = {tcell("a\"\\\t\x01\xc3\xa9", 11.25f, 13, 19, 21)};
  TableBox box{10.5f, 11.5f, 20.5f, 21.5f};
  ASSERT_TRUE(match_table_cells(one, box, texts));
  ASSERT_TRUE(match_table_cells(one, box, texts));
  // Read while the process still runs, so each line must have reached the file by the time its
  // call returns.
  std::ifstream in(dir / "tf_match_dump.jsonl");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string line =
      "{\"table_cells\":[{\"bbox\":[20,24,40,44],\"cell_id\":0,\"row_id\":0,\"column_id\":0,\"cell_class\":2,"
      "\"colspan_val\":0,\"rowspan_val\":0}],\"pdf_cells\":[{\"id\":0,\"bbox\":[22.5,26,38,42],"
      "\"text\":\"a\\\"\\\\\\t\\u0001\xc3\xa9\"}]}\n";
  EXPECT_EQ(ss.str(), line + line);
  in.close();
  fs::remove_all(dir);
}

TEST(CellMatch, UnwritableDumpFolderChangesNothing) {
  // Taken before the guard exists, so this is the result without a dump to compare with.
  auto want = match_table_cells(rows_zero_and_two(), kBox, four_texts());
  EnvGuard env("VELLITH_TF_MATCH_DUMP", "/nonexistent/vellith-dump");
  auto got = match_table_cells(rows_zero_and_two(), kBox, four_texts());
  ASSERT_TRUE(want && got);
  EXPECT_EQ(got->grid, want->grid);
}

}  // namespace
}  // namespace vellith::pdf::table
