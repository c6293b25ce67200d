// HWPX packages: section parts and their order, the header's character and paragraph
// properties, tracked changes accepted or rejected, tables by address, drawing objects,
// furniture after the body, and the failures that name the part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vellith-oldwp/nodes.h"
#include "../vellith-packages/zip_writer.h"
#include "vellith/backend/hwp/hwp.h"
#include "vellith/error.h"
#include "vellith/source.h"

using namespace vellith;
using oldwp_test::Lines;

namespace {

// Tests pick entries by id through the pr and cr arguments, so renumbering one changes what
// several tests check. Character id 3 pairs an underline of type NONE with a solid strikeout, and
// id 5 has an underline without a type. Paragraph id 4 has the unreadable level x, id 5 holds its
// heading one element deeper with level +2, and id 6 has type NONE beside a level.
const std::string kHeader = R"(<hh:head xmlns:hh="urn:h"><hh:charProperties>
<hh:charPr id="0"/>
<hh:charPr id="1"><hh:bold/></hh:charPr>
<hh:charPr id="2"><hh:italic/></hh:charPr>
<hh:charPr id="3"><hh:underline type="NONE"/><hh:strikeout shape="SOLID"/></hh:charPr>
<hh:charPr id="4"><hh:underline type="BOTTOM"/></hh:charPr>
<hh:charPr id="5"><hh:underline/></hh:charPr>
</hh:charProperties><hh:paraProperties>
<hh:paraPr id="0"/>
<hh:paraPr id="1"><hh:heading type="NUMBER" level="0"/></hh:paraPr>
<hh:paraPr id="2"><hh:heading type="NUMBER" level="1"/></hh:paraPr>
<hh:paraPr id="3"><hh:heading type="OUTLINE" level="7"/></hh:paraPr>
<hh:paraPr id="4"><hh:heading type="OUTLINE" level="x"/></hh:paraPr>
<hh:paraPr id="5"><hh:x><hh:heading type="BULLET" level="+2"/></hh:x></hh:paraPr>
<hh:paraPr id="6"><hh:heading type="NONE" level="1"/></hh:paraPr>
</hh:paraProperties></hh:head>)";

std::string section(const std::string& body) {
  return R"(<hs:sec xmlns:hs="urn:s" xmlns:hp="urn:p">)" + body + "</hs:sec>";
}
// Both arguments are spliced in as raw XML. That lets a test put several runs, tables or controls
// in one paragraph, but the caller has to pass well-formed markup.
std::string para(const std::string& runs, const std::string& pr = "0") {
  return R"(<hp:p paraPrIDRef=")" + pr + R"(">)" + runs + "</hp:p>";
}
std::string run(const std::string& content, const std::string& cr = "0") {
  return R"(<hp:run charPrIDRef=")" + cr + R"(">)" + content + "</hp:run>";
}
std::string text(const std::string& t, const std::string& cr = "0") { return run("<hp:t>" + t + "</hp:t>", cr); }

// The default of 255 gives the same lines as 0 in TrackedChanges, so tests that do not pass a
// value read tracked changes as accepted.
ReaderOutcome convert(const std::vector<std::pair<std::string, std::string>>& members, std::uint8_t track = 255) {
  return hwp_convert(track, from_bytes("d.hwpx", InputFormat::hwp, ptest::make_zip_of(members)));
}
// A package that converts yields "(converted)" instead of an error text, so a case that should
// have failed shows up as a plain mismatch.
std::string error_of(const std::vector<std::pair<std::string, std::string>>& members) {
  auto r = convert(members);
  return r ? "(converted)" : display(r.error());
}
// The failure check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value. After a failure the empty Lines makes the caller's comparison fail as well.
// Without with_header the package has no header part, so the ids in the body refer to nothing.
Lines lines_of(const std::string& body, std::uint8_t track = 255, bool with_header = true) {
  std::vector<std::pair<std::string, std::string>> m = {{"Contents/section0.xml", section(body)}};
  if (with_header) m.push_back({"Contents/header.xml", kHeader});
  auto r = convert(m, track);
  EXPECT_TRUE(r) << (r ? "" : display(r.error()));
  return r ? oldwp_test::node_lines(*r) : Lines{};
}

TEST(Hwpx, PackageFailures) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> members;
    std::string error;
  };
  // A section part needs a number in its name: section.xml alone counts as no section at all. The
  // second error is given only up to the part's name, since the parser's own detail follows it;
  // that is why the loop compares with starts_with.
  const std::vector<Case> cases = {
      {{{"Contents/header.xml", kHeader}, {"Contents/section.xml", section("")}},
       "parse error: hwpx: no Contents/section*.xml part"},
      {{{"Contents/section0.xml", "<sec><p>"}}, "parse error: hwpx: 'Contents/section0.xml': "},
  };
  for (const Case& c : cases) EXPECT_TRUE(error_of(c.members).starts_with(c.error)) << error_of(c.members);
  auto bad = hwp_convert(0, from_bytes("d.hwpx", InputFormat::hwp, std::string("PK\x03\x04 broken", 11)));
  ASSERT_FALSE(bad);
  EXPECT_EQ(display(bad.error()), "parse error: hwpx: not a readable ZIP package");
  ptest::ZipMember locked{"Contents/section0.xml", section(para(text("x")))};
  // Bit 0 of a ZIP member's flags marks it as encrypted. The content passed in is ordinary XML, so
  // the refusal has to come from the flag.
  locked.flags = 1;
  auto enc = hwp_convert(0, from_bytes("d.hwpx", InputFormat::hwp, ptest::make_zip({locked})));
  ASSERT_FALSE(enc);
  EXPECT_NE(display(enc.error()).find("a password is required"), std::string::npos) << display(enc.error());
}

// The order is numeric: section2 comes before section10, although it is second in the package and
// would also sort second as text. The names without a number or with a capital S are skipped
// without an error.
TEST(Hwpx, SectionsInNumberOrder) {
  auto r = convert({{"Contents/section10.xml", section(para(text("ten")))},
                    {"Contents/section2.xml", section(para(text("two")))},
                    {"Contents/section.xml", section(para(text("none")))},
                    {"Contents/Section1.xml", section(para(text("upper")))}});
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(oldwp_test::node_lines(*r), (Lines{"P two", "P ten"}));
}

TEST(Hwpx, CharacterProperties) {
  // Runs of one paragraph are joined into one line with Markdown marks around the formatted ones.
  // The prefix tells whether any styling was recorded: S for a styled line, P for a plain one. For
  // the underlined case below, the prefix is the only visible trace.
  EXPECT_EQ(lines_of(para(text("plain ") + text("bold", "1") + text(" and ") + text("italic", "2"))),
            (Lines{"S plain **bold** and *italic*"}));
  EXPECT_EQ(lines_of(para(text("struck", "3"))), (Lines{"S ~~struck~~"}));
  // Underline is kept in the style but not marked; "NONE" and a missing type are no underline.
  EXPECT_EQ(lines_of(para(text("under", "4"))), (Lines{"S under"}));
  EXPECT_EQ(lines_of(para(text("no type", "5"))), (Lines{"P no type"}));
  EXPECT_EQ(lines_of(para(text("bold")), 255, false), (Lines{"P bold"}));
  // An id that the header does not define falls back to unformatted text instead of failing the
  // conversion.
  EXPECT_EQ(lines_of(para(text("unknown", "99"))), (Lines{"P unknown"}));
}

TEST(Hwpx, ParagraphPropertiesAndNumbering) {
  auto got = lines_of(para(text("one"), "1") + para(text("one.one"), "2") + para(text("one.two"), "2") +
                      para(text("two"), "1") + para(text("")) + para(text("three"), "1") + para(text("Deep"), "3") +
                      para(text("Bad level"), "4") + para(text("dot"), "5") + para(text("none type"), "6") +
                      para(text("again"), "1"));
  // L+ marks the item that opens a list. The empty paragraph gives no line and does not end the
  // list, so "three" still continues it, while a heading or a plain paragraph does end it, so
  // "dot" and "again" open new ones. Outline levels count from 0 and are capped at 6: level 7
  // would be 8 and gives H6, and the unreadable x counts as 0 and gives H1.
  EXPECT_EQ(got, (Lines{"L+ one", "L one.one", "L one.two", "L two", "L three", "H6 Deep", "H1 Bad level", "L+ dot",
                        "P none type", "L+ again"}));
}

TEST(Hwpx, TrackedChanges) {
  // The deletion opened in the second paragraph stays open until the fourth, so the deletion state
  // has to carry over paragraph ends. When deletions are accepted, the whole third paragraph
  // disappears and leaves no empty line.
  const std::string body =
      para(run("<hp:t>kept <hp:deleteBegin/>gone<hp:deleteEnd/> <hp:insertBegin/>new<hp:insertEnd/> end</hp:t>")) +
      para(run("<hp:t>open <hp:deleteBegin/>cut</hp:t>")) + para(text("still cut")) +
      para(run("<hp:t><hp:deleteEnd/>back</hp:t>"));
  EXPECT_EQ(lines_of(body, 255), (Lines{"P kept new end", "P open", "P back"}));
  EXPECT_EQ(lines_of(body, 0), (Lines{"P kept new end", "P open", "P back"}));
  // Value 1 rejects the changes: deleted text stays and inserted text goes. In both modes the
  // spaces left on either side of a removed part collapse into one.
  EXPECT_EQ(lines_of(body, 1), (Lines{"P kept gone end", "P open cut", "P still cut", "P back"}));
  // Value 2 is refused outright, with an error that names the option, instead of falling back to
  // one of the other modes.
  auto all = convert({{"Contents/section0.xml", section(body)}}, 2);
  ASSERT_FALSE(all);
  EXPECT_EQ(display(all.error()), "unsupported option: hwp: track_changes=all is not implemented by the HWP reader");
}

TEST(Hwpx, InlineElementsOfText) {
  // The tab, the line break and the full-width space each become one space, the hyphen element
  // becomes "-", and markpen passes its text through.
  EXPECT_EQ(lines_of(para(
                run("<hp:t>a<hp:tab/>b<hp:lineBreak/>c<hp:hyphen/>d<hp:fwSpace/>e<hp:markpen>f</hp:markpen></hp:t>"))),
            (Lines{"P a b c-d ef"}));
  EXPECT_EQ(
      lines_of(para(run(R"(<hp:compose composeText="XY"/><hp:equation><hp:script>a+b</hp:script></hp:equation>)"))),
      (Lines{"P XYa+b"}));
  // The sub text is trimmed and follows the main text in parentheses. When it is blank, as in the
  // next check, no empty pair of parentheses is written.
  EXPECT_EQ(lines_of(para(run("<hp:dutmal><hp:mainText>ab</hp:mainText><hp:subText> cd </hp:subText></hp:dutmal>"))),
            (Lines{"P ab (cd)"}));
  EXPECT_EQ(lines_of(para(run("<hp:dutmal><hp:mainText>ab</hp:mainText><hp:subText>  </hp:subText></hp:dutmal>"))),
            (Lines{"P ab"}));
  // Only the default branch of a switch is read; taking both branches would repeat the content.
  EXPECT_EQ(lines_of(para(run(
                "<hp:switch><hp:case><hp:t>no</hp:t></hp:case><hp:default><hp:t>yes</hp:t></hp:default></hp:switch>"))),
            (Lines{"P yes"}));
}

std::string sub(const std::string& t) { return "<hp:subList>" + para(text(t)) + "</hp:subList>"; }

TEST(Hwpx, TablesByAddress) {
  // Cells without an address take the next column of their row, so a and b fill the first row and
  // c, d and e the second. The last cell gives only colAddr 0 and its missing row reads as 0, so f
  // lands on the first row and replaces a, even though it is written in the second.
  const std::string tbl = R"(<hp:tbl rowCnt="2" colCnt="3"><hp:caption>)" + sub("Cap") + "</hp:caption>" +
                          "<hp:tr><hp:tc>" + sub("a") + "</hp:tc><hp:tc>" + sub("b") + "</hp:tc></hp:tr>" +
                          "<hp:tr><hp:tc>" + sub("c") + "</hp:tc><hp:tc>" + sub("d") + "</hp:tc><hp:tc>" + sub("e") +
                          R"(</hp:tc><hp:tc><hp:cellAddr colAddr="0"/>)" + sub("f") + "</hp:tc></hp:tr></hp:tbl>";
  std::vector<std::pair<std::string, std::string>> m = {
      {"Contents/section0.xml", section(para(text("before") + run(tbl) + text("after")))}};
  auto r = convert(m);
  ASSERT_TRUE(r) << display(r.error());
  // A table inside a paragraph splits it: the text before and after becomes two paragraphs, with
  // the table between them in reading order.
  ASSERT_EQ(r->nodes.size(), 3u);
  EXPECT_EQ(r->nodes[0].get<node::Paragraph>()->text, "before");
  const auto* t = r->nodes[1].get<node::Table>();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->table.rows, (std::vector<std::vector<std::string>>{{"f", "b", ""}, {"c", "d", "e"}}));
  EXPECT_EQ(t->table.caption.value_or(""), "Cap");
  EXPECT_EQ(r->nodes[2].get<node::Paragraph>()->text, "after");
}

TEST(HwpTables, GridFromCells) {
  using Rows = std::vector<std::vector<std::string>>;
  // The grid grows to reach the row where a cell starts, not the end of its span. From 2 declared
  // rows, a cell at row 5 gives 6 rows, and its row span of 3 is cut to the 1 row that is left.
  hwp::Cell spanned{5, 0, 3, 1, "x"};
  auto t = hwp::build_hwp_table(2, 1, {spanned}, std::nullopt);
  ASSERT_TRUE(t);
  const auto& rec = t->get<node::Table>()->table;
  EXPECT_EQ(rec.rows.size(), 6u);
  EXPECT_EQ(rec.rows[5][0], "x");
  EXPECT_EQ(rec.rows[4][0], "");
  EXPECT_EQ(rec.explicit_cells->at(0).row_span, 1u);
  // This grid would have 1000 x 1001 = 1,001,000 cells for a single filled one. The builder
  // returns nothing instead of allocating it, and does the same for a table with no cells.
  EXPECT_FALSE(hwp::build_hwp_table(1000, 1001, {hwp::Cell{999, 1000, 1, 1, "far"}}, std::nullopt));
  EXPECT_FALSE(hwp::build_hwp_table(1, 1, {}, std::nullopt));
  // When two cells claim one position, the later text wins in the grid, but both stay in
  // explicit_cells. An empty caption string counts as no caption.
  auto twice = hwp::build_hwp_table(1, 1, {hwp::Cell{0, 0, 1, 1, "first"}, hwp::Cell{0, 0, 1, 1, "second"}}, "");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->get<node::Table>()->table.rows, (Rows{{"second"}}));
  EXPECT_EQ(twice->get<node::Table>()->table.explicit_cells->size(), 2u);
  EXPECT_FALSE(twice->get<node::Table>()->table.caption);
  // Adding 1 or the span to a row of UINT64_MAX wraps around, and a wrapped sum could pass for a
  // small grid. The sizes therefore have to be checked before they are added up.
  hwp::Cell huge{UINT64_MAX, 0, UINT64_MAX, 1, "h"};
  EXPECT_FALSE(hwp::build_hwp_table(0, 0, {huge}, std::nullopt));
}

TEST(Hwpx, DrawingObjectsAndFurniture) {
  const std::string manifest =
      R"(<opf:package xmlns:opf="urn:o"><opf:manifest><opf:item id="img1" href="BinData/a.bin"/></opf:manifest></opf:package>)";
  // The footer and the note are anchored in the first paragraph, yet they have to come out after
  // the second one. The two pictures fail in different ways: img1 resolves through the manifest to
  // bytes that are not an image, and the other id is not in the manifest.
  const std::string body =
      para(text("first") + run(R"(<hp:pic><hp:x><hp:img binaryItemIDRef="img1"/></hp:x></hp:pic>)") +
           run(R"(<hp:pic><hp:img binaryItemIDRef="missing"/></hp:pic>)") +
           run("<hp:rect><hp:drawText>" + sub("in box") + "</hp:drawText></hp:rect>") +
           run(R"(<hp:container><hp:textart text="art&#x240A;work"/></hp:container>)") +
           run("<hp:ctrl><hp:footer>" + sub("foot text") + "</hp:footer><hp:footNote>" + sub("a note") +
               "</hp:footNote></hp:ctrl>")) +
      para(text("second"));
  auto r = convert({{"Contents/section0.xml", section(body)},
                    {"Contents/content.hpf", manifest},
                    {"BinData/a.bin", "not an image"}});
  ASSERT_TRUE(r) << display(r.error());
  Lines got;
  for (const auto& n : r->nodes) {
    if (auto* p = n.get<node::Paragraph>()) got.push_back("P " + p->text);
    if (auto* p = n.get<node::Picture>()) got.push_back(p->image ? "IMG" : "PIC");
    if (auto* l = n.get<node::LabeledText>()) got.push_back(l->label + " " + l->text);
  }
  // A picture whose image cannot be loaded still leaves a node, hence PIC twice and no IMG. The
  // text in the box becomes a paragraph of its own, and the line feed symbol in the text art
  // becomes a space.
  EXPECT_EQ(got, (Lines{"P first", "PIC", "PIC", "P in box", "P art work", "P second", "page_footer foot text",
                        "footnote a note"}));
}

TEST(Hwpx, NestingIsBounded) {
  std::string body = para(text("deep"));
  for (int k = 0; k < 90; ++k)
    body = para(run("<hp:rect><hp:drawText><hp:subList>" + body + "</hp:subList></hp:drawText></hp:rect>") + text("L"));
  auto got = lines_of(body);
  // Without a limit there would be 91 lines, "deep" and 90 times "L". The conversion still
  // succeeds: content below the limit is dropped and the outer levels are kept, so the test gives
  // a range and not an exact count.
  EXPECT_LE(got.size(), 64u);
  EXPECT_GE(got.size(), 20u);  // a paragraph and a drawing object per level count against one limit
}

}  // namespace
