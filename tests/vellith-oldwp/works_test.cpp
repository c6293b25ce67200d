// Works documents: recognition and look-alikes, the run builder, the chunk form's index,
// zones and formatting pages, and the legacy form's header zones, pages and cut-out ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vellith-packages/cfb_writer.h"
#include "nodes.h"
#include "vellith/backend/works/works.h"
#include "vellith/error.h"
#include "vellith/source.h"

using namespace vellith;
using oldwp_test::Lines;

namespace {

void put16(std::string& s, std::size_t at, unsigned v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}

ReaderOutcome convert(const std::string& bytes) { return wps_convert(from_bytes("w.wps", InputFormat::works, bytes)); }

std::string error_of(const std::string& bytes) {
  auto r = convert(bytes);
  return r ? "(converted)" : display(r.error());
}

Lines lines(const std::string& bytes) {
  auto r = convert(bytes);
  EXPECT_TRUE(r) << (r ? "" : display(r.error()));
  return r ? oldwp_test::node_lines(*r) : Lines{};
}

// ---- legacy form ------------------------------------------------------------------------

struct Legacy {
  std::string s = std::string(256, '\0');
  Legacy(std::uint8_t code_page, std::int32_t h0, std::int32_t h1, std::int32_t h2, std::int32_t h3) {
    s[0] = static_cast<char>(code_page);
    s[1] = '\xFE';
    put32(s, 26, static_cast<std::uint32_t>(h0));
    put32(s, 30, static_cast<std::uint32_t>(h1));
    put32(s, 34, static_cast<std::uint32_t>(h2));
    put32(s, 38, static_cast<std::uint32_t>(h3));
  }
};

// A legacy stream whose text is one zone 3 right after the header (zones 1 and 2 empty).
std::string legacy_text(std::string_view text, std::uint8_t code_page = 4) {
  Legacy l(code_page, 0, 256, 256, static_cast<std::int32_t>(256 + text.size()));
  l.s += text;
  return l.s;
}

// A 128-byte character page: entries (position, property bytes or empty for plain).
std::string char_page(const std::vector<std::pair<std::uint32_t, std::string>>& entries, std::uint32_t last) {
  std::string p(128, '\0');
  std::size_t c = entries.size();
  p[127] = static_cast<char>(c);
  std::size_t prop = 4 * c + 4 + c;
  for (std::size_t i = 0; i < c; ++i) {
    put32(p, 4 * i, entries[i].first);
    if (entries[i].second.empty()) continue;
    p[4 * c + 4 + i] = static_cast<char>(prop);
    p[prop] = static_cast<char>(entries[i].second.size());
    p.replace(prop + 1, entries[i].second.size(), entries[i].second);
    prop += entries[i].second.size() + 1;
  }
  put32(p, 4 * c, last);
  return p;
}

TEST(Works, RecognitionAndLookAlikes) {
  const std::string not_works = "parse error: wps: not a Microsoft Works document (no Works header or OLE container)";
  const std::string database = "parse error: wps: Microsoft Works database (.wdb), not a word-processor document";
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"x", not_works},
      {std::string("\xFF\x00", 2), not_works},
      {std::string("\xFF\x00\x02", 3),
       "parse error: wps: Microsoft Works spreadsheet (.wks), not a word-processor document (convert it as .wks)"},
      {"\x20\x54", database},
      {"\xFF\x54", database},
      {"\x08\xFE", not_works},
      {"\x07\xFE", "parse error: wps: Works document stream shorter than its 256-byte header"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "broken", "parse error: wps: unreadable OLE container"},
      {ptest::make_cfb({{"Other", "x", ""}}),
       "parse error: wps: OLE container without a Works document stream (no MN0 / CONTENTS)"},
      {ptest::make_cfb({{"CONTENTS", "CHNKXYZ....", ""}}),
       "parse error: wps: CONTENTS stream is not a Works word-processor document"},
      {ptest::make_cfb({{"MN0", legacy_text("hi"), ""}, {"MM", "DNxx", ""}}),
       "parse error: wps: Microsoft Works for Macintosh document (not supported)"},
      {ptest::make_cfb({{"MN0", "\xFF\x54rest", ""}}), database},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.in), c.want) << c.in.substr(0, 16);
  EXPECT_EQ(lines(ptest::make_cfb({{"MN0", legacy_text("from MN0"), ""}, {"CONTENTS", "CHNKWKS", ""}})),
            Lines{"P from MN0"});
}

TEST(Works, RunsAndParagraphNodes) {
  WorksBuilder b{new_document("x"), {}};
  WorksFormat bold{.bold = 1}, under{.underline = 1};
  append_works_text(b, " \t ", {});
  finish_works_paragraph(b);
  EXPECT_TRUE(b.document.nodes.empty());
  append_works_text(b, " a ", bold);
  EXPECT_EQ(render_runs_markdown(b.pending), " **a** ");
  finish_works_paragraph(b);
  append_works_text(b, "u_<", under);
  finish_works_paragraph(b);
  append_works_text(b, "plain", {});
  works_soft_space(b, {});
  works_soft_space(b, {});
  append_works_text(b, "x", bold);
  append_works_text(b, "y", WorksFormat{.bold = 1, .script = 2});
  EXPECT_EQ(render_runs_markdown(b.pending), "plain **x****y**");
  finish_works_paragraph(b);
  EXPECT_EQ(oldwp_test::node_lines(b.document), (Lines{"S **a**", "S u\\_&lt;", "S plain **x****y**"}));
  auto* u = b.document.nodes[1].get<node::StyledParagraph>();
  ASSERT_TRUE(u);
  ASSERT_EQ(u->pieces.size(), 1u);
  EXPECT_EQ(u->pieces[0].text, "u_<");
  EXPECT_TRUE(u->pieces[0].underline);
}

TEST(WorksLegacy, ZonesAndBody) {
  struct Case {
    const char* what;
    std::int32_t h0, h1, h2, h3;
    std::size_t size;
    Lines want;
  };
  // Text bytes: "a" at 256-299, "b" at 300-399.
  const Case cases[] = {
      {"zone 1 only with markers: empty body", 0, 300, -1, -1, 400, {}},
      {"zone 3 is the body", 0, 256, 256, 300, 400, {"P " + std::string(44, 'a')}},
      {"a non-marker boundary joins the zones",
       0,
       300,
       200,
       400,
       400,
       {"P " + std::string(44, 'a') + std::string(100, 'b')}},
      {"zone end clamped to the stream", 0, 256, 256, 5000, 400, {"P " + std::string(44, 'a') + std::string(100, 'b')}},
  };
  for (const auto& c : cases) {
    Legacy l(4, c.h0, c.h1, c.h2, c.h3);
    l.s += std::string(44, 'a') + std::string(56 + 44, 'b');
    l.s.resize(c.size, 'b');
    EXPECT_EQ(lines(l.s), c.want) << c.what;
  }
  EXPECT_EQ(error_of(std::string(255, '\x01').replace(1, 1, "\xFE")),
            "parse error: wps: Works document stream shorter than its 256-byte header");
  Legacy none(4, 0, 256, -1, 256);
  EXPECT_EQ(error_of(none.s), "parse error: wps: Works document has no text zone");
}

TEST(WorksLegacy, BytesAndCodePages) {
  struct Case {
    const char* what;
    std::string text;
    std::uint8_t code_page;
    Lines want;
  };
  const Case cases[] = {
      {"CR LF ends one paragraph", "one\r\ntwo", 4, {"P one", "P two"}},
      {"lone CR is a space", "one\rtwo\r", 4, {"P one two"}},
      {"CR after a space adds none", "one \rtwo", 4, {"P one two"}},
      {"LF and FF end paragraphs", "a\nb\fc", 4, {"P a", "P b", "P c"}},
      {"special spaces",
       "a\x11"
       "b\x12"
       "c\x0B"
       "d",
       4,
       {"P a\u2011b\u00A0c d"}},
      {"controls dropped",
       "a\x01\x0E\x13\x7F"
       "b",
       4,
       {"P ab"}},
      {"0xCA under code page 850", "\x82\xCAx", 1, {"P \u00E9\u00A0x"}},
      {"0xCA under Windows-1252", "\x93\xCA\x81", 4, {"P \u201C\u00CA\u0081"}},
      {"tab becomes a space in the text", "a\tb", 4, {"P a b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(legacy_text(c.text, c.code_page)), c.want) << c.what;
}

TEST(WorksLegacy, CharacterPagesAndCutOutRanges) {
  // Text at 256: "plain bold plain" with bold from 262 to 266, read from the page scan.
  std::string text = "plain bold plain";
  std::string s = legacy_text(text);
  s.resize(384, '\0');  // the next page boundary after the text end (272)
  s += char_page({{256, ""}, {262, std::string("\x01", 1)}, {266, ""}}, 272);
  EXPECT_EQ(lines(s), Lines{"S plain **bold** plain"});

  // The same page through the page table, with a zero position meaning the first zone's start.
  std::string t = legacy_text("it x");
  t.resize(384, '\0');
  t += char_page({{0, std::string("\x02", 1)}, {258, ""}}, 260);
  put32(t, 46, 200);
  put16(t, 50, 10);
  put16(t, 200 + 8, 3);  // page 3 at offset 384
  EXPECT_EQ(lines(t), Lines{"S *it* x"});

  // Superscript, underline and the special flag leave no marks.
  std::string u = legacy_text("E=mc2");
  u.resize(384, '\0');
  u += char_page({{256, ""}, {260, std::string("\x00\x02\x00\x01\x00\x01", 6)}}, 261);
  EXPECT_EQ(lines(u), Lines{"S E=mc2"});

  // A cut-out range inside the body: emitted after it as its own paragraph.
  std::string c = legacy_text("body [note] more");
  put32(c, 76, 200);
  put16(c, 80, 20);  // one range
  put32(c, 82, 230);
  put16(c, 86, 8);
  put32(c, 230, 5);   // from "[note]"
  put32(c, 234, 11);  // to " more"
  EXPECT_EQ(lines(c), (Lines{"P body  more", "P [note]"}));
}

// ---- chunk form -------------------------------------------------------------------------

struct Zone {
  std::string name, tag, data;
};

// CONTENTS: header, one index block of 24-byte entries, then the zones' data.
std::string contents(const std::vector<Zone>& zones) {
  std::string s = "CHNKWKS";
  s.resize(24, '\0');
  put16(s, 12, static_cast<unsigned>(zones.size()));
  std::string block(8, '\0');
  put16(block, 2, static_cast<unsigned>(zones.size()));
  put32(block, 4, 0xFFFFFFFF);
  std::size_t data_at = 24 + 8 + 24 * zones.size();
  std::string data;
  for (const auto& z : zones) {
    std::string e(24, '\0');
    put16(e, 0, 24);
    e.replace(2, 4, z.name);
    e.replace(12, 4, z.tag);
    put32(e, 16, static_cast<std::uint32_t>(data_at + data.size()));
    put32(e, 20, static_cast<std::uint32_t>(z.data.size()));
    block += e;
    data += z.data;
  }
  return s + block + data;
}

std::string utf16(std::u16string_view t) {
  std::string s;
  for (char16_t c : t) {
    s += static_cast<char>(c & 0xFF);
    s += static_cast<char>(c >> 8);
  }
  return s;
}

// A PLC of n items of size z with positions p.
std::string plc(const std::vector<std::uint32_t>& p, const std::vector<std::string>& items) {
  std::string s(16, '\0');
  put32(s, 0, static_cast<std::uint32_t>(items.size()));
  put32(s, 4, items.empty() ? 0 : static_cast<std::uint32_t>(items[0].size()));
  for (auto v : p) {
    std::string w(4, '\0');
    put32(w, 0, v);
    s += w;
  }
  for (const auto& i : items) s += i;
  return s;
}

// A zone-kind item: a property list with id 0, type 0x22 and the kind.
std::string strs_item(std::uint32_t kind) {
  std::string s(8, '\0');
  s[2] = 0;
  s[3] = 0x22;
  put32(s, 4, kind);
  return s;
}

std::string works_cfb(const std::vector<Zone>& zones) { return ptest::make_cfb({{"CONTENTS", contents(zones), ""}}); }

TEST(WorksChunks, TextAndZones) {
  EXPECT_EQ(error_of(works_cfb({{"STRS", "PLC ", ""}})), "parse error: wps: Works document without a TEXT zone");
  EXPECT_EQ(lines(works_cfb({{"TEXT", "    ", ""}})), Lines{});
  EXPECT_EQ(lines(works_cfb({{"TEXT", "    ",
                              utf16(u"one\rtwo\x0C"
                                    u"three\nfour\t#")}})),
            (Lines{"P one", "P two", "P three four #"}));
  // Zones in kind order: body (1), then notes (2, 3), then 5; 4 and 6 never.
  std::u16string t =
      u"Body\x0Cx|"
      u"note\x0C"
      u"a|"
      u"drop"
      u"last"
      u"head";
  std::vector<std::uint32_t> lens{7, 7, 4, 4, 4, 0};
  auto z = [](std::uint32_t k) { return strs_item(k); };
  std::string strs = plc(lens, {z(1), z(2), z(4), z(5), z(3)});
  EXPECT_EQ(lines(works_cfb({{"TEXT", "    ", utf16(t)}, {"STRS", "PLC ", strs}})),
            (Lines{"P Body", "P x|", "P note a|", "P head", "P last"}));
  // Surrogate pairs; a lone low half and 0xFFFC are dropped; an odd last byte is never read.
  std::string sur = utf16(
                        u"a\U0001F600b\xDC00\xFFFC"
                        u"c") +
                    "Z";
  EXPECT_EQ(lines(works_cfb({{"TEXT", "    ", sur}})), Lines{"P a\U0001F600bc"});
}

TEST(WorksChunks, ZoneEdges) {
  // A surrogate pair whose second unit lies past the zone end is still read when the stream
  // holds it; the zone then ends its paragraph.
  std::u16string t = u"a\U0001F600tail";
  std::string strs = plc({2, 5, 0}, {strs_item(1), strs_item(2)});
  EXPECT_EQ(lines(works_cfb({{"TEXT", "    ", utf16(t)}, {"STRS", "PLC ", strs}})),
            (Lines{"P a\U0001F600", "P tail"}));  // the next zone begins at the low half and drops it
  // A page break in a note zone is one space, and none at the start of the paragraph.
  std::u16string n =
      u"body\x0Cnote\x0C"
      u"end";
  std::string kinds = plc({4, 5, 4, 0}, {strs_item(1), strs_item(2), strs_item(2)});
  EXPECT_EQ(lines(works_cfb({{"TEXT", "    ", utf16(n)}, {"STRS", "PLC ", kinds}})),
            (Lines{"P body", "P note", "P end"}));
}

TEST(WorksChunks, FormattingPages) {
  // One page, two entries: bold from the text start, plain from character 4 on.
  std::u16string t = u"Bold #plain #";
  std::string text = utf16(t);
  // Positions are stream offsets; build once to learn where TEXT lands.
  auto build = [&](std::uint32_t text_at) {
    std::string page(64, '\0');
    put16(page, 0, 2);
    put32(page, 4, 0);                // entry 0 from the text start
    put32(page, 8, text_at + 2 * 5);  // entry 1 from "#plain"
    put16(page, 8 + 8, 40);           // property offset of entry 0
    put16(page, 8 + 8 + 2, 50);       // of entry 1
    // entry 0: bold (id 2 type 0x0A); entry 1: special (id 0 type 0x12 value 1) and strike.
    put16(page, 40, 6);
    page[44] = 2;
    page[45] = 0x0A;
    put16(page, 50, 10);
    page[54] = 0;
    page[55] = 0x12;
    page[56] = 1;
    page[58] = 16;
    page[59] = 0x0A;
    return works_cfb({{"TEXT", "    ", text}, {"FDPC", "    ", page}});
  };
  // TEXT follows the index of two entries: 24 + 8 + 48.
  EXPECT_EQ(lines(build(24 + 8 + 48)), Lines{"S **Bold** ~~plain~~"});
}

TEST(WorksChunks, PropertyListsAndPlcs) {
  std::string props("\0\0", 2);
  props += std::string("\x00\x00", 2);          // id 0, no value
  props += std::string("\x02\x12\x07\x09", 4);  // byte value 7
  props += std::string("\x03\x10\x34\x12", 4);  // word value
  props += std::string("\x04\x2A\x00\x00\x00\x00\x78\x56\x34\x12", 10);
  props += std::string("\x05\x80\x04\x00xy", 6);  // skipped by its length
  props += std::string("\x01\x00", 2);            // id going down ends the list
  auto p = parse_works_props(props);
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[1].value, 7u);
  EXPECT_EQ(p[2].value, 0x1234u);
  EXPECT_EQ(p[3].value, 0x12345678u);
  EXPECT_EQ(parse_works_props(std::string("\0\0\x01\x01", 4)).size(), 0u);  // bit 0 of the type
  EXPECT_EQ(parse_works_props(std::string("\0\0\x01\x90", 4)).size(), 0u);

  std::string s = plc({0, 5, 9}, {"abcd", "efgh"});
  auto r = read_works_plc(s, 0, s.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->positions, (std::vector<std::uint32_t>{0, 5, 9}));
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[1], (std::pair<std::uint64_t, std::uint64_t>{32, 36}));
  std::string huge(16, '\0');
  put32(huge, 0, 2'000'000);
  EXPECT_FALSE(read_works_plc(huge, 0, huge.size()));
  EXPECT_FALSE(read_works_plc(s, 0, 20));
}

TEST(WorksChunks, IndexWalkIsBounded) {
  // A chain whose next block points back at itself ends after the first block.
  std::string c = contents({{"TEXT", "    ", utf16(u"hi")}});
  put32(c, 24 + 4, 24);
  put16(c, 12, 100);                           // more entries announced than exist
  EXPECT_EQ(read_works_index(c).size(), 64u);  // the block read again, at most 64 times
  EXPECT_EQ(lines(ptest::make_cfb({{"CONTENTS", c, ""}})), Lines{"P hi"});
  put32(c, 24 + 4, 0);  // pointing backwards: the first block only
  EXPECT_EQ(read_works_index(c).size(), 1u);
  // An entry name with a lower-case byte is not recorded.
  std::string bad = contents({{"text", "    ", utf16(u"hi")}});
  EXPECT_TRUE(read_works_index(bad).empty());
  // An entry whose zone passes the stream end is not recorded.
  std::string past = contents({{"TEXT", "    ", utf16(u"hi")}});
  put32(past, 24 + 8 + 20, 1000);
  EXPECT_TRUE(read_works_index(past).empty());
}

}  // namespace
