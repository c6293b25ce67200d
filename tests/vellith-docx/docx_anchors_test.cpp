// Bookmark anchors and internal links, the anchor forms of names and heading texts, and the
// drawing theme with the document's default font size.
#include <gtest/gtest.h>

#include "support.h"
#include "vellith/backend/docx/anchors.h"
#include "vellith/backend/ooxml/drawing_theme.h"

using namespace vellith;
using dtest::convert;
using dtest::Parts;

namespace {

// Outline levels count from 0, so Outlined, with level 1, gives a heading of level 2. Sub is a
// title style by its name, and SubChild is one only through basedOn; both carry an outline level
// that would otherwise make them headings.
const std::string kStyles =
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
    "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Outlined\"><w:name w:val=\"Outlined\"/>"
    "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Sub\"><w:name w:val=\"Subtitle\"/>"
    "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"SubChild\"><w:name w:val=\"Lead\"/><w:basedOn w:val=\"Sub\"/>"
    "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>";

// Just the start tag, with the same id each time: the tests tell bookmarks apart by name alone.
std::string mark(const std::string& name) { return "<w:bookmarkStart w:id=\"0\" w:name=\"" + name + "\"/>"; }

// `inner` is placed as raw XML, so runs, bookmarks and hyperlinks can be combined freely. Without
// a style the paragraph properties are left out altogether.
std::string para(const std::string& inner, const std::string& style = {}) {
  return "<w:p>" + (style.empty() ? std::string() : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") + inner +
         "</w:p>";
}

// The text is not escaped, so it must not contain markup characters. xml:space keeps spaces at its
// ends.
std::string text_run(const std::string& t) { return "<w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r>"; }

// Each text item's text with its anchors, "text [a b]".
std::vector<std::string> anchored(const VellithDocument& d) {
  std::vector<std::string> out;
  if (!d.tree) return out;
  for (const auto& n : d.tree->nodes)
    if (const auto* t = std::get_if<item::Text>(&n.item); t && !n.anchors.empty()) {
      // Items without anchors are left out, so an expected list also states which paragraphs must
      // have none, such as the one before a bookmark that moves on to the next.
      std::string line = t->text + " [";
      for (size_t k = 0; k < n.anchors.size(); ++k) line += (k ? " " : "") + n.anchors[k];
      out.push_back(line + "]");
    }
  return out;
}

// Keyed by the item's text, so the texts in a test document must differ. A text without a link
// gets \"(none)\", which is distinct from the empty string that a lookup of a missing text yields.
std::map<std::string, std::string> links(const VellithDocument& d) {
  std::map<std::string, std::string> out;
  if (!d.tree) return out;
  for (const auto& n : d.tree->nodes)
    if (const auto* t = std::get_if<item::Text>(&n.item))
      out[t->text] = t->hyperlink ? *t->hyperlink : std::string("(none)");
  return out;
}

TEST(DocxAnchors, SlugsOfNamesAndHeadings) {
  struct Case {
    // `slug` keeps case and turns each other character into a hyphen, so the space and bracket in
    // \"1 (a\" give two. `heading` lowers case, drops what comes before the first letter, joins
    // words by single hyphens and falls back to \"section\" when nothing is left.
    std::string in, slug, heading;
  } cases[] = {
      {"Table 1 (a)", "Table-1--a-", "table-1-a"},
      {"_Toc123", "_Toc123", "toc123"},
      {"\xC3\x9C"
       "ber \xC3\x9F!",
       "\xC3\x9C"
       "ber-\xC3\x9F-",
       "\xC3\xBC"
       "ber-\xC3\x9F"},
      {"12. 3", "12.-3", "section"},
      {"2 Results and  discussion", "2-Results-and--discussion", "results-and-discussion"},
      {"a.b_c-d", "a.b_c-d", "a.b_c-d"},
      {"\xE0\xA5\xA7 x", "\xE0\xA5\xA7-x", "x"},  // a Devanagari digit is a digit, not a letter
      {"", "", "section"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(docx::anchor_slug(c.in), c.slug) << c.in;
    EXPECT_EQ(docx::heading_anchor_slug(c.in), c.heading) << c.in;
  }
  // The literal is split because b is a hexadecimal digit and would be read as part of the \\xFF
  // escape. The split literals in the table have the same reason.
  EXPECT_EQ(docx::anchor_slug("a\xFF"
                              "b"),
            "a-b");  // an invalid byte is another character
}

// A bookmark in a heading takes its anchor from the heading's text, elsewhere from its own name.
// Anchors already taken count too: \"intro-part\" gets -1 because the heading \"Intro Part\" has
// produced that anchor before it.
TEST(DocxAnchors, BookmarksGetAnchorsOnTheirParagraphs) {
  struct Case {
    const char* what;
    std::string body;
    // An empty list means that no text item has an anchor. For the bookmark at the end of a cell
    // this also says that it does not move on to the paragraph after the table.
    std::vector<std::string> want;
  } cases[] = {
      {"two bookmarks in one heading share its anchor; a third elsewhere with the same base gets -1",
       para(mark("one") + mark("two") + text_run("Intro Part"), "Heading1") + para(mark("intro-part") + text_run("x")),
       {"Intro Part [intro-part]", "x [intro-part-1]"}},
      {"_GoBack is never an anchor; a name that only begins with it is",
       para(mark("_GoBack") + text_run("a")) + para(mark("_GoBackX") + text_run("b")),
       {"b [_GoBackX]"}},
      {"a bookmark between paragraphs goes to the next one",
       para(text_run("first")) + mark("between") + para(text_run("second")),
       {"second [between]"}},
      {"headings without letters are section, section-1",
       para(mark("h1") + text_run("1.2"), "Heading1") + para(mark("h2") + text_run("3"), "Heading1"),
       {"1.2 [section]", "3 [section-1]"}},
      {"the same name twice keeps the first anchor, which both paragraphs then name",
       para(mark("dup") + text_run("a")) + para(mark("dup") + text_run("b")),
       {"a [dup]", "b [dup]"}},
      {"equal bases count on: -1, -2, -3",
       para(mark("a b") + mark("a?b") + mark("a-b") + mark("a/b") + text_run("t")),
       {"t [a-b a-b-1 a-b-2 a-b-3]"}},
      {"an outline level makes a heading by default",
       para(mark("o") + text_run("Outlined Title"), "Outlined"),
       {"Outlined Title [outlined-title]"}},
      {"a bookmark after the last paragraph of a cell is passed over",
       "<w:tbl><w:tr><w:tc>" + para(text_run("cell")) + mark("late") + "</w:tc></w:tr></w:tbl>" +
           para(text_run("after")),
       {}},
  };
  for (const auto& c : cases) {
    Parts parts;
    // Needed in each case, since the heading paragraphs name styles that are defined only here.
    parts.styles = kStyles;
    parts.body = c.body;
    EXPECT_EQ(anchored(convert(parts)), c.want) << c.what;
  }
}

TEST(DocxAnchors, InternalLinksNameTheBookmarksAnchor) {
  Parts parts;
  parts.styles = kStyles;
  // The third link combines this relationship's target with its own w:anchor, which is appended
  // after a #.
  parts.rels = {{"rL", "hyperlink", "https://example.org/page", "external"}};
  parts.body = para(mark("_Ref1") + text_run("Methods used"), "Heading1") +
               para("<w:hyperlink w:anchor=\"_Ref1\">" + text_run("see methods") + "</w:hyperlink>") +
               para("<w:hyperlink w:anchor=\"nowhere\">" + text_run("dangling") + "</w:hyperlink>") +
               para("<w:hyperlink r:id=\"rL\" w:anchor=\"part\">" + text_run("outside") + "</w:hyperlink>");
  // Not const, because operator[] on a map may insert.
  auto l = links(convert(parts));
  // The link names the bookmark, but the result carries the anchor made from the heading's text,
  // so the name _Ref1 has to be looked up and not turned into a slug.
  EXPECT_EQ(l["see methods"], "#methods-used");
  // A link to a bookmark that does not exist loses its target, while its text stays in the
  // document.
  EXPECT_EQ(l["dangling"], "(none)");
  EXPECT_EQ(l["outside"], "https://example.org/page#part");
}

TEST(DocxAnchors, OutlineHeadingsFollowTheOption) {
  Parts parts;
  parts.styles = kStyles;
  parts.body = para(text_run("By outline"), "Outlined");
  DocxOptions off;
  off.outline_level_headings = false;
  // The heading of level 2 sits inside two nested sections although no heading of level 1 comes
  // before it. With the option off the same paragraph is plain text.
  EXPECT_EQ(dtest::outline(convert(parts)),
            "<section header-0>\n  <section header-1>\n    section_header:2 By outline\n");
  EXPECT_EQ(dtest::outline(convert(parts, off)), "text By outline\n");
  // A title style (or a style based on one) with an outline level is no heading.
  parts.body = para(text_run("Sub"), "Sub") + para(text_run("Lead"), "SubChild");
  EXPECT_EQ(dtest::outline(convert(parts)), "text Sub\ntext Lead\n");
}

TEST(DrawingTheme, ColoursLineWidthsAndFontSize) {
  const std::string theme =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
      "<a:clrScheme name=\"x\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
      "<a:lt1><a:sysClr val=\"window\"/></a:lt1>"
      "<a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1>"
      "<a:accent2><a:sysClr val=\"x\"/><a:srgbClr val=\"ED7D31\"/></a:accent2></a:clrScheme>"
      "<a:clrScheme name=\"later\"><a:dk2><a:srgbClr val=\"111111\"/></a:dk2></a:clrScheme>"
      "<a:fmtScheme><a:lnStyleLst><a:ln w=\"6350\"/><a:ln/><a:ln w=\"wide\"/><a:other w=\"1\"/></a:lnStyleLst>"
      "<a:lnStyleLst><a:ln w=\"1\"/></a:lnStyleLst></a:fmtScheme></a:themeElements></a:theme>";
  DrawingTheme t = read_drawing_theme(theme);
  // lt1 is missing because its system colour has no lastClr. accent2 has none either, but the
  // srgbClr beside it supplies the value. dk2 is missing because only the first colour scheme
  // counts.
  std::map<std::string, std::string> colours{{"dk1", "000000"}, {"accent1", "4472C4"}, {"accent2", "ED7D31"}};
  EXPECT_EQ(t.scheme_colours, colours);
  // A line with no width and one whose width is not a number both get 9525. The element that is
  // not a:ln is passed over, and the second list is ignored.
  EXPECT_EQ(t.line_widths, (std::vector<double>{6350.0, 9525.0, 9525.0}));
  EXPECT_EQ(t.default_font_size, 10.0);

  // XML that does not parse gives an empty theme with the default font size, not an error.
  DrawingTheme broken = read_drawing_theme("<a:theme><a:clrScheme>");
  EXPECT_TRUE(broken.scheme_colours.empty());
  EXPECT_TRUE(broken.line_widths.empty());
  EXPECT_EQ(broken.default_font_size, 10.0);

  struct Case {
    std::string styles;
    // w:sz counts half points, so 24 becomes 12.0. The other rows keep 10.0: zero, not a number, a
    // size outside docDefaults, a size in a second docDefaults, and input that is empty or cut
    // off.
    double want;
  } sizes[] = {
      {"<w:styles><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>"
       "</w:styles>",
       12.0},
      {"<w:styles><w:docDefaults><w:rPr><w:sz w:val=\"0\"/></w:rPr></w:docDefaults></w:styles>", 10.0},
      {"<w:styles><w:docDefaults><w:rPr><w:sz w:val=\"nan\"/></w:rPr></w:docDefaults></w:styles>", 10.0},
      {"<w:styles><w:style><w:rPr><w:sz w:val=\"40\"/></w:rPr></w:style></w:styles>", 10.0},
      {"<w:styles><w:docDefaults/><w:docDefaults><w:sz w:val=\"40\"/></w:docDefaults></w:styles>", 10.0},
      {"", 10.0},
      {"<w:styles", 10.0},
  };
  for (const auto& c : sizes) {
    std::string xml = c.styles;
    // The rows leave out the namespace to stay short; it is inserted after the nine characters of
    // \"<w:styles\". The empty row and the cut-off one do not match and are passed on as they are.
    if (xml.find("<w:styles>") == 0)
      xml.insert(9, " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"");
    EXPECT_EQ(apply_document_font_size(DrawingTheme{}, xml).default_font_size, c.want) << c.styles;
  }
}

}  // namespace
