// Lotus 1-2-3, Works and Quattro Pro files written byte by byte: the dialect and route checks,
// every cell record, the number encodings, label texts, sheets in order, and truncated files.
#include <gtest/gtest.h>

#include <unistd.h>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "tests/vellith-packages/cfb_writer.h"
#include "vellith/backend/sheets/lotus.h"
#include "vellith/backend/sheets/quattro.h"
#include "vellith/source.h"

namespace vellith {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Tables = std::vector<Rows>;

// The low byte goes first, and u32 keeps that order by writing its low half before its high half.
std::string u16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32(uint32_t v) { return u16(static_cast<uint16_t>(v)) + u16(static_cast<uint16_t>(v >> 16)); }
// Copies the double's bytes in host order, so the files come out right only on a little-endian
// machine. The bits stay exact, which the tests need for NaN and for the marks with 0x7FF0 on top.
std::string f64(double x) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &x, 8);
  return s;
}
// The length word counts the data without the four header bytes. It is 16 bits wide, so data must
// stay below 65536 bytes.
std::string rec(uint16_t type, const std::string& data) {
  return u16(type) + u16(static_cast<uint16_t>(data.size())) + data;
}

Tables tables_of(const VellithDocument& doc) {
  Tables out;
  for (const auto& n : doc.nodes)
    if (const auto* t = n.get<node::Table>()) out.push_back(t->table.rows);
  return out;
}

Tables lotus(const std::string& bytes) {
  auto out = lotus_convert(from_bytes("sheet.wk1", InputFormat::lotus, bytes));
  EXPECT_TRUE(out) << (out ? "" : display(out.error()));
  return out ? tables_of(*out) : Tables{};
}

Tables quattro(const std::string& bytes) {
  auto out = quattro_convert(from_bytes("sheet.wb1", InputFormat::quattro, bytes));
  EXPECT_TRUE(out) << (out ? "" : display(out.error()));
  return out ? tables_of(*out) : Tables{};
}

// ----- Lotus -----

std::string old_bof() { return rec(0x0000, u16(0x0406)); }
// Older form: format byte, column, row.
std::string old_cell(uint16_t type, uint16_t col, uint16_t row, const std::string& value) {
  return rec(type, std::string(1, '\xFF') + u16(col) + u16(row) + value);
}
// The row comes before the sheet and column in the bytes, unlike in the arguments, and the last
// two are single bytes.
std::string new_cell(uint16_t type, uint8_t sheet, uint8_t col, uint16_t row, const std::string& value) {
  return rec(type, u16(row) + std::string{static_cast<char>(sheet), static_cast<char>(col)} + value);
}
std::string works_cell(uint16_t type, uint16_t col, uint16_t row, const std::string& value) {
  return rec(type, u16(col) + u16(row) + u16(0) + value);
}

TEST(LotusReader, RefusesShortAndUnknownFiles) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  // The first six bytes decide: record type, length 2 and a version word. Five bytes are one short
  // of that, the second case has the right type with version 0x9999, and the last has version
  // 0x0406 under type 0x0809.
  const std::vector<Case> cases = {
      {std::string(5, '\0'), "lotus: file too short"},
      {std::string("\x00\x00\x02\x00\x99\x99", 6), "lotus: no Lotus/Works BOF signature"},
      {std::string("\xFF\x00\x02\x00\x06\x04", 6), "lotus: no Lotus/Works BOF signature"},  // Works wants 0x0404
      {std::string("\x09\x08\x02\x00\x06\x04", 6), "lotus: no Lotus/Works BOF signature"},
  };
  for (const auto& c : cases) {
    auto out = lotus_convert(from_bytes("x.wk1", InputFormat::lotus, c.bytes));
    ASSERT_FALSE(out);
    EXPECT_EQ(display(out.error()), c.error);
  }
}

TEST(LotusReader, OlderFormCells) {
  const double text_mark = std::bit_cast<double>(uint64_t{0x7FF0'0000'0000'0000});  // top word 0x7FF0
  // A formula result with 0x7FF0 on top takes its text from a 0x0033 record for the same cell;
  // without one it shows #VALUE!. The first character of a label is an alignment mark and is
  // dropped, and a zero byte ends the text, so "here" is lost after "cut".
  std::string file = old_bof() + old_cell(0x000E, 0, 0, f64(3.0)) + old_cell(0x000F, 1, 0, "'Caf\xE9 bar") +
                     old_cell(0x000D, 0, 1, u16(static_cast<uint16_t>(-12))) + old_cell(0x000E, 1, 1, f64(2.5)) +
                     old_cell(0x000E, 0, 2, f64(1e15)) + old_cell(0x000E, 1, 2, f64(-0.0)) +
                     old_cell(0x0010, 0, 3, f64(text_mark) + "\x01\x02") +  // text result ...
                     old_cell(0x0033, 0, 3, "from string") +                // ... in the string record
                     old_cell(0x0010, 1, 3, f64(text_mark) + "\x01\x02") +  // text result, no string record
                     old_cell(0x0010, 0, 4, f64(7.25) + "\x01\x02") +
                     old_cell(0x000F, 1, 4, std::string("^cut\0here", 9)) +
                     old_cell(0x000F, 2, 4, "'\x01\x02") +  // control bytes only: no cell
                     rec(0x0001, "");
  // The value 1e15 is written without an exponent and -0.0 loses its sign. The rows have two
  // columns because the control-only label in column 2 makes no cell that would widen the table.
  EXPECT_EQ(lotus(file), (Tables{{{"3", "Caf\u00e9 bar"},
                                  {"-12", "2.5"},
                                  {"1000000000000000", "0"},
                                  {"from string", "#VALUE!"},
                                  {"7.25", "cut"}}}));
}

TEST(LotusReader, OlderFormSheetsAndTruncation) {
  // Two BOFs: two sheets in file order; a record running past the end stops the walk.
  std::string file = old_bof() + old_cell(0x000E, 0, 0, f64(1)) + old_bof() + old_cell(0x000E, 5, 5, f64(2)) +
                     old_cell(0x000E, 6, 5, f64(3));
  file += u16(0x000E) + u16(40) + "short";
  // The second sheet's cells sit at columns 5 and 6 of row 5, yet its table begins at the first
  // filled cell, without the empty rows and columns before it.
  EXPECT_EQ(lotus(file), (Tables{{{"1"}}, {{"2", "3"}}}));
  // Cells that touch only at a corner are two tables.
  EXPECT_EQ(lotus(old_bof() + old_cell(0x000E, 0, 0, f64(1)) + old_cell(0x000E, 1, 1, f64(2))),
            (Tables{{{"1"}}, {{"2"}}}));
}

TEST(LotusReader, NewerFormCellsSheetsAndEndOfFile) {
  std::string ext_seven(10, '\0');  // 7 = 1.75 * 2^63 * 2^(16385 - 16446)
  {
    // An 80-bit number has an 8-byte mantissa with its leading bit stored, then two bytes of sign
    // and exponent with bias 16383. The top nibble 0xE is binary 1.110, which is 1.75.
    uint64_t mantissa = uint64_t{0xE} << 60;  // 1.75 * 2^63
    std::memcpy(ext_seven.data(), &mantissa, 8);
    uint16_t e = 16383 + 2;  // 1.75 * 2^2 = 7
    ext_seven[8] = static_cast<char>(e & 0xFF);
    ext_seven[9] = static_cast<char>(e >> 8);
  }
  // An exponent word of 0xFFFF marks a special value and the byte before it says which: 0xD0 reads
  // as #N/A, while 0x12 leaves the cell out.
  std::string ext_na = std::string(7, '\0') + "\xD0\xFF\xFF";
  std::string ext_other = std::string(7, '\0') + "\x12\xFF\xFF";
  // Sheet 2 comes first in the file but last in the result, since this form orders sheets by
  // number. Records 0x0014 and 0x0015 carry no data and show as #VALUE! and #N/A. The bytes after
  // the number in 0x0019 and 0x0028 do not reach the cell text, and the label after record 0x0001
  // is not read.
  std::string file = rec(0x0000, u16(0x1003)) + new_cell(0x0016, 2, 0, 0, "'sheet two") +
                     new_cell(0x0017, 0, 0, 0, ext_seven) + new_cell(0x0019, 0, 1, 0, ext_na + "formula") +
                     new_cell(0x0017, 0, 2, 0, ext_other) +  // a code naming no value: no cell
                     new_cell(0x0018, 0, 0, 1, u16(0x0010)) + new_cell(0x0018, 0, 1, 1, u16(0xFFFE)) +
                     new_cell(0x0018, 0, 2, 1, u16(0x0011)) + new_cell(0x0014, 0, 0, 2, "") +
                     new_cell(0x0015, 0, 1, 2, "") + new_cell(0x001A, 0, 2, 2, "plain") +
                     new_cell(0x0025, 0, 0, 3, std::string("\x12\x00\x00\x00", 4)) +  // 0 / 100
                     new_cell(0x0025, 0, 1, 3, std::string("\x21\x01\x00\x00", 4)) +  // -(4 * 10)
                     new_cell(0x0027, 0, 2, 3, f64(0.5)) + new_cell(0x0028, 0, 3, 3, f64(1.5) + "x") + rec(0x0001, "") +
                     new_cell(0x0016, 0, 9, 9, "'after the end");
  EXPECT_EQ(lotus(file), (Tables{{{"7", "#N/A", "", ""},
                                  {"8", "-1", "5000", ""},
                                  {"#VALUE!", "#N/A", "plain", ""},
                                  {"0", "-40", "0.5", "1.5"}},
                                 {{"sheet two"}}}));
}

TEST(LotusReader, NumberEncodings) {
  struct Small {
    uint16_t v;
    const char* text;
  };
  // With the low bit clear, the value is the signed word shifted right by one: 0x0010 gives 8 and
  // 0xFFFE gives -1. With it set, bits 1 to 3 are k, which picks a factor, and the signed bits
  // above them are n: 0x0013 has k = 1 and n = 1, which gives 500.
  for (const Small& c : std::vector<Small>{{0x0007, "0"},
                                           {0x0010, "8"},
                                           {0xFFFE, "-1"},
                                           {0x0011, "5000"},
                                           {0x0013, "500"},
                                           {0x0025, "0.1"},        // k = 2, n = 2: 2 / 20
                                           {0x004D, "0.25"},       // k = 6, n = 4: 4 / 16
                                           {0xFFEF, "-0.03125"}})  // k = 7, n = -2: -2 / 64
    EXPECT_EQ(sheets::lotus_small_number_text(c.v), c.text) << c.v;
  // Compressed: m = w >> 6, 10^(c0 & 15), divided when bit 0x10, negative when bit 0x20.
  EXPECT_EQ(sheets::lotus_compressed_number(std::string("\x42\x00\x00\x00", 4)), 1 * 100.0);
  // The word is 0x0151, so m = 337 >> 6 = 5. The low byte 0x51 has bit 0x10 set and 1 in its low
  // four bits, so 5 is divided by 10.
  EXPECT_EQ(sheets::lotus_compressed_number(std::string("\x51\x01\x00\x00", 4)), 5 / 10.0);
  // Works packed number: 2.0f is 0x40000000; bits 26-31 stay, bits 4-28 come from v << 3.
  EXPECT_EQ(sheets::works_packed_number(u32(0x40000000)), 2.0);
  // The lowest bit is a flag and not part of the number: it divides 2.0 by 100.
  EXPECT_EQ(sheets::works_packed_number(u32(0x40000001)), 0.02);
}

TEST(LotusReader, WorksCells) {
  const double text_mark = std::bit_cast<double>(uint64_t{0x7FF0'0000'0000'0001});
  // Works labels have no alignment character, so "right" keeps its first letter. Record 0x545B
  // puts a packed number at column 1, row 1, and the second BOF starts a new sheet.
  std::string file = rec(0x00FF, u16(0x0404)) + works_cell(0x000E, 0, 0, f64(12)) + works_cell(0x000F, 1, 0, "right") +
                     works_cell(0x0010, 0, 1, f64(text_mark) + "xx") + works_cell(0x0033, 0, 1, "answer") +
                     rec(0x545B, std::string("\x01\x00", 2) + u16(1) + u16(0) + u32(0x40000000)) +
                     rec(0x00FF, u16(0x0404)) + works_cell(0x000E, 3, 3, f64(9));
  EXPECT_EQ(lotus(file), (Tables{{{"12", "right"}, {"answer", "2"}}, {{"9"}}}));
}

// LibreOffice reads a hand-made older-form worksheet to the same cells (when it is installed).
TEST(LotusReader, PeerReadsTheSameCells) {
  if (!base::find_program("soffice")) GTEST_SKIP() << "soffice is not installed";
  std::string file =
      old_bof() + old_cell(0x000F, 0, 0, std::string("'Name\0", 6)) +
      old_cell(0x000F, 1, 0, std::string("'Value\0", 7)) + old_cell(0x000F, 0, 1, std::string("'alpha\0", 7)) +
      old_cell(0x000E, 1, 1, f64(2.5)) + old_cell(0x000F, 0, 2, std::string("'beta\0", 6)) +
      old_cell(0x000D, 1, 2, u16(static_cast<uint16_t>(-12))) +
      old_cell(0x0010, 0, 3, f64(7.25) + std::string(2, '\0')) + old_cell(0x000E, 1, 3, f64(1e15)) + rec(0x0001, "");
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("lotus-peer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The inner scope closes the stream, so all bytes are on disk before soffice opens the file.
    std::ofstream f(dir / "peer.wk1", std::ios::binary);
    f << file;
  }
  base::ProcessOptions soffice;
  // A profile inside the temporary directory keeps this run apart from a soffice the user already
  // has open, and it is removed with the directory.
  soffice.argv = {"soffice",    "-env:UserInstallation=file://" + (dir / "profile").string(),
                  "--headless", "--convert-to",
                  "csv",        "--outdir",
                  dir.string(), (dir / "peer.wk1").string()};
  (void)base::run_process(soffice);
  // The result of the run is ignored: a failed one leaves no CSV, the stream reads as empty and
  // the test is skipped. The directory is removed before that check so that it goes either way.
  std::ifstream csv(dir / "peer.csv");
  std::string text((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  if (text.empty()) GTEST_SKIP() << "soffice wrote no CSV";
  Tables ours = lotus(file);
  ASSERT_EQ(ours.size(), 1u);
  std::string joined;
  // Cells are joined without quoting, which matches the CSV only as long as none holds a comma, a
  // quote or a line break.
  for (const auto& row : ours[0]) {
    for (std::size_t i = 0; i < row.size(); ++i) joined += (i ? "," : "") + row[i];
    joined += "\n";
  }
  EXPECT_EQ(joined, text);
}

// ----- Quattro Pro -----

std::string qpro_cell(uint16_t type, uint8_t col, uint8_t sheet, uint16_t row, const std::string& value) {
  return rec(type, std::string{static_cast<char>(col), static_cast<char>(sheet)} + u16(row) + u16(0) + value);
}

TEST(QuattroReader, RoutesAndRefusals) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  // These are seven of the eight signature bytes. One case below adds the last, 0xE1, and so is
  // taken for a container, which then cannot be opened because only zeros follow.
  const std::string container_lead("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7);
  // When both streams exist, PerfectOffice_MAIN is the one judged. Version 0x1001 is accepted in a
  // plain file but refused inside a container, where 0x1007 is used.
  const std::vector<Case> cases = {
      {std::string(5, '\0'), "quattro: file too short"},
      {container_lead, "quattro: no Quattro Pro BOF signature"},  // 7 bytes: read as a plain file
      {std::string("\x00\x00\x02\x00\x06\x04", 6), "quattro: no Quattro Pro BOF signature"},
      {std::string("\x01\x00\x02\x00\x01\x10", 6), "quattro: no Quattro Pro BOF signature"},
      {container_lead + std::string("\xE1", 1) + std::string(100, '\0'), "quattro: unreadable OLE container"},
      {ptest::make_cfb({{"Other", "x"}}),
       "quattro: OLE container without a Quattro Pro stream (no PerfectOffice_MAIN / NativeContent_MAIN)"},
      {ptest::make_cfb({{"PerfectOffice_MAIN", rec(0, u16(0x1001))}, {"NativeContent_MAIN", "x"}}),
       "quattro: PerfectOffice_MAIN stream without a Quattro Pro BOF"},
      {ptest::make_cfb({{"NativeContent_MAIN", rec(1, "QPW8" + std::string(10, '\0'))}}),
       "quattro: NativeContent_MAIN stream is not a QPW9 spreadsheet"},
  };
  for (const auto& c : cases) {
    auto out = quattro_convert(from_bytes("x.wb3", InputFormat::quattro, c.bytes));
    ASSERT_FALSE(out) << c.error;
    EXPECT_EQ(display(out.error()), c.error);
  }
}

TEST(QuattroReader, WindowsRecordsAndSheetOrder) {
  // Sheet 3 is written before sheet 1 but comes out after it. Byte 0x82 is the low quote of
  // Windows-1252, and a carriage return becomes a space. The infinite result of type 0x8010 shows
  // as ERR. The NaN gives nothing, so "str" in column 2 comes from the string record at the same
  // place, and the cell after record 0x0001 is left out.
  std::string body = qpro_cell(0x000D, 0, 3, 0, u16(static_cast<uint16_t>(-5))) +
                     qpro_cell(0x000E, 1, 3, 0, f64(0.75)) + qpro_cell(0x000F, 0, 1, 0, "'low\x82quote\rend") +
                     qpro_cell(0x8010, 1, 1, 0, f64(INFINITY)) +  // top bit of the type cleared
                     qpro_cell(0x0010, 2, 1, 0, f64(NAN)) +       // NaN: no cell
                     qpro_cell(0x0033, 2, 1, 0, "'str") + rec(0x0001, "") + qpro_cell(0x000E, 9, 1, 9, f64(1));
  EXPECT_EQ(quattro(rec(0x0000, u16(0x1001)) + body),
            (Tables{{{"low\u201aquote end", "ERR", "str"}}, {{"-5", "0.75"}}}));
  // The same records inside a compound file's PerfectOffice_MAIN stream (version 0x1007).
  std::string container = ptest::make_cfb({{"PerfectOffice_MAIN", rec(0x0000, u16(0x1007)) + body}});
  EXPECT_EQ(quattro(container), (Tables{{{"low\u201aquote end", "ERR", "str"}}, {{"-5", "0.75"}}}));
}

// The literals for variant A are split after \x0A and \x03, because a hex escape would otherwise
// take in the hex digits that follow, such as the C of "Caf".
TEST(QuattroReader, DosRecords) {
  // Variant A: format byte, column, sheet, row; variant B: column, sheet, row.
  auto a = [](uint16_t type, uint8_t col, uint16_t row, const std::string& v) {
    return rec(type, std::string{'\0', static_cast<char>(col), '\0'} + u16(row) + v);
  };
  auto b = [](uint16_t type, uint8_t col, uint16_t row, const std::string& v) {
    return rec(type, std::string{static_cast<char>(col), '\0'} + u16(row) + u16(0) + v);
  };
  // A label counting 10 bytes with 4 left takes the 4; 0x82 is e-acute in code page 437.
  std::string file_a = rec(0x0000, u16(0x5120)) +
                       a(0x000F, 0, 0,
                         "'\x0A"
                         "Caf\x82") +
                       a(0x000D, 1, 0, u16(4)) + a(0x000E, 2, 0, f64(1.5)) +
                       a(0x0033, 3, 0,
                         "\x03"
                         "abcdef") +
                       a(0x000E, 4, 0x8000, f64(1));
  // The string record has a count but no alignment mark, so 3 of "abcdef" gives abc. Row 0x8000
  // gives no cell, and neither does row 40000 in the next file.
  EXPECT_EQ(quattro(file_a), (Tables{{{"Caf\u00e9", "4", "1.5", "abc"}}}));
  std::string file_b = rec(0x0000, u16(0x5121)) + b(0x0010, 0, 0, f64(-2)) + b(0x000F, 1, 0, "'") +
                       b(0x000F, 1, 0, "'\x02hi") + b(0x000E, 0, 40000, f64(3));
  EXPECT_EQ(quattro(file_b), (Tables{{{"-2", "hi"}}}));
}

std::string qpw9_record(uint16_t type, const std::string& data) { return rec(type, data); }

// The stream has to open with a type 1 record whose data starts with QPW9; the given records
// follow it inside the compound file.
std::string qpw9_file(const std::string& records) {
  return ptest::make_cfb({{"NativeContent_MAIN", rec(0x0001, "QPW9" + std::string(10, '\0')) + records}});
}

TEST(QuattroReader, Qpw9Blocks) {
  // Shared strings: count 2, entries from offset 12; the second with a size word after its text.
  std::string strings = u32(2) + std::string(8, '\0') + u16(5) + std::string(1, '\0') + "alpha" + u16(3) +
                        std::string(1, '\x02') + "b\xE9t" + u16(6) + std::string(4, '\0');
  // The type byte holds the kind in its low bits and the mode in bits 5 and 6: 0x63 makes four
  // values from 10 in steps of 2, and 0x47 lists three values one by one. String numbers count
  // from 1, so 2 is the second text, while 0 and 9 name none. The numbers thus fill rows 0 to 3,
  // the text stands in row 6, and 0.5 and the integer stand in rows 8 and 9.
  std::string block = u32(0) + u32(0) + std::string(1, '\x63') + u16(4) + u16(10) +
                      u16(2) +                                                      // mode 3, kind 3: 10, 12, 14, 16
                      std::string(1, '\x01') +                                      // mode 0, kind 1: one empty row
                      std::string(1, '\x47') + u16(3) + u32(0) + u32(2) + u32(9) +  // mode 2, kind 7
                      std::string(1, '\x05') + f64(0.5) +                           // mode 0, kind 5
                      std::string(1, '\x04') + u32(0x3FF00000 | 2) +                // packed integer: 0x3FF00002 >> 2
                      std::string(1, '\x06') + u32(0);                              // kind 6 ends the record
  std::string next_column = u32(0) + u32(0) + std::string(1, '\x04') + u32(0x40000001) +  // 2.0 / 100
                            std::string(1, '\x85') + u16(0) + f64(NAN);                   // header bytes, NaN
  std::string text_cell = u16(0) + u32(20) + u16(4) + std::string(1, '\0') + "note";
  // Order matters: 0x0601 sets the sheet and 0x0A01 the column for the blocks after them. Sheet 2
  // is written first, but the result goes by sheet number, so "note" from sheet 0 leads.
  std::string records = qpw9_record(0x0407, strings) + qpw9_record(0x0601, u16(2)) + qpw9_record(0x0A01, u16(0)) +
                        qpw9_record(0x0C01, block) + qpw9_record(0x0A01, u16(1)) +
                        // a long header: type with its top bit, 32-bit length
                        u16(0x8C01) + u32(static_cast<uint32_t>(next_column.size())) + next_column +
                        qpw9_record(0x0601, u16(0)) + qpw9_record(0x0C02, text_cell);
  const std::string packed_int = std::to_string((0x3FF00002 >> 2));
  EXPECT_EQ(
      quattro(qpw9_file(records)),
      (Tables{
          {{"note"}}, {{"10", "0.02"}, {"12", ""}, {"14", ""}, {"16", ""}}, {{"b\u00e9t"}}, {{"0.5"}, {packed_int}}}));
}

TEST(QuattroReader, PackedNumbers) {
  // Bit 0 divides by 100, and bit 1 says that the upper 30 bits are a signed integer and not the
  // head of a double. So -8 | 2 is -6, which shifted right by two gives -2. The pattern 0x7FF00000
  // would be infinity and gives no value.
  EXPECT_EQ(sheets::quattro_packed_number(0x3FF00000), 1.0);
  EXPECT_EQ(sheets::quattro_packed_number(0x3FF00001), 0.01);
  EXPECT_EQ(sheets::quattro_packed_number(0x00000000), 0.0);
  EXPECT_EQ(sheets::quattro_packed_number(0x7FF00000), std::nullopt);
  EXPECT_EQ(sheets::quattro_packed_number(static_cast<uint32_t>(-8) | 2), -2.0);
  // The flag picks the code page: true reads 0x82 as e-acute, as in the DOS files, and false reads
  // it as Windows-1252. Tab and carriage return become spaces, and \x01 is dropped.
  EXPECT_EQ(sheets::quattro_label_text("a\tb\rc\x01\x82\0tail", true), "a b c\u00e9");
  EXPECT_EQ(sheets::quattro_label_text("\x82\x81", false), "\u201a\u0081");
}

// Every prefix of a file converts: a record cut anywhere ends the walk, and what came before
// it stays (6 bytes are the least that name a form).
TEST(LegacySheetReaders, EveryPrefixConverts) {
  const double text_mark = std::bit_cast<double>(uint64_t{0x7FF0'0000'0000'0000});
  std::string older = old_bof() + old_cell(0x000E, 0, 0, f64(3.0)) + old_cell(0x000F, 1, 0, "'label") +
                      old_cell(0x0010, 0, 1, f64(text_mark) + "\x01\x02") + old_cell(0x0033, 0, 1, "text") +
                      old_cell(0x000D, 1, 1, u16(9));
  std::string newer = rec(0x0000, u16(0x1003)) + new_cell(0x0017, 0, 0, 0, std::string(7, '\0') + "\xC0\xFF\xFF") +
                      new_cell(0x0018, 1, 0, 0, u16(0x0011)) +
                      new_cell(0x0025, 0, 1, 0, std::string("\x21\x01\0\0", 4)) + new_cell(0x0016, 0, 0, 1, "'x");
  std::string works = rec(0x00FF, u16(0x0404)) + works_cell(0x000E, 0, 0, f64(12)) +
                      works_cell(0x0010, 0, 1, f64(text_mark) + "xx") + works_cell(0x0033, 0, 1, "answer") +
                      rec(0x545B, std::string("\x01\x00", 2) + u16(1) + u16(0) + u32(0x40000000));
  // The loop starts at 6 because a BOF record is four header bytes plus a two-byte version. The
  // cuts fall inside headers and values, and also between a formula and the string record it waits
  // for.
  for (const std::string* file : {&older, &newer, &works})
    for (std::size_t n = 6; n <= file->size(); ++n) {
      auto out = lotus_convert(from_bytes("cut.wk1", InputFormat::lotus, file->substr(0, n)));
      EXPECT_TRUE(out) << n << ": " << (out ? "" : display(out.error()));
    }
  auto dos_a = [](uint16_t type, uint8_t col, uint16_t row, const std::string& v) {
    return rec(type, std::string{'\0', static_cast<char>(col), '\0'} + u16(row) + v);
  };
  std::string windows = rec(0x0000, u16(0x1002)) + qpro_cell(0x000E, 0, 0, 0, f64(1)) +
                        qpro_cell(0x000F, 1, 0, 0, "'abc") + qpro_cell(0x0010, 2, 0, 0, f64(2));
  std::string dos = rec(0x0000, u16(0x5120)) + dos_a(0x000F, 0, 0, "'\x05hello") + dos_a(0x0033, 1, 0, "\x02hi") +
                    dos_a(0x000E, 2, 0, f64(3));
  for (const std::string* file : {&windows, &dos})
    for (std::size_t n = 6; n <= file->size(); ++n) {
      auto out = quattro_convert(from_bytes("cut.wb1", InputFormat::quattro, file->substr(0, n)));
      EXPECT_TRUE(out) << n << ": " << (out ? "" : display(out.error()));
    }
  std::string strings =
      u32(1) + std::string(8, '\0') + u16(3) + std::string(1, '\x02') + "abc" + u16(6) + std::string(4, '\0');
  std::string block = u32(0) + u32(0) + std::string(1, '\x63') + u16(3) + u16(1) + u16(1) + std::string(1, '\x47') +
                      u16(2) + u32(1) + u32(1) + std::string(1, '\x08') + f64(4) + std::string(6, '\0');
  std::string stream = rec(0x0001, "QPW9" + std::string(10, '\0')) + rec(0x0407, strings) + rec(0x0A01, u16(0)) +
                       rec(0x0C01, block) + rec(0x0C02, u16(1) + u32(0) + u16(2) + std::string(1, '\0') + "ok");
  // The cut is made before the container is built, so the compound file stays whole and only its
  // stream is short. Eight bytes are a record header plus QPW9, enough to name the form although
  // that record promises 14 bytes of data.
  for (std::size_t n = 8; n <= stream.size(); ++n) {
    auto out = quattro_convert(
        from_bytes("cut.wb3", InputFormat::quattro, ptest::make_cfb({{"NativeContent_MAIN", stream.substr(0, n)}})));
    EXPECT_TRUE(out) << n << ": " << (out ? "" : display(out.error()));
  }
}

}  // namespace
}  // namespace vellith
