// Word documents with drawn shapes, made here: one SVG picture per block of drawings that
// xmllint accepts and rsvg-convert renders, and a mermaid flowchart beside it when connectors
// join labelled shapes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../vellith-docx/support.h"
#include "../vellith-packages/corpus.h"

using namespace vellith;

namespace {

// Needed on the outermost wpg or wps element of each drawing, because the root written by
// dtest::part() does not declare these two prefixes.
constexpr const char* kShapeNs =
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\"";

// Offsets and sizes are in EMU, 914400 to the inch, which is 9525 to a pixel at 96 per inch. Any
// attrs must start with a blank, since they are joined straight onto the element name.
// HostileCustomGeometry passes the largest 64-bit value, so long has to be 64 bits wide.
std::string xfrm(long x, long y, long cx, long cy, const std::string& attrs = {}) {
  return "<a:xfrm" + attrs + "><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"" +
         std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/></a:xfrm>";
}

// A labelled shape of fixed size, 1371600 by 457200 EMU or 144 by 48 pixels. The id is what
// connector() refers to, and the name supplies the node id in the mermaid text. Its colours are
// references to accent1, so the package needs the theme from with_theme() to resolve them. The
// text is spliced in unescaped.
std::string box(int id, const std::string& name, const std::string& geometry, long x, long y, const std::string& text) {
  return "<wps:wsp><wps:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + name + "\"/><wps:cNvSpPr/><wps:spPr>" +
         xfrm(x, y, 1371600, 457200) + "<a:prstGeom prst=\"" + geometry +
         "\"><a:avLst/></a:prstGeom><a:solidFill><a:schemeClr val=\"accent1\"><a:lumMod val=\"20000\"/><a:lumOff "
         "val=\"80000\"/></a:schemeClr></a:solidFill><a:ln w=\"12700\"><a:solidFill><a:schemeClr "
         "val=\"accent1\"/></a:solidFill></a:ln></wps:spPr><wps:txbx><w:txbxContent><w:p><w:pPr><w:jc "
         "w:val=\"center\"/></w:pPr><w:r><w:t>" +
         text + "</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr anchor=\"ctr\"/></wps:wsp>";
}

// The glue is the pair of shape ids in stCxn and endCxn; from and to must match ids given to box()
// in the same group. Site 2 is the bottom and site 0 the top of the shapes used here, so the arrow
// runs downward. The tailEnd of a DrawingML line is its finishing end, which puts the triangle at
// the shape named by to.
std::string connector(int id, int from, int to, long x, long y, long cx, long cy,
                      const std::string& prst = "straightConnector1", const std::string& dash = "solid") {
  return "<wps:wsp><wps:cNvPr id=\"" + std::to_string(id) + "\" name=\"Connector " + std::to_string(id) +
         "\"/><wps:cNvCnPr><a:stCxn id=\"" + std::to_string(from) + "\" idx=\"2\"/><a:endCxn id=\"" +
         std::to_string(to) + "\" idx=\"0\"/></wps:cNvCnPr><wps:spPr>" + xfrm(x, y, cx, cy) + "<a:prstGeom prst=\"" +
         prst +
         "\"><a:avLst/></a:prstGeom><a:ln w=\"19050\"><a:solidFill><a:srgbClr "
         "val=\"404040\"/></a:solidFill><a:prstDash val=\"" +
         dash + "\"/><a:tailEnd type=\"triangle\"/></a:ln></wps:spPr><wps:bodyPr/></wps:wsp>";
}

// Each call makes a paragraph of its own, and thus a separate block with its own picture. The
// result ends with the closing paragraph tag, which WordContentAroundCustomGeometry relies on to
// insert more runs. The graphic has to declare the wps and wpg prefixes.
std::string drawing(long cx, long cy, const std::string& graphic, const std::string& anchor_extra = {},
                    const std::string& kind = "inline") {
  return "<w:p><w:r><w:drawing><wp:" + kind + "><wp:extent cx=\"" + std::to_string(cx) + "\" cy=\"" +
         std::to_string(cy) + "\"/>" + anchor_extra +
         "<wp:docPr id=\"1\" name=\"Drawing\"/><a:graphic><a:graphicData "
         "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\">" +
         graphic + "</a:graphicData></a:graphic></wp:" + kind + "></w:drawing></w:r></w:p>";
}

// Three boxes in a column, joined by two glued connectors. The child extent equals the group
// extent, so child coordinates are not scaled. The positions meet exactly: the first box ends at
// 457200, the connector adds 685800, and the second box starts at 1143000. The last box ends at
// 2286000 + 457200 = 2743200, the height of the group. Only the second connector is dashed.
std::string flowchart_group() {
  return std::string("<wpg:wgp ") + kShapeNs + "><wpg:cNvGrpSpPr/><wpg:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/>" +
         "<a:ext cx=\"2743200\" cy=\"2743200\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"2743200\" "
         "cy=\"2743200\"/></a:xfrm></wpg:grpSpPr>" +
         box(2, "Start", "flowChartTerminator", 685800, 0, "Start") +
         box(3, "Decision 1", "flowChartDecision", 685800, 1143000, "Check &quot;stock&quot;") +
         box(4, "Ship", "flowChartProcess", 685800, 2286000, "Ship it") +
         connector(5, 2, 3, 1371600, 457200, 0, 685800) +
         connector(6, 3, 4, 1371600, 1600200, 0, 685800, "bentConnector3", "dash") + "</wpg:wgp>";
}

// The tests' expected colours and widths come from here: accent1 is 4472C4, lt1 is FFFFFF, and the
// second line style is 12700 EMU wide. Changing one of these changes the strings that the SVG
// checks look for.
const char* kTheme =
    "<?xml version=\"1.0\"?><a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"T\">"
    "<a:themeElements><a:clrScheme name=\"C\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
    "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1>"
    "</a:clrScheme><a:fmtScheme name=\"F\"><a:lnStyleLst><a:ln w=\"6350\"/><a:ln w=\"12700\"/><a:ln w=\"19050\"/>"
    "</a:lnStyleLst></a:fmtScheme></a:themeElements></a:theme>";

// The member name is a full package path, while the relationship target is relative to the word
// folder; both must point to the same part or the theme is not found.
dtest::Parts with_theme(const std::string& body) {
  dtest::Parts p;
  p.body = body;
  p.members.emplace_back("word/theme/theme1.xml", kTheme);
  p.rels.push_back({"rTh", "theme", "theme/theme1.xml"});
  return p;
}

// Both lists keep the order in which the items were met, so equal positions can be compared
// between two results.
struct Found {
  std::vector<std::string> svgs;
  std::vector<std::string> mermaid;
};

// Scans the node storage directly instead of walking from the roots. A document without a tree
// gives empty lists, so a conversion that produced none shows up as a failed size check in the
// caller. The strings are copies, which allows passing a temporary document.
Found find_items(const VellithDocument& doc) {
  Found f;
  if (!doc.tree) return f;
  for (const auto& n : doc.tree->nodes) {
    // A picture node may have no image, so that is tested before the type is read. Pictures of
    // other types are ignored and do not count.
    if (const auto* p = std::get_if<item::Picture>(&n.item); p && p->image && p->image->mimetype == "image/svg+xml")
      f.svgs.emplace_back(p->image->data.begin(), p->image->data.end());
    if (const auto* c = std::get_if<item::Code>(&n.item); c && c->language == "mermaid") f.mermaid.push_back(c->text);
  }
  return f;
}

// xmllint and rsvg-convert both accept the picture; the rendered PNG is kept in the scratch folder.
void expect_valid_svg(const std::string& svg, const std::string& what) {
  // GTEST_SKIP and the fatal assertion below return from this helper only; the calling test runs
  // on. When a tool is missing, the test is reported as skipped, yet the caller's other checks
  // still take place.
  if (!ptest::have_program("xmllint") || !ptest::have_program("rsvg-convert"))
    GTEST_SKIP() << "xmllint or rsvg-convert is not installed (scripts/setup)";
  auto dir = ptest::scratch_folder("drawings");
  ASSERT_FALSE(dir.empty());
  const auto path = dir / "d.svg";
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before xmllint opens it.
  std::ofstream(path, std::ios::binary) << svg;
  auto lint = ptest::run({"xmllint", "--noout", path.string()});
  EXPECT_EQ(lint.status, 0) << what << ": " << lint.err;
  auto png = ptest::run({"rsvg-convert", "-o", (dir / "d.png").string(), path.string()});
  EXPECT_EQ(png.status, 0) << what << ": " << png.err;
  // file_size throws for a missing file, so existence is tested first and a missing PNG counts as
  // 0 bytes, which fails the check without ending the test by an exception.
  EXPECT_GT(std::filesystem::exists(dir / "d.png") ? std::filesystem::file_size(dir / "d.png") : 0, 100u) << what;
  std::filesystem::remove_all(dir);
}

}  // namespace

TEST(DocxDrawings, FlowchartBecomesPictureAndMermaid) {
  auto doc =
      dtest::convert(with_theme(dtest::p("Before") + drawing(2743200, 2743200, flowchart_group()) + dtest::p("After")));
  auto f = find_items(doc);
  ASSERT_EQ(f.svgs.size(), 1u) << dtest::outline(doc);
  ASSERT_EQ(f.mermaid.size(), 1u) << dtest::outline(doc);
  // Node ids are the shape names without blanks, so "Decision 1" becomes Decision1, while labels
  // come from the text boxes. Quotes inside a label are written as the #quot; entity because the
  // label itself is quoted.
  EXPECT_EQ(f.mermaid[0],
            "flowchart TD\n"
            "  Start[\"Start\"] --> Decision1[\"Check #quot;stock#quot;\"]\n"
            "  Decision1[\"Check #quot;stock#quot;\"] --> Ship[\"Ship it\"]");
  // Theme colours with their modifiers reach the SVG: accent1 lightened to DAE3F3.
  EXPECT_NE(f.svgs[0].find("fill=\"#DAE3F3\" stroke=\"#4472C4\""), std::string::npos) << f.svgs[0];
  // The dashed second connector is the only source of a dash pattern in this drawing.
  EXPECT_NE(f.svgs[0].find("stroke-dasharray"), std::string::npos);
  EXPECT_NE(f.svgs[0].find(">Check &quot;stock&quot;</text>"), std::string::npos);
  expect_valid_svg(f.svgs[0], "flowchart");

  // The outline puts the code item right after the picture.
  const auto out = dtest::outline(doc);
  // With no indent between the line break and "code", this also checks that the code item stands
  // at the top level and is not a child of the picture.
  EXPECT_NE(out.find("picture\ncode flowchart TD"), std::string::npos) << out;

  DocxOptions keep;
  // With this option the same drawing keeps its picture but yields no flowchart item, even though
  // its connectors are fully glued.
  keep.keep_connector_pictures = true;
  auto kept = find_items(dtest::convert(with_theme(drawing(2743200, 2743200, flowchart_group())), keep));
  EXPECT_EQ(kept.svgs.size(), 1u);
  EXPECT_TRUE(kept.mermaid.empty());
}

TEST(DocxDrawings, EveryGeometryFamilyRendersAsValidSvg) {
  // family only labels failures; shape is the XML placed inside the group. No case has glued
  // connectors, so each gives one picture and no graph. In the custom path, rot is in 60000ths of
  // a degree, so 2700000 is 45 degrees, and the 100 by 100 path space is stretched over 914400
  // EMU, or 96 pixels, on each side.
  struct Case {
    const char* family;
    std::string shape;
  } cases[] = {
      {"rectangles and rounded", box(1, "R", "roundRect", 0, 0, "Rounded")},
      {"ellipses", box(1, "E", "ellipse", 0, 0, "Oval")},
      {"polygons", box(1, "H", "hexagon", 0, 0, "Hex")},
      {"arrows", box(1, "A", "rightArrow", 0, 0, "")},
      {"flowchart documents", box(1, "D", "flowChartMultidocument", 0, 0, "Docs")},
      {"cylinders", box(1, "C", "can", 0, 0, "Data")},
      {"unsupported, drawn as its box", box(1, "K", "cloud", 0, 0, "Cloud")},
      {"custom path",
       "<wps:wsp><wps:cNvPr id=\"1\" name=\"P\"/><wps:spPr>" +
           xfrm(0, 0, 914400, 914400, " rot=\"2700000\" flipH=\"1\"") +
           "<a:custGeom><a:pathLst><a:path w=\"100\" h=\"100\"><a:moveTo><a:pt x=\"0\" y=\"100\"/></a:moveTo>"
           "<a:cubicBezTo><a:pt x=\"20\" y=\"0\"/><a:pt x=\"80\" y=\"0\"/><a:pt x=\"100\" y=\"100\"/></a:cubicBezTo>"
           "<a:quadBezTo><a:pt x=\"50\" y=\"60\"/><a:pt x=\"0\" y=\"100\"/></a:quadBezTo><a:close/></a:path>"
           "</a:pathLst></a:custGeom><a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"C00000\"/></a:gs>"
           "</a:gsLst></a:gradFill></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>flipped text</w:t></w:r></w:p>"
           "</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>"},
      {"lines with every end",
       "<wps:wsp><wps:cNvCnPr/><wps:spPr>" + xfrm(0, 0, 1371600, 457200) +
           "<a:prstGeom prst=\"line\"/><a:ln w=\"28575\"><a:solidFill><a:prstClr val=\"red\"/></a:solidFill>"
           "<a:prstDash val=\"lgDashDot\"/><a:headEnd type=\"diamond\"/><a:tailEnd type=\"oval\"/></a:ln></wps:spPr>"
           "<wps:bodyPr/></wps:wsp>"},
  };
  for (const auto& c : cases) {
    // The group has the same size as the drawing's extent, 144 by 96 pixels, and gives no child
    // extent of its own.
    const std::string group = std::string("<wpg:wgp ") + kShapeNs + "><wpg:grpSpPr>" + xfrm(0, 0, 1371600, 914400) +
                              "</wpg:grpSpPr>" + c.shape + "</wpg:wgp>";
    auto f = find_items(dtest::convert(with_theme(drawing(1371600, 914400, group))));
    // A fatal failure here ends the whole test, so families later in the table are not tried; it
    // also guards the access to the first picture below.
    ASSERT_EQ(f.svgs.size(), 1u) << c.family;
    EXPECT_TRUE(f.mermaid.empty()) << c.family;
    expect_valid_svg(f.svgs[0], c.family);
  }
}

TEST(DocxDrawings, DrawingsOfOneBlockShareOnePicture) {
  // This shape sits directly in graphicData with no group around it, so it declares the prefixes
  // itself. It has no fill or line of its own and takes both from the style references.
  auto wsp = [](const std::string& text) {
    return std::string("<wps:wsp ") + kShapeNs + "><wps:cNvSpPr/><wps:spPr>" + xfrm(0, 0, 914400, 457200) +
           "<a:prstGeom prst=\"rect\"/></wps:spPr><wps:style><a:lnRef idx=\"2\"><a:schemeClr "
           "val=\"accent1\"/></a:lnRef>"
           "<a:fillRef idx=\"1\"><a:schemeClr val=\"accent1\"/></a:fillRef><a:fontRef idx=\"minor\"><a:schemeClr "
           "val=\"lt1\"/></a:fontRef></wps:style><wps:txbx><w:txbxContent><w:p><w:r><w:t>" +
           text + "</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>";
  };
  // Offsets count from the column and the paragraph. Both drawings share one paragraph, so their
  // offsets share one origin and can be combined in a single picture.
  auto at = [](long x, long y) {
    return "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>" + std::to_string(x) +
           "</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>" + std::to_string(y) +
           "</wp:posOffset></wp:positionV>";
  };
  auto run = [&](long x, long y, const std::string& text) {
    return "<w:r><w:drawing><wp:anchor><wp:extent cx=\"914400\" cy=\"457200\"/>" + at(x, y) +
           "<wp:docPr id=\"1\" name=\"S\"/><a:graphic><a:graphicData>" + wsp(text) +
           "</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>";
  };
  // Two runs in one paragraph form one block. Calling drawing() twice would make two paragraphs,
  // and with them two pictures.
  auto doc = dtest::convert(with_theme("<w:p>" + run(0, 0, "one") + run(1828800, 914400, "two") + "</w:p>"));
  auto f = find_items(doc);
  ASSERT_EQ(f.svgs.size(), 1u) << dtest::outline(doc);
  // The picture spans both shapes: the second ends at 1828800 + 914400 = 2743200 across and 914400
  // + 457200 = 1371600 down, which at 9525 EMU per pixel is 288 by 144.
  EXPECT_NE(f.svgs[0].find("viewBox=\"0 0 288 144\""), std::string::npos) << f.svgs[0];
  // Style references: fill and line from accent1, the text in the fontRef colour.
  EXPECT_NE(f.svgs[0].find("fill=\"#4472C4\" stroke=\"#4472C4\" stroke-width=\"1.33\""), std::string::npos)
      << f.svgs[0];
  EXPECT_NE(f.svgs[0].find("fill=\"#FFFFFF\">two</text>"), std::string::npos);
  expect_valid_svg(f.svgs[0], "two anchored drawings");
}

// The flat list and the item tree each carry every block's own picture and flowchart, in
// order, over distinct drawings in several paragraphs, two of them alike.
TEST(DocxDrawings, BothFormsCarryEachBlocksOwnPicture) {
  // The box fills the whole 1371600 by 457200 drawing it is placed in, and the text is all that
  // differs between two results.
  auto single = [](const std::string& text) {
    return std::string("<wpg:wgp ") + kShapeNs + ">" + box(2, "B", "rect", 0, 0, text) + "</wpg:wgp>";
  };
  // Four drawings with a text paragraph between the first two. The first and last have identical
  // XML, so their pictures must be equal as well, while each still appears at its own position.
  dtest::Parts parts = with_theme(drawing(1371600, 457200, single("one")) + dtest::p("between") +
                                  drawing(2743200, 2743200, flowchart_group()) +
                                  drawing(1371600, 457200, single("two")) + drawing(1371600, 457200, single("one")));
  // The flat list and the tree have to agree under both settings, since the option changes which
  // items a drawing gives.
  for (bool keep_pictures : {false, true}) {
    DocxOptions options;
    options.keep_connector_pictures = keep_pictures;
    auto doc = dtest::convert(parts, options);
    auto tree = find_items(doc);
    // Collected from doc.nodes with the same filters as find_items(), so that the two results can
    // be compared directly.
    Found flat;
    for (const auto& n : doc.nodes) {
      if (const auto* p = n.get<node::Picture>(); p && p->image && p->image->mimetype == "image/svg+xml")
        flat.svgs.emplace_back(p->image->data.begin(), p->image->data.end());
      if (const auto* c = n.get<node::CodeBlock>(); c && c->language == "mermaid") flat.mermaid.push_back(c->text);
    }
    ASSERT_EQ(tree.svgs.size(), 4u) << dtest::outline(doc);
    // Comparing the vectors checks the count, the order and every byte of the pictures at once.
    EXPECT_EQ(flat.svgs, tree.svgs);
    EXPECT_EQ(flat.mermaid, tree.mermaid);
    // Only the flowchart has connectors, so there is one graph by default and none when connector
    // pictures are kept.
    EXPECT_EQ(tree.mermaid.size(), keep_pictures ? 0u : 1u);
    // One text per drawing, in document order; a picture attached to the wrong block fails at its
    // index k.
    const char* texts[] = {">one</text>", "Check &quot;stock&quot;", ">two</text>", ">one</text>"};
    for (size_t k = 0; k < 4; ++k) EXPECT_NE(tree.svgs[k].find(texts[k]), std::string::npos) << k;
    EXPECT_EQ(tree.svgs[0], tree.svgs[3]);
  }
}

TEST(DocxDrawings, HostileCustomGeometry) {
  // A million commands with extents near the integer limits: every number finite and bounded.
  std::string path = "<a:path w=\"9223372036854775807\" h=\"1\"><a:moveTo><a:pt x=\"0\" y=\"0\"/></a:moveTo>";
  // A command takes 54 or 55 characters, so a million need about 55 MB; reserving 60 MB up front
  // avoids repeated copying as the string grows.
  path.reserve(60 * 1000000);
  // Even k goes to the far left and odd k to the far right. The distance between neighbouring
  // points is about 1.8e19, twice what a signed 64-bit integer holds, so plain integer subtraction
  // of two coordinates would overflow.
  for (int k = 0; k < 1000000; ++k)
    path += k % 2 ? "<a:lnTo><a:pt x=\"9223372036854775807\" y=\"1\"/></a:lnTo>"
                  : "<a:lnTo><a:pt x=\"-9223372036854775807\" y=\"0\"/></a:lnTo>";
  path += "</a:path>";
  // The shape's extent is at the same limit, and so is the drawing's extent below, so scaling the
  // path to the shape and placing the shape in the picture both meet extreme values.
  const std::string shape = "<wps:wsp><wps:spPr>" + xfrm(0, 0, 9223372036854775807, 9223372036854775807) +
                            "<a:custGeom><a:pathLst>" + path + "</a:pathLst></a:custGeom></wps:spPr></wps:wsp>";
  const std::string group = std::string("<wpg:wgp ") + kShapeNs + ">" + shape + "</wpg:wgp>";
  auto f = find_items(dtest::convert(with_theme(drawing(9223372036854775807, 9223372036854775807, group))));
  ASSERT_EQ(f.svgs.size(), 1u);
  // These are the spellings that non-finite floating-point values get when printed. The shape has
  // no text, so a match cannot come from a label.
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(f.svgs[0].find(bad), std::string::npos) << bad;
}

// The reader steps over a custom geometry's points when it looks for Word content; what follows
// the geometry in the same shape and paragraph is still read: the text box, a bookmark and a
// comment range.
TEST(DocxDrawings, WordContentAroundCustomGeometry) {
  std::string path = "<a:path w=\"10\" h=\"10\"><a:moveTo><a:pt x=\"0\" y=\"0\"/></a:moveTo>";
  // The points cycle through x = 0 to 9 at y = 5, which stays inside the 10 by 10 path space, so
  // the values themselves are ordinary.
  for (int k = 0; k < 50; ++k) path += "<a:lnTo><a:pt x=\"" + std::to_string(k % 10) + "\" y=\"5\"/></a:lnTo>";
  path += "</a:path>";
  const std::string shape = "<wps:wsp><wps:spPr>" + xfrm(0, 0, 914400, 914400) + "<a:custGeom><a:pathLst>" + path +
                            "</a:pathLst></a:custGeom></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>after the "
                            "path</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>";
  const std::string group = std::string("<wpg:wgp ") + kShapeNs + ">" + shape + "</wpg:wgp>";
  // The extra runs are inserted just before the closing paragraph tag, found by counting its
  // length back from the end. This holds only while drawing() returns a string that ends with that
  // tag.
  std::string para = drawing(914400, 914400, group);
  // The bookmark and the comment range sit after the drawing, in its paragraph.
  para.insert(para.size() - std::string("</w:p>").size(),
              "<w:bookmarkStart w:id=\"0\" w:name=\"mark\"/><w:commentRangeStart w:id=\"7\"/><w:r><w:t>tail</w:t>"
              "</w:r><w:commentRangeEnd w:id=\"7\"/><w:bookmarkEnd w:id=\"0\"/>");
  auto doc = dtest::convert(with_theme(para));
  const std::string out = dtest::outline(doc);
  auto f = find_items(doc);
  ASSERT_EQ(f.svgs.size(), 1u) << out;
  EXPECT_NE(f.svgs[0].find(">after the path</text>"), std::string::npos) << f.svgs[0];
  // The text box content is expected twice: drawn inside the SVG, as checked above, and as text in
  // the item tree. The run after the drawing must survive as well.
  EXPECT_NE(out.find("after the path"), std::string::npos) << out;
  EXPECT_NE(out.find("tail"), std::string::npos) << out;
}

// LibreOffice Writer's DOCX of a small flowchart (flowchart-libreoffice.fodt saved as Word): five
// anchored drawings of one paragraph become one picture; its connectors carry no glue ids, so
// there is no graph.
TEST(DocxDrawings, LibreOfficeFlowchart) {
  // Opened in binary mode because a DOCX is a ZIP archive, and newline translation would corrupt
  // it. A file that cannot be opened yields an empty string, which the next assertion catches
  // before any conversion.
  std::ifstream in(std::filesystem::path(ZELTO_FIXTURES_DIR) / "vellith-drawings" / "flowchart-libreoffice.docx",
                   std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  // The package already exists as bytes, so this calls convert_docx directly with default options
  // instead of going through dtest::convert(), and can report the error itself.
  auto r = convert_docx({}, dtest::source_of(bytes));
  ASSERT_TRUE(r) << display(r.error());
  auto f = find_items(*r);
  ASSERT_EQ(f.svgs.size(), 1u) << dtest::outline(*r);
  EXPECT_TRUE(f.mermaid.empty());
  const std::string& svg = f.svgs[0];
  // "Ship it" wraps: its box is 42 pixels wide with no insets.
  for (const char* text : {">Start</text>", ">Check stock</text>", ">Ship</text>", ">it</text>"})
    EXPECT_NE(svg.find(text), std::string::npos) << text << "\n" << svg;
  EXPECT_NE(svg.find("fill=\"#DAE3F3\""), std::string::npos);
  // The connectors' arrowheads, one per connector.
  size_t arrows = 0;
  // An arrowhead is filled in the connector colour and has no stroke, which tells it apart from
  // the connector line. Searching again from at + 1 moves past the match just counted, so the loop
  // ends.
  for (size_t at = svg.find("fill=\"#404040\" stroke=\"none\""); at != std::string::npos;
       at = svg.find("fill=\"#404040\" stroke=\"none\"", at + 1))
    ++arrows;
  EXPECT_EQ(arrows, 2u) << svg;
  expect_valid_svg(svg, "LibreOffice flowchart");
}

// The drawing warnings and the reason a graph is missing reach standard error only with
// VELLITH_DEBUG, which is read once per process: the probe runs the conversion in a process of
// its own.
TEST(DocxDrawings, DiagnosticsOnlyWithDebug) {
  const std::string probe = ptest::probe_path();
  if (!std::filesystem::exists(probe)) GTEST_SKIP() << "vellith_probe is not built";
  // The connector names a start shape but no end shape, so it gives no edge, although its line
  // runs from the bottom of the first box at 457200 to the top of the second at 914400. Touching a
  // box is not enough; the ids decide. It also has no name, which is why the message calls it by
  // its id, #9.
  const std::string unglued = std::string("<wpg:wgp ") + kShapeNs + ">" + box(2, "A", "cloud", 0, 0, "Alpha") +
                              box(3, "B", "rect", 0, 914400, "Beta") +
                              "<wps:wsp><wps:cNvPr id=\"9\"/><wps:cNvCnPr><a:stCxn id=\"2\"/></wps:cNvCnPr><wps:spPr>" +
                              xfrm(685800, 457200, 0, 457200) +
                              "<a:prstGeom prst=\"line\"/></wps:spPr><wps:bodyPr/></wps:wsp></wpg:wgp>";
  const std::string bytes = dtest::docx_of(with_theme(drawing(1371600, 1371600, unglued)));
  auto dir = ptest::scratch_folder("drawings-debug");
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir / "d.docx", std::ios::binary) << bytes;
  const std::vector<std::string> argv = {probe, "convert", (dir / "d.docx").string(), "--json",
                                         (dir / "d.json").string()};
  // Both runs use the same arguments and differ only in the variable, so any difference on
  // standard error comes from it.
  auto quiet = ptest::run(argv, {{"VELLITH_DEBUG", "0"}});
  auto loud = ptest::run(argv, {{"VELLITH_DEBUG", "1"}});
  // Removed before the assertions, since a fatal one returns at once and would leave the folder
  // behind. The exit codes and error text are already held in quiet and loud.
  std::filesystem::remove_all(dir);
  // An unsupported geometry and a missing graph are no errors: both runs must exit with 0.
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  ASSERT_EQ(loud.status, 0) << loud.err;
  EXPECT_EQ(quiet.err.find("docx drawingml"), std::string::npos) << quiet.err;
  // The message names the shape by its name attribute, A, which is the first argument after the id
  // in the box() call above.
  EXPECT_NE(loud.err.find("docx drawingml: A: geometry `cloud` is not supported, drawn as its bounding box\n"),
            std::string::npos)
      << loud.err;
  EXPECT_NE(loud.err.find("docx drawingml: no mermaid graph extracted \u2014 connector `#9` has no connection sites "
                          "to labelled shapes; the picture stays\n"),
            std::string::npos)
      << loud.err;
}
