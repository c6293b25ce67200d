// XML that arrives as Markdown: its dialect's reader when it has one, else the plain reader
// (leaves as paragraphs, tables and table-wraps as table nodes; no item tree).
#include "base/unicode_space.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/jats/jats.h"
#include "vellith/format.h"
#include "vellith/source.h"

namespace vellith::jats {

namespace {

using detail::XmlNodeKind;

// Flattens a subtree to text with a space on both sides of each child element, so neighbours do
// not run together: "a<b>x</b>c" gives "a x c". Doubled spaces are left in, since push_paragraph
// collapses them.
void spaced_text(const XmlDocument& x, Node n, std::string& out) {
  // Nodes lie in document order and subtree_end is one past the last descendant, so this step
  // jumps from a child to its next sibling without visiting what is inside it.
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    if (x.nodes[c].kind == XmlNodeKind::text) {
      out += x.nodes[c].text;
    } else if (x.nodes[c].kind == XmlNodeKind::element) {
      out.push_back(' ');
      spaced_text(x, c, out);
      out.push_back(' ');
    }
  }
}

// Each key is a three-byte UTF-8 sequence replaced by one ASCII character. A byte that starts no
// key is copied alone, which passes other multi-byte characters through unchanged.
std::string fold_typographic_punctuation(std::string_view s) {
  static const std::pair<std::string_view, std::string_view> kMap[] = {{"\xE2\x80\x93", "-"},  {"\xE2\x80\x94", "-"},
                                                                       {"\xE2\x80\x98", "'"},  {"\xE2\x80\x99", "'"},
                                                                       {"\xE2\x80\x9C", "\""}, {"\xE2\x80\x9D", "\""}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    for (const auto& [from, to] : kMap)
      if (s.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        hit = true;
        break;
      }
    if (!hit) out.push_back(s[i++]);
  }
  return out;
}

// Blank text adds no node, so callers may pass whatever they gathered. Emptiness is tested after
// the collapse, when white space alone has already become an empty string.
void push_paragraph(VellithDocument& doc, std::string text) {
  text = collapse_ascii_whitespace(fold_typographic_punctuation(text));
  if (!text.empty()) push_node(doc, node::Paragraph{escape_html_text(escape_underscores(text))});
}

// Handles the element children of n, not n's own text. An element holding only elements is
// entered; one with text of its own becomes a single paragraph, inline children included. With b
// "x" and c "y <i>z</i>" under n, the paragraphs are "x" and "y z".
void xml_walk_plain(JatsBuildState& s, Node n) {
  const XmlDocument& x = s.xml;
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    const auto& e = x.nodes[c];
    if (e.kind != XmlNodeKind::element) continue;
    if (e.tag == static_cast<uint8_t>(Tag::table)) {
      // An unreadable table is skipped and the walk goes on. A refusal over the cell budget stays
      // in s.cell_error, which jats_xml_convert turns into a failure afterwards.
      if (auto t = jats_read_table(s, c)) push_node(s.doc, node::Table{std::move(t->record)});
      continue;
    }
    if (e.tag == static_cast<uint8_t>(Tag::table_wrap)) {
      jats_add_table_wrap(s, std::nullopt, c);
      continue;
    }
    bool direct_text = false, element_child = false;
    for (Node k = c + 1; k < e.subtree_end; k = x.nodes[k].subtree_end) {
      if (x.nodes[k].kind == XmlNodeKind::text && base::has_non_space(x.nodes[k].text)) direct_text = true;
      if (x.nodes[k].kind == XmlNodeKind::element) element_child = true;
    }
    // A table inside an element with direct text is therefore flattened into that paragraph, not
    // read as a table.
    if (element_child && !direct_text) {
      xml_walk_plain(s, c);
      continue;
    }
    std::string text;
    spaced_text(x, c, text);
    push_paragraph(s.doc, std::move(text));
  }
}

bool looks_like_xml(std::string_view text) {
  text = base::trim_unicode_space_start(text);
  if (text.starts_with("<?xml")) return true;
  if (text.size() < 9) return false;
  std::string head(text.substr(0, 9));
  for (char& ch : head)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // Only ASCII case is folded: "<!DOCTYPE article" leaves "arti" as the word and counts as XML,
  // while "<!DOCTYPE HTML>" leaves "html" and does not.
  if (head != "<!doctype") return false;
  std::string_view rest = base::trim_unicode_space_start(text.substr(9));
  std::string word(rest.substr(0, 4));
  for (char& ch : word)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return word != "html";
}

}  // namespace

ReaderOutcome jats_xml_convert(const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::string_view text = decoded->text();
  // Has to come before the walk: spaced_text and xml_walk_plain recurse once per nested element,
  // so nesting depth is stack depth.
  if (auto g = xml_depth_guard(text, "xml"); !g) return std::unexpected(std::move(g.error()));
  auto parsed = parse_jats_document(text);
  if (!parsed) return std::unexpected(xml_parse_error("xml", InnerError{std::move(parsed.error())}));
  VellithDocument doc = new_document(source.name);
  JatsBuildState s{*parsed, doc, ItemTree{}};
  // Text directly in the root element is a paragraph of its own, before its children's.
  std::string root_text;
  for (Node k = 1; k < parsed->nodes[0].subtree_end; k = parsed->nodes[k].subtree_end)
    if (parsed->nodes[k].kind == XmlNodeKind::text) root_text += parsed->nodes[k].text + " ";
  push_paragraph(doc, std::move(root_text));
  xml_walk_plain(s, 0);
  // Checked once the walk is over; one table over the limits fails the whole conversion and the
  // nodes built so far are dropped.
  if (s.cell_error) return std::unexpected(ConvertError::message(limit_exceeded_text(*s.cell_error)));
  return doc;
}

// An empty optional means "not such XML", leaving the text to the caller; an error inside the
// outcome means the text was claimed but could not be read.
std::optional<ReaderOutcome> route_markdown_xml(ReaderContext& c, std::string_view text) {
  if (!looks_like_xml(text)) return std::nullopt;
  InputFormat d = sniff_xml_dialect(c.source.data());
  if (d == InputFormat::xml_uspto || d == InputFormat::xml_xbrl || d == InputFormat::xml_ris ||
      d == InputFormat::mediawiki) {
    if (const BackendRow* row = find_backend(d)) return row->read(c);
    return std::unexpected(ConvertError::no_backend(d));
  }
  // Only the first 4000 bytes are searched, so a DOCTYPE further in leaves the document to the
  // plain reader.
  if (has_jats_doctype(text.substr(0, std::min<size_t>(text.size(), 4000))))
    return jats_convert(image_limits(c.options), c.source);
  return jats_xml_convert(c.source);
}

}  // namespace vellith::jats
