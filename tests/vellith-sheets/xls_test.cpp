// Hand-made BIFF workbooks through the XLS reader: sheet order and page breaks, hidden and
// chart sheets, formats from FORMAT and XF records, shared strings across CONTINUE records,
// formula results, merged titles, the used-area limit and password protection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/vellith-packages/cfb_writer.h"
#include "vellith/backend/sheets/xls.h"
#include "vellith/source.h"

namespace vellith {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The low byte comes first, so le16(0x0809) gives the bytes 09 08.
std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); }
// The bytes are copied in the host's order, so they agree with the little-endian integers around
// them on a little-endian host.
std::string f64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
// A four-byte header, type then body length, precedes the body. The length has 16 bits, so a body
// must stay below 65536 bytes.
std::string rec(uint16_t type, const std::string& data) {
  return le16(type) + le16(static_cast<uint16_t>(data.size())) + data;
}
// The body is 16 bytes, 20 with the header. workbook() passes kind 0x0005 for the globals and
// 0x0010 for the sheets.
std::string bof(uint16_t kind) { return rec(0x0809, le16(0x0600) + le16(kind) + std::string(12, '\0')); }
// The count is in characters, and the zero byte after it says they are stored in 8 bits; a 1 there
// announces 16-bit characters.
std::string str8(const std::string& s) { return le16(static_cast<uint16_t>(s.size())) + std::string(1, '\0') + s; }
// xf is a position in the list of XF records in the globals, counted from 0, and it decides how
// the value is printed.
std::string number(uint16_t r, uint16_t c, uint16_t xf, double v) {
  return rec(0x0203, le16(r) + le16(c) + le16(xf) + f64(v));
}
std::string labelsst(uint16_t r, uint16_t c, uint32_t i) { return rec(0x00FD, le16(r) + le16(c) + le16(0) + le32(i)); }

struct SheetSpec {
  std::string name;
  // The tests use state 1 for a hidden sheet and type 2 for a chart sheet; zeros mean a visible
  // worksheet.
  uint8_t state = 0, type = 0;
  std::string body;  // records between the sheet's BOF and EOF
};

// Globals with the given extra records, then the sheets; BOUNDSHEET offsets fixed up.
std::string workbook(const std::string& globals_extra, const std::vector<SheetSpec>& sheets) {
  // The offset takes four bytes whatever its value, so a record built with offset 0 has its final
  // size. That lets the first loop measure the records before any offset is known.
  auto boundsheet = [](uint32_t off, const SheetSpec& s) {
    return rec(0x0085, le32(off) + std::string(1, static_cast<char>(s.state)) +
                           std::string(1, static_cast<char>(s.type)) +
                           std::string(1, static_cast<char>(s.name.size())) + std::string(1, '\0') + s.name);
  };
  std::string head = bof(0x0005) + globals_extra;
  std::size_t bounds_size = 0;
  for (const auto& s : sheets) bounds_size += boundsheet(0, s).size();
  // Position of the first sheet's BOF from the start of the stream. With no extra globals and one
  // sheet "S" this is 20 bytes of BOF, 13 of BOUNDSHEET and 4 of the empty EOF record, so 37.
  std::size_t off = head.size() + bounds_size + 4;  // + EOF
  std::string bounds, bodies;
  for (const auto& s : sheets) {
    // bodies.size() is this sheet's start only until its own body is appended, so the BOUNDSHEET
    // record has to be built first.
    bounds += boundsheet(static_cast<uint32_t>(off + bodies.size()), s);
    bodies += bof(0x0010) + s.body + rec(0x000A, "");
  }
  return head + bounds + rec(0x000A, "") + bodies;
}

// Puts the stream into a compound file as its one stream, under the given name, and flattens a
// reader error to its display text so that tests can search it.
std::expected<VellithDocument, std::string> convert(const std::string& stream, const char* name = "Workbook") {
  auto out = xls_convert(from_bytes("w.xls", InputFormat::xls, ptest::make_cfb({{name, stream, ""}})));
  if (!out) return std::unexpected(display(out.error()));
  return std::move(*out);
}

// Collects tables in document order, both those at the top level and those directly inside a
// group, because a hidden sheet's table sits in a group. Tables nested deeper are not looked for.
std::vector<Rows> tables(const VellithDocument& doc) {
  std::vector<Rows> out;
  for (const auto& n : doc.nodes) {
    if (const auto* t = n.get<node::Table>()) out.push_back(t->table.rows);
    if (const auto* g = n.get<node::Group>())
      for (const auto& c : g->children)
        if (const auto* t = c.get<node::Table>()) out.push_back(t->table.rows);
  }
  return out;
}

TEST(XlsReader, SheetsFormatsAndPageBreaks) {
  // Shared strings split over a CONTINUE record in the middle of a string (the second part
  // written with 16-bit characters); XF 1 uses the built-in date code 14, XF 2 a custom code.
  std::string sst_head = le32(3) + le32(3) + str8("Name") + str8("Value") + le16(5) + std::string(1, '\0') + "ab";
  // The continuation starts with its own width byte, here 1 for 16-bit characters. The string
  // announced 5 characters: "ab" came from the first record, and c, é and d follow here.
  std::string sst_tail = std::string(1, '\x01') + le16('c') + le16(0x00E9) + le16('d');
  std::string globals = rec(0x041E, le16(164) + le16(5) + std::string(1, '\0') + "0.00%") +  //
                        rec(0x00E0, le16(0) + le16(0) + std::string(16, '\0')) +             //
                        rec(0x00E0, le16(0) + le16(14) + std::string(16, '\0')) +            //
                        rec(0x00E0, le16(0) + le16(164) + std::string(16, '\0')) +           //
                        rec(0x00FC, sst_head) + rec(0x003C, sst_tail);
  // The last cell is a packed number: (7 << 2) | 2 is 30, where bit 1 marks an integer and the
  // value 7 sits above the two flag bits.
  std::string first = labelsst(0, 0, 0) + labelsst(0, 1, 1) + labelsst(1, 0, 2) + number(1, 1, 1, 45356) +
                      number(2, 0, 2, 0.5) + rec(0x027E, le16(2) + le16(1) + le16(0) + le32((7u << 2) | 2));
  // The eight result bytes of a formula hold no number when the last two are 0xFFFF; the first
  // byte then tells the kind. Kind 0 takes its text from the string record that follows, and kind
  // 1 has a boolean in the third byte. The last record is an error cell: code 7 with its error
  // flag set.
  std::string formulas =
      rec(0x0006, le16(0) + le16(0) + le16(0) + std::string(1, '\0') + std::string(5, '\0') + le16(0xFFFF) +
                      std::string(6, '\0')) +
      rec(0x0207, str8("text result")) +
      rec(0x0006, le16(0) + le16(1) + le16(0) + std::string(1, '\x01') + std::string(1, '\0') + std::string(1, '\x01') +
                      std::string(3, '\0') + le16(0xFFFF) + std::string(6, '\0')) +
      rec(0x0205, le16(0) + le16(2) + le16(0) + std::string(1, '\x07') + std::string(1, '\x01'));
  // The chart sheet carries a cell on purpose: a missing table then shows that its type excluded
  // it, not that it was empty.
  auto doc = convert(workbook(globals, {{"First", 0, 0, first},
                                        {"Chart", 0, 2, number(0, 0, 0, 1)},
                                        {"Hidden", 1, 0, number(5, 5, 0, 3)},
                                        {"Formulas", 0, 0, formulas}}));
  ASSERT_TRUE(doc) << doc.error();
  auto t = tables(*doc);
  ASSERT_EQ(t.size(), 3u);
  // Serial day 45356 is 2024-03-05 under date code 14, and 0.5 under "0.00%" gives 50.00%.
  EXPECT_EQ(t[0], (Rows{{"Name", "Value"}, {"abc\u00e9d", "2024-03-05"}, {"50.00%", "7"}}));
  // The hidden sheet's one cell is at row 5, column 5, yet the table is 1 by 1: empty rows and
  // columns before the used area are cut off.
  EXPECT_EQ(t[1], (Rows{{"3"}}));
  EXPECT_EQ(t[2], (Rows{{"text result", "True", "#DIV/0!"}}));
  // First's table, Hidden's group, a page break, Formulas' table, a page break.
  ASSERT_EQ(doc->nodes.size(), 5u);
  EXPECT_TRUE(doc->nodes[0].get<node::Table>());
  const auto* hidden = doc->nodes[1].get<node::Group>();
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->content_layer, 2);
  EXPECT_TRUE(doc->nodes[2].get<node::PageBreak>());
  EXPECT_TRUE(doc->nodes[3].get<node::Table>());
  EXPECT_TRUE(doc->nodes[4].get<node::PageBreak>());
  // A 3-column table from A1 spans the whole page width.
  EXPECT_EQ(doc->nodes[0].get<node::Table>()->table.position.box,
            PackedBox{0} | (PackedBox{0} << 16) | (PackedBox{511} << 32) | (PackedBox{511} << 48));
}

TEST(XlsReader, MergedTitleAndBookStream) {
  // The merge record lists one range, rows 0 to 0 and columns 0 to 1. It covers the full width of
  // the table, so the 9 becomes a paragraph and leaves the table.
  std::string body = number(0, 0, 0, 9) + number(1, 0, 0, 1) + number(1, 1, 0, 2) + number(2, 0, 0, 3) +
                     number(2, 1, 0, 4) + rec(0x00E5, le16(1) + le16(0) + le16(0) + le16(0) + le16(1));
  auto doc = convert(workbook("", {{"S", 0, 0, body}}), "Book");
  ASSERT_TRUE(doc) << doc.error();
  // A lone sheet gets no page break, so the title and the table are the whole document.
  ASSERT_EQ(doc->nodes.size(), 2u);
  ASSERT_TRUE(doc->nodes[0].get<node::Paragraph>());
  EXPECT_EQ(doc->nodes[0].get<node::Paragraph>()->text, "9");
  EXPECT_EQ(doc->nodes[1].get<node::Table>()->table.rows, (Rows{{"1", "2"}, {"3", "4"}}));
}

TEST(XlsReader, FailuresAndLimits) {
  // The stream ends after the globals; the 0x002F record alone has to make the conversion fail.
  auto protected_book = convert(bof(0x0005) + rec(0x002F, std::string(6, '\0')) + rec(0x000A, ""));
  ASSERT_FALSE(protected_book);
  EXPECT_NE(protected_book.error().find("xls"), std::string::npos) << protected_book.error();
  auto not_cfb = xls_convert(from_bytes("x.xls", InputFormat::xls, std::string("plain text")));
  ASSERT_FALSE(not_cfb);
  // Cells in the first and last positions of a sheet: the used area is refused first.
  testing::internal::CaptureStderr();
  // Two cells are enough, since the limit applies to the rectangle they span: 65536 × 256 is
  // 16777216, above 10000000.
  auto big = convert(workbook("", {{"Big", 0, 0, number(0, 0, 0, 1) + number(65535, 255, 0, 2)}}));
  // The capture ends before the first assertion, because a failing ASSERT returns at once and
  // would leave stderr captured.
  std::string err = testing::internal::GetCapturedStderr();
  // A sheet over the limit is dropped with a message, and the conversion itself still succeeds.
  ASSERT_TRUE(big) << big.error();
  EXPECT_TRUE(tables(*big).empty());
  EXPECT_EQ(err,
            "vellith: sheet Big: used area 65536\u00d7256 cells (16777216) exceeds VELLITH_SHEET_MAX_CELLS (10000000); "
            "sheet skipped\n");
}

}  // namespace
}  // namespace vellith
