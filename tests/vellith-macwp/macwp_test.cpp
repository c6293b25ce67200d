// The Macintosh word-processor reader on small hand-built files: how the family is told, Word
// for Macintosh text ranges, piece tables and stories, ClarisWorks text zones, MacWrite records
// of both layouts with compressed text and format runs, and the Mac OS Roman table.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "vellith/backend/macwp/macwp.h"
#include "vellith/converter.h"
#include "vellith/error.h"
#include "vellith/source.h"

using namespace vellith;
using namespace std::string_literals;

namespace {

using Lines = std::vector<std::string>;

// A file under construction: writes grow it as needed.
struct File {
  std::string b;
  // Grows the file with zeros up to the end of the write, so fields may be set in any order and
  // gaps read as 0. Returning the file allows chains such as u8(0, 7).at(4, "BOBO").
  File& at(std::size_t pos, std::string_view bytes) {
    if (b.size() < pos + bytes.size()) b.resize(pos + bytes.size(), '\0');
    b.replace(pos, bytes.size(), bytes);
    return *this;
  }
  File& u8(std::size_t pos, std::uint8_t v) { return at(pos, std::string(1, static_cast<char>(v))); }
  File& be16(std::size_t pos, std::uint16_t v) { return u8(pos, v >> 8).u8(pos + 1, v & 0xFF); }
  File& be32(std::size_t pos, std::uint32_t v) { return be16(pos, v >> 16).be16(pos + 2, v & 0xFFFF); }
  File& size(std::size_t n) {
    b.resize(n, '\0');
    return *this;
  }
};

std::string be16s(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32s(std::uint32_t v) { return be16s(v >> 16) + be16s(v & 0xFFFF); }

// Turns an outcome into one line for the tables: P is a plain paragraph, S a styled one, PB a page
// break, and header, footer and footnote text follows its label. A document with no nodes gives an
// empty string, which differs from a refusal starting with "error ".
std::string describe(const ReaderOutcome& r) {
  if (!r) return "error " + display(r.error());
  std::string out;
  for (const auto& n : r->nodes) {
    if (!out.empty()) out += " | ";
    if (auto* p = n.get<node::Paragraph>()) out += "P " + p->text;
    if (auto* s = n.get<node::StyledParagraph>()) out += "S " + s->text;
    if (auto* l = n.get<node::LabeledText>()) out += l->label + " " + l->text;
    if (n.get<node::PageBreak>()) out += "PB";
  }
  return out;
}

ReaderOutcome convert(const std::string& bytes) {
  return mac_wp_convert(from_bytes("t.mac", InputFormat::mac_wp, bytes));
}
std::string read(const std::string& bytes) { return describe(convert(bytes)); }

constexpr std::string_view kRefusal =
    "error parse error: mac_wp: neither a MacWrite 1.0\u20135.0, a Word for Macintosh 1\u20135 nor a ClarisWorks "
    "1\u20136 document (MacWrite Pro and MacWrite II are another format)";
constexpr std::string_view kTruncated = "error parse error: mac_wp: a truncated MacWrite document";
// The s suffix keeps the zero bytes inside the literals; built from a plain C string, kFE32 would
// stop after two bytes.
const std::string kFE32 = "\xFE\x32\x00\x00"s, kFE34 = "\xFE\x34\x00\x00"s, kFE37 = "\xFE\x37\x00\x1C"s,
                  kFE37b = "\xFE\x37\x00\x23"s;

// Word for Macintosh: FE32 and FE34 keep the text end at 14, FE37 its range at 20 and 24.
std::string word_file(std::string_view magic, std::string_view text) {
  // Text starts at 128 for FE32 and at 256 for the other two. With "one\rtwo" in an FE32 file the
  // end stored at 14 is 128 + 7 = 135.
  const std::size_t start = magic[1] == 0x32 ? 128 : 256;
  File f;
  f.at(0, magic).size(start).at(start, text);
  if (magic[1] == 0x37)
    f.be32(20, start).be32(24, static_cast<std::uint32_t>(start + text.size()));
  else
    f.be32(14, static_cast<std::uint32_t>(start + text.size()));
  return f.b;
}

// A piece table: tag 2, the list length, n + 1 positions and n descriptors of 8 bytes whose
// file offset sits at their byte 2.
std::string piece_table(const std::vector<std::uint32_t>& positions, const std::vector<std::uint32_t>& offsets,
                        std::string_view before = {}, int length_fix = 0) {
  std::string t(before);
  t += '\x02';
  // n + 1 positions of 4 bytes and n descriptors of 8 make 12n + 4, so two pieces give 28.
  // length_fix lets a test store a length that does not fit this form.
  t += be16s(static_cast<std::uint16_t>(12 * offsets.size() + 4 + length_fix));
  for (std::uint32_t p : positions) t += be32s(p);
  for (std::uint32_t o : offsets) t += std::string(2, '\0') + be32s(o) + std::string(2, '\0');
  return t;
}

// An FE34 file whose plain range holds "plain" and whose pieces are taken from `pool` at 400.
std::string fe34_with_pieces(const std::string& table, std::string_view pool = "alphaBETA") {
  File f;
  // The plain text sits at 256, the pool at 400 and the table at 600, so a pool may hold at most
  // 200 bytes before the table overwrites it. Offset 114 gives the table's position and 118 its
  // size. A result of "P plain" means that the table was refused and the plain range was read.
  f.at(0, word_file(kFE34, "plain"));
  f.at(400, pool);
  f.be32(114, 600).be16(118, static_cast<std::uint16_t>(table.size())).at(600, table);
  return f.b;
}

// The version 6 limit is 270 bytes: the third entry starts at 172 + 2 * 46 = 264 and takes 6, so
// 269 bytes are reported as truncated while 270 give an empty document. Version 3 is refused at 3
// bytes, but 5 bytes, too few for the counts, pass with no text.
TEST(MacWp, FamiliesAndRefusals) {
  struct Case {
    const char* what;
    std::string in;
    std::string_view want;
  };
  const Case cases[] = {
      {"empty file", "", kRefusal},
      {"one byte", "\x03", kRefusal},
      {"100 bytes of FE37 are not Word", File{}.at(0, kFE37).size(100).b, kRefusal},
      {"a ClarisWorks version past 6", File{}.u8(0, 7).at(4, "BOBO").size(64).b, kRefusal},
      {"a ClarisWorks version 0", File{}.u8(0, 0).at(4, "BOBO").size(64).b, kRefusal},
      {"other version words", File{}.be16(0, 5).size(400).b, kRefusal},
      {"MacWrite version 6 in 200 bytes", File{}.be16(0, 6).size(200).b, kTruncated},
      {"MacWrite version 6 with one entry short", File{}.be16(0, 6).size(269).b, kTruncated},
      {"MacWrite version 3 in 3 bytes", File{}.be16(0, 3).size(3).b, kTruncated},
      {"MacWrite version 6 with nothing in it", File{}.be16(0, 6).size(270).b, ""},
      {"MacWrite version 3 with its counts cut off", File{}.be16(0, 3).size(5).b, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.what;
}

// A stored text end is limited to the file, and a range whose end lies before its start gives no
// text and no error. Runs of white space shrink to one space. Some literals are split in two
// because a hex escape would take a following "b" as another digit.
TEST(MacWp, WordTextRangesAndPageBreaks) {
  struct Case {
    const char* what;
    std::string in;
    std::string_view want;
  };
  const Case cases[] = {
      {"FE32 from 128", word_file(kFE32, "one\rtwo"), "P one | P two"},
      {"form feed is a page break, carriage return a paragraph",
       word_file(kFE32,
                 "a\x0C"
                 "b\rc"),
       "P a | PB | P b | P c"},
      {"tabs and vertical tabs are spaces", word_file(kFE32, "a\tb\x0B  c\x01"), "P a b c"},
      {"empty paragraphs give no node", word_file(kFE32, "\r\r\x0C\rz"), "PB | P z"},
      {"FE34 from 256", word_file(kFE34, "four"), "P four"},
      {"FE37 from its range", word_file(kFE37b, "seven"), "P seven"},
      {"Mac OS Roman", word_file(kFE32, "caf\x8E \xD2ok\xD3 \xDB"), "P caf\u00E9 \u201Cok\u201D \u20AC"},
      {"the end is cut to the file", File{}.at(0, word_file(kFE32, "short")).be32(14, 0xFFFFFFFF).b, "P short"},
      {"an end before 128 gives nothing", File{}.at(0, word_file(kFE32, "gone")).be32(14, 40).b, ""},
      {"FE37 start past its end", File{}.at(0, word_file(kFE37, "gone")).be32(20, 0xFFFFFF00).b, ""},
      {"markup characters are escaped", word_file(kFE32, "a_b <c>"), "P a\\_b &lt;c&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.what;
}

TEST(MacWp, WordPieceTables) {
  struct Case {
    const char* what;
    std::string in;
    std::string_view want;
  };
  // Pieces: "BETA" at 405, then "alpha" at 400.
  const std::string two = piece_table({0, 4, 9}, {405, 400});
  // An entry with tag 1 is skipped by its length, so 01 00 02 "zz" leads to the piece table behind
  // it. Broken tables give the plain range, while a well-formed table with no pieces gives empty
  // text: both last rows store the length 4, but the first has 11 bytes and is too short, the
  // second 27.
  const Case cases[] = {
      {"pieces in their order", fe34_with_pieces(two), "P BETAalpha"},
      {"a type 1 entry is stepped over", fe34_with_pieces(piece_table({0, 4}, {405}, "\x01\x00\x02zz"s)), "P BETA"},
      {"a type 1 entry reaching the end", fe34_with_pieces(std::string("\x01\x00\x30", 3) + std::string(20, 'x')),
       "P plain"},
      {"another entry type", fe34_with_pieces(std::string("\x03", 1) + two), "P plain"},
      {"a list length not 4 mod 12", fe34_with_pieces(piece_table({0, 4, 9}, {405, 400}, {}, 1)), "P plain"},
      {"positions going back", fe34_with_pieces(piece_table({0, 4, 2}, {405, 400})), "P plain"},
      {"a piece past the file", fe34_with_pieces(piece_table({0, 4, 9}, {405, 0xFFFFFFF0})), "P plain"},
      {"a piece running over the end", fe34_with_pieces(piece_table({0, 4, 0x7FFFFFFF}, {405, 400})), "P plain"},
      {"a table under 19 bytes", fe34_with_pieces(std::string("\x02\x00\x04", 3) + be32s(0) + std::string(4, '\0')),
       "P plain"},
      {"no pieces at all give no text",
       fe34_with_pieces(std::string("\x02\x00\x04", 3) + be32s(0) + std::string(20, '\0')), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.what;

  // A table whose positions or descriptors lie past its own length falls back as well.
  File cut;
  cut.at(0, fe34_with_pieces(two)).be16(118, static_cast<std::uint16_t>(two.size() - 3));
  EXPECT_EQ(read(cut.b), "P plain");
  File beyond;
  beyond.at(0, fe34_with_pieces(two)).be32(114, 0xFFFFFFF0);
  EXPECT_EQ(read(beyond.b), "P plain");

  // Pieces may read the same bytes twice, but never more text than the file holds: a table
  // repeating one stretch over and over falls back to the plain range.
  EXPECT_EQ(read(fe34_with_pieces(piece_table({0, 4, 8}, {405, 405}))), "P BETABETA");
  std::vector<std::uint32_t> positions, offsets;
  // Eleven positions 200 apart ask for 2000 characters from ten pieces at the same offset. The
  // table ends at 600 + 127, so the file has only 727 bytes and the plain range is read.
  for (std::uint32_t i = 0; i <= 10; ++i) positions.push_back(200 * i);
  offsets.assign(10, 400);
  EXPECT_EQ(read(fe34_with_pieces(piece_table(positions, offsets), std::string(200, 'x'))), "P plain");
  // Two pieces remain, asking for 400 characters. That is less than the file's 631 bytes, so the
  // repeated stretch is accepted.
  positions.resize(3);
  offsets.resize(2);
  EXPECT_EQ(read(fe34_with_pieces(piece_table(positions, offsets), std::string(200, 'x'))),
            "P " + std::string(400, 'x'));

  // FE37 keeps its descriptor at 172.
  File seven;
  seven.at(0, word_file(kFE37, "plain")).at(400, "alphaBETA");
  seven.be32(172, 600).be16(176, static_cast<std::uint16_t>(two.size())).at(600, two);
  EXPECT_EQ(read(seven.b), "P BETAalpha");
}

TEST(MacWp, WordStories) {
  auto fe37 = [](std::string_view text, std::uint32_t main, std::uint32_t notes, std::uint32_t headers) {
    File f;
    f.at(0, word_file(kFE37, text)).be32(36, main).be32(40, notes).be32(44, headers);
    return f.b;
  };
  struct Case {
    const char* what;
    std::string in;
    std::string_view want;
  };
  // In the first row 9 characters are body, the next 17 notes and the next 9 headers; "rest" lies
  // behind all three counts and is not read. A main count of 0, or one longer than the text, turns
  // the division off and everything is body. Counts of 0xFFFFFFFF are limited to what is left,
  // even though their sum overflows 32 bits.
  const Case cases[] = {
      {"main, notes and headers",
       fe37("body\rtextnote one\rnote twohead\x0C"
            "footrest",
            9, 17, 9),
       "P body | P text | footnote note one | footnote note two | page_header head | page_header foot"},
      {"no main count: all is body", fe37("bodynote", 0, 4, 0), "P bodynote"},
      {"a main count past the text: all is body", fe37("body\rnote", 20, 4, 0), "P body | P note"},
      {"counts past the text are cut", fe37("bodynote  x\x01y", 4, 0xFFFFFFFF, 0xFFFFFFFF),
       "P body | footnote note x y"},
      {"furniture escapes markup", fe37("b<n_1", 2, 3, 0), "P b&lt; | footnote n\\_1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.what;
}

// A ClarisWorks zone: "DSET", its header size, kind, the text flag byte, type, text length and
// block count, then the four blocks passed over and the text blocks.
std::string claris_zone(std::uint8_t kind, std::uint16_t type, const std::vector<std::string>& blocks,
                        std::uint32_t text_length = 0xFFFF, std::uint32_t header = 30) {
  File z;
  // The kind goes into the high four bits of byte 18, so kind 6 is stored as 0x60. Byte 20 is the
  // text flag, which one case below clears.
  z.at(0, "DSET").be32(4, header).u8(18, static_cast<std::uint8_t>(kind << 4)).u8(20, 1).be16(22, type);
  // The header size counts from byte 8: with 30 the zone's blocks start at 38. The default text
  // length is longer than the sample texts, so it cuts nothing.
  z.be32(28, text_length).be16(32, static_cast<std::uint16_t>(blocks.size())).size(8 + header);
  // Each block is a 4-byte length and its bytes. These four take 6 bytes each, so the first text
  // block starts at 38 + 24 = 62.
  for (int i = 0; i < 4; ++i) z.b += be32s(2) + "??";
  for (const std::string& b : blocks) z.b += be32s(static_cast<std::uint32_t>(b.size())) + b;
  return z.b;
}

std::string claris_file(std::uint8_t version, const std::string& zones) {
  File f;
  f.u8(0, version).at(4, "BOBO").size(300).b += zones;
  return f.b;
}

TEST(MacWp, ClarisWorksZones) {
  struct Case {
    const char* what;
    std::string in;
    std::string_view want;
  };
  // Kind 2 gives a header, 4 a footer and 6 footnotes; kinds 0 and 3 go to the body. Body zones
  // come first in their file order, and the labelled ones follow, wherever they stood. Blocks are
  // joined before paragraphs are split, so "Hello " and "world" form one paragraph. The zone cut
  // to 68 bytes has its text at 66 and only 2 of its 4 bytes, so all of it is dropped.
  const Case cases[] = {
      {"main text in blocks", claris_file(4, claris_zone(0, 1, {"Hello ", "world\rNext"})), "P Hello world | P Next"},
      {"the text length cuts", claris_file(4, claris_zone(0, 1, {"Hello world"}, 5)), "P Hello"},
      {"furniture and more body in file order",
       claris_file(5, claris_zone(2, 0, {"Head"}) + claris_zone(6, 0, {"Note\rtwo"}) + claris_zone(0, 1, {"Main"}) +
                          claris_zone(4, 0, {"Foot"}) + claris_zone(3, 0, {"Other"}) +
                          claris_zone(0, 1, {"second main"})),
       "P Main | P Other | P second main | page_header Head | footnote Note | footnote two | page_footer Foot"},
      {"only a header zone", claris_file(2, claris_zone(2, 0, {"Only head"})), "page_header Only head"},
      {"a block past the end drops the zone",
       claris_file(6, claris_zone(0, 1, {"kept"}) + claris_zone(0, 3, {"lost"}).substr(0, 68)), "P kept"},
      {"a header size under 30 is no zone",
       claris_file(3, claris_zone(0, 1, {"small"}, 0xFFFF, 29) + claris_zone(0, 1, {"fine"})), "P fine"},
      {"a zone without the text flag is passed over",
       claris_file(1, File{}.at(0, claris_zone(0, 1, {"flagless"})).u8(20, 0).b + claris_zone(0, 1, {"yes"})), "P yes"},
      {"DSET at the very end", claris_file(4, claris_zone(0, 1, {"x"}) + "DSET"), "P x"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.what;
}

TEST(MacWp, ClarisWorksWithoutTextNamesTheDocumentKind) {
  struct Case {
    std::uint8_t version;
    std::size_t offset;
    std::uint8_t kind;
    const char* name;
  };
  // The byte that names the kind moves with the version, from 242 in version 1 to 278 in version
  // 6, but its values keep their meaning: 2 is a spreadsheet in versions 1 and 4.
  const Case cases[] = {
      {1, 242, 2, "a spreadsheet"}, {2, 248, 3, "a database"}, {3, 248, 4, "a painting"},
      {4, 256, 2, "a spreadsheet"}, {5, 268, 1, "a document"}, {6, 278, 3, "a database"},
  };
  for (const auto& c : cases) {
    File f;
    f.u8(0, c.version).at(4, "BOBO").size(300).u8(c.offset, c.kind);
    EXPECT_EQ(read(f.b), std::string("error parse error: mac_wp: ") + c.name +
                             " in ClarisWorks with no text zone \u2014 only its text is read")
        << int(c.version);
  }
  // The kind byte past the end of a short file.
  EXPECT_EQ(read(File{}.u8(0, 6).at(4, "BOBO").size(100).b),
            "error parse error: mac_wp: a document in ClarisWorks with no text zone \u2014 only its text is read");
}

// The data of one MacWrite paragraph: its text length word, the text, then the format runs.
struct Run {
  std::uint16_t start;
  // Bits of a run: 0x01 bold, 0x02 italic, 0x04 underline, 0x20 superscript, 0x40 subscript. A
  // version 6 record's default style has the same order one bit higher, so 0x02 there is bold.
  std::uint8_t style;
};
std::string paragraph_data(std::string_view text, std::initializer_list<Run> runs = {}, bool with_runs = true) {
  // The length word excludes the padding byte, which only makes the run list start on an even
  // offset. "abc" is stored as 00 03, three letters and a zero.
  std::string d = be16s(static_cast<std::uint16_t>(text.size())) + std::string(text);
  if (text.size() % 2) d += '\0';
  if (!with_runs) return d;
  d += be16s(static_cast<std::uint16_t>(6 * runs.size()));
  for (const Run& r : runs) d += be16s(r.start) + std::string(1, '\0') + static_cast<char>(r.style) + "\0\0"s;
  return d;
}

// Version 3: records of (flags, length, data) chained from offset 10.
std::string macwrite3(const std::vector<std::string>& main, const std::vector<std::string>& header = {},
                      const std::vector<std::string>& footer = {}, std::uint16_t flags = 1) {
  File f;
  // The header fills exactly 10 bytes, with the chain's start at 2 and the counts at 4, 6 and 8,
  // so appending to b puts the first record at 10.
  f.be16(0, 3).be16(2, 10).be16(4, static_cast<std::uint16_t>(main.size()));
  f.be16(6, static_cast<std::uint16_t>(header.size())).be16(8, static_cast<std::uint16_t>(footer.size()));
  // One chain holds all three zones, and the counts tell where main text ends and header and
  // footer begin. The order must stay main, header, footer.
  for (const auto* zone : {&main, &header, &footer})
    for (const std::string& d : *zone) f.b += be16s(flags) + be16s(static_cast<std::uint16_t>(d.size())) + d;
  return f.b;
}

struct Record6 {
  std::string data;
  std::uint8_t style = 0;
  bool compressed = false;
  std::int16_t kind = 1;
};

// Version 6: entry 0 the footer, 1 the header, 2 the main text; records of 16 bytes.
std::string macwrite6(const std::vector<Record6>& main, const std::vector<Record6>& header = {},
                      const std::vector<Record6>& footer = {}) {
  File f;
  f.be16(0, 6).size(400);
  std::size_t data_at = 2000;
  std::size_t table_at = 400;
  const std::vector<Record6>* entries[3] = {&footer, &header, &main};
  for (std::size_t i = 0; i < 3; ++i) {
    f.be32(172 + 46 * i, static_cast<std::uint32_t>(table_at))
        .be16(176 + 46 * i, static_cast<std::uint16_t>(16 * entries[i]->size()));
    for (const Record6& r : *entries[i]) {
      f.be16(table_at, static_cast<std::uint16_t>(r.kind)).u8(table_at + 8, r.compressed ? 0x08 : 0);
      // The data position takes 24 bits, the high byte at 9 and the rest at 10: 2000 is 00 07 D0.
      f.u8(table_at + 9, static_cast<std::uint8_t>(data_at >> 16)).be16(table_at + 10, data_at & 0xFFFF);
      f.be16(table_at + 12, static_cast<std::uint16_t>(r.data.size())).u8(table_at + 15, r.style);
      f.at(data_at, r.data);
      table_at += 16;
      data_at += r.data.size() + 16;
    }
  }
  return f.b;
}

TEST(MacWp, MacWriteVersion3Records) {
  struct Case {
    const char* what;
    std::string in;
    std::string_view want;
  };
  // Flags 0x0F9 still mean text because their low three bits are 1, while 2 is not text. For the
  // cut chain, the file header and the first record take 10 + 12 bytes, so 24 bytes leave half of
  // the next record's head; that record and the page header after it are lost. Unlike in Word
  // files, a form feed is only white space here.
  const Case cases[] = {
      {"main, header and footer",
       macwrite3({paragraph_data("First para"), paragraph_data("Second\rThird")}, {paragraph_data("Head  line")},
                 {paragraph_data("Foot")}),
       "P First para | P Second | P Third | page_header Head line | page_footer Foot"},
      {"records without the text flag", macwrite3({paragraph_data("ruler")}, {}, {}, 2), ""},
      {"the text flag is the low three bits", macwrite3({paragraph_data("kept")}, {}, {}, 0x0F9), "P kept"},
      {"a record past the end ends the chain",
       macwrite3({paragraph_data("one"), paragraph_data("two")}, {paragraph_data("head")}).substr(0, 24), "P one"},
      {"a text length past the data", macwrite3({be16s(50) + "abc"}), "P abc"},
      {"a text length of 0", macwrite3({be16s(0) + "abc"}), ""},
      {"a form feed is white space",
       macwrite3({paragraph_data("page\x0C"
                                 "break")}),
       "P page break"},
      {"a tab is a space", macwrite3({paragraph_data("a\tb\t")}), "P a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.what;
}

TEST(MacWp, MacWriteFormatRuns) {
  struct Case {
    const char* what;
    std::string data;
    std::uint8_t style;  // the record's default (version 6 byte)
    std::string_view want;
  };
  // For each character the last run in the list whose start is at or before it decides the style,
  // not the nearest one: with {3, bold} and {0, italic} the whole text is italic. Before the first
  // run the record's style applies. A list that claims 12 bytes but has 2 is ignored. Underline
  // and scripts make a styled paragraph without markers in its text.
  const Case cases[] = {
      {"bold then plain", paragraph_data("bold plain", {{0, 0x01}, {4, 0x00}}), 0, "S **bold** plain"},
      {"italic in the middle", paragraph_data("a b c", {{2, 0x02}, {3, 0x00}}), 0, "S a *b* c"},
      {"the default before the first run", paragraph_data("lead rest", {{5, 0x00}}), 0x02, "S **lead** rest"},
      {"the default italic", paragraph_data("all", {}, false), 0x04, "S *all*"},
      {"runs that do not fit are ignored", paragraph_data("text", {}, false) + be16s(12) + "xx", 0x00, "P text"},
      {"the last run starting before wins", paragraph_data("ab", {{0, 0x01}, {0, 0x02}}), 0, "S *ab*"},
      {"the last run in the list, not the latest start", paragraph_data("ab cd", {{3, 0x01}, {0, 0x02}}), 0,
       "S *ab cd*"},
      {"underline and scripts are kept but not marked", paragraph_data("x2 y", {{0, 0x04}, {1, 0x60}, {2, 0x00}}), 0,
       "S x2 y"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(macwrite6({{c.data, c.style}})), c.want) << c.what;

  // The spans keep underline and the scripts: bits 5 and 6 together give superscript.
  auto doc = convert(macwrite6({{paragraph_data("xyz", {{0, 0x04}, {1, 0x60}, {2, 0x40}}), 0}}));
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->nodes.size(), 1u);
  const auto* s = doc->nodes[0].get<node::StyledParagraph>();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->pieces.size(), 3u);
  EXPECT_TRUE(s->pieces[0].underline);
  // Script 2 is superscript and 1 subscript. 0x60 sets both bits and superscript wins; 0x40 alone
  // is subscript.
  EXPECT_EQ(s->pieces[1].script, 2);
  EXPECT_EQ(s->pieces[2].script, 1);
  // The record's byte: bit 6 superscript before bit 7 subscript.
  doc = convert(macwrite6({{paragraph_data("q", {}, false), 0xC8}}));
  ASSERT_TRUE(doc.has_value());
  s = doc->nodes.at(0).get<node::StyledParagraph>();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->pieces.at(0).underline);
  EXPECT_EQ(s->pieces.at(0).script, 2);
}

TEST(MacWp, MacWriteVersion6Records) {
  struct Case {
    const char* what;
    std::string in;
    std::string_view want;
  };
  // t = 4, units 1 2 3 give "etn", unit 15 then 4 5 the byte 0x45; the runs follow at data + 6.
  const std::string compressed = be16s(4) + "\x12\x3F\x45" + "\0"s + be16s(6) + be16s(1) + "\0\x01\0\0"s;
  // The length 9 promises more than the two bytes hold. 12 3F ends right after an escape unit, 12
  // F4 after one half of the escaped byte; in both the unfinished character is dropped. A carriage
  // return at the end of a record adds no empty paragraph, and the footer's bold run leaves no
  // markers in its text.
  const Case cases[] = {
      {"compressed text and its runs", macwrite6({{compressed, 0, true}}), "S e**tnE**"},
      {"compressed text ends with its data", macwrite6({{be16s(9) + "\x12\x3F", 0, true}}), "P etn"},
      {"compressed text with half an escape", macwrite6({{be16s(9) + "\x12\xF4", 0, true}}), "P et"},
      {"a record without the text flag", macwrite6({{paragraph_data("gone"), 0, false, 0}, {paragraph_data("kept")}}),
       "P kept"},
      {"a negative kind is no text", macwrite6({{paragraph_data("gone"), 0, false, -2}}), ""},
      {"header and footer after the body",
       macwrite6({{paragraph_data("Body")}}, {{paragraph_data("Head\rer")}}, {{paragraph_data("Foot", {{0, 1}})}}),
       "P Body | page_header Head | page_header er | page_footer Foot"},
      {"every record ends a paragraph", macwrite6({{paragraph_data("a")}, {paragraph_data("b\r")}}), "P a | P b"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.what;

  // Data past the end of the file and an entry past the end are passed over.
  File f;
  f.at(0, macwrite6({{paragraph_data("lost")}, {paragraph_data("kept")}}, {{paragraph_data("head")}}));
  // With no footer, the header's record takes 400 and main starts at 416. A high byte of 0x7F
  // moves the data position above 8 million.
  f.u8(416 + 9, 0x7F);           // the first main record's data far beyond the file
  f.be32(172 + 46, 0xFFFFFFF0);  // the header entry beyond the file
  EXPECT_EQ(read(f.b), "P kept");
}

TEST(MacWp, MacRomanTableMatchesTheEncoding) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  auto enc = lookup_encoding_label("macintosh");
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(macwp::decode_mac_roman(all), decode_with_encoding(*enc, all).first);
}

TEST(MacWp, ReachedThroughTheConverter) {
  auto r = convert_file(Converter{}, file_bytes("w.mcw", word_file(kFE32, "via front"), InputFormat::mac_wp),
                        default_convert_options());
  ASSERT_TRUE(r.has_value()) << display(r.error());
  ASSERT_EQ(r->document.nodes.size(), 1u);
  EXPECT_EQ(r->document.nodes[0].get<node::Paragraph>()->text, "via front");
  auto refused =
      convert_file(Converter{}, file_bytes("w.mcw", "plain words", InputFormat::mac_wp), default_convert_options());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ("error " + display(refused.error()), kRefusal);
}

TEST(MacWp, HostileLayoutsEndQuickly) {
  // Every count at its largest over a file that holds almost nothing.
  File v3;
  v3.be16(0, 3).be16(2, 10).be16(4, 0xFFFF).be16(6, 0xFFFF).be16(8, 0xFFFF);
  // Only 2000 of the 65535 promised records per zone exist, each an empty text record of 4 bytes,
  // so the chain must end with the file.
  for (int i = 0; i < 2000; ++i) v3.b += be16s(1) + be16s(0);
  EXPECT_EQ(read(v3.b), "");
  File v6;
  v6.be16(0, 6).size(70000);
  // All three entries point to the same table of 0xFFF0 bytes, which is 4095 records. Each record
  // unpacks the same data from 380 on, so reading them all in full would give about 800 million
  // characters. The total has to be bounded, and the check below allows less than four times the
  // file size.
  for (std::size_t i = 0; i < 3; ++i) v6.be32(172 + 46 * i, 400).be16(176 + 46 * i, 0xFFF0);
  for (std::size_t at = 400; at + 16 <= 70000; at += 16)
    v6.be16(at, 1).u8(at + 8, 0x08).be16(at + 10, 380).be16(at + 12, 0xFFFF);
  v6.be16(380, 0xFFFF);
  auto r = convert(v6.b);
  ASSERT_TRUE(r.has_value());
  std::size_t text = 0;
  for (const auto& n : r->nodes)
    if (auto* p = n.get<node::Paragraph>()) text += p->text.size();
  EXPECT_LT(text, 4 * v6.b.size());
  // Some text must still come out: dropping everything would meet the upper limit as well.
  EXPECT_GT(text, 0u);
  // Zone markers whose block lists run through the blocks of every later marker and never hold
  // enough blocks: each walk would pass the rest of the file.
  std::string chained;
  for (int i = 0; i < 40000; ++i) {
    File z;
    // Each zone is 64 bytes and the block at 38 claims 60, so the next block length is read at 38
    // + 4 + 60 = 102, which is byte 38 of the following zone. With 65535 blocks wanted and 40000
    // zones, a full walk from every marker would take about 800 million steps together.
    z.at(0, "DSET").be32(4, 30).u8(20, 1).be16(22, 1).be16(32, 0xFFFF).be32(38, 60).size(64);
    chained += z.b;
  }
  EXPECT_EQ(read(claris_file(4, chained)),
            "error parse error: mac_wp: a document in ClarisWorks with no text zone \u2014 only its text is read");
  // Many DSET markers that are no zones.
  std::string dsets;
  for (int i = 0; i < 50000; ++i) dsets += "DSET";
  // Only the beginning is compared: the point is that the reader answers with an error of its own,
  // whatever its wording.
  EXPECT_EQ(read(claris_file(4, dsets)).substr(0, 21), "error parse error: ma");
}

}  // namespace
