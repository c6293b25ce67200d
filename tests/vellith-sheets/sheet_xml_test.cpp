// Worksheet parts and shared strings as the workbook reader streams them, and the table finder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vellith/backend/sheets/xlsx.h"

namespace vellith::sheets {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The tail goes behind sheetData, where the merged regions belong, and the worksheet is closed in
// any case.
std::string sheet(const std::string& data, const std::string& tail = "") {
  return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
         "<sheetData>" +
         data + "</sheetData>" + tail + "</worksheet>";
}

TEST(CellReferences, ParseAndRefuse) {
  // Results are zero-based with the row first, the reverse of the written order: "$B$7" gives row
  // 6, column 1.
  EXPECT_EQ(parse_cell_reference("A1"), (std::pair<uint32_t, uint32_t>{0, 0}));
  EXPECT_EQ(parse_cell_reference("$B$7"), (std::pair<uint32_t, uint32_t>{6, 1}));
  EXPECT_EQ(parse_cell_reference("XFD1048576"), (std::pair<uint32_t, uint32_t>{1048575, 16383}));
  EXPECT_EQ(parse_cell_reference("a0007"), (std::pair<uint32_t, uint32_t>{6, 0}));
  // The highest row number that fits 32 bits. One more, 4294967296, is among the refused
  // references below and must not wrap around.
  EXPECT_EQ(parse_cell_reference("B4294967295"), (std::pair<uint32_t, uint32_t>{4294967294u, 1}));
  for (const char* bad : {"A0", "A000", "ABCD1", "1", "A", "A$", "A-1", "A+1", "", "A1x", "A 1", "A4294967296",
                          "A99999999999999999999999", "$$A1"})
    EXPECT_FALSE(parse_cell_reference(bad)) << bad;
  auto r = parse_range_reference("B2:D5");
  ASSERT_TRUE(r);
  EXPECT_EQ((std::vector<uint32_t>{r->first_row, r->first_col, r->last_row, r->last_col}),
            (std::vector<uint32_t>{1, 1, 4, 3}));
  // Reversed corners are refused, not swapped.
  EXPECT_FALSE(parse_range_reference("D5:B2"));
  EXPECT_EQ(column_letters(0), "A");
  EXPECT_EQ(column_letters(25), "Z");
  // Letters have no zero digit, so "AA" follows directly after "Z" at 25.
  EXPECT_EQ(column_letters(26), "AA");
  EXPECT_EQ(column_letters(16383), "XFD");
}

TEST(SharedStrings, RunsJoinAndPhoneticsDrop) {
  auto ss = read_shared_strings(
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>plain</t></si>)"
      R"(<si><r><t>ri</t></r><r><t xml:space="preserve">ch </t></r></si><si><t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh></si>)"
      R"(<si/></sst>)");
  // The empty si still yields an entry. Cells refer to strings by position, so leaving it out
  // would shift every later index. The runs "ri" and "ch " join with the trailing space kept.
  EXPECT_EQ(ss, (std::vector<std::string>{"plain", "rich ", "漢字", ""}));
}

TEST(SheetXml, CellKindsAndPositions) {
  auto formats = std::make_shared<const StyleFormats>(StyleFormats{std::nullopt, "d-mmm-yy", "[h]:mm"});
  std::vector<std::string> shared = {"zero", "one"};
  // A cell without a reference takes the column after the previous cell, and a row without a
  // number follows the previous row: the first row fills B2 to D2, the second starts at B3.
  auto s = read_sheet_xml(
      sheet(R"(<row r="2"><c r="B2" t="s"><v>1</v></c><c t="b"><v>1</v></c><c><v>2.5</v></c></row>)"
            R"(<row><c r="B3" s="1"><v>45356</v></c><c s="2"><v>1.5</v></c><c t="e"><v>#N/A</v></c>)"
            R"(<c t="inlineStr"><is><t>in</t></is></c><c t="str"><v>f</v></c><c/><c t="s"><v>9</v></c></row>)"),
      "S", shared, formats);
  ASSERT_TRUE(s);
  const ValueRange& r = s->range;
  // The last column is 5, which is F. The empty cell and the one with shared string index 9 come
  // after it, in G3 and H3, and neither widens the range.
  EXPECT_EQ((std::vector<uint32_t>{r.first_row, r.first_col, r.last_row, r.last_col}),
            (std::vector<uint32_t>{1, 1, 2, 5}));
  // Takes zero-based sheet positions, not offsets into the range, so (1, 1) is B2.
  auto text = [&](uint64_t row, uint64_t col) {
    const CellValue* v = r.at(row, col);
    return v ? cell_value_text(*v, s->lookup.format_code(row, col), false) : std::string("<none>");
  };
  EXPECT_EQ(text(1, 1), "one");
  EXPECT_EQ(text(1, 2), "True");
  EXPECT_EQ(text(1, 3), "2.5");
  EXPECT_EQ(text(2, 1), "5-Mar-24");
  // 1.5 days are 36 hours, and the bracketed hour in the format does not wrap at 24.
  EXPECT_EQ(text(2, 2), "36:00");
  EXPECT_EQ(text(2, 3), "#N/A");
  EXPECT_EQ(text(2, 4), "in");
  EXPECT_EQ(text(2, 5), "f");
  EXPECT_EQ(text(1, 5), "");
}

TEST(SheetXml, UsedAreaLimitAndHostileParts) {
  // Cells in the first and last positions of a sheet: the used area is refused before any
  // dense range is built.
  std::string corners =
      sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>)");
  testing::internal::CaptureStderr();
  auto s = read_sheet_xml(corners, "Big", {}, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(s);
  // The area is the rectangle between the outermost cells, not the number of cells: two cells here
  // span 1048576 x 16384.
  EXPECT_EQ(err,
            "vellith: sheet Big: used area 1048576\u00d716384 cells (17179869184) exceeds VELLITH_SHEET_MAX_CELLS "
            "(10000000); sheet skipped\n");
  // The limit itself is accepted.
  std::string far = sheet(R"(<row><c r="A1"><v>1</v></c><c r="BXY5000"><v>2</v></c></row>)");
  // BXY is column 2 x 676 + 24 x 26 + 25 = 2001, and 2001 x 5000 rows is exactly 10005000. The
  // variable belongs to the whole process, so it is removed again before other reads depend on the
  // default.
  setenv("VELLITH_SHEET_MAX_CELLS", "10005000", 1);
  EXPECT_TRUE(read_sheet_xml(far, "F", {}, nullptr));
  unsetenv("VELLITH_SHEET_MAX_CELLS");
  // A document type declaration refuses the part.
  EXPECT_FALSE(
      read_sheet_xml("<!DOCTYPE w [<!ENTITY a 'x'>]>" + sheet("<row><c><v>1</v></c></row>"), "D", {}, nullptr));
  // Only empty cells: an empty range and no warning.
  testing::internal::CaptureStderr();
  auto empty = read_sheet_xml(sheet(R"(<row><c r="A1"/><c r="B1" s="0"/></row>)"), "E", {}, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // An empty sheet is still a successful reading, unlike the refused parts above.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->range.cells.empty());
}

// The budget is passed by reference because its allowance carries over from one call to the next.
std::vector<SheetTable> tables(const std::string& data, const std::string& tail, EmptyCellBudget& budget) {
  auto s = read_sheet_xml(sheet(data, tail), "T", {}, nullptr);
  EXPECT_TRUE(s);
  SheetGrid g = build_sheet_grid(s->range, s->merged);
  return xlsx_sheet_tables(s->range, g, s->lookup, false, budget);
}

// Without a t attribute the value is read as a number.
std::string cell(const std::string& ref, const std::string& v) { return "<c r=\"" + ref + "\"><v>" + v + "</v></c>"; }

TEST(SheetTables, RegionsTitlesAndMerges) {
  EmptyCellBudget budget;
  // Two values touching at a corner make two tables.
  auto corner =
      tables("<row r=\"1\">" + cell("A1", "1") + "</row><row r=\"2\">" + cell("B2", "2") + "</row>", "", budget);
  ASSERT_EQ(corner.size(), 2u);
  // A merged title over a header row of two values.
  std::string data = "<row r=\"1\">" + cell("A1", "7") + "</row><row r=\"2\">" + cell("A2", "10") + cell("B2", "20") +
                     cell("C2", "30") + "</row><row r=\"3\">" + cell("A3", "1") + cell("B3", "2") + cell("C3", "3") +
                     "</row>";
  auto titled = tables(data, R"(<mergeCells count="1"><mergeCell ref="A1:C1"/></mergeCells>)", budget);
  ASSERT_EQ(titled.size(), 1u);
  // The merge spans the full width of the table, so its row becomes the title and leaves the body.
  // The rectangle then starts at row 1, the header row.
  EXPECT_EQ(titled[0].title, std::optional<std::string>("7"));
  EXPECT_EQ(titled[0].table.rows, (Rows{{"10", "20", "30"}, {"1", "2", "3"}}));
  EXPECT_EQ(titled[0].rect.first_row, 1u);
  // Without the merge the same row stays in the body.
  auto plain = tables(data, "", budget);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(plain[0].title);
  EXPECT_EQ(plain[0].table.rows[0], (std::vector<std::string>{"7", "", ""}));
  // A merged region inside a table repeats its anchor's text and carries continuation flags.
  auto merged = tables("<row r=\"1\">" + cell("A1", "5") + cell("C1", "6") + "</row><row r=\"2\">" + cell("A2", "1") +
                           cell("B2", "2") + cell("C2", "3") + "</row>",
                       R"(<mergeCells><mergeCell ref="A1:B1"/></mergeCells>)", budget);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].table.rows, (Rows{{"5", "5", "6"}, {"1", "2", "3"}}));
  ASSERT_TRUE(merged[0].table.spans);
  // The flag marks the second cell as a continuation of its left neighbour, which tells the
  // repeated "5" apart from a value of its own.
  EXPECT_EQ(merged[0].table.spans->continues_left[0], (std::vector<uint8_t>{0, 1, 0}));
}

TEST(SheetTables, SparseRegionSplitsWhenTheAllowanceRunsOut) {
  // The first row of a 10 x 10 box plus its last column: filled 19, empty 81, excess 5.
  std::string data = "<row r=\"1\">";
  // Ten cells in row 1, and the loop below adds J2 to J10, which makes the 19 filled cells.
  for (char c = 'A'; c <= 'J'; ++c) data += cell(std::string(1, c) + "1", "1");
  data += "</row>";
  for (int r = 2; r <= 10; ++r)
    data += "<row r=\"" + std::to_string(r) + "\">" + cell("J" + std::to_string(r), "2") + "</row>";
  EmptyCellBudget enough;
  // Exactly the excess, so an allowance used up to zero still keeps the region whole. The second
  // budget is one short.
  enough.remaining = 5;
  auto whole = tables(data, "", enough);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(enough.remaining, 0u);
  EXPECT_EQ(enough.used, 5u);
  EmptyCellBudget short_budget;
  short_budget.remaining = 4;
  testing::internal::CaptureStderr();
  auto split = tables(data, "", short_budget);
  // The expected text names 100000 although this budget was set to 4, so the number in the message
  // does not follow the remaining allowance.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vellith: split a table region of 10 x 10 cells into 2 tables: the tables of the workbook hold more than "
            "100000 empty cells\n");
  ASSERT_EQ(split.size(), 2u);
  // The cut falls above the last row: nine rows keep the full width of ten, and the tenth shrinks
  // to its single filled cell, J10.
  EXPECT_EQ(split[0].table.rows.size(), 9u);
  EXPECT_EQ(split[0].table.rows[0].size(), 10u);
  EXPECT_EQ(split[1].table.rows, (Rows{{"2"}}));
  EXPECT_TRUE(short_budget.split);
}

}  // namespace
}  // namespace vellith::sheets
