// The archive form of Numbers, on packages of archives written here: sheets and their drawables,
// tables with number, date, duration, boolean, text and image-fill cells, the declared-size limit
// with its warning, comments with author and time, pictures and groups of them, order by frame.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "iwa_writer.h"
#include "vellith/backend/iwork/iwa_content.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/source.h"

using namespace vellith;
using namespace vellith::iwork;
using namespace iwtest;

namespace {

using Objects = std::map<uint64_t, Message>;

// Objects point at one another by id. Repeating a field number makes a list, so ref(1, 2) + ref(1,
// 99) + ref(1, 3) is a list of three references.
std::string ref(uint32_t field, uint64_t id) { return field_bytes(field, reference(id)); }
// Lowest byte first, so le_bytes(7, 4) gives 07 00 00 00. n may be at most 8, since a shift by 64
// or more is undefined for a 64-bit value.
std::string le_bytes(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
std::string f64(double v) {
  uint64_t bits;
  // memcpy takes the bit pattern as it is; a cast of the value would convert 1200.5 to 1200.
  std::memcpy(&bits, &v, sizeof bits);
  return le_bytes(bits, 8);
}
// Returns the bits as a number, because field_fixed32 does the writing. f64 returns finished
// bytes, as cell records hold raw doubles without field tags.
uint32_t f32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}
// A cell record is a header of twelve bytes followed by its fields: the version 5, the type, six
// zero bytes and four bytes of flags. The flags tell which fields follow, so they must match
// `fields`: below, 0x2 and 0x4 go with a double of eight bytes, 0x8 and 0x20 with a key of four.
std::string v5(uint8_t type, uint32_t flags, const std::string& fields) {
  return std::string{5, static_cast<char>(type), 0, 0, 0, 0, 0, 0} + le_bytes(flags, 4) + fields;
}
// A drawable's field 1: its frame.
std::string frame(float x, float y, float w, float h) {
  // Position and size have the same layout, two floats in fields 1 and 2, so one helper serves
  // both.
  auto point = [](float a, float b) { return field_fixed32(1, f32(a)) + field_fixed32(2, f32(b)); };
  return field_bytes(1, field_bytes(1, point(x, y)) + field_bytes(2, point(w, h)));
}

// One row record holding the given cell records, narrow offsets.
std::string row(uint64_t index, const std::vector<std::string>& cells) {
  // The cells lie end to end in `buffer`, and `offsets` has two bytes per column telling where
  // each begins. Two text cells of 16 bytes and an empty one give the offsets 0, 16 and FFFF.
  std::string buffer, offsets;
  for (const auto& c : cells) {
    if (c.empty()) {
      // An empty cell still needs its entry, otherwise the cells after it would move one column to
      // the left.
      offsets += std::string("\xff\xff", 2);
      continue;
    }
    // The size is taken before the cell is appended, so it is the start of this cell. Two bytes
    // hold it, so the buffer of a row has to stay below 65535 bytes.
    offsets += le_bytes(buffer.size(), 2);
    buffer += c;
  }
  return field_bytes(5, field_varint(1, index) + field_bytes(3, buffer) + field_bytes(4, offsets));
}

// Each object becomes an archive with a single message, written in the ascending id order of the
// map.
std::string iwa(const Objects& objects) {
  std::string stream;
  for (const auto& [id, m] : objects) stream += archive(id, {m});
  return stored_chunk(stream);
}

// The objects make up one archive member; `more` adds files beside it, such as the images under
// Data/.
ReaderOutcome convert(const Objects& objects, const std::vector<std::pair<std::string, std::string>>& more = {}) {
  std::vector<std::pair<std::string, std::string>> members{{"Index/Document.iwa", iwa(objects)}};
  members.insert(members.end(), more.begin(), more.end());
  std::string zip = ptest::make_zip_of(members);
  return iwork_convert(from_bytes("book.numbers", InputFormat::numbers, std::string_view(zip)));
}

// A fresh copy for each caller, who can then drop, replace or extend single objects. Each entry is
// a message type and a payload, and ids tie them together: the document (1) lists the sheets,
// sheet 2 lists its drawables, and the table drawable (10) leads to its model (11), which leads to
// the cell rows and lookup tables.
Objects a_workbook() {
  Objects o;
  // Reference 99 stands between the two sheets and points at an object of another type. It has to
  // be passed over without ending the list, so the result is two sheets.
  o[1] = {1, ref(1, 2) + ref(1, 99) + ref(1, 3)};
  o[2] = {2, field_bytes(1, "Budget") + ref(2, 10) + ref(2, 20) + ref(2, 30) + ref(2, 40) + ref(2, 50)};
  o[3] = {2, field_bytes(1, "Empty")};
  o[99] = {5, ""};  // not a sheet
  // A 3 x 3 table: text, decimal, date, duration, boolean, an image fill without value.
  o[10] = {6000, frame(0, 100, 300, 60) + ref(2, 11)};
  // Text cells hold keys into the string table. The date is in seconds from the start of 2001:
  // 757382400 / 86400 = 8766 days, which are 24 years with 6 leap days, so 2025-01-01. The
  // duration of 5400 seconds reads 1:30:00, and the booleans are stored as 1 and 0.
  std::string tile = row(0, {v5(3, 0x8, le_bytes(1, 4)), v5(3, 0x8, le_bytes(2, 4)), ""}) +
                     row(1, {v5(2, 0x2, f64(1200.5)), v5(5, 0x4, f64(757382400)), v5(7, 0x4, f64(5400))}) +
                     row(2, {v5(6, 0x2, f64(1)), v5(0, 0x20, le_bytes(7, 4)), v5(6, 0x2, f64(0))}) +
                     row(5, {v5(2, 0x2, f64(9))});  // beyond the declared rows
  // Field 4 gathers the row tile and the two lookup tables, 13 for texts and 14 for styles. Fields
  // 6 and 7 declare 3 rows and 3 columns, which is why the row with index 5 is left out. Fields 9
  // and 10 are the header counts.
  o[11] = {6001,
           field_bytes(4, field_bytes(3, field_bytes(1, field_varint(1, 0) + ref(2, 12))) + ref(4, 13) + ref(5, 14)) +
               field_varint(6, 3) + field_varint(7, 3) + field_bytes(8, "Costs") + field_varint(9, 1) +
               field_varint(10, 1)};
  o[12] = {6002, tile};
  // Key to text: the cells with keys 1 and 2 in the first row become "Item" and "When".
  o[13] = {6005, field_bytes(3, field_varint(1, 1) + field_bytes(3, "Item")) +
                     field_bytes(3, field_varint(1, 2) + field_bytes(3, "When"))};
  // The image fill is found by a chain: the cell has style key 7, this table turns it into object
  // 15, that style names data id 70, and object 80 gives the file name "fill.png".
  o[14] = {6005, field_bytes(3, field_varint(1, 7) + ref(4, 15))};
  o[15] = {6004, field_bytes(11, field_bytes(1, field_bytes(3, ref(6, 70))))};
  // A table declaring 3000 x 1500 cells.
  o[20] = {6000, frame(0, 0, 10, 10) + ref(2, 21)};
  // The model has neither tiles nor texts, so its declared size of 4,500,000 cells is what it is
  // refused for.
  o[21] = {6001, field_varint(6, 3000) + field_varint(7, 1500)};
  // A comment with author and time, one of blanks.
  o[30] = {2014, frame(400, 0, 50, 50) + ref(2, 31)};
  // The blanks round the text are trimmed. The time sits in a message of its own and the author is
  // another object, reached by reference.
  o[31] = {3056, field_bytes(1, " Check rent ") +
                     field_bytes(2, field_fixed64(1,
                                                  [] {
                                                    // The time is a double of seconds from the start of
                                                    // 2001, so 1.5 comes out as 00:00:01.500 on the
                                                    // first of January.
                                                    double s = 1.5;
                                                    uint64_t b;
                                                    std::memcpy(&b, &s, 8);
                                                    return b;
                                                  }())) +
                     ref(3, 32)};
  o[32] = {212, field_bytes(1, "Ann")};
  o[40] = {2014, ref(2, 41)};
  // Nothing is left of this text after trimming, so the sheet ends up with one comment, not two.
  o[41] = {3056, field_bytes(1, "   ")};
  // A group of two pictures shares the group's frame.
  o[50] = {3008, frame(0, 500, 100, 100) + ref(2, 51) + ref(2, 52)};
  // The number in field 15 is looked up among the data ids of object 80, not among the objects of
  // this map.
  o[51] = {3005, ref(15, 70)};
  o[52] = {3005, ref(15, 71)};
  // The names are bare file names, and the reader puts "Data/" in front to find the package
  // member.
  o[80] = {11006, field_bytes(4, field_varint(1, 70) + field_bytes(4, "fill.png")) +
                      field_bytes(4, field_varint(1, 71) + field_bytes(4, "other.png"))};
  return o;
}

TEST(NumbersIwa, AWorkbook) {
  Objects o = a_workbook();
  // Only fill.png is packed. other.png keeps its path but has no bytes, which the last picture
  // checks rely on.
  std::string zip = ptest::make_zip_of({{"Index/Document.iwa", iwa(o)}, {"Data/fill.png", "F"}});
  auto package = open_zip_package(zip);
  ASSERT_TRUE(package);
  // Only one capture of stderr can be open at a time, so each one is closed before the next
  // begins, also where the text itself is not wanted.
  testing::internal::CaptureStderr();
  auto sheets = numbers_iwa_convert(*package);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sheets.has_value()) << display(sheets.error());
  EXPECT_EQ(err, "warning: iwork: skipping a Numbers table declaring 3000 rows by 1500 columns\n");
  ASSERT_EQ(sheets->size(), 2u);
  const auto& s = (*sheets)[0];
  EXPECT_EQ(s.name, "Budget");
  EXPECT_EQ((*sheets)[1].name, "Empty");
  ASSERT_EQ(s.tables.size(), 1u);
  const auto& t = s.tables[0];
  EXPECT_EQ(t.name, "Costs");
  EXPECT_EQ(t.header_rows, 1u);
  EXPECT_EQ(t.header_columns, 1u);
  std::vector<std::string> cells;
  // Each cell prints as "row,column text", with the path of an image in brackets and "bytes" if
  // its data was found. The image cell has no text, hence the two blanks in "2,1  [".
  for (const auto& c : t.cells)
    cells.push_back(std::to_string(c.row) + "," + std::to_string(c.column) + " " + c.text +
                    (c.image ? " [" + c.image->path + (c.image->data ? " bytes" : "") + "]" : ""));
  EXPECT_EQ(cells, (std::vector<std::string>{"0,0 Item", "0,1 When", "1,0 1200.5", "1,1 2025-01-01 00:00:00",
                                             "1,2 1:30:00", "2,0 True", "2,1  [Data/fill.png bytes]", "2,2 False"}));
  ASSERT_EQ(s.comments.size(), 1u);
  EXPECT_EQ(s.comments[0].text, "Check rent");
  EXPECT_EQ(s.comments[0].author, "Ann");
  EXPECT_EQ(s.comments[0].time, "2001-01-01T00:00:01.500+00:00");
  ASSERT_EQ(s.pictures.size(), 2u);
  EXPECT_EQ(s.pictures[0].path, "Data/fill.png");
  EXPECT_EQ(s.pictures[1].path, "Data/other.png");
  EXPECT_FALSE(s.pictures[1].data);
  ASSERT_TRUE(s.pictures[1].frame);
  EXPECT_EQ(s.pictures[1].frame->y, 500);

  // Through the entry: the cells in the grid, the image cell marked, the comment at the end.
  testing::internal::CaptureStderr();
  auto doc = convert(o, {{"Data/fill.png", "F"}});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(doc.has_value());
  // Node 1 has to be the group of the first sheet; the page information comes before it.
  const auto* group = doc->nodes[1].get<node::Group>();
  ASSERT_NE(group, nullptr);
  // The table is wrapped in a PagePlaced node, so the loop looks inside each wrapper. The
  // oversized table is gone, which leaves one to find.
  const node::Table* table = nullptr;
  for (const auto& n : group->children)
    if (auto* p = n.get<node::PagePlaced>())
      if (auto* tb = p->inner->get<node::Table>()) table = tb;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->table.rows[2], (std::vector<std::string>{"True", "<!-- image -->", "False"}));
}

TEST(NumbersIwa, ImageMembersStoredUnderCodePage437Names) {
  Objects o = a_workbook();
  // Replaces the whole list of names, so data id 71 has no file name any more and just the image
  // fill is looked at.
  o[80] = {11006, field_bytes(4, field_varint(1, 70) + field_bytes(4, "caf\xC3\xA9.png"))};
  // "café.png" in UTF-8 is C3 A9; read as code page 437 those bytes are "├⌐".
  std::string zip = ptest::make_zip_of({{"Index/Document.iwa", iwa(o)}, {"Data/caf\xE2\x94\x9C\xE2\x8C\x90.png", "F"}});
  auto package = open_zip_package(zip);
  testing::internal::CaptureStderr();
  auto sheets = numbers_iwa_convert(*package);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sheets.has_value());
  // Points into `sheets` and is valid as long as that is neither changed nor destroyed.
  const NumbersCell* fill = nullptr;
  for (const auto& c : (*sheets)[0].tables[0].cells)
    if (c.image) fill = &c;
  ASSERT_NE(fill, nullptr);
  // The path keeps the name from the document even though the bytes come from a member stored
  // under another spelling.
  EXPECT_EQ(fill->image->path, "Data/caf\xC3\xA9.png");
  EXPECT_TRUE(fill->image->data);
}

TEST(NumbersIwa, Refusals) {
  Objects o = a_workbook();
  // Without object 1 nothing leads to the sheets, so the conversion fails as a whole and does not
  // return an empty workbook.
  o.erase(1);
  auto out = convert(o);
  ASSERT_FALSE(out);
  EXPECT_EQ(display(out.error()),
            "parse error: iwork: the Numbers document has no TN.DocumentArchive; the container may be corrupt or "
            "password-protected");
  Objects sized = a_workbook();
  // 2000 by 2000 is exactly 4,000,000 cells and is still accepted without a word. One row more
  // gives 4,002,000, and the table is skipped.
  sized[21] = {6001, field_varint(6, 2000) + field_varint(7, 2000)};
  testing::internal::CaptureStderr();
  auto ok = convert(sized);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(ok.has_value());
  sized[21] = {6001, field_varint(6, 2001) + field_varint(7, 2000)};
  testing::internal::CaptureStderr();
  auto skipped = convert(sized);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: iwork: skipping a Numbers table declaring 2001 rows by 2000 columns\n");
  // A skipped table costs a warning and not the document.
  ASSERT_TRUE(skipped.has_value());
}

}  // namespace

namespace {

// One number of a chart grid: a double inside a message of its own, so that several can be
// repeated in a row.
std::string value(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return field_bytes(1, field_fixed64(1, bits));
}
std::string grid_row(const std::vector<double>& values) {
  std::string r;
  for (double v : values) r += value(v);
  return field_bytes(3, r);
}
// Leaves out the orientation and the grid when they are not given, so that the reader's defaults
// can be tested. `more` is added inside the same message, next to the type.
std::string chart(uint64_t type, std::optional<uint64_t> orientation, const std::string& grid,
                  const std::string& more = "") {
  std::string d = field_varint(1, type) + (orientation ? field_varint(5, *orientation) : "") +
                  (grid.empty() ? "" : field_bytes(7, grid)) + more;
  return field_bytes(10000, d);
}

TEST(IwaCharts, Descriptions) {
  Objects o;
  // Three title objects: the first has field 21 set and gives "Sales" without its blanks, the
  // second has it at 0 and gives no title, and the third has the right fields but the wrong
  // message type.
  o[1] = {5023, field_bytes(10000, field_varint(21, 1) + field_bytes(23, "  Sales  "))};
  o[2] = {5023, field_bytes(10000, field_varint(21, 0) + field_bytes(23, "Hidden"))};
  o[3] = {5024, field_bytes(10000, field_varint(21, 1) + field_bytes(23, "Wrong type"))};
  // Holds the stream as well as the objects read from it. The stream is moved into place first and
  // parsed from there, and `keep` lives to the end of the test.
  IwaObjects keep;
  std::string stream;
  for (const auto& [id, m] : o) stream += archive(id, {m});
  keep.streams.push_back(stream);
  read_iwa_objects(keep.streams.back(), false, keep.objects);
  ObjectIndex objects = index_iwa_objects(keep.objects);

  // A message without field 10000 is no chart at all, which is not the same as a chart of unknown
  // kind.
  EXPECT_FALSE(read_iwa_chart(field_varint(1, 1), objects));
  struct Kind {
    uint64_t type;
    const char* kind;
  };
  // Types without a kind of their own become "other_chart" and are still returned. No grid is
  // given, so there are no categories or series either.
  for (auto k : std::vector<Kind>{{9, "scatter_chart"},
                                  {27, "other_chart"},
                                  {0, "other_chart"},
                                  {1, "bar_chart"},
                                  {14, "line_chart"},
                                  {26, "pie_chart"},
                                  {24, "other_chart"}}) {
    auto c = read_iwa_chart(chart(k.type, {}, ""), objects);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, k.kind) << k.type;
    EXPECT_TRUE(c->categories.empty() && c->series.empty());
  }
  const double inf = std::numeric_limits<double>::infinity();
  // Columns are series: three rows, two labels; a third empty category.
  auto by_columns = read_iwa_chart(chart(2, {},
                                         field_bytes(1, "a") + field_bytes(1, " b ") + field_bytes(2, "s") +
                                             grid_row({1, 2}) + grid_row({3}) + grid_row({inf, 4}),
                                         field_bytes(10, reference(1))),
                                   objects);
  ASSERT_TRUE(by_columns);
  EXPECT_EQ(by_columns->categories, (std::vector<std::string>{"a", "b", ""}));
  ASSERT_EQ(by_columns->series.size(), 2u);
  EXPECT_EQ(by_columns->series[0].name, "s");
  EXPECT_EQ(by_columns->series[1].name, "");
  // Each series takes one value from every row. The first gets 1 and 3 and then nothing, since
  // infinity is not kept; the second gets 2, a gap because the row {3} is short, and 4.
  EXPECT_EQ(by_columns->series[0].values, (std::vector<std::optional<double>>{1.0, 3.0, std::nullopt}));
  EXPECT_EQ(by_columns->series[1].values, (std::vector<std::optional<double>>{2.0, std::nullopt, 4.0}));
  EXPECT_EQ(by_columns->title, "Sales");
  // Rows are series: rows of 3 and 1 values give two series of three.
  auto by_rows =
      read_iwa_chart(chart(3, 1, grid_row({1, 2, 3}) + grid_row({4}), field_bytes(10, reference(2))), objects);
  ASSERT_TRUE(by_rows);
  ASSERT_EQ(by_rows->series.size(), 2u);
  // The longest row sets the length, so the row with the single 4 is filled up with two empty
  // values. The missing labels become three empty categories.
  EXPECT_EQ(by_rows->series[1].values, (std::vector<std::optional<double>>{4.0, std::nullopt, std::nullopt}));
  EXPECT_EQ(by_rows->categories, (std::vector<std::string>{"", "", ""}));
  EXPECT_FALSE(by_rows->title);  // field 21 is 0
  EXPECT_FALSE(read_iwa_chart(chart(3, {}, "", field_bytes(10, reference(3))), objects)->title);
  // 400 rows of 250 values are read; of 251 the grid is dropped.
  for (int width : {250, 251}) {
    std::string grid;
    std::vector<double> values(width, 1.0);
    const std::string row = grid_row(values);
    for (int i = 0; i < 400; ++i) grid += row;
    auto c = read_iwa_chart(chart(1, {}, grid), objects);
    ASSERT_TRUE(c);
    // 400 times 250 is 100,000 values, the most that is read; 251 gives 100,400. The chart itself
    // survives without its grid. With columns as series, the width is the number of series and the
    // rows are the categories.
    EXPECT_EQ(c->series.size(), width == 250 ? 250u : 0u);
    EXPECT_EQ(c->categories.size(), width == 250 ? 400u : 0u);
  }
}

TEST(IwaCharts, InANumbersSheet) {
  Objects o = a_workbook();
  // Appending to the payload adds one more reference to the sheet's list of drawables.
  o[2].payload += ref(2, 60);
  // The frame and the chart are fields of the same message, so they are simply joined.
  o[60] = {5021,
           frame(0, 300, 200, 100) + chart(2, {}, field_bytes(1, "Q1") + field_bytes(2, "Sales") + grid_row({5}))};
  std::string zip = ptest::make_zip_of({{"Index/Document.iwa", iwa(o)}});
  auto package = open_zip_package(zip);
  testing::internal::CaptureStderr();
  auto sheets = numbers_iwa_convert(*package);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sheets.has_value());
  ASSERT_EQ((*sheets)[0].charts.size(), 1u);
  const auto& c = (*sheets)[0].charts[0];
  EXPECT_EQ(c.kind, "bar_chart");
  ASSERT_TRUE(c.frame);
  EXPECT_EQ(c.frame->y, 300);
  auto table = chart_to_table(c);
  ASSERT_TRUE(table);
  // The first row has an empty corner and then the series names, and each further row starts with
  // its category. The value 5.0 is written as "5".
  EXPECT_EQ(table->rows, (std::vector<std::vector<std::string>>{{"", "Sales"}, {"Q1", "5"}}));
}

}  // namespace
