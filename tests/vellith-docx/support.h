// Small Word packages written by the tests, and a compact outline of an item tree to compare.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "vellith-core/document.h"
#include "vellith/backend/docx/docx.h"
#include "vellith/error.h"

namespace dtest {

// Prefixes that part() declares on the root element, so fragments built by p(), styled() and
// listed() can use them without declaring anything. The wps and wpg prefixes are not among them,
// so a fragment that uses those has to declare them itself.
inline constexpr const char* kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\"";

// The string fields hold the inner XML of a part, without its root element. An empty body still
// produces a document part, while an empty styles, numbering, footnotes, comments or settings
// leaves out both that part and its relationship.
struct Parts {
  std::string body;
  std::string styles, numbering, footnotes, comments, settings;
  // Further members (name, data) and relationships of the main part (id, type suffix, target).
  std::vector<std::pair<std::string, std::string>> members;
  // Each entry needs at least three strings, because docx_of() indexes them unchecked. A fourth
  // string, whatever its value, marks the target as external. The ids rS, rN, rF, rC and rT are
  // given out by docx_of() and must not be reused here.
  std::vector<std::vector<std::string>> rels;
};

inline std::string part(const std::string& root, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:" + root + " " + kNs + ">" + inner + "</w:" + root + ">";
}

// Both arguments are spliced in unescaped, so callers pass text that is already valid XML, with
// quotes and ampersands as entities. The xml:space attribute keeps leading and trailing blanks of
// the text significant.
inline std::string p(const std::string& text, const std::string& ppr = {}) {
  return "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + ppr + "</w:pPr>") + "<w:r><w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r></w:p>";
}

inline std::string styled(const std::string& style, const std::string& text) {
  return p(text, "<w:pStyle w:val=\"" + style + "\"/>");
}

// Levels count from 0, and num has to match a numId defined in Parts::numbering for the paragraph
// to resolve to a list.
inline std::string listed(const std::string& num, int level, const std::string& text) {
  return p(text,
           "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + num + "\"/></w:numPr>");
}

inline std::string docx_of(const Parts& in) {
  std::vector<std::pair<std::string, std::string>> m;
  m.emplace_back("[Content_Types].xml",
                 "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
  m.emplace_back("_rels/.rels",
                 "<?xml version=\"1.0\"?><Relationships "
                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                 "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                 "Target=\"word/document.xml\"/></Relationships>");
  m.emplace_back("word/document.xml", part("document", "<w:body>" + in.body + "</w:body>"));
  std::string rels;
  // Targets are relative to the word folder, because the relationships belong to
  // word/document.xml: "styles.xml" here is the member "word/styles.xml".
  auto rel = [&](const std::string& id, const std::string& type, const std::string& target, bool external = false) {
    rels += "<Relationship Id=\"" + id +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type + "\" Target=\"" +
            target + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
  };
  if (!in.styles.empty()) {
    m.emplace_back("word/styles.xml", part("styles", in.styles));
    rel("rS", "styles", "styles.xml");
  }
  if (!in.numbering.empty()) {
    m.emplace_back("word/numbering.xml", part("numbering", in.numbering));
    rel("rN", "numbering", "numbering.xml");
  }
  if (!in.footnotes.empty()) {
    m.emplace_back("word/footnotes.xml", part("footnotes", in.footnotes));
    rel("rF", "footnotes", "footnotes.xml");
  }
  if (!in.comments.empty()) {
    m.emplace_back("word/comments.xml", part("comments", in.comments));
    rel("rC", "comments", "comments.xml");
  }
  if (!in.settings.empty()) {
    m.emplace_back("word/settings.xml", part("settings", in.settings));
    rel("rT", "settings", "settings.xml");
  }
  for (const auto& r : in.rels) rel(r[0], r[1], r[2], r.size() > 3);
  // Written after all rel() calls, since the accumulated string is copied into the member at this
  // point; a relationship added later would be lost.
  m.emplace_back("word/_rels/document.xml.rels",
                 "<?xml version=\"1.0\"?><Relationships "
                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                     rels + "</Relationships>");
  // Extra members carry their full path in the package and are appended as they are, with no check
  // against the names used above.
  for (const auto& x : in.members) m.push_back(x);
  return ptest::make_zip_of(m);
}

inline vellith::ConvertSource source_of(const std::string& bytes, std::string name = "t.docx") {
  vellith::ConvertSource s;
  s.name = std::move(name);
  s.extension = "docx";
  // The source gets its own shared copy of the bytes, so the string passed in may be a temporary.
  s.bytes = std::make_shared<const vellith::Bytes>(bytes.begin(), bytes.end());
  return s;
}

inline vellith::VellithDocument convert(const Parts& parts, vellith::DocxOptions o = {}) {
  auto r = vellith::convert_docx(o, source_of(docx_of(parts)));
  // A failed conversion becomes a document whose name holds the error, which lets tests go on to
  // their own checks; outline() returns that name when the document has no tree.
  if (!r) return vellith::new_document("failed: " + vellith::display(r.error()));
  return std::move(*r);
}

// One line per live node, indented by depth: "label[:level] text" for texts, "<label name>" for
// groups, "table RxC" for tables, "picture" for pictures; the layer when it is not the body.
inline void outline_node(const vellith::ItemTree& t, vellith::NodeIndex i, int depth, std::string& out) {
  using namespace vellith;
  const TreeNode& n = t.nodes[i];
  out += std::string(static_cast<size_t>(depth) * 2, ' ');
  if (const auto* x = std::get_if<item::Text>(&n.item)) {
    out += x->label;
    if (x->level) out += ":" + std::to_string(*x->level);
    if (x->marker && !x->marker->marker.empty()) out += " [" + x->marker->marker + "]";
    out += " " + x->text;
  } else if (const auto* g = std::get_if<item::Group>(&n.item)) {
    out += "<" + g->label + " " + g->name + ">";
  } else if (const auto* tb = std::get_if<item::Table>(&n.item)) {
    // The column count is the length of the first row, so a table with uneven rows of 2 and 3
    // cells prints as 2x2.
    out += "table " + std::to_string(tb->table.rows.size()) + "x" +
           std::to_string(tb->table.rows.empty() ? 0 : tb->table.rows[0].size());
  } else if (std::holds_alternative<item::Picture>(n.item)) {
    out += "picture";
  } else if (const auto* c = std::get_if<item::Code>(&n.item)) {
    out += "code " + c->text;
  }
  if (n.content_layer != ContentLayer::Body) out += " {" + std::string(content_layer_word(n.content_layer)) + "}";
  out += "\n";
  // Children follow their parent directly, so line order is reading order, and only nodes
  // reachable from the roots are printed.
  for (NodeIndex c : n.children) outline_node(t, c, depth + 1, out);
}

inline std::string outline(const vellith::VellithDocument& d) {
  std::string out;
  if (!d.tree) return d.name;
  for (vellith::NodeIndex r : d.tree->roots) outline_node(*d.tree, r, 0, out);
  return out;
}

}  // namespace dtest
