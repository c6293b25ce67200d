// StarOffice 5 documents: stream choice and refusals, StarWriter record walks, StarDraw pages
// with their text objects, notes pages and indented paragraphs as list items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vellith-packages/cfb_writer.h"
#include "nodes.h"
#include "vellith/backend/staroffice5/staroffice5.h"
#include "vellith/error.h"
#include "vellith/source.h"

using namespace vellith;
using oldwp_test::Lines;

namespace {

// Low byte first, the opposite of the Palm files; values over 16 bits lose their upper part.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A record: type, 24-bit length, flag byte with `skip` unread bytes, then the rest of the body.
std::string record(char type, std::string_view rest, unsigned skip = 0) {
  // The first body byte tells the reader how many bytes to pass over before the real content; they
  // are filled with 'z' so that reading them as a length or text would show.
  std::string body(1, static_cast<char>(skip));
  body += std::string(skip, 'z');
  body += rest;
  // The length covers the whole record, type and length bytes included: for the text "a" the body
  // is 1 + 2 + 1 = 4 bytes and the length 8.
  auto r = static_cast<std::uint32_t>(body.size() + 4);
  std::string s(1, type);
  s += static_cast<char>(r & 0xFF);
  s += static_cast<char>((r >> 8) & 0xFF);
  s += static_cast<char>((r >> 16) & 0xFF);
  return s + body;
}
// The text's own 16-bit length comes after the skipped bytes, so a reader that ignores `skip`
// takes "zz" for the length.
std::string text_record(std::string_view text, unsigned skip = 0) {
  return record('T', le16(static_cast<unsigned>(text.size())) + std::string(text), skip);
}

// The stream header SW?HDR and two bytes before the records.
std::string writer(std::string_view records) { return std::string("SW5HDR\0\0", 8) + std::string(records); }

ReaderOutcome convert(const std::string& bytes) {
  return staroffice5_convert(from_bytes("s.sdw", InputFormat::staroffice5, bytes));
}
std::string error_of(const std::string& bytes) {
  auto r = convert(bytes);
  return r ? "(converted)" : display(r.error());
}
Lines lines(const std::string& bytes) {
  auto r = convert(bytes);
  EXPECT_TRUE(r) << (r ? "" : display(r.error()));
  return r ? oldwp_test::node_lines(*r) : Lines{};
}
std::string writer_cfb(const std::string& stream) { return ptest::make_cfb({{"StarWriterDocument", stream, ""}}); }

TEST(StarOffice5, StreamChoiceAndRefusals) {
  EXPECT_EQ(error_of("not a compound file"), "parse error: staroffice: not an OLE2 compound file");
  EXPECT_EQ(error_of(ptest::make_cfb({{"StarCalcDocument", "x", ""}})),
            "parse error: staroffice: StarCalc spreadsheets (.sdc) are not supported yet \u2014 open the file in "
            "LibreOffice and save as .ods");
  EXPECT_EQ(error_of(ptest::make_cfb({{"Other", "x", ""}})),
            "parse error: staroffice: no StarWriterDocument or StarDrawDocument3 stream \u2014 not a StarOffice 5 "
            "writer/draw/impress document");
  // An X in place of the H is enough to refuse the stream, before any record is looked at.
  EXPECT_EQ(error_of(writer_cfb("SW5XDR\0\0")),
            "parse error: staroffice: StarWriterDocument stream without an SW*HDR header");
  // With both streams present the writer one is used. The other is a bare "DrPg" tag, which would
  // give no page.
  EXPECT_EQ(lines(ptest::make_cfb(
                {{"StarWriterDocument", writer(text_record("writer")), ""}, {"StarDrawDocument3", "DrPg", ""}})),
            Lines{"P writer"});
}

TEST(StarOffice5, WriterRecords) {
  struct Case {
    const char* what;
    std::string records;
    Lines want;
  };
  std::string deep = text_record("deep");
  // Each turn wraps the record so far as the only content of a new one and adds 5 bytes. 30 levels
  // go beyond the depth that is followed, while the lengths stay correct, so the walk can step
  // over it and still reach "top".
  for (int i = 0; i < 30; ++i) deep = record('N', deep);
  // StarWriter text is trimmed but not escaped: "_" and "&" come out as they are, unlike in the
  // Palm and printer tests. The three garbage bytes sit where the first record is expected, so the
  // walk must be tried again from later starts.
  const Case cases[] = {
      {"texts in order, nested",
       record('P', text_record("one") + record('Q', text_record("two", 3))) + text_record("three"),
       {"P one", "P two", "P three"}},
      {"text kept unescaped and trimmed", text_record("  a_b & c  "), {"P a_b & c"}},
      {"blank text adds nothing", text_record("   ") + text_record("x"), {"P x"}},
      {"Windows-1252", text_record("caf\xE9 \x93q\x94"), {"P caf\u00E9 \u201Cq\u201D"}},
      {"too deep adds nothing but the parent counts", deep + text_record("top"), {"P top"}},
      {"garbage before the records is searched past",
       std::string("\x01\x02\x03", 3) + text_record("found"),
       {"P found"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(writer_cfb(writer(c.records))), c.want) << c.what;
  // Records that do not end exactly at the stream end fail at every start.
  EXPECT_EQ(error_of(writer_cfb(writer(text_record("x") + "T\x09"))),
            "parse error: staroffice: no text records found in the StarWriter document");
  std::vector<std::string> out;
  std::string one = text_record("a");
  // The record is 8 bytes long and must end exactly at the given end; with an end of 7 it would
  // run over, and the walk reports failure.
  EXPECT_TRUE(parse_sw_records(one, 0, one.size(), 0, out));
  EXPECT_FALSE(parse_sw_records(one, 0, one.size() - 1, 0, out));
}

// A text object: magic, 2 bytes, body length, body (5 bytes, paragraph count, paragraphs).
struct Para {
  // The style name also decides whether a page is kept: "~LT~Notizen" in it marks a notes page.
  std::string text, style;
  int depth = -1;  // -1: no depth item
};
std::string text_object(const std::vector<Para>& paras, int count = -1) {
  std::string body(5, '\0');
  // A given count overrides the real number of paragraphs, so a test can declare more than the
  // body holds.
  body += le16(count < 0 ? static_cast<unsigned>(paras.size()) : static_cast<unsigned>(count));
  for (const auto& p : paras) {
    body += le16(static_cast<unsigned>(p.text.size())) + p.text;
    body += le16(static_cast<unsigned>(p.style.size())) + p.style;
    body += le16(0xAFFE);
    if (p.depth < 0) {
      // One item of three values that has nothing to do with depth, so the reader must step over
      // it and find none.
      body += le16(1) + le16(100) + le16(0) + le16(7);
    } else {
      // Two items with the same id 3997, first with value 9, then with the wanted depth. The later
      // one must win: if 9 did, "back" with depth 0 would come out as a list item.
      body += le16(2) + le16(3997) + le16(0) + le16(9) + le16(3997) + le16(0) + le16(static_cast<unsigned>(p.depth));
    }
    body += le16(0);
  }
  // This length counts the body alone, whereas chunk() below includes its own 10 header bytes.
  return le32(0x42345678) + le16(0) + le32(static_cast<std::uint32_t>(body.size())) + body;
}
std::string chunk(std::string_view tag, std::string_view content) {
  std::string c(tag);
  // The explicit length keeps the NUL, which would otherwise end the string after one byte and
  // shift the length field.
  c += std::string("\x01\x00", 2);
  // Four tag bytes, two more and four for the length make 10, so a page holding only "DrOb" has
  // length 14. The next chunk is found from this value.
  c += le32(static_cast<std::uint32_t>(10 + content.size()));
  return c + std::string(content);
}
std::string draw_cfb(const std::string& stream) { return ptest::make_cfb({{"StarDrawDocument3", stream, ""}}); }

TEST(StarOffice5, DrawPages) {
  // Depth 1 or more makes a list item, depth 0 or no depth a paragraph. "back" ends the list, so
  // "deeper" starts a new one, and the blank paragraph is dropped.
  std::string page1 = chunk(
      "DrPg",
      "DrOb" +
          text_object(
              {{"Title", "s"}, {"one", "s", 1}, {"two", "s", 1}, {"back", "s", 0}, {"deeper", "s", 2}, {"  ", "s"}}));
  std::string notes = chunk("DrPg", "DrOb" + text_object({{"note", "x~LT~Notizen"}}));
  std::string master = chunk("DrMP", "DrOb" + text_object({{"master", "s"}}));
  // A page chunk without a "DrOb" tag: its text object is not read and the page gets no heading.
  std::string no_objects = chunk("DrPg", text_object({{"hidden", "s"}}));
  // The first object declares 5 paragraphs but holds one, so it is dropped whole and the search
  // goes on to the next object. The "xx" shows that "DrOb" need not come first.
  std::string page2 = chunk("DrPg", "xxDrOb" + text_object({{"bad", "s"}}, 5) + text_object({{"good & _", "s"}}));
  // Skipped pages use up no number: notes and no_objects lie between the two content pages, yet
  // the second is still page-2.
  EXPECT_EQ(lines(draw_cfb(master + page1 + notes + no_objects + "junk" + page2)),
            (Lines{"H1 page-1", "P Title", "L+ one", "L two", "P back", "L+ deeper", "H1 page-2", "P good & _"}));
  auto doc = convert(draw_cfb(page1));
  ASSERT_TRUE(doc);
  // Node 5 is "deeper", after the heading, "Title", "one", "two" and "back". Its depth 2 becomes
  // level 1, so levels count from 0.
  EXPECT_EQ(doc->nodes[5].get<node::ListItem>()->level, 1);
  EXPECT_EQ(error_of(draw_cfb("no chunks here")),
            "parse error: staroffice: no DrPg page chunks in the StarDraw document");
  // The page chunks are there but none has content, which is a different error from finding no
  // chunk at all.
  EXPECT_EQ(error_of(draw_cfb(notes + no_objects)),
            "parse error: staroffice: no content pages in the StarDraw document");
}

}  // namespace
