// WordPerfect documents: the header checks and their order, the 5.x and 6.x code streams,
// attributes, extended characters, suppressed text and the table machine.
#include <gtest/gtest.h>

#include <string>

#include "nodes.h"
#include "vellith/backend/wordperfect/charsets.h"
#include "vellith/backend/wordperfect/wordperfect.h"
#include "vellith/error.h"
#include "vellith/source.h"

using namespace vellith;
using oldwp_test::Lines;

namespace {

// Builds the 16-byte header in file order: prefix, pointer to the document area, product, type,
// version pair, key and two zero bytes. The default pointer of 16 puts the area right behind the
// header, so a test can append its codes directly. A key of zero marks a document that is not
// encrypted.
std::string header(unsigned product, unsigned type, unsigned major, unsigned minor, unsigned key = 0,
                   std::uint32_t pointer = 16) {
  std::string h = "\xFFWPC";
  // The pointer is stored low byte first: 16 becomes 10 00 00 00, and 9999 (0x270F) becomes 0F 27
  // 00 00.
  for (int i = 0; i < 4; ++i) h += static_cast<char>((pointer >> (8 * i)) & 0xFF);
  h += static_cast<char>(product);
  h += static_cast<char>(type);
  h += static_cast<char>(major);
  h += static_cast<char>(minor);
  // The key is a 16-bit field, also low byte first, so 0x1234 is stored as 34 12.
  h += static_cast<char>(key & 0xFF);
  h += static_cast<char>(key >> 8);
  // These two bytes bring the header to exactly 16. With the last one cut off, as in the first
  // header case, the file is refused with the prefix message.
  h += std::string(2, '\0');
  return h;
}

// The major version picks the code stream: 0 leads to the 5.x codes, 2 to the 6.x codes. An area
// that holds zero bytes has to be passed as a std::string of explicit length, because a
// string_view made from a plain literal ends at its first zero.
std::string wp5(std::string_view area) { return header(1, 10, 0, 1) + std::string(area); }
std::string wp6(std::string_view area) { return header(1, 10, 2, 1) + std::string(area); }

ReaderOutcome convert(const std::string& bytes) {
  return wordperfect_convert(from_bytes("d.wpd", InputFormat::wordperfect, bytes));
}

// A conversion that succeeds gives "(converted)", so a case that expects an error fails with a
// readable mismatch.
std::string error_of(const std::string& bytes) {
  auto r = convert(bytes);
  return r ? "(converted)" : display(r.error());
}

// Nodes as lines, tables as "T a|b/c|d".
Lines lines(const std::string& bytes) {
  auto r = convert(bytes);
  // ASSERT_TRUE needs a void function, so the failure is recorded here and an empty list returned
  // below. A failed conversion therefore cannot pass unnoticed in a case that expects no lines.
  EXPECT_TRUE(r) << (r ? "" : display(r.error()));
  if (!r) return {};
  Lines out;
  for (const auto& n : r->nodes) {
    if (auto* t = n.get<node::Table>()) {
      std::string s = "T ";
      for (std::size_t i = 0; i < t->table.rows.size(); ++i) {
        if (i) s += "/";
        // The separator goes before each cell but the first, so an empty cell still shows: cells
        // a, empty and c print as "a||c", and a row with an empty last cell ends in "|".
        for (std::size_t j = 0; j < t->table.rows[i].size(); ++j) s += (j ? "|" : "") + t->table.rows[i][j];
      }
      out.push_back(s);
      continue;
    }
    // The shared helper takes a whole document, so each node that is not a table is wrapped in one
    // of its own. This keeps paragraphs and tables in their original order in the output.
    VellithDocument one = new_document("x");
    push_node(one, n);
    for (auto& l : oldwp_test::node_lines(one)) out.push_back(l);
  }
  return out;
}

TEST(WordPerfect, HeaderChecks) {
  // The message spells the 0xFF prefix byte as the character U+00FF in UTF-8, not as the raw byte.
  const std::string prefix =
      "parse error: wpd: not a WordPerfect document (no \u00FFWPC prefix; WordPerfect 4.2 and older files have no "
      "header and are not supported)";
  struct Case {
    std::string in;
    std::string want;
  };
  // Several headers have two faults at once, and the expected message fixes which check comes
  // first. Product 2 and type 44 are reported although a key is set, and the password message wins
  // over a pointer of 9999 that lies beyond the file. Reordering the checks in the reader would
  // change these messages.
  const Case cases[] = {
      {header(1, 10, 0, 0).substr(0, 15), prefix},
      {"plain text that is long enough", prefix},
      {header(2, 10, 0, 0, 5),
       "parse error: wpd: not a WordPerfect document (product type 2; only WordPerfect's own files are supported)"},
      {header(1, 44, 0, 0, 5),
       "parse error: wpd: unsupported WordPerfect file type 44 (only documents are supported; this is a WordPerfect "
       "for Macintosh 3.x file)"},
      {header(1, 11, 0, 0), "parse error: wpd: unsupported WordPerfect file type 11 (only documents are supported)"},
      {header(1, 10, 0, 0, 0x1234, 9999),
       "parse error: wpd: password-protected WordPerfect document (encrypted documents are not supported)"},
      {header(1, 10, 0, 0, 0, 17), "parse error: wpd: document area pointer 17 beyond the file (16 bytes)"},
      {header(1, 10, 1, 0),
       "parse error: wpd: unsupported WordPerfect version 1.0 (5.x and 6.x+ documents are supported)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.in), c.want);
  // Besides its text, the error must be recognisable as an encryption error through the predicate.
  // This header has a 6.x version, so the key check is covered for both families.
  auto enc = convert(header(1, 10, 2, 0, 1));
  ASSERT_FALSE(enc);
  EXPECT_TRUE(is_encryption_error(enc.error()));
  // The minor version does not matter: 7 and 9 are both accepted. A pointer equal to the file size
  // is valid too and means an empty area, while 17 in a 16-byte file is refused above.
  EXPECT_EQ(lines(header(1, 10, 0, 7)), Lines{});
  EXPECT_EQ(lines(header(1, 10, 2, 9) + "A"), Lines{"P A"});
}

// A hex escape swallows every hex digit that follows it, so literals are split where the next
// character is one: "\x0D" followed by B would otherwise be read as a single escape.
TEST(WordPerfect, Wp5Codes) {
  struct Case {
    const char* what;
    std::string area;
    Lines want;
  };
  // An extended character is written as 0xC0, character, set, 0xC0: 09 01 is character 9 of set 1.
  // The fixed-length code 0xC1 takes eight more bytes with it. A variable-length code has a code
  // byte, a subcode and a 16-bit length that counts what follows the length field, so D4 01 03 00
  // skips xyz and the text resumes at b. When such a code is cut short, the text before it is
  // kept.
  const Case cases[] = {
      {"soft return is a space",
       "A\x0D"
       "B",
       {"P A B"}},
      {"hard return ends the paragraph",
       "A\x0A"
       "B",
       {"P A", "P B"}},
      {"right single quote by its special entry", "it\xC0\x09\x01\xC0s", {"P it\u2019s"}},
      {"set outside the version is a space",
       "a\xC0\x05\x0D\xC0"
       "b",
       {"P a b"}},
      {"set 0 and set 1", std::string("\xC0\x21\x00\xC0\xC0\x1B\x01\xC0", 8), {"P A\u00E1"}},
      {"hyphens and no-break space",
       "a\xA9"
       "b\xA0"
       "c",
       {"P a-b\u00A0c"}},
      {"bold and italic attributes",
       "\xC3\x0C\xC3"
       "b\xC4\x0C\xC4 \xC3\x08\xC3i",
       {"S **b** *i*"}},
      {"fixed-length codes skipped",
       "a\xC1"
       "12345678"
       "b",
       {"P ab"}},
      {"variable-length code skipped",
       std::string("a\xD4\x01\x03\x00xyz"
                   "b",
                   9),
       {"P ab"}},
      {"variable-length code cut short ends the parse", "ab\xD4\x01", {"P ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(wp5(c.area)), c.want) << c.what;
}

// 5.x table codes: cell start (span byte optional), row end, table end.
std::string cell5(int span_byte = -1) {
  // The bytes are code, subcode and a 16-bit length, then as many bytes as the length says: two
  // here, three when a span byte is added. The explicit size keeps the zero bytes in the string.
  if (span_byte < 0) return std::string("\xDC\x00\x02\x00\x00\x00", 6);
  std::string s("\xDC\x00\x03\x00\x00\x00", 6);
  // The low bits give the span and bit 7 marks a skipped cell: 2 is a cell two columns wide, while
  // 0x83 has the skip bit set.
  s += static_cast<char>(span_byte);
  return s;
}
const std::string kRow5("\xDC\x01\x00\x00", 4);
const std::string kEnd5("\xDC\x02\x00\x00", 4);

TEST(WordPerfect, Wp5Tables) {
  struct Case {
    const char* what;
    std::string area;
    Lines want;
  };
  // A span of 2 writes the text into both columns so that the row lines up with x|y below it. A
  // skipped cell loses its text and leaves one empty cell, even though the low bits of 0x83 say 3.
  // A table without text gives no node at all, and the end of the area closes an open row and
  // table.
  const Case cases[] = {
      {"paragraph before, cells and rows",
       "intro" + cell5() + "a" + cell5() + "b" + kRow5 + cell5() + "c" + cell5() + "d" + kRow5 + kEnd5 + "after",
       {"P intro", "T a|b/c|d", "P after"}},
      {"a spanning cell repeats",
       cell5(2) + "wide" + kRow5 + cell5() + "x" + cell5() + "y" + kRow5 + kEnd5,
       {"T wide|wide/x|y"}},
      {"a skipped cell gives one empty cell",
       cell5() + "a" + cell5(0x83) + "gone" + cell5() + "c" + kRow5 + kEnd5,
       {"T a||c"}},
      {"all cells empty: no table", cell5() + cell5() + kRow5 + kEnd5, {}},
      {"hard break in a cell is a space",
       cell5() + "\xC3\x0C\xC3one\x0Atwo\xC4\x0C\xC4" + kRow5 + kEnd5,
       {"T **one two**"}},
      {"rows padded to the longest",
       cell5() + "a" + cell5() + "b" + kRow5 + cell5() + "c" + kRow5 + kEnd5,
       {"T a|b/c|"}},
      {"table still open at the end", cell5() + "a" + cell5() + "b", {"T a|b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(wp5(c.area)), c.want) << c.what;
}

// In these groups the 16-bit length counts the whole group, head included, unlike in 5.x: E0 00 05
// 00 00 is five bytes long and the b after it is text. A length of 2 is too small for the head, so
// four bytes are consumed and reading goes on behind them.
TEST(WordPerfect, Wp6Codes) {
  struct Case {
    const char* what;
    std::string area;
    Lines want;
  };
  // The hard return inside the suppressed stretch still ends the paragraph although the words
  // around it are dropped, which is why "keep" and "more" come out apart. Explicit sizes such as
  // 29 count every byte, zeros included, and must be updated when a string changes.
  const Case cases[] = {
      {"0x20 is sharp s, 0x80 the space",
       "Stra\x20"
       "e\x80"
       "x",
       {"P Stra\u00DFe x"}},
      {"extended characters", "it\xF0\x09\x01\xF0s\x80\xF0\x02\x08\xF0", {"P it\u2019s \u0392"}},
      {"hard returns",
       "a\xCC"
       "b\x87"
       "c",
       {"P a", "P b", "P c"}},
      {"soft returns",
       "a\xCF"
       "b",
       {"P a b"}},
      {"suppressed text is missing",
       std::string("keep\xF1\x00\x00\x00\x00gone\xCCstill\xF1\x01\x00\x00\x00\x80more", 29),
       {"P keep", "P more"}},
      {"attributes",
       std::string("\xF2\x0C\x00"
                   "b\xF3\x0C\x00\xF2\x0D\x00s\xF3\x0D\x00",
                   14),
       {"S **b**~~s~~"}},
      {"subscript switched off by the superscript code",
       std::string("H\xF2\x06\x00"
                   "2\xF3\x05\x00O",
                   9),
       {"S H2O"}},
      {"group below 5 bytes is 4 long",
       std::string("a\xD4\x00\x02\x00"
                   "b",
                   6),
       {"P ab"}},
      {"tab group",
       std::string("a\xE0\x00\x05\x00\x00"
                   "b",
                   7),
       {"P a b"}},
      {"end-of-line group: hard",
       std::string("a\xD0\x04\x04\x00"
                   "b",
                   6),
       {"P a", "P b"}},
      {"skip through 0x8B and 0xFF",
       "a\x8Axyz\x8B"
       "b\xFFqq\xFF"
       "c",
       {"P abc"}},
      {"group head cut short ends the parse", std::string("ab\xD4\x00", 4), {"P ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(wp6(c.area)), c.want) << c.what;
}

TEST(WordPerfect, Wp6Tables) {
  // Here the table codes are single bytes, with no length field and no span.
  const std::string cell("\xC6");
  const std::string row("\xC0");
  const std::string end("\xBD");
  struct Case {
    const char* what;
    std::string area;
    Lines want;
  };
  // A cell code closes the text before it as a cell. That is why "a" becomes the first cell of the
  // new table in the second case, and not a paragraph ahead of it. A row code does not open a
  // table by itself.
  const Case cases[] = {
      {"row code with no table only ends the paragraph", "a" + row + "b", {"P a", "P b"}},
      {"cell code with no table starts one", "a" + cell + "b" + row + "c" + cell + "d" + row + end, {"T a|b/c|d"}},
      {"empty last cell before the table end is not stored", "a" + cell + "b" + row + "c" + cell + end, {"T a|b/c|"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(wp6(c.area)), c.want) << c.what;
}

TEST(WordPerfect, Wp6CellSpan) {
  // Four bytes end before the byte that decides where the fields start, so the span falls back to
  // 1.
  EXPECT_EQ(wp6_cell_span("abcd").span, 1u);
  // Byte 4 without bit 7: q = 5; S and T at 5 and 7; a 0x85 record gives span 3 and skip.
  std::string g("\xD0\x0B\x00\x00\x00", 5);
  // Both are 16-bit values, low byte first, and fill bytes 5 to 8. The records therefore begin at
  // byte 9.
  g += std::string("\x08\x00\x00\x00", 4);  // S = 8, T = 0
  // The 0x8B record takes three bytes, which brings the walk to the 0x85 at byte 12. The byte
  // after it, 0x83, splits into bit 7 for skip and 3 for the span.
  g += std::string("\x8B\x00\x00\x85\x83\x00\x00", 7);
  auto s = wp6_cell_span(g);
  EXPECT_EQ(s.span, 3u);
  EXPECT_TRUE(s.skip);
  // A record type outside the table ends the walk.
  std::string h = g;
  // Byte 9 is the type of the first record, so the walk stops before it reaches the 0x85 record
  // and the default span of 1 remains.
  h[9] = '\x01';
  EXPECT_EQ(wp6_cell_span(h).span, 1u);
}

}  // namespace

// Looks characters up directly by version family, set and number, then sends a few through a whole
// document. The rows name the set first, but the document stores the character first: C0 63 01 C0
// is character 99 of set 1, the same letter as the row 5, 1, 99.
TEST(WordPerfect, ExtendedCharacterSets) {
  struct Case {
    int version;
    std::uint8_t set, c;
    char32_t want;
  };
  // An expected 0x0020 is the fallback for a gap, a number past the end of a set or a set the
  // version lacks. In 5.x, set 11 ends at 184, so 185 gives a space.
  const Case cases[] = {
      // Multinational: the accented pairs go on past D with stroke, in the order of their base
      // letters; the capital of n with apostrophe has no code point of its own.
      {5, 1, 78, 0x0110},
      {5, 1, 80, 0x00D8},
      {5, 1, 81, 0x00F8},
      {5, 1, 88, 0x00DE},
      {5, 1, 98, 0x010C},
      {5, 1, 99, 0x010D},
      {5, 1, 106, 0x011A},
      {5, 1, 114, 0x01F4},
      {5, 1, 116, 0x011E},
      {5, 1, 130, 0x0130},
      {5, 1, 131, 0x0131},
      {5, 1, 152, 0x0141},
      {5, 1, 153, 0x0142},
      {5, 1, 154, 0x0143},
      {5, 1, 156, 0x0020},
      {5, 1, 157, 0x0149},
      {5, 1, 158, 0x0147},
      {5, 1, 166, 0x0152},
      {5, 1, 176, 0x0160},
      {5, 1, 177, 0x0161},
      {5, 1, 206, 0x017D},
      {5, 1, 207, 0x017E},
      {5, 1, 210, 0x014A},
      {5, 1, 211, 0x014B},
      {5, 1, 212, 0x0020},
      {5, 1, 225, 0x0020},
      {6, 1, 176, 0x0160},
      // Typographic symbols after the four bullets.
      {5, 4, 5, 0x00B6},
      {5, 4, 6, 0x00A7},
      {5, 4, 9, 0x00AB},
      {5, 4, 11, 0x00A3},
      {5, 4, 13, 0x20A7},
      {5, 4, 17, 0x00BD},
      {5, 4, 22, 0x00AE},
      {5, 4, 23, 0x00A9},
      {5, 4, 28, 0x2019},
      {5, 4, 29, 0x2018},
      {5, 4, 31, 0x201D},
      {5, 4, 32, 0x201C},
      {5, 4, 33, 0x2013},
      {5, 4, 34, 0x2014},
      {5, 4, 41, 0x2122},
      {5, 4, 43, 0x211E},
      {6, 4, 6, 0x00A7},
      {5, 4, 44, 0x25CF},
      {6, 4, 60, 0x20A0},
      // The clefs lie beyond the 16-bit plane.
      {5, 4, 100, 0x1D11E},
      {6, 4, 101, 0x1D122},
      // Greek, Hebrew and Cyrillic letters, the same opening in both versions.
      {5, 8, 5, 0x03D0},
      {5, 8, 6, 0x0393},
      {5, 8, 37, 0x03C3},
      {5, 8, 50, 0x03A9},
      {5, 8, 51, 0x03C9},
      {6, 8, 33, 0x03C0},
      {5, 8, 4, 0x0392},
      {5, 9, 4, 0x05D4},
      {5, 9, 26, 0x05EA},
      {6, 9, 10, 0x05DA},
      {5, 9, 27, 0x05BE},
      {5, 10, 12, 0x0401},
      {5, 10, 13, 0x0451},
      {5, 10, 14, 0x0416},
      {5, 10, 64, 0x042F},
      {5, 10, 65, 0x044F},
      {6, 10, 40, 0x0423},
      {5, 10, 66, 0x0490},
      // The sets that differ between the versions part after their opening rows: 5.x has lunate
      // sigma and stigma where 6.x repeats sigma and final sigma, hiragana where 6.x has half-width
      // katakana, and fewer Cyrillic letters, some of which have no code point of their own.
      {5, 8, 38, 0x03F9},
      {5, 8, 39, 0x03DB},
      {6, 8, 38, 0x03A3},
      {6, 8, 39, 0x03C2},
      {5, 8, 209, 0x1FE5},
      {6, 8, 218, 0x03E0},
      {5, 9, 118, 0xFB1D},
      {6, 9, 122, 0x20AA},
      {6, 10, 66, 0x04D8},
      {5, 10, 100, 0x046A},
      {5, 10, 110, 0x0020},
      {5, 10, 149, 0x0300},
      {6, 10, 249, 0x10E3},
      {5, 11, 5, 0x3053},
      {5, 11, 184, 0x30FE},
      {6, 11, 10, 0xFF6B},
      {6, 11, 62, 0xFF9F},
      {5, 2, 27, 0x2034},
      {6, 2, 10, 0x02D0},
      {6, 2, 144, 0x02A8},
      {5, 5, 21, 0x261E},
      {5, 5, 34, 0x23B5},
      {6, 5, 100, 0x2744},
      {6, 5, 254, 0x27BE},
      // The shared sets: box drawing, mathematics, and the mathematical extension with its gaps.
      {5, 3, 20, 0x2551},
      {6, 3, 87, 0x2547},
      {5, 6, 8, 0x00F7},
      {6, 6, 19, 0x221E},
      {5, 6, 236, 0x2273},
      {6, 6, 237, 0x0020},
      {5, 7, 4, 0x221A},
      {6, 7, 5, 0x0020},
      {5, 7, 223, 0x23A1},
      {6, 7, 228, 0x0020},
      // The Arabic sets of 6.x open with spaces; 5.x has none of them.
      {6, 13, 0, 0x0020},
      {6, 13, 100, 0x0635},
      {6, 13, 195, 0x0640},
      {6, 14, 7, 0x0615},
      {6, 14, 219, 0xFBA5},
      {5, 12, 100, 0x0020},
      {6, 12, 255, 0x0020},
      // Past the end of a set, and past the last set.
      {5, 11, 185, 0x0020},
      {6, 11, 63, 0x0020},
      {5, 4, 102, 0x0020},
      {5, 13, 0, 0x0020},
      {6, 15, 0, 0x0020},
  };
  // The casts make a mismatch print as numbers. Without int, the set and character bytes would be
  // streamed as raw characters and could be unreadable in the failure message.
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<std::uint32_t>(wp::wp_extended_char(c.version, c.set, c.c)),
              static_cast<std::uint32_t>(c.want))
        << c.version << ": " << int(c.set) << "," << int(c.c);
  // Through a 5.x document: each extended character between its two codes.
  EXPECT_EQ(lines(wp5("\xC0\x06\x04\xC0"
                      "1 \xC0\x63\x01\xC0"
                      "esk\xC0\x21\x08\xC0")),
            Lines{"P \u00A71 \u010Desk\u03C0"});
}
