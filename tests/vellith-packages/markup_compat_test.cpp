// The XML arena and the markup-compatibility rewrites on small parts.
#include <gtest/gtest.h>

#include "vellith/backend/ooxml/markup_compat.h"
#include "vellith/detail/xml_tree.h"

using namespace vellith;

namespace {
// Declarations are kept as text because the rewrites are compared byte for byte, including which
// element carries each declaration.
const std::string kMc = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
const std::string kWps = "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"";
const std::string kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Wraps input and expected output in the same shell, so a mismatch can only come from the body or
// from declarations given on purpose.
std::string doc(const std::string& body, const std::string& decls = kMc + " " + kW) {
  return "<w:document " + decls + "><w:body>" + body + "</w:body></w:document>";
}
}  // namespace

// Nodes are numbered in document order: r is 0, p:a 1, its text 2, the comment 3, b 4 and the
// processing instruction 5. The XML declaration and the line break after it get no node.
TEST(XmlArena, NodesKeepTheirByteRangesAndScopes) {
  std::string t =
      "<?xml version=\"1.0\"?>\n<r xmlns=\"d\" xmlns:p=\"u\"><p:a x=\"1\" p:y=\"2\">te&amp;xt<![CDATA[<c>]]></p:a>"
      "<!--note--><b/><?pi data?></r>";
  auto d = detail::parse_xml_document(t);
  ASSERT_TRUE(d);
  const auto& n = d->nodes;
  ASSERT_EQ(n.size(), 6u);
  // Cuts a node's raw source out of the input, so the ranges are checked against the original
  // bytes and not against decoded text.
  auto src = [&](size_t i) { return t.substr(n[i].begin, n[i].end - n[i].begin); };
  EXPECT_EQ(src(0), t.substr(t.find("<r ")));
  EXPECT_EQ(src(1), "<p:a x=\"1\" p:y=\"2\">te&amp;xt<![CDATA[<c>]]></p:a>");
  EXPECT_TRUE(n[1].is("u", "a"));
  EXPECT_EQ(n[1].attr("x")->value, "1");
  // Looking up a name without a namespace must not find p:y; the attribute is reachable only
  // through its namespace "u".
  EXPECT_EQ(n[1].attr("y"), nullptr);
  EXPECT_EQ(n[1].attr("u", "y")->value, "2");
  EXPECT_EQ(n[2].kind, detail::XmlNodeKind::text);
  // Character data and the CDATA section next to it form one text node. Its text is decoded, while
  // its byte range still covers the entity and CDATA markup as written.
  EXPECT_EQ(n[2].text, "te&xt<c>");
  EXPECT_EQ(src(2), "te&amp;xt<![CDATA[<c>]]>");
  EXPECT_EQ(src(3), "<!--note-->");
  EXPECT_EQ(src(4), "<b/>");
  EXPECT_TRUE(n[4].is("d", "b"));
  // A self-closing element has no content, so its content begins where the element ends.
  EXPECT_EQ(n[4].content_begin, n[4].end);
  EXPECT_EQ(src(5), "<?pi data?>");
  // Node 2 is missing because it belongs to p:a; direct children of each kind are listed, whereas
  // child_elements keeps only elements.
  EXPECT_EQ(d->children(0), (std::vector<uint32_t>{1, 3, 4, 5}));
  EXPECT_EQ(d->child_elements(0), (std::vector<uint32_t>{1, 4}));
  // One past the last descendant, so the nodes from an index up to its subtree_end form the whole
  // subtree.
  EXPECT_EQ(n[0].subtree_end, 6u);
  // The prefix is declared on the root, so the lookup has to climb from p:a to its ancestor.
  EXPECT_EQ(d->lookup_prefix(1, "p"), "u");
  EXPECT_FALSE(d->lookup_prefix(1, "q"));
  auto scope = d->namespaces_in_scope(4);
  ASSERT_EQ(scope.size(), 2u);
  EXPECT_EQ(scope[0].prefix, "");
  EXPECT_EQ(scope[1].uri, "u");
}

// A document type is refused even when it declares nothing, as the second input shows. The others
// are nested entities, an unclosed element and empty input.
TEST(XmlArena, RefusesDocumentTypesAndMalformedText) {
  const char* bad[] = {
      "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><r>&b;</r>",
      "<!DOCTYPE r><r/>",
      "<r><a></r>",
      "",
  };
  for (const char* t : bad) EXPECT_FALSE(detail::parse_xml_document(t)) << t;
}

// A Choice is taken when its Requires is absent, empty, or names a known namespace; an undeclared
// prefix rules it out. Fallback is used only when no Choice fits, even if it comes first, while a
// fitting but empty Choice still wins and leaves nothing. Declarations on the removed wrapper move
// to the kept child, so its prefixes stay bound. Input that has a document type or is not XML
// comes back unchanged.
TEST(MarkupCompat, ChoosesTheBranchThisReaderKnows) {
  struct Case {
    const char* what;
    std::string in, want;
  } cases[] = {
      {"known prefix",
       doc("<mc:AlternateContent " + kWps +
           "><mc:Choice Requires=\"wps\"><w:p>new</w:p></mc:Choice>"
           "<mc:Fallback><w:p>old</w:p></mc:Fallback></mc:AlternateContent>"),
       doc("<w:p " + kWps + ">new</w:p>")},
      {"unknown namespace",
       doc("<mc:AlternateContent xmlns:w16=\"http://schemas.microsoft.com/office/word/2018/wordml\">"
           "<mc:Choice Requires=\"w16\"><w:p>new</w:p></mc:Choice>"
           "<mc:Fallback><w:p>old</w:p></mc:Fallback></mc:AlternateContent>"),
       doc("<w:p xmlns:w16=\"http://schemas.microsoft.com/office/word/2018/wordml\">old</w:p>")},
      {"no Requires", doc("<mc:AlternateContent><mc:Choice><w:r/>t</mc:Choice></mc:AlternateContent>"), doc("<w:r/>t")},
      {"empty Requires", doc("<mc:AlternateContent><mc:Choice Requires=\"\"><w:r/></mc:Choice></mc:AlternateContent>"),
       doc("<w:r/>")},
      {"undeclared prefix rejects",
       doc("<mc:AlternateContent><mc:Choice Requires=\"zz\"><w:a/></mc:Choice><mc:Fallback><w:b/></mc:Fallback>"
           "</mc:AlternateContent>"),
       doc("<w:b/>")},
      {"fallback first",
       doc("<mc:AlternateContent><mc:Fallback><w:b/></mc:Fallback><mc:Choice Requires=\"zz\"><w:a/>"
           "</mc:Choice></mc:AlternateContent>"),
       doc("<w:b/>")},
      {"nothing usable",
       doc("<w:p/><mc:AlternateContent><mc:Choice Requires=\"zz\"><w:a/></mc:Choice>"
           "</mc:AlternateContent><w:q/>"),
       doc("<w:p/><w:q/>")},
      {"empty chosen", doc("<mc:AlternateContent><mc:Choice/><mc:Fallback><w:b/></mc:Fallback></mc:AlternateContent>"),
       doc("")},
      {"two levels",
       doc("<mc:AlternateContent><mc:Choice><mc:AlternateContent><mc:Choice Requires=\"w\"><w:x/>"
           "</mc:Choice></mc:AlternateContent></mc:Choice></mc:AlternateContent>"),
       doc("<w:x/>")},
      {"doctype", "<!DOCTYPE r><r>AlternateContent</r>", "<!DOCTYPE r><r>AlternateContent</r>"},
      {"no alternative, not XML", "<<<not xml", "<<<not xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_alternate_content(c.in), c.want) << c.what;
}

// Each pass removes one level of nesting, so nine levels minus eight passes leave exactly one
// wrapper around w:x.
TEST(MarkupCompat, NestingDeeperThanEightPassesStays) {
  std::string open, close;
  for (int i = 0; i < 9; ++i) {
    open += "<mc:AlternateContent><mc:Choice>";
    close = "</mc:Choice></mc:AlternateContent>" + close;
  }
  std::string out = resolve_alternate_content(doc(open + "<w:x/>" + close));
  EXPECT_EQ(out, doc("<mc:AlternateContent><mc:Choice><w:x/></mc:Choice></mc:AlternateContent>"));
}

// The chart variant takes the chartex Choice and records the fallback picture's relationship id,
// rId7, on the kept frame. The picture itself is dropped, so that attribute is the only remaining
// way back to it.
TEST(MarkupCompat, ChartVariantKeepsTheChartexFrame) {
  const std::string cx = "xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\"";
  const std::string p = "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
  const std::string a = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
  const std::string r = "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  std::string slide = "<p:sld " + p + " " + a + " " + r + " " + kMc + "><mc:AlternateContent " + cx +
                      "><mc:Choice Requires=\"cx\"><p:graphicFrame><a:graphic><cx:chart r:id=\"rId2\"/></a:graphic>"
                      "</p:graphicFrame></mc:Choice><mc:Fallback><p:pic><p:blipFill><a:blip r:embed=\"rId7\"/>"
                      "</p:blipFill></p:pic></mc:Fallback></mc:AlternateContent></p:sld>";
  EXPECT_EQ(resolve_alternate_content_charts(slide),
            "<p:sld " + p + " " + a + " " + r + " " + kMc + "><p:graphicFrame " + cx +
                " vellith-chartex-fallback=\"rId7\"><a:graphic><cx:chart r:id=\"rId2\"/></a:graphic>"
                "</p:graphicFrame></p:sld>");
  // This Choice has no Requires, which the general rewrite would accept. Without a chartex branch
  // the chart variant must leave the whole slide as it is.
  std::string plain = "<p:sld " + p + " " + kMc +
                      "><mc:AlternateContent><mc:Choice><p:x/></mc:Choice>"
                      "</mc:AlternateContent></p:sld>";
  EXPECT_EQ(resolve_alternate_content_charts(plain), plain);
}
