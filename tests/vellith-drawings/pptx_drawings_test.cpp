// PowerPoint slides with drawn shapes, made here: the connectors, geometries and groups of a
// slide become one SVG picture that xmllint accepts and rsvg-convert renders, after the slide's
// other content, with a mermaid flowchart when the connectors join labelled shapes. Slides of
// text frames only get no picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../vellith-packages/corpus.h"
#include "../vellith-pptx/support.h"

using namespace vellith;

namespace {

// The least a slide here needs from a theme: a few scheme colours and three line widths. Theme
// line styles count from 1, so an lnRef of idx 2 picks the 12700 EMU line, and at 9525 EMU to the
// pixel that is 1.33. The colours and widths expected of the flowchart below follow from accent1
// and that second a:ln, so they change together.
const std::string kTheme =
    "<?xml version=\"1.0\"?><a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"T\">"
    "<a:themeElements><a:clrScheme name=\"C\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
    "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1><a:dk2><a:srgbClr val=\"44546A\"/></a:dk2>"
    "<a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1>"
    "</a:clrScheme><a:fmtScheme name=\"F\"><a:lnStyleLst><a:ln w=\"6350\"/><a:ln w=\"12700\"/><a:ln w=\"19050\"/>"
    "</a:lnStyleLst></a:fmtScheme></a:themeElements></a:theme>";

// The strings go into the markup as they are, so a name must already be valid inside an XML
// attribute. Callers turn the plain shape into another kind through the last two arguments:
// title() passes a p:ph, text_box() sets txBox. Connectors refer to shapes by id, so ids must
// differ within one slide.
std::string nv_sp(int id, const std::string& name, const std::string& cnvsppr = "<p:cNvSpPr/>",
                  const std::string& nvpr = "<p:nvPr/>") {
  return "<p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + name + "\"/>" + cnvsppr + nvpr +
         "</p:nvSpPr>";
}

// A labelled box with a theme fill and outline.
std::string box(int id, const std::string& name, const std::string& geometry, long x, long y, const std::string& text) {
  // The size is fixed at 1828800 x 685800 EMU, 192 x 72 pixels, and the connector offsets in
  // flowchart() are worked out from it. The fill keeps the hue of accent1 and moves its lightness
  // from about 0.52 to 0.52 * 0.2 + 0.8 = 0.90, which makes 4472C4 into DAE3F3. The text size is
  // in hundredths of a point: 1400 is 14 points, or 18.67 pixels.
  return "<p:sp>" + nv_sp(id, name) + "<p:spPr>" + ptx::xfrm(x, y, 1828800, 685800) + "<a:prstGeom prst=\"" + geometry +
         "\"><a:avLst/></a:prstGeom><a:solidFill><a:schemeClr val=\"accent1\"><a:lumMod val=\"20000\"/><a:lumOff "
         "val=\"80000\"/></a:schemeClr></a:solidFill><a:ln w=\"12700\"><a:solidFill><a:schemeClr val=\"accent1\"/>"
         "</a:solidFill></a:ln></p:spPr><p:txBody><a:bodyPr anchor=\"ctr\"/><a:lstStyle/><a:p><a:pPr "
         "algn=\"ctr\"/><a:r><a:rPr lang=\"en-US\" sz=\"1400\" b=\"1\"/><a:t>" +
         text + "</a:t></a:r></a:p></p:txBody></p:sp>";
}

// A connector glued to two shapes, with its line from the theme's second line style.
std::string connector(int id, int from, int to, long x, long y, long cy, const std::string& glue = {}) {
  // By default the line runs from site 2 of the first shape to site 0 of the second, the bottom
  // and the top of a box. A `glue` that is given replaces both ends, and `from` and `to` are then
  // not used; that is how a case below leaves one end loose.
  const std::string ends = glue.empty() ? "<a:stCxn id=\"" + std::to_string(from) + "\" idx=\"2\"/><a:endCxn id=\"" +
                                              std::to_string(to) + "\" idx=\"0\"/>"
                                        : glue;
  // The a:ln holds only the arrowhead, so width and colour have to come from the lnRef in p:style.
  // The extent is 0 wide, which makes a vertical line, and DrawingML's tailEnd is the finishing
  // end, so the triangle sits at the `to` shape.
  return "<p:cxnSp><p:nvCxnSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Connector " + std::to_string(id) +
         "\"/><p:cNvCxnSpPr>" + ends + "</p:cNvCxnSpPr><p:nvPr/></p:nvCxnSpPr><p:spPr>" + ptx::xfrm(x, y, 0, cy) +
         "<a:prstGeom prst=\"straightConnector1\"><a:avLst/></a:prstGeom><a:ln><a:tailEnd type=\"triangle\"/></a:ln>"
         "</p:spPr><p:style><a:lnRef idx=\"2\"><a:schemeClr val=\"accent1\"/></a:lnRef><a:fillRef idx=\"0\">"
         "<a:schemeClr val=\"accent1\"/></a:fillRef><a:effectRef idx=\"0\"><a:schemeClr val=\"accent1\"/></a:effectRef>"
         "<a:fontRef idx=\"minor\"><a:schemeClr val=\"tx1\"/></a:fontRef></p:style></p:cxnSp>";
}

std::string title(const std::string& text) {
  // The p:ph makes this a placeholder, which is what keeps its text out of the picture while it
  // still appears as the slide's title item. Id 2 is taken by it, so the other shapes here start
  // at 3.
  return "<p:sp>" + nv_sp(2, "Title 1", "<p:cNvSpPr/>", "<p:nvPr><p:ph type=\"title\"/></p:nvPr>") + "<p:spPr>" +
         ptx::xfrm(457200, 0, 8229600, 914400) + "</p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>" + ptx::para(text) +
         "</p:txBody></p:sp>";
}

std::string text_box(int id, long y, const std::string& text) {
  // The rectangle has neither fill nor outline, so apart from its words the frame has nothing to
  // draw.
  return "<p:sp>" + nv_sp(id, "TextBox " + std::to_string(id), "<p:cNvSpPr txBox=\"1\"/>") + "<p:spPr>" +
         ptx::xfrm(457200, y, 4572000, 369332) +
         "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></p:spPr><p:txBody><a:bodyPr wrap=\"square\"/>"
         "<a:lstStyle/>" +
         ptx::para(text) + "</p:txBody></p:sp>";
}

ptx::Deck deck_of(std::vector<std::string> slides) {
  ptx::Deck deck;
  // `slides` is taken by value, so each string can be moved into its slide without touching the
  // caller's.
  for (auto& s : slides) deck.slides.push_back(ptx::Slide{.shapes = std::move(s)});
  deck.members.emplace_back("ppt/theme/theme1.xml", kTheme);
  // Slides reach a theme through their master, so the part alone would not be enough. The target
  // is relative to ppt/slideMasters, where ../theme/theme1.xml leads to ppt/theme/theme1.xml.
  deck.members.emplace_back("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                            ptx::rels_part({{"rT", "theme", "../theme/theme1.xml"}}));
  return deck;
}

struct SlideItems {
  std::vector<std::string> labels;  // item kinds in tree order: "picture", "code", or the text label
  // These can be shorter than the "picture" and "code" entries in `labels`: a picture that is not
  // SVG, or code in another language, is labelled but not kept here.
  std::vector<std::string> svgs, mermaid;
};

// The items of every slide group, in order.
std::vector<SlideItems> slide_items(const VellithDocument& doc) {
  std::vector<SlideItems> out;
  // A document without a tree gives no slides, so the callers' check for one slide fails instead
  // of a null tree being read.
  if (!doc.tree) return out;
  for (const auto& n : doc.tree->nodes) {
    // Each "chapter" group opens a new slide, and the nodes after it belong to that slide until
    // the next one. This works on the flat node list, so it depends on the nodes being in reading
    // order.
    if (const auto* g = std::get_if<item::Group>(&n.item); g && g->label == "chapter") {
      out.emplace_back();
      continue;
    }
    // Nodes before the first chapter have no slide to go to, and `out.back()` needs one. Nodes
    // outside the body layer are passed over too, so a hidden slide's picture cannot be found
    // through this function.
    if (out.empty() || n.content_layer != ContentLayer::Body) continue;
    auto& s = out.back();
    if (const auto* p = std::get_if<item::Picture>(&n.item)) {
      s.labels.push_back("picture");
      if (p->image && p->image->mimetype == "image/svg+xml")
        s.svgs.emplace_back(p->image->data.begin(), p->image->data.end());
    } else if (const auto* c = std::get_if<item::Code>(&n.item)) {
      s.labels.push_back("code");
      if (c->language == "mermaid") s.mermaid.push_back(c->text);
    } else if (const auto* t = std::get_if<item::Text>(&n.item)) {
      s.labels.push_back(t->label);
    }
  }
  return out;
}

// With `render` false only xmllint reads it (librsvg refuses pictures past 32767 pixels).
void expect_valid_svg(const std::string& svg, const std::string& what, bool render = true) {
  // GTEST_SKIP and the ASSERT below return from this helper only, which is why it returns void.
  // The calling test is marked skipped but runs on, so its own checks still count.
  if (!ptest::have_program("xmllint") || !ptest::have_program("rsvg-convert"))
    GTEST_SKIP() << "xmllint or rsvg-convert is not installed (scripts/setup)";
  auto dir = ptest::scratch_folder("pptx-drawings");
  ASSERT_FALSE(dir.empty());
  const auto path = dir / "d.svg";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // xmllint opens it.
  std::ofstream(path, std::ios::binary) << svg;
  auto lint = ptest::run({"xmllint", "--noout", path.string()});
  EXPECT_EQ(lint.status, 0) << what << ": " << lint.err;
  if (!render) {
    std::filesystem::remove_all(dir);
    return;
  }
  auto png = ptest::run({"rsvg-convert", "-o", (dir / "d.png").string(), path.string()});
  EXPECT_EQ(png.status, 0) << what << ": " << png.err;
  // file_size throws for a missing file, so a missing PNG is counted as 0 bytes and fails the
  // check like one that is too small.
  EXPECT_GT(std::filesystem::exists(dir / "d.png") ? std::filesystem::file_size(dir / "d.png") : 0, 100u) << what;
  std::filesystem::remove_all(dir);
}

std::string flowchart() {
  // The connector starts at the middle of the first box's lower edge, x 914400 + 1828800 / 2 =
  // 1828800 and y 1371600 + 685800 = 2057400. Its length of 685800 brings it to 2743200, the top
  // of the second box.
  return box(4, "Start", "flowChartTerminator", 914400, 1371600, "Start") +
         box(5, "Check", "flowChartDecision", 914400, 2743200, "Check stock") +
         connector(6, 4, 5, 1828800, 2057400, 685800);
}

}  // namespace

TEST(PptxDrawings, FlowchartSlideGivesPictureAfterItsTextAndMermaid) {
  auto doc = ptx::convert(deck_of({title("Ordering") + flowchart()}));
  auto slides = slide_items(doc);
  ASSERT_EQ(slides.size(), 1u) << ptx::outline(doc);
  const auto& s = slides[0];
  // The title, the shapes' own paragraphs in reading order, then the picture and its graph.
  ASSERT_GE(s.labels.size(), 3u) << ptx::outline(doc);
  EXPECT_EQ(s.labels.front(), "title");
  // The kinds are checked from the end, so the number of paragraphs the shapes give between title
  // and picture stays open.
  EXPECT_EQ(s.labels[s.labels.size() - 2], "picture");
  EXPECT_EQ(s.labels.back(), "code");
  ASSERT_EQ(s.svgs.size(), 1u);
  ASSERT_EQ(s.mermaid.size(), 1u);
  // A node's id matches the shape's name and its label the shape's text; "Check" and "Check stock"
  // differ to tell the two apart.
  EXPECT_EQ(s.mermaid[0], "flowchart TD\n  Start[\"Start\"] --> Check[\"Check stock\"]");
  const std::string& svg = s.svgs[0];
  // Framed by the union of the three boxes: 1828800 x 2057400 EMU is 192 x 216 px.
  EXPECT_NE(svg.find("width=\"192\" height=\"216\" viewBox=\"0 0 192 216\""), std::string::npos) << svg;
  // Theme colours with their modifiers, the theme's line width, the arrowhead, the slide text.
  EXPECT_NE(svg.find("fill=\"#DAE3F3\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("stroke=\"#4472C4\" stroke-width=\"1.33\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill=\"#4472C4\" stroke=\"none\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("font-size=\"18.67\" text-anchor=\"middle\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("font-weight=\"bold\">Check stock</text>"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("Ordering"), std::string::npos) << "placeholders are not drawn";
  expect_valid_svg(svg, "flowchart slide");
}

TEST(PptxDrawings, WhichSlidesGetAPicture) {
  struct Case {
    const char* what;
    std::string shapes;
    // Expected numbers of SVG pictures and of mermaid graphs on the case's single slide. A picture
    // does not imply a graph: that also needs a connector glued at both ends.
    size_t pictures, graphs;
  } cases[] = {
      {"text frames and a placeholder only", title("Plain") + text_box(3, 1371600, "Some words"), 0, 0},
      {"a hidden connector only",
       title("Hidden") +
           [] {
             // This must match the name connector() writes for id 6 exactly. If find() came back
             // with npos, replace() would throw std::out_of_range. The attribute is added behind
             // the name, so it lands on the connector's p:cNvPr.
             const std::string name = "name=\"Connector 6\"";
             std::string c = connector(6, 4, 5, 0, 0, 685800);
             c.replace(c.find(name), name.size(), name + " hidden=\"1\"");
             return c;
           }(),
       0, 0},
      {"one custom path",
       "<p:sp>" + nv_sp(3, "Path") + "<p:spPr>" + ptx::xfrm(0, 0, 914400, 914400) +
           "<a:custGeom><a:pathLst><a:path w=\"10\" h=\"10\"><a:moveTo><a:pt x=\"0\" y=\"0\"/>"
           "</a:moveTo><a:lnTo><a:pt x=\"10\" y=\"10\"/></a:lnTo></a:path></a:pathLst></a:custGeom>"
           "</p:spPr></p:sp>",
       1, 0},
      {"a filled rectangle",
       "<p:sp>" + nv_sp(3, "Band") + "<p:spPr>" + ptx::xfrm(0, 0, 914400, 91440) +
           "<a:prstGeom prst=\"rect\"/><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"
           "</p:spPr></p:sp>",
       1, 0},
      {"a connector glued at one end only",
       box(4, "A", "rect", 0, 0, "A") + box(5, "B", "ellipse", 0, 1371600, "B") +
           connector(6, 4, 5, 914400, 685800, 685800, "<a:stCxn id=\"4\" idx=\"2\"/>"),
       1, 0},
      {"the flowchart inside a group",
       "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"9\" name=\"Group\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr>"
       "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"4572000\" cy=\"4572000\"/><a:chOff x=\"0\" y=\"0\"/>"
       "<a:chExt cx=\"9144000\" cy=\"9144000\"/></a:xfrm></p:grpSpPr>" +
           flowchart() + "</p:grpSp>",
       1, 1},
  };
  for (const auto& c : cases) {
    auto doc = ptx::convert(deck_of({c.shapes}));
    auto slides = slide_items(doc);
    ASSERT_EQ(slides.size(), 1u) << c.what << "\n" << ptx::outline(doc);
    EXPECT_EQ(slides[0].svgs.size(), c.pictures) << c.what << "\n" << ptx::outline(doc);
    EXPECT_EQ(slides[0].mermaid.size(), c.graphs) << c.what << "\n" << ptx::outline(doc);
    // Slides that expect no picture pass through here without starting either program.
    for (const auto& svg : slides[0].svgs) expect_valid_svg(svg, c.what);
  }
}

TEST(PptxDrawings, PowerPointLineAndTextDefaults) {
  // A filled box whose text body is `body` (bodyPr, lstStyle and paragraphs).
  auto shape = [](const std::string& ln, const std::string& body) {
    // `ln` goes in after the fill, as the schema orders it, and an empty one leaves the outline
    // unstated. An empty `body` leaves out the whole p:txBody, so the outline cases have no text.
    return "<p:sp>" + nv_sp(3, "Box") + "<p:spPr>" + ptx::xfrm(0, 0, 1828800, 685800) +
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val=\"DDDDDD\"/></a:solidFill>" +
           ln + "</p:spPr>" + (body.empty() ? "" : "<p:txBody><a:bodyPr/>" + body + "</p:txBody>") + "</p:sp>";
  };
  // Only the tail of an outline: each case puts its own opening a:ln with a width in front. A
  // width of 25400 EMU is 25400 / 9525 = 2.67 pixels.
  const std::string black_ln = "<a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill></a:ln>";
  // The first level sets everything and the second only its alignment, so a second-level paragraph
  // shows what is not carried over from the first: it falls back to 24 pixels, black and not bold.
  // The lvl attribute counts from 0, so lvl="1" means lvl2pPr.
  const std::string levels =
      "<a:lstStyle><a:lvl1pPr algn=\"ctr\"><a:defRPr sz=\"2400\" b=\"1\"><a:solidFill><a:srgbClr "
      "val=\"C00000\"/></a:solidFill></a:defRPr></a:lvl1pPr><a:lvl2pPr algn=\"r\"/></a:lstStyle>";
  struct Case {
    const char* what;
    std::string shape;
    // Each string spans neighbouring attributes, so it also proves what is absent. In the "Own"
    // case `fill` runs straight into the text, which leaves no room for a font-weight after b="0",
    // while the colour still comes from the list style.
    std::vector<std::string> expect;
  } cases[] = {
      {"an outline of width 0 is a hairline",
       shape("<a:ln w=\"0\">" + black_ln, ""),
       {"stroke=\"#000000\" stroke-width=\"1\""}},
      {"an outline of a width keeps it",
       shape("<a:ln w=\"25400\">" + black_ln, ""),
       {"stroke=\"#000000\" stroke-width=\"2.67\""}},
      {"a switched-off outline of width 0 stays off",
       shape("<a:ln w=\"0\"><a:noFill/></a:ln>", ""),
       {"fill=\"#DDDDDD\" stroke=\"none\""}},
      {"alignment, size, weight and colour from the first level of the list style",
       shape("", levels + "<a:p><a:r><a:t>Centred</a:t></a:r></a:p>"),
       {"font-size=\"32\" text-anchor=\"middle\" fill=\"#C00000\" font-weight=\"bold\">Centred</text>"}},
      {"a paragraph of level 1 takes the second level",
       shape("", levels + "<a:p><a:pPr lvl=\"1\"/><a:r><a:t>Right</a:t></a:r></a:p>"),
       {"font-size=\"24\" text-anchor=\"end\" fill=\"#000000\">Right</text>"}},
      {"the paragraph's and the run's own values win",
       shape("", levels + "<a:p><a:pPr algn=\"l\"/><a:r><a:rPr sz=\"1000\" b=\"0\"/><a:t>Own</a:t></a:r></a:p>"),
       {"font-size=\"13.33\" text-anchor=\"start\" fill=\"#C00000\">Own</text>"}},
      {"no list style: left, the master's size",
       shape("", "<a:lstStyle/><a:p><a:r><a:t>Plain</a:t></a:r></a:p>"),
       {"font-size=\"24\" text-anchor=\"start\" fill=\"#000000\">Plain</text>"}},
  };
  for (const auto& c : cases) {
    auto slides = slide_items(ptx::convert(deck_of({c.shape})));
    ASSERT_EQ(slides.size(), 1u) << c.what;
    ASSERT_EQ(slides[0].svgs.size(), 1u) << c.what;
    for (const auto& e : c.expect)
      EXPECT_NE(slides[0].svgs[0].find(e), std::string::npos) << c.what << "\n" << slides[0].svgs[0];
    expect_valid_svg(slides[0].svgs[0], c.what);
  }
}

TEST(PptxDrawings, HiddenSlideMovesItsPictureToTheInvisibleLayer) {
  auto deck = deck_of({flowchart()});
  deck.slides[0].root_attrs = " show=\"0\"";
  auto doc = ptx::convert(deck);
  // The nodes are counted directly because slide_items() leaves out every layer but the body.
  size_t invisible_pictures = 0, body_pictures = 0;
  ASSERT_TRUE(doc.tree);
  for (const auto& n : doc.tree->nodes)
    if (std::holds_alternative<item::Picture>(n.item))
      (n.content_layer == ContentLayer::Invisible ? invisible_pictures : body_pictures)++;
  EXPECT_EQ(invisible_pictures, 1u) << ptx::outline(doc);
  EXPECT_EQ(body_pictures, 0u) << ptx::outline(doc);
}

TEST(PptxDrawings, HostileExtentsStayFinite) {
  // The largest signed 64-bit value. With x at its negative the right edge comes to exactly 0, and
  // the bottom edge is the limit itself, so adding anything more to it in 64-bit integers would
  // overflow. In pixels the sides are about 9.7e14.
  const std::string big = "9223372036854775807";
  const std::string shape = "<p:sp>" + nv_sp(3, "Huge") + "<p:spPr><a:xfrm><a:off x=\"-" + big +
                            "\" y=\"0\"/><a:ext cx=\"" + big + "\" cy=\"" + big +
                            "\"/></a:xfrm><a:prstGeom prst=\"ellipse\"/><a:solidFill><a:srgbClr val=\"00FF00\"/>"
                            "</a:solidFill></p:spPr></p:sp>";
  auto doc = ptx::convert(deck_of({shape}));
  auto slides = slide_items(doc);
  ASSERT_EQ(slides.size(), 1u);
  ASSERT_EQ(slides[0].svgs.size(), 1u) << ptx::outline(doc);
  const std::string& svg = slides[0].svgs[0];
  // A coordinate that is not finite would be printed as one of these words, which could still be
  // well-formed XML that xmllint accepts. The messages show only the first 400 characters.
  EXPECT_EQ(svg.find("nan"), std::string::npos) << svg.substr(0, 400);
  EXPECT_EQ(svg.find("inf"), std::string::npos) << svg.substr(0, 400);
  expect_valid_svg(svg, "hostile extents", false);
}

// LibreOffice Impress's PPTX of a small flowchart (flowchart-libreoffice.fodp saved as PowerPoint):
// its connectors are glued (stCxn, endCxn), so the slide gets the picture and a graph of both
// edges. The title frame Impress wrote as a filled text box is drawn and listed too.
TEST(PptxDrawings, LibreOfficeFlowchart) {
  std::ifstream in(std::filesystem::path(ZELTO_FIXTURES_DIR) / "vellith-drawings" / "flowchart-libreoffice.pptx",
                   std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration. A fixture that
  // cannot be opened gives an empty string, which the next line reports before anything is
  // converted.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  auto r = ptx::convert_bytes(bytes);
  ASSERT_TRUE(r) << display(r.error());
  auto slides = slide_items(*r);
  ASSERT_EQ(slides.size(), 1u) << ptx::outline(*r);
  ASSERT_EQ(slides[0].svgs.size(), 1u) << ptx::outline(*r);
  ASSERT_EQ(slides[0].mermaid.size(), 1u) << ptx::outline(*r);
  // A node's label is repeated on every edge it takes part in, as for S43. The title frame has no
  // connector, so S41 stands on a line of its own after the edges.
  EXPECT_EQ(slides[0].mermaid[0],
            "flowchart TD\n"
            "  S42[\"Receive order\"] --> S43[\"In stock?\"]\n"
            "  S43[\"In stock?\"] --> S44[\"Ship it\"]\n"
            "  S41[\"Order flow\"]");
  const std::string& svg = slides[0].svgs[0];
  // The bracket in front and the closing tag behind mean each label must be the whole content of
  // one text element, not wrapped over two.
  for (const char* text : {">Order flow</text>", ">Receive order</text>", ">In stock?</text>", ">Ship it</text>"})
    EXPECT_NE(svg.find(text), std::string::npos) << text << "\n" << svg;
  // One arrowhead per connector, in the connectors' own colour.
  size_t arrows = 0;
  // Searching again from `at + 1` moves past the match just counted; from `at` the loop would
  // never end.
  for (size_t at = svg.find("fill=\"#404040\" stroke=\"none\""); at != std::string::npos;
       at = svg.find("fill=\"#404040\" stroke=\"none\"", at + 1))
    ++arrows;
  EXPECT_EQ(arrows, 2u) << svg;
  expect_valid_svg(svg, "LibreOffice flowchart slide");
}
