// HWP 5 compound files: the entry's choice of form and its refusals, the file header flags,
// section order, deflated streams under the part cap, paragraph records with their shapes and
// controls (tables, pictures, notes, ruby text), and the emission of lists and headings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../vellith-oldwp/nodes.h"
#include "../vellith-packages/cfb_writer.h"
#include "../vellith-packages/zip_writer.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/hwp/hwp.h"
#include "vellith/error.h"
#include "vellith/format.h"
#include "vellith/source.h"

using namespace vellith;
using oldwp_test::Lines;

namespace {

// Appends the low byte first, so 0x1234 is stored as 34 12; bits above the sixteenth are dropped.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x12345678 is stored as 78 56 34 12.
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
// Packs the tag from bit 0, the level from bit 10 and the data size from bit 20 into one 32-bit
// word. For example, tag 66 at level 1 with 4 bytes gives 0x00400442. Neither tag nor level is
// masked, so each must stay below 1024 or it spills into the next field.
std::string record(unsigned tag, unsigned level, const std::string& data) {
  std::string s;
  // A size field of 0xFFF marks the long form, where the real size follows in its own 32-bit word.
  // Data of exactly 4095 bytes must therefore take this branch too.
  if (data.size() >= 0xFFF) {
    put32(s, tag | level << 10 | 0xFFFu << 20);
    put32(s, static_cast<std::uint32_t>(data.size()));
  } else {
    put32(s, tag | level << 10 | static_cast<std::uint32_t>(data.size()) << 20);
  }
  return s + data;
}
// Writes each unit as it stands, without pairing surrogates, so tests can feed broken pairs to the
// reader.
std::string utf16(std::u16string_view t) {
  std::string s;
  for (char16_t c : t) put16(s, c);
  return s;
}
// The length prefix counts 16-bit units, not bytes: u"ab" becomes 02 00 61 00 62 00.
std::string wchars(std::u16string_view t) {
  std::string s;
  put16(s, static_cast<unsigned>(t.size()));
  return s + utf16(t);
}
// A paragraph header: the last-in-list bit, then the paragraph shape id at offset 8.
std::string para_header(unsigned shape = 0, bool last = false) {
  std::string s;
  put32(s, last ? 0x80000000u : 0);
  put32(s, 0);
  put16(s, shape);
  return s;
}
// The text record sits one level below its header, and extra is appended as given. Records passed
// in extra must already be built at level + 1 to belong to this paragraph.
std::string paragraph(unsigned level, std::u16string_view text, unsigned shape = 0, const std::string& extra = {}) {
  return record(66, level, para_header(shape)) + record(67, level + 1, utf16(text)) + extra;
}
// The first letter takes the highest byte and put32 writes the lowest first, so "tbl " lies in the
// stream as " lbt". Exactly four characters are read, which is why shorter ids are padded with
// spaces, as in "fn  ".
std::string ctrl_id(const char letters[5]) {
  std::uint32_t v = static_cast<std::uint8_t>(letters[0]) << 24 | static_cast<std::uint8_t>(letters[1]) << 16 |
                    static_cast<std::uint8_t>(letters[2]) << 8 | static_cast<std::uint8_t>(letters[3]);
  std::string s;
  put32(s, v);
  return s;
}
// Unit 11 (an extended control) takes 8 units.
const std::u16string kCtrl(u"\x000B\x0000\x0000\x0000\x0000\x0000\x0000\x000B", 8);

// The attribute word follows 46 zero bytes, making a record of 50 bytes.
std::string char_shape(std::uint32_t attr) {
  std::string s(46, '\0');
  put32(s, attr);
  return s;
}
// The head type starts at bit 23 and the level at bit 25, leaving two bits for the type. Type 2 at
// level 1 gives 0x03000000.
std::string para_shape(unsigned head_type, unsigned level) {
  std::string s;
  put32(s, head_type << 23 | level << 25);
  return s;
}

std::string file_header(std::uint32_t flags, std::size_t size = 256) {
  std::string s = "HWP Document File";
  s.resize(size, '\0');
  // The flags occupy bytes 36 to 39, so a header shorter than 40 bytes has no room for them and
  // the flags argument is ignored.
  if (size >= 40) {
    std::string f;
    put32(f, flags);
    s.replace(36, 4, f);
  }
  return s;
}

// Describes a compound file before it is laid out. Streams are written as given: a test that sets
// flag 1 must deflate doc_info and the sections itself.
struct Doc {
  std::uint32_t flags = 0;
  std::string doc_info;
  std::vector<std::pair<std::string, std::string>> sections;  // name, stream
  std::vector<ptest::CfbStream> extra;
  std::string bytes() const {
    // DocInfo is written even when it is empty, so tests that need it absent call make_cfb
    // directly.
    std::vector<ptest::CfbStream> s{{"FileHeader", file_header(flags), ""}, {"DocInfo", doc_info, ""}};
    for (const auto& [name, data] : sections) s.push_back({name, data, "BodyText"});
    for (const auto& e : extra) s.push_back(e);
    return ptest::make_cfb(s);
  }
};

ReaderOutcome convert(const std::string& bytes, std::uint8_t track = 255) {
  return hwp_convert(track, from_bytes("d.hwp", InputFormat::hwp, bytes));
}
// A successful conversion returns "(converted)", so an input that should have been refused shows
// up as a plain string mismatch.
std::string error_of(const std::string& bytes, std::uint8_t track = 255) {
  auto r = convert(bytes, track);
  return r ? "(converted)" : display(r.error());
}
Lines lines(const std::string& bytes) {
  auto r = convert(bytes);
  // EXPECT is used because ASSERT can't be used in a function that returns a value; a failed
  // conversion is reported here and then yields no lines.
  EXPECT_TRUE(r) << (r ? "" : display(r.error()));
  return r ? oldwp_test::node_lines(*r) : Lines{};
}
// Runs with flags 0, so both arguments must be uncompressed record streams.
Lines body(std::string section, std::string doc_info = {}) {
  Doc d;
  d.doc_info = std::move(doc_info);
  d.sections = {{"Section0", std::move(section)}};
  return lines(d.bytes());
}

TEST(HwpEntry, RefusalsNameWhatTheInputIs) {
  struct Case {
    std::string bytes;
    std::uint8_t track;
    std::string error;
  };
  const std::string cfb = Doc{}.bytes();
  // Several cases also fix the order of the checks. Empty input with track 2 reports the option,
  // so that test comes before the bytes are judged. The distribution document has no sections, yet
  // its flag is reported rather than the missing BodyText.
  const std::vector<Case> cases = {
      {"hello", 255, "parse error: hwp: neither an HWP 5 compound file nor an HWPX package"},
      {"abc", 255, "parse error: hwp: neither an HWP 5 compound file nor an HWPX package"},
      {"PK\x05\x06", 255, "parse error: hwp: neither an HWP 5 compound file nor an HWPX package"},
      {"", 2, "unsupported option: hwp: track_changes=all is not implemented by the HWP reader"},
      {cfb, 2, "unsupported option: hwp: track_changes=all is not implemented by the HWP reader"},
      {cfb, 1, "unsupported option: hwp: track_changes=reject is not implemented by the HWP 5 reader"},
      {std::string("HWP Document File V3.00 \x1A\x01\x02\x03\x04\x05", 30), 255,
       "parse error: hwp: an HWP 3.x document (Hangul 96/97) — only HWP 5 (Hangul 2002 on) and HWPX are read; "
       "re-save it from Hangul or Hancom Office"},
      {std::string(kCfbSignature) + std::string(100, '\0'), 255,
       "parse error: hwp: damaged compound file (truncated or corrupt)"},
      {ptest::make_cfb({{"Other", "x", ""}}), 255, "parse error: hwp: no FileHeader stream"},
      {ptest::make_cfb({{"FileHeader", "HWP Document Fil", ""}}), 255,
       "parse error: hwp: the FileHeader is not an HWP document's"},
      {ptest::make_cfb({{"FileHeader", file_header(0), ""}}), 255, "parse error: hwp: no BodyText storage"},
      {Doc{4}.bytes(), 255,
       "parse error: hwp: a distribution document (배포용 문서) — its text is stored encrypted for viewing in Hangul "
       "only"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes, c.track), c.error) << c.bytes.substr(0, 20);
}

TEST(HwpEntry, EncryptionIsTestedBeforeDistribution) {
  // Flag 2 asks for a password and flag 4 marks a distribution document. Values 6 and 7 carry
  // both, and the password message must win; 7 adds the compression flag as well.
  for (std::uint32_t flags : {2u, 6u, 7u}) {
    std::string e = error_of(Doc{flags}.bytes());
    EXPECT_NE(e.find("a password is required"), std::string::npos) << flags << ": " << e;
    EXPECT_NE(e.find("HWP"), std::string::npos) << e;
  }
}

TEST(HwpEntry, ShortFileHeaderReadsAsPlainUncompressed) {
  // With 32 bytes, file_header leaves out the 0xFF flags, so the section is read as stored text.
  // DocInfo is missing as well, and the conversion still succeeds.
  auto bytes = ptest::make_cfb(
      {{"FileHeader", file_header(0xFF, 32), ""}, {"Section0", paragraph(0, u"plain words\r"), "BodyText"}});
  EXPECT_EQ(lines(bytes), (Lines{"P plain words"}));
}

TEST(HwpEntry, SectionsInNumberOrderAndOthersIgnored) {
  Doc d;
  // Section10 is listed first but must come last, where sorting by name would put it ahead of
  // Section2. "Section+1" is read as number 1, while the lower-case name and the one ending in a
  // letter are skipped.
  d.sections = {{"Section10", paragraph(0, u"ten")},
                {"Section2", paragraph(0, u"two")},
                {"Section+1", paragraph(0, u"one")},
                {"section3", paragraph(0, u"lower")},
                {"SectionX", paragraph(0, u"letters")}};
  EXPECT_EQ(lines(d.bytes()), (Lines{"P one", "P two", "P ten"}));
}

TEST(HwpEntry, NoDocInfoAndNoSectionsIsAnEmptyDocument) {
  // The unrelated stream makes the BodyText storage exist; with no storage at all the reader
  // refuses the file.
  auto bytes = ptest::make_cfb({{"FileHeader", file_header(0), ""}, {"Other", "x", "BodyText"}});
  auto r = convert(bytes);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_TRUE(r->nodes.empty());
}

TEST(HwpEntry, ContentSniffingFindsBothForms) {
  Doc d;
  d.sections = {{"Section0", paragraph(0, u"sniffed")}};
  EXPECT_EQ(sniff_format(d.bytes()), InputFormat::hwp);
  // Without a DocInfo stream the compound file is not claimed, though the reader takes it.
  EXPECT_EQ(sniff_format(ptest::make_cfb({{"FileHeader", file_header(0), ""}})), InputFormat::unknown);
  ptest::ZipMember mimetype{"mimetype", "application/hwp+zip"};
  // Stored rather than deflated, so the type text can be read as raw bytes in the package.
  mimetype.deflate = false;
  const std::string hwpx =
      ptest::make_zip({mimetype, {"Contents/section0.xml", "<sec><p><run><t>zip</t></run></p></sec>"}});
  // Packages and compound files share one InputFormat value, so hwp_convert has to tell them apart
  // from the content.
  EXPECT_EQ(sniff_format(hwpx), InputFormat::hwp);
  EXPECT_EQ(lines(hwpx), (Lines{"P zip"}));
}

// Sets the process-wide part limit for one scope. The destructor removes the variable, rather than
// restoring an earlier value, and runs even when an ASSERT leaves the test early.
struct EnvGuard {
  explicit EnvGuard(const char* value) { setenv("VELLITH_MAX_PART_BYTES", value, 1); }
  ~EnvGuard() { unsetenv("VELLITH_MAX_PART_BYTES"); }
};

TEST(HwpStreams, CompressedSectionsAndTheirFailures) {
  Doc d;
  // Flag 1 covers both DocInfo and the sections, so both are deflated below. The paragraph has no
  // character shape record and still comes out bold, because its text falls back to shape 0.
  d.flags = 1;
  d.doc_info = ptest::raw_deflate(record(21, 0, char_shape(2)));
  d.sections = {{"Section0", ptest::raw_deflate(paragraph(0, u"packed text\r"))}};
  EXPECT_EQ(lines(d.bytes()), (Lines{"S **packed text**"}));  // the DocInfo was inflated too

  // The low three bits of 0xFF give a final block of type 3, which deflate reserves, so inflating
  // fails on the first byte.
  d.sections = {{"Section0", "\xFF\xFF\xFF\xFF not deflate"}};
  EXPECT_EQ(error_of(d.bytes()), "parse error: hwp: could not decompress BodyText/Section0");

  d.sections = {{"Section0", ptest::deflate_zeros(5000)}};
  {
    // The guard needs a name: an unnamed temporary would be destroyed at the end of its own
    // statement, before the conversion. The 5000 zeros pass the 4096 limit after inflating.
    EnvGuard cap("4096");
    EXPECT_EQ(error_of(d.bytes()), "parse error: hwp: BodyText/Section0 expands beyond the 4096 byte limit");
  }
  // value_or turns a failed inflate into a string mismatch instead of an access to a missing
  // value.
  EXPECT_EQ(hwp::hwp_inflate_stream(ptest::raw_deflate("abc"), "x").value_or("?"), "abc");
}

TEST(HwpStreams, DefaultCapStopsAHugeSection) {
  Doc d;
  d.flags = 1;
  // The default limit is 512 MiB and this section inflates to 40000 bytes more. The test relies on
  // VELLITH_MAX_PART_BYTES being unset, as a set value replaces the default.
  d.sections = {{"Section0", ptest::deflate_zeros(536870912ull + 40000)}};
  EXPECT_EQ(error_of(d.bytes()), "parse error: hwp: BodyText/Section0 expands beyond the 536870912 byte limit");
}

TEST(HwpRecords, SplittingKeepsWhatExists) {
  // 5000 bytes exceed the 12-bit size field, so the second record uses the long form.
  std::string long_data(5000, 'a');
  std::string s = record(66, 1, "abcd") + record(67, 2, long_data);
  auto r = hwp::split_hwp_records(s);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].tag, 66);
  EXPECT_EQ(r[0].level, 1);
  EXPECT_EQ(r[0].end - r[0].start, 4u);
  // The range covers data alone; counting the extra size word would give 5004.
  EXPECT_EQ(r[1].end - r[1].start, 5000u);
  // A long-size header without its size word ends the splitting.
  std::string cut = record(66, 0, "ab");
  // The size field holds the 0xFFF marker, but the stream ends where the size word should be. The
  // complete record before it is kept.
  put32(cut, 67 | 0xFFFu << 20);
  EXPECT_EQ(hwp::split_hwp_records(cut).size(), 1u);
  // A size past the end keeps the bytes that exist.
  std::string over;
  // The header promises 100 bytes and three follow, so the range is clipped to three.
  put32(over, 67 | 100u << 20);
  over += "xyz";
  auto o = hwp::split_hwp_records(over);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].end - o[0].start, 3u);
  // Three bytes can't hold a 4-byte record header, so no record results.
  EXPECT_TRUE(hwp::split_hwp_records("abc").empty());
}

TEST(HwpRecords, WideStrings) {
  EXPECT_EQ(hwp::read_hwp_wchar_string(wchars(u"ab"), 0).value_or("?"), "ab");
  EXPECT_EQ(hwp::read_hwp_wchar_string(wchars(u"\xD83D\xDE00"), 0).value_or("?"), "😀");
  // A high surrogate without its partner becomes U+FFFD and the x after it is kept. Paragraph text
  // behaves differently, as the TextUnits cases show.
  EXPECT_EQ(hwp::read_hwp_wchar_string(wchars(u"\xD83Dx"), 0).value_or("?"), "\xEF\xBF\xBDx");
  // The prefix promises three units, or six bytes, but three bytes remain, so no string is
  // returned rather than a shortened one.
  EXPECT_FALSE(hwp::read_hwp_wchar_string(wchars(u"abc").substr(0, 5), 0));
  EXPECT_FALSE(hwp::read_hwp_wchar_string("a", 0));
}

TEST(HwpParagraphs, CharShapesGiveEmphasis) {
  std::string info = record(21, 0, char_shape(0)) + record(21, 0, char_shape(2)) + record(21, 0, char_shape(1));
  std::string runs;
  // The numbers are pairs of start position and shape index: shape 0 from 0, shape 1 from 6, shape
  // 2 from 10. Position 10 is the space before "italic", which the output keeps outside the
  // emphasis marks.
  for (std::uint32_t v : {0u, 0u, 6u, 1u, 10u, 2u}) put32(runs, v);
  auto got = body(paragraph(0, u"plain bold italic\r", 0, record(68, 1, runs)), info);
  EXPECT_EQ(got, (Lines{"S plain **bold** *italic*"}));
}

TEST(HwpParagraphs, CharShapeAttributeBits) {
  struct Case {
    std::uint32_t attr;
    std::size_t size;
    StyledStyle want;
  };
  // Attribute 0x4 counts as formatting while 0xC, which also has that bit set, does not: bits 2
  // and 3 are judged together and not as separate flags.
  const std::vector<Case> cases = {
      {0x8003, 50, {true, true, false, false, 2}},
      {0x18000, 50, {false, false, false, false, 2}},
      {0x10000, 50, {false, false, false, false, 1}},
      {0x4, 50, {false, false, true, false, 0}},
      {0xC, 50, {false, false, false, false, 0}},
      {0x40000, 50, {false, false, false, true, 0}},
      {0x3, 49, {}},
  };
  for (const Case& c : cases) {
    std::string data = char_shape(c.attr);
    // The last case is cut to 49 bytes, one short of the end of the attribute word at offset 46.
    // Its 0x3 would mean bold italic if read, but the text must stay plain.
    data.resize(c.size, '\0');
    std::string runs;
    put32(runs, 0);
    put32(runs, 0);
    Doc d;
    d.doc_info = record(21, 0, data);
    d.sections = {{"Section0", paragraph(0, u"x\r", 0, record(68, 1, runs))}};
    auto r = convert(d.bytes());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->nodes.size(), 1u) << c.attr;
    const bool formatted = r->nodes[0].get<node::StyledParagraph>() != nullptr;
    // Compares whether the paragraph is formatted at all; the single fields of want count through
    // plain() alone.
    EXPECT_EQ(formatted, !c.want.plain()) << std::hex << c.attr;
  }
}

TEST(HwpParagraphs, TextUnits) {
  struct Case {
    std::u16string text;
    std::string want;
  };
  // A tab takes itself and the seven units after it, so "bcdefgh" disappears and "ij" remains
  // after a space. A carriage return ends the text. An unpaired high surrogate swallows the
  // following unit, so "xy" leaves "y". Literals are split before a "b" because it is a hex digit
  // and would join the escape.
  const std::vector<Case> cases = {
      {u"a\tbcdefghij", "P a ij"},  // a tab takes 8 units
      {u"a\x0009\x0001\x0002\x0003\x0004\x0005\x0006\x0009"
       u"b",
       "P a b"},
      {u"a\nb", "P a b"},
      {u"a\x0018"
       u"b",
       "P a-b"},
      {u"a\rlost", "P a"},
      {u"\xD83Dxy",
       "P \xEF\xBF\xBD"
       "y"},
      {u"\xDE00z", "P \xEF\xBF\xBDz"},
      {u"\xD83D\xDE00!", "P 😀!"},
      {u"a\x0013\x0013\x0013\x0013\x0013\x0013\x0013\x0013"
       u"b",
       "P ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(body(paragraph(0, c.text)), (Lines{c.want}));
}

TEST(HwpParagraphs, ListsAndHeadings) {
  // Paragraphs refer to these shapes by position, from 0: plain, numbered at level 0, numbered at
  // level 1, heading, and bullet.
  std::string info = record(25, 0, para_shape(0, 0)) + record(25, 0, para_shape(2, 0)) +
                     record(25, 0, para_shape(2, 1)) + record(25, 0, para_shape(1, 7)) +
                     record(25, 0, para_shape(3, 0));
  // The empty paragraph after "two" gives no node and does not end the list. Shape 99 is beyond
  // the five defined, and its paragraph falls back to plain text.
  std::string s = paragraph(0, u"one", 1) + paragraph(0, u"one.one", 2) + paragraph(0, u"one.two", 2) +
                  paragraph(0, u"two", 1) + paragraph(0, u"", 0) + paragraph(0, u"two.one", 2) +
                  paragraph(0, u"Title", 3) + paragraph(0, u"dot", 4) + paragraph(0, u"plain", 0) +
                  paragraph(0, u"again", 1) + paragraph(0, u"unknown shape", 99);
  auto r = [&] {
    Doc d;
    d.doc_info = info;
    d.sections = {{"Section0", s}};
    return convert(d.bytes());
  }();
  ASSERT_TRUE(r);
  std::vector<std::uint64_t> numbers;
  for (const auto& n : r->nodes)
    if (auto* l = n.get<node::ListItem>()) numbers.push_back(l->number);
  // "two.one" starts again at 1 because "two" returned to the outer level, and "again" starts at 1
  // because other paragraphs ended the first list. The bullet item also carries number 1.
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 1, 2, 2, 1, 1, 1}));
  // The heading shape is stored with level 7 and comes out as H6.
  EXPECT_EQ(oldwp_test::node_lines(*r), (Lines{"L+ one", "L one.one", "L one.two", "L two", "L two.one", "H6 Title",
                                               "L+ dot", "P plain", "L+ again", "P unknown shape"}));
}

TEST(HwpControls, TableSplitsItsParagraph) {
  // The row count is at offset 4 and the column count at offset 6.
  std::string table_rec(8, '\0');
  table_rec[4] = 1;  // one row
  table_rec[6] = 2;  // two columns
  // Takes the column before the row, matching their order in the header at offsets 8 and 10. The
  // cell's paragraph has the same level as its list header, with the text one deeper.
  auto cell = [](unsigned col, unsigned row, std::u16string_view text) {
    std::string h(16, '\0');
    h[8] = static_cast<char>(col);
    h[10] = static_cast<char>(row);
    h[12] = 1;
    h[14] = 1;
    return record(72, 2, h) + record(66, 2, para_header(0, true)) + record(67, 3, utf16(text));
  };
  // Order decides the role of each list: the one ahead of record 77 becomes the caption, those
  // after it become cells.
  std::string controls = record(71, 1, ctrl_id("tbl ")) + record(72, 2, std::string(16, '\0')) +
                         record(66, 2, para_header(0, true)) + record(67, 3, utf16(u"Caption words")) +
                         record(77, 2, table_rec) + cell(0, 0, u"left") + cell(1, 0, u"right");
  Doc d;
  // The eight units of kCtrl mark the table's place between a and b, so the paragraph breaks into
  // text, table and text.
  d.sections = {{"Section0", paragraph(0, u"a" + kCtrl + u"b\r", 0, controls)}};
  auto r = convert(d.bytes());
  ASSERT_TRUE(r) << display(r.error());
  // ASSERT stops the test here, as the checks below index three nodes.
  ASSERT_EQ(r->nodes.size(), 3u);
  EXPECT_EQ(r->nodes[0].get<node::Paragraph>()->text, "a");
  const auto* t = r->nodes[1].get<node::Table>();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->table.rows, (std::vector<std::vector<std::string>>{{"left", "right"}}));
  EXPECT_EQ(t->table.caption.value_or(""), "Caption words");
  EXPECT_EQ(r->nodes[2].get<node::Paragraph>()->text, "b");
}

TEST(HwpControls, NotesGoToFurnitureAndShapesFollowTheParagraph) {
  // Builds the content of one control at level 2, below a control record at level 1: list header,
  // last paragraph, text.
  auto sub = [](std::u16string_view text) {
    return record(72, 2, std::string(8, '\0')) + record(66, 2, para_header(0, true)) + record(67, 3, utf16(text));
  };
  std::string pic(80, '\0');
  pic[71] = 0;  // picture id 0: no picture data
  // The three controls pair up in order with the three placeholders in the text. The closing list
  // has a paragraph header without text and adds nothing to the result.
  std::string controls = record(71, 1, ctrl_id("fn  ")) + sub(u"the note") + record(71, 1, ctrl_id("gso ")) +
                         record(85, 2, pic) + sub(u"box text") + record(71, 1, ctrl_id("foot")) + sub(u"footer") +
                         record(72, 2, "") + record(66, 2, para_header(0, true));
  Doc d;
  d.sections = {
      {"Section0", paragraph(0, u"main" + kCtrl + kCtrl + kCtrl + u"\r", 0, controls) + paragraph(0, u"next")}};
  auto r = convert(d.bytes());
  ASSERT_TRUE(r) << display(r.error());
  Lines got;
  // Walks the nodes in order, so the list also shows placement: the picture and box text come
  // before "next", while the note and footer, though attached to the first paragraph, come after
  // it.
  for (const auto& n : r->nodes) {
    if (auto* p = n.get<node::Paragraph>()) got.push_back("P " + p->text);
    if (auto* p = n.get<node::Picture>()) got.push_back(p->image ? "IMG" : "PIC");
    if (auto* l = n.get<node::LabeledText>()) got.push_back(l->label + " " + l->text);
  }
  EXPECT_EQ(got, (Lines{"P main", "PIC", "P box text", "P next", "footnote the note", "page_footer footer"}));
}

TEST(HwpControls, PictureIdsAreOneBased) {
  // A one-pixel PNG (signature, IHDR, IDAT, IEND) as stored embedded data.
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00"
      "\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00"
      "\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff"
      "\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      70);
  std::string bin;
  put16(bin, 0x21);  // embedded, stored
  // This number and the extension below lead to the stream BIN0001.png.
  put16(bin, 1);
  bin += wchars(u"png");
  auto with_id = [&](unsigned id) {
    std::string pic(80, '\0');
    // The id is a position among the record 18 entries, counted from one. With one entry, 1 finds
    // the image; 0, 2 and 255 must still give a picture node, without image data and without an
    // error.
    pic[71] = static_cast<char>(id);
    Doc d;
    d.doc_info = record(18, 0, bin);
    d.sections = {{"Section0", paragraph(0, u"p" + kCtrl, 0, record(71, 1, ctrl_id("gso ")) + record(85, 2, pic))}};
    d.extra = {{"BIN0001.png", png, "BinData"}};
    auto r = convert(d.bytes());
    EXPECT_TRUE(r);
    for (const auto& n : r->nodes)
      if (auto* p = n.get<node::Picture>()) return std::string(p->image ? "image " + p->image->mimetype : "none");
    // Kept distinct from "none", so a dropped picture isn't mistaken for one that lacks its image.
    return std::string("no picture node");
  };
  EXPECT_EQ(with_id(1), "image image/png");
  EXPECT_EQ(with_id(0), "none");
  EXPECT_EQ(with_id(2), "none");
  EXPECT_EQ(with_id(255), "none");
}

TEST(HwpControls, EquationOverlapAndRuby) {
  std::string eq;
  // Four bytes come before the equation's string, which is therefore read from offset 4.
  put32(eq, 0);
  eq += wchars(u"x^2");
  // The base text comes first and the reading second. The reading is trimmed and put in brackets,
  // giving "ab (cd)"; the blank one below leaves "ef" without brackets.
  std::string ruby = ctrl_id("tdut") + wchars(u"ab") + wchars(u" cd ");
  std::string blank_ruby = ctrl_id("tdut") + wchars(u"ef") + wchars(u"  ");
  // The equation keeps its text in a child record, whereas the other controls carry theirs in the
  // control record, right after the id.
  std::string controls = record(71, 1, ctrl_id("eqed")) + record(88, 2, eq) +
                         record(71, 1, ctrl_id("tcps") + wchars(u"O")) + record(71, 1, ruby) +
                         record(71, 1, blank_ruby);
  EXPECT_EQ(body(paragraph(0, kCtrl + u" " + kCtrl + u" " + kCtrl + u" " + kCtrl, 0, controls)),
            (Lines{"P x^2 O ab (cd) ef"}));
}

TEST(HwpControls, DeepNestingIsBounded) {
  // Each level is a text box holding a paragraph with another text box.
  std::string s;
  const unsigned depth = 100;
  for (unsigned k = 0; k < depth; ++k) {
    // Each box uses two record levels: the list header at base + 2 has the same level as the next
    // paragraph, which so becomes its content. The deepest level is 200, well inside the 10-bit
    // field.
    const unsigned base = 2 * k;
    s += record(66, base, para_header()) + record(67, base + 1, utf16(u"L" + kCtrl)) +
         record(71, base + 1, ctrl_id("gso ")) + record(72, base + 2, "");
  }
  auto got = body(s);
  // Each level would give one line, so an unlimited reader would return about 100. The range
  // proves that nesting is cut while the outer levels survive, without fixing the exact limit.
  EXPECT_LE(got.size(), 66u);
  EXPECT_GE(got.size(), 60u);
}

}  // namespace
