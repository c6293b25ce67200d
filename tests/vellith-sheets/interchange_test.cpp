// DIF, SYLK and dBase: the format decision, the cells of each and their failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellith/backend/sheets/interchange.h"
#include "vellith/source.h"

namespace vellith {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The dif hint is passed for every kind of input here, so the choice between DIF, SYLK and dBase
// rests on the bytes. Only table nodes are kept, in node order, and a failure becomes its
// displayed text so that tests can compare whole messages.
std::expected<std::vector<Rows>, std::string> run(const std::string& bytes) {
  auto out = interchange_convert(from_bytes("f", InputFormat::dif, bytes));
  if (!out) return std::unexpected(display(out.error()));
  std::vector<Rows> t;
  for (const auto& n : out->nodes)
    if (const auto* tab = n.get<node::Table>()) t.push_back(tab->table.rows);
  return t;
}

const char* kNeither = "interchange: neither DIF (TABLE header), SYLK (ID; record) nor dBase";

TEST(Interchange, FormatDecision) {
  EXPECT_TRUE(run("  ID;P\nC;Y1;X1;K1\nE\n"));
  EXPECT_EQ(run("ID P\n").error(), kNeither);
  EXPECT_EQ(run("x\nTABLE\n").error(), kNeither);
  // The padded TABLE line is accepted as a DIF header, so this failure comes from the later search
  // for DATA and not from the format decision.
  EXPECT_EQ(run(" TABLE \n0,1\n\"\"\n").error(), "dif: no DATA section");
}

TEST(Interchange, DifValuesAndRows) {
  // Each data entry takes two lines, a type with a number and then a text. The empty string still
  // uses up column 1, so 12.50 lands in column 2, where it meets x at (1,1) only by a corner.
  std::string dif =
      "TABLE\n0,1\n\"\"\nDATA\n0,0\n\"\"\n"
      "-1,0\nBOT\n1,0\n\"abc\"\n1,0\n\"\"\n0,12.50\nV\n"
      "-1,0\nBOT\n0,1\nTRUE\n0,x\nV\n-1,0\nEOD\n";
  auto t = run(dif);
  ASSERT_TRUE(t) << t.error();
  // (0,0) abc, (0,2) 12.5, (1,0) TRUE, (1,1) x: the skipped column leaves 12.5 on its own.
  ASSERT_EQ(t->size(), 2u);
  EXPECT_EQ((*t)[0], (Rows{{"abc", ""}, {"TRUE", "x"}}));
  EXPECT_EQ((*t)[1], (Rows{{"12.5"}}));
}

TEST(Interchange, SylkRecords) {
  // A record without X or Y stays at the current position, so K5 replaces "hi" at (2,3). The
  // unusable rows Y-1 and Y12a leave row 4 in force, and a doubled semicolon stands for one inside
  // a text.
  auto t =
      run("ID;PWXL\nC;Y2;X3;K\"hi\"\nC;K5\nC;Y4;X1;K1.0\nC;X2;K\"a;;b\"\nC;Y-1;X5;K\"same row\"\nC;Y12a;X7;K#N/A\nE\n");
  ASSERT_TRUE(t) << t.error();
  // (2,3)=5; (4,1)=1, (4,2)=a;b, (4,5)="same row", (4,7)=#N/A.
  ASSERT_EQ(t->size(), 4u);
  EXPECT_EQ((*t)[0], (Rows{{"5"}}));
  EXPECT_EQ((*t)[1], (Rows{{"1", "a;b"}}));
  EXPECT_EQ((*t)[2], (Rows{{"same row"}}));
  EXPECT_EQ((*t)[3], (Rows{{"#N/A"}}));
}

// The record length is passed in and not computed from the fields, so that a test can make the two
// disagree.
std::string dbf(const std::vector<std::pair<std::string, std::pair<char, uint8_t>>>& fields,
                const std::vector<std::string>& records, uint16_t record_len, uint8_t version = 0x03) {
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  h[1] = 124;
  h[2] = 3;
  h[3] = 9;
  uint32_t n = static_cast<uint32_t>(records.size());
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  uint16_t header_len = static_cast<uint16_t>(32 + 32 * fields.size() + 1);
  h[8] = static_cast<char>(header_len & 0xFF);
  h[9] = static_cast<char>(header_len >> 8);
  h[10] = static_cast<char>(record_len & 0xFF);
  h[11] = static_cast<char>(record_len >> 8);
  for (const auto& [name, tl] : fields) {
    std::string d(32, '\0');
    d.replace(0, name.size(), name);
    d[11] = tl.first;
    d[16] = static_cast<char>(tl.second);
    h += d;
  }
  h += '\x0D';
  for (const auto& r : records) h += r;
  return h;
}

TEST(Interchange, DbaseTables) {
  auto fields = std::vector<std::pair<std::string, std::pair<char, uint8_t>>>{
      {"NAME", {'C', 10}}, {"BORN", {'D', 8}}, {"OK", {'L', 1}}};
  // Each record is one mark byte plus 10 + 8 + 1 bytes of fields, hence 20. A star marks a deleted
  // record, which is left out. Trailing padding goes but inner spaces stay, a date that is not
  // eight digits is kept as text, and a logical ? becomes empty.
  auto t = run(dbf(
      fields, {"*deleted   20240309T", "*gone      20240309F", " Ann       20240309T", " Bob  \xe9    2024-03 ?"}, 20));
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->size(), 1u);
  EXPECT_EQ((*t)[0], (Rows{{"NAME", "BORN", "OK"}, {"Ann", "2024-03-09", "true"}, {"Bob  \u00e9", "2024-03", ""}}));
  EXPECT_EQ(run(dbf(fields, {}, 19)).error(), "dbf: record size does not match the field widths");
  EXPECT_EQ(run(dbf(fields, {}, 20, 0x07)).error(), kNeither);
  std::string short_header = dbf({}, {}, 1);
  // A header length of 32 ends right after the fixed part and leaves no room for a descriptor.
  short_header[8] = 32;
  short_header[9] = 0;
  EXPECT_EQ(run(short_header + std::string(40, ' ')).error(), "dbf: no field descriptors");
  auto empty = run(dbf(fields, {}, 20));
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)[0], (Rows{{"NAME", "BORN", "OK"}}));
}

TEST(Interchange, SylkStaircaseNearTheTopRowIsSkipped) {
  // A staircase far down the sheet: its rectangle is refused before any grid is built.
  std::string s = "ID;P\n";
  uint64_t top = uint64_t{1} << 62;
  // Row i fills columns i+1 and i+2, so neighbouring rows share a column and all 10000 cells join
  // into one region. Its rectangle would be 5000 by 5001, about 25 million positions. The skip is
  // a message on stderr, and the conversion itself still succeeds without a table.
  for (uint64_t i = 0; i < 5000; ++i) {
    s += "C;Y" + std::to_string(top + i) + ";X" + std::to_string(i + 1) + ";K1\n";
    s += "C;Y" + std::to_string(top + i) + ";X" + std::to_string(i + 2) + ";K2\n";
  }
  testing::internal::CaptureStderr();
  auto t = run(s);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(t->empty());
  EXPECT_NE(err.find("region skipped"), std::string::npos) << err;
}

}  // namespace
}  // namespace vellith
