// Chart parts (what they cache), their data tables and the anchors of worksheet drawings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellith/backend/charts/chart_table.h"
#include "vellith/backend/charts/drawing_anchors.h"
#include "vellith/backend/charts/workbook_chart.h"

namespace vellith {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Puts the title fragment before the plot area, both inside the chart element. The c and a
// prefixes are bound on the root, so the fragments passed in must use those prefixes without
// declaring them. With no title argument the part has no title element at all.
std::string chart_part(const std::string& plot, const std::string& title = "") {
  return R"(<?xml version="1.0" encoding="UTF-8"?><c:chartSpace )"
         R"(xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
         R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart>)" +
         title + "<c:plotArea>" + plot + "</c:plotArea></c:chart></c:chartSpace>";
}

// Indexes are strings, not numbers, so that tests can write malformed ones such as "6x". Nothing
// is escaped, so values must not contain markup. The tag argument lets the same points stand in a
// string cache.
std::string num_cache(const std::vector<std::pair<std::string, std::string>>& pts, const char* tag = "numCache") {
  std::string s = std::string("<c:") + tag + ">";
  for (const auto& [idx, v] : pts) s += "<c:pt idx=\"" + idx + "\"><c:v>" + v + "</c:v></c:pt>";
  return s + "</c:" + tag + ">";
}

TEST(ChartPoints, DenseLayoutAndLimit) {
  // Each value's position equals its point index, so the missing index 1 becomes an empty string
  // and the length is the highest index plus one, here 3.
  EXPECT_EQ(dense_chart_points({{0, "a"}, {2, "c"}}, 10, true), (std::vector<std::string>{"a", "", "c"}));
  EXPECT_TRUE(dense_chart_points({}, 10, true).empty());
  // Googletest allows one stderr capture at a time, so each capture must be read back before the
  // next one starts.
  testing::internal::CaptureStderr();
  // The limit bounds the index: 0 and 1 are below 2 and stay, 5 is dropped. The message counts
  // dropped points, so it says 1, not the size of the gap up to index 5.
  EXPECT_EQ(dense_chart_points({{0, "a"}, {1, "b"}, {5, "f"}}, 2, true), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vellith: dropping 1 chart points with an index of 2 or more\n");
  testing::internal::CaptureStderr();
  // With false as the last argument the point at index 7 is still beyond the limit, but no message
  // is printed.
  dense_chart_points({{7, "x"}}, 2, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A huge index costs nothing beyond its map entry.
  EXPECT_TRUE(dense_chart_points({{1'000'000'000'000ULL, "x"}}, 49'999, false).empty());
}

// The expected values fit 100,000 cells divided by the series count plus one category column, less
// one header row. For 3 series that is 100,000 / 4 - 1 = 24,999.
TEST(ChartPoints, PointLimitPerSeries) {
  EXPECT_EQ(chart_point_limit(1), 49'999u);
  EXPECT_EQ(chart_point_limit(3), 24'999u);
  EXPECT_EQ(chart_point_limit(33'333), 1u);
  // Here the division gives 0, so the result is held at 1 and a chart with very many series still
  // keeps one point each.
  EXPECT_EQ(chart_point_limit(200'000), 1u);
  EXPECT_EQ(chart_point_limit(0), 99'999u);
  EXPECT_EQ(chart_point_limit(UINT64_MAX), 1u);  // the count plus one does not wrap to 0
}

TEST(ChartCategories, LevelsFillTheirGroups) {
  // First lvl Q1..Q4, second lvl 2023 at 0 and 2024 at 2: the outer level comes first and
  // repeats over its group.
  auto cols = chart_category_levels({{{0, "Q1"}, {1, "Q2"}, {2, "Q3"}, {3, "Q4"}}, {{0, "2023"}, {2, "2024"}}}, 100);
  ASSERT_EQ(cols.size(), 2u);
  // The year level has points at 0 and 2 only. Index 1 takes 2023 from the row above, and index 3
  // takes 2024, although this level's own points end at 2 and the quarters run to 3.
  EXPECT_EQ(cols[0], (std::vector<std::string>{"2023", "2023", "2024", "2024"}));
  EXPECT_EQ(cols[1], (std::vector<std::string>{"Q1", "Q2", "Q3", "Q4"}));
  // A row where every level is empty stays empty, and the row after it copies that emptiness.
  auto gap = fill_category_levels({{"A", "", ""}, {"x", "", "z"}});
  // Row 1 is empty in both levels, so it is a real gap and "A" is not carried into it. Row 2 has
  // "z" in the inner level, so the outer level copies the cell above, which is already empty; "A"
  // therefore never reaches row 2.
  EXPECT_EQ(gap[0], (std::vector<std::string>{"A", "", ""}));
  EXPECT_EQ(gap[1], (std::vector<std::string>{"x", "", "z"}));
  // The result is the levels themselves, not a length: the short level is extended to the longest
  // one, and its last value "A" fills the added row.
  EXPECT_EQ(longest_series_len({{"A"}, {"x", "y"}}), (Rows{{"A", "A"}, {"x", "y"}}));
}

TEST(ChartCategories, SeventeenLevelsKeepSixteen) {
  std::vector<ChartPoints> levels;
  // Each level has a single point named after its position in the input, so the output shows which
  // level was dropped and in what order the rest came out.
  for (int i = 0; i < 17; ++i) levels.push_back({{0, "L" + std::to_string(i)}});
  testing::internal::CaptureStderr();
  auto cols = chart_category_levels(levels, 100);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vellith: dropping 1 chart category levels beyond the first 16\n");
  ASSERT_EQ(cols.size(), 16u);
  // Input runs from the innermost level outwards and the output is reversed. Levels L0 to L15 are
  // kept, so the dropped L16 is the outermost one and L15 becomes the first column.
  EXPECT_EQ(cols[0][0], "L15");
  EXPECT_EQ(cols[15][0], "L0");
}

TEST(ChartCategories, MultiLevelCacheReading) {
  // The tags have no prefix here, while DataTableFromCaches reads the same structure with the c
  // prefix, so both spellings have to work.
  auto doc = detail::parse_xml_document(
      R"(<cat><multiLvlStrRef><f>S!A1:B4</f><multiLvlStrCache><ptCount val="4"/>)"
      R"(<lvl><pt><v>noidx</v></pt><pt idx=""><v>empty</v></pt><pt idx="+2"><v>two</v></pt></lvl>)"
      R"(<lvl><pt idx="1"><v> spaced </v></pt><pt idx="1"><v>later</v></pt></lvl>)"
      R"(</multiLvlStrCache></multiLvlStrRef></cat>)");
  ASSERT_TRUE(doc);
  // Node 0 is the root element of the parsed document, here the cat element itself.
  auto levels = read_multilevel_categories(*doc, 0);
  ASSERT_TRUE(levels);
  ASSERT_EQ(levels->size(), 2u);
  // Three points give two entries. A missing idx means 0, while an empty idx discards the point;
  // had it also meant 0, the later "empty" would have replaced "noidx". A leading plus sign is
  // accepted, so "+2" is index 2.
  EXPECT_EQ((*levels)[0].size(), 2u);
  EXPECT_EQ((*levels)[0].at(0), "noidx");
  EXPECT_EQ((*levels)[0].at(2), "two");
  EXPECT_EQ((*levels)[1].at(1), "later");
  auto plain = detail::parse_xml_document("<cat><strRef><f>A1</f></strRef></cat>");
  // A plain string reference gives no result rather than an empty list of levels, so a caller can
  // tell it apart and read the categories another way.
  EXPECT_FALSE(read_multilevel_categories(*plain, 0));
}

TEST(ChartTable, HeaderRowCategoryColumnsAndRowHeaders) {
  auto t = chart_data_table(category_columns({{"a", "b", "", ""}}, "Month"),
                            {ChartSeries{"Sales", {"1", "2", "", ""}}, ChartSeries{"Cost", {"5"}}});
  ASSERT_TRUE(t);
  // Rows after the last one holding any data are cut, so four category slots give two data rows.
  // "Cost" has a single value, and its missing cell in row b is padded with an empty string to
  // keep the table rectangular.
  EXPECT_EQ(t->rows, (Rows{{"Month", "Sales", "Cost"}, {"a", "1", "5"}, {"b", "2", ""}}));
  ASSERT_TRUE(t->spans);
  // Spans hold one flag per cell, indexed by row and then column. The corner cell above the
  // categories counts as a column header only; row headers start at row 1.
  EXPECT_EQ(t->spans->column_header[0], (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(t->spans->column_header[1], (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(t->spans->row_header[0], (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(t->spans->row_header[1], (std::vector<uint8_t>{1, 0, 0}));
  EXPECT_EQ(t->spans->row_header[2], (std::vector<uint8_t>{1, 0, 0}));
}

TEST(ChartTable, NoDataNoTable) {
  EXPECT_FALSE(chart_data_table({}, {}));
  // Names alone do not make a table: without one non-empty value or category there is no result,
  // even though the header row would have had text.
  EXPECT_FALSE(chart_data_table({ChartSeries{"Named", {"", ""}}}, {ChartSeries{"Also", {}}}));
  EXPECT_FALSE(chart_data_table_single({"", ""}, {ChartSeries{"S", {""}}}, "h"));
}

TEST(ChartTable, CellBudget) {
  std::vector<std::string> many(60'000, "1");
  auto t = chart_data_table(category_columns({many}, ""), {ChartSeries{"S", many}});
  ASSERT_TRUE(t);
  // One category column and one series make two columns, so 100,000 cells allow 50,000 rows: the
  // header and 49,999 of the 60,000 points.
  EXPECT_EQ(t->rows.size(), 49'999u + 1);
  // A single row of 100,001 columns is already over the cell budget. The header and one data row
  // are kept all the same, and the second value of each series is lost.
  std::vector<ChartSeries> wide(100'001, ChartSeries{"c", {"1", "2"}});
  auto w = chart_data_table({}, wide);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->rows.size(), 2u);
}

TEST(ChartTable, SingleCategoryColumnAlwaysPresent) {
  // With no categories given, this variant still writes the category column: its header is "Head",
  // its cells are empty, and those empty cells are still flagged as row headers.
  auto t = chart_data_table_single({}, {ChartSeries{"Sales", {"3", "4"}}}, "Head");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows, (Rows{{"Head", "Sales"}, {"", "3"}, {"", "4"}}));
  EXPECT_EQ(t->spans->row_header[1], (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(t->spans->row_header[2], (std::vector<uint8_t>{1, 0}));
}

TEST(WorkbookChart, KindsAndClasses) {
  struct Case {
    std::string groups;
    std::vector<std::string> kinds;
    std::string kind;
  };
  // The kinds list keeps document order without repeats, so a bar and a 3-D bar group give one
  // entry. The single kind comes from the first group, except that ofPieChart gives way to a later
  // group: with a line chart after it the kind is line_chart, while areaChart, also listed as
  // other_chart, keeps its place before a bar chart.
  const std::vector<Case> cases = {
      {"<c:ofPieChart/>", {"other_chart"}, "other_chart"},
      {"<c:areaChart/><c:barChart/>", {"other_chart", "bar_chart"}, "other_chart"},
      {"<c:ofPieChart/><c:lineChart/>", {"other_chart", "line_chart"}, "line_chart"},
      {"<c:barChart/><c:bar3DChart/>", {"bar_chart"}, "bar_chart"},
      {"<c:doughnutChart/><c:scatterChart/>", {"pie_chart", "scatter_chart"}, "pie_chart"},
  };
  for (const auto& c : cases) {
    // The group string is printed with each failed check, since every case runs through the same
    // lines.
    auto chart = read_workbook_chart(chart_part(c.groups));
    ASSERT_TRUE(chart) << c.groups;
    EXPECT_EQ(chart->kinds, c.kinds) << c.groups;
    EXPECT_EQ(chart->kind, c.kind) << c.groups;
  }
  // A plot area holding only an axis is not a chart. This, a part cut off inside its first tag and
  // a chart without a plot area all give an empty result, so it has to be tested before use.
  EXPECT_FALSE(read_workbook_chart(chart_part("<c:catAx/>")));
  EXPECT_FALSE(read_workbook_chart("<c:chartSpace"));
  EXPECT_FALSE(
      read_workbook_chart("<!DOCTYPE x [<!ENTITY e 'x'>]><chartSpace><plotArea><barChart/></plotArea></chartSpace>"));
  EXPECT_FALSE(read_workbook_chart("<chartSpace><chart/></chartSpace>"));
}

TEST(WorkbookChart, CachedNumbersAndIndexes) {
  std::string ser = "<c:ser><c:val>" +
                    num_cache({{"0", "1.0"},
                               {"1", " 7 "},
                               {"2", "2.50"},
                               {"3", "abc "},
                               {"+5", "-0"},
                               {"-1", "9"},
                               {" 6", "9"},
                               {"6x", "9"}}) +
                    "</c:val><c:cat>" + num_cache({{"3", "x"}}, "strCache") + "</c:cat></c:ser>";
  auto chart = read_workbook_chart(chart_part("<c:barChart>" + ser + "</c:barChart>"));
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->series.size(), 1u);
  // Numbers are rewritten in their shortest form, so "1.0" becomes "1" and "-0" becomes "0", while
  // text that is not a number keeps its trailing space. Index "+5" is read as 5 and leaves a gap
  // at 4. The indexes "-1", " 6" and "6x" are dropped; an accepted 6 would have made the list
  // seven long.
  EXPECT_EQ(chart->series[0].values, (std::vector<std::string>{"1", "7", "2.5", "abc ", "", "0"}));
  EXPECT_EQ(chart->series[0].categories, (std::vector<std::string>{"", "", "", "x"}));
  // No idx is point 0; a later equal index replaces the earlier point.
  auto dup = read_workbook_chart(chart_part(
      "<c:lineChart><c:ser><c:val><c:numLit><c:pt><c:v>1e15</c:v></c:pt><c:pt idx=\"1\"><c:v>0.1</c:v></c:pt>"
      "<c:pt idx=\"1\"><c:v>NAN</c:v></c:pt><c:pt idx=\"2\"><c:v>-Infinity</c:v></c:pt></c:numLit></c:val></c:ser>"
      "</c:lineChart>"));
  ASSERT_TRUE(dup);
  // Large values are written out in full digits instead of an exponent, and the special values get
  // one fixed spelling each. The 0.1 at index 1 is gone because the NAN point came later.
  EXPECT_EQ(dup->series[0].values, (std::vector<std::string>{"1000000000000000", "NaN", "-inf"}));
}

TEST(WorkbookChart, NamesReferencesAndTitles) {
  // The category data is split on purpose: cat has a cached value but a blank formula, and xVal
  // has a formula but no cache.
  std::string ser = "<c:ser><c:tx><c:strRef><c:f> Sheet1!$B$1 </c:f>" + num_cache({{"0", "Revenue"}}, "strCache") +
                    "</c:strRef></c:tx><c:cat><c:numRef><c:f>  </c:f>" + num_cache({{"0", "1"}}) +
                    "</c:numRef></c:cat><c:xVal><c:numRef><c:f>Sheet1!$A$2:$A$3</c:f></c:numRef></c:xVal>"
                    "<c:val><c:numRef><c:f>Sheet1!$B$2:$B$3</c:f>" +
                    num_cache({{"0", "4"}}) + "</c:numRef></c:val></c:ser>";
  std::string title =
      "<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r></a:p><a:p><a:r><a:t>2020</a:t></a:r></a:p>"
      "</c:rich></c:tx></c:title>";
  auto chart = read_workbook_chart(chart_part("<c:barChart>" + ser + "</c:barChart>", title));
  ASSERT_TRUE(chart);
  // Paragraphs are joined with nothing between them, so "Sales" and "2020" run together.
  EXPECT_EQ(chart->title, std::optional<std::string>("Sales2020"));
  const auto& s = chart->series[0];
  // The name text is filled only from a literal name. A name that comes through a reference goes
  // to the cached name and the reference fields instead.
  EXPECT_FALSE(s.name_text);
  EXPECT_EQ(s.cached_name, std::optional<std::string>("Revenue"));
  EXPECT_EQ(s.name_ref, std::optional<std::string>("Sheet1!$B$1"));
  // A blank formula counts as none, so the reference is taken from xVal while the cached
  // categories below come from cat. The two fields need not stem from the same element.
  EXPECT_EQ(s.categories_ref, std::optional<std::string>("Sheet1!$A$2:$A$3"));
  EXPECT_EQ(s.categories, (std::vector<std::string>{"1"}));
  EXPECT_EQ(s.values_ref, std::optional<std::string>("Sheet1!$B$2:$B$3"));

  auto cached_title = read_workbook_chart(chart_part("<c:barChart/>", "<c:title><c:tx><c:strRef><c:f>A1</c:f>" +
                                                                          num_cache({{"0", "Cached"}}, "strCache") +
                                                                          "</c:strRef></c:tx></c:title>"));
  // A title without rich text falls back to the cached point of its reference.
  EXPECT_EQ(cached_title->title, std::optional<std::string>("Cached"));
  auto empty_title = read_workbook_chart(chart_part(
      "<c:barChart/>", "<c:title><c:tx><c:rich><a:p><a:r><a:t> </a:t></a:r></a:p></c:rich></c:tx></c:title>"));
  // A title made only of white space is treated as no title.
  EXPECT_FALSE(empty_title->title);
  auto literal =
      read_workbook_chart(chart_part("<c:barChart><c:ser><c:tx><c:v> Lit </c:v></c:tx></c:ser></c:barChart>"));
  // A literal name keeps its surrounding spaces, unlike the formula text above, which is trimmed.
  EXPECT_EQ(literal->series[0].name_text, std::optional<std::string>(" Lit "));
}

TEST(WorkbookChart, AxisTitleByFirstAxisId) {
  // Both axes list id 1, but the category axis lists it second. Only an axis's first id counts, so
  // the category axis answers to 7 and the title "Wrong" must not be picked.
  std::string axes =
      "<c:catAx><c:axId val=\"7\"/><c:axId val=\"1\"/><c:title><c:tx><c:rich><a:p><a:r><a:t>Wrong</a:t></a:r></a:p>"
      "</c:rich></c:tx></c:title></c:catAx>"
      "<c:valAx><c:axId val=\"1\"/><c:title><c:tx><c:rich><a:p><a:r><a:t>Units</a:t></a:r></a:p></c:rich></c:tx>"
      "</c:title></c:valAx>";
  auto chart =
      read_workbook_chart(chart_part("<c:barChart><c:ser/><c:axId val=\"1\"/><c:axId val=\"7\"/></c:barChart>"
                                     "<c:pieChart><c:ser/><c:axId val=\"1\"/></c:pieChart>" +
                                     axes));
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->series.size(), 2u);
  // The bar group names axes 1 and 7; its first id, 1, leads to the value axis.
  EXPECT_EQ(chart->series[0].axis_title, "Units");
  // A pie series gets no axis title, even though its group names the same axis 1.
  EXPECT_EQ(chart->series[1].axis_title, "");
}

TEST(WorkbookChart, PointLimitWarnsWithThreeSeries) {
  std::string big = "<c:val><c:numCache>";
  for (int i = 0; i < 30'000; ++i) big += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>1</c:v></c:pt>";
  big += "</c:numCache></c:val>";
  // The two empty series still count towards the limit. With one series it would be 49,999 and
  // nothing would be dropped; with three it is 24,999, so 30,000 - 24,999 = 5,001 points go.
  std::string plot = "<c:lineChart><c:ser>" + big + "</c:ser><c:ser/><c:ser/></c:lineChart>";
  testing::internal::CaptureStderr();
  auto chart = read_workbook_chart(chart_part(plot));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vellith: dropping 5001 chart points with an index of 24999 or more\n");
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->series[0].values.size(), 24'999u);
}

TEST(WorkbookChart, DataTableFromCaches) {
  // The first series has no categories; the second's are used. Names: cached before literal.
  std::string plot = "<c:barChart><c:ser><c:tx><c:v>Lit</c:v></c:tx><c:val>" + num_cache({{"0", "1"}, {"1", "2"}}) +
                     "</c:val></c:ser><c:ser><c:tx><c:strRef><c:f>B1</c:f>" + num_cache({{"0", "Cached"}}, "strCache") +
                     "</c:strRef></c:tx><c:cat>" + num_cache({{"0", "a"}, {"1", "b"}}, "strCache") + "</c:cat><c:val>" +
                     num_cache({{"0", "3"}}) + "</c:val></c:ser></c:barChart>";
  auto chart = read_workbook_chart(chart_part(plot));
  ASSERT_TRUE(chart);
  auto t = workbook_chart_data_table(*chart);
  ASSERT_TRUE(t);
  // The corner is empty because these categories have no header text, and the second series, one
  // point short, leaves its last cell empty.
  EXPECT_EQ(t->rows, (Rows{{"", "Lit", "Cached"}, {"a", "1", "3"}, {"b", "2", ""}}));
  // The node takes its class name from the chart's kind, so the spelling of the kind strings is
  // visible to whatever reads the document.
  DocNode node = workbook_chart_node(*chart, t);
  ASSERT_TRUE(node.get<node::ChartPicture>());
  EXPECT_EQ(node.get<node::ChartPicture>()->class_name, "bar_chart");

  std::string levels =
      "<c:barChart><c:ser><c:cat><c:multiLvlStrRef><c:multiLvlStrCache><c:lvl><c:pt idx=\"0\"><c:v>Q1</c:v></c:pt>"
      "<c:pt idx=\"1\"><c:v>Q2</c:v></c:pt></c:lvl><c:lvl><c:pt idx=\"0\"><c:v>2023</c:v></c:pt></c:lvl>"
      "</c:multiLvlStrCache></c:multiLvlStrRef></c:cat><c:val>" +
      num_cache({{"0", "5"}, {"1", "6"}}) + "</c:val></c:ser></c:barChart>";
  auto lv = read_workbook_chart(chart_part(levels));
  auto lt = workbook_chart_data_table(*lv);
  ASSERT_TRUE(lt);
  // The year has a point at index 0 only and is repeated for Q2. The series has no name, so the
  // whole header row is empty but still present.
  EXPECT_EQ(lt->rows, (Rows{{"", "", ""}, {"2023", "Q1", "5"}, {"2023", "Q2", "6"}}));
  // Both category levels count as row headers; only the value cell does not.
  EXPECT_EQ(lt->spans->row_header[1], (std::vector<uint8_t>{1, 1, 0}));
}

// Binds the prefixes that the anchor fragments below rely on.
std::string drawing(const std::string& anchors) {
  return R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" )"
         R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
         R"(xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart">)" +
         anchors + "</xdr:wsDr>";
}

// Takes the column and row as strings so that signed, padded and overflowing numbers can be
// written too.
std::string cell(const char* tag, const std::string& col, const std::string& row) {
  return std::string("<xdr:") + tag + "><xdr:col>" + col + "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + row +
         "</xdr:row></xdr:" + tag + ">";
}

// The description is blank on purpose, so the alternative text has to come from the title, with
// its spaces trimmed.
const std::string kPic = R"(<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="P" descr="  " title=" Logo "/></xdr:nvPicPr>)"
                         R"(<xdr:blipFill><a:blip r:embed="rId1"/></xdr:blipFill></xdr:pic>)";
const std::string kChartFrame =
    R"(<xdr:graphicFrame><a:graphic><a:graphicData><c:chart r:id="rId9"/></a:graphicData></a:graphic></xdr:graphicFrame>)";

TEST(DrawingAnchors, RangesAndContent) {
  auto anchors = read_drawing_anchors(
      drawing("<xdr:oneCellAnchor>" + cell("from", "2", "5") + kPic + "</xdr:oneCellAnchor>" +  //
              "<xdr:twoCellAnchor>" + cell("from", "1", "1") + cell("to", "4", "10") + kChartFrame +
              "</xdr:twoCellAnchor>" + "<xdr:twoCellAnchor>" + cell("from", "+3", " 3 ") + cell("to", "-1", "2") +
              kPic + kChartFrame + "</xdr:twoCellAnchor>" + "<xdr:twoCellAnchor>" + cell("from", "-1", "2") + kPic +
              "</xdr:twoCellAnchor>" + "<xdr:absoluteAnchor>" + kPic + "</xdr:absoluteAnchor>" +
              "<mc:AlternateContent xmlns:mc=\"urn:mc\"><xdr:oneCellAnchor>" + cell("from", "0", "0") + kPic +
              "</xdr:oneCellAnchor></mc:AlternateContent>"));
  // Six anchors are written and four come back. The one wrapped in AlternateContent is not among
  // them: its cell 0, 0 would end at column 1, but the last entry ends at 0.
  ASSERT_EQ(anchors.size(), 4u);
  EXPECT_FALSE(anchors[0].is_chart);
  EXPECT_EQ(anchors[0].rel_id, "rId1");
  EXPECT_EQ(anchors[0].alt_text, std::optional<std::string>("Logo"));
  // Ends are exclusive, so a picture anchored at column 2, row 5 alone ends at column 3, row 6.
  EXPECT_EQ(
      (std::vector<uint64_t>{anchors[0].from_col, anchors[0].from_row, anchors[0].to_col_end, anchors[0].to_row_end}),
      (std::vector<uint64_t>{2, 5, 3, 6}));
  EXPECT_TRUE(anchors[1].is_chart);
  EXPECT_EQ(anchors[1].rel_id, "rId9");
  // The chart frame has no properties element, so there is no alternative text, which differs from
  // an empty one.
  EXPECT_FALSE(anchors[1].alt_text);
  EXPECT_EQ(anchors[1].to_col_end, 5u);
  EXPECT_EQ(anchors[1].to_row_end, 11u);
  // A picture beside a chart frame wins; an unreadable `to` makes the range the `from` cell.
  EXPECT_FALSE(anchors[2].is_chart);
  // Both "+3" and " 3 " are read as 3. White space is accepted in cell numbers, though not in the
  // point indexes of a chart cache.
  EXPECT_EQ(
      (std::vector<uint64_t>{anchors[2].from_col, anchors[2].from_row, anchors[2].to_col_end, anchors[2].to_row_end}),
      (std::vector<uint64_t>{3, 3, 4, 4}));
  // Start and end are equal, so with exclusive ends this range covers no cell.
  EXPECT_EQ((std::vector<uint64_t>{anchors[3].from_col, anchors[3].to_col_end}), (std::vector<uint64_t>{0, 0}));
}

// Ends past the last cell number stay there instead of wrapping to 0, and a `to` above or left of
// `from` leaves the range the `from` cell.
TEST(DrawingAnchors, EndsSaturateAndBackwardRangesKeepTheFromCell) {
  struct Case {
    std::string from_col, from_row, to_col, to_row;
    std::vector<uint64_t> want;  // from column, from row, end column, end row
  };
  // This is the largest 64-bit unsigned value, so adding one for the exclusive end would wrap to
  // 0.
  const std::string max = "18446744073709551615";
  // Columns and rows saturate separately: a last column with row 9 still ends at row 10. A bad end
  // is dropped as a whole, though: from 5, 5 to 2, 8 ends at 6, 6 and not at 6, 9. An unreadable
  // column likewise discards the valid row 4 beside it.
  const std::vector<Case> cases = {
      {"0", "0", max, max, {0, 0, UINT64_MAX, UINT64_MAX}},
      {"2", "3", max, "9", {2, 3, UINT64_MAX, 10}},
      {"5", "5", "2", "8", {5, 5, 6, 6}},
      {"5", "5", "8", "2", {5, 5, 6, 6}},
      {"5", "5", "5", "5", {5, 5, 6, 6}},
      {max, max, max, max, {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX}},
      {"1", "1", "18446744073709551616", "4", {1, 1, 2, 2}},  // an overflowing `to` reads as none
  };
  std::string body;
  for (const auto& c : cases)
    body += "<xdr:twoCellAnchor>" + cell("from", c.from_col, c.from_row) + cell("to", c.to_col, c.to_row) + kPic +
            "</xdr:twoCellAnchor>";
  auto anchors = read_drawing_anchors(drawing(body));
  // This has to stop the test on a mismatch, because the loop below indexes the anchors by case
  // number.
  ASSERT_EQ(anchors.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& a = anchors[i];
    EXPECT_EQ((std::vector<uint64_t>{a.from_col, a.from_row, a.to_col_end, a.to_row_end}), cases[i].want) << i;
  }
}

TEST(DrawingAnchors, PicturesInFramesAndMissingEmbeds) {
  // Each anchor pairs a chart frame with an image reference unlike the usual one: the first sits
  // in a graphic frame, the second uses a link instead of an embed. One entry comes back and it is
  // a chart, so neither image is reported as a picture.
  auto framed = read_drawing_anchors(drawing("<xdr:oneCellAnchor>" + cell("from", "0", "0") +
                                             R"(<xdr:graphicFrame><a:blip r:embed="rIdX"/></xdr:graphicFrame>)" +
                                             kChartFrame + "</xdr:oneCellAnchor>" + "<xdr:oneCellAnchor>" +
                                             cell("from", "0", "0") + R"(<xdr:pic><a:blip r:link="rIdL"/></xdr:pic>)" +
                                             kChartFrame + "</xdr:oneCellAnchor>"));
  ASSERT_EQ(framed.size(), 1u);
  EXPECT_TRUE(framed[0].is_chart);
  // Broken XML gives an empty list, the same result as a drawing with no usable anchors.
  EXPECT_TRUE(read_drawing_anchors("<wsDr").empty());
}

TEST(DrawingAnchors, AltTextOfPropertiesElement) {
  auto doc = detail::parse_xml_document(
      R"(<r><cNvPr descr=" Chart of sales " title="T"/><cNvPr descr="" title=" Word "/><cNvPr descr=" "/></r>)");
  ASSERT_TRUE(doc);
  auto kids = doc->child_elements(0);
  // The description wins over the title when it has text. An empty one falls through to the title,
  // as the second element shows, and if neither has text there is no value at all.
  EXPECT_EQ(drawing_alt_text(*doc, kids[0]), std::optional<std::string>("Chart of sales"));
  EXPECT_EQ(drawing_alt_text(*doc, kids[1]), std::optional<std::string>("Word"));
  EXPECT_FALSE(drawing_alt_text(*doc, kids[2]));
}

}  // namespace
}  // namespace vellith
