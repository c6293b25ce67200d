// Palm e-books: the database checks and the plain-text fallback, the refused kinds, PalmDOC
// compression, zTXT streams, text decoding, paragraphs and TealDoc tags.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "nodes.h"
#include "vellith/backend/palmdoc/palmdoc.h"
#include "vellith/error.h"
#include "vellith/source.h"

using namespace vellith;
using oldwp_test::Lines;

namespace {

// Stores big-endian, high byte first, as the Palm header fields need: 0x0102 becomes 01 02. It
// overwrites in place without a bounds check, so the string must already reach at + 1.
void put16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
// Writes the high half first, so the four bytes are big-endian too; any existing four bytes can be
// patched, which the tests use to damage one offset at a time.
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  put16(s, at, v >> 16);
  put16(s, at + 2, v & 0xFFFF);
}

// A Palm database of the given records; record offsets follow the list directly.
std::string pdb(std::string_view name, std::string_view type, std::string_view creator,
                const std::vector<std::string>& records) {
  // 78 header bytes and 8 per record entry, all NUL, so fields not set below read as 0. For the
  // header record plus "one" and "two" the list ends at 78 + 24 = 102.
  std::string s(78 + 8 * records.size(), '\0');
  // Replaces exactly as many bytes as it takes, so the string keeps its length and the fields
  // behind stay in place; a name over 32 bytes is cut. For the same reason type and creator must
  // be four bytes each.
  s.replace(0, std::min<std::size_t>(name.size(), 32), name.substr(0, 32));
  s.replace(60, 4, type);
  s.replace(64, 4, creator);
  put16(s, 76, static_cast<unsigned>(records.size()));
  std::size_t off = s.size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Only the offset is filled in the 8-byte entry. Lengths are not stored: a record ends where
    // the next begins, so an empty record shares its offset with its successor.
    put32(s, 78 + 8 * i, static_cast<std::uint32_t>(off));
    off += records[i].size();
  }
  for (const auto& r : records) s += r;
  return s;
}

// A 16-byte record 0, the least that is accepted: compression at byte 0, text record count at byte
// 8, the rest zero.
std::string doc_header(unsigned compression, unsigned count) {
  std::string h(16, '\0');
  put16(h, 0, compression);
  put16(h, 8, count);
  return h;
}

// Puts record 0 in front and declares exactly the given number of text records. The texts go in as
// they are, so for compression 2 the caller must pass bytes already compressed.
std::string palmdoc(const std::vector<std::string>& text, unsigned compression = 1, std::string_view creator = "REAd") {
  std::vector<std::string> recs{doc_header(compression, static_cast<unsigned>(text.size()))};
  recs.insert(recs.end(), text.begin(), text.end());
  return pdb("Book", "TEXt", creator, recs);
}

ReaderOutcome convert(const std::string& bytes) {
  return palmdoc_convert(from_bytes("b.pdb", InputFormat::palmdoc, bytes));
}

// EXPECT_TRUE does not stop the test, so a failed conversion is reported with its message and an
// empty list goes on to the comparison.
Lines lines(const std::string& bytes) {
  auto doc = convert(bytes);
  EXPECT_TRUE(doc) << (doc ? "" : display(doc.error()));
  return doc ? oldwp_test::node_lines(*doc) : Lines{};
}

// A conversion that succeeds by mistake yields "(converted)", which matches no expected message
// and shows up plainly in the failure.
std::string error_of(const std::string& bytes) {
  auto doc = convert(bytes);
  return doc ? "(converted)" : display(doc.error());
}

std::string decompress(std::string_view r) {
  std::string out;
  decompress_palmdoc_record(r, out);
  return out;
}

std::string zlib(std::string_view text) {
  // n goes in as the worst-case capacity and comes back as the real compressed length; without the
  // resize below, the string would keep trailing NULs.
  uLongf n = compressBound(text.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out.resize(n);
  return out;
}

// Record 0 says two data records (byte 2) and the unpacked size (byte 4), and the stream is split
// in the middle, so neither half is a whole stream by itself. `cut` keeps only that many
// compressed bytes; npos keeps them all.
std::string ztxt(std::string_view text, std::uint32_t declared, std::size_t cut = std::string::npos) {
  std::string z = zlib(text).substr(0, cut);
  std::string h(8, '\0');
  put16(h, 2, 2);
  put32(h, 4, declared);
  std::size_t half = z.size() / 2;
  return pdb("Z", "zTXT", "GPlm", {h, z.substr(0, half), z.substr(half)});
}

TEST(PalmDoc, NotADatabase) {
  const std::string nope = "parse error: pdb: not a Palm database (nor text)";
  std::string zero_records = pdb("n", "TEXt", "REAd", {});
  EXPECT_EQ(error_of(zero_records), nope);  // NUL bytes: not text either
  // "aa" read as a count is 0x6161 = 24929 entries, far more than 78 bytes can hold, so the bytes
  // fall back to plain text.
  std::string printable(78, 'a');           // record count "aa" but the list runs past the end
  EXPECT_EQ(lines(printable), Lines{"P " + printable});
  EXPECT_EQ(lines("short text"), Lines{"P short text"});
  EXPECT_EQ(error_of(""), nope);
  // Decreasing offsets, overlap with the list, last offset past the end.
  std::string book = palmdoc({"one", "two"});
  std::string dec = book;
  // The offsets are 102, 118 and 121; the third becomes 80, below the second. The NULs in the
  // header then rule out the text fallback as well.
  put32(dec, 78 + 8 * 2, 80);
  EXPECT_EQ(error_of(dec), nope);
  std::string overlap = book;
  // Record 0 would start at 90, inside the record list that ends at 102.
  put32(overlap, 78, 90);
  EXPECT_EQ(error_of(overlap), nope);
  std::string past = book;
  // The file is 124 bytes long, so the last record would start at 125.
  put32(past, 78 + 16, static_cast<std::uint32_t>(book.size() + 1));
  EXPECT_EQ(error_of(past), nope);
  // Equal neighbours make an empty record.
  std::string empty_rec = palmdoc({"", "two"});
  EXPECT_EQ(lines(empty_rec), Lines{"P two"});
}

TEST(PalmDoc, LooksLikeText) {
  // One control character in 100 is already too many, one in 101 passes: the share must stay below
  // one percent. Tab, CR, LF and form feed do not count, and a byte order mark with nothing after
  // it is not text.
  EXPECT_FALSE(looks_like_text(std::string(99, 'a') + "\v"));
  EXPECT_TRUE(looks_like_text(std::string(100, 'a') + "\v"));
  EXPECT_TRUE(looks_like_text("\xEF\xBB\xBFtext\t\r\n\f"));
  EXPECT_FALSE(looks_like_text("\xEF\xBB\xBF"));
  EXPECT_FALSE(looks_like_text(std::string("a\0b", 3)));
  // One DEL in 121 bytes stays under the limit; the \xE9 bytes are not held against the text
  // although they are no valid UTF-8.
  EXPECT_TRUE(looks_like_text(std::string(120, '\xE9') + "\x7F"));  // not UTF-8: bytes counted
}

TEST(PalmDoc, RefusedKinds) {
  struct Case {
    const char* type;
    const char* creator;
    const char* kind;
  };
  // Type and creator must match as a pair and in exact case: "TEXt" with "read" is refused, and so
  // is "zTXT" with the creator that goes with "TEXt". The last row has bytes that are not UTF-8,
  // which must reach the message replaced, not raw.
  const Case cases[] = {
      {"BOOK", "MOBI", "a Mobipocket e-book"},
      {"PNRd", "PPrs", "an eReader (Peanut Press) e-book"},
      {"Data", "Plkr", "a Plucker e-book"},
      {"TEXt", "read", "a Palm database of another kind"},
      {"zTXT", "REAd", "a Palm database of another kind"},
      {"TEX\xFF", "\x01\x02\x03\x04", "a Palm database of another kind"},
  };
  for (const auto& c : cases) {
    std::string want = std::string("parse error: pdb: ") + c.kind + " (type '" + base::utf8::replace_invalid(c.type) +
                       "', creator '" + base::utf8::replace_invalid(c.creator) +
                       "') \u2014 only PalmDOC, TealDoc and zTXT texts are read";
    EXPECT_EQ(error_of(pdb("x", c.type, c.creator, {doc_header(1, 0)})), want) << c.kind;
  }
}

TEST(PalmDoc, HeadersAndCompressionValues) {
  // One byte short of the 16 that a PalmDOC header needs; the zTXT case below is one short of 8.
  EXPECT_EQ(error_of(pdb("x", "TEXt", "REAd", {std::string(15, '\0'), "t"})),
            "parse error: pdb: PalmDOC header too short");
  EXPECT_EQ(error_of(pdb("x", "zTXT", "GPlm", {std::string(7, '\0'), "t"})), "parse error: pdb: zTXT header too short");
  // The same value 3 passes further down where the count is 0, because compression is only judged
  // when there is a text record to unpack.
  EXPECT_EQ(error_of(palmdoc({"text"}, 3)), "parse error: pdb: unknown PalmDOC compression 3");
  // No text record to judge: an empty document with its title.
  auto empty = convert(pdb("Title", "TEXt", "REAd", {doc_header(3, 0), "text"}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->nodes.empty());
  EXPECT_EQ(empty->metadata.title, "Title");
  // A count past the records takes all; records after the count are ignored.
  EXPECT_EQ(lines(pdb("x", "TEXt", "REAd", {doc_header(1, 9), "a\n", "b"})), (Lines{"P a", "P b"}));
  // The second record starts with a blank line, so it would show up as a paragraph of its own if
  // the count of 1 were not obeyed.
  EXPECT_EQ(lines(pdb("x", "TEXt", "REAd", {doc_header(1, 1), "a", "\n\nb"})), (Lines{"P a"}));
}

TEST(PalmDoc, Decompression) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  };
  // In "ab\x80\x10" the pair holds distance 0x10 >> 3 = 2 and length 0 + 3 = 3, so the copy reads
  // bytes it has just written: "ab" + "aba". \x20 gives distance 4 with only 2 bytes out, which
  // ends the record and loses "cd". \xC1 is a space plus \x41. Literals are split before "cd"
  // because a hex escape would swallow those letters, and strings holding NUL need an explicit
  // length.
  const Case cases[] = {
      {"space and letter", "\xC1", " A"},
      {"literal run", "\x03xyz!", "xyz!"},
      {"literal run cut short", "\x08xyz", "xyz"},
      {"overlapping back-reference", "ab\x80\x10", "ababa"},
      {"distance past the record's own output",
       "ab\x80\x20"
       "cd",
       "ab"},
      {"distance zero",
       std::string("ab\x80\x00"
                   "cd",
                   6),
       "ab"},
      {"back-reference without its second byte", "ab\x80", "ab"},
      {"plain bytes and NUL", std::string("a\0\x09\x7F", 4), std::string("a\0\x09\x7F", 4)},
  };
  // In the three-record book below, \x18 means distance 3 while the second record has no output
  // yet, so it adds nothing, not even "de". The third turns "xy" into "xyxyx", giving "abc" +
  // "xyxyx".
  for (const auto& c : cases) EXPECT_EQ(decompress(c.in), c.want) << c.what;
  // Each record decodes from its own start: a reference into the previous record ends it.
  EXPECT_EQ(lines(palmdoc({"abc",
                           "\x80\x18"
                           "de",
                           "xy\x80\x10"},
                          2)),
            Lines{"P abcxyxyx"});
}

TEST(PalmDoc, TextDecodingAndParagraphs) {
  struct Case {
    const char* what;
    std::string text;
    Lines want;
  };
  // Valid UTF-8 wins over Windows-1252, and a UTF-16 mark decides by itself. If the text has an
  // empty line, single breaks only join lines with a space; if not, each line is a paragraph. A
  // line holding one space does not count as empty, so "one" and "two" stay apart, yet it makes no
  // paragraph either.
  const Case cases[] = {
      {"UTF-8 as it is", "caf\xC3\xA9 a_b", {"P caf\u00E9 a\\_b"}},
      {"Windows-1252 otherwise", "\x93q\x94 caf\xE9", {"P \u201Cq\u201D caf\u00E9"}},
      {"UTF-16LE by its mark", std::string("\xFF\xFEh\0i\0", 6), {"P hi"}},
      {"UTF-16BE by its mark", std::string("\xFE\xFF\0h\0i", 6), {"P hi"}},
      {"blank lines make paragraphs", "one\r\ntwo\r\n\r\nthree", {"P one two", "P three"}},
      {"single lines otherwise", "one\rtwo\n \nthree", {"P one", "P two", "P three"}},
      {"escapes", "a<b & c", {"P a&lt;b &amp; c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(palmdoc({c.text})), c.want) << c.what;
}

TEST(PalmDoc, Titles) {
  auto title_of = [](std::string_view name) {
    // A count of 0 gives a document without text, so only the name field matters. The lambda
    // returns a value, which rules out ASSERT_TRUE, hence the check on the next lines.
    auto doc = convert(pdb(name, "TEXt", "REAd", {doc_header(1, 0)}));
    EXPECT_TRUE(doc);
    return doc ? doc->metadata.title : std::nullopt;
  };
  // A name of 32 bytes fills the field and has no closing NUL, so reading must stop at the field's
  // end.
  EXPECT_EQ(title_of(std::string(32, 'n')), std::string(32, 'n'));
  EXPECT_EQ(title_of("   "), std::nullopt);
  EXPECT_EQ(title_of(" Caf\xE9 "), "Caf\u00E9");
  EXPECT_EQ(title_of("\xEF\xBB\xBFT\xC3\xA9"), "T\u00E9");
}

TEST(PalmDoc, TealDocTags) {
  struct Case {
    const char* what;
    std::string text;
    Lines want;
  };
  // Tag and attribute names match in any case, and an unquoted value ends at a space, so
  // "text=there tag=x" gives "there". TEXT= is found even inside ALTTEXT=. Paragraphs are split
  // before tags are read, so a tag cut by a blank line never closes and stays as escaped text.
  const Case cases[] = {
      {"header splits the text",
       "before <HEADER TEXT=\"Part One\" ALIGN=CENTER> after",
       {"P before", "H2 Part One", "P after"}},
      {"link text joins the running text", "see <link text=there tag=x> now", {"P see there now"}},
      {"bookmark disappears", "a<BOOKMARK NAME=x>b", {"P ab"}},
      {"other tags stay text", "a <b>bold</b>", {"P a &lt;b&gt;bold&lt;/b&gt;"}},
      {"blank header value closes the text only", "a<HEADER TEXT=\"  \">b", {"P a", "P b"}},
      {"TEXT= inside another attribute", "<LINK ALTTEXT=x> y", {"P x y"}},
      {"unclosed tag stays text", "a <HEADER TEXT=x", {"P a &lt;HEADER TEXT=x"}},
      {"tags do not span paragraphs", "a <LINK\n\nTEXT=x> b", {"P a &lt;LINK", "P TEXT=x&gt; b"}},
      {"heading escaped", "<HEADER TEXT=\"a_b\">", {"H2 a\\_b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(palmdoc({c.text}, 1, "TlDc")), c.want) << c.what;
  // Without the TealDoc creator tags are text.
  EXPECT_EQ(lines(palmdoc({"a<BOOKMARK>"})), Lines{"P a&lt;BOOKMARK&gt;"});
}

TEST(PalmDoc, ZtxtStreams) {
  std::string text = "zipped words\n\nsecond paragraph";
  EXPECT_EQ(lines(ztxt(text, static_cast<std::uint32_t>(text.size()))),
            (Lines{"P zipped words", "P second paragraph"}));
  // Declared size 0: two bytes at most; a short declared size cuts at twice it.
  EXPECT_EQ(lines(ztxt(text, 0)), Lines{"P zi"});
  // The output limit is twice the declared size: 3 allows 6 bytes, "zipped". A declared 0 still
  // allows 2.
  EXPECT_EQ(lines(ztxt(text, 3)), Lines{"P zipped"});
  // A stream cut short keeps what came before the cut.
  std::string long_text = "w";
  std::uint32_t seed = 7;
  while (long_text.size() < 5000) {
    // A fixed seed and wrapping unsigned arithmetic give the same text on each run. Varied letters
    // keep the compressed stream above the 1000 bytes kept below; a repetitive text would shrink
    // under that and the cut would remove nothing.
    seed = seed * 1103515245u + 12345u;
    // No two spaces in a row, so folding white space cannot alter the text and the prefix check
    // below holds.
    long_text += (seed >> 16) % 7 == 0 && !long_text.ends_with(' ') ? ' ' : static_cast<char>('a' + (seed >> 16) % 26);
  }
  // Declared size 5000 equals the real size, so only the cut at 1000 compressed bytes can shorten
  // the result.
  auto cut = convert(ztxt(long_text, 5000, 1000));
  ASSERT_TRUE(cut) << display(cut.error());
  ASSERT_EQ(cut->nodes.size(), 1u);
  const std::string& kept = cut->nodes[0].get<node::Paragraph>()->text;
  // Only bounds are checked, since the exact amount recovered depends on how zlib packed the text.
  EXPECT_GT(kept.size(), 100u);
  EXPECT_LT(kept.size(), long_text.size());
  EXPECT_TRUE(long_text.starts_with(kept));
  // Not a zlib stream at all.
  std::string h(8, '\0');
  // One data record and a declared size of 10; "garbage" fails at its first byte, whose low four
  // bits are 7 where zlib requires 8.
  put16(h, 2, 1);
  put32(h, 4, 10);
  EXPECT_EQ(error_of(pdb("Z", "zTXT", "GPlm", {h, "garbage"})), "parse error: pdb: zTXT stream unreadable");
}

}  // namespace
