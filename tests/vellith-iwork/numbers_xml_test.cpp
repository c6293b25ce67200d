// The Numbers reader of the XML form, through the package entry: sheets from workspaces with
// number, date, boolean and text cells, a chart with its chart share, a picture and a sticky
// note; grid rows with spans, covered cells and column counts; the declared-size limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/backend/iwork/xml.h"
#include "vellith/source.h"

using namespace vellith;
using namespace vellith::iwork;

namespace {

// Writes Numbers indexes as strings, packs them and compares the sheets read from them. Most tests
// go through read, which stops at numbers_xml_convert; a few call iwork_convert to see the
// finished nodes or the error. A table's cells are one flat list, and the count in each grid row
// cuts it into rows, so table takes cells and counts separately. Chart values are not in the index
// but in a share member, for which kShare serves. cells_of turns a table into strings that show
// row, column, span and text.
const char* kNs =
    "xmlns:sf=\"http://developer.apple.com/namespaces/sf\" xmlns:sfa=\"http://developer.apple.com/namespaces/sfa\" "
    "xmlns:ls=\"http://developer.apple.com/namespaces/ls\"";

// The body is placed under the root without escaping and has to be well-formed, with no prefixes
// beyond sf, sfa and ls.
std::string index_xml(const std::string& body) {
  return std::string("<?xml version=\"1.0\"?><ls:document ") + kNs + ">" + body + "</ls:document>";
}

// Frames decide the order of tables in a sheet, by top edge first. A table without one comes
// before the framed ones, while in the Keynote reader a drawable without a frame goes last.
std::string geometry(double x, double y, double w, double h) {
  return "<sf:geometry><sf:position sfa:x=\"" + std::to_string(x) + "\" sfa:y=\"" + std::to_string(y) +
         "\"/><sf:size sfa:w=\"" + std::to_string(w) + "\" sfa:h=\"" + std::to_string(h) + "\"/></sf:geometry>";
}

// The text goes into an attribute as it is, so it can't contain quotes, ampersands or angle
// brackets.
std::string t(const std::string& s) { return "<sf:t><sf:ct sfa:s=\"" + s + "\"/></sf:t>"; }

// A table of `rows` x `cols` whose grid rows hold the given counts of the given cell elements.
std::string table(const std::string& attrs, const std::string& grid_attrs, const std::string& cells,
                  const std::vector<int>& row_counts, const std::string& frame = "", const std::string& columns = "") {
  // The counts need not agree with the number of cells or with numrows. The grid tests give wrong
  // ones on purpose.
  std::string rows;
  for (int n : row_counts) rows += "<sf:grid-row sf:nc=\"" + std::to_string(n) + "\"/>";
  return "<sf:tabular-info>" + frame + "<sf:tabular-model " + attrs + "><sf:grid " + grid_attrs + ">" + columns +
         "<sf:datasource>" + cells + "</sf:datasource><sf:rows>" + rows +
         "</sf:rows></sf:grid></sf:tabular-model>"
         "</sf:tabular-info>";
}

// Returns whatever was read, and an empty list after recording the failure, so a caller has to
// check the size before it takes an element.
std::vector<NumbersSheet> read(const std::string& body,
                               const std::vector<std::pair<std::string, std::string>>& more = {}) {
  std::vector<std::pair<std::string, std::string>> members{{"index.xml", index_xml(body)}};
  members.insert(members.end(), more.begin(), more.end());
  auto package = open_zip_package(ptest::make_zip_of(members));
  EXPECT_TRUE(package.has_value());
  auto sheets = numbers_xml_convert(*package, "index.xml");
  EXPECT_TRUE(sheets.has_value()) << (sheets ? "" : display(sheets.error()));
  return sheets ? std::move(*sheets) : std::vector<NumbersSheet>{};
}

// A cell prints as "row,column+span text", so "0,2+2 c" is a cell in the third column that covers
// two. Empty and covered cells are not stored and show only as gaps in the column numbers.
std::vector<std::string> cells_of(const NumbersTable& table) {
  std::vector<std::string> out;
  for (const auto& c : table.cells)
    out.push_back(std::to_string(c.row) + "," + std::to_string(c.column) + "+" + std::to_string(c.column_span) + " " +
                  c.text);
  return out;
}

// A property list with odd entries among the good ones: a boolean as column name, which reads
// "True", a string where a number belongs, which gives no value, a number with blanks, which is
// read, a row shorter than the others, and a stray string among the rows, which is passed over.
const char* kShare =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\"><dict>"
    "<key>columns</key><array><string>Q1</string><string>Q2</string><true/></array>"
    "<key>rows</key><array><dict><key>rowName</key><string>North</string><key>rowValues</key>"
    "<array><real>1.5</real><integer>2</integer><string>x</string></array></dict>"
    "<dict><key>rowName</key><string>South</string><key>rowValues</key><array><real> 3 </real></array></dict>"
    "<string>ignored</string></array></dict></plist>";

TEST(NumbersXml, AWorkbook) {
  // The picture lies in the layers of the page information, while the table, the chart and the
  // note stand directly in the workspace. Both places have to be searched.
  std::string sheet1 =
      "<ls:workspace ls:workspace-name=\"Budget\"><ls:page-info><sf:layers><sf:layer><sf:drawables>"
      "<sf:image>" +
      geometry(0, 400, 10, 10) +
      "<sf:data sf:path=\"Data/logo.png\"/></sf:image></sf:drawables></sf:layer></sf:layers></ls:page-info>" +
      table("sf:name=\"Costs\" sf:num-header-rows=\"1\" sf:num-header-columns=\"1\"",
            "sf:numrows=\"3\" sf:numcols=\"3\"",
            t("Item") + t("Amount") + t("Paid") + t("Rent") + "<sf:n sf:v=\"1200.5\"/><sf:b sf:v=\"1\"/>" + t("Due") +
                "<sf:d sf:cell-date=\"757382400\"/><sf:cb sf:v=\"0\"/>",
            {3, 3, 3}, geometry(0, 0, 300, 60)) +
      "<sf:chart-info sf:chart-type=\"2\">" + geometry(0, 100, 300, 200) +
      "<sf:chart-name sfa:string=\" Spend \"/><sf:entity-id sfa:string=\"Charts/c1\"/>"
      "<sf:chart-row_names><sf:e sfa:string=\"r1\"/></sf:chart-row_names>"
      "<sf:chart-column_names><sf:e sfa:string=\"c1\"/></sf:chart-column_names>"
      "<sf:formula-chart-model sf:chart-direction=\"0\"/></sf:chart-info>"
      "<sf:sticky-note>" +
      geometry(400, 0, 50, 50) +
      "<sf:p>Check</sf:p><sf:p>  rent  </sf:p><sf:p> </sf:p></sf:sticky-note></ls:workspace>";
  // A workspace without a name or content is still a sheet.
  std::string sheet2 = "<ls:workspace/>";
  // The image bytes are not a real picture. At this level only the path is checked, and the sheet
  // keeps the picture all the same.
  auto sheets = read(sheet1 + sheet2, {{"Charts/c1.chrtshr", kShare}, {"Data/logo.png", "not a png"}});
  ASSERT_EQ(sheets.size(), 2u);
  const auto& s = sheets[0];
  EXPECT_EQ(s.name, "Budget");
  ASSERT_EQ(s.tables.size(), 1u);
  EXPECT_EQ(s.tables[0].name, "Costs");
  EXPECT_EQ(s.tables[0].header_rows, 1u);
  EXPECT_EQ(s.tables[0].header_columns, 1u);
  // Nine cells and three counts of 3 fill the grid row by row. The date is in seconds from the
  // start of 2001, and 757382400 of them make 8766 days, which is 2025-01-01.
  EXPECT_EQ(cells_of(s.tables[0]),
            (std::vector<std::string>{"0,0+1 Item", "0,1+1 Amount", "0,2+1 Paid", "1,0+1 Rent", "1,1+1 1200.5",
                                      "1,2+1 True", "2,0+1 Due", "2,1+1 2025-01-01 00:00:00", "2,2+1 False"}));
  ASSERT_EQ(s.charts.size(), 1u);
  const auto& chart = s.charts[0];
  EXPECT_EQ(chart.kind, "bar_chart");
  EXPECT_EQ(chart.title, "Spend");
  // The share's names replace the index's; read by rows, one series per row.
  EXPECT_EQ(chart.categories, (std::vector<std::string>{"Q1", "Q2", "True"}));
  ASSERT_EQ(chart.series.size(), 2u);
  EXPECT_EQ(chart.series[0].name, "North");
  EXPECT_EQ(chart.series[0].values, (std::vector<std::optional<double>>{1.5, 2.0, std::nullopt}));
  // The row South has one value for three categories, so the other two places are filled with
  // empty ones.
  EXPECT_EQ(chart.series[1].values, (std::vector<std::optional<double>>{3.0, std::nullopt, std::nullopt}));
  ASSERT_EQ(s.comments.size(), 1u);
  // The paragraphs are trimmed and joined by a line break, and the blank third one adds nothing.
  // Keynote sticky notes are joined by a blank instead.
  EXPECT_EQ(s.comments[0].text, "Check\nrent");
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictures[0].path, "Data/logo.png");
  // The reader leaves the name empty. The name "Sheet 2" seen below is made later, on the way to
  // the nodes.
  EXPECT_EQ(sheets[1].name, "");

  // Through the entry: one page per sheet, the break only between them.
  std::string zip = ptest::make_zip_of({{"index.xml", index_xml(sheet1 + sheet2)}, {"Charts/c1.chrtshr", kShare}});
  auto doc = iwork_convert(from_bytes("book.numbers", InputFormat::numbers, std::string_view(zip)));
  ASSERT_TRUE(doc.has_value()) << display(doc.error());
  std::vector<std::string> kinds;
  for (const auto& n : doc->nodes) {
    if (auto* p = n.get<node::PageInfo>()) kinds.push_back("page " + std::to_string(p->page_no));
    if (auto* g = n.get<node::Group>()) kinds.push_back(*g->name + " " + std::to_string(g->children.size()));
    if (n.get<node::PageBreak>()) kinds.push_back("break");
    if (auto* c = n.get<node::Comment>()) kinds.push_back("comment " + c->name + " " + c->text);
  }
  // The comment stands beside the group and not in it, and is numbered within its sheet. The empty
  // second sheet keeps its page and a group without children.
  EXPECT_EQ(kinds, (std::vector<std::string>{"page 1", "Budget 3", "comment comment-Budget-1 Check\nrent", "break",
                                             "page 2", "Sheet 2 0"}));
  // The range includes both ends, so {2, 2} is the second page alone. Its number stays 2, and no
  // break is written because no other page is there.
  auto selected = iwork_convert(from_bytes("book.numbers", InputFormat::numbers, std::string_view(zip)),
                                std::pair<uint64_t, uint64_t>{2, 2});
  ASSERT_TRUE(selected.has_value());
  ASSERT_EQ(selected->nodes.size(), 2u);
  EXPECT_EQ(selected->nodes[0].get<node::PageInfo>()->page_no, 2u);
}

TEST(NumbersXml, GridRows) {
  struct Case {
    const char* what;
    std::string table;
    std::vector<std::string> cells;
  };
  // Tells how many cells each column holds: one in the first and two in the second. With the rows
  // {2, 1}, a and b fill row 0 and use up the first column, so c goes to column 1 of the next row.
  const std::string columns_12 = "<sf:columns><sf:grid-column sf:nc=\"1\"/><sf:grid-column sf:nc=\"2\"/></sf:columns>";
  // Three counts for a grid of two columns. They do not fit and are ignored, so c goes to column 0
  // as it would without counts.
  const std::string columns_3 =
      "<sf:columns><sf:grid-column sf:nc=\"1\"/><sf:grid-column sf:nc=\"1\"/><sf:grid-column sf:nc=\"1\"/>"
      "</sf:columns>";
  // A cell takes up its columns whether or not it is stored: the blank one with span 2 moves "z"
  // to column 2. A span is cut at the edge, so 3 at the last of three columns becomes 1. A row
  // that claims 5 cells when one is left gives that one, and the next row gets nothing.
  const std::vector<Case> cases = {
      {"a covered placeholder moves on one column",
       table("", "sf:numrows=\"1\" sf:numcols=\"3\"", t("a") + "<sf:s/>" + t("b"), {3}),
       {"0,0+1 a", "0,2+1 b"}},
      {"a span at the last column is cut",
       table("", "sf:numrows=\"1\" sf:numcols=\"3\"",
             t("a") + t("b") + "<sf:t sf:col-span=\"3\"><sf:ct sfa:s=\"c\"/></sf:t>", {3}),
       {"0,0+1 a", "0,1+1 b", "0,2+1 c"}},
      {"spans of 0 and 1 are 1, a span of 2 is kept",
       table("", "sf:numrows=\"1\" sf:numcols=\"4\"",
             "<sf:t sf:col-span=\"0\"><sf:ct sfa:s=\"a\"/></sf:t><sf:t sf:col-span=\"1\"><sf:ct sfa:s=\"b\"/></sf:t>"
             "<sf:t sf:col-span=\"2\"><sf:ct sfa:s=\"c\"/></sf:t>",
             {3}),
       {"0,0+1 a", "0,1+1 b", "0,2+2 c"}},
      {"an empty cell is not stored but takes its place",
       table("", "sf:numrows=\"1\" sf:numcols=\"3\"", "<sf:t sf:col-span=\"2\"><sf:ct sfa:s=\" \"/></sf:t>" + t("z"),
             {2}),
       {"0,2+1 z"}},
      {"cells past the last column are dropped",
       table("", "sf:numrows=\"1\" sf:numcols=\"1\"", t("a") + t("b"), {2}),
       {"0,0+1 a"}},
      {"column counts steer cells",
       table("", "sf:numrows=\"2\" sf:numcols=\"2\"", t("a") + t("b") + t("c"), {2, 1}, "", columns_12),
       {"0,0+1 a", "0,1+1 b", "1,1+1 c"}},
      {"counts of the wrong length are ignored",
       table("", "sf:numrows=\"2\" sf:numcols=\"2\"", t("a") + t("b") + t("c"), {2, 1}, "", columns_3),
       {"0,0+1 a", "0,1+1 b", "1,0+1 c"}},
      {"rows past numrows are ignored",
       table("", "sf:numrows=\"1\" sf:numcols=\"1\"", t("a") + t("b"), {1, 1}),
       {"0,0+1 a"}},
      {"a row claiming more cells than there are",
       table("", "sf:numrows=\"2\" sf:numcols=\"2\"", t("a"), {5, 1}),
       {"0,0+1 a"}},
  };
  for (const auto& c : cases) {
    auto sheets = read("<ls:workspace>" + c.table + "</ls:workspace>");
    ASSERT_EQ(sheets.size(), 1u) << c.what;
    // The table is there in each case, even where cells were dropped, so cells_of below has one to
    // read.
    ASSERT_EQ(sheets[0].tables.size(), 1u) << c.what;
    EXPECT_EQ(cells_of(sheets[0].tables[0]), c.cells) << c.what;
  }
}

TEST(NumbersXml, DeclaredSizes) {
  struct Case {
    const char* grid;
    bool table;
    std::string warning;
  };
  // The limit is 4,000,000 cells, which 2000 by 2000 just meets. The product of the two largest
  // 64-bit numbers would overflow, so the check must not depend on a plain multiplication. Sizes
  // that are zero, negative, absent or not a number drop the table without a warning, while blanks
  // round a number do no harm.
  const std::vector<Case> cases = {
      {"sf:numrows=\"2000\" sf:numcols=\"2000\"", true, ""},
      {"sf:numrows=\"2001\" sf:numcols=\"2000\"", false,
       "warning: iwork: skipping a Numbers table declaring 2001 rows by 2000 columns\n"},
      {"sf:numrows=\"3000\" sf:numcols=\"1500\"", false,
       "warning: iwork: skipping a Numbers table declaring 3000 rows by 1500 columns\n"},
      {"sf:numrows=\"9223372036854775807\" sf:numcols=\"9223372036854775807\"", false,
       "warning: iwork: skipping a Numbers table declaring 9223372036854775807 rows by 9223372036854775807 columns\n"},
      {"sf:numrows=\"0\" sf:numcols=\"3\"", false, ""},
      {"sf:numrows=\"3\"", false, ""},
      {"sf:numrows=\"3\" sf:numcols=\"3x\"", false, ""},
      {"sf:numrows=\"-3\" sf:numcols=\"3\"", false, ""},
      {"sf:numrows=\"1\" sf:numcols=\" 3 \"", true, ""},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    // The second table is small and correct. It has to come through whatever happens to the first,
    // which shows that a refused table does not end the sheet.
    auto sheets = read("<ls:workspace>" + table("", c.grid, t("a"), {1}) +
                       table("", "sf:numrows=\"1\" sf:numcols=\"1\"", t("other"), {1}) + "</ls:workspace>");
    // Taken before the assertions, since a failing ASSERT leaves the test and would otherwise
    // leave the capture open.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(sheets.size(), 1u) << c.grid;
    EXPECT_EQ(sheets[0].tables.size(), c.table ? 2u : 1u) << c.grid;
    EXPECT_EQ(err, c.warning) << c.grid;
    // back() is the small table in each case, whether one or two were kept.
    EXPECT_EQ(cells_of(sheets[0].tables.back()), (std::vector<std::string>{"0,0+1 other"})) << c.grid;
  }
}

TEST(NumbersXml, SheetsOrderAndNotes) {
  auto sheets = read("<ls:workspace ls:workspace-name=\" A \">" +
                     table("", "sf:numrows=\"1\" sf:numcols=\"1\"", t("first"), {1}, geometry(0, 100, 1, 1)) +
                     table("", "sf:numrows=\"1\" sf:numcols=\"1\"", t("second"), {1}, geometry(300, 50, 1, 1)) +
                     table("", "sf:numrows=\"1\" sf:numcols=\"1\"", t("unframed"), {1}) +
                     "<sf:sticky-note><sf:p> </sf:p></sf:sticky-note>"
                     "<ls:workspace ls:workspace-name=\"inner\"/></ls:workspace>");
  ASSERT_EQ(sheets.size(), 2u);  // a nested workspace is a sheet of its own
  // The blanks in the name are kept, unlike those in comments and chart titles.
  EXPECT_EQ(sheets[0].name, " A ");
  std::vector<std::string> order;
  for (const auto& tb : sheets[0].tables) order.push_back(tb.cells[0].text);
  // The unframed table is written last but comes first. Of the other two, the one at y = 50
  // precedes the one at y = 100, although it lies further right and "first" is written before it.
  EXPECT_EQ(order, (std::vector<std::string>{"unframed", "second", "first"}));
  EXPECT_TRUE(sheets[0].comments.empty());
  EXPECT_EQ(sheets[1].name, "inner");
  // An index without a workspace is a good read with no sheets, not an error.
  EXPECT_TRUE(read("<sf:p>no workspace</sf:p>").empty());
}

TEST(NumbersXml, Charts) {
  // Copies the first chart out, since the sheets are gone when the lambda returns. An empty result
  // means that the reader made no chart of the element.
  auto chart_of = [](const std::string& info, const std::vector<std::pair<std::string, std::string>>& shares = {}) {
    auto sheets = read("<ls:workspace>" + info + "</ls:workspace>", shares);
    return sheets.empty() || sheets[0].charts.empty() ? std::optional<IworkChart>() : sheets[0].charts[0];
  };
  // The second row has no name, which has to give an empty category and not a shorter list.
  const std::string names =
      "<sf:chart-row_names><sf:e sfa:string=\"r1\"/><sf:e/></sf:chart-row_names>"
      "<sf:chart-column_names><sf:e sfa:string=\"c1\"/></sf:chart-column_names>";
  // By columns (the default): one series per column, categories from the rows; no share, no values.
  auto by_columns = chart_of("<sf:chart-info>" + names + "</sf:chart-info>");
  ASSERT_TRUE(by_columns);
  EXPECT_EQ(by_columns->kind, "other_chart");
  EXPECT_EQ(by_columns->categories, (std::vector<std::string>{"r1", ""}));
  ASSERT_EQ(by_columns->series.size(), 1u);
  // The number of values follows the categories, so the series has two empty places even though no
  // share was found.
  EXPECT_EQ(by_columns->series[0].values, (std::vector<std::optional<double>>{std::nullopt, std::nullopt}));
  EXPECT_FALSE(by_columns->title);
  EXPECT_FALSE(chart_of("<sf:chart-info sf:chart-type=\"13\"/>"));
  // A member named exactly ".chrtshr" serves a chart without an entity id; a DOCTYPE is fine there.
  auto shared = chart_of("<sf:chart-info sf:chart-type=\"17\"><sf:chart-name sfa:string=\"  \"/></sf:chart-info>",
                         {{".chrtshr", kShare}});
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->kind, "scatter_chart");
  EXPECT_FALSE(shared->title);
  // The same share as in the workbook test, read the other way round: the row names are the
  // categories and the three columns the series.
  EXPECT_EQ(shared->categories, (std::vector<std::string>{"North", "South"}));
  ASSERT_EQ(shared->series.size(), 3u);
  // Column Q2 has 2 in the row North and nothing in South, whose list of values ends after the
  // first.
  EXPECT_EQ(shared->series[1].values, (std::vector<std::optional<double>>{2.0, std::nullopt}));
  struct Kind {
    const char* type;
    const char* kind;
  };
  // These codes differ from those of the archive form: 1 is a pie here and a bar chart there.
  // Negative numbers and text that is no number also give "other_chart".
  for (auto k : std::vector<Kind>{{"1", "pie_chart"},
                                  {"5", "bar_chart"},
                                  {"6", "pie_chart"},
                                  {"10", "bar_chart"},
                                  {"11", "other_chart"},
                                  {"14", "line_chart"},
                                  {"16", "other_chart"},
                                  {"18", "other_chart"},
                                  {"-1", "other_chart"},
                                  {"x", "other_chart"}}) {
    // The names are needed here, so that the chart has something in it whatever its type.
    auto c = chart_of(std::string("<sf:chart-info sf:chart-type=\"") + k.type + "\">" + names + "</sf:chart-info>");
    ASSERT_TRUE(c) << k.type;
    EXPECT_EQ(c->kind, k.kind) << k.type;
  }
  // A broken share is left out: the names of the index stay.
  auto broken = chart_of("<sf:chart-info><sf:entity-id sfa:string=\"x\"/>" + names + "</sf:chart-info>",
                         {{"x.chrtshr", "<plist><dict>"}});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->categories, (std::vector<std::string>{"r1", ""}));
}

TEST(NumbersXml, RefusedIndexes) {
  // So many open elements would exhaust the stack of a reader that calls itself for each level.
  // None is closed, and still the depth is what gets reported, so the limit acts while the text is
  // being read.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  struct Case {
    std::string xml;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"<!DOCTYPE x>" + index_xml(""), "parse error: iwork: could not parse 'index.xml': "},
           {deep, "parse error: iwork: index.xml: XML nested deeper than 512 elements (VELLITH_MAX_XML_DEPTH)"}}) {
    std::string zip = ptest::make_zip_of({{"index.xml", c.xml}});
    auto out = iwork_convert(from_bytes("b.numbers", InputFormat::numbers, std::string_view(zip)));
    ASSERT_FALSE(out);
    // A common prefix check for both cases: the depth message is given in full, the other only up
    // to the parser's own words.
    EXPECT_TRUE(display(out.error()).starts_with(c.error)) << display(out.error());
  }
}

}  // namespace
