// The Word binary reader on small files written here by the format's rules: the FIB and its
// failures, the piece table, property modifiers, styles and headings, fields, lists, tables and
// hostile inputs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../vellith-packages/cfb_writer.h"
#include "doc_writer.h"
#include "vellith/backend/doc/doc.h"
#include "vellith/backend/doc/model.h"
#include "vellith/source.h"

using namespace vellith;
using namespace dtest;
using namespace std::string_literals;

namespace {

// Builds small Word files in memory, runs them through the reader and compares the result with an
// expected string. Most tests fill a spec, turn it into bytes with make_word97, make_word6 or
// make_word2, and pass them to convert_bytes; outline_of and error_of then flatten the nodes or
// the failure to text. Other tests call the parsers of the doc namespace directly on hand-built
// byte strings. Tests share no state. Character positions, lengths and paragraph ends are counted
// from the exact sample text, so a changed text needs its numbers counted again.
ReaderOutcome convert_bytes(const std::string& bytes, DocOptions o = {}) {
  return doc_convert(o, from_bytes("t.doc", InputFormat::doc, std::string_view(bytes)));
}

// One line per node: "H<level> text", "P text", "L<level> <marker|-> text", "T a|b/c|d", ...
std::string outline_of(const std::vector<DocNode>& nodes) {
  // A node of a kind not tested for below still adds its newline and shows up as a blank line.
  // Tests that care about footnotes or comments therefore collect those nodes in loops of their
  // own.
  std::string out;
  for (const auto& n : nodes) {
    if (const auto* h = n.get<node::Heading>()) out += "H" + std::to_string(h->level) + " " + h->text;
    if (const auto* p = n.get<node::Paragraph>()) out += "P " + p->text;
    // A plus after the level marks the item that starts a new list, so "L0+ 1. one" followed by
    // "L0 2. two" is one running list. A missing marker prints as a hyphen.
    if (const auto* l = n.get<node::ListItem>())
      out += "L" + std::to_string(l->level) + (l->starts_new_list ? "+" : "") + " " + l->marker.value_or("-") + " " +
             l->text;
    if (const auto* t = n.get<node::Table>()) {
      out += "T ";
      for (size_t r = 0; r < t->table.rows.size(); ++r) {
        if (r) out += "/";
        for (size_t c = 0; c < t->table.rows[r].size(); ++c) {
          if (c) out += "|";
          // A cell covered by a merge from its left prints as ">". The row index is checked
          // against the span grid before use, but the column is not, so each span row present must
          // be as wide as its table row.
          bool cont =
              t->table.spans && r < t->table.spans->continues_left.size() && t->table.spans->continues_left[r][c];
          out += cont ? ">" : t->table.rows[r][c];
        }
      }
    }
    if (n.get<node::Picture>()) out += "PIC";
    if (const auto* a = n.get<node::Anchor>()) out += "A " + a->name;
    if (const auto* c = n.get<node::Commented>()) out += "C[" + outline_of({*c->inner}) + "]";
    // The nested outline keeps the newline of its last line, which is why expected strings have a
    // newline before the closing brace.
    if (const auto* g = n.get<node::Group>()) out += "G " + g->label + "{" + outline_of(g->children) + "}";
    out += "\n";
  }
  // Removes one of two newlines at the end, so a single unprinted node in last place leaves no
  // trace. The Word 6 document test depends on this: its footnote node comes last and its expected
  // outline has no blank line for it.
  if (!out.empty() && out.back() == '\n' && out.size() > 1 && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

// A failure becomes a line starting with ERROR, so one table of cases can hold outlines and
// failures side by side, as FibGenerations does.
std::string outline_of(const std::string& bytes, DocOptions o = {}) {
  auto r = convert_bytes(bytes, o);
  if (!r) return "ERROR " + display(r.error());
  return outline_of(r->nodes);
}

// Success gives "no error", which matches none of the expected messages, so a file that is wrongly
// accepted fails its comparison with a readable text.
std::string error_of(const std::string& bytes, DocOptions o = {}) {
  auto r = convert_bytes(bytes, o);
  return r ? std::string("no error") : display(r.error());
}

// Widens byte by byte and is right for ASCII only: where char is signed, a byte above 0x7F would
// be sign-extended. Tests with other characters set the text from a UTF-16 literal.
std::u16string u(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

DocSpec plain(const std::string& text) {
  DocSpec s;
  s.text = u(text);
  return s;
}

// Paragraph runs over "\r"-separated text, one style index per paragraph.
std::vector<ParaRun> paras_of(const std::u16string& text, const std::vector<uint16_t>& istds,
                              const std::vector<std::string>& grpprls = {}) {
  std::vector<ParaRun> out;
  size_t k = 0;
  // Both the carriage return and character 7 close a paragraph, so every table cell and every row
  // end uses up one entry of istds and grpprls. Characters after the last mark get no run.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == u'\r' || text[i] == 7) {
      // The end is exclusive, one past the mark: "a", CR, "b", CR gives runs ending at 2 and 4.
      // Where a list is shorter than the text, the remaining paragraphs get style 0 and no
      // modifiers.
      ParaRun r{i + 1, k < istds.size() ? istds[k] : uint16_t{0}, k < grpprls.size() ? grpprls[k] : std::string{}};
      out.push_back(r);
      ++k;
    }
  return out;
}

// ----- Entry and FIB

TEST(DocEntry, FailuresNameTheirCause) {
  DocSpec cslw3 = plain("x\r");
  cslw3.cslw = 3;
  DocSpec missing_table = plain("x\r");
  missing_table.with_table = false;
  DocSpec word6_bad = plain("x\r");
  word6_bad.ident = 0xA5DC;
  word6_bad.nfib = 100;
  DocSpec encrypted = plain("x\r");
  encrypted.flags |= 0x0100;
  DocSpec outside = plain("x\r");
  // Entry 33 is the piece table's length. Only the claim grows, while the table stream stays at 81
  // bytes, so the range check has to report it before the piece table is parsed.
  outside.lcb[33] = 100000;
  DocSpec bad_clx = plain("x\r");
  // The range is inside the stream here, but the first byte is 0, neither the 1 of a property
  // block nor the 2 of the piece table that ClxForms builds, so parsing fails instead of the range
  // check.
  bad_clx.clx = std::string("\x00\x00\x00\x00\x00", 5);
  DocSpec table0 = plain("x\r");
  // With the flags clear the reader asks for 0Table, while missing_table keeps the default flags
  // and is told that 1Table is absent. The two cases pin down both outcomes of that choice.
  table0.flags = 0;
  table0.with_table = false;
  std::string not_word = ptest::make_cfb({{"Workbook", std::string(100, 'x'), ""}});
  std::string short_word = ptest::make_cfb({{"WordDocument", "x", ""}});

  struct Case {
    std::string bytes, message;
  } cases[] = {
      {"hello there", "parse error: doc: not a compound file"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(40, '\0'),
       "parse error: doc: damaged compound file (truncated or corrupt)"},
      {not_word, "parse error: doc: no WordDocument stream"},
      {short_word, "parse error: doc: WordDocument stream too short for a FIB (1 bytes)"},
      {make_word97(cslw3), "parse error: doc: FIB's fibRgLw has 3 entries, too few for ccpText"},
      {make_word97(missing_table), "parse error: doc: no 1Table stream"},
      {make_word97(table0), "parse error: doc: no 0Table stream"},
      {make_word97(word6_bad),
       "parse error: doc: unsupported Word binary format (wIdent 0xA5DC, nFib 100); Word 6.0/95 and Word 97 or "
       "later are read"},
      {make_word97(encrypted), "document is encrypted (a password is required to open it)"},
      {make_word97(bad_clx), "parse error: doc: bad piece table (fcClx 60, lcbClx 5 in 1Table"},
  };
  // Messages are looked up as substrings, since the one for the bad piece table stops in the
  // middle of its parenthesis and leaves the rest of the text open.
  for (const auto& c : cases)
    EXPECT_NE(error_of(c.bytes).find(c.message), std::string::npos) << error_of(c.bytes) << "\n" << c.message;
  // The piece table past its stream names the numbers.
  EXPECT_NE(error_of(make_word97(outside))
                .find("parse error: doc: piece table (fcClx 60, lcbClx 100000) lies outside "
                      "the 1Table stream (81 bytes)"),
            std::string::npos)
      << error_of(make_word97(outside));
}

// The input is not a Word file either, so the order of the checks shows: if the bytes were looked
// at first, the answer would be "not a compound file".
TEST(DocEntry, TrackChangesAllIsRefusedBeforeTheInputIsRead) {
  DocOptions o;
  o.track_changes = 2;
  std::string e = error_of("not a word file at all", o);
  EXPECT_EQ(e,
            "unsupported option: doc: track_changes=all is not implemented by the .doc reader (the typed revisions "
            "it asks for are not read); accept and reject are");
}

TEST(DocEntry, FibTruncationsAreNamed) {
  std::string w = word97_stream(plain("x\r"));
  // Drops everything from the last TABLE: mark on, so the prefixes cut below come from the
  // WordDocument bytes. The mark has to be there: without it rfind returns npos and resize throws.
  w.resize(w.rfind("TABLE:"));
  struct Case {
    size_t keep;
    std::string message;
  } cases[] = {
      {33, "doc: FIB truncated — csw needs 34 bytes, WordDocument has 33"},
      {60, "doc: FIB truncated — cslw needs 64 bytes, WordDocument has 60"},
      {70, "doc: FIB truncated — ccpText needs 80 bytes, WordDocument has 70"},
      {100, "doc: FIB truncated — cbRgFcLcb needs 154 bytes, WordDocument has 100"},
      {200, "doc: FIB truncated — fibRgFcLcbBlob needs 1114 bytes, WordDocument has 200"},
  };
  // Each kept length is past the bound of the case before it and short of its own. For example, 60
  // bytes satisfy the 34 needed for csw but not the 64 needed for cslw, so the failure can come
  // only from the field named.
  for (const auto& c : cases) {
    std::string bytes = ptest::make_cfb({{"WordDocument", w.substr(0, c.keep), ""}, {"1Table", "x", ""}});
    EXPECT_EQ(error_of(bytes), "parse error: " + c.message);
  }
}

// Four is the smallest accepted count: FailuresNameTheirCause shows that three are too few for
// ccpText.
TEST(DocEntry, FourLongWordsSufficeAndAMissingDataStreamIsFine) {
  DocSpec s = plain("Just text\r");
  s.cslw = 4;
  EXPECT_EQ(outline_of(make_word97(s)), "P Just text\n");
}

// Moves the sector after the first `position` ones in the named stream's chain to a new sector at the end of a version
// 3 compound file (one FAT sector), relinks its chain and fills the freed sector with 'X', so the stream no longer lies
// in one run. Empty when the file is not laid out as expected.
std::string scatter_sector(std::string cfb, const std::string& name, int position) {
  // Reads a little-endian number from its highest byte down. The cast to unsigned char keeps bytes
  // above 0x7F from being sign-extended into the bits above them.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(cfb[at + i]);
    return v;
  };
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) cfb[at + i] = static_cast<char>(v >> (8 * i));
  };
  // The header takes the first 512 bytes, so sector 0 starts at 512 and sector 3 at 2048.
  auto sector = [](uint32_t n) { return 512 + size_t{n} * 512; };
  // The rest relies on whole sectors and a single FAT sector, whose 128 entries cover every sector
  // number. Anything else gives an empty string, which the calling test reports as a changed
  // layout.
  if (cfb.size() % 512 != 0 || u32(0x2C) != 1) return {};
  const size_t fat = sector(u32(0x4C)), dir = sector(u32(0x30));
  std::u16string wide(name.begin(), name.end());
  uint32_t first = 0xFFFFFFFF;
  // Walks the 128-byte entries of the first directory sector only. The name is UTF-16 at the start
  // of the entry, compared by its low bytes, and the stream's first sector number is at 0x74.
  for (size_t e = dir; e + 128 <= dir + 512; e += 128) {
    std::u16string entry;
    for (size_t i = 0; i + 1 < 64 && cfb[e + i] != 0; i += 2) entry += static_cast<char16_t>(cfb[e + i]);
    if (entry == wide) first = u32(e + 0x74);
  }
  if (first == 0xFFFFFFFF) return {};
  uint32_t before = first;
  // After position - 1 steps, before is the last sector that stays in place. Every number is
  // checked against 128 before it is used as a FAT index, which also catches the end-of-chain mark
  // when the stream is too short.
  for (int i = 1; i < position; ++i)
    if (before >= 128 || (before = u32(fat + 4 * before)) >= 128) return {};
  // The new sector's number is the count of sectors already in the file: 5632 bytes are a header
  // and ten sectors, numbered 0 to 9, so the next is 10.
  const uint32_t taken = u32(fat + 4 * before), moved = static_cast<uint32_t>((cfb.size() - 512) / 512);
  // The FAT must already have an unused entry for the appended sector, because no FAT sector is
  // added here.
  if (taken >= 128 || moved >= 128 || u32(fat + 4 * moved) != 0xFFFFFFFF) return {};
  // The copy is made before the old sector is filled with X; the other way round the stream's own
  // bytes would be lost.
  cfb += cfb.substr(sector(taken), 512);
  cfb.replace(sector(taken), 512, std::string(512, 'X'));  // the freed sector holds nothing of the stream
  // The new sector takes over the old one's successor first. Once the old entry is marked free,
  // its link to the rest of the chain is gone.
  put(fat + 4 * moved, u32(fat + 4 * taken));
  put(fat + 4 * before, moved);
  put(fat + 4 * taken, 0xFFFFFFFF);
  return cfb;
}

// A WordDocument stream whose sectors lie in one run is read where it stands; a scattered one is
// gathered first. Both give the same document.
TEST(DocEntry, AScatteredWordDocumentStreamReadsLikeAContiguousOne) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "Paragraph " + std::to_string(i) + " of a file long enough for sectors.\r";
  const std::string whole = make_word97(plain(text));
  // Five steps along the chain reach the sixth sector, so the seventh is the one moved. Sixty
  // paragraphs are there to make the stream long enough; a shorter one would give an empty string.
  const std::string scattered = scatter_sector(whole, "WordDocument", 6);  // inside the text
  ASSERT_FALSE(scattered.empty()) << "the test file's layout changed";
  const std::string expected = outline_of(whole);
  // Checks the reference outline itself, since two files that both failed would also give equal
  // strings.
  EXPECT_NE(expected.find("P Paragraph 59 of a file long enough for sectors."), std::string::npos) << expected;
  EXPECT_EQ(outline_of(scattered), expected);
}

// ----- Piece table and characters

TEST(DocPieces, ClxForms) {
  using doc::ClxMode;
  // One piece: two character positions (0 and 5) take 8 bytes and the descriptor another 8, which
  // makes the stated length of 16. Bit 30 of the offset marks the piece as 8-bit text.
  std::string pcdt = std::string("\x02", 1) + le32(16) + le32(0) + le32(5) + le16(0) + le32(0x40000800u) + le16(0);
  std::string prc = std::string("\x01", 1) + le16(2) + "ab";
  auto two_prc = doc::parse_clx(prc + prc + pcdt, ClxMode::word97);
  ASSERT_TRUE(two_prc);
  ASSERT_EQ(two_prc->size(), 1u);
  EXPECT_TRUE((*two_prc)[0].compressed);
  // In Word 97 mode the mark bit is taken off and the rest halved: 0x40000800 becomes 0x800 and
  // then 0x400. In the Word 6 modes below, the offset stays as stored and the mode alone decides
  // the character width.
  EXPECT_EQ((*two_prc)[0].fc, 0x400u);
  EXPECT_EQ((*two_prc)[0].cp_end, 5u);
  // A block of unknown kind is refused even though a valid piece table follows it.
  EXPECT_FALSE(doc::parse_clx(std::string("\x00", 1) + pcdt, ClxMode::word97));
  EXPECT_FALSE(doc::parse_clx(prc, ClxMode::word97));  // no Pcdt
  // A table of n pieces takes 4 + 12n bytes, so lengths 4 to 15 hold no whole piece. That is an
  // empty list and not a failure; 16 is the first length with a piece.
  for (uint32_t lcb = 4; lcb <= 15; ++lcb) {
    auto empty = doc::parse_clx(std::string("\x02", 1) + le32(lcb) + std::string(lcb, '\0'), ClxMode::word97);
    ASSERT_TRUE(empty) << lcb;
    EXPECT_TRUE(empty->empty()) << lcb;
  }
  auto w6 = doc::parse_clx(pcdt, ClxMode::word6_narrow);
  ASSERT_TRUE(w6);
  EXPECT_EQ((*w6)[0].fc, 0x40000800u);
  EXPECT_TRUE((*w6)[0].compressed);
  EXPECT_FALSE((*doc::parse_clx(pcdt, ClxMode::word6_wide))[0].compressed);
}

TEST(DocPieces, CharactersOfBothPieceKinds) {
  std::string word = std::string(16, '\0');
  word[0] = '\x80';
  word[1] = '\x81';
  word[2] = 'A';
  std::string wide = le16(0xD83D) + le16(0xDE00) + le16(0x263A);
  word += wide;
  // Ends are exclusive and offsets are in bytes. The stream is 22 bytes long, so the third piece,
  // at offset 100, lies wholly outside it. In the 16-bit piece position 5 is found at 16 + 2 * (5
  // - 3) = 20.
  std::vector<doc::Piece> pieces = {{0, 3, 0, true}, {3, 6, 16, false}, {6, 10, 100, true}};
  auto at = [&](uint64_t cp) { return doc::char_at(pieces, CfbStreamView(word), cp); };
  EXPECT_EQ(at(0)->ch, U'\u20AC');
  EXPECT_EQ(at(1)->ch, char32_t{0x81});
  EXPECT_EQ(at(2)->ch, U'A');
  EXPECT_EQ(at(3)->ch, char32_t{0xFFFD});  // surrogates are never paired
  EXPECT_EQ(at(4)->ch, char32_t{0xFFFD});
  EXPECT_EQ(at(5)->ch, char32_t{0x263A});
  EXPECT_EQ(at(5)->fc, 20u);
  EXPECT_EQ(at(6)->ch, char32_t{0});  // past the stream in an 8-bit piece
  // Position 10 is the end of the last piece and belongs to none, so there is no character at all,
  // unlike position 6, which has a piece but no bytes and reads as 0.
  EXPECT_FALSE(at(10));
}

TEST(DocPieces, EightBitPieceConverts) {
  DocSpec s = plain("Caf\xe9 \x80 5\r");
  s.text = u"Caf\u00e9 \u0080 5\r";
  // With one byte per character, 0x80 is read back as the euro sign and 0xE9 as the accented e,
  // the same mapping CharactersOfBothPieceKinds checks for a single character.
  s.compressed = true;
  EXPECT_EQ(outline_of(make_word97(s)), "P Caf\u00e9 \u20ac 5\n");
}

TEST(DocPieces, ATextLengthPastThePiecesEndsWithThePieces) {
  DocSpec s = plain("Short text\r");
  // The header claims 2,147,483,648 characters while the one piece holds 11. The walk has to stop
  // where the pieces end and still deliver the paragraph.
  s.ccp_text = 0x80000000u;
  EXPECT_EQ(outline_of(make_word97(s)), "P Short text\n");
}

// ----- Modifiers, runs and styles

TEST(DocRuns, BoldItalicAndTheirOperands) {
  DocSpec s = plain("a bold b ital c off\r");
  // Operand 1 switches the property on, 0x81 means the opposite of the style and 0x80 the same as
  // the style. The style here is not bold, so 0x81 over "bold" gives markers and 0x80 over "off"
  // gives none.
  s.chars = {{2, 6, sprm_u8(0x0835, 0x81)}, {9, 13, sprm_u8(0x0836, 1)}, {16, 19, sprm_u8(0x0835, 0x80)}};
  EXPECT_EQ(outline_of(make_word97(s)), "P a **bold** b *ital* c off\n");
}

TEST(DocRuns, BlanksStayOutsideTheMarkers) {
  DocSpec s = plain("x  word y   z\r");
  // The first run is "  word " with its blanks, which move outside the markers. The second covers
  // only the three blanks before z and gives no markers at all, since an empty pair would be
  // broken Markdown.
  s.chars = {{1, 8, sprm_u8(0x0835, 1)}, {9, 12, sprm_u8(0x0835, 1)}};
  EXPECT_EQ(outline_of(make_word97(s)), "P x  **word** y   z\n");
}

TEST(DocRuns, RevisionsByTrackChangesMode) {
  DocSpec s = plain("keep gone new\r");
  // The run over "gone " is a deletion and the one over "new" an insertion. Accepting drops the
  // first, rejecting drops the second, and the blank left at the paragraph's end is trimmed in the
  // second case.
  s.chars = {{5, 10, sprm_u8(0x0800, 1)}, {10, 13, sprm_u8(0x0801, 1)}};
  DocOptions accept, reject;
  reject.track_changes = 1;
  EXPECT_EQ(outline_of(make_word97(s), accept), "P keep new\n");
  EXPECT_EQ(outline_of(make_word97(s), reject), "P keep gone\n");
}

TEST(DocRuns, EscapesAndControlCharacters) {
  DocSpec s;
  // Besides the Markdown and HTML escapes, character 0x0B becomes a line break, 0x1E a visible
  // hyphen, and 0x1F disappears.
  s.text = u"a_b <c> & d\u000be\u001ef\u001fg\r";
  EXPECT_EQ(outline_of(make_word97(s)), "P a\\_b &lt;c&gt; &amp; d\ne-fg\n");
}

TEST(DocRuns, SymbolFontCharacters) {
  DocSpec s;
  s.text = u"x(y\uF061\r";
  s.table_parts[15] = font_table({"Times New Roman", "Symbol"});
  std::string symbol = le16(0x6A09) + le16(1) + le16(0xF061);
  // The same letter is reached in two ways: a modifier naming font 1 and character 0xF061 replaces
  // the placeholder "(", and a font modifier covers a 0xF061 that stands in the text. Font 1 is
  // Symbol, the second name in the table.
  s.chars = {{1, 2, symbol}, {3, 4, sprm_u16(0x4A4F, 1)}};
  EXPECT_EQ(outline_of(make_word97(s)), "P x\u03B1y\u03B1\n");
}

TEST(DocStyles, HeadingLevelsFromStyles) {
  DocSpec s;
  s.text = u"Title\rChapter\rSection\rBased\rOutlined\rBody\r";
  // The third value is the base style, 4095 for none. Style 4 has no level of its own and takes H3
  // from style 3, while style 5 gets its level from an outline modifier: outline 3 counts from 0
  // and Heading 1 is H2, so it shows as H5.
  s.styles = {StyleDef{0, 1, 4095, {}}, StyleDef{62, 1, 0, {}},  StyleDef{1, 1, 0, {}},
              StyleDef{2, 1, 0, {}},    StyleDef{100, 1, 3, {}}, StyleDef{100, 1, 0, sprm_u8(0x2640, 3)}};
  s.paras = paras_of(s.text, {1, 2, 3, 4, 5, 0});
  EXPECT_EQ(outline_of(make_word97(s)), "H1 Title\nH2 Chapter\nH3 Section\nH3 Based\nH5 Outlined\nP Body\n");
  DocOptions no_outline;
  // Without the outline option only the built-in heading styles, own or inherited, make headings,
  // so "Outlined" falls back to a paragraph and "Based" keeps its level.
  no_outline.style_outline = false;
  EXPECT_EQ(outline_of(make_word97(s), no_outline), "H1 Title\nH2 Chapter\nH3 Section\nH3 Based\nP Outlined\nP Body\n");
}

TEST(DocStyles, StyleSheetEdges) {
  // Fifteen styles claimed, room for two; a zero-length STD; a character style.
  std::string st = le16(6) + le16(15) + le16(10) + le16(0);
  st += le16(0);
  // The second word packs two values: the style's kind, 2, in the low four bits and its base, 7,
  // above them, giving 0x72.
  st += le16(10) + le16(5) + le16(static_cast<uint16_t>(2 | (7 << 4))) + std::string(6, '\0');
  auto styles = doc::read_style_sheet(st, false);
  ASSERT_EQ(styles.size(), 2u);
  // The zero-length entry still takes a slot with no base. Paragraphs name styles by index, so
  // dropping it would shift every later style.
  EXPECT_EQ(styles[0].sti, 4095);
  EXPECT_EQ(styles[0].istd_base, 4095);
  EXPECT_EQ(styles[1].sti, 5);
  EXPECT_EQ(styles[1].istd_base, 7);
  EXPECT_FALSE(styles[1].outline);
  EXPECT_TRUE(doc::read_style_sheet("abc", false).empty());
}

TEST(DocStyles, ChainsStopAtLoopsAndTen) {
  std::vector<doc::Style> loop(1);
  loop[0].istd_base = 0;
  EXPECT_EQ(doc::style_chain(loop, 0).size(), 1u);
  std::vector<doc::Style> long_chain(20);
  // Style i is based on i + 1 and the last has no base. With the heading at 15 and a limit of ten,
  // a chain from 0 covers 0 to 9 and misses it, while one from 8 covers 8 to 17 and finds it.
  for (uint16_t i = 0; i < 20; ++i) long_chain[i].istd_base = static_cast<uint16_t>(i + 1 < 20 ? i + 1 : 4095);
  long_chain[15].sti = 1;
  EXPECT_EQ(doc::style_chain(long_chain, 0).size(), 10u);
  EXPECT_FALSE(doc::style_heading_level(long_chain, 0));
  EXPECT_EQ(doc::style_heading_level(long_chain, 8), 2);
}

TEST(DocStyles, WordSixToggles) {
  std::vector<doc::Style> st(3);
  st[0].bold = 1;
  st[1].istd_base = 0;
  // 129 inverts the base's answer. Style 0 is bold, so style 1 is not, and style 2, which says
  // nothing itself, inherits that result and not the bold of style 0.
  st[1].bold = 129;
  st[2].istd_base = 1;
  EXPECT_TRUE(doc::style_toggle(st, 0, true));
  EXPECT_FALSE(doc::style_toggle(st, 1, true));  // 129 flips what the base decides
  EXPECT_FALSE(doc::style_toggle(st, 2, true));
  EXPECT_FALSE(doc::style_toggle(st, 2, false));
}

TEST(DocModifiers, WordSixOperandSizesAndTables) {
  doc::CharProps c;
  // 85 bold 1, 68 picture (length 5: one byte then the i32), 93 font, then a stop code.
  std::string g = std::string("\x55\x01", 2) + std::string("\x44\x05\x00\x10\x00\x00\x00", 7) +
                  std::string("\x5d\x03\x00", 3) + std::string("\x00", 1) + std::string("\x56\x01", 2);
  doc::apply_char_sprms(g, true, c);
  EXPECT_TRUE(c.bold);
  EXPECT_EQ(c.picture_location, 0x1000);
  EXPECT_EQ(c.ascii_font, 3);
  EXPECT_FALSE(c.italic);  // after the stop code
  // Operands 0x80 and 0x81 cannot be settled without the style, so they are kept apart as toggles
  // 0 and 1 instead of being written into bold and italic.
  doc::CharProps t;
  doc::apply_char_sprms(std::string("\x55\x80\x56\x81", 4), true, t);
  EXPECT_EQ(t.bold_toggle, 0);
  EXPECT_EQ(t.italic_toggle, 1);

  doc::ParaProps p;
  // The length 7 counts the cell count byte and three 2-byte boundaries: two cells need three
  // edges.
  std::string bounds = std::string("\xbe", 1) + le16(7) + std::string("\x02", 1) + le16(0) + le16(1000) + le16(2000);
  doc::apply_para_sprms(std::string("\x02", 1) + le16(4) + std::string("\x18\x01\x19\x01", 4) + bounds, {}, true, p);
  EXPECT_EQ(p.istd, 4);
  EXPECT_TRUE(p.in_table);
  EXPECT_TRUE(p.row_end);
  ASSERT_TRUE(p.cell_bounds);
  EXPECT_EQ(*p.cell_bounds, (std::vector<int16_t>{0, 1000, 2000}));
}

TEST(DocModifiers, HugePapxInTheDataStream) {
  std::string inner = sprm_u8(0x2416, 1);
  // The modifier block starts at offset 4, behind the padding: a 2-byte length and then three
  // bytes of modifiers, nine bytes in all.
  std::string data = "pad!" + le16(static_cast<uint16_t>(inner.size())) + inner;
  doc::ParaProps ok;
  doc::apply_para_sprms(sprm(0x6646, le32(4)) + sprm_u8(0x260A, 2), data, false, ok);
  EXPECT_TRUE(ok.in_table);
  EXPECT_EQ(ok.ilvl, 2);
  doc::ParaProps past;
  // Seven bytes keep the length word but only one of the three modifier bytes it promises. The
  // block is skipped as a whole, and the modifier after the reference, the list level, still takes
  // effect.
  doc::apply_para_sprms(sprm(0x6646, le32(4)) + sprm_u8(0x260A, 2), data.substr(0, 7), false, past);
  EXPECT_FALSE(past.in_table);
  EXPECT_EQ(past.ilvl, 2);
}

TEST(DocModifiers, PagesWithBadRunCountsGiveDefaults) {
  std::string word(1024, '\0');
  // 102 is the first count that cannot fit: 103 four-byte offsets and 102 one-byte positions need
  // 514 bytes, and only 511 precede the count byte. Zero has no run to find.
  for (uint8_t crun : {uint8_t{0}, uint8_t{102}, uint8_t{200}}) {
    std::string page(512, '\0');
    page[511] = static_cast<char>(crun);
    std::string w = word + page;
    // Two file offsets and then page number 2, which is byte 1024, right behind the blank part of
    // the stream. The cache is made anew in each pass so that no page of an earlier pass can
    // answer.
    std::string plc = le32(0) + le32(5000) + le32(2);
    doc::ChpCache cache;
    doc::CharProps c = doc::chp_at(CfbStreamView(w), plc, 10, false, cache);
    EXPECT_FALSE(c.bold);
    EXPECT_FALSE(c.picture_location);
  }
}

// ----- Fields

TEST(DocFields, Hyperlinks) {
  // Characters 0x13, 0x14 and 0x15 open a field, start its result and close it. The cases cover an
  // address with a sub-address, a link to a bookmark that does not exist (text only), a field
  // nested in the instruction (its result stays out of the link), a field left open (it ends with
  // its paragraph) and a word that merely begins with HYPERLINK.
  DocSpec s;
  s.text =
      u"See \u0013 HYPERLINK \"http://example.com/a\" \\l \"sec\" \u0014here\u0015 now\r"
      u"\u0013HYPERLINK \\l missing\u0014plain\u0015\r"
      u"\u0013 HYPERLINK \"http://x.org\" \u0013 PAGE \u0014 2\u0015 tail\u0014link\u0015\r"
      u"\u0013 HYPERLINK \"http://y.org\"\u0014open\r"
      u"after\r"
      u"\u0013 hyperlinkx \"http://z.org\"\u0014no\u0015\r";
  EXPECT_EQ(outline_of(make_word97(s)),
            "P See [here](http://example.com/a#sec) now\nP plain\nP [link](http://x.org)\nP [open](http://y.org)\n"
            "P after\nP no\n");
}

TEST(DocFields, UnsafeSchemesKeepOnlyTheText) {
  DocSpec s;
  s.text = u"\u0013HYPERLINK \"javascript:alert(1)\"\u0014click\u0015\r";
  // Counted from the end: the paragraph mark is size - 1 and the field end size - 2, so the range
  // from size - 7 to size - 2 is exactly "click". Its bold survives although the link is dropped.
  s.chars = {{s.text.size() - 7, s.text.size() - 2, sprm_u8(0x0835, 1)}};
  EXPECT_EQ(outline_of(make_word97(s)), "P **click**\n");
}

// ----- Lists

DocSpec with_lists(DocSpec s, const std::vector<ListDef>& lists, const std::vector<int32_t>& lfo) {
  // The length is set apart from the bytes because the level records follow the list table and are
  // not counted in it. plf_lst reports the counted part through lcb.
  uint32_t lcb = 0;
  s.table_parts[73] = plf_lst(lists, &lcb);
  s.lcb[73] = lcb;
  s.table_parts[74] = plf_lfo(lfo);
  return s;
}

std::string list_para(int16_t ilfo, uint8_t ilvl) {
  // The list number counts from 1 into the override list: with overrides 7 and 9, number 1 is list
  // 7 and number 2 is list 9.
  return sprm_u16(0x460B, static_cast<uint16_t>(ilfo)) + sprm_u8(0x260A, ilvl);
}

TEST(DocLists, NumberedLevelsRestartAndBulletsCarryNoMarker) {
  DocSpec s;
  s.text = u"one\rsub a\rsub b\rtwo\rsub c\rbreak\rdot\rdot2\r";
  // In a level's text, character 0 stands for the number of level 0 and character 1 for that of
  // level 1. The s suffix is needed, as a plain literal would end at the first zero. Level 1
  // begins at 5, hence 1.5 and 1.6; after "two" it counts again from 1 and gives 2.1. Such
  // combined numbers go into the item's text and leave the marker empty.
  ListDef numbered{7, {ListLevel{0, 1, u"\x0000."s}, ListLevel{0, 5, u"\x0000.\x0001."s}}};
  ListDef bullets{9, {ListLevel{23, 1, u"\u2022"}}};
  s.paras = paras_of(s.text, {},
                     {list_para(1, 0), list_para(1, 1), list_para(1, 1), list_para(1, 0), list_para(1, 1), "",
                      list_para(2, 0), list_para(2, 0)});
  EXPECT_EQ(outline_of(make_word97(with_lists(s, {numbered, bullets}, {7, 9}))),
            "L0+ 1. one\nL1 - 1.5. sub a\nL1 - 1.6. sub b\nL0 2. two\nL1 - 2.1. sub c\nP break\nL0+ - dot\n"
            "L0 - dot2\n");
}

TEST(DocLists, MarkersWithWordsGoBeforeTheText) {
  DocSpec s;
  s.text = u"Intro\rMore\r";
  ListDef chapter{3, {ListLevel{0, 3, u"Chapter \x0000"s}}};
  s.paras = paras_of(s.text, {}, {list_para(1, 0), list_para(1, 0)});
  auto r = convert_bytes(make_word97(with_lists(s, {chapter}, {3})));
  ASSERT_TRUE(r);
  EXPECT_EQ(outline_of(r->nodes), "L0+ - Chapter 3 Intro\nL0 - Chapter 4 More\n");
  // The number is read from the marker's last dotted part; words give 1.
  EXPECT_EQ(r->nodes[0].get<node::ListItem>()->number, 1u);
  EXPECT_FALSE(r->nodes[0].get<node::ListItem>()->enumerated);
}

TEST(DocLists, StartZeroAndLowerFirstLevels) {
  DocSpec s;
  s.text = u"a\rb\rc\r";
  // The items run from the deepest level up, so when "a" comes no outer level has been counted and
  // their start values 0 and 1 are shown in front of its own 1.
  ListDef l{1, {ListLevel{0, 0, u"\x0000."s}, ListLevel{0, 1, u"\x0001)"s}, ListLevel{0, 1, u"\x0002)"s}}};
  s.paras = paras_of(s.text, {}, {list_para(1, 2), list_para(1, 1), list_para(1, 0)});
  // Level texts without words fall back to the dotted numbers of every level down to this one,
  // a level not yet counted showing its start; start-at 0 counts from 1.
  EXPECT_EQ(outline_of(make_word97(with_lists(s, {l}, {1}))), "L0+ - 0.1.1. a\nL0 - 0.1. b\nL0 1. c\n");
}

TEST(DocLists, ListTableEdges) {
  ListDef simple{1, {ListLevel{0, 1, u"\x0000."s}}};
  // The first text splits into five pieces, literal strings alternating with level indexes: "(",
  // 0, ")", 1, "-". The second list has nine levels even though two are described, while the
  // simple one has just one.
  ListDef full{2, {ListLevel{0, 1, u"(\x0000)\x0001-"s}, ListLevel{4, 1, u"\x0001"s}}};
  uint32_t lcb = 0;
  std::string lst = plf_lst({simple, full}, &lcb);
  // Three stray bytes behind the override table must not become another override.
  auto t = doc::read_list_tables(lst, lcb, plf_lfo({1, 2}) + std::string(3, '\0'));
  ASSERT_EQ(t.lists.size(), 2u);
  EXPECT_EQ(t.lists[1].size(), 1u);
  EXPECT_EQ(t.lists[2].size(), 9u);
  ASSERT_EQ(t.lists[2][0].pieces.size(), 5u);
  EXPECT_EQ(std::get<std::string>(t.lists[2][0].pieces[4]), "-");
  EXPECT_EQ(t.lists[2][1].nfc, 4);
  EXPECT_EQ(std::get<std::string>(t.lists[2][0].pieces[0]), "(");
  EXPECT_EQ(std::get<uint8_t>(t.lists[2][0].pieces[1]), 0);
  EXPECT_EQ(std::get<std::string>(t.lists[2][0].pieces[2]), ")");
  EXPECT_EQ(std::get<uint8_t>(t.lists[2][0].pieces[3]), 1);
  EXPECT_EQ(t.overrides, (std::vector<int32_t>{1, 2}));
  // Each override record takes 16 bytes, so the count is limited by the bytes present and not
  // taken from the header.
  std::string claims = le32(5) + std::string(16, '\0');  // five claimed, one fits
  EXPECT_EQ(doc::read_list_tables(lst, lcb, claims).overrides.size(), 1u);
  // A list whose levels run out is dropped with every list after it.
  auto cut = doc::read_list_tables(lst.substr(0, lst.size() - 40), lcb, {});
  EXPECT_EQ(cut.lists.size(), 1u);
}

TEST(DocLists, NumberHelpers) {
  EXPECT_EQ(doc::roman_numeral(1994, true), "MCMXCIV");
  EXPECT_EQ(doc::roman_numeral(4, false), "iv");
  EXPECT_EQ(doc::roman_numeral(0, true), "");
  EXPECT_EQ(doc::letters(1, true), "A");
  EXPECT_EQ(doc::letters(26, true), "Z");
  EXPECT_EQ(doc::letters(27, false), "aa");
  EXPECT_EQ(doc::letters(0, false), "");
  // Level 2 is counted up from 0 to 1 before it is printed behind level 1's 2, giving 2.1.
  std::map<uint8_t, uint64_t> counters{{1, 2}, {2, 0}};
  EXPECT_EQ(doc::numbering_level(counters, 2, "Results"), "2.1 Results");
  EXPECT_EQ(doc::trim_marker_punctuation(" (a.b): "), "a.b");
}

TEST(DocLists, NumberedHeadingsTakeTheHeadingCounters) {
  DocSpec s;
  s.text = u"Intro\rResults\rMore\rNext\r";
  // The list reference sits in the heading styles and not in the paragraphs. The outcome is a
  // heading and not a list item, and its number comes without the dot that the level text has.
  s.styles = {StyleDef{0, 1, 4095, {}}, StyleDef{1, 1, 0, list_para(1, 0)}, StyleDef{2, 1, 0, list_para(1, 1)}};
  s.paras = paras_of(s.text, {1, 2, 2, 1});
  ListDef l{5, {ListLevel{0, 1, u"\x0000."s}, ListLevel{0, 1, u"\x0000.\x0001"s}}};
  EXPECT_EQ(outline_of(make_word97(with_lists(s, {l}, {5}))), "H2 1 Intro\nH3 1.1 Results\nH3 1.2 More\nH2 2 Next\n");
}

// ----- Tables

std::string in_table() { return sprm_u8(0x2416, 1); }
// The boundaries need one entry more than the row has cells, as they are the cells' edges.
std::string row_end(const std::vector<int16_t>& b) { return sprm_u8(0x2416, 1) + sprm_u8(0x2417, 1) + cell_bounds(b); }

TEST(DocTables, MergedCellsOnTheSharedGrid) {
  DocSpec s;
  s.text = u"Before\ra1\u0007b1\u0007\u0007wide\u0007\u0007After\r";
  // One entry per mark, row ends included. The second row's only cell runs from 0 to 4000, over
  // both columns of the first row, so its second grid place is a continuation.
  s.paras =
      paras_of(s.text, {}, {"", in_table(), in_table(), row_end({0, 2000, 4000}), in_table(), row_end({0, 4000}), ""});
  EXPECT_EQ(outline_of(make_word97(s)), "P Before\nT a1|b1/wide|>\nP After\n");
}

TEST(DocTables, FallbackGridAndCellParagraphs) {
  DocSpec s;
  s.text = u"x\ry\u0007one\rtwo\u0007\u0007z\u0007\u0007\u0007";
  // The edges 0, 1000, 500 do not rise, so no shared grid can be made and cells are placed by
  // their order. The row with "z" is padded to two columns, the last row has no cells and is left
  // out, and the two paragraphs of one cell are joined by a blank line.
  s.paras = paras_of(s.text, {},
                     {"", in_table(), in_table(), in_table(), row_end({0, 1000, 500}), in_table(), row_end({0, 1000}),
                      row_end({0, 1})});
  auto r = convert_bytes(make_word97(s));
  ASSERT_TRUE(r);
  EXPECT_EQ(outline_of(r->nodes), "P x\nT y|one\n\ntwo/z|\n");
}

// A row end whose table definition carries cell records (20 bytes, the merge flags first).
std::string row_end_cells(const std::vector<int16_t>& b, const std::vector<uint16_t>& flags) {
  std::string body(1, static_cast<char>(b.size() - 1));
  for (int16_t v : b) body += le16(static_cast<uint16_t>(v));
  for (uint16_t f : flags) body += le16(f) + std::string(18, '\0');
  // The length word is one more than the body's size, 48 for a 47-byte body with two cells.
  // word6_row_end writes the size itself, so the two helpers cannot be swapped.
  return sprm_u8(0x2416, 1) + sprm_u8(0x2417, 1) + le16(0xD608) + le16(static_cast<uint16_t>(body.size() + 1)) + body;
}

TEST(DocTables, VerticalMergesRepeatTheTextAbove) {
  DocSpec s;
  // The second column has three rows: "top" with flags 0x60 starts a merge, an empty cell with
  // 0x20 continues it, and "own" with 0 stands alone. The empty cell repeats "top" and is the only
  // one marked as continuing upward.
  s.text = u"A\u0007top\u0007\u0007B\u0007\u0007\u0007C\u0007own\u0007\u0007";
  const std::vector<int16_t> grid{0, 1000, 2000};
  s.paras = paras_of(s.text, {},
                     {in_table(), in_table(), row_end_cells(grid, {0, 0x60}), in_table(), in_table(),
                      row_end_cells(grid, {0, 0x20}), in_table(), in_table(), row_end_cells(grid, {0, 0})});
  auto r = convert_bytes(make_word97(s));
  ASSERT_TRUE(r);
  EXPECT_EQ(outline_of(r->nodes), "T A|top/B|top/C|own\n");
  const auto* t = r->nodes.at(0).get<node::Table>();
  ASSERT_TRUE(t && t->table.spans);
  EXPECT_EQ(t->table.spans->continues_up, (std::vector<std::vector<std::uint8_t>>{{0, 0}, {0, 1}, {0, 0}}));
}

TEST(DocTables, TableAtTheEndOfTheTextIsKept) {
  DocSpec s;
  s.text = u"a\u0007b\u0007";
  // No row end follows the two cells, so the table has to be closed by the end of the text itself.
  s.paras = paras_of(s.text, {}, {in_table(), in_table()});
  EXPECT_EQ(outline_of(make_word97(s)), "T a|b\n");
}

// ----- Bookmarks, notes, comments and headers

std::string sttbf(const std::vector<std::string>& names) {
  // A count, a zero, then each name behind a single length byte, so names can be at most 255 bytes
  // long.
  std::string s = le16(static_cast<uint16_t>(names.size())) + le16(0);
  for (const auto& n : names) s += std::string(1, static_cast<char>(n.size())) + n;
  return s;
}
// n positions describe n - 1 ranges, so one record fewer than positions is written. The records
// are all zero; tests that need real data in them build the table by hand.
std::string plc(const std::vector<uint32_t>& cps, size_t record) {
  std::string s;
  for (uint32_t c : cps) s += le32(c);
  for (size_t i = 0; i + 1 < cps.size(); ++i) s += std::string(record, '\0');
  return s;
}

TEST(DocStories, BookmarksBecomeAnchorsAndInternalLinks) {
  DocSpec s;
  s.text =
      u"Results\rFirst here.\rSecond here.\r\u0013HYPERLINK \\l \"A b\"\u0014go\u0015 and \u0013HYPERLINK \\l "
      u"Results2\u0014up\u0015\r";
  s.styles = {StyleDef{0, 1, 4095, {}}, StyleDef{1, 1, 0, {}}};
  s.paras = paras_of(s.text, {1, 0, 0, 0});
  // Names become link targets: "A b" and "A+b" both turn into A-b, so the later one gets the
  // suffix -1. _GoBack and the blank name give no anchor. The two bookmarks inside the heading
  // take its text as their name, and a link to Results2 follows to #Results.
  s.table_parts[21] = sttbf({"A b", "A+b", "_GoBack", "   ", "Results2", "Results3"});
  // Starts in the order of the names: 8 is "First", behind the eight characters of the heading
  // paragraph, 20 is "Second", and 1 and 3 lie inside the heading.
  s.table_parts[22] = plc({8, 20, 9, 10, 1, 3, 0}, 4);
  EXPECT_EQ(outline_of(make_word97(s)),
            "A Results\nA Results\nH2 Results\nA A-b\nP First here.\nA A-b-1\nP Second here.\nP [go](#A-b) and "
            "[up](#Results)\n");
}

TEST(DocStories, FootnotesAndComments) {
  DocSpec s;
  s.text = u"Body text.\r Note one \rsecond para\r   \rA remark\r";
  // The story is 11 + 12 + 4 = 27 characters. Its first note has two paragraphs and ends at 23,
  // which is the middle boundary below.
  s.ccp_ftn = 27;
  s.ccp_atn = 9;
  // Footnotes 0 and 1 of the story (the second holds only blanks and gives no node).
  s.table_parts[2] = plc({4, 5, 11}, 2);
  s.table_parts[3] = plc({0, 23, 27}, 0);
  // One comment at CP 5 by author 1 with initials, dated 2024-02-03 09:05.
  std::string atrd = le16(2) + le16('N') + le16('I') + std::string(14, '\0') + le16(1) + std::string(8, '\0');
  s.table_parts[4] = le32(5) + le32(11) + atrd;
  s.table_parts[5] = plc({0, 9}, 0);
  // Here each name has a 16-bit length and 16-bit characters, and there is no count in front.
  // Author 1 is the second entry, as the index counts from 0.
  std::string authors = le16(3) + le16('A') + le16('n') + le16('n') + le16(4);
  for (char c : std::string("Name")) authors += le16(static_cast<uint16_t>(c));
  s.table_parts[36] = authors;
  // One number holds the date: minutes from bit 0, hours from bit 6, the day from bit 11, the
  // month from bit 16 and the years since 1900 (here 124) from bit 20.
  uint32_t dttm = 5 | (9 << 6) | (3 << 11) | (2 << 16) | ((2024 - 1900) << 20);
  s.table_parts[112] = le32(dttm) + std::string(14, '\0');
  s.paras = paras_of(s.text, {});
  auto r = convert_bytes(make_word97(s));
  ASSERT_TRUE(r);
  std::string notes, comments;
  for (const auto& n : r->nodes) {
    if (const auto* l = n.get<node::LabeledText>()) notes += l->label + ":" + l->text + "\n";
    if (const auto* c = n.get<node::Comment>()) comments += c->name + ":" + c->text + "\n";
  }
  EXPECT_EQ(notes, "footnote:Note one second para\n");
  EXPECT_EQ(comments, "comment-0:[author: Name (NI), time: 2024-02-03T09:05:00.000]: A remark\n");
  ASSERT_GE(r->nodes.size(), 1u);
  ASSERT_NE(r->nodes[0].get<node::Commented>(), nullptr);
  EXPECT_EQ(r->nodes[0].get<node::Commented>()->comments, (std::vector<uint64_t>{0}));
}

// ----- Drawn objects, text boxes and Office Art pictures

// One Office Art record: version and instance, type, then its data.
std::string art(uint16_t ver, uint16_t instance, uint16_t type, const std::string& data) {
  // The version takes the low four bits and the instance the twelve above. The size counts the
  // data only, not this 8-byte header, and a container is written with version 0xF.
  return le16(static_cast<uint16_t>(ver | (instance << 4))) + le16(type) + le32(static_cast<uint32_t>(data.size())) +
         data;
}
// The extra record in front marks the shape that stands for its whole group. The picture is a
// 1-based place in the picture store, and 0 names none.
std::string art_shape(uint32_t id, std::optional<uint32_t> blip, bool group_shape = false) {
  std::string kids;
  if (group_shape) kids += art(1, 0, 0xF009, std::string(16, '\0'));
  kids += art(2, 0, 0xF00A, le32(id) + le32(0));
  if (blip) kids += art(3, 1, 0xF00B, le16(0x4104) + le32(*blip));
  return art(0xF, 0, 0xF004, kids);
}
// A PNG file of w x h pixels: the signature and the header chunk are all a size reader needs.
std::string png_of(uint32_t w, uint32_t h) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The 13 counts width, height and five further bytes. The checksum is left at 0, so these bytes
  // serve for reading a size and not for decoding.
  return "\x89PNG\r\n\x1a\n"s + be32(13) + "IHDR" + be32(w) + be32(h) + "\x08\x06\x00\x00\x00"s + be32(0);
}
std::string png_blip(uint32_t w, uint32_t h) { return art(0, 0x6E0, 0xF01E, std::string(17, '\0') + png_of(w, h)); }
// The picture either follows the 36 leading bytes, or blip is empty and delay gives its offset in
// the WordDocument stream.
std::string store_entry(const std::string& blip, uint32_t delay = 0) {
  std::string fixed(36, '\0');
  fixed.replace(28, 4, le32(delay));
  return art(2, 6, 0xF007, fixed + blip);
}
// Text box stories: ranges with the shape id of each (0 closes a chain).
std::string txbx_plc(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, const std::vector<uint32_t>& lids) {
  std::string s;
  // Only the starts and the last end are stored, so ranges must touch each other, and lids needs
  // one id for each range.
  for (const auto& r : ranges) s += le32(r.first);
  s += le32(ranges.back().second);
  for (uint32_t lid : lids) {
    std::string rec(22, '\0');
    rec.replace(14, 4, le32(lid));
    s += rec;
  }
  return s;
}
// Shape anchors: (CP, shape id) pairs and a closing CP.
std::string spa_plc(const std::vector<std::pair<uint32_t, uint32_t>>& anchors, uint32_t last) {
  std::string s;
  for (const auto& a : anchors) s += le32(a.first);
  s += le32(last);
  for (const auto& a : anchors) s += le32(a.second) + std::string(22, '\0');
  return s;
}

TEST(DocShapes, TextBoxesArePlacedWhereAnchoredAndTheRestKeptAtTheEnd) {
  DocSpec s;
  const std::u16string main = u"Intro\rA\u0008B\rPic\u0008\r\u0008Lead\rE\u0008nd\r";
  const std::u16string header = u"Head\u0008\rFirst\u0008\r";
  const std::u16string boxes = u"Boxed one\rLost box\r\rChain\rZeta\r";
  const std::u16string header_boxes = u"HBox1\rHidden\rLoose\r";
  // The stories lie one behind the other in this order and their counts must add up to the text.
  // Positions in each story's tables start at 0 again: 4 in the header anchors is the drawn object
  // after "Head".
  s.text = main + header + boxes + header_boxes;
  s.ccp_hdd = static_cast<uint32_t>(header.size());
  s.ccp_txbx = static_cast<uint32_t>(boxes.size());
  s.ccp_hdr_txbx = static_cast<uint32_t>(header_boxes.size());
  s.paras = paras_of(s.text, {});
  // Shape 100 holds a text box, 102 is a group of 101 (a PNG) and 103 (store entry 0: no
  // image); nothing is anchored at the drawn object in "End".
  s.table_parts[40] = spa_plc({{7, 100}, {13, 102}, {15, 101}}, 16);
  std::string store = art(0xF, 0, 0xF001, store_entry(png_blip(3, 2)));
  std::string group = art(0xF, 0, 0xF003, art_shape(102, std::nullopt, true) + art_shape(101, 1) + art_shape(103, 0));
  // Four stray bytes precede the first record, so the reader has to search for the drawing data
  // and cannot expect it at offset 0.
  s.table_parts[50] = "junk" + art(0xF, 0, 0xF000, store) + art(0xF, 0, 0xF002, group);
  // Box 200 and 50 have no anchor (50 comes later in the story), 300 is empty, lid 0 closes a chain.
  s.table_parts[56] = txbx_plc({{0, 10}, {10, 19}, {19, 20}, {20, 26}, {26, 31}}, {100, 200, 300, 0, 50});
  // Headers: separators, then section 0's odd header [0, 6) and first-page header [6, 13); the
  // section has no title page, so the first-page header and its text box stay hidden.
  s.table_parts[11] = plc({0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 13, 13}, 0);
  s.table_parts[41] = spa_plc({{4, 500}, {11, 600}}, 12);
  s.table_parts[58] = txbx_plc({{0, 6}, {6, 13}, {13, 19}}, {500, 600, 700});
  auto r = convert_bytes(make_word97(s));
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(outline_of(r->nodes),
            "P Intro\nG section{P Boxed one\n}\nP AB\nP Pic\nPIC\nPIC\nPIC\nP Lead\nP End\nG section{P Lost box\n}\n"
            "G section{P Zeta\n}\nG section{P HBox1\nP Head\n}\nG section{P Loose\n}\n");
  // The group's first member shows the stored PNG; the second names store entry 0 and has none.
  std::vector<const node::Picture*> pictures;
  for (const auto& n : r->nodes)
    if (const auto* p = n.get<node::Picture>()) pictures.push_back(p);
  ASSERT_EQ(pictures.size(), 3u);
  ASSERT_TRUE(pictures[0]->image);
  EXPECT_EQ(pictures[0]->image->mimetype, "image/png");
  EXPECT_EQ(pictures[0]->image->width, 3u);
  EXPECT_EQ(pictures[0]->image->height, 2u);
  EXPECT_FALSE(pictures[1]->image);
  ASSERT_TRUE(pictures[2]->image);
  // The text box groups are body groups; header groups are furniture.
  for (const auto& n : r->nodes) {
    if (const auto* g = n.get<node::Group>()) {
      EXPECT_EQ(g->content_layer, g->name == "textbox" ? 255 : 0) << g->name.value_or("");
    }
  }
}

TEST(DocShapes, TextBoxInsideATextBoxIsNotWalkedAgain) {
  DocSpec s;
  const std::u16string main = u"X\u0008\r";
  const std::u16string boxes = u"Outer\u0008\rInner\r";
  s.text = main + boxes;
  s.ccp_txbx = static_cast<uint32_t>(boxes.size());
  s.paras = paras_of(s.text, {});
  // Shape 1 anchored in the main text at CP 1; shape 2 at the box's own drawn object (CP 8).
  s.table_parts[40] = spa_plc({{1, 1}, {8, 2}}, 9);
  s.table_parts[56] = txbx_plc({{0, 7}, {7, 13}}, {1, 2});
  // The inner box is not placed by the outer one's walk and comes at the end.
  EXPECT_EQ(outline_of(make_word97(s)), "G section{P Outer\n}\nP X\nG section{P Inner\n}\n");
}

TEST(DocShapes, HostileShapesStayBounded) {
  // A group that lists itself forty times beside one picture would show 41^9 pictures; one
  // drawn object shows at most 1024. A text box anchored twice is walked once.
  DocSpec s;
  const std::u16string main = u"A\u0008\rB\u0008\rC\u0008\r";
  const std::u16string boxes = u"Boxed\r";
  s.text = main + boxes;
  s.ccp_txbx = static_cast<uint32_t>(boxes.size());
  s.paras = paras_of(s.text, {});
  s.table_parts[40] = spa_plc({{1, 7}, {4, 7}, {7, 10}}, 8);
  s.table_parts[56] = txbx_plc({{0, 6}}, {7});
  // The first shape of the container names the group, so the forty shapes with the same id 10 are
  // members that lead back to the group itself.
  std::string members = art_shape(10, std::nullopt, true);
  for (int i = 0; i < 40; ++i) members += art_shape(10, std::nullopt);
  members += art_shape(11, 1);
  std::string store = art(0xF, 0, 0xF001, store_entry(png_blip(2, 2)));
  s.table_parts[50] = art(0xF, 0, 0xF000, store) + art(0xF, 0, 0xF002, art(0xF, 0, 0xF003, members));
  auto r = convert_bytes(make_word97(s));
  ASSERT_TRUE(r) << display(r.error());
  size_t pictures = 0, boxes_out = 0;
  for (const auto& n : r->nodes) {
    if (n.get<node::Picture>()) ++pictures;
    if (const auto* g = n.get<node::Group>(); g && g->name == "textbox") ++boxes_out;
  }
  EXPECT_EQ(pictures, 1024u);
  EXPECT_EQ(boxes_out, 1u);
}

TEST(DocArt, PictureStoreEntries) {
  // Entry 1: a PNG inside the entry. Entry 2: its picture in WordDocument at the delay offset.
  // Entry 3: a delay offset past the stream (empty, and entry 4 keeps its index). Entry 4: a
  // PNG record whose bytes are not a PNG (empty). Entry 5: inside a nested store entry.
  std::string word = "0123" + png_blip(5, 6);
  std::string dgg =
      art(0xF, 0, 0xF001,
          store_entry(png_blip(1, 1)) + store_entry("", 4) + store_entry("", 1u << 30) +
              store_entry(art(0, 0x6E0, 0xF01E, std::string(40, 'x'))) + store_entry(store_entry(png_blip(7, 8))));
  // Two stray bytes are put in front here as well; they must be passed over without shifting the
  // store's entries.
  auto a = doc::read_office_art("\x01\x02" + dgg, CfbStreamView(word));
  ASSERT_EQ(a.pictures.size(), 5u);
  auto size = [](const std::optional<PictureImage>& p) {
    return p ? std::to_string(p->width) + "x" + std::to_string(p->height) : std::string("none");
  };
  EXPECT_EQ(size(a.pictures[0]), "1x1");
  EXPECT_EQ(size(a.pictures[1]), "5x6");
  EXPECT_EQ(size(a.pictures[2]), "none");
  EXPECT_EQ(size(a.pictures[3]), "none");
  EXPECT_EQ(size(a.pictures[4]), "7x8");
}

TEST(DocArt, GroupsAndDepth) {
  std::string inner = art(0xF, 0, 0xF003, art_shape(20, std::nullopt, true) + art_shape(21, 2));
  std::string outer = art(0xF, 0, 0xF003, art_shape(10, std::nullopt, true) + art_shape(11, 1) + inner);
  auto a = doc::read_office_art(art(0xF, 0, 0xF002, outer), CfbStreamView());
  // The inner group appears among the outer one's members by the id of its own first shape, 20.
  // Its content, 21, is listed under 20 only.
  EXPECT_EQ(a.groups[10], (std::vector<uint32_t>{11, 20}));
  EXPECT_EQ(a.groups[20], (std::vector<uint32_t>{21}));
  EXPECT_EQ(a.shape_blips[11], 1u);
  EXPECT_EQ(a.shape_blips[21], 2u);
  // A shape seventeen containers deep is not read.
  std::string deep = art_shape(99, 1);
  for (int i = 0; i < 17; ++i) deep = art(0xF, 0, 0xF002, deep);
  EXPECT_FALSE(doc::read_office_art(deep, CfbStreamView()).shape_blips.count(99));
}

TEST(DocArt, DibsBecomeBmpFilesWithTheirPixelOffset) {
  struct Case {
    const char* what;
    uint32_t header;
    uint16_t bits;
    uint32_t compression, colours_used;
    uint32_t pixel_offset;
  };
  // The pixel offset is the 14-byte file header, the bitmap header and whatever lies before the
  // pixels: 256 colours of 4 bytes make 1024, three used colours 12, and three 4-byte masks also
  // 12. The 124-byte header holds the masks itself, so nothing is added.
  const Case cases[] = {
      {"24-bit, no palette", 40, 24, 0, 0, 54},
      {"8-bit, full palette", 40, 8, 0, 0, 14 + 40 + 1024},
      {"4-bit, 3 colours used", 40, 4, 0, 3, 14 + 40 + 12},
      {"16-bit bit fields after a 40-byte header", 40, 16, 3, 0, 14 + 40 + 12},
      {"V5 header with bit fields inside", 124, 32, 3, 0, 14 + 124},
  };
  for (const auto& c : cases) {
    std::string dib = le32(c.header) + le32(2) + le32(2) + le16(1) + le16(c.bits) + le32(c.compression) + le32(0) +
                      le32(0) + le32(0) + le32(c.colours_used) + le32(0);
    // Pads past the largest palette, 1024 bytes, so that in every case the computed offset falls
    // inside the data.
    dib.resize(c.header + 1100, '\0');
    auto bmp = doc::dib_to_bmp(dib);
    ASSERT_TRUE(bmp) << c.what;
    EXPECT_EQ(bmp->substr(0, 2), "BM") << c.what;
    EXPECT_EQ(doc::u32_at(*bmp, 2), dib.size() + 14) << c.what;
    EXPECT_EQ(doc::u32_at(*bmp, 10), c.pixel_offset) << c.what;
  }
  EXPECT_FALSE(doc::dib_to_bmp(le32(12) + std::string(40, '\0')));  // core headers are not read
}

TEST(DocArt, CompressedMetafileDeclaringFourGigabytes) {
  // A compressed EMF record that declares 4 GB of output is inflated under the cap; its 64 zero
  // bytes are no metafile, so the store entry stays empty and nothing else is lost.
  auto emf = [](uint32_t cb_size, const std::string& stored) {
    // 9525 units are one pixel at 96 dpi, so both sides are stated as 10 pixels. cb_size is what
    // the record claims to inflate to, and is independent of the stored bytes.
    std::string head = le32(cb_size) + std::string(16, '\0') + le32(9525 * 10) + le32(9525 * 10) +
                       le32(static_cast<uint32_t>(stored.size())) + std::string(1, '\0') + std::string(1, '\xFE');
    return art(0, 0x3D4, 0xF01A, std::string(16, '\0') + head + stored);
  };
  const std::string zeros64 = "\x78\x9c\x63\x60\xa0\x0c\x00\x00\x00\x40\x00\x01"s;
  auto a = doc::read_office_art(
      art(0xF, 0, 0xF001, store_entry(emf(0xFFFFFFFFu, zeros64)) + store_entry(png_blip(4, 4))), CfbStreamView());
  ASSERT_EQ(a.pictures.size(), 2u);
  EXPECT_FALSE(a.pictures[0]);
  EXPECT_TRUE(a.pictures[1]);
}

// ----- Word 6.0/95

std::string b1(uint8_t v) { return std::string(1, static_cast<char>(v)); }

TEST(DocWord6, ADocumentOfTheSecondGeneration) {
  Word6Spec w;
  const std::string main =
      "Chapter one\rPlain bold italic\rEmph\rFirst\rSecond\rc1\x07"
      "c2\x07\x07Note\x02 here\r";
  const std::string note = "Footnote text\r", header = "Running head\r";
  w.text = main + note + header;
  w.ccp_ftn = static_cast<uint32_t>(note.size());
  w.ccp_hdd = static_cast<uint32_t>(header.size());
  // Bold (sprm 85) over "bold", italic (86) over "italic".
  w.chars = {{18, 22, b1(85) + b1(1)}, {23, 29, b1(86) + b1(1)}};
  // Styles: Normal, Heading 1, and a user style whose character properties are bold.
  w.styles = {Word6Style{0, 4095, "Normal", "", ""}, Word6Style{1, 0, "heading 1", "", ""},
              Word6Style{4094, 0, "Strong", "", b1(85) + b1(1)}};
  const std::string numbered = anld(0, 1, "", ")");
  const std::string cell = b1(24) + b1(1), row = b1(24) + b1(1) + b1(25) + b1(1);
  // Each entry is the paragraph's exclusive end, its style and its modifiers: "Chapter one" and
  // its mark end at 12, the next paragraph at 30. "Emph" has no character run, so its bold comes
  // from style 2 alone.
  w.paras = {{12, 1, ""},   {30, 0, ""},   {35, 2, ""},  {41, 0, numbered},     {48, 0, numbered},
             {51, 0, cell}, {54, 0, cell}, {55, 0, row}, {w.text.size(), 0, ""}};
  // One footnote referenced at the 0x02 in "Note", its story the whole footnote range.
  const uint32_t ref = static_cast<uint32_t>(main.find('\x02'));
  w.parts[104] = le32(ref) + le32(ref + 1) + le16(1);
  w.parts[112] = le32(0) + le32(w.ccp_ftn);
  // One section whose properties (sprm 153) say it has an odd-page header: story 0.
  const std::string sepx = le16(2) + b1(153) + b1(0x02);
  w.parts[136] = le32(0) + le32(static_cast<uint32_t>(main.size())) + le16(0) + le32(0) + std::string(6, '\0');
  w.parts[176] = le32(0) + le32(w.ccp_hdd);
  // The SEPX goes into the stream through a FIB slot the reader does not use (offset 500), so
  // that its offset is known; the section descriptor is then pointed at it.
  w.parts[500] = sepx;
  std::string stream = word6_stream(w);
  const uint32_t sepx_at = doc::u32_at(stream, 500);
  const uint32_t sed_at = doc::u32_at(stream, 136);
  // Two 4-byte positions and the descriptor's first two bytes come before the offset. Four bytes
  // replace four, so no other offset in the stream moves.
  stream.replace(sed_at + 8 + 2, 4, le32(sepx_at));
  auto r = convert_bytes(ptest::make_cfb({{"WordDocument", stream, ""}}));
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(outline_of(r->nodes),
            "H2 Chapter one\nP Plain **bold** *italic*\nP **Emph**\nL0+ 1) First\nL0 2) Second\nT c1|c2\nP Note "
            "here\nG section{P Running head\n}\n");
  std::string notes;
  for (const auto& n : r->nodes)
    if (const auto* l = n.get<node::LabeledText>()) notes += l->label + ":" + l->text + "\n";
  EXPECT_EQ(notes, "footnote:Footnote text\n");
  // The same file as nFib 100 is not a Word 6/95 file.
  std::string older = stream;
  older.replace(2, 2, le16(100));
  EXPECT_EQ(error_of(ptest::make_cfb({{"WordDocument", older, ""}})),
            "parse error: doc: unsupported Word binary format (wIdent 0xA5DC, nFib 100); Word 6.0/95 and Word 97 or "
            "later are read");
}

// A Word 6 row end: in-table and row-end marks, then sprm 190 with its two-byte length, the cell
// boundaries and one 10-byte cell record per cell (flags, four two-byte borders).
std::string word6_row_end(const std::vector<int16_t>& b, const std::vector<uint16_t>& flags) {
  std::string body(1, static_cast<char>(b.size() - 1));
  for (int16_t v : b) body += le16(static_cast<uint16_t>(v));
  for (uint16_t f : flags) body += le16(f) + std::string(8, '\0');
  // The length is the body's plain size: 1 + 6 + 20 = 27 for two cells.
  return b1(24) + b1(1) + b1(25) + b1(1) + b1(190) + le16(static_cast<uint16_t>(body.size())) + body;
}

TEST(DocWord6, VerticalMergesRepeatTheTextAbove) {
  const std::string cell = b1(24) + b1(1);
  const std::vector<int16_t> grid{0, 1000, 2000};
  struct Case {
    const char* name;
    std::vector<uint16_t> first, second;
    std::string outline;
    std::vector<std::vector<std::uint8_t>> up;
  };
  const std::vector<Case> cases{
      {"restart then merge", {0, 0x60}, {0, 0x20}, "T A|top/B|top/C|own\n", {{0, 0}, {0, 1}, {0, 0}}},
      // Word 95 leaves the bits clear: the empty cell stays empty.
      {"no merge bits", {0, 0}, {0, 0}, "T A|top/B|/C|own\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Word6Spec w;
    // The literal is split before B and C because both are hex digits: joined, \x07B would be read
    // as a single escape.
    w.text =
        "A\x07top\x07\x07"
        "B\x07\x07\x07"
        "C\x07own\x07\x07";
    w.paras = {{2, 0, cell},  {6, 0, cell},  {7, 0, word6_row_end(grid, c.first)},
               {9, 0, cell},  {10, 0, cell}, {11, 0, word6_row_end(grid, c.second)},
               {13, 0, cell}, {17, 0, cell}, {18, 0, word6_row_end(grid, {0, 0})}};
    auto r = convert_bytes(make_word6(w));
    ASSERT_TRUE(r) << display(r.error());
    EXPECT_EQ(outline_of(r->nodes), c.outline);
    const auto* t = r->nodes.at(0).get<node::Table>();
    ASSERT_TRUE(t);
    // Without merge bits the reader may leave out the spans, leave the upward grid empty, or fill
    // it with zeros for three rows of two cells. All of these mean the same.
    if (c.up.empty()) {
      EXPECT_TRUE(!t->table.spans || t->table.spans->continues_up.empty() ||
                  t->table.spans->continues_up == std::vector<std::vector<std::uint8_t>>(3, {0, 0}));
    } else {
      ASSERT_TRUE(t->table.spans);
      EXPECT_EQ(t->table.spans->continues_up, c.up);
    }
  }
}

// ----- Word for Windows 1.x/2.0

// A property run over file offsets [first, lim); empty bytes give no properties.
struct Word2Run {
  uint32_t first = 0, lim = 0;
  std::string props;
};

// Runs must follow each other without gaps, because a property page stores each run's start and
// only the last run's end; a gap would count as part of the run before it.
struct Word2Spec {
  std::string text;
  std::vector<Word2Run> chars, paras;  // offsets counted from the first text byte
  std::string style_sheet;
  uint16_t flags = 0;
};

// The text begins here, clear of the header fields that make_word2 writes, the last of which ends
// at 166 + 6 = 172.
constexpr uint32_t kWord2Text = 384;

// One property page: the run offsets, one word offset per run, the properties from the top.
std::string word2_page(const std::vector<Word2Run>& runs) {
  std::string page(512, '\0');
  const uint64_t n = runs.size();
  for (uint64_t i = 0; i < n; ++i) page.replace(4 * i, 4, le32(kWord2Text + runs[i].first));
  page.replace(4 * n, 4, le32(kWord2Text + runs.back().lim));
  uint64_t top = 511;
  for (uint64_t i = 0; i < n; ++i) {
    // A run without properties keeps its position byte at 0, which means that it has none.
    if (runs[i].props.empty()) continue;
    // Properties are stacked downward from the count byte, each with a length byte in front, at
    // even offsets because the page stores half the offset in one byte. A first run of one byte
    // goes to (511 - 2) rounded down, 508, and is stored as 254.
    top = (top - 1 - runs[i].props.size()) & ~uint64_t{1};
    page[top] = static_cast<char>(runs[i].props.size());
    page.replace(top + 1, runs[i].props.size(), runs[i].props);
    page[4 * (n + 1) + i] = static_cast<char>(top / 2);
  }
  page[511] = static_cast<char>(n);
  return page;
}

std::string make_word2(const Word2Spec& spec) {
  std::string in(kWord2Text, '\0');
  // Overwrites in place with the same number of bytes, so the header never shifts the text behind
  // it.
  auto put = [&](uint64_t at, const std::string& v) { in.replace(at, v.size(), v); };
  put(0, le16(0xA59B));
  put(2, le16(45));
  put(10, le16(spec.flags));
  put(24, le32(kWord2Text));
  put(28, le32(kWord2Text + static_cast<uint32_t>(spec.text.size())));
  put(52, le32(static_cast<uint32_t>(spec.text.size())));
  in += spec.text;
  // Property pages are found by page number, so the file is filled up to a multiple of 512 before
  // one is added: 384 + 50 bytes of text become 512, and the page is number 1.
  in.resize((in.size() + 511) / 512 * 512, '\0');
  auto bin = [&](uint64_t at, const std::vector<Word2Run>& runs) {
    if (runs.empty()) return;
    auto pn = static_cast<uint16_t>(in.size() / 512);
    in += word2_page(runs);
    std::string table = le32(kWord2Text + runs.front().first) + le32(kWord2Text + runs.back().lim) + le16(pn);
    // The field takes the file's current size as the table's offset, so it has to be written
    // before the table is appended.
    put(at, le32(static_cast<uint32_t>(in.size())) + le16(static_cast<uint16_t>(table.size())));
    in += table;
    in.resize((in.size() + 511) / 512 * 512, '\0');
  };
  bin(160, spec.chars);
  bin(166, spec.paras);
  if (!spec.style_sheet.empty()) {
    put(94, le32(static_cast<uint32_t>(in.size())) + le16(static_cast<uint16_t>(spec.style_sheet.size())));
    in += spec.style_sheet;
  }
  return in;
}

TEST(DocWord2, TextRunsHeadingsAndTables) {
  Word2Spec w;
  w.text =
      "Title\r\nSub\rPlain bold it \x93q\x94\ra\r\x07"
      "b\r\x07\r\x07"
      "after\r";
  w.chars = {{0, 17, ""}, {17, 21, "\x01"}, {21, 22, ""}, {22, 24, "\x02"}, {24, 43, ""}};
  // A row end: style 0, six bytes, then "row end" (25) with a non-zero operand at offset 7.
  const std::string row_end = "\x00\x00\x00\x00\x00\x00\x00\x19\x01"s;
  // A single byte is the style code: 0xFE is 254, the built-in Heading 1, and 0x0A is 10, which
  // the sheet below bases on 253. A cell is its letter, a CR and a 7, so the cells end at 32 and
  // 35 and the row end at 37.
  w.paras = {{0, 7, "\xFE"}, {7, 11, "\x0A"}, {11, 29, ""}, {29, 35, ""}, {35, 37, row_end}, {37, 43, ""}};
  // Style sheet with cstcStd 1: entry k is style code k - 1, and entry 11 (code 10) is based on
  // code 253, the built-in Heading 2.
  std::string bases;
  for (int k = 0; k < 12; ++k) bases += std::string(1, '\0') + std::string(1, static_cast<char>(k == 11 ? 253 : 0));
  w.style_sheet = le16(1) + le16(2) + le16(2) + le16(2) + le16(12) + bases;
  // Heading 1 is level 2 here as in every Word generation (level 1 is the title); a CR LF ends
  // one paragraph; a mark followed by 7 ends a cell and the 7 is not read again.
  EXPECT_EQ(outline_of(make_word2(w)),
            "H2 Title\nH3 Sub\nP Plain **bold** *it* \xE2\x80\x9Cq\xE2\x80\x9D\nT a|b\nP after\n");
}

TEST(DocWord2, PropertyLookup) {
  Word2Spec w;
  w.text = "abcdef\r";
  // Bits 1 and 2 are bold and italic, so 3 gives both and "ef" shows with three asterisks. The
  // middle run has no properties and stays plain.
  w.chars = {{0, 2, "\x01"}, {2, 4, ""}, {4, 7, "\x03\x07"}};
  std::string in = make_word2(w);
  std::string_view bin = doc::slice(in, doc::u32_at(in, 160), doc::u16_at(in, 164));
  struct Case {
    uint32_t offset;
    std::optional<std::string> props;
  };
  // Covers the first run, the run without properties, the last byte of the last run, the offset
  // just past it, and one before the text. The last two belong to no run and, like the empty run,
  // give nothing.
  const Case cases[] = {{kWord2Text, "\x01"},
                        {kWord2Text + 3, std::nullopt},
                        {kWord2Text + 6, "\x03\x07"},
                        {kWord2Text + 7, std::nullopt},
                        {0, std::nullopt}};
  for (const auto& c : cases) {
    auto got = doc::word2_properties(in, bin, c.offset);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.props) << c.offset;
  }
  EXPECT_EQ(outline_of(in), "P **ab**cd***ef***\n");
}

TEST(DocWord2, Failures) {
  Word2Spec fast;
  fast.text = "x\r";
  fast.flags = 0x0004;
  Word2Spec locked = fast;
  // Both the encryption and the fast-save flag are set, so the message shows that encryption is
  // reported first.
  locked.flags = 0x0104;
  std::string short40 = make_word2(Word2Spec{"x\r", {}, {}, "", 0}).substr(0, 40);
  // The text start is pulled back inside the 40 bytes, or the file would fail for that instead.
  // What is then missing is the text length at 52. In the 30-byte file the text end at 28 is
  // already cut, as it needs 32 bytes.
  short40.replace(24, 4, le32(30));
  std::string short30 = short40.substr(0, 30);
  short30.replace(24, 4, le32(20));  // the first text byte must lie inside the input
  struct Case {
    std::string bytes, error;
  };
  const Case cases[] = {
      {make_word2(fast),
       "parse error: doc: fast-saved (complex) Word 1.x/2.0 file — its text is in pieces this reader does not "
       "follow; open it in Word and save without Fast Save"},
      {make_word2(locked), "parse error: doc: document is encrypted (a password is required to open it)"},
      {short40, "parse error: doc: Word 2.0 FIB truncated — no ccpText at 0x34 (40 bytes)"},
      {short30, "parse error: doc: Word 2.0 FIB truncated — no fcMac at 0x1c (30 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error);
}

// Which reader a file goes to: the identifier and version of its FIB decide.
TEST(DocEntry, FibGenerations) {
  auto word2 = [](uint16_t ident, uint16_t nfib) {
    std::string b = make_word2(Word2Spec{"Two\r", {}, {}, "", 0});
    b.replace(0, 2, le16(ident));
    b.replace(2, 2, le16(nfib));
    return b;
  };
  auto word6 = [](uint16_t nfib) {
    Word6Spec w;
    w.text = "Six\r";
    w.nfib = nfib;
    return make_word6(w);
  };
  auto word97 = [](uint16_t nfib) {
    DocSpec d = plain("Ninety-seven\r");
    d.nfib = nfib;
    return make_word97(d);
  };
  struct Case {
    const char* what;
    std::string bytes, outline;
  };
  // The cases sit on both sides of each limit. A bare file is taken with versions 1, 33 and 45 but
  // not with 0 or 64, and then fails as not being a compound file; the Word 6 identifier is read
  // with 101 to 105 and refused with 106.
  const Case cases[] = {
      {"Word 1.x", word2(0xA59B, 33), "P Two\n"},
      {"Word 2.0", word2(0xA5DB, 45), "P Two\n"},
      {"Word 1.x, other identifier", word2(0xA59C, 1), "P Two\n"},
      {"bare file with version 0", word2(0xA59B, 0), "ERROR parse error: doc: not a compound file"},
      {"bare file with version 64", word2(0xA59B, 64), "ERROR parse error: doc: not a compound file"},
      {"Word 6.0", word6(101), "P Six\n"},
      {"Word 95", word6(104), "P Six\n"},
      {"Word 95, last version", word6(105), "P Six\n"},
      {"Word 6 identifier, later version", word6(106),
       "ERROR parse error: doc: unsupported Word binary format (wIdent 0xA5DC, nFib 106); Word 6.0/95 and Word 97 "
       "or later are read"},
      {"Word 97", word97(193), "P Ninety-seven\n"},
      {"Word 2003 and later", word97(268), "P Ninety-seven\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outline_of(c.bytes), c.outline) << c.what;
}

// ----- Hostile input

TEST(DocHostile, OneWideRowOverManyNarrowRowsIsChargedBeforeTheGridIsMade) {
  DocSpec s;
  for (int i = 0; i < 10000; ++i) s.text += u"c\u0007";
  // One run covers all 10,000 cells, since the modifiers hold for every paragraph that it spans.
  s.paras.push_back(ParaRun{s.text.size(), 0, in_table()});
  s.text += u"\u0007";
  s.paras.push_back(ParaRun{s.text.size(), 0, sprm_u8(0x2416, 1) + sprm_u8(0x2417, 1)});
  // The text holds only 20,000 cells, but each narrow row would be padded to the width of the
  // first: 10,001 times 10,000 is over 100 million. The budget therefore has to be compared with
  // the product and not with the cells present.
  for (int i = 0; i < 10000; ++i) {
    s.text += u"d\u0007";
    s.paras.push_back(ParaRun{s.text.size(), 0, in_table()});
    s.text += u"\u0007";
    s.paras.push_back(ParaRun{s.text.size(), 0, sprm_u8(0x2416, 1) + sprm_u8(0x2417, 1)});
  }
  s.text += u"tail\r";
  s.paras.push_back(ParaRun{s.text.size(), 0, ""});
  auto r = convert_bytes(make_word97(s));
  ASSERT_TRUE(r);
  // 10,001 rows by 10,000 columns is past the table-cell budget: the table is left out and
  // the conversion goes on.
  EXPECT_EQ(outline_of(r->nodes), "P tail\n");
}

}  // namespace
