// The Pages reader of the XML form, through the package entry: a whole document (heading, body,
// list, picture, table, header, footer, footnote, comment) and the reader's edge cases, the
// limits on the index member, and the document JSON it ends in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "base/json.h"
#include "vellith-core/html_export.h"
#include "vellith-core/json.h"
#include "vellith-core/markdown.h"
#include "vellith-core/png_write.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/source.h"

using namespace vellith;

namespace {

// These declarations bind the sf, sfa and sl prefixes that the fragments below use. They go on the
// root element, so a test body can use the prefixes without declaring them itself.
const char* kNs =
    "xmlns:sf=\"http://developer.apple.com/namespaces/sf\" xmlns:sfa=\"http://developer.apple.com/namespaces/sfa\" "
    "xmlns:sl=\"http://developer.apple.com/namespaces/sl\"";

// The body goes in as it stands, with no escaping, so it has to be well-formed markup with any
// special characters already written as entities.
std::string index_xml(const std::string& body) {
  return std::string("<?xml version=\"1.0\"?><sl:document ") + kNs + ">" + body + "</sl:document>";
}

// Two pixels wide, three high and three bytes per pixel make the 18 bytes of the buffer. The
// uneven sides let a test notice swapped dimensions, since the picture must come out as "2x3".
std::string png_bytes() {
  std::vector<uint8_t> pixels(2 * 3 * 3, 200);
  auto png = encode_png_pixels(2, 3, 3, pixels);
  return std::string(png->begin(), png->end());
}

// The archive is kept in a named local because the reader gets only a string_view of it, so the
// bytes have to outlive the conversion call. The format is given outright as pages, so these tests
// do not depend on format sniffing.
ReaderOutcome convert(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string zip = ptest::make_zip_of(members);
  return iwork_convert(from_bytes("doc.pages", InputFormat::pages, std::string_view(zip)));
}

ReaderOutcome convert_index(const std::string& body) { return convert({{"index.xml", index_xml(body)}}); }

// One line per node: its kind and text, nested nodes after a colon.
std::string describe(const DocNode& n) {
  if (auto* h = n.get<node::Heading>()) return "heading" + std::to_string(h->level) + " " + h->text;
  if (auto* p = n.get<node::Paragraph>()) return "text " + p->text;
  if (auto* p = n.get<node::StyledParagraph>()) return "styled " + p->text;
  // A numbered item prints its number and a bulleted one its marker, and the marker is
  // dereferenced only in the second case. The results look like "item0 #2 Second" and "item0 •
  // Depth".
  if (auto* l = n.get<node::ListItem>())
    return "item" + std::to_string(l->level) + (l->enumerated ? " #" + std::to_string(l->number) : " " + *l->marker) +
           " " + l->text;
  // A picture node can exist without an image. "picture none" keeps that case apart from a
  // document that has no picture node at all.
  if (auto* p = n.get<node::Picture>())
    return p->image ? "picture " + p->image->mimetype + " " + std::to_string(p->image->width) + "x" +
                          std::to_string(p->image->height)
                    : "picture none";
  if (auto* t = n.get<node::Table>()) {
    std::string s = "table";
    // Cells are joined row after row with no mark between rows, so a two by two table reads "table
    // Site Depth A 2.5". The line shows cell order, not the table's shape.
    for (const auto& row : t->table.rows)
      for (const auto& cell : row) s += " " + cell;
    return s;
  }
  // The stored comment numbers come first, then the wrapped node is described by recursion, which
  // gives "annotated 0: styled ..." for a styled paragraph carrying comment 0.
  if (auto* c = n.get<node::Commented>()) {
    std::string s = "annotated";
    for (auto k : c->comments) s += " " + std::to_string(k);
    return s + ": " + describe(*c->inner);
  }
  // Page headers, page footers and footnotes all arrive in this one wrapper, so the expected lines
  // tell them apart by their text alone.
  if (auto* f = n.get<node::NotesNode>()) return "furniture: " + describe(*f->inner);
  if (auto* c = n.get<node::Comment>()) return "comment " + c->text;
  return "other";
}

std::vector<std::string> describe_all(const VellithDocument& doc) {
  std::vector<std::string> out;
  for (const auto& n : doc.nodes) out.push_back(describe(n));
  return out;
}

// Shared by the tests that need real styles. The bullet style defines two levels with different
// markers, so a test can see which level was used, and the numbered style has labels of type "0"
// and no marker text. The character style turns on bold, which shows up as ** in the paragraph
// text.
const char* kStyles =
    "<sf:stylesheet>"
    "<sf:paragraphstyle sf:ident=\"p-title\" sf:name=\"Title\"/>"
    "<sf:paragraphstyle sf:ident=\"p-h2\" sf:name=\"Heading 2\"/>"
    "<sf:paragraphstyle sf:ident=\"p-body\" sf:name=\"Body\"/>"
    "<sf:characterstyle sf:ident=\"c-bold\"><sf:property-map><sf:bold><sf:number sfa:number=\"1\"/></sf:bold>"
    "</sf:property-map></sf:characterstyle>"
    "<sf:liststyle sf:ident=\"l-bullet\">"
    "<sf:list-label-typeinfo><sf:text-label sf:type=\"bullet\" sf:format=\"•\"/></sf:list-label-typeinfo>"
    "<sf:list-label-typeinfo><sf:text-label sf:type=\"bullet\" sf:format=\"◦\"/></sf:list-label-typeinfo>"
    "</sf:liststyle>"
    "<sf:liststyle sf:ident=\"l-num\"><sf:list-label-typeinfo><sf:text-label sf:type=\"0\"/></sf:list-label-typeinfo>"
    "<sf:list-label-typeinfo><sf:text-label sf:type=\"0\"/></sf:list-label-typeinfo></sf:liststyle>"
    "</sf:stylesheet>";

TEST(PagesXml, AWholeDocument) {
  // Several parts are here for what they must not produce. The second header repeats "Running
  // head", which may appear once only, the paragraph of three spaces gives no node, and the
  // annotation for a2 holds only blank paragraphs and gives no comment. Headers and footers stand
  // before the body in the XML but are expected after it.
  std::string body = std::string(kStyles) +
                     "<sf:header><sf:p>Running head</sf:p></sf:header>"
                     "<sf:header><sf:p>Running head</sf:p><sf:p>Second head</sf:p></sf:header>"
                     "<sf:footer><sf:p>Page foot</sf:p></sf:footer>"
                     "<sf:text-storage><sf:text-body><sf:section>"
                     "<sf:p sf:style=\"p-title\">Field Notes</sf:p>"
                     "<sf:p sf:style=\"p-h2\">Method_s</sf:p>"
                     "<sf:p sf:style=\"p-body\">We <sf:span sf:style=\"c-bold\">measured</sf:span> the "
                     "<sf:link href=\"https://example.org/river\">river</sf:link><sf:annotation-field sfa:ID=\"a1\"/>"
                     " daily.</sf:p>"
                     "<sf:p sf:list-style=\"l-bullet\">Depth</sf:p>"
                     "<sf:p sf:list-style=\"l-bullet\" sf:list-level=\"1\">Width</sf:p>"
                     "<sf:p>Steps:</sf:p>"
                     "<sf:p sf:list-style=\"l-num\" sf:list-level=\"0\">First</sf:p>"
                     "<sf:p sf:list-style=\"l-num\">Second</sf:p>"
                     "<sf:p>   </sf:p>"
                     "<sf:p>With an inline <sf:image><sf:data sf:path=\"Data/inline.png\"/></sf:image> picture</sf:p>"
                     "<sf:media><sf:data sf:path=\"Data/figure.png\"/></sf:media>"
                     "<sf:tabular-model sf:num-header-rows=\"1\"><sf:grid sf:numrows=\"2\" sf:numcols=\"2\">"
                     "<sf:datasource><sf:t><sf:ct sfa:s=\"Site\"/></sf:t><sf:t><sf:ct sfa:s=\"Depth\"/></sf:t>"
                     "<sf:t><sf:ct sfa:s=\"A\"/></sf:t><sf:n sf:v=\"2.5\"/></sf:datasource></sf:grid>"
                     "</sf:tabular-model>"
                     "<sf:footnotes><sf:p>A note.</sf:p></sf:footnotes>"
                     "</sf:section></sf:text-body></sf:text-storage>"
                     "<sf:annotations><sf:annotation sf:target=\"a1\"><sf:text><sf:p>Ann:</sf:p><sf:p>check "
                     "units</sf:p></sf:text></sf:annotation>"
                     "<sf:annotation sf:target=\"a2\"><sf:p> </sf:p><sf:p/></sf:annotation></sf:annotations>";
  // Only figure.png is packed. The inline picture's path has no member, which does not matter here
  // because a picture inside a paragraph yields no node of its own.
  auto doc = convert({{"index.xml", index_xml(body)}, {"Data/figure.png", png_bytes()}});
  ASSERT_TRUE(doc.has_value()) << display(doc.error());
  EXPECT_EQ(doc->name, "doc.pages");
  // The style name "Title" gives level 1 and "Heading 2" gives level 3. Width asks for list level
  // 1 and gets that level's marker ◦, yet its node level stays 0. Numbering counts up from 1
  // across neighbouring items. The two paragraphs of the annotation are joined by a space into one
  // comment, and the underscore in the heading text is already escaped.
  EXPECT_EQ(describe_all(*doc), (std::vector<std::string>{
                                    "heading1 Field Notes",
                                    "heading3 Method\\_s",
                                    "annotated 0: styled We **measured** the [river](https://example.org/river) daily.",
                                    "item0 • Depth",
                                    "item0 ◦ Width",
                                    "text Steps:",
                                    "item0 #1 First",
                                    "item0 #2 Second",
                                    "text With an inline  picture",  // the picture inside a paragraph is not a block
                                    "picture image/png 2x3",
                                    "table Site Depth A 2.5",
                                    "furniture: text Running head",
                                    "furniture: text Second head",
                                    "furniture: text Page foot",
                                    "furniture: text A note.",
                                    "comment Ann: check units",
                                }));
  // The document JSON holds the body text in order.
  std::string json = document_to_json(*doc);
  EXPECT_NE(json.find("Field Notes"), std::string::npos);
  // "Depth" is also a table heading, but find returns the first hit, which is the list item. If
  // the word were missing, find would give npos, the largest value, and the comparison would fail.
  EXPECT_LT(json.find("Depth"), json.find("Width"));
}

TEST(PagesXml, ReaderEdgeCases) {
  // An empty node list means that the conversion must succeed and yield nothing, which is
  // different from an error.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> nodes;
  };
  // These bodies bring their own styles where they need them, and the package holds nothing but
  // index.xml. Note the pair of picture cases: a path whose member cannot be found still leaves a
  // picture node without an image, while media with no data element leaves no node.
  const std::vector<Case> cases = {
      {"a style key naming no paragraph style", "<sf:p sf:style=\"nothing\">Plain</sf:p>", {"text Plain"}},
      {"a list style under the empty key serves unmarked paragraphs",
       "<sf:liststyle sf:ident=\"\"><sf:list-label-typeinfo><sf:text-label sf:format=\"*\"/></sf:list-label-typeinfo>"
       "</sf:liststyle><sf:p>item</sf:p>",
       {"item0 * item"}},
      {"a level beyond the list style gives no marker",
       "<sf:liststyle sf:ident=\"L\"><sf:list-label-typeinfo/></sf:liststyle>"
       "<sf:p sf:list-style=\"L\" sf:list-level=\"4\">deep</sf:p>",
       {"text deep"}},
      {"paragraphs inside a paragraph are not separate blocks",
       "<sf:p>outer <sf:p>inner</sf:p></sf:p>",
       {"text outer inner"}},
      {"a picture whose member is missing",
       "<sf:image><sf:data sf:path=\"Data/gone.png\"/></sf:image>",
       {"picture none"}},
      {"media without data", "<sf:media/>", {}},
      {"a comment whose anchor no paragraph lists",
       "<sf:p>body</sf:p><sf:annotations><sf:annotation><sf:p>stray_note</sf:p></sf:annotation></sf:annotations>",
       {"text body", "comment stray\\_note"}},
      {"a table without text",
       "<sf:tabular-model><sf:grid sf:numrows=\"1\" sf:numcols=\"1\"><sf:datasource><sf:e/>"
       "</sf:datasource></sf:grid></sf:tabular-model>",
       {}},
      {"elements of other namespaces are walked through",
       "<x:box xmlns:x=\"urn:other\"><sf:p>inside</sf:p></x:box>",
       {"text inside"}},
      {"a javascript link stays text",
       "<sf:p><sf:link href=\"javascript:alert(1)\">click</sf:link></sf:p>",
       {"text click"}},
  };
  for (const auto& c : cases) {
    auto doc = convert_index(c.body);
    // A failed conversion ends the whole test here, because the next statement dereferences the
    // result. A wrong node list only marks its own row as failed, and the loop goes on.
    ASSERT_TRUE(doc.has_value()) << c.what << ": " << display(doc.error());
    EXPECT_EQ(describe_all(*doc), c.nodes) << c.what;
  }
}

// A list item that is one link keeps its target beside its text: the document JSON gives the
// item a "hyperlink" member, Markdown and HTML link the item's text.
TEST(PagesXml, LinkedListItemsCarryTheirTarget) {
  // The three items cover a link around the whole text, a link around part of it, and a whole link
  // with a javascript target. Only the first may carry a hyperlink.
  std::string body = std::string(kStyles) +
                     "<sf:text-storage><sf:text-body>"
                     "<sf:p sf:list-style=\"l-bullet\"><sf:link href=\"https://example.org/depth\">Depth_m</sf:link>"
                     "</sf:p>"
                     "<sf:p sf:list-style=\"l-bullet\">Width <sf:link href=\"https://example.org/w\">here</sf:link>"
                     "</sf:p>"
                     "<sf:p sf:list-style=\"l-bullet\"><sf:link href=\"javascript:alert(1)\">Run</sf:link></sf:p>"
                     "</sf:text-body></sf:text-storage>";
  auto doc = convert_index(body);
  ASSERT_TRUE(doc.has_value()) << display(doc.error());
  ASSERT_EQ(doc->nodes.size(), 3u);
  std::vector<std::optional<std::string>> targets;
  for (const auto& n : doc->nodes) {
    const auto* li = n.get<node::ListItem>();
    // The pointer is null for any other node kind, so the test has to stop before reading the
    // hyperlink through it.
    ASSERT_NE(li, nullptr);
    targets.push_back(li->hyperlink);
  }
  EXPECT_EQ(targets, (std::vector<std::optional<std::string>>{"https://example.org/depth", {}, {}}));

  // The JSON is parsed back instead of searched as text, so that each hyperlink is checked against
  // the text of its own item.
  auto json = base::json::parse(document_to_json(*doc));
  ASSERT_TRUE(json.has_value());
  std::vector<std::pair<std::string, std::string>> items;  // (text, hyperlink or "-")
  for (const auto& t : json->find("texts")->as_array()) {
    // The texts array may hold entries with other labels, and these are passed over so that the
    // comparison sees list items alone.
    if (t.find("label")->as_string() != "list_item") continue;
    const auto* h = t.find("hyperlink");
    items.emplace_back(t.find("text")->as_string(), h ? h->as_string() : "-");
  }
  // The item text is plain here, "Depth_m" without a backslash. The escape appears only in the
  // Markdown checked below.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"Depth_m", "https://example.org/depth"}, {"Width here", "-"}, {"Run", "-"}}));

  std::string md = render_markdown_blocks_default(*doc);
  EXPECT_NE(md.find("- [Depth\\_m](https://example.org/depth)"), std::string::npos) << md;
  EXPECT_NE(md.find("- Width here"), std::string::npos) << md;
  EXPECT_NE(md.find("- Run"), std::string::npos) << md;
  // The whole output is searched, so the refused target may not turn up anywhere, neither as a
  // link nor as plain text.
  EXPECT_EQ(md.find("javascript"), std::string::npos) << md;

  std::string html = export_html(*doc, std::nullopt);
  EXPECT_NE(html.find("<a href=\"https://example.org/depth\">Depth_m</a>"), std::string::npos) << html;
  EXPECT_EQ(html.find("javascript"), std::string::npos) << html;
}

TEST(PagesXml, RefusedIndexes) {
  std::string deep;
  // No element is ever closed, so the text is also not well-formed. The expected message is the
  // one about depth, which means the limit of 512 has to stop the parse long before the input
  // ends.
  for (int i = 0; i < 100000; ++i) deep += "<sf:p>";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
    // This is the expected start of the message. An empty string marks a row that must convert.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a document type declaration",
       {{"index.xml", "<!DOCTYPE x [<!ENTITY e \"boom\">]>" + index_xml("<sf:p>&e;</sf:p>")}},
       "parse error: iwork: could not parse 'index.xml': "},
      {"not well-formed", {{"index.xml", "<a><b></a>"}}, "parse error: iwork: could not parse 'index.xml': "},
      {"100,000 levels deep",
       {{"index.xml", deep}},
       "parse error: iwork: index.xml: XML nested deeper than 512 elements (VELLITH_MAX_XML_DEPTH)"},
      {"not UTF-8", {{"index.xml", "<a>\xff</a>"}}, "parse error: iwork: 'index.xml' is not UTF-8"},
      {"gzip index", {{"index.xml.gz", ptest::gzip_member(index_xml("<sf:p>zipped</sf:p>"), 1)}}, ""},
  };
  for (const auto& c : cases) {
    auto out = convert(c.members);
    if (c.error.empty()) {
      ASSERT_TRUE(out.has_value()) << c.what << ": " << display(out.error());
      EXPECT_EQ(describe_all(*out), (std::vector<std::string>{"text zipped"}));
      continue;
    }
    ASSERT_FALSE(out.has_value()) << c.what;
    // Only the start is compared, because after "could not parse 'index.xml': " comes the parser's
    // own detail, which the test leaves open.
    EXPECT_TRUE(display(out.error()).starts_with(c.error)) << c.what << ": " << display(out.error());
  }
}

TEST(PagesXml, GzippedIndexPastTheLimit) {
  // This is one byte more than the limit of 104857600. A run of equal spaces packs very small, so
  // it is the expanded size, not the size of the member, that has to trigger the refusal.
  auto out = convert({{"index.xml.gz", ptest::gzip_member(std::string(104'857'601, ' '), 1)}});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(display(out.error()), "parse error: iwork: 'index.xml.gz' expands beyond the 104857600 byte limit");
}

}  // namespace
