// The slide chart reader: classes, titles, date categories, value texts, series order and the
// charts that keep their classes but lose their table.
#include <gtest/gtest.h>

#include "vellith/backend/pptx/model.h"

using namespace vellith;

namespace {

// Writes small chart parts from XML fragments and checks the classes, titles and tables that two
// readers return. For ordinary charts, pts and series fill the plot that chart_part wraps for
// read_slide_chart_part; for the newer chartex form, cx_lvl and cx_series feed chartex, which
// parses the XML before it calls its reader. In the tables row 0 holds the headings and the
// category columns come before the values. Fragments are inserted as they stand, so callers must
// pass text that is already valid XML.
std::string chart_part(const std::string& plot, const std::string& title = {}, const std::string& root_extra = {}) {
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" +
         root_extra + "<c:chart>" + title + "<c:plotArea>" + plot + "</c:plotArea></c:chart></c:chartSpace>";
}

std::string pts(const std::vector<std::string>& values, const std::string& cache = "numCache") {
  // The stated count equals the number of points, and the indexes run from 0 without gaps.
  std::string s = "<c:" + cache + "><c:ptCount val=\"" + std::to_string(values.size()) + "\"/>";
  for (size_t k = 0; k < values.size(); ++k)
    s += "<c:pt idx=\"" + std::to_string(k) + "\"><c:v>" + values[k] + "</c:v></c:pt>";
  return s + "</c:" + cache + ">";
}

std::string series(int order, const std::string& name, const std::vector<std::string>& cats,
                   const std::vector<std::string>& vals) {
  // The idx value is 0 in every series, so just the order value can tell two series apart when
  // they are sorted. Categories are written as number references even when a test passes letters.
  return "<c:ser><c:idx val=\"0\"/><c:order val=\"" + std::to_string(order) + "\"/><c:tx><c:v>" + name +
         "</c:v></c:tx><c:cat><c:numRef>" + pts(cats) + "</c:numRef></c:cat><c:val><c:numRef>" + pts(vals) +
         "</c:numRef></c:val></c:ser>";
}

std::vector<std::string> column(const TableRecord& t, size_t c) {
  std::vector<std::string> out;
  // A row too short for the column gives a marker text, so the comparison fails with a readable
  // difference instead of reading past the row.
  for (const auto& r : t.rows) out.push_back(c < r.size() ? r[c] : "<none>");
  return out;
}

}  // namespace

TEST(PptxChartReader, ClassesAndTitles) {
  // Classes are listed in order of first appearance and without repeats: bar, line and 3-D bar
  // give bar_chart and line_chart. A plot with no chart element still gets other_chart. A line
  // break in a rich title becomes the character 0x0B.
  struct Case {
    const char* what;
    std::string plot, title;
    std::vector<std::string> classes;
    std::optional<std::string> expect_title;
  } cases[] = {
      {"bar and line", "<c:barChart/><c:lineChart/><c:bar3DChart/>", "", {"bar_chart", "line_chart"}, std::nullopt},
      {"no kind", "<c:catAx/>", "", {"other_chart"}, std::nullopt},
      {"doughnut and radar", "<c:doughnutChart/><c:radarChart/>", "", {"pie_chart", "other_chart"}, std::nullopt},
      {"rich title with a break",
       "<c:pieChart/>",
       "<c:title><c:tx><c:rich><a:p><a:r><a:t>Q1</a:t></a:r><a:br/><a:r><a:t>sales</a:t></a:r></a:p></c:rich></c:tx>"
       "</c:title>",
       {"pie_chart"},
       "Q1\x0Bsales"},
      {"title from a reference",
       "<c:pieChart/>",
       "<c:title><c:tx><c:strRef><c:f>A1</c:f><c:strCache><c:pt idx=\"0\"><c:v>Ref</c:v></c:pt></c:strCache>"
       "</c:strRef></c:tx></c:title>",
       {"pie_chart"},
       "Ref"},
  };
  for (const auto& c : cases) {
    auto rec = pptx::read_slide_chart_part(chart_part(c.plot, c.title));
    ASSERT_TRUE(rec) << c.what;
    EXPECT_EQ(rec->classes, c.classes) << c.what;
    EXPECT_EQ(rec->title, c.expect_title) << c.what;
  }
  // Neither a root with an undeclared prefix and no plot area nor text that is not XML gives a
  // record.
  EXPECT_FALSE(pptx::read_slide_chart_part("<c:chartSpace><c:chart/></c:chartSpace>"));
  EXPECT_FALSE(pptx::read_slide_chart_part("not xml"));
}

TEST(PptxChartReader, ValueTexts) {
  // Numbers are rewritten, not copied. Whole values are spelled out even at 1e21, small ones
  // change to an exponent between 0.0001 and 0.00001234, the exponent has at least two digits, and
  // negative zero loses its sign.
  struct Case {
    std::string v, expect;
  } cases[] = {{"42", "42"},
               {"-3", "-3"},
               {"1e21", "1000000000000000000000"},
               {"0.00001234", "1.234e-05"},
               {"0.0001", "0.0001"},
               {"3.14", "3.14"},
               {"1234.5", "1234.5"},
               {"-0", "0"},
               {"2.5e-123", "2.5e-123"}};
  for (const auto& c : cases) {
    auto rec = pptx::read_slide_chart_part(chart_part("<c:barChart>" + series(0, "S", {"a"}, {c.v}) + "</c:barChart>"));
    ASSERT_TRUE(rec && rec->table) << c.v;
    // Row 0 holds the headings and column 0 the category, so the single value stands at row 1,
    // column 1.
    EXPECT_EQ(rec->table->rows.at(1).at(1), c.expect) << c.v;
  }
}

TEST(PptxChartReader, DateCategories) {
  // The axis id 7 ties the plot to the axis that each case below adds, and that axis decides
  // whether the categories are dates.
  const std::string axes =
      "<c:barChart>" + series(0, "S", {"45000", "45000.75", "1", "59", "60", "61"}, {"1", "2", "3", "4", "5", "6"}) +
      "<c:axId val=\"7\"/></c:barChart>";
  auto dated = pptx::read_slide_chart_part(chart_part(axes + "<c:dateAx><c:axId val=\"7\"/></c:dateAx>"));
  ASSERT_TRUE(dated && dated->table);
  // Day 1 is 1900-01-01, and the fraction .75 is 18:00. Serial 60 stands for 29 February 1900, a
  // day that never existed, so it gives 28 February like 59, and 61 goes on with 1 March.
  EXPECT_EQ(column(*dated->table, 0), (std::vector<std::string>{"", "2023-03-15", "2023-03-15T18:00:00", "1900-01-01",
                                                                "1900-02-28", "1900-02-28", "1900-03-01"}));
  // A category axis with a time-of-day format keeps the numbers.
  auto timed = pptx::read_slide_chart_part(
      chart_part(axes + "<c:catAx><c:axId val=\"7\"/><c:numFmt formatCode=\"mm:ss\" sourceLinked=\"0\"/></c:catAx>"));
  ASSERT_TRUE(timed && timed->table);
  EXPECT_EQ(column(*timed->table, 0)[1], "45000");
  // The bracketed locale prefix does not keep the format from being recognised as a date, even on
  // a category axis.
  auto ymd = pptx::read_slide_chart_part(chart_part(
      axes + "<c:catAx><c:axId val=\"7\"/><c:numFmt formatCode=\"[$-409]yyyy-mm-dd\" sourceLinked=\"0\"/></c:catAx>"));
  ASSERT_TRUE(ymd && ymd->table);
  EXPECT_EQ(column(*ymd->table, 0)[1], "2023-03-15");
}

TEST(PptxChartReader, SeriesOrderAndTablelessCharts) {
  // The series are written in reverse, so the headings can come out as Early, Late just by sorting
  // on the order values 1 and 2.
  auto rec = pptx::read_slide_chart_part(chart_part("<c:barChart>" + series(2, "Late", {"a"}, {"2"}) +
                                                    series(1, "Early", {"a"}, {"1"}) + "</c:barChart>"));
  ASSERT_TRUE(rec && rec->table);
  EXPECT_EQ(rec->table->rows.at(0), (std::vector<std::string>{"", "Early", "Late"}));

  // The series has a value but no order, name or categories. The chart keeps its class and loses
  // its table.
  auto no_order = pptx::read_slide_chart_part(
      chart_part("<c:barChart><c:ser><c:val><c:numRef>" + pts({"1"}) + "</c:numRef></c:val></c:ser></c:barChart>"));
  ASSERT_TRUE(no_order);
  EXPECT_EQ(no_order->classes, (std::vector<std::string>{"bar_chart"}));
  EXPECT_FALSE(no_order->table);

  // One value that is not a number costs the whole table here. The chartex reader below differs:
  // it keeps such a text in its cell.
  auto not_number =
      pptx::read_slide_chart_part(chart_part("<c:barChart>" + series(0, "S", {"a"}, {"n/a"}) + "</c:barChart>"));
  ASSERT_TRUE(not_number);
  EXPECT_FALSE(not_number->table);
}

namespace {

const std::string kCx = "http://schemas.microsoft.com/office/drawing/2014/chartex";

// The added root declares both prefixes, so fragments can use them freely. XML that does not parse
// gives an empty result, which the callers' assertions report.
std::optional<pptx::ChartRecord> chartex(const std::string& inner) {
  auto d = detail::parse_xml_document("<cx:chartSpace xmlns:cx=\"" + kCx +
                                      "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" + inner +
                                      "</cx:chartSpace>");
  if (!d) return std::nullopt;
  return pptx::read_chartex_part(*d);
}

std::string cx_series(const std::string& layout, const std::string& data_id, const std::string& name = {}) {
  return "<cx:series layoutId=\"" + layout + "\">" +
         (name.empty() ? std::string() : "<cx:tx><cx:txData><cx:v>" + name + "</cx:v></cx:txData></cx:tx>") +
         (data_id.empty() ? std::string() : "<cx:dataId val=\"" + data_id + "\"/>") + "</cx:series>";
}

std::string cx_lvl(const std::vector<std::pair<std::string, std::string>>& pts) {
  // The stated count is fixed at 9 whatever the number of points, so expected row counts must come
  // from the points themselves. Indexes are passed as text to allow malformed ones.
  std::string s = "<cx:lvl ptCount=\"9\">";
  for (const auto& [idx, v] : pts) s += "<cx:pt idx=\"" + idx + "\">" + v + "</cx:pt>";
  return s + "</cx:lvl>";
}

}  // namespace

TEST(PptxChartex, ClassesOfTheSeriesLayouts) {
  // Two sunbursts give pie_chart once, while a tree map and an empty region both fall back to
  // other_chart. No series names any data, so no table is expected.
  struct Case {
    const char* what;
    std::string series;
    std::vector<std::string> classes;
  } cases[] = {
      {"tree map", cx_series("treemap", ""), {"other_chart"}},
      {"sunburst twice and funnel",
       cx_series("sunburst", "") + cx_series("sunburst", "") + cx_series("funnel", ""),
       {"pie_chart", "bar_chart"}},
      {"box and map", cx_series("boxWhisker", "") + cx_series("regionMap", ""), {"box_plot", "geographical_map"}},
      {"no series", "", {"other_chart"}},
  };
  for (const auto& c : cases) {
    auto rec = chartex("<cx:chart><cx:plotArea><cx:plotAreaRegion>" + c.series +
                       "</cx:plotAreaRegion></cx:plotArea></cx:chart>");
    ASSERT_TRUE(rec) << c.what;
    EXPECT_EQ(rec->classes, c.classes) << c.what;
    EXPECT_FALSE(rec->table) << c.what;
  }
  // Elements of the right name in another namespace do not count.
  auto other = chartex("<c:chart xmlns:c=\"urn:x\"><cx:plotArea/></c:chart>");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->classes, (std::vector<std::string>{"other_chart"}));
}

TEST(PptxChartex, TitlesPointsAndColumns) {
  // In the val dimension just the indexes 0 and 2 count. The forms "+1", " 1" and "1.0" are not
  // taken as 1, and 100000 adds no row, so the cell for b stays empty.
  const std::string data =
      "<cx:chartData><cx:data id=\"0\"><cx:strDim type=\"cat\">" + cx_lvl({{"0", "a"}, {"1", "b"}, {"2", "c"}}) +
      cx_lvl({{"0", "G"}}) + "</cx:strDim><cx:numDim type=\"val\">" +
      cx_lvl({{"2", " 7 "}, {"0", "1e3"}, {"+1", "9"}, {" 1", "9"}, {"1.0", "9"}, {"100000", "9"}}) +
      "</cx:numDim><cx:numDim type=\"size\">" + cx_lvl({{"0", "abc"}, {"1", "0.1"}}) +
      "</cx:numDim></cx:data><cx:data id=\"1\"><cx:strDim type=\"cat\">" + cx_lvl({{"0", "other"}}) +
      "</cx:strDim><cx:numDim type=\"val\">" + cx_lvl({{"0", "5"}}) + "</cx:numDim></cx:data></cx:chartData>";
  // The title offers plain text data and rich text, and the plain one is used. The two paragraphs
  // of the axis title are joined by a line feed.
  auto rec = chartex(data +
                     "<cx:chart><cx:title><cx:tx><cx:txData><cx:v>Used</cx:v></cx:txData><cx:rich><a:p><a:r><a:t>No"
                     "</a:t></a:r></a:p></cx:rich></cx:tx></cx:title><cx:plotArea><cx:plotAreaRegion>" +
                     cx_series("waterfall", "0", "Sales") + cx_series("funnel", "1", "More") +
                     "</cx:plotAreaRegion><cx:axis id=\"0\"><cx:catScaling/><cx:title><cx:tx><cx:rich><a:p><a:r><a:t>"
                     "Kind</a:t></a:r></a:p><a:p><a:r><a:t>s</a:t></a:r></a:p></cx:rich></cx:tx></cx:title>"
                     "</cx:axis></cx:plotArea></cx:chart>");
  ASSERT_TRUE(rec);
  // Waterfall and funnel both map to the bar class, which is listed once.
  EXPECT_EQ(rec->classes, (std::vector<std::string>{"bar_chart"}));
  EXPECT_EQ(rec->title, "Used");
  ASSERT_TRUE(rec->table);
  // The last level comes first and carries the axis title; the second series' categories are not used.
  EXPECT_EQ(rec->table->rows.at(0), (std::vector<std::string>{"Kind\ns", "", "Sales (val)", "Sales (size)", "More"}));
  // The series with two dimensions gets the dimension type in its headings, the one with a single
  // dimension just its name. Here 1e3 is written out as 1000, while abc stays as text.
  EXPECT_EQ(rec->table->rows.at(1), (std::vector<std::string>{"G", "a", "1000", "abc", "5"}));
  // The outer level has a single point at index 0, and its G is carried down to the rows below.
  // The second series has no value past its first point, so its cells stay empty.
  EXPECT_EQ(rec->table->rows.at(2), (std::vector<std::string>{"G", "b", "", "0.1", ""}));
  // The blanks around the 7 are removed before it is read as a number.
  EXPECT_EQ(rec->table->rows.at(3), (std::vector<std::string>{"G", "c", "7", "", ""}));
}
