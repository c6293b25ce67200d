// Whole workbooks through the XLSX reader: sheet pages and groups, tables, titles, pictures,
// charts resolved against the cells, comments, hidden sheets and the package limits.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/vellith-packages/zip_writer.h"
#include "vellith-core/json.h"
#include "vellith/backend/sheets/xlsx.h"
#include "vellith/source.h"

namespace vellith {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Members = std::vector<std::pair<std::string, std::string>>;

const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Ends in a slash because rels() adds the relation type straight to it. kRel is the same address
// without the slash and serves as the namespace of the r: prefix.
const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Builds a relationships part from (id, type, target) triples. The same function serves the
// package, the workbook, a sheet and a drawing; only the member name it is stored under decides
// whose relations they are.
std::string rels(const std::vector<std::tuple<std::string, std::string, std::string>>& list) {
  std::string s =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const auto& [id, type, target] : list)
    s += "<Relationship Id=\"" + id + "\" Type=\"" + kRelType + type + "\" Target=\"" + target + "\"/>";
  return s + "</Relationships>";
}

// The tail goes after sheetData, where merged ranges and the drawing reference belong. The r:
// prefix is declared here so that a tail can use r:id.
std::string worksheet(const std::string& rows, const std::string& tail = "") {
  return std::string("<worksheet xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel + "\"><sheetData>" + rows +
         "</sheetData>" + tail + "</worksheet>";
}

// Makes one cell. The extra attributes are joined directly to the closing quote of the reference,
// so they must start with a space: c("B3", "0.25", " s=\"1\"") gives a cell with r="B3" s="1" and
// value 0.25.
std::string c(const std::string& ref, const std::string& v, const std::string& extra = "") {
  return "<c r=\"" + ref + "\"" + extra + "><v>" + v + "</v></c>";
}

// A workbook: sheet Data (a titled table, a comment, a drawing with a picture and a chart),
// sheet Secret (hidden), sheet Empty, and a chart sheet.
Members sample_workbook() {
  // Values with t="s" are indexes into the shared strings below: 0 Results, 1 Item, 2 Value, 3
  // alpha, 4 beta. The s attribute is an index into cellXfs, so B3 is shown as a percentage and B4
  // as a date.
  std::string data_rows = "<row r=\"1\">" + c("A1", "0", " t=\"s\"") + "</row>" + "<row r=\"2\">" +
                          c("A2", "1", " t=\"s\"") + c("B2", "2", " t=\"s\"") + "</row>" + "<row r=\"3\">" +
                          c("A3", "3", " t=\"s\"") + c("B3", "0.25", " s=\"1\"") + "</row>" + "<row r=\"4\">" +
                          c("A4", "4", " t=\"s\"") + c("B4", "45356", " s=\"2\"") + "</row>";
  // The chart spans columns 4 to 7 and rows 0 to 9, counted from 0; the picture starts at row 11.
  // These anchors, not the cells, decide the size of the page. The picture's rIdMissing is absent
  // from the drawing's relations, so only its description can be used.
  std::string drawing =
      R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" )"
      R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r=")" +
      std::string(kRel) +
      R"(" xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
      R"(<xdr:twoCellAnchor><xdr:from><xdr:col>4</xdr:col><xdr:row>0</xdr:row></xdr:from>)"
      R"(<xdr:to><xdr:col>7</xdr:col><xdr:row>9</xdr:row></xdr:to><xdr:graphicFrame><a:graphic><a:graphicData>)"
      R"(<c:chart r:id="rIdC"/></a:graphicData></a:graphic></xdr:graphicFrame></xdr:twoCellAnchor>)"
      R"(<xdr:oneCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:row>11</xdr:row></xdr:from><xdr:pic>)"
      R"(<xdr:nvPicPr><xdr:cNvPr id="3" name="Logo" descr="Company logo"/></xdr:nvPicPr>)"
      R"(<xdr:blipFill><a:blip r:embed="rIdMissing"/></xdr:blipFill></xdr:pic></xdr:oneCellAnchor></xdr:wsDr>)";
  // The category cache says "stale" while the cells say alpha and beta, so the result shows which
  // source was used. The series name and the values have no cache and can come only from the
  // cells. One reference puts the sheet name in quotes and the others do not.
  std::string chart =
      R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
      R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:title><c:tx><c:rich>)"
      R"(<a:p><a:r><a:t>Share</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:ser>)"
      R"(<c:tx><c:strRef><c:f>Data!$B$2</c:f></c:strRef></c:tx>)"
      R"(<c:cat><c:strRef><c:f>Data!$A$3:$A$4</c:f><c:strCache><c:pt idx="0"><c:v>stale</c:v></c:pt></c:strCache></c:strRef></c:cat>)"
      R"(<c:val><c:numRef><c:f>'Data'!$B$3:$B$4</c:f></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>)";
  // The first comment is split into two runs that have to be joined. The second names a cell
  // outside the used area and an author index of 5 in a list of one, so it must come out with an
  // empty author.
  std::string comments =
      std::string("<comments xmlns=\"") + kMain +
      "\"><authors><author>Ann</author></authors><commentList>"
      "<comment ref=\"B3\" authorId=\"0\"><text><r><t>Check </t></r><r><t>this</t></r></text></comment>"
      "<comment ref=\"Z99\" authorId=\"5\"><text><t>far away</t></text></comment>"
      "</commentList></comments>";
  // Format 164 is defined here as 0%, while 15 has no numFmt entry because it is one of the
  // built-in date formats.
  std::string styles =
      std::string("<styleSheet xmlns=\"") + kMain +
      "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"0%\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"15\"/></cellXfs></styleSheet>";
  // The cells refer to these strings by position, so a new one belongs at the end; inserting it
  // earlier would shift the texts of the whole sheet.
  std::string shared = std::string("<sst xmlns=\"") + kMain +
                       "\"><si><t>Results</t></si><si><t>Item</t></si><si><t>Value</t></si><si><t>alpha</t></si>"
                       "<si><t>beta</t></si></sst>";
  // The Orphan entry names rId99, which the workbook's relations do not contain. The order of the
  // sheets here sets the page numbers and the node positions that the tests index by.
  std::string workbook = std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                         "\"><workbookPr/><sheets>"
                         "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                         "<sheet name=\"Secret\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
                         "<sheet name=\"Empty\" sheetId=\"3\" r:id=\"rId3\"/>"
                         "<sheet name=\"Orphan\" sheetId=\"4\" r:id=\"rId99\"/>"
                         "</sheets></workbook>";
  // There are 14 members, and the limit test expects that number in its error text, so adding or
  // removing one here means changing that text too.
  return {
      {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml", workbook},
      {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                           {"rId2", "worksheet", "worksheets/sheet2.xml"},
                                           {"rId3", "worksheet", "worksheets/sheet3.xml"},
                                           {"rId7", "styles", "styles.xml"},
                                           {"rId8", "sharedStrings", "sharedStrings.xml"}})},
      {"xl/styles.xml", styles},
      {"xl/sharedStrings.xml", shared},
      {"xl/worksheets/sheet1.xml",
       worksheet(data_rows, R"(<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells><drawing r:id="rId1"/>)")},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels({{"rId1", "drawing", "../drawings/drawing1.xml"}, {"rId2", "comments", "../comments1.xml"}})},
      {"xl/drawings/drawing1.xml", drawing},
      {"xl/drawings/_rels/drawing1.xml.rels", rels({{"rIdC", "chart", "../charts/chart1.xml"}})},
      {"xl/charts/chart1.xml", chart},
      {"xl/comments1.xml", comments},
      {"xl/worksheets/sheet2.xml", worksheet("<row r=\"3\">" + c("C3", "42") + "</row>")},
      {"xl/worksheets/sheet3.xml", worksheet("")},
  };
}

// Converts the members and records a failure without stopping the test. ASSERT cannot be used
// because the function returns a value, so after a failure the caller gets a document named "none"
// and must check its nodes before indexing into them.
VellithDocument convert(const Members& members) {
  auto out = xlsx_convert(from_bytes("book.xlsx", InputFormat::xlsx, ptest::make_zip_of(members)));
  EXPECT_TRUE(out) << (out ? "" : display(out.error()));
  return out ? std::move(*out) : new_document("none");
}

// Gives null when the node is of another kind. The pointer refers into the node, so the document
// has to outlive it.
const node::Group* group_of(const DocNode& n) { return n.get<node::Group>(); }

TEST(XlsxReader, SheetsPagesGroupsAndItems) {
  VellithDocument doc = convert(sample_workbook());
  // Data: page, group; Secret: page, group, page break; Empty: page, group; Orphan: page,
  // group; then the comments.
  ASSERT_EQ(doc.nodes.size(), 11u);
  // Each sheet starts with a page node followed by its group, so Data is at 0 and 1 and Secret at
  // 2 and 3. Secret's extra page break moves Empty to 5 and 6.
  const auto* page1 = doc.nodes[0].get<node::PageInfo>();
  ASSERT_TRUE(page1);
  EXPECT_EQ(page1->page_no, 1u);
  EXPECT_EQ(page1->width, 8.0f);    // the chart ends at column 8
  EXPECT_EQ(page1->height, 12.0f);  // the picture's row 11 ends at 12
  const auto* data = group_of(doc.nodes[1]);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->label, "sheet");
  EXPECT_EQ(data->name, std::optional<std::string>("Data"));
  // A visible sheet has layer 255; the hidden one further down has 2.
  EXPECT_EQ(data->content_layer, 255);
  // Items by first row: the title (row 0), the table and the chart (row 0 and 1 ...), the picture.
  ASSERT_EQ(data->children.size(), 4u);
  // Reduces each item to a short word so that kind and order can be compared in one step. The
  // placed wrapper is removed first, then a second wrapper, where there is one, around the picture
  // or the commented table.
  std::vector<std::string> kinds;
  for (const auto& child : data->children) {
    const auto* placed = child.get<node::Placed>();
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->page_no, 1u);
    const DocNode& inner = *placed->inner;
    if (const auto* p = inner.get<node::Paragraph>()) {
      kinds.push_back("title:" + p->text);
    } else if (inner.get<node::ChartPicture>()) {
      kinds.push_back("chart");
    } else if (const auto* pp = inner.get<node::PagePlaced>()) {
      kinds.push_back(pp->inner->get<node::Picture>() ? "picture" : "?");
    } else if (inner.get<node::Table>()) {
      kinds.push_back("table");
    } else if (const auto* cm = inner.get<node::Commented>()) {
      kinds.push_back(cm->inner->get<node::Table>() ? "commented-table" : "commented-?");
      // Only the comment on B3, the first in the list, belongs to the table. Z99 lies outside it,
      // so its number must not appear here.
      EXPECT_EQ(cm->comments, (std::vector<uint64_t>{0}));
    }
  }
  // The title and the chart both start at row 0 and the title comes first; the table starts at row
  // 1 and the picture at row 11. The merged A1:B1 becomes a paragraph instead of the table's first
  // row.
  EXPECT_EQ(kinds, (std::vector<std::string>{"title:Results", "chart", "commented-table", "picture"}));
  const auto& table =
      data->children[2].get<node::Placed>()->inner->get<node::Commented>()->inner->get<node::Table>()->table;
  // Cell texts follow the number formats: 0.25 under 0% is 25%, and day 45356 under format 15 is
  // 5-Mar-24.
  EXPECT_EQ(table.rows, (Rows{{"Item", "Value"}, {"alpha", "25%"}, {"beta", "5-Mar-24"}}));
  EXPECT_TRUE(table.position.present);
  // The chart's table comes from the cells, not the stale cache; dates in ISO form.
  const auto* chart = data->children[1].get<node::Placed>()->inner->get<node::ChartPicture>();
  EXPECT_EQ(chart->class_name, "bar_chart");
  EXPECT_EQ(chart->caption, std::optional<std::string>("Share"));
  ASSERT_TRUE(chart->chart);
  // The same two cells appear here without their display formats, as 0.25 and an ISO date. The
  // header is an empty corner followed by the series name taken from B2.
  EXPECT_EQ(chart->chart->rows, (Rows{{"", "Value"}, {"alpha", "0.25"}, {"beta", "2024-03-05"}}));
  const auto* pic = data->children[3].get<node::Placed>()->inner->get<node::PagePlaced>()->inner->get<node::Picture>();
  // The relation of the blip leads nowhere, so the picture has no image, yet the node is kept. Its
  // text comes from the descr attribute and not from the name, which is "Logo".
  EXPECT_FALSE(pic->image);
  ASSERT_TRUE(pic->text_slot);
  EXPECT_EQ(pic->text_slot->text, std::optional<std::string>("Company logo"));
  EXPECT_EQ(pic->text_slot->source, "alt_text");

  const auto* secret = group_of(doc.nodes[3]);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->content_layer, 2);
  // Hiding a sheet changes only its layer and adds the page break; its single value in C3 is still
  // converted.
  ASSERT_EQ(secret->children.size(), 1u);
  EXPECT_TRUE(doc.nodes[4].get<node::PageBreak>());
  const auto* empty_page = doc.nodes[5].get<node::PageInfo>();
  ASSERT_TRUE(empty_page);
  // The hidden sheet takes page 2, so Empty is page 3. Having neither cells nor drawings, it gets
  // a width of 0 and a group without children.
  EXPECT_EQ(empty_page->page_no, 3u);
  EXPECT_EQ(empty_page->width, 0.0f);
  EXPECT_TRUE(group_of(doc.nodes[6])->children.empty());
  EXPECT_TRUE(group_of(doc.nodes[8])->children.empty());
  const auto* c1 = doc.nodes[9].get<node::Comment>();
  const auto* c2 = doc.nodes[10].get<node::Comment>();
  ASSERT_TRUE(c1 && c2);
  // A comment's name is made of the sheet name and the cell reference, which keeps comments on the
  // same cell of different sheets apart.
  EXPECT_EQ(c1->name, "comment-Data-B3");
  EXPECT_EQ(c1->text, "[author: Ann]: Check this");
  EXPECT_EQ(c2->name, "comment-Data-Z99");
  EXPECT_EQ(c2->text, "[author: ]: far away");
}

TEST(XlsxReader, WorkbookFailuresAndLimits) {
  // Turns the outcome into one string. An unexpected success gives "converted", so a failed
  // comparison prints something readable instead of reading an error that is not there.
  auto fail = [](const std::string& bytes) {
    auto out = xlsx_convert(from_bytes("bad.xlsx", InputFormat::xlsx, bytes));
    return out ? std::string("converted") : display(out.error());
  };
  EXPECT_EQ(fail("not a zip"), "parse error: xlsx: not a readable ZIP package");
  EXPECT_EQ(fail(ptest::make_zip_of({{"xl/workbook.xml", "<workbook/>"}})),
            "parse error: xlsx: file not found: _rels/.rels");
  Members bad_state = sample_workbook();
  // The 14 is the length of state="hidden" with its quotes. The new value is not a known state and
  // has to stop the whole conversion, not just drop that sheet.
  for (auto& [name, data] : bad_state)
    if (name == "xl/workbook.xml") data.replace(data.find("state=\"hidden\""), 14, "state=\"gone\"");
  EXPECT_EQ(fail(ptest::make_zip_of(bad_state)), "parse error: xlsx: Unrecognized sheet:state: gone");
  // The variable applies to the whole process, so it is removed right after the check. The check
  // is an EXPECT, which does not leave the test, so the removal runs even when the comparison
  // fails. The limit has to take effect although earlier conversions ran without it.
  setenv("VELLITH_OOXML_MAX_MEMBERS", "0", 1);
  EXPECT_EQ(fail(ptest::make_zip_of(sample_workbook())),
            "parse error: xlsx: the package: 14 members exceeds the limit of 0 (VELLITH_OOXML_MAX_MEMBERS)");
  unsetenv("VELLITH_OOXML_MAX_MEMBERS");
  // An empty sheet list gives a document without nodes.
  Members none = {{"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
                  {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\"><sheets/></workbook>"}};
  EXPECT_TRUE(convert(none).nodes.empty());
}

TEST(XlsxReader, OversizedSheetIsSkippedButLaidOut) {
  Members m = sample_workbook();
  for (auto& [name, data] : m)
    if (name == "xl/worksheets/sheet2.xml")
      data =
          worksheet(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>)");
  // Only one capture of the error stream can be open at a time in GoogleTest, so it is closed
  // before any check that could leave the test.
  testing::internal::CaptureStderr();
  VellithDocument doc = convert(m);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vellith: sheet Secret: used area 1048576\u00d716384 cells"), std::string::npos) << err;
  // Secret's group is still node 3: the sheet loses its content but keeps its place, so the sheets
  // after it do not move.
  const auto* secret = group_of(doc.nodes[3]);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->name, std::optional<std::string>("Secret"));
  EXPECT_TRUE(secret->children.empty());
}

// An L of cells: the first row of a side x side box and its last column, so the box holds
// 2 * side - 1 values and side * side - (2 * side - 1) empty cells.
std::string l_shape_rows(int side) {
  // For side 3 the values are A1, B1, C1, C2 and C3, five in all, and the other four cells of the
  // box are empty.
  std::string rows;
  for (int r = 1; r <= side; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    if (r == 1) {
      // The first row already fills the last column, so the later rows add one cell each: side
      // plus side - 1 values. Column numbers start at 0, so for side 250 the last one is 249,
      // column IP.
      for (int k = 0; k < side; ++k)
        rows += c(sheets::column_letters(static_cast<uint64_t>(k)) + "1", std::to_string(k));
    } else {
      rows += c(sheets::column_letters(static_cast<uint64_t>(side - 1)) + std::to_string(r), std::to_string(r));
    }
    rows += "</row>";
  }
  return rows;
}

// Counts only tables placed directly in the group. One wrapped with comments is not counted, so
// this suits sheets that have none.
std::size_t tables_in(const node::Group& g) {
  std::size_t n = 0;
  for (const auto& child : g.children)
    if (const auto* p = child.get<node::Placed>(); p && p->inner->get<node::Table>()) ++n;
  return n;
}

// Two sheets that each need 60,005 of the 100,000 excess empty cells, and a small third: the
// first keeps its table, the second is split with what is left, whatever the pool's size, and
// one thread and eight give the same document.
TEST(XlsxReader, PoolSizeDoesNotChangeTheDocument) {
  // With side 250 the box has 62,500 cells, of which 499 hold values. Two such sheets would need
  // 120,010 of the allowance together, more than it holds, so after the first only 39,995 is left
  // for the second.
  Members members = {
      {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                              "\"><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\"/>"
                              "<sheet name=\"C\" sheetId=\"3\" r:id=\"rId3\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                           {"rId2", "worksheet", "worksheets/sheet2.xml"},
                                           {"rId3", "worksheet", "worksheets/sheet3.xml"}})},
      {"xl/worksheets/sheet1.xml", worksheet(l_shape_rows(250))},
      {"xl/worksheets/sheet2.xml", worksheet(l_shape_rows(250))},
      {"xl/worksheets/sheet3.xml", worksheet("<row r=\"1\">" + c("A1", "1") + c("B1", "2") + "</row>")},
  };
  std::string bytes = ptest::make_zip_of(members);
  // Runs one conversion with a given number of threads and returns the document as JSON together
  // with the warnings. For the runs to agree, the allowance has to be used up in workbook order,
  // not in the order in which sheets happen to finish.
  auto run = [&](int threads) {
    std::string json;
    std::string err;
    // Parallel work started inside execute() is confined to this arena, so the thread count holds
    // for the whole conversion.
    tbb::task_arena arena(threads);
    arena.execute([&] {
      testing::internal::CaptureStderr();
      auto out = xlsx_convert(from_bytes("pool.xlsx", InputFormat::xlsx, bytes));
      err = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(out) << (out ? "" : display(out.error()));
      // Leaves only the inner lambda, so a failed run returns an empty JSON string.
      if (!out) return;
      std::vector<const node::Group*> groups;
      for (const auto& n : out->nodes)
        if (const auto* g = n.get<node::Group>()) groups.push_back(g);
      EXPECT_EQ(groups.size(), 3u);
      if (groups.size() == 3) {
        // The first and third sheets keep a single table; only the second, which finds too little
        // allowance left, is split.
        EXPECT_EQ(tables_in(*groups[0]), 1u);
        EXPECT_GT(tables_in(*groups[1]), 1u);
        EXPECT_EQ(tables_in(*groups[2]), 1u);
      }
      json = document_to_json(*out);
    });
    return std::pair{json, err};
  };
  auto [one, one_err] = run(1);
  auto [eight, eight_err] = run(8);
  // Two failed runs would both be empty and so compare equal; this check rules that out.
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(one, eight);
  // The split is reported once, for the second sheet only, with either pool.
  for (const std::string* err : {&one_err, &eight_err}) {
    // The second search starts just past the first match, so a second report of any size would be
    // found.
    std::size_t first = err->find("vellith: split a table region of 250 x 250 cells");
    EXPECT_NE(first, std::string::npos) << *err;
    EXPECT_EQ(err->find("vellith: split a table region", first + 1), std::string::npos) << *err;
  }
}

// Sheets of very different sizes (a large last sheet, the sample's sheet with a drawing and
// comments, a hidden one, an empty one, one without a part, and a second sheet of an existing
// name): pools of one to eight threads give the same document, its sheets in workbook order.
TEST(XlsxReader, UnevenSheetsGiveOneDocumentWhateverThePool) {
  // The sample gives a sheet with a drawing and comments, a hidden one, an empty one and one
  // without a relation. Two more are added so that the sheets need very different amounts of work
  // and may finish out of order.
  Members members = sample_workbook();
  std::string big;
  for (int r = 1; r <= 400; ++r) {
    std::string n = std::to_string(r);
    // Column B holds seven times the row number, so the last row has 400 * 7 = 2800, the number
    // looked for below as a sign that the large sheet was read to its end.
    big += "<row r=\"" + n + "\">" + c("A" + n, n) + c("B" + n, std::to_string(r * 7)) + c("C" + n, "0.5") + "</row>";
  }
  for (auto& [name, data] : members) {
    if (name == "xl/workbook.xml") {
      // The second Data sheet uses rId2, the same part as Secret, so two entries share one
      // worksheet and two sheets share one name. Neither may be merged or dropped.
      std::string extra =
          "<sheet name=\"Data\" sheetId=\"5\" r:id=\"rId2\"/>"
          "<sheet name=\"Big\" sheetId=\"6\" r:id=\"rId4\"/></sheets>";
      data.replace(data.find("</sheets>"), 9, extra);
    } else if (name == "xl/_rels/workbook.xml.rels") {
      // rId4 is not taken in the sample's list. The 16 is the length of the closing tag, which is
      // put back after the new relation.
      data.replace(data.find("</Relationships>"), 16,
                   std::string("<Relationship Id=\"rId4\" Type=\"") + kRelType +
                       "worksheet\" Target=\"worksheets/sheet4.xml\"/></Relationships>");
    }
  }
  // Added only after the loop, because growing the vector while iterating over it would invalidate
  // the loop's iterators.
  members.emplace_back("xl/worksheets/sheet4.xml", worksheet(big));
  const std::string bytes = ptest::make_zip_of(members);
  auto run = [&](int threads) {
    std::string json;
    std::vector<std::string> names;
    tbb::task_arena arena(threads);
    arena.execute([&] {
      auto out = xlsx_convert(from_bytes("uneven.xlsx", InputFormat::xlsx, bytes));
      // This ASSERT returns from the inner lambda only. After a failure run() still returns its
      // empty strings, and the comparison of names then fails as well.
      ASSERT_TRUE(out) << display(out.error());
      for (const auto& n : out->nodes)
        if (const auto* g = group_of(n)) names.push_back(g->name.value_or("?"));
      json = document_to_json(*out);
    });
    return std::pair{json, names};
  };
  const auto [one, one_names] = run(1);
  // Names are collected in node order, so this fixes the workbook order and shows that the sheet
  // without a part still has its group.
  EXPECT_EQ(one_names, (std::vector<std::string>{"Data", "Secret", "Empty", "Orphan", "Data", "Big"}));
  EXPECT_NE(one.find("2800"), std::string::npos);  // the last row of the large sheet
  for (int threads : {2, 3, 8}) {
    // Adds the thread count to the message of a failed check, since the same lines run for three
    // pool sizes.
    SCOPED_TRACE(threads);
    const auto [json, names] = run(threads);
    EXPECT_EQ(names, one_names);
    EXPECT_EQ(json, one);
  }
}

// A shared-strings member whose header records a few bytes but whose data inflates far past the
// member limit: inflating stops at the limit, the workbook still converts, and the cells that
// pointed into the lost list stay empty while the numbers remain.
TEST(XlsxReader, SharedStringsInflatingPastTheMemberLimit) {
  std::vector<ptest::ZipMember> zip;
  for (const auto& [name, data] : sample_workbook()) {
    // Every other member is written normally; the shared strings alone get ready-made compressed
    // data and a false recorded size.
    ptest::ZipMember m{name, data};
    if (name == "xl/sharedStrings.xml") {
      // The data inflates to 64 MB of zeros, but the header records only 200 bytes. A check of the
      // recorded size would let it pass, so the 1 MB limit has to act while the data is being
      // inflated.
      m.precompressed = ptest::deflate_zeros(uint64_t{64} << 20);
      m.recorded_size = 200;
    }
    zip.push_back(std::move(m));
  }
  setenv("VELLITH_OOXML_MAX_MEMBER_MB", "1", 1);
  testing::internal::CaptureStderr();
  auto out = xlsx_convert(from_bytes("inflating.xlsx", InputFormat::xlsx, ptest::make_zip(zip)));
  std::string err = testing::internal::GetCapturedStderr();
  // Reset before the ASSERT below, which may leave the test; otherwise the low limit would stay in
  // force for the tests that follow.
  unsetenv("VELLITH_OOXML_MAX_MEMBER_MB");
  ASSERT_TRUE(out) << display(out.error());
  const node::Group* data = nullptr;
  for (const auto& n : out->nodes)
    if (const auto* g = group_of(n); g && g->name == std::optional<std::string>("Data")) data = g;
  ASSERT_TRUE(data) << err;
  // Rows are gathered from all tables of the sheet, because with the texts gone the cells may be
  // divided differently than in the intact sample.
  Rows rows;
  for (const auto& child : data->children)
    if (const auto* p = child.get<node::Placed>()) {
      const DocNode* inner = &*p->inner;
      // The comment on B3 wraps its table in another node, which has to be removed to reach the
      // rows.
      if (const auto* cm = inner->get<node::Commented>()) inner = &*cm->inner;
      if (const auto* t = inner->get<node::Table>())
        rows.insert(rows.end(), t->table.rows.begin(), t->table.rows.end());
    }
  std::string all;
  // The bar after each cell keeps the texts of neighbouring cells from running together into a
  // false match.
  for (const auto& row : rows)
    for (const auto& cell : row) all += cell + "|";
  EXPECT_EQ(all.find("Results"), std::string::npos) << all;
  // B3 holds a number and its format comes from the styles part, so 25% does not depend on the
  // lost list.
  EXPECT_NE(all.find("25%"), std::string::npos) << all << "\n" << err;
  EXPECT_NE(err.find("vellith: xlsx: xl/sharedStrings.xml could not be read; cells with shared strings are left empty"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace vellith
