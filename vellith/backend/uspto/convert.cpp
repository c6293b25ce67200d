// The USPTO entry: decode, depth guard, the reference passes, the parse, then title, abstract,
// description and claims of a grant or application, and the rich cells of its tables.
#include "vellith/backend/escapes.h"
#include "vellith/backend/uspto/uspto.h"
#include "vellith/source.h"

namespace vellith::uspto {

using detail::XmlNodeKind;

namespace {

std::optional<Node> first_named(const XmlDocument& x, std::string_view local) {
  for (Node i = 0; i < x.nodes.size(); ++i)
    if (x.nodes[i].kind == XmlNodeKind::element && x.nodes[i].local == local) return i;
  return std::nullopt;
}

bool has_descendant(const XmlDocument& x, Node n, std::string_view local) {
  return detail::xml::first_descendant(x, n, local).has_value();
}

// The heading node's level: the `level` attribute (an optional "+", digits) plus 2, at most 255.
uint8_t heading_node_level(const detail::XmlAttr* a) {
  if (!a) return 3;
  std::string_view v = a->value;
  if (v.starts_with("+")) v.remove_prefix(1);
  if (v.empty()) return 3;
  uint32_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return 3;
    n = n * 10 + static_cast<uint32_t>(ch - '0');
    if (n > 255) return 3;
  }
  return static_cast<uint8_t>(std::min<uint32_t>(n + 2, 255));
}

// A section header at level 2 when that level is open, else 1, with paragraphs under it.
NodeIndex add_section(UsptoBuilder& b, const std::string& title) {
  int32_t level = b.level_parents.contains(2) ? 2 : 1;
  auto it = b.level_parents.find(level);
  std::optional<NodeIndex> parent = it == b.level_parents.end() ? std::nullopt : it->second;
  return uspto_add_text(b, parent, "section_header", title, static_cast<uint8_t>(level));
}

}  // namespace

void uspto_walk_description(VellithDocument& doc, UsptoBuilder& b, const XmlDocument& x, Node n) {
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    const auto& e = x.nodes[c];
    if (e.kind != XmlNodeKind::element) continue;
    if (e.local == "p") {
      if (has_descendant(x, c, "table")) uspto_convert_tables(x, c, doc, b);
      std::string text = node_text_flat(x, c);
      if (!text.empty()) {
        uspto_add_text(b, b.current_parent(), "paragraph", text, std::nullopt);
        push_node(doc, node::Paragraph{escape_markdown_text(text)});
      }
    } else if (e.local == "maths") {
      continue;
    } else if (e.local == "table" || e.local == "tables") {
      uspto_convert_tables(x, c, doc, b);
    } else if (e.local == "heading") {
      std::string text = node_text_flat(x, c);
      if (text.empty()) continue;
      uspto_add_heading(b, text, level_number(e.attr("level")));
      push_node(doc, node::Heading{escape_markdown_text(text), heading_node_level(e.attr("level"))});
    } else {
      uspto_walk_description(doc, b, x, c);
    }
  }
}

ReaderOutcome uspto_convert(const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::string_view text = decoded->text();
  if (auto g = xml_depth_guard(text, "uspto"); !g) return std::unexpected(std::move(g.error()));
  std::string repaired = resolve_named_references(repair_table_blocks(text));
  auto parsed = detail::parse_xml_document_checked(repaired, true);
  if (!parsed) return std::unexpected(xml_parse_error("uspto", InnerError{std::move(parsed.error())}));
  const XmlDocument& x = *parsed;

  VellithDocument doc = new_document(source.name);
  UsptoBuilder b;
  if (auto t = first_named(x, "invention-title")) {
    std::string title = node_text_flat(x, *t);
    if (!title.empty()) {
      NodeIndex item = uspto_add_text(b, b.current_parent(), "title", title, std::nullopt);
      b.level_parents[b.current_level + 1] = item;
      b.current_level += 1;
      push_node(doc, node::Heading{escape_markdown_text(title), 1});
    }
  }
  if (auto a = first_named(x, "abstract")) {
    std::vector<std::string> texts;
    for (Node i = *a + 1; i < x.nodes[*a].subtree_end; ++i)
      if (x.nodes[i].kind == XmlNodeKind::element && x.nodes[i].local == "p")
        if (auto t = node_text_flat(x, i); !t.empty()) texts.push_back(std::move(t));
    if (!texts.empty()) {
      push_node(doc, node::Heading{"ABSTRACT", 3});
      std::string joined;
      for (const auto& t : texts) joined += (joined.empty() ? "" : " ") + t;
      NodeIndex head = add_section(b, "ABSTRACT");
      uspto_add_text(b, head, "paragraph", joined, std::nullopt);
      push_node(doc, node::Paragraph{escape_markdown_text(joined)});
    }
  }
  if (auto d = first_named(x, "description")) uspto_walk_description(doc, b, x, *d);
  if (auto c = first_named(x, "claims")) {
    uspto_convert_tables(x, *c, doc, b);
    std::vector<std::string> claims;
    for (Node i = *c + 1; i < x.nodes[*c].subtree_end; ++i)
      if (x.nodes[i].kind == XmlNodeKind::element && x.nodes[i].local == "claim")
        if (auto t = uspto_claim_text(x, i); !t.empty()) claims.push_back(std::move(t));
    if (!claims.empty()) {
      NodeIndex head = add_section(b, "CLAIMS");
      for (const auto& t : claims) uspto_add_text(b, head, "paragraph", t, std::nullopt);
    }
    push_node(doc, node::Heading{"CLAIMS", 3});
    for (const auto& t : claims) push_node(doc, node::Paragraph{escape_html_text(escape_underscores(t))});
  }
  if (b.cell_error) return std::unexpected(ConvertError::message(limit_exceeded_text(*b.cell_error)));
  for (auto& [table, cells] : b.rich_tables) {
    for (const auto& cell : cells) {
      NodeIndex g = add_tree_node(b.tree, table, ContentLayer::Body, item::Group{"inline", "group"});
      for (const auto& run : cell.runs) {
        item::Text t;
        t.label = "text";
        t.text = run.text;
        t.orig = run.text;
        TextFormatting f;
        f.script = run.script;
        t.formatting = f;
        add_tree_node(b.tree, g, ContentLayer::Body, std::move(t));
      }
      if (auto* ti = std::get_if<item::Table>(&b.tree.nodes[table].item))
        ti->rich_cells.push_back(RichCellLink{cell.row, cell.col, g});
    }
  }
  b.tree.inline_spacing_done = true;
  doc.tree = std::move(b.tree);
  return doc;
}

}  // namespace vellith::uspto

namespace vellith {
ReaderOutcome route_uspto(ReaderContext& c) { return uspto::uspto_convert(c.source); }
}  // namespace vellith
