// Queries over the parsed DocLang tree, element metadata, and the lowest level of its text: code
// with its language, text nodes with their CDATA sections, and character references.
#include <algorithm>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/doclang_tree/tree.h"
#include "vellith/backend/links.h"

namespace vellith::doclang {

using detail::XmlNodeKind;

namespace {

// These functions answer questions about a parsed document without changing it, addressing nodes
// by index and returning lists of indices or copied text. The metadata vocabulary below separates
// an element's leading metadata from its content, and the layer and thread lookups build on that
// split. Table helpers turn cell tokens into small codes and derive flag grids from them, so the
// code values and the tests on them must change together. The last group recovers text from the
// source, where CDATA borders are still visible.
constexpr std::string_view kMetaNames[] = {"href",    "xref",        "label",    "layer",   "custom", "caption",
                                           "summary", "description", "location", "thread",  "hour",   "hours",
                                           "minute",  "minutes",     "second",   "seconds", "msecs",  "centisecond"};

bool is_element(const XmlDocument& d, std::uint32_t i) { return d.nodes[i].kind == XmlNodeKind::element; }
bool is_element_named(const XmlDocument& d, std::uint32_t i, std::string_view name) {
  return is_element(d, i) && d.nodes[i].local == name;
}
bool blank(std::string_view s) { return base::trim_unicode_space(s).empty(); }

// Drops doubled "*" and "~" as well as single "*" and "_", but keeps a single "~": "**a** ~b~ _c_"
// becomes "a ~b~ c". Underscores inside words go too.
std::string strip_emphasis_markers(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] == '*' || s[i] == '~') && i + 1 < s.size() && s[i + 1] == s[i]) {
      ++i;
      continue;
    }
    if (s[i] == '*' || s[i] == '_') continue;
    out += s[i];
  }
  return out;
}

// Gives each row exactly the requested number of columns: short rows are filled with false and
// surplus cells are ignored, so callers may index the grid without checking row lengths.
FlagRows flags_of(const std::vector<std::vector<std::uint8_t>>& rows, std::size_t columns, bool (*test)(std::uint8_t)) {
  FlagRows out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<bool> flags(columns, false);
    for (std::size_t c = 0; c < columns && c < row.size(); ++c) flags[c] = test(row[c]);
    out.push_back(std::move(flags));
  }
  return out;
}

}  // namespace

bool is_doclang_meta_name(std::string_view name) {
  return std::find(std::begin(kMetaNames), std::end(kMetaNames), name) != std::end(kMetaNames);
}

// Works by exclusion: an element that is neither metadata nor one of the inline names below counts
// as a block, so an unknown name is a block as well.
bool is_doclang_block_element(const XmlDocument& doc, std::uint32_t node) {
  if (!is_element(doc, node)) return false;
  const std::string& n = doc.nodes[node].local;
  if (is_doclang_meta_name(n)) return false;
  return !(n == "br" || n == "bold" || n == "italic" || n == "content" || n == "underline" || n == "subscript" ||
           n == "superscript" || n == "strikethrough");
}

// Just text is tested for blankness; nodes of other kinds pass through unexamined, and order is
// kept.
Nodes significant_child_nodes(const XmlDocument& doc, const Nodes& nodes) {
  Nodes out;
  for (std::uint32_t n : nodes)
    if (doc.nodes[n].kind != XmlNodeKind::text || !blank(doc.nodes[n].text)) out.push_back(n);
  return out;
}

Nodes non_meta_element_nodes(const XmlDocument& doc, const Nodes& nodes) {
  Nodes out;
  for (std::uint32_t n : nodes)
    if (is_element(doc, n) && !is_doclang_meta_name(doc.nodes[n].local)) out.push_back(n);
  return out;
}

Nodes non_meta_element_children(const XmlDocument& doc, std::uint32_t element) {
  return non_meta_element_nodes(doc, doc.children(element));
}

Nodes meta_element_children(const XmlDocument& doc, std::uint32_t element) {
  Nodes out;
  for (std::uint32_t n : doc.child_elements(element))
    if (is_doclang_meta_name(doc.nodes[n].local)) out.push_back(n);
  return out;
}

Nodes block_element_children(const XmlDocument& doc, std::uint32_t element) {
  Nodes out;
  for (std::uint32_t n : doc.children(element))
    if (is_doclang_block_element(doc, n)) out.push_back(n);
  return out;
}

// Stops at the first entry that is not a location, blank text included, so layout space should be
// filtered out first. With location, location, text, location and a limit of 4, the result is the
// first two.
Nodes leading_location_entries(const XmlDocument& doc, const Nodes& entries, std::size_t start, std::size_t limit) {
  Nodes out;
  for (std::size_t i = start; i < entries.size() && out.size() < limit; ++i) {
    if (!is_element_named(doc, entries[i], "location")) break;
    out.push_back(entries[i]);
  }
  return out;
}

// Returns positions within the given list and not node indices, so callers can slice the list with
// them. The range excludes its end, and an end beyond the list is harmless.
std::vector<std::size_t> ldiv_positions(const XmlDocument& doc, const Nodes& nodes, std::size_t start,
                                        std::size_t end) {
  std::vector<std::size_t> out;
  for (std::size_t p = start; p < end && p < nodes.size(); ++p)
    if (is_element_named(doc, nodes[p], "ldiv")) out.push_back(p);
  return out;
}

// Flattens the table row by row, leaving out empty cells, so positions in the result do not map
// back to columns. The test comes before stripping: a cell holding just "**" still yields an empty
// string.
std::vector<std::string> table_cell_plain_texts(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows)
    for (const std::string& cell : row)
      if (!cell.empty()) out.push_back(strip_emphasis_markers(cell));
  return out;
}

// Splits at blank lines and puts two spaces before each remaining newline, the Markdown form of a
// hard line break. "a\nb\n\nc" gives "a  \nb" and "c"; empty text gives one empty paragraph.
std::vector<std::string> hard_break_paragraphs(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    std::size_t at = text.find("\n\n");
    std::string_view piece = text.substr(0, at);
    std::string part;
    for (char c : piece) {
      if (c == '\n') part += "  ";
      part += c;
    }
    out.push_back(std::move(part));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 2);
  }
  return out;
}

// The numbers carry meaning for the flag functions below, which test their bits and their order.
// Unlisted tokens share code 0.
std::uint8_t cell_code(std::string_view token) {
  if (token == "ched") return 1;
  if (token == "rhed") return 2;
  if (token == "ecel") return 3;
  if (token == "lcel") return 4;
  if (token == "ucel") return 5;
  if (token == "xcel") return 6;
  return 0;
}

FlagRows horizontal_span_flags(const std::vector<std::vector<std::uint8_t>>& rows, std::size_t columns) {
  // Among the codes of cell_code this selects 4 and 6: binary 100 and 110 masked with 101 both
  // leave 100, while 5 leaves 101.
  return flags_of(rows, columns, [](std::uint8_t c) { return (c & 5) == 4; });
}
FlagRows vertical_span_flags(const std::vector<std::vector<std::uint8_t>>& rows, std::size_t columns) {
  // Selects 5 and 6, so code 6 is flagged both here and in the horizontal grid.
  return flags_of(rows, columns, [](std::uint8_t c) { return c >= 5; });
}
FlagRows row_header_flags(const std::vector<std::vector<std::uint8_t>>& rows, std::size_t columns) {
  return flags_of(rows, columns, [](std::uint8_t c) { return c == 2; });
}

// ---- element metadata

MetadataSplit split_metadata_children(const XmlDocument& doc, std::uint32_t element) {
  MetadataSplit out;
  // Stays true through leading blank text and metadata and does not return to true once other
  // content came. A metadata element that follows real text therefore lands in the content part.
  bool head = true;
  for (std::uint32_t c : doc.children(element)) {
    const auto& n = doc.nodes[c];
    if (head && ((n.kind == XmlNodeKind::text && blank(n.text)) ||
                 (n.kind == XmlNodeKind::element && is_doclang_meta_name(n.local)))) {
      out.head.push_back(c);
      continue;
    }
    head = false;
    out.content.push_back(c);
  }
  return out;
}

// The first layer element decides, even when its value is absent or unknown; later ones are not
// consulted. 255 stands for no recognised layer.
std::uint8_t metadata_content_layer(const XmlDocument& doc, const Nodes& head) {
  for (std::uint32_t c : head) {
    if (!is_element_named(doc, c, "layer")) continue;
    const detail::XmlAttr* v = doc.nodes[c].attr("value");
    if (!v) return 255;
    if (v->value == "furniture") return 0;
    if (v->value == "notes") return 1;
    if (v->value == "invisible") return 2;
    if (v->value == "background") return 3;
    return 255;
  }
  return 255;
}

std::uint8_t element_content_layer(const XmlDocument& doc, std::uint32_t element) {
  return metadata_content_layer(doc, split_metadata_children(doc, element).head);
}

std::optional<std::string> metadata_thread_id(const XmlDocument& doc, std::uint32_t element) {
  for (std::uint32_t c : split_metadata_children(doc, element).head) {
    if (!is_element_named(doc, c, "thread")) continue;
    const detail::XmlAttr* id = doc.nodes[c].attr("thread_id");
    // A first thread element without an identifier ends the search with no result, and a later one
    // is not tried.
    if (!id || id->value.empty()) return std::nullopt;
    return id->value;
  }
  return std::nullopt;
}

std::optional<std::string> inherited_hyperlink(const XmlDocument& doc, std::uint32_t element) {
  // Signed and wider than the index type, so that the negative parent of a top-level node can end
  // the climb.
  std::int64_t e = element;
  while (e >= 0 && is_element(doc, static_cast<std::uint32_t>(e))) {
    // Children walked in place and only as far as the leading metadata: the search climbs to
    // the root, whose children are the whole document.
    const auto at = static_cast<std::uint32_t>(e);
    // Jumping to subtree_end skips a child's descendants and lands on its next sibling. The
    // maximum with c + 1 makes the loop advance even if a node's recorded end does not lie beyond
    // it.
    for (std::uint32_t c = at + 1; c < doc.nodes[at].subtree_end; c = std::max(doc.nodes[c].subtree_end, c + 1)) {
      const auto& n = doc.nodes[c];
      if (n.kind == XmlNodeKind::comment || n.kind == XmlNodeKind::processing_instruction) continue;
      if (n.kind == XmlNodeKind::text) {
        if (blank(n.text)) continue;
        // Real content ends the leading metadata of this ancestor, so the search leaves the inner
        // loop and goes on with the parent.
        break;
      }
      if (!is_doclang_meta_name(n.local)) break;
      if (n.local != "href") continue;
      const detail::XmlAttr* uri = n.attr("uri");
      // The nearest href settles the matter: an empty or refused one returns no link and hides
      // those of outer elements.
      if (!uri || uri->value.empty()) return std::nullopt;
      // Normalising comes before the check, so the string that is tested is exactly the one
      // returned.
      std::string target = normalize_link_target(uri->value);
      // A stored link is one a reader may follow: the allow-list decides, as for every reader.
      if (!is_safe_link_target(target)) return std::nullopt;
      return target;
    }
    e = doc.nodes[static_cast<std::uint32_t>(e)].parent;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> child_element_named(const XmlDocument& doc, std::uint32_t node, std::string_view name) {
  for (std::uint32_t c : doc.child_elements(node))
    if (doc.nodes[c].local == name) return c;
  return std::nullopt;
}

// ---- text of the source

std::string decode_xml_entities(std::string_view text) {
  // Text without an ampersand is returned at once. Otherwise one pass decodes the five predefined
  // names and numeric references, and does not look at its own output again.
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    std::size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      out.append(text.substr(amp));
      break;
    }
    std::string_view name = text.substr(amp + 1, semi - amp - 1);
    std::optional<char32_t> cp;
    if (name == "lt")
      cp = U'<';
    else if (name == "gt")
      cp = U'>';
    else if (name == "amp")
      cp = U'&';
    else if (name == "quot")
      cp = U'"';
    else if (name == "apos")
      cp = U'\'';
    else if (name.size() > 1 && name[0] == '#') {
      std::string_view digits = name.substr(1);
      unsigned base = 10;
      if (digits.starts_with('x')) {
        base = 16;
        digits.remove_prefix(1);
      }
      if (digits.starts_with('+')) digits.remove_prefix(1);
      std::uint64_t v = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9')
          d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
          d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
          d = static_cast<unsigned>(c - 'A' + 10);
        else {
          ok = false;
          break;
        }
        v = v * base + d;
        // Bounding v after each digit keeps the next multiplication within 64 bits, however many
        // digits follow.
        if (v > 0xFFFFFFFFu) {
          ok = false;
          break;
        }
      }
      // Leaves cp empty for surrogates and values beyond U+10FFFF, so the reference is copied as
      // written. "#65" passes with 6 * 10 + 5 = 65.
      if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = static_cast<char32_t>(v);
    }
    if (cp)
      base::utf8::append(out, *cp);
    else
      out.append(text.substr(amp, semi - amp + 1));
    i = semi + 1;
  }
  return out;
}

std::vector<std::string> text_node_pieces(const XmlDocument& doc, std::string_view source, std::uint32_t node) {
  const auto& n = doc.nodes[node];
  // Offsets are clamped to the source, and end is later clamped to begin, so a source shorter than
  // the recorded offsets gives a short or empty stretch and no out-of-range access.
  const std::uint64_t begin = std::min<std::uint64_t>(n.begin, source.size());
  std::uint64_t end = source.size();
  bool next_sibling = false;
  if (n.parent >= 0) {
    const auto& p = doc.nodes[static_cast<std::uint32_t>(n.parent)];
    // The node after this one's subtree is its next sibling when it is still inside the parent.
    const std::uint32_t after = node + 1;
    if (after < p.subtree_end) {
      end = doc.nodes[after].begin;
      next_sibling = true;
    } else {
      end = p.end;
    }
  }
  end = std::clamp<std::uint64_t>(end, begin, source.size());
  std::string_view stretch = source.substr(begin, end - begin);
  // Without a next sibling the stretch can include the parent's end tag, which is cut off here.
  // The search runs from the back because CDATA may itself contain "</": in
  // "a<![CDATA[</b]]>c</t>" the cut falls before "</t>" and the pieces are "a", "</b" and "c".
  if (!next_sibling)
    if (std::size_t close = stretch.rfind("</"); close != std::string_view::npos) stretch = stretch.substr(0, close);
  // Without CDATA the parsed text serves as the single piece.
  if (stretch.find("<![CDATA[") == std::string_view::npos) return {n.text};
  std::vector<std::string> out;
  while (true) {
    std::size_t open = stretch.find("<![CDATA[");
    if (open == std::string_view::npos) {
      if (!stretch.empty()) out.push_back(decode_xml_entities(stretch));
      break;
    }
    if (open > 0) out.push_back(decode_xml_entities(stretch.substr(0, open)));
    stretch.remove_prefix(open + 9);
    std::size_t close = stretch.find("]]>");
    // CDATA is copied undecoded and yields a piece even when empty, whereas empty plain text
    // between sections yields none. A section that is not closed takes the rest of the stretch.
    out.emplace_back(stretch.substr(0, close));
    if (close == std::string_view::npos) break;
    stretch.remove_prefix(close + 3);
  }
  return out;
}

std::optional<std::string> normalized_code_language(std::string_view w) {
  // Empty and placeholder names mean no language. Comparison is case-sensitive here and in the
  // table: "Shell" becomes "Bash", while "shell" is returned unchanged like other unlisted names.
  if (w.empty() || w == "other" || w == "unknown" || w == "undefined") return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"TeX", "Latex"},        {"Shell", "Bash"},
      {"MATLAB", "Matlab"},    {"Fortran", "FORTRAN"},
      {"Common Lisp", "Lisp"}, {"Objective-C", "ObjectiveC"},
      {"Standard ML", "SML"},  {"Visual Basic .NET", "VisualBasic"}};
  for (const auto& [from, to] : kNames)
    if (w == from) return std::string(to);
  return std::string(w);
}

}  // namespace vellith::doclang
