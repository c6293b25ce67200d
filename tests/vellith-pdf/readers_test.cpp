// Small readers of the text layer: text strings, dates, the word-gap setting, ToUnicode CMaps,
// glyph names, font names, predefined CMaps, the content parser and the repair helpers.
#include <gtest/gtest.h>

#include <zlib.h>
#include <cstdlib>
#include <tuple>

#include "vellith-pdf/content/content_ops.h"
#include "vellith-pdf/doc/document_objects.h"
#include "vellith-pdf/fonts/encodings.h"
#include "vellith-pdf/fonts/font_style.h"
#include "vellith-pdf/fonts/glyph_names.h"
#include "vellith-pdf/fonts/pdf_font.h"
#include "vellith-pdf/fonts/predefined_cmaps.h"
#include "vellith-pdf/fonts/tounicode.h"
#include "vellith-pdf/objects/pdf_objects.h"
#include "vellith-pdf/objects/text_string.h"
#include "vellith-pdf/text/document.h"

namespace pdf = vellith::pdf;

// The byte order mark picks UTF-16 big-endian, UTF-16 little-endian or UTF-8. Without one, valid
// UTF-8 is kept and other bytes are read as PDFDocEncoding. Strings holding zero bytes pass their
// length, since a plain literal would end at the first zero. A lone surrogate becomes U+FFFD and
// the unit after it is still read.
TEST(TextStrings, DecodesEachEncoding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string("\xFE\xFF\x00\x41\x00\x42", 6), "AB"},
      {std::string("\xFF\xFE\x41\x00", 4), "A"},
      {std::string("\xFE\xFF\x00\x41\x00", 5), "A"},  // odd trailing byte dropped
      {std::string("\xFE\xFF\xD8\x00\x00\x41", 6),
       "\xEF\xBF\xBD"
       "A"},  // unpaired surrogate
      {"\xEF\xBB\xBFplain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // valid UTF-8 stays
      {"a\x80"
       "b",
       "a\xE2\x80\xA2"
       "b"},                                 // PDFDocEncoding bullet
      {"\x18\x80", "\xCB\x98\xE2\x80\xA2"},  // breve accent, bullet
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::decode_text_string(c.in), c.out) << c.in;
}

// The result is only as precise as the input: a year alone stays a year, while a time with minutes
// but no seconds gets :00. The D: prefix and outer blanks are optional. A bare Z is kept, but
// Z00'00' and the cut-off offset -0 give a time without a zone. Fields are not range-checked, so
// month 13 passes through; fewer than four digits give nothing.
TEST(InfoDates, BecomeIso8601) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"D:20240102030405+02'00'", "2024-01-02T03:04:05+02:00"},
      {"D:20240102", "2024-01-02"},
      {"D:2024", "2024"},
      {"D:202401020304Z", "2024-01-02T03:04:00Z"},
      {"D:20240102030405Z00'00'", "2024-01-02T03:04:05"},
      {"D:20240102030405-0", "2024-01-02T03:04:05"},
      {"  20241302  ", "2024-13-02"},
      {"D:99", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::pdf_date_to_iso(c.in), c.out) << c.in;
}

// Words match in any case and with blanks around them. A factor must be above 0 and at most 4, so
// 4 passes and 4.01 does not; inf and nan are refused as well.
TEST(WordGap, ParsesSettingsAndNamesBadOnes) {
  using K = pdf::WordGap::Kind;
  for (const char* s : {"adaptive", " AUTO ", "Default"})
    EXPECT_EQ(pdf::parse_word_gap(s).value->kind, K::Adaptive) << s;
  EXPECT_EQ(pdf::parse_word_gap("LEGACY").value->kind, K::Legacy);
  EXPECT_EQ(pdf::parse_word_gap("4").value->factor, 4.0);
  EXPECT_EQ(pdf::parse_word_gap("0.5").value->factor, 0.5);
  for (const char* s : {"0", "-1", "4.01", "inf", "nan", "wide"}) EXPECT_FALSE(pdf::parse_word_gap(s).value) << s;
  // The message quotes the setting as it was given, blanks included, though the blanks are ignored
  // when it is parsed.
  EXPECT_EQ(pdf::parse_word_gap(" 9 ").error,
            "pdf_word_gap must be legacy, adaptive, or a factor in (0, 4], got \" 9 \"");
}

// Off words count in any case and with blanks around them; an empty or unset variable is off too.
// Other values shown, such as 2, turn the flag on.
TEST(EnvFlag, OffWordsAndBlanks) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"OFF", false}, {"False", false}, {" 0 ", false}, {"", false}, {"yes", true}, {"1", true}, {"2", true}};
  for (const auto& c : cases) {
    setenv("VELLITH_TEST_SWITCH", c.value, 1);
    EXPECT_EQ(pdf::env_flag("VELLITH_TEST_SWITCH"), c.on) << c.value;
  }
  // Tests the unset case and also keeps the variable from leaking into later tests of the same
  // process.
  unsetenv("VELLITH_TEST_SWITCH");
  EXPECT_FALSE(pdf::env_flag("VELLITH_TEST_SWITCH"));
}

// One CMap text packs many cases, each on codes of its own except 01, which is defined twice on
// purpose. Absent codes are checked with count, because operator[] on a map would add the missing
// key.
TEST(ToUnicode, ReadsCharsAndRanges) {
  auto m = pdf::tounicode_cmap(
      "beginbfchar <01> <0041> <0002> <D835DC00> <03> <D835> endbfchar\n"
      "beginbfrange <20> <22> <0041> <40> <42> <00FF> <50> <52> <FFFF> <10> <12> [<0041> <0042>]\n"
      "<60> <61> <00660069> <30> <2F> <0041> endbfrange\n"
      "beginbfchar <7\n0> <00e\n9> endbfchar beginbfchar <01> <0042> endbfchar");
  EXPECT_EQ(m[1], "B");  // the later section wins
  // The surrogate pair D835 DC00 joins to 0x10000 + (0x35 << 10) + 0 = U+1D400. The lone D835
  // given for code 3 yields no entry.
  EXPECT_EQ(m[2], "\xF0\x9D\x90\x80");
  EXPECT_EQ(m.count(3), 0u);
  EXPECT_EQ(m[0x20], "A");
  EXPECT_EQ(m[0x22], "C");
  // The third code of the range is 00FF + 2 = U+0101, so the increment has to carry out of the low
  // byte.
  EXPECT_EQ(m[0x42], "\xC4\x81");
  EXPECT_EQ(m[0x50], "\xEF\xBF\xBF");
  // The range starts at FFFF and has no room to grow: the first code is kept, and the next neither
  // wraps to 0 nor moves past 16 bits.
  EXPECT_EQ(m.count(0x51), 0u);
  EXPECT_EQ(m[0x11], "B");
  // The array holds two strings for three codes, so the last code stays unmapped.
  EXPECT_EQ(m.count(0x12), 0u);
  EXPECT_EQ(m[0x60], "fi");
  // For a target of several characters only the last one counts up: "fi" is followed by "fj".
  EXPECT_EQ(m[0x61], "fj");
  // The range 30 to 2F runs backwards and maps nothing.
  EXPECT_EQ(m.count(0x30), 0u);
  // Line breaks inside the hex strings are skipped, so the split digits still read as 70 and 00E9.
  EXPECT_EQ(m[0x70], "\xC3\xA9");
}

// The range names 2^32 codes in a few bytes of input; without a limit on entries it would exhaust
// memory and time.
TEST(ToUnicode, HugeRangeIsBounded) {
  auto m = pdf::tounicode_cmap("beginbfrange <0000> <FFFFFFFF> <0041> endbfrange");
  EXPECT_LE(m.size(), 65536u);
}

// This lookup returns a single code point, so uni00410042 gives only its first, and T_h, which has
// no ligature character, gives none. Suffixes such as .sc, Big and display are dropped before the
// lookup. The name uniontext shows that a leading "uni" is not enough to be read as hex.
TEST(GlyphNames, ReadsEveryForm) {
  struct Case {
    const char* name;
    std::optional<uint32_t> cp;
  } cases[] = {
      {"uni20AC", 0x20AC},     {"uniD800", std::nullopt},
      {"uni+041", 0x41},       {"uni00410042", 0x41},
      {"Delta", 0x394},        {"mu", 0x3BC},
      {"A.sc", 0x41},          {"f_i", 0xFB01},
      {"T_h", std::nullopt},   {"parenleftBig", 0x28},
      {"parenleftbigg", 0x28}, {"summationdisplay", 0x2211},
      {"uniontext", 0x22C3},   {"tie", 0x2040},
      {"a1", 0x2701},          {"Aacute", 0xC1},
      {"quoteright", 0x2019},  {"space", 0x20},
      {"openbullet", 0x2218},  {"\xFF\xFE", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::glyph_name_to_unicode(c.name), c.cp) << c.name;
  // The symbol table has its own answers: Delta is U+2206 here but U+0394 in the general lookup.
  // It is case-sensitive, so DELTA is not found.
  EXPECT_EQ(pdf::symbol_glyph_lookup("Delta"), 0x2206u);
  EXPECT_EQ(pdf::symbol_glyph_lookup("delta"), 0x3B4u);
  EXPECT_EQ(pdf::symbol_glyph_lookup("DELTA"), std::nullopt);
  EXPECT_EQ(pdf::symbol_glyph_lookup("a71"), 0x25CFu);
  EXPECT_EQ(pdf::symbol_glyph_lookup("a80"), std::nullopt);
  EXPECT_EQ(pdf::symbol_glyph_lookup("copyrightserif"), 0xF6D9u);
}

// Unlike the lookup above, this one returns text and can hold several characters. Names that only
// number a glyph, such as g17 or index3, say nothing about its text and must give no result, not a
// wrong letter.
TEST(GlyphNames, FontProgramNames) {
  EXPECT_EQ(pdf::font_glyph_name_text("space.alt"), " ");
  EXPECT_EQ(pdf::font_glyph_name_text("uni00410042"), "AB");
  EXPECT_EQ(pdf::font_glyph_name_text("uniD800"), std::nullopt);
  for (const char* n : {"g17", "GID17", "glyph5", "index3", ".notdef", ""})
    EXPECT_EQ(pdf::font_glyph_name_text(n), std::nullopt) << n;
}

// A subset prefix such as ABCDEF+ and a leading slash are not part of the name. `named` tells
// whether a style word was found, which separates a stated 400 from a default 400. "It" counts as
// italic when it stands alone after the hyphen, not when joined to Semibold. SemiLight is 350 as
// one word, but "Semi Light" reads as Light, 300.
TEST(FontNames, StyleWords) {
  struct Case {
    const char* name;
    uint32_t weight;
    bool italic, named;
  } cases[] = {
      {"Helvetica-BoldOblique", 700, true, true},
      {"ABCDEF+MinionPro-It", 400, true, true},
      {"MinionPro-SemiboldIt", 600, false, true},
      {"TimesNewRomanPS-ItalicMT", 400, true, true},
      {"Arial", 400, false, false},
      {"Roboto-ExtraLight", 200, false, true},
      {"Foo-SemiLight", 350, false, true},
      {"Foo-Semi Light", 300, false, true},
      {"/Arial,Bold", 700, false, true},
      {"ABCDEF+", 400, false, false},
      {"HelveticaNeue-UltraLightItalic", 200, true, true},
  };
  for (const auto& c : cases) {
    pdf::FontStyle s = pdf::font_style(c.name);
    EXPECT_EQ(pdf::style_weight(s), c.weight) << c.name;
    EXPECT_EQ(pdf::style_italic(s), c.italic) << c.name;
    EXPECT_EQ(pdf::style_named(s), c.named) << c.name;
  }
}

// The weight comes from the name's weight word, then FontWeight, then the ForceBold flag, and is
// otherwise 400. FontWeight 50 is raised to 100, while 1200 is ignored. A slant of -0.4 is too
// small to be italic; 12 counts although it is positive. The style is unknown only when neither
// the name nor the descriptor says anything.
TEST(FontNames, TextStyleJoinsTheNameAndTheDescriptor) {
  using D = pdf::DescriptorStyle;
  struct Case {
    const char* name;
    // In order: the flag bits, the weight and the italic angle. An entry left out differs from a
    // zero: an angle of 0.0 still makes the style known.
    D descriptor;
    uint32_t weight;
    bool italic, known;
  } cases[] = {
      // Nothing to go on: unknown, read as regular.
      {"Arial", D{}, 400, false, false},
      {"", D{}, 400, false, false},
      // The name alone.
      {"Helvetica-BoldOblique", D{}, 700, true, true},
      {"Times-Roman", D{}, 400, false, true},
      {"MinionPro-SemiboldIt", D{}, 600, false, true},
      // A plain name with a descriptor: known, and its entries speak.
      {"ABCDEF+NimbusRomNo9L-Regu", D{34u, std::nullopt, 0.0}, 400, false, true},
      {"ABCDEF+NimbusRomNo9L-Medi", D{0x40000u | 34u, std::nullopt, 0.0}, 700, false, true},
      {"ABCDEF+NimbusRomNo9L-ReguItal", D{34u | 0x40u, std::nullopt, -15.5}, 400, true, true},
      {"CMMI10", D{4u, std::nullopt, -14.04}, 400, true, true},
      {"Futura", D{std::nullopt, 600.0, std::nullopt}, 600, false, true},
      {"Futura", D{std::nullopt, 1200.0, std::nullopt}, 400, false, true},
      {"Futura", D{std::nullopt, 50.0, std::nullopt}, 100, false, true},
      {"Futura", D{std::nullopt, std::nullopt, -0.4}, 400, false, true},
      {"Futura", D{std::nullopt, std::nullopt, 12.0}, 400, true, true},
      // FontWeight before ForceBold; a name's weight word before both.
      {"Futura", D{0x40000u, 500.0, std::nullopt}, 500, false, true},
      {"Foo-Light", D{0x40000u, 700.0, std::nullopt}, 300, false, true},
      // A name that says only italic reads 400, so the descriptor's weight still counts.
      {"Foo-Italic", D{std::nullopt, 700.0, std::nullopt}, 700, true, true},
  };
  for (const auto& c : cases) {
    pdf::TextStyle s = pdf::text_style(pdf::font_style(c.name), c.descriptor);
    EXPECT_EQ(pdf::text_style_weight(s), c.weight) << c.name;
    EXPECT_EQ(pdf::text_style_italic(s), c.italic) << c.name;
    EXPECT_EQ(pdf::text_style_known(s), c.known) << c.name;
    // Bold is expected from the weight alone, so 700 is bold and a semibold 600 is not.
    EXPECT_EQ(pdf::text_style_bold(s), c.weight >= 700) << c.name;
  }
}

// Widths are in thousandths of the font size. Arial names share Helvetica's widths and Times New
// Roman names share those of Times. Arial-Black gets the regular 667 for A, not the bold 722. A
// family without a standard counterpart reports none, which callers can tell with present().
TEST(FontNames, StandardWidths) {
  auto helv_bold = pdf::standard_font_widths("Arial,Bold");
  EXPECT_EQ(helv_bold.width_of('A'), 722.0);
  EXPECT_EQ(pdf::standard_font_widths("Helvetica").width_of(' '), 278.0);
  EXPECT_EQ(pdf::standard_font_widths("ArialMT").width_of('A'), 667.0);
  EXPECT_EQ(pdf::standard_font_widths("Times-Roman").width_of(' '), 250.0);
  EXPECT_EQ(pdf::standard_font_widths("TimesNewRomanPS-BoldItalicMT").width_of('A'), 667.0);
  EXPECT_EQ(pdf::standard_font_widths("Times-Italic").width_of('A'), 611.0);
  EXPECT_EQ(pdf::standard_font_widths("CourierNewPSMT").width_of('x'), 600.0);
  EXPECT_EQ(pdf::standard_font_widths("Arial-Black").width_of('A'), 667.0);
  EXPECT_FALSE(pdf::standard_font_widths("Calibri").present());
}

TEST(FontNames, FallbackClasses) {
  // The fallback class sits in bits 16 to 23 of the packed value; the shift and mask drop the
  // style bits below it.
  auto cls = [](uint32_t v) { return (v >> 16) & 0xFF; };
  EXPECT_EQ(cls(pdf::font_style_flags("Wingdings-Regular", false, 0, std::nullopt)), 4u);
  // The name outranks the flags: flag 1 means fixed pitch, yet this font stays in class 0. Futura,
  // whose name decides nothing, moves from class 0 to 1 when the serif flag, 2, is set.
  EXPECT_EQ(cls(pdf::font_style_flags("ArialUnicodeMS", true, 1, std::nullopt)), 0u);
  EXPECT_EQ(cls(pdf::font_style_flags("LMRoman10-Regular", false, 0, std::nullopt)), 1u);
  EXPECT_EQ(cls(pdf::font_style_flags("CMR10", false, 0, std::nullopt)), 1u);
  EXPECT_EQ(cls(pdf::font_style_flags("Futura", true, 2, std::nullopt)), 1u);
  EXPECT_EQ(cls(pdf::font_style_flags("Futura", false, 0, std::nullopt)), 0u);
  uint32_t c = pdf::font_style_flags("Consolas-Bold", false, 0, std::nullopt);
  EXPECT_EQ(cls(c), 2u);
  EXPECT_TRUE(c & 1);
  uint32_t f = pdf::font_style_flags("Plain", true, 0x40000 | 0x40, std::nullopt);
  // ForceBold (0x40000) sets bit 0 and the italic flag (0x40) sets bit 8, so both must show in the
  // mask 0x101.
  EXPECT_EQ(f & 0x101, 0x101u);
}

// Missing CMap data fails this test instead of skipping it. A CMap may hold only its differences
// and lean on a parent, so each lookup takes the pair of data and parent; passing the data alone
// would lose the inherited codes.
TEST(PredefinedCMaps, CodesAndCids) {
  auto roman = pdf::predefined_cmap("Roman");
  ASSERT_TRUE(roman) << "CJK data missing: install poppler-data";
  pdf::CMapRef r{roman->data, roman->parent};
  EXPECT_EQ(pdf::predefined_cmap_cid(r, 0x41), 264u);
  EXPECT_EQ(pdf::predefined_cmap_cid(r, 0x1F), std::nullopt);
  auto etenms = pdf::predefined_cmap("ETenms-B5-H");
  ASSERT_TRUE(etenms);
  pdf::CMapRef e{etenms->data, etenms->parent};
  // ETenms-B5-H maps this code itself, and that entry must win over its parent's.
  EXPECT_EQ(pdf::predefined_cmap_cid(e, 0x41), 34u);
  EXPECT_TRUE(pdf::predefined_cmap_cid(e, 0xA440).has_value());  // falls through to ETen-B5-H
  auto v = pdf::predefined_cmap("ETenms-B5-V");
  ASSERT_TRUE(v);
  EXPECT_FALSE(pdf::predefined_cmap_codespace({v->data, v->parent}).empty());
  auto cns = pdf::predefined_cmap("CNS-EUC-V");
  ASSERT_TRUE(cns);
  // A CMap can also stand alone: this one has no parent, so its five codespace ranges are its own.
  EXPECT_EQ(cns->parent, nullptr);
  EXPECT_EQ(pdf::predefined_cmap_codespace({cns->data, cns->parent}).size(), 5u);
  // These lookups must return nothing, so callers need another route for Identity-H. The last name
  // differs from 90ms-RKSJ-H only in case, which shows that names match exactly.
  for (const char* n : {"UniJIS-UCS2-H", "Identity-H", "Adobe-KR-0", "90MS-RKSJ-H"})
    EXPECT_FALSE(pdf::predefined_cmap(n)) << n;
  for (const char* o : {"Japan1", "Korea1", "GB1", "CNS1", "KR"}) {
    auto t = pdf::ordering_table_by_name(o);
    ASSERT_TRUE(t) << o;
    // CIDs 1 and 2 are the space and the exclamation mark in all five orderings, which makes them
    // a quick check that the right kind of table was loaded.
    EXPECT_EQ(pdf::ordering_table_text(*t, 1), " ") << o;
    EXPECT_EQ(pdf::ordering_table_text(*t, 2), "!") << o;
  }
}

// The forms are U+FB00 to U+FB06. Expansion works inside longer text, so the ff form followed by a
// plain i becomes "ffi".
TEST(FontRecord, LigaturesExpandOnlyTheSevenForms) {
  EXPECT_EQ(pdf::expand_ligatures("\xEF\xAC\x81"), "fi");
  EXPECT_EQ(pdf::expand_ligatures("\xEF\xAC\x80i"), "ffi");
  EXPECT_EQ(pdf::expand_ligatures("\xEF\xAC\x86"), "st");
  EXPECT_EQ(pdf::expand_ligatures("plain"), "plain");
}

// Stray closing brackets between TJ and Td must be dropped without ending the parse or spoiling
// the operands after them. The inline image arrives as one BI operation holding its data, so ID
// and EI do not appear as operators. The literals are split after \x01 because E is a hex digit
// and would join the escape.
TEST(ContentParser, ReadsOperandsAndSkipsDamage) {
  auto ops = pdf::parse_content_ops(
      "BT /F1 12 Tf (a\\(b\\)c\\101) Tj <48 65> Tj [(x) -250 (y)] TJ ] } ) >> 1 2 Td ET\n"
      "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01"
      "EI\x02 EI\nQ /Name#20x Do");
  std::vector<std::string> names;
  for (const auto& op : ops.ops) names.emplace_back(op.op());
  std::vector<std::string> want{"BT", "Tf", "Tj", "Tj", "TJ", "Td", "ET", "BI", "Q", "Do"};
  EXPECT_EQ(names, want);
  // The escaped parentheses lose their backslashes, and octal \101 is 65, the letter A.
  EXPECT_EQ(ops.args(ops.ops[2])[0].s, "a(b)cA");
  EXPECT_EQ(ops.args(ops.ops[3])[0].s, "He");
  // Strings and spacing numbers stay in one list in their order: (x), -250, (y).
  EXPECT_EQ(ops.args(ops.ops[4])[0].items.size(), 3u);
  EXPECT_EQ(ops.args(ops.ops[7])[1].s, std::string("\x01"
                                                   "EI\x02",
                                                   4));  // EI inside the data is not the end
  EXPECT_EQ(ops.args(ops.ops[9])[0].s, "Name x");
}

// Half of a compressed stream still yields text, and what comes out must match the start of the
// original exactly, with no garbage after the last good byte.
TEST(Streams, InflateKeepsTheGoodPrefix) {
  std::string text(50000, 'x');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  uLongf n = compressBound(text.size());
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  // compress2 stores the real size in `n`; the rest of the buffer is unused and would follow the
  // stream as junk.
  z.resize(n);
  EXPECT_EQ(pdf::inflate_stream(z), text);
  std::string cut = pdf::inflate_stream(z.substr(0, z.size() / 2));
  EXPECT_GT(cut.size(), 0u);
  EXPECT_EQ(text.compare(0, cut.size(), cut), 0);
  EXPECT_EQ(pdf::inflate_stream(z, 1000).size(), 1000u);  // the output cap
}

// The rewrite pads short table entries, which shifts everything behind them, so it refuses any
// layout where that could break an offset or where the table is not plainly readable. A refusal
// carries its reason; success carries the new bytes.
TEST(Repairs, XrefRewriteRefusals) {
  EXPECT_EQ(pdf::check_xref_table("abc").reason, "no classic `xref` section (an xref stream?)");
  EXPECT_EQ(pdf::check_xref_table("1 0 obj\nxref\n0 1\n0000000000 65535 f \ntrailer\nxref\n").reason,
            "more than one xref section (incremental update)");
  EXPECT_EQ(pdf::check_xref_table("x\nxref\n0 1\n0000000000 65535 f\ntrailer\n1 0 obj").reason,
            "an object follows the xref — padding would move it");
  EXPECT_EQ(pdf::check_xref_table("1 0 obj\nxref\n0 1 2\n").reason, "unexpected subsection header shape");
  EXPECT_EQ(pdf::check_xref_table("1 0 obj\nxref\n0 1\n0000000000 6553x f\ntrailer").reason,
            "xref entry is not `nnnnnnnnnn ggggg n`");
  auto ok = pdf::check_xref_table("1 0 obj\nendobj\nxref\n0 2\n0000000000 65535 f\n0000000000 00000 n\ntrailer\n<<>>");
  ASSERT_TRUE(ok.bytes);
  // Each entry had 19 bytes with its line break; the added space brings it to the 20 the format
  // requires. Object 1 lies before the table, so its offset still holds.
  EXPECT_EQ(*ok.bytes, "1 0 obj\nendobj\nxref\n0 2\n0000000000 65535 f \n0000000000 00000 n \ntrailer\n<<>>");
}

// The length is corrected in place, so the file keeps its size and every offset stays valid.
// Changing 120 to 100 fits the same three digits. An indirect length is left alone, since its
// number lives in another object.
TEST(Repairs, StreamLengthPatchKeepsOffsets) {
  std::string data(100, 'q');
  std::string in = "1 0 obj\n<< /Length 120 >>\nstream\n" + data + "endstream\nendobj\n";
  std::string out = pdf::patch_stream_lengths(in);
  EXPECT_EQ(out.size(), in.size());
  EXPECT_NE(out.find("/Length 100 "), std::string::npos);
  std::string longer = "1 0 obj\n<< /Length 99 >>\nstream\n" + std::string(120, 'q') + "endstream\n";
  EXPECT_EQ(pdf::patch_stream_lengths(longer), longer);  // needs more digits: left alone
  std::string indirect = "1 0 obj\n<< /Length 5 0 R >>\nstream\n" + data + "endstream\n";
  EXPECT_EQ(pdf::patch_stream_lengths(indirect), indirect);
}

// Object 2 is correct, because its length refers to object 3, which holds 100, so it must not be
// reported. The line break before endstream does not count as data: object 1 measures 100 bytes
// and object 5 measures 3. Entries follow the order of the file.
TEST(Repairs, ReportListsXrefAndLengthFaults) {
  std::string data(100, 'd');
  std::string body = "%PDF-1.4\n1 0 obj\n<< /Length 120 >>\nstream\n" + data + "\nendstream\nendobj\n" +
                     "2 0 obj\n<< /Length 3 0 R >>\nstream\n" + data + "\nendstream\nendobj\n3 0 obj\n100\nendobj\n" +
                     "4 0 obj\n<< /Length 9 0 R >>\nstream\nabc\nendstream\nendobj\n" +
                     "5 0 obj\n<< /Length 10 >>\nstream\nabc\nendstream\nendobj\nxyz\nendstream\nendobj\n";
  auto report = pdf::repair_document(body);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0].kind, 1);
  EXPECT_EQ(report[0].object_number, 1u);
  EXPECT_EQ(report[0].declared_length, 120);
  EXPECT_EQ(report[0].actual_length, 100u);
  EXPECT_TRUE(report[0].unambiguous_end);
  EXPECT_EQ(report[1].kind, 0);  // indirect length to a missing object
  EXPECT_EQ(report[1].object_number, 4u);
  EXPECT_EQ(report[2].kind, 1);
  EXPECT_EQ(report[2].object_number, 5u);
  EXPECT_EQ(report[2].actual_length, 3u);
  EXPECT_FALSE(report[2].unambiguous_end);  // its data holds an endstream ... endobj of its own
}

// The warning is given once per process, so this must be the first place in the process to read a
// bad value; an earlier read would use it up and leave the captured text empty.
TEST(WordGap, BadEnvironmentValueWarnsOncePerProcess) {
  setenv("VELLITH_PDF_WORD_GAP", " 9 ", 1);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pdf::word_gap_from_env().kind, pdf::WordGap::Kind::Adaptive);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "vellith-pdf: VELLITH_PDF_WORD_GAP: pdf_word_gap must be legacy, adaptive, or a factor in (0, 4], got \" 9 "
            "\"; using adaptive\n");
  // Only the warning is remembered, not the setting: the variable is read again on each call, so a
  // change takes effect at once.
  setenv("VELLITH_PDF_WORD_GAP", "legacy", 1);
  EXPECT_EQ(pdf::word_gap_from_env().kind, pdf::WordGap::Kind::Legacy);
  unsetenv("VELLITH_PDF_WORD_GAP");
  EXPECT_EQ(pdf::word_gap_from_env().kind, pdf::WordGap::Kind::Adaptive);
}

// The Differences array as each font reader counts it: integers set the code (a one-byte reader
// takes the low 8 bits, so 255 then a name wraps to 0), reals set only the count that takes them.
TEST(Differences, NamesWithTheirCodes) {
  struct Case {
    const char* array;
    // The expected entries are spelled out per name because the three counts drift apart: after
    // 70.9 the plain code is 1, while the count that takes reals is 70.
    std::vector<std::tuple<int64_t, int64_t, uint8_t, std::string>> want;  // code, with reals, byte, name
  };
  const Case cases[] = {
      {"[65 /A /B 97 /a]", {{65, 65, 65, "A"}, {66, 66, 66, "B"}, {97, 97, 97, "a"}}},
      {"[255 /a /b]", {{255, 255, 255, "a"}, {256, 256, 0, "b"}}},
      {"[/x 70.9 /y]", {{0, 0, 0, "x"}, {1, 70, 1, "y"}}},
      {"[-2 /m /n /o]", {{-2, -2, 254, "m"}, {-1, -1, 255, "n"}, {0, 0, 0, "o"}}},
      {"[10 (str) true /k]", {{10, 10, 10, "k"}}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    auto got = vellith::pdf::read_differences(QPDFObjectHandle::parse(c.array));
    // Stops at a wrong size, since the loop below indexes `want` by the position in `got`.
    ASSERT_EQ(got.size(), c.want.size()) << c.array;
    for (size_t i = 0; i < got.size(); ++i) {
      const auto& [code, with_reals, byte, name] = c.want[i];
      EXPECT_EQ(got[i].code, code) << c.array << " #" << i;
      EXPECT_EQ(got[i].code_with_reals, with_reals) << c.array << " #" << i;
      // The low 8 bits of the code: 256 gives 0 and -2 gives 254. Strings and booleans in the
      // array are skipped without moving the count.
      EXPECT_EQ(got[i].byte(), byte) << c.array << " #" << i;
      EXPECT_EQ(got[i].name, name) << c.array << " #" << i;
    }
  }
  EXPECT_TRUE(vellith::pdf::read_differences(QPDFObjectHandle::parse("/NotAnArray")).empty());
}
