// Binary workbooks through the XLSX entry: the record walker, the sheet list, shared and inline
// strings, every cell record kind, sheet groups and page breaks, the used-area limit, and the
// choice between the binary and the XML workbook part.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "tests/vellith-packages/zip_writer.h"
#include "vellith/backend/sheets/xlsb.h"
#include "vellith/backend/sheets/xlsx.h"
#include "vellith/source.h"

namespace vellith {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Members = std::vector<std::pair<std::string, std::string>>;

// ----- a byte writer for binary workbook parts -----

std::string record(uint32_t type, const std::string& data) {
  std::string out;
  // Types below 128 take one byte. Larger ones put the low seven bits first with the top bit set,
  // then the rest: 156 becomes 9C 01. Two bytes hold types up to 16383.
  if (type < 0x80) {
    out += static_cast<char>(type);
  } else {
    out += static_cast<char>((type & 0x7F) | 0x80);
    out += static_cast<char>(type >> 7);
  }
  uint32_t size = static_cast<uint32_t>(data.size());
  // The size goes out seven bits at a time, lowest first, with the top bit set while more follow:
  // 4000 becomes A0 1F. The loop tests at the end so that an empty body still writes its single
  // zero byte.
  do {
    uint8_t b = size & 0x7F;
    size >>= 7;
    if (size) b |= 0x80;
    out += static_cast<char>(b);
  } while (size);
  return out + data;
}

// Shifting makes the result little-endian on any host, unlike f64 below, which copies the host's
// bytes.
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string f64(double x) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &x, 8);
  return s;
}

// The length prefix counts 16-bit units, not bytes, so u"ab" takes 4 + 4 bytes. A character
// outside the basic plane would count as two.
std::string wide(const std::u16string& text) {
  std::string s = u32(static_cast<uint32_t>(text.size()));
  for (char16_t c : text) {
    s += static_cast<char>(c & 0xFF);
    s += static_cast<char>(c >> 8);
  }
  return s;
}

// A cell names its column but not its row; the row comes from the last row record before it. The
// second field is left at zero.
std::string cell_head(uint32_t col) { return u32(col) + u32(0); }

// A formula record's flags and an empty parsed formula (no tokens, no extra data).
const std::string kNoFormula(10, '\0');

// The number after the state is 1 for every sheet, so the relationship id is what ties an entry to
// its part.
std::string bundle_sheet(uint32_t state, const std::u16string& rel_id, const std::u16string& name) {
  return record(156, u32(state) + u32(1) + wide(rel_id) + wide(name));
}

// Records 131 and 132 enclose the workbook, and 143 and 144 the sheet list inside it.
std::string workbook_bin(const std::string& sheets) {
  return record(131, "") + record(143, "") + sheets + record(144, "") + record(132, "");
}

// Record 148 holds four zeros whatever the rows contain, so the table sizes expected in the tests
// have to come from the cells themselves.
std::string sheet_bin(const std::string& rows) {
  return record(129, "") + record(148, u32(0) + u32(0) + u32(0) + u32(0)) + record(145, "") + rows + record(146, "") +
         record(130, "");
}

// Sets the row for the cell records after it, until the next row record. The 13 bytes behind the
// index are filler for these tests.
std::string row(uint32_t r) { return record(0, u32(r) + std::string(13, '\0')); }

// Cells refer to these strings by position, starting at 0. Both counts in the opening record are
// the number of items, and each item has a zero flag byte before its text.
std::string sst_bin(const std::vector<std::u16string>& items) {
  std::string s = record(159, u32(static_cast<uint32_t>(items.size())) + u32(static_cast<uint32_t>(items.size())));
  for (const auto& t : items) s += record(19, std::string(1, '\0') + wide(t));
  return s + record(160, "");
}

const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The values go into the XML unescaped, so they must not contain quotes, ampersands or angle
// brackets. Targets are relative to the folder of the part that owns the relationships.
std::string rels(const std::vector<std::tuple<std::string, std::string, std::string>>& list) {
  std::string s =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const auto& [id, type, target] : list)
    s += "<Relationship Id=\"" + id + "\" Type=\"" + kRelType + type + "\" Target=\"" + target + "\"/>";
  return s + "</Relationships>";
}

// This list stays the same when a test adds XML parts, which are then covered by the default entry
// for the xml extension.
std::string content_types() {
  return R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/xl/workbook.bin" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>)"
         R"(<Override PartName="/xl/worksheets/sheet1.bin" ContentType="application/vnd.ms-excel.worksheet"/>)"
         R"(<Override PartName="/xl/worksheets/sheet2.bin" ContentType="application/vnd.ms-excel.worksheet"/>)"
         R"(<Override PartName="/xl/sharedStrings.bin" ContentType="application/vnd.ms-excel.sharedStrings"/>)"
         R"(</Types>)";
}

// Sheet "Data": a header row of shared strings over numbers of every record kind; "Chart" (a
// chart sheet); "Notes" (hidden, one inline string); "Lost" (no relationship).
Members sample_members() {
  // The cells of row 0 hold positions in the shared strings: 0 is Name, 1 is Value, 2 is Note. In
  // a packed number bit 1 marks an integer and bit 0 a division by 100, so (1234 << 2) | 3 reads
  // as 12.34. The short records, 18 and 16, carry no column and take the one after the previous
  // cell.
  std::string data = row(0) + record(7, cell_head(0) + u32(0)) + record(7, cell_head(1) + u32(1)) +
                     record(18, u32(0) + u32(2)) +                              // short form: column 2
                     row(1) + record(2, cell_head(0) + u32((7u << 2) | 2)) +    // RK integer 7
                     record(2, cell_head(1) + u32((1234u << 2) | 3)) +          // RK integer 1234 / 100
                     record(5, cell_head(2) + f64(2.5)) +                       // real
                     row(2) + record(4, cell_head(0) + std::string(1, '\1')) +  // true
                     record(3, cell_head(1) + std::string(1, '\x07')) +         // #DIV/0!
                     record(9, cell_head(2) + f64(42) + kNoFormula) +           // formula number
                     row(3) + record(8, cell_head(0) + wide(u"Stra\u00dfe") + kNoFormula) +
                     record(16, u32(0) + f64(-0.125)) +  // short real: column 1
                     record(1, cell_head(2));            // blank
  // The one cell is at row 4, column 3, so a 1 by 1 result shows that the table is cut to the used
  // area.
  std::string notes = row(4) + record(6, cell_head(3) + wide(u"hidden text"));
  // Tests replace and erase members by index, so the order matters: 1 is the root relationships, 2
  // the workbook, 3 its relationships, 4 the shared strings, 5 the Data sheet and 6 the Notes
  // sheet. The chart sheet's target has no member here, so the reader must pass over it without
  // needing the part.
  return {
      {"[Content_Types].xml", content_types()},
      {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.bin"}})},
      {"xl/workbook.bin", workbook_bin(bundle_sheet(0, u"rId1", u"Data") + bundle_sheet(0, u"rId3", u"Chart") +
                                       bundle_sheet(1, u"rId2", u"Notes") + bundle_sheet(0, u"rId9", u"Lost"))},
      {"xl/_rels/workbook.bin.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.bin"},
                                           {"rId2", "worksheet", "worksheets/sheet2.bin"},
                                           {"rId3", "chartsheet", "chartsheets/sheet1.bin"},
                                           {"rId4", "sharedStrings", "sharedStrings.bin"}})},
      {"xl/sharedStrings.bin", sst_bin({u"Name", u"Value", u"Note"})},
      {"xl/worksheets/sheet1.bin", sheet_bin(data)},
      {"xl/worksheets/sheet2.bin", sheet_bin(notes)},
  };
}

// Binary workbooks go through the XLSX converter with the XLSX format; the choice of the binary
// reader is made from the package contents.
ReaderOutcome convert_members(const Members& members) {
  return xlsx_convert(from_bytes("book.xlsb", InputFormat::xlsx, ptest::make_zip_of(members)));
}

// Returns null both past the end and for a node of another kind, so a test needs one check before
// it uses the group.
const node::Group* group_at(const VellithDocument& doc, std::size_t i) {
  return i < doc.nodes.size() ? doc.nodes[i].get<node::Group>() : nullptr;
}

// A node that is not a table gives no rows, which turns a wrong node kind into a failed
// comparison.
Rows table_rows(const DocNode& n) {
  const auto* t = n.get<node::Table>();
  return t ? t->table.rows : Rows{};
}

TEST(XlsbReader, SheetGroupsCellKindsAndPageBreaks) {
  auto out = convert_members(sample_members());
  ASSERT_TRUE(out) << display(out.error());
  // Data's group, Notes' group and its page break; the chart sheet and the sheet without a
  // part give nothing, and the binary path writes no page nodes.
  ASSERT_EQ(out->nodes.size(), 3u);
  const auto* data = group_at(*out, 0);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->label, "sheet");
  EXPECT_EQ(data->name, std::optional<std::string>("Data"));
  // A visible sheet has layer 255, against 2 for the hidden one below.
  EXPECT_EQ(data->content_layer, 255);
  ASSERT_EQ(data->children.size(), 1u);
  EXPECT_EQ(
      table_rows(data->children[0]),
      (Rows{
          {"Name", "Value", "Note"}, {"7", "12.34", "2.5"}, {"True", "#DIV/0!", "42"}, {"Stra\u00dfe", "-0.125", ""}}));
  // present is checked as well, so a box left unset cannot be compared by mistake.
  const auto* t = data->children[0].get<node::Table>();
  ASSERT_TRUE(t && t->table.position.present);
  EXPECT_EQ(t->table.position.box,
            PackedBox{0} | (PackedBox{0} << 16) | (PackedBox{511} << 32) | (PackedBox{511} << 48));
  const auto* notes = group_at(*out, 1);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->name, std::optional<std::string>("Notes"));
  EXPECT_EQ(notes->content_layer, 2);  // hidden: the invisible layer
  ASSERT_EQ(notes->children.size(), 1u);
  EXPECT_EQ(table_rows(notes->children[0]), (Rows{{"hidden text"}}));
  // Notes is the second sheet laid out, and the break follows its group; Data, the first, has
  // none.
  EXPECT_TRUE(out->nodes[2].get<node::PageBreak>());
}

TEST(XlsbReader, BinaryPartWinsUnlessOversized) {
  Members members = sample_members();
  // An XML workbook beside the binary one, naming another sheet.
  members.push_back({"xl/workbook.xml",
                     R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                     R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                     R"(<sheets><sheet name="FromXml" sheetId="1" r:id="rId1"/></sheets></workbook>)"});
  members.push_back({"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/x.xml"}})});
  members.push_back(
      {"xl/worksheets/x.xml",
       R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
       R"(<row r="1"><c r="A1" t="inlineStr"><is><t>xml cell</t></is></c></row></sheetData></worksheet>)"});
  // The package now names the XML workbook as its main document. The binary part is still expected
  // to be chosen, so that relationship does not decide.
  members[1] = {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})};
  // A record the reader does not know makes the binary part larger than every XML part.
  members[2].second += record(9999, std::string(4000, 'x'));
  // Under the default size limit both workbooks qualify, and the sheet name tells which one was
  // read.
  auto binary = convert_members(members);
  ASSERT_TRUE(binary) << display(binary.error());
  ASSERT_TRUE(group_at(*binary, 0));
  EXPECT_EQ(group_at(*binary, 0)->name, std::optional<std::string>("Data"));

  ::setenv("VELLITH_MAX_PART_BYTES", "3000", 1);
  // With 3000 bytes allowed, the 4000-byte filler puts the binary workbook over the limit while
  // the XML parts still fit. The variable is removed again before any assertion, since a failing
  // ASSERT would otherwise leave it set for later tests.
  auto xml = convert_members(members);
  ::unsetenv("VELLITH_MAX_PART_BYTES");
  ASSERT_TRUE(xml) << display(xml.error());
  ASSERT_GE(xml->nodes.size(), 2u);
  // On the XML path the sheet's group is the second node, while the binary path has its first
  // group at index 0.
  ASSERT_TRUE(group_at(*xml, 1));
  EXPECT_EQ(group_at(*xml, 1)->name, std::optional<std::string>("FromXml"));
}

TEST(XlsbReader, UsedAreaOverTheLimitSkipsTheSheet) {
  // Cells in the first and the last position of a sheet: the area is counted, nothing allocated.
  Members members = sample_members();
  // The two corners span 1048576 × 16384 cells, which is 17179869184 or 2 to the power 34. The
  // product does not fit in 32 bits, so the reported number also checks the width of the count.
  members[5] = {"xl/worksheets/sheet1.bin", sheet_bin(row(0) + record(5, cell_head(0) + f64(1)) + row(1048575) +
                                                      record(5, cell_head(16383) + f64(2)))};
  testing::internal::CaptureStderr();
  auto out = convert_members(members);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << display(out.error());
  EXPECT_NE(err.find("vellith: sheet Data: used area 1048576\u00d716384 cells (17179869184) exceeds "
                     "VELLITH_SHEET_MAX_CELLS (10000000); sheet skipped"),
            std::string::npos)
      << err;
  // Only Notes is left, and as the first sheet laid out it has no page break after it.
  ASSERT_EQ(out->nodes.size(), 1u);
  // The skipped sheet leaves no group behind, so Notes moves to index 0.
  EXPECT_EQ(group_at(*out, 0)->name, std::optional<std::string>("Notes"));
}

TEST(XlsbReader, WorkbookFailures) {
  // One broken workbook: the stream that replaces member 2, whether the workbook's relationships
  // are removed, and the text the error must contain.
  struct Case {
    const char* what;
    std::string workbook;
    bool drop_rels;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"unknown sheet state", workbook_bin(bundle_sheet(7, u"rId1", u"Data")), false, "Unrecognized sheet:state: 7"},
      {"no workbook relationships", workbook_bin(bundle_sheet(0, u"rId1", u"Data")), true,
       "file not found: xl/_rels/workbook.bin.rels"},
  };
  for (const auto& c : cases) {
    Members members = sample_members();
    members[2].second = c.workbook;
    // Index 3 is the workbook's relationships; the workbook stream itself stays in place.
    if (c.drop_rels) members.erase(members.begin() + 3);
    auto out = convert_members(members);
    ASSERT_FALSE(out) << c.what;
    std::string text = display(out.error());
    // The error must name the binary reader, which shows that the failure came from that path.
    EXPECT_NE(text.find("xlsb"), std::string::npos) << c.what << ": " << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << c.what << ": " << text;
  }
  // A sheet type the reader does not know fails the open as well.
  Members members = sample_members();
  // An id that is absent from the relationships just drops the sheet, as Lost shows in the sample.
  // An id that is present with an unknown type is an error.
  members[3].second = rels({{"rId1", "pivotTable", "worksheets/sheet1.bin"}});
  auto out = convert_members(members);
  ASSERT_FALSE(out);
  EXPECT_NE(display(out.error()).find("Unrecognized sheet:type: "), std::string::npos) << display(out.error());
}

TEST(XlsbReader, TruncatedStreamsKeepWhatWasRead) {
  Members members = sample_members();
  std::string rows = row(0) + record(5, cell_head(0) + f64(1)) + record(5, cell_head(1) + f64(2));
  // Keeps the three opening records and the rows without their last 3 bytes. The cut falls inside
  // the number of the second cell, and the two closing records are gone as well.
  std::string cut = sheet_bin(rows).substr(
      0, record(129, "").size() + record(148, std::string(16, '\0')).size() + record(145, "").size() + rows.size() - 3);
  members[5].second = cut;
  auto out = convert_members(members);
  ASSERT_TRUE(out) << display(out.error());
  ASSERT_TRUE(group_at(*out, 0));
  ASSERT_EQ(group_at(*out, 0)->children.size(), 1u);
  // The cut cell is dropped whole and does not widen the table, so one column remains.
  EXPECT_EQ(table_rows(group_at(*out, 0)->children[0]), (Rows{{"1"}}));
}

// Every prefix of the workbook, shared-strings and sheet streams converts: a record cut anywhere
// ends that stream's walk.
TEST(XlsbReader, EveryPrefixOfEachStreamConverts) {
  const Members whole = sample_members();
  // The indexes are the workbook, the shared strings and the Data sheet. With the strings cut, the
  // cells of the header row point past the end of the list, and that must not fail either.
  for (std::size_t member : {2u, 4u, 5u}) {
    const std::string& stream = whole[member].second;
    // Starts with an empty stream and stops one byte short of the full one.
    for (std::size_t n = 0; n < stream.size(); ++n) {
      Members cut = whole;
      cut[member].second = stream.substr(0, n);
      auto out = convert_members(cut);
      // EXPECT lets the loop go on after a failure, so a run reports each bad length. Success is
      // all that is asked here; the cells are not compared.
      EXPECT_TRUE(out) << whole[member].first << " cut at " << n << ": " << (out ? "" : display(out.error()));
    }
  }
}

TEST(XlsbRecords, HeadersAndStrings) {
  struct Case {
    std::string bytes;
    // No type means the bytes must be refused, and size is then not looked at.
    std::optional<uint32_t> type;
    std::size_t size = 0;
  };
  // The explicit lengths keep zero bytes in the strings, which would otherwise end them. In the
  // third case the size bytes 80 01 mean 0 + (1 << 7), so 128.
  const std::vector<Case> cases = {
      {std::string("\x05\x02xy", 4), 5, 2},
      {std::string("\x9C\x01\x00", 3), 156, 0},                       // two-byte type
      {std::string("\x01\x80\x01") + std::string(128, 'a'), 1, 128},  // two-byte size
      {std::string("\x01\x05xy", 4), std::nullopt},                   // body past the end
      {std::string("\x81", 1), std::nullopt},                         // type cut off
      {std::string("\x81\x81\x00", 3), std::nullopt},                 // a third type byte
      {std::string("\x01\x80\x80\x80\x80\x01", 6), std::nullopt},     // a fifth size byte
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    auto r = sheets::next_biff12_record(c.bytes, pos);
    ASSERT_EQ(r.has_value(), c.type.has_value()) << c.bytes.size();
    if (!r) {
      // A refused record leaves the position where it was, so a caller can tell how far the good
      // records reach.
      EXPECT_EQ(pos, 0u);
      continue;
    }
    EXPECT_EQ(r->type, *c.type);
    EXPECT_EQ(r->data.size(), c.size);
    // After a good record the position is just past its body, ready for the next call.
    EXPECT_EQ(pos, c.bytes.size());
  }
  std::size_t at = 0;
  // Three strings back to back, read with one running position. The last announces 3 characters
  // but has a single byte behind it.
  std::string two = wide(u"ab") + u32(0xFFFFFFFF) + u32(3) + "x";
  EXPECT_EQ(sheets::read_wide_string(two, at), std::optional<std::string>("ab"));
  EXPECT_EQ(sheets::read_wide_string(two, at), std::optional<std::string>(""));  // the null string
  EXPECT_EQ(sheets::read_wide_string(two, at), std::nullopt);                    // runs past the data
  std::size_t s = 0;
  // The unit 0xD800 is half of a surrogate pair with no partner. It has no UTF-8 form, so the
  // replacement character U+FFFD, bytes EF BF BD, is expected.
  std::string lone = u32(1) + std::string("\x00\xD8", 2);
  EXPECT_EQ(sheets::read_wide_string(lone, s), std::optional<std::string>("\xEF\xBF\xBD"));
}

// LibreOffice reads our hand-made binary workbook to the same cells (when it is installed).
TEST(XlsbReader, PeerReadsTheSameCells) {
  if (!base::find_program("soffice")) GTEST_SKIP() << "soffice is not installed";
  namespace fs = std::filesystem;
  // The process id keeps test runs that go on at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("xlsb-peer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Members members = sample_members();
  members.erase(members.begin() + 6);  // one sheet: the peer's CSV holds the first sheet only
  // The stream lists Data alone, to match the erased sheet. The relationships still name the other
  // parts, which no sheet entry uses now.
  members[2].second = workbook_bin(bundle_sheet(0, u"rId1", u"Data"));
  {
    // The inner block closes the file, so all bytes are on disk before the other program opens it.
    std::ofstream f(dir / "peer.xlsb", std::ios::binary);
    f << ptest::make_zip_of(members);
  }
  base::ProcessOptions soffice;
  // A profile of its own inside the temporary folder keeps the run apart from the user's settings
  // and from an instance that is already open.
  soffice.argv = {"soffice",    "-env:UserInstallation=file://" + (dir / "profile").string(),
                  "--headless", "--convert-to",
                  "csv",        "--outdir",
                  dir.string(), (dir / "peer.xlsb").string()};
  (void)base::run_process(soffice);
  // The result of the process is ignored. A run that failed leaves no file, the text is then
  // empty, and the test is skipped instead of failed.
  std::ifstream csv(dir / "peer.csv");
  std::string text((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  if (text.empty()) GTEST_SKIP() << "soffice wrote no CSV";
  auto out = convert_members(members);
  ASSERT_TRUE(out) << display(out.error());
  Rows ours = table_rows(group_at(*out, 0)->children[0]);
  Rows peer;
  std::size_t start = 0;
  // A plain split on line ends and commas, without quoting rules, which is enough because no
  // sample cell contains a comma, a quote or a line break. A final line end adds no empty row.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    std::vector<std::string> cells;
    std::size_t from = 0;
    for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
      cells.push_back(line.substr(from, comma - from));
    // The rest after the last comma is a cell too, so a line that ends in a comma keeps its empty
    // last cell.
    cells.push_back(line.substr(from));
    peer.push_back(std::move(cells));
  }
  // The peer may write more rows than we do, but fewer would make the indexing below run past the
  // end.
  ASSERT_GE(peer.size(), ours.size()) << text;
  // The peer recomputes formulas and so leaves our empty ones blank (cells C3 and A4), and
  // writes booleans in capitals; every other cell is the same text.
  for (std::size_t r = 0; r < ours.size(); ++r)
    for (std::size_t c = 0; c < ours[r].size(); ++c) {
      if ((r == 2 && c == 2) || (r == 3 && c == 0)) continue;
      std::string mine = ours[r][c] == "True" ? "TRUE" : ours[r][c];
      // Guards the index on the next line, since the peer's rows may be shorter than ours.
      ASSERT_LT(c, peer[r].size()) << text;
      EXPECT_EQ(mine, peer[r][c]) << r << "," << c;
    }
}

}  // namespace
}  // namespace vellith
