// Notes and conversations of worksheets: legacy notes, threaded messages in reply order, time
// stamps, persons, and the part a sheet's own relationship names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vellith-packages/zip_writer.h"
#include "vellith/backend/sheets/xlsx.h"
#include "vellith/backend/sheets/xlsx_comments.h"
#include "vellith/source.h"

namespace vellith {
namespace {

using namespace vellith::sheets;
using Members = std::vector<std::pair<std::string, std::string>>;

std::string threaded(const std::string& body) {
  return R"(<ThreadedComments xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments">)" +
         body + "</ThreadedComments>";
}

// An empty parent or time leaves the attribute out altogether, which is how the tests make a root
// or a message without a time. The text goes in unescaped.
std::string message(const std::string& ref, const std::string& id, const std::string& parent, const std::string& dt,
                    const std::string& text, const std::string& person = "p1") {
  std::string s = "<threadedComment ref=\"" + ref + "\" id=\"" + id + "\" personId=\"" + person + "\"";
  if (!parent.empty()) s += " parentId=\"" + parent + "\"";
  if (!dt.empty()) s += " dT=\"" + dt + "\"";
  return s + "><text>" + text + "</text></threadedComment>";
}

// Reduces a thread to its texts, so that one comparison checks both the order and the number of
// messages.
std::vector<std::string> texts(const std::vector<ThreadMessage>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.text);
  return out;
}

TEST(SheetComments, TimeStamps) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The fraction is brought to three digits: .12 becomes .120, a missing one .000, and .123456
  // becomes .123. A final Z turns into +00:00, while a time without a zone stays without one.
  for (const Case& c : std::vector<Case>{{"2024-03-01T10:20:30.12Z", "2024-03-01T10:20:30.120+00:00"},
                                         {"2024-03-01T10:20:30Z", "2024-03-01T10:20:30.000+00:00"},
                                         {"2024-03-01T10:20:30.123456", "2024-03-01T10:20:30.123"},
                                         {"2020-12-14T10:54:58.70", "2020-12-14T10:54:58.700"}})
    EXPECT_EQ(normalise_comment_time(c.in), c.out) << c.in;
}

TEST(SheetComments, ThreadOrder) {
  // Maps person ids to display names. Only p1 is known here, so a message by "nobody" tests the
  // fallback name.
  Persons persons{{"p1", "Ann"}};
  // A root at 10:00, replies at 10:05 and 10:01, a reply to the 10:01 reply, a timeless reply,
  // a reply to a message not in the part (a root), and two messages that answer each other.
  std::string xml =
      threaded(message("A1", "r", "", "2024-01-01T10:00:00Z", "root") +
               message("A1", "late", "r", "2024-01-01T10:05:00Z", "reply 10:05") +
               message("A1", "early", "r", "2024-01-01T10:01:00Z", "reply 10:01") +
               message("A1", "deep", "early", "2024-01-01T10:09:00Z", "reply to 10:01") +
               message("A1", "untimed", "r", "", "no time") +
               message("A1", "orphan", "gone", "2024-01-01T09:00:00Z", "orphan root", "nobody") +
               message("A1", "x", "y", "2024-01-01T08:00:00Z", "loop x") +
               message("A1", "y", "x", "2024-01-01T08:01:00Z", "loop y") + message("B2", "b", "", "", "other cell"));
  // The result is keyed by cell reference, with the messages of one cell already in display order.
  ThreadedComments t = read_threaded_comments(xml, persons);
  ASSERT_EQ(t.count("A1"), 1u);
  // Roots go by time, so the orphan of 09:00 precedes the root of 10:00. Replies follow their
  // parent depth first: the 10:09 answer comes right after the 10:01 reply it belongs to, before
  // the 10:05 one. A reply without a time goes last among its siblings. The two messages that
  // answer each other hang under no root; they are added at the end, although their times are the
  // earliest.
  EXPECT_EQ(texts(t["A1"]), (std::vector<std::string>{"orphan root", "root", "reply 10:01", "reply to 10:01",
                                                      "reply 10:05", "no time", "loop x", "loop y"}));
  EXPECT_EQ(t["A1"][0].author, "Unknown");  // person id not in the map
  EXPECT_EQ(t["A1"][1].author, "Ann");
  EXPECT_EQ(t["A1"][1].time, std::optional<std::string>("2024-01-01T10:00:00.000+00:00"));
  EXPECT_EQ(texts(t["B2"]), (std::vector<std::string>{"other cell"}));
}

TEST(SheetComments, LegacyNotes) {
  // The first note is split into two runs. The other two have author ids outside the list of two
  // authors, one too large and one negative.
  std::string xml = R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                    R"(<authors><author>A</author><author>B</author></authors><commentList>)"
                    R"(<comment ref="B3" authorId="0"><text><r><t>Hello</t></r><r><t>World</t></r></text></comment>)"
                    R"(<comment ref="C1" authorId="5"><text><t> far </t></text></comment>)"
                    R"(<comment ref="C2" authorId="-1"><text><t>minus</t></text></comment>)"
                    R"(</commentList></comments>)";
  auto notes = read_legacy_comments(xml);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].author, "A");
  // Runs are joined with nothing between them.
  EXPECT_EQ(notes[0].text, "HelloWorld");
  // An author id outside the list gives an empty name, and the note itself is kept.
  EXPECT_EQ(notes[1].author, "");
  // Spaces at both ends of the text are removed.
  EXPECT_EQ(notes[1].text, "far");
  EXPECT_EQ(notes[2].author, "");
  // Input that starts with a document type declaration gives an empty list, not an error.
  EXPECT_TRUE(read_legacy_comments("<!DOCTYPE x><comments/>").empty());
}

const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string rels(const std::vector<std::tuple<std::string, std::string, std::string>>& list) {
  std::string s =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  // The threadedComment relationship has a different type prefix from the others, so it is picked
  // by name here. Ids and targets are written unescaped.
  for (const auto& [id, type, target] : list)
    s += "<Relationship Id=\"" + id + "\" Type=\"" +
         (type == "threadedComment" ? std::string("http://schemas.microsoft.com/office/2017/10/relationships/")
                                    : std::string(kRelType)) +
         type + "\" Target=\"" + target + "\"/>";
  return s + "</Relationships>";
}

// The list has the single author Leg, which is why note() uses author id 0.
std::string legacy(const std::string& body) {
  return R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><authors><author>Leg</author>)"
         R"(</authors><commentList>)" +
         body + "</commentList></comments>";
}

std::string note(const std::string& ref, const std::string& text) {
  return "<comment ref=\"" + ref + "\" authorId=\"0\"><text><t>" + text + "</t></text></comment>";
}

// A chart sheet first, then a worksheet whose conversations sit in threadedComment2.xml, named
// by its relationship; threadedComment1.xml belongs to nobody.
Members workbook() {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Tests replace members by index: 5 is the worksheet's relationships and 6 the legacy notes. The
  // target ../threaded/talk2.xml is relative to xl/worksheets and so names xl/threaded/talk2.xml,
  // a path that can be found through the relationship but not by a numbered name. The worksheet is
  // second in the sheet list although its file is sheet1.xml, so counting sheets would not lead to
  // it either.
  return {
      {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"Chart\" sheetId=\"1\" r:id=\"rId2\"/>"
                              "<sheet name=\"Data\" sheetId=\"2\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                           {"rId2", "chartsheet", "chartsheets/sheet1.xml"},
                                           {"rId3", "person", "persons/people.xml"}})},
      {"xl/persons/people.xml",
       R"(<personList xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments">)"
       R"(<person displayName="Ann" id="p1"/><person displayName="Bob" id="p2"/></personList>)"},
      {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main +
                                       "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c>"
                                       "</row></sheetData></worksheet>"},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels({{"rId1", "comments", "../comments1.xml"}, {"rId2", "threadedComment", "../threaded/talk2.xml"}})},
      {"xl/comments1.xml",
       legacy(note("B1", "[Threaded comment] stale copy") + note("A1", "plain note") + note("Sheet2!A1", "elsewhere"))},
      {"xl/threaded/talk2.xml", threaded(message("B1", "m1", "", "2024-01-01T10:00:00Z", "question") +
                                         message("B1", "m2", "m1", "2024-01-01T11:00:00.5Z", "answer", "p2") +
                                         message("A9", "m3", "", "", "no note for this cell"))},
      {"xl/threadedComments/threadedComment1.xml", threaded(message("A1", "z", "", "", "wrong part"))},
  };
}

TEST(SheetComments, WorkbookConversations) {
  auto out = xlsx_convert(from_bytes("talk.xlsx", InputFormat::xlsx, ptest::make_zip_of(workbook())));
  ASSERT_TRUE(out) << display(out.error());
  std::vector<std::pair<std::string, std::string>> comments;
  // Comments are looked for among the top-level nodes only, in document order.
  for (const auto& n : out->nodes)
    if (const auto* c = n.get<node::Comment>()) comments.emplace_back(c->name, c->text);
  // The notes decide which cells get comments, and a conversation on the same cell replaces the
  // note's text, so "stale copy" is gone and B1 gives one comment for each message. The note on
  // Sheet2!A1 and the conversation on A9, which has no note, give nothing. A1 comes before B1
  // although the notes part lists B1 first. The half second .5 is written as .500.
  EXPECT_EQ(comments, (std::vector<std::pair<std::string, std::string>>{
                          {"comment-Data-A1", "[author: Leg]: plain note"},
                          {"comment-Data-B1", "[author: Ann, time: 2024-01-01T10:00:00.000+00:00]: question"},
                          {"comment-Data-B1", "[author: Bob, time: 2024-01-01T11:00:00.500+00:00]: answer"},
                      }));
}

// Two legacy parts with notes on one cell, one of them a conversation of two messages: the lines
// interleave by line number, the first part's line first.
TEST(SheetComments, NotesOnOneCellInterleaveByLine) {
  Members members = workbook();
  // The second notes part is listed before the conversation, and its id is higher; the notes parts
  // are expected in the order comments1, comments2.
  members[5].second = rels({{"rId1", "comments", "../comments1.xml"},
                            {"rId3", "comments", "../comments2.xml"},
                            {"rId2", "threadedComment", "../threaded/talk2.xml"}});
  // The new part has a note on B1 and none on A1, so all output below belongs to one cell.
  members[6].second = legacy(note("B1", "first part"));
  members.push_back({"xl/comments2.xml", legacy(note("B1", "second part"))});
  auto out = xlsx_convert(from_bytes("talk.xlsx", InputFormat::xlsx, ptest::make_zip_of(members)));
  ASSERT_TRUE(out) << display(out.error());
  std::vector<std::string> texts;
  for (const auto& n : out->nodes)
    if (const auto* c = n.get<node::Comment>()) texts.push_back(c->text);
  // Both notes sit on B1, which has a conversation: each note gives its two message lines.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "[author: Ann, time: 2024-01-01T10:00:00.000+00:00]: question",
                       "[author: Ann, time: 2024-01-01T10:00:00.000+00:00]: question",
                       "[author: Bob, time: 2024-01-01T11:00:00.500+00:00]: answer",
                       "[author: Bob, time: 2024-01-01T11:00:00.500+00:00]: answer",
                   }));
  // Without the conversation the two legacy lines keep part order.
  members[5].second = rels({{"rId1", "comments", "../comments1.xml"}, {"rId3", "comments", "../comments2.xml"}});
  out = xlsx_convert(from_bytes("talk.xlsx", InputFormat::xlsx, ptest::make_zip_of(members)));
  ASSERT_TRUE(out) << display(out.error());
  // The list is used again, so the lines of the first conversion have to go.
  texts.clear();
  for (const auto& n : out->nodes)
    if (const auto* c = n.get<node::Comment>()) texts.push_back(c->text);
  // With no conversation to replace them, the notes show their own text and author, one line each.
  EXPECT_EQ(texts, (std::vector<std::string>{"[author: Leg]: first part", "[author: Leg]: second part"}));
}

TEST(SheetComments, ConversationsWithoutNotesAreNotShown) {
  Members members = workbook();
  // Leaves the worksheet with a conversation but no notes part. Messages are shown through the
  // note on their cell, so neither B1 nor A9 gives a comment.
  members[5].second = rels({{"rId2", "threadedComment", "../threaded/talk2.xml"}});
  auto out = xlsx_convert(from_bytes("talk.xlsx", InputFormat::xlsx, ptest::make_zip_of(members)));
  ASSERT_TRUE(out) << display(out.error());
  for (const auto& n : out->nodes) EXPECT_FALSE(n.get<node::Comment>());
}

}  // namespace
}  // namespace vellith
