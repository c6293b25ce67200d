// The Keynote reader of the XML form, through the package entry: a two-slide show with titles,
// bodies, a list, a picture, a table and presenter notes; the slide enumeration and size; the
// placeholders, drawables and sticky notes of one slide; list styles through paragraph styles.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "vellith-core/png_write.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/backend/iwork/xml.h"
#include "vellith/source.h"

using namespace vellith;
using namespace vellith::iwork;

namespace {

// Builds small Keynote indexes as strings, zips them in memory and compares what the reader makes
// of them with plain lists of strings. The builders nest: geometry and paragraphs go into shape,
// shapes into drawables, those into a slide, and apxl puts the root element round the lot. One
// route, convert, runs the whole conversion and sees document nodes. The other, read_show, stops
// at read_keynote_xml and sees the KeynoteShow, whose slides item_texts flattens. Each test builds
// its own package, so the tests can run in any order.
const char* kNs =
    "xmlns:sf=\"http://developer.apple.com/namespaces/sf\" xmlns:sfa=\"http://developer.apple.com/namespaces/sfa\" "
    "xmlns:key=\"http://developer.apple.com/namespaces/keynote2\"";

// The body goes in unescaped, so it has to be well-formed XML and can use just the prefixes sf,
// sfa and key that kNs declares.
std::string apxl(const std::string& body) {
  return std::string("<?xml version=\"1.0\"?><key:presentation ") + kNs + ">" + body + "</key:presentation>";
}

// std::to_string writes a double with six decimals, so 40 goes into the XML as "40.000000" and the
// reader has to take decimal numbers.
std::string geometry(double x, double y, double w, double h) {
  return "<sf:geometry><sf:position sfa:x=\"" + std::to_string(x) + "\" sfa:y=\"" + std::to_string(y) +
         "\"/><sf:size sfa:w=\"" + std::to_string(w) + "\" sfa:h=\"" + std::to_string(h) + "\"/></sf:geometry>";
}

// The order of `inner` is document order. The slide tests write drawables out of reading order on
// purpose, to show that the reader sorts them by frame.
std::string drawables(const std::string& inner) {
  return "<key:page><sf:layers><sf:layer><sf:drawables>" + inner + "</sf:drawables></sf:layer></sf:layers></key:page>";
}

// An empty geometry_xml makes a shape without a frame. The paragraphs lie three elements deep here
// but directly under some placeholders below, so paragraphs are looked for at more than one depth.
std::string shape(const std::string& geometry_xml, const std::string& paragraphs) {
  return "<sf:shape>" + geometry_xml + "<sf:text><sf:text-storage><sf:text-body>" + paragraphs +
         "</sf:text-body></sf:text-storage></sf:text></sf:shape>";
}

// A real encoded image of 4 by 4 pixels with 3 channels, 48 equal bytes before encoding. It has to
// be decodable, as the two-slide test expects a picture node that carries an image.
std::string png_bytes() {
  std::vector<uint8_t> pixels(4 * 4 * 3, 90);
  auto png = encode_png_pixels(4, 4, 3, pixels);
  return std::string(png->begin(), png->end());
}

// The string_view points into the local zip, which lives until iwork_convert has returned.
ReaderOutcome convert(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string zip = ptest::make_zip_of(members);
  return iwork_convert(from_bytes("talk.key", InputFormat::key, std::string_view(zip)));
}

// The text of every item of a slide in order, titles marked.
std::vector<std::string> item_texts(const KeynoteSlide& s) {
  std::vector<std::string> out;
  for (const auto& it : s.items) {
    if (const auto* p = std::get_if<IworkParagraph>(&it.block.value)) {
      std::string t = p->heading_kind == 1 ? "title:" : "";
      // A list item shows as "[marker/level]text", such as "[c/1]by style". A paragraph without a
      // list gets no brackets, which is how a test sees that no list style was found.
      if (p->list) t += "[" + p->list->marker + "/" + std::to_string(p->list->level) + "]";
      out.push_back(t + paragraph_text(*p));
    } else if (std::get_if<IworkPicture>(&it.block.value)) {
      out.push_back("picture");
    } else if (std::get_if<TableRecord>(&it.block.value)) {
      out.push_back("table");
    } else {
      // Whatever is not a paragraph, picture or table counts as a chart, so a new kind of block
      // would show up here under that name.
      out.push_back("chart");
    }
  }
  return out;
}

KeynoteShow read_show(const std::string& body, const std::vector<std::pair<std::string, std::string>>& more = {}) {
  // The member name has to match the one given to read_keynote_xml below.
  std::vector<std::pair<std::string, std::string>> members{{"index.apxl", apxl(body)}};
  members.insert(members.end(), more.begin(), more.end());
  auto package = open_zip_package(ptest::make_zip_of(members));
  EXPECT_TRUE(package.has_value());
  auto show = read_keynote_xml(*package, "index.apxl");
  EXPECT_TRUE(show.has_value()) << (show ? "" : display(show.error()));
  // ASSERT macros return void and can't be used in a function with a result. A failed read is
  // therefore recorded by EXPECT, and the caller goes on with an empty show and fails its own
  // checks.
  return show ? std::move(*show) : KeynoteShow{};
}

TEST(KeynoteXml, ATwoSlideShowWithNotes) {
  // The placeholders stand outside the drawables and are drawn in through their IDs. The second
  // paragraph of the notes is blank and must leave no trace in the expected list.
  std::string slide1 =
      "<key:slide><key:title-placeholder sfa:ID=\"t1\">" + geometry(40, 20, 900, 80) +
      "<sf:text><sf:p>Quarterly review</sf:p></sf:text></key:title-placeholder>"
      "<key:body-placeholder sfa:ID=\"b1\">" +
      geometry(40, 150, 900, 400) +
      "<sf:p sf:list-style=\"L\" sf:list-level=\"1\">Revenue up</sf:p>"
      "<sf:p sf:list-style=\"L\" sf:list-level=\"2\">in every region</sf:p></key:body-placeholder>" +
      drawables("<sf:title-placeholder-ref sfa:IDREF=\"t1\"/><sf:body-placeholder-ref sfa:IDREF=\"b1\"/>") +
      "<key:notes><sf:p>Greet the room.</sf:p><sf:p>  </sf:p></key:notes></key:slide>";
  // The picture is written before the text box, but both have y = 200 and the box has the smaller
  // x (40 against 500), so the box comes first in the result. The table at y = 400 follows them.
  std::string slide2 =
      "<key:slide><key:title-placeholder sfa:ID=\"t2\">" + geometry(40, 20, 900, 80) +
      "<sf:p>Details</sf:p></key:title-placeholder>" +
      drawables(
          "<sf:title-placeholder-ref sfa:IDREF=\"t2\"/>"
          "<sf:media>" +
          geometry(500, 200, 100, 100) + "<sf:data sf:path=\"Data/chart.png\"/></sf:media>" +
          shape(geometry(40, 200, 400, 50), "<sf:p>Left box</sf:p>") + "<sf:tabular-info>" +
          geometry(40, 400, 400, 100) +
          "<sf:tabular-model><sf:grid sf:numrows=\"1\" sf:numcols=\"2\"><sf:datasource><sf:t><sf:ct sfa:s=\"k\"/>"
          "</sf:t><sf:n sf:v=\"7\"/></sf:datasource></sf:grid></sf:tabular-model></sf:tabular-info>") +
      "<key:notes><sf:p>Pause here.</sf:p></key:notes></key:slide>";
  // The first label entry belongs to level 0 and has no marker. A paragraph with list-level 1
  // therefore gets the second entry, "•", and one with level 2 the third, "–".
  std::string styles =
      "<sf:liststyle sf:ident=\"L\"><sf:list-label-typeinfo sf:type=\"none\"/>"
      "<sf:list-label-typeinfo><sf:text-label sf:format=\"•\"/></sf:list-label-typeinfo>"
      "<sf:list-label-typeinfo><sf:text-label sf:format=\"–\"/></sf:list-label-typeinfo></sf:liststyle>";
  auto doc = convert({{"index.apxl", apxl("<key:size sfa:w=\"1024\" sfa:h=\"768\"/>" + styles + "<key:slide-list>" +
                                          slide1 + slide2 + "</key:slide-list>")},
                      {"Data/chart.png", png_bytes()}});
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(doc.has_value()) << display(doc.error());
  std::vector<std::string> seen;
  // The lambda calls itself, so it needs a named std::function that it can capture by reference.
  // `pre` carries the indent of the enclosing group and the notes mark down to the printed line.
  std::function<void(const DocNode&, const std::string&)> walk = [&](const DocNode& n, const std::string& pre) {
    if (auto* p = n.get<node::PageInfo>()) seen.push_back(pre + "page " + std::to_string(p->page_no));
    if (n.get<node::PageBreak>()) seen.push_back(pre + "break");
    if (auto* g = n.get<node::Group>()) {
      seen.push_back(pre + *g->name);
      for (const auto& c : g->children) walk(c, pre + "  ");
    }
    if (auto* h = n.get<node::Heading>()) seen.push_back(pre + "heading " + h->text);
    if (auto* t = n.get<node::Paragraph>()) seen.push_back(pre + "text " + t->text);
    if (auto* l = n.get<node::ListItem>()) seen.push_back(pre + "item " + *l->marker + " " + l->text);
    // A picture node can come without image data. The separate word shows whether Data/chart.png
    // was found and decoded.
    if (auto* p = n.get<node::Picture>()) seen.push_back(pre + (p->image ? "picture" : "picture none"));
    if (n.get<node::Table>()) seen.push_back(pre + "table");
    // PagePlaced and NotesNode only wrap another node, so the walk goes on with the inner one; for
    // notes it adds a mark in front.
    if (auto* p = n.get<node::PagePlaced>()) walk(*p->inner, pre);
    if (auto* p = n.get<node::NotesNode>()) walk(*p->inner, pre + "notes: ");
  };
  for (const auto& n : doc->nodes) walk(n, "");
  // Page numbers count from 1 but group names from 0, and the break stands between the two slides
  // with none after the last.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "page 1",
                      "slide-0",
                      "  heading Quarterly review",
                      "  item • Revenue up",
                      "  item – in every region",
                      "  notes: text Greet the room.",
                      "break",
                      "page 2",
                      "slide-1",
                      "  heading Details",
                      "  text Left box",
                      "  picture",
                      "  table",
                      "  notes: text Pause here.",
                  }));
  ASSERT_TRUE(doc->tree);
  EXPECT_EQ(doc->tree->roots.size(), 2u);
}

TEST(KeynoteXml, SlidesAndSize) {
  // `what` names the case in a failure message. The loop uses EXPECT, so one bad case does not
  // hide the ones after it.
  struct Case {
    const char* what;
    std::string body;
    size_t slides;
    // Compared exactly, which is fine because 1920.5 and the whole numbers have exact double
    // values.
    double w, h;
  };
  const std::string one = "<key:slide/>";
  // Where no usable size is found the show is 1024 by 768. In the bad-size case the zero, the
  // negative, the "nan" and the missing height are passed over, " 1920.5 " is read without its
  // blanks, and the later 1 by 1 must not replace the first good size.
  const std::vector<Case> cases = {
      {"no slide list", "<key:size sfa:w=\"800\" sfa:h=\"600\"/>", 0, 800, 600},
      {"two slide lists",
       "<key:slide-list>" + one + one + "</key:slide-list><key:slide-list>" + one + "</key:slide-list>", 3, 1024, 768},
      {"a nested slide is not a slide", "<key:slide-list><x><key:slide/></x>" + one + "</key:slide-list>", 1, 1024,
       768},
      {"bad sizes passed over",
       "<key:size sfa:w=\"0\" sfa:h=\"5\"/><key:size sfa:w=\"-3\" sfa:h=\"5\"/><key:size sfa:w=\"nan\" sfa:h=\"5\"/>"
       "<key:size sfa:w=\"5\"/><key:size sfa:w=\" 1920.5 \" sfa:h=\"1080\"/><key:size sfa:w=\"1\" sfa:h=\"1\"/>",
       0, 1920.5, 1080},
      {"a size deeper down is never used", "<x><key:size sfa:w=\"5\" sfa:h=\"5\"/></x>", 0, 1024, 768},
      {"a size in another namespace", "<sf:size sfa:w=\"5\" sfa:h=\"5\"/>", 0, 1024, 768},
  };
  for (const auto& c : cases) {
    auto show = read_show(c.body);
    EXPECT_EQ(show.slides.size(), c.slides) << c.what;
    EXPECT_EQ(show.width, c.w) << c.what;
    EXPECT_EQ(show.height, c.h) << c.what;
  }
}

TEST(KeynoteXml, SlideContent) {
  struct Case {
    const char* what;
    std::string slide;
    // The expected strings as item_texts writes them. In the duplicate-ID case "late" has no
    // "title:" mark although a title reference points at it, because the element found is the body
    // placeholder.
    std::vector<std::string> items;
    // Sticky notes are kept apart from the items. The paragraphs "a" and " b " are trimmed and
    // joined with one space to "a b", and a note of blanks gives no entry.
    std::vector<std::string> comments;
  };
  // In the rows case the frame tops are 100, 102 and 10. The two that differ by 2 count as one row
  // and are ordered by x, giving "left" before "right"; a plain sort by y would swap them.
  const std::vector<Case> cases = {
      {"a title referenced twice occurs once",
       "<key:title-placeholder sfa:ID=\"t\"><sf:p>T</sf:p></key:title-placeholder>" +
           drawables("<sf:title-placeholder-ref sfa:IDREF=\"t\"/><sf:body-placeholder-ref sfa:IDREF=\"t\"/>"),
       {"title:T"},
       {}},
      {"an unreferenced body placeholder takes its place by frame",
       "<key:body-placeholder sfa:ID=\"b\">" + geometry(0, 10, 5, 5) + "<sf:p>body</sf:p></key:body-placeholder>" +
           drawables(shape(geometry(0, 300, 5, 5), "<sf:p>below</sf:p>")),
       {"body", "below"},
       {}},
      {"a master placeholder is never read",
       drawables("<sf:title-placeholder-ref sfa:IDREF=\"master-title\"/>") +
           "<key:master><key:title-placeholder sfa:ID=\"master-title\"><sf:p>Master</sf:p></key:title-placeholder>"
           "</key:master>",
       {},
       {}},
      {"of two placeholders with one ID only the later is in the table",
       "<key:title-placeholder sfa:ID=\"x\"><sf:p>early</sf:p></key:title-placeholder>"
       "<key:body-placeholder sfa:ID=\"x\"><sf:p>late</sf:p></key:body-placeholder>" +
           drawables("<sf:title-placeholder-ref sfa:IDREF=\"x\"/>"),
       {"late"},
       {}},
      {"a drawable without geometry goes last",
       drawables(shape("", "<sf:p>unplaced</sf:p>") + shape(geometry(500, 500, 1, 1), "<sf:p>placed</sf:p>")),
       {"placed", "unplaced"},
       {}},
      {"rows top to bottom, left to right",
       drawables(shape(geometry(300, 100, 1, 1), "<sf:p>right</sf:p>") +
                 shape(geometry(10, 102, 1, 1), "<sf:p>left</sf:p>") +
                 shape(geometry(10, 10, 1, 1), "<sf:p>top</sf:p>")),
       {"top", "left", "right"},
       {}},
      {"sticky notes",
       drawables("<sf:sticky-note><sf:p>a</sf:p><sf:p> b </sf:p></sf:sticky-note><sf:sticky-note><sf:p> </sf:p>"
                 "</sf:sticky-note>"),
       {},
       {"a b"}},
      {"a table without a grid", drawables("<sf:tabular-info><sf:tabular-model/></sf:tabular-info>"), {}, {}},
      {"a group is read as text: its image is no picture",
       drawables("<sf:group><sf:image><sf:data sf:path=\"Data/x.png\"/></sf:image>" +
                 shape("", "<sf:p>caption</sf:p>") + "</sf:group>"),
       {"caption"},
       {}},
      {"text outside paragraphs is not read", drawables("<sf:shape>loose text</sf:shape>"), {}, {}},
      {"white-space paragraphs give nothing", drawables(shape("", "<sf:p>  </sf:p>")), {}, {}},
  };
  for (const auto& c : cases) {
    auto show = read_show("<key:slide-list><key:slide>" + c.slide + "</key:slide></key:slide-list>");
    // This has to stop the test, as the next lines read slides[0].
    ASSERT_EQ(show.slides.size(), 1u) << c.what;
    EXPECT_EQ(item_texts(show.slides[0]), c.items) << c.what;
    std::vector<std::string> comments;
    for (const auto& k : show.slides[0].comments) comments.push_back(k.text);
    EXPECT_EQ(comments, c.comments) << c.what;
  }
}

TEST(KeynoteXml, ListStylesThroughParagraphStyles) {
  // "leaf" reaches the list of "base" over "mid" and is entered under both its ident and its ID.
  // The second "leaf" has neither parent nor list and must not displace the first. The two loop
  // styles name each other, so the search has to end by itself and leave them out.
  std::string styles =
      "<sf:liststyle sf:ident=\"L\"><sf:list-label-typeinfo><sf:text-label sf:format=\"a\"/></sf:list-label-typeinfo>"
      "<sf:list-label-typeinfo><sf:text-label sf:format=\"b\"/></sf:list-label-typeinfo>"
      "<sf:list-label-typeinfo><sf:text-label sf:format=\"c\"/></sf:list-label-typeinfo></sf:liststyle>"
      "<sf:paragraphstyle sf:ident=\"base\"><sf:listStyle><sf:liststyle-ref sfa:IDREF=\"\"/>"
      "<sf:liststyle-ref sfa:IDREF=\"L\"/></sf:listStyle></sf:paragraphstyle>"
      "<sf:paragraphstyle sf:ident=\"mid\" sf:parent-ident=\"base\"/>"
      "<sf:paragraphstyle sf:ident=\"leaf\" sfa:ID=\"leaf-id\" sf:parent-ident=\"mid\"/>"
      "<sf:paragraphstyle sf:ident=\"leaf\"/>"
      "<sf:paragraphstyle sf:ident=\"loop1\" sf:parent-ident=\"loop2\"/>"
      "<sf:paragraphstyle sf:ident=\"loop2\" sf:parent-ident=\"loop1\"/>";
  // A chain of nine: the list style sits eight links above the start.
  for (int i = 0; i < 8; ++i)
    styles += "<sf:paragraphstyle sf:ident=\"c" + std::to_string(i) + "\" sf:parent-ident=\"" +
              (i == 7 ? std::string("base") : "c" + std::to_string(i + 1)) + "\"/>";
  auto d = detail::parse_xml_document(apxl(styles));
  ASSERT_TRUE(d);
  auto map = collect_paragraph_list_styles(*d, 0);
  // at() throws when the key is missing, so a lost entry fails the test as surely as a wrong value
  // does.
  EXPECT_EQ(map.at("base"), "L");
  EXPECT_EQ(map.at("leaf"), "L");
  EXPECT_EQ(map.at("leaf-id"), "L");
  EXPECT_FALSE(map.contains("loop1"));
  EXPECT_EQ(map.at("c1"), "L");      // seven links up
  EXPECT_FALSE(map.contains("c0"));  // eight links up

  // List-level 2 picks the third label, "c", and is reported as level 1; without a level the first
  // label, "a", is used at level 0. The last paragraph names a list style of its own, which wins
  // over the one of its paragraph style, and as that name is not defined the text stays plain.
  std::string slide = drawables(shape("",
                                      "<sf:p sf:style=\"leaf\" sf:list-level=\"2\">by style</sf:p>"
                                      "<sf:p sf:style=\"leaf\">level zero</sf:p>"
                                      "<sf:p sf:style=\"leaf\" sf:list-style=\"missing\">named elsewhere</sf:p>"));
  auto show = read_show(styles + "<key:slide-list><key:slide>" + slide + "</key:slide></key:slide-list>");
  ASSERT_EQ(show.slides.size(), 1u);
  EXPECT_EQ(item_texts(show.slides[0]),
            (std::vector<std::string>{"[c/1]by style", "[a/0]level zero", "named elsewhere"}));
}

TEST(KeynoteXml, RefusedIndexes) {
  auto doctype = convert({{"index.apxl", "<!DOCTYPE x>" + apxl("")}});
  ASSERT_FALSE(doctype);
  // Only the beginning is compared, so the detail after the last colon is free to change.
  EXPECT_TRUE(display(doctype.error()).starts_with("parse error: iwork: could not parse 'index.apxl': "));
  // A path without a member in the package does not fail the read: the picture stays as an item of
  // the slide.
  auto missing_data =
      read_show("<key:slide-list><key:slide>" + drawables("<sf:image><sf:data sf:path=\"Data/none.png\"/></sf:image>") +
                "</key:slide></key:slide-list>");
  ASSERT_EQ(missing_data.slides.size(), 1u);
  EXPECT_EQ(item_texts(missing_data.slides[0]), (std::vector<std::string>{"picture"}));
}

}  // namespace
