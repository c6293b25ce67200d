/*
 * Reads text, formulas, pictures and table measures out of a parsed Word document held as an array
 * of nodes in document order. Text is built in layers: one element gives its piece, a run joins
 * the pieces of its children, and a paragraph joins runs while descending into wrappers such as
 * links and tracked changes. Formulas are kept out of that text and put back in a separate step,
 * which checks that both readings agree. The functions share no state; they take the document and
 * a node index, and most expect that index to be valid.
 */
#include "vellith/backend/docx/routines.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/symbol_fonts.h"
#include "vellith/detail/utf8.h"

namespace vellith::docx {

namespace {

using detail::XmlNode;
using detail::XmlNodeKind;

// The range test comes first, so an index past the end is answered with false and never used.
bool element_named(const XmlDocument& d, uint32_t i, std::string_view local) {
  return i < d.nodes.size() && d.nodes[i].kind == XmlNodeKind::element && d.nodes[i].local == local;
}

// Returns the first text node at any depth below e, or an empty string when there is none; later
// text nodes are not joined on.
std::string first_text(const XmlDocument& d, uint32_t e) {
  for (uint32_t x = e + 1; x < d.nodes[e].subtree_end; ++x)
    if (d.nodes[x].kind == XmlNodeKind::text) return d.nodes[x].text;
  return {};
}

// Each element child of a node, in order.
template <class F>
void for_child_elements(const XmlDocument& d, uint32_t node, F&& f) {
  // Jumping to subtree_end passes over a child's whole content, so f does not see grandchildren.
  for (uint32_t k = node + 1; k < d.nodes[node].subtree_end; k = d.nodes[k].subtree_end)
    if (d.nodes[k].kind == XmlNodeKind::element) f(k);
}

// An element without a namespace is accepted as Word's own, next to the two names the format uses.
bool word_namespace(std::string_view ns) {
  return ns.empty() || ns == "http://schemas.openxmlformats.org/wordprocessingml/2006/main" ||
         ns == "http://purl.oclc.org/ooxml/wordprocessingml/main";
}

// Climbs from the parent upwards and ends before stop, so neither node nor stop is tested. A
// negative parent marks the top of the tree.
bool inside_named(const XmlDocument& d, uint32_t node, uint32_t stop, std::initializer_list<std::string_view> names) {
  for (int64_t e = d.nodes[node].parent; e >= 0 && static_cast<uint32_t>(e) != stop;
       e = d.nodes[static_cast<size_t>(e)].parent) {
    const XmlNode& n = d.nodes[static_cast<size_t>(e)];
    if (n.kind == XmlNodeKind::element && std::find(names.begin(), names.end(), n.local) != names.end()) return true;
  }
  return false;
}

// Fills three outputs in one pass: pieces gets runs and tagged formulas in document order,
// run_texts the runs alone, and formulas the tagged formulas alone. The caller compares run_texts
// with text it already has.
void collect_runs_and_formulas(const XmlDocument& d, uint32_t node, MathToLatex latex, std::string& pieces,
                               std::string& run_texts, std::vector<std::string>& formulas) {
  auto formula = [&](uint32_t m) {
    std::string l = trim_ws(latex(d, m));
    // A formula that converts to blank text leaves no empty tag behind.
    if (l.empty()) return;
    std::string piece = "<eq>" + l + "</eq>";
    pieces += piece;
    formulas.push_back(std::move(piece));
  };
  if (element_named(d, node, "oMath") && is_math_element(d, node)) {
    formula(node);
    return;
  }
  // Starts at the node itself, because the node handed in may be a run.
  for (uint32_t i = node; i < d.nodes[node].subtree_end; ++i) {
    const XmlNode& n = d.nodes[i];
    if (n.kind != XmlNodeKind::element) continue;
    bool math = is_math_element(d, i);
    if (n.local == "oMath" && math) {
      formula(i);
      // Moves to the formula's last node so that the loop's increment lands just past it; runs
      // inside the formula are not read a second time as text.
      i = n.subtree_end - 1;
    } else if (n.local == "r" && !math) {
      // The loop goes on into the run afterwards. run_text takes direct children only, so a run
      // nested deeper is added once, by its own turn.
      std::string t = run_text(d, i);
      pieces += t;
      run_texts += t;
    }
  }
}

// Used to compare two readings of the same text that may differ in spacing.
std::string without_space(std::string_view s) {
  std::string out;
  base::utf8::for_each_code_point(s, [&](char32_t c, size_t at, size_t len) {
    if (!base::is_unicode_space(c)) out.append(s.substr(at, len));
  });
  return out;
}

}  // namespace

bool is_math_element(const XmlDocument& d, uint32_t node) {
  return node < d.nodes.size() && d.nodes[node].kind == XmlNodeKind::element &&
         d.nodes[node].ns.find("math") != std::string::npos;
}

// Reads char as a hexadecimal number by hand, then maps it through the symbol font or takes it as
// a code point. A missing or malformed value gives empty text.
std::string symbol_character(const XmlDocument& d, uint32_t sym) {
  const detail::XmlAttrValue* font = attr_value(d, sym, "font");
  const detail::XmlAttrValue* ch = attr_value(d, sym, "char");
  if (!ch) return {};
  std::string_view v = base::trim_unicode_space(*ch);
  // One leading plus sign is tolerated; a second one fails as a digit.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return {};
  uint64_t code = 0;
  for (char x : v) {
    int digit = (x >= '0' && x <= '9')   ? x - '0'
                : (x >= 'a' && x <= 'f') ? x - 'a' + 10
                : (x >= 'A' && x <= 'F') ? x - 'A' + 10
                                         : -1;
    if (digit < 0) return {};
    code = code * 16 + static_cast<uint64_t>(digit);
    // Checked after each digit, so code is at most 32 bits wide before the next multiplication by
    // 16 and cannot overflow. "F0B7" ends as 61623.
    if (code > 0xFFFFFFFFull) return {};
  }
  std::string out;
  // The font's table goes first, because in a symbol font the number is a position in that font,
  // not the character it shows.
  if (font)
    if (auto t = symbol_font_table(*font))
      if (auto c = symbol_font_char(*t, static_cast<char32_t>(code))) {
        base::utf8::append(out, *c);
        return out;
      }
  // Control characters, surrogates and numbers above the Unicode range cannot stand as text.
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {};
  base::utf8::append(out, static_cast<char32_t>(code));
  return out;
}

// Text in a symbol font is stored under codes whose meaning depends on the font, so the run's
// fonts are looked up and the characters translated. Outside a run the text is returned as stored.
std::string run_element_text(const XmlDocument& d, uint32_t t) {
  std::string text = first_text(d, t);
  int64_t run = d.nodes[t].parent;
  if (run < 0 || !element_named(d, static_cast<uint32_t>(run), "r")) return text;
  std::optional<int> ascii, hansi;
  if (auto rpr = first_descendant(d, static_cast<uint32_t>(run), "rPr"))
    if (auto rf = first_descendant(d, *rpr, "rFonts")) {
      if (const auto* a = attr_value(d, *rf, "ascii")) ascii = symbol_font_table(*a);
      if (const auto* h = attr_value(d, *rf, "hAnsi")) hansi = symbol_font_table(*h);
    }
  if (!ascii && !hansi) return text;
  // Symbol characters turn up either as plain byte values or as the same values moved up by
  // 0xF000; both ranges are open to translation.
  auto mappable = [](char32_t c) { return (c >= 0x20 && c <= 0xFF) || (c >= 0xF020 && c <= 0xF0FF); };
  bool any = false;
  base::utf8::for_each_code_point(text, [&](char32_t c, size_t, size_t) { any = any || mappable(c); });
  if (!any) return text;
  std::string out;
  base::utf8::for_each_code_point(text, [&](char32_t c, size_t, size_t) {
    // Characters below 0x80 follow the ascii font and the rest follow hAnsi; each falls back to
    // the other when its own is no symbol font.
    std::optional<int> font = c < 0x80 ? (ascii ? ascii : hansi) : (hansi ? hansi : ascii);
    std::optional<char32_t> m;
    if (font && mappable(c)) m = symbol_font_char(*font, c);
    // A character the font table does not know stays unchanged.
    base::utf8::append(out, m.value_or(c));
  });
  return out;
}

std::string element_text(const XmlDocument& d, uint32_t node) {
  if (node >= d.nodes.size() || d.nodes[node].kind != XmlNodeKind::element) return {};
  const std::string& l = d.nodes[node].local;
  if (l == "t") return run_element_text(d, node);
  // Deleted text is taken as stored, without the symbol font step that t goes through.
  if (l == "delText") return first_text(d, node);
  if (l == "tab" || l == "ptab") return "\t";
  if (l == "br") {
    const detail::XmlAttrValue* type = attr_value(d, node, "type");
    // A line break is one with no type or with textWrapping; other types, such as page, add
    // nothing.
    return !type || *type == "textWrapping" ? "\n" : "";
  }
  if (l == "cr") return "\n";
  if (l == "sym") return symbol_character(d, node);
  if (l == "noBreakHyphen") return "-";
  return {};
}

// Narrower than element_text: tabs, breaks and deleted text give nullopt. An empty string, by
// contrast, means a recognised element without usable text.
std::optional<std::string> node_text_piece(const XmlDocument& d, uint32_t node) {
  if (element_named(d, node, "t")) return run_element_text(d, node);
  if (element_named(d, node, "sym")) return symbol_character(d, node);
  if (element_named(d, node, "noBreakHyphen")) return std::string("-");
  return std::nullopt;
}

std::string run_text(const XmlDocument& d, uint32_t run) {
  std::string out;
  for_child_elements(d, run, [&](uint32_t k) { out += element_text(d, k); });
  return out;
}

std::string runs_text(const XmlDocument& d, const std::vector<uint32_t>& runs) {
  std::string out;
  for (uint32_t r : runs) out += run_text(d, r);
  return out;
}

// Without nested, only direct runs and the runs of links are read. With it, the text inside
// tracked changes, content controls and similar wrappers is read too, by recursion.
std::string paragraph_text(const XmlDocument& d, uint32_t element, bool nested, uint8_t mode) {
  // Mode 0 takes insertions and leaves deletions out, mode 1 does the reverse, and any other value
  // takes both.
  bool insertions = nested && mode != 1;
  bool deletions = nested && mode != 0;
  std::string out;
  for_child_elements(d, element, [&](uint32_t k) {
    // Must come before the name tests, since a math run is also called r.
    if (is_math_element(d, k)) return;
    const std::string& l = d.nodes[k].local;
    if (l == "r") {
      out += run_text(d, k);
    } else if (l == "hyperlink") {
      for_child_elements(d, k, [&](uint32_t r) {
        if (d.nodes[r].local == "r" && !is_math_element(d, r)) out += run_text(d, r);
      });
    } else if (l == "ins" || l == "moveTo") {
      if (insertions) out += paragraph_text(d, k, true, mode);
    } else if (l == "del" || l == "moveFrom") {
      if (deletions) out += paragraph_text(d, k, true, mode);
    } else if (l == "sdt") {
      // Goes through sdtContent alone, so the control's properties are not searched for text.
      if (nested)
        for_child_elements(d, k, [&](uint32_t c) {
          if (d.nodes[c].local == "sdtContent") out += paragraph_text(d, c, true, mode);
        });
    } else if (l == "smartTag" || l == "customXml" || l == "fldSimple") {
      if (nested) out += paragraph_text(d, k, true, mode);
    }
  });
  return out;
}

// Puts formulas into text that was read without them. Whenever the result would be doubtful, the
// given text comes back unchanged with an empty formula list.
TextWithFormulas text_with_formulas(const XmlDocument& d, uint32_t container, std::string_view text,
                                    MathToLatex latex) {
  TextWithFormulas unchanged{std::string(text), {}};
  if (collect_math_elements(d, container).empty()) return unchanged;
  std::string pieces, run_texts;
  std::vector<std::string> formulas;
  for_child_elements(d, container,
                     [&](uint32_t k) { collect_runs_and_formulas(d, k, latex, pieces, run_texts, formulas); });
  if (formulas.empty()) return unchanged;
  // The given text may have been read under other rules, for instance without deleted runs. If the
  // characters differ apart from spaces, swapping in pieces would change the wording, so the text
  // is kept.
  if (without_space(run_texts) != without_space(text)) return unchanged;
  return TextWithFormulas{std::move(pieces), std::move(formulas)};
}

std::vector<uint32_t> collect_math_elements(const XmlDocument& d, uint32_t element) {
  std::vector<uint32_t> out;
  for (uint32_t i = element + 1; i < d.nodes[element].subtree_end; i = next_scanned(d, i))
    if (element_named(d, i, "oMath") && is_math_element(d, i)) out.push_back(i);
  return out;
}

std::vector<uint32_t> collect_filtered_drawings(const XmlDocument& d, uint32_t element, const DrawingFilter& filter) {
  std::vector<uint32_t> out;
  for (uint32_t i = element + 1; i < d.nodes[element].subtree_end; i = next_scanned(d, i)) {
    if (!element_named(d, i, "drawing")) continue;
    // The element itself is excluded from this test, so a search started on a text box's own
    // content still finds its drawings.
    if (filter.skip_text_boxes && inside_named(d, i, element, {"textbox", "txbxContent"})) continue;
    bool known_chart = false;
    // Without a set of ids no drawing counts as a known chart; with one, a single matching chart
    // id is enough to leave the drawing out.
    if (filter.chart_ids)
      for (uint32_t k = i + 1; k < d.nodes[i].subtree_end && !known_chart; ++k)
        if (element_named(d, k, "chart"))
          if (const auto* id = attr_value(d, k, "id")) known_chart = filter.chart_ids->count(*id) > 0;
    if (!known_chart) out.push_back(i);
  }
  return out;
}

std::vector<uint32_t> collect_filtered_blips(const XmlDocument& d, uint32_t element, const DrawingFilter& filter) {
  std::vector<uint32_t> out;
  for (uint32_t i = element + 1; i < d.nodes[element].subtree_end; i = next_scanned(d, i))
    if (element_named(d, i, "blip") &&
        !(filter.skip_text_boxes && inside_named(d, i, element, {"textbox", "txbxContent"})))
      out.push_back(i);
  return out;
}

// Appends to out the text that lies in a content control somewhere below element.
void tagged_text_runs(const XmlDocument& d, uint32_t element, std::string& out) {
  for (uint32_t i = element + 1; i < d.nodes[element].subtree_end; ++i) {
    if (!element_named(d, i, "t") || is_math_element(d, i)) continue;
    for (int64_t e = d.nodes[i].parent; e >= 0 && static_cast<uint32_t>(e) != element;
         e = d.nodes[static_cast<size_t>(e)].parent)
      if (element_named(d, static_cast<uint32_t>(e), "sdtContent")) {
        out += run_element_text(d, i);
        // Stops at the first enclosing control, so text inside nested controls is added once.
        break;
      }
  }
}

// Both steps look at direct children only, so a numPr deeper in the properties is not taken for
// the paragraph's own.
std::optional<uint32_t> paragraph_numbering_properties(const XmlDocument& d, uint32_t p) {
  auto ppr = first_child(d, p, "pPr");
  if (!ppr) return std::nullopt;
  return first_child(d, *ppr, "numPr");
}

bool run_has_direct_formatting(const XmlDocument& d, uint32_t r) {
  auto rpr = first_child(d, r, "rPr");
  if (!rpr) return false;
  for (std::string_view name : {"b", "i", "u", "strike", "vertAlign"})
    if (auto e = first_child(d, *rpr, name)) {
      const detail::XmlAttrValue* v = attr_value(d, *e, "val");
      // A property without a value is on. "none" is the off value for underline and "baseline" the
      // one for vertical alignment.
      if (!v || (*v != "false" && *v != "0" && *v != "none" && *v != "baseline")) return true;
    }
  return false;
}

// The cheap look at the direct children comes first; the searches for pictures and run formatting
// follow only if it settles nothing.
bool cell_needs_rich_content(const XmlDocument& d, uint32_t tc) {
  size_t paragraphs = 0;
  bool other = false;
  for_child_elements(d, tc, [&](uint32_t k) {
    const std::string& l = d.nodes[k].local;
    if (l == "p")
      ++paragraphs;
    else if (l != "tcPr")
      other = true;
  });
  if (paragraphs >= 2 || other) return true;
  if (first_descendant(d, tc, "blip")) return true;
  for (uint32_t p : children_named(d, tc, "p"))
    for (uint32_t r : children_named(d, p, "r"))
      if (run_has_direct_formatting(d, r)) return true;
  return false;
}

bool inside_table_cell(const XmlDocument& d, uint32_t node) {
  // The stop value is no real node index, so the climb goes on to the top of the tree.
  return node < d.nodes.size() && inside_named(d, node, UINT32_MAX, {"tc"});
}

bool has_alphanumeric(std::string_view text) {
  bool any = false;
  base::utf8::for_each_code_point(text, [&](char32_t c, size_t, size_t) {
    // The numeric type also covers characters that are no decimal digits, such as a fraction sign.
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
        u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
      any = true;
  });
  return any;
}

// The property is off when missing, and when its value is "false" or "0"; without a value it is
// on.
bool toggle_property(const XmlDocument& d, uint32_t element, std::string_view child) {
  auto c = first_child(d, element, child);
  if (!c) return false;
  const detail::XmlAttrValue* v = attr_value(d, *c, "val");
  if (!v) return true;
  if (*v == "false") return false;
  if (v->size() == 1) return *v != "0";
  return true;
}

// A substring test that ignores ASCII case, so "Subtitle" matches as well.
bool contains_title_word(std::string_view text) { return detail::ascii_lower(text).find("title") != std::string::npos; }

std::vector<uint32_t> text_runs_in(const XmlDocument& d, uint32_t element) {
  std::vector<uint32_t> out;
  // Starts at the element itself, so a run passed in can be its own result.
  for (uint32_t i = element; i < d.nodes[element].subtree_end; i = next_scanned(d, i)) {
    const XmlNode& n = d.nodes[i];
    if (n.kind != XmlNodeKind::element || n.local != "r" || !word_namespace(n.ns)) continue;
    // Only a direct t counts; a run that holds just a drawing or a tab is left out.
    bool has_t = false;
    for_child_elements(
        d, i, [&](uint32_t k) { has_t = has_t || (d.nodes[k].local == "t" && word_namespace(d.nodes[k].ns)); });
    if (has_t) out.push_back(i);
  }
  return out;
}

std::string range_text(const XmlDocument& d, uint32_t element) {
  std::string out;
  for (uint32_t i = element; i < d.nodes[element].subtree_end; ++i)
    if (auto piece = node_text_piece(d, i)) out += *piece;
  return out;
}

// Accepts one leading plus sign and then digits only; an empty string, any other character or a
// value too large gives nullopt.
std::optional<uint64_t> unsigned_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t x = 0;
  for (char ch : s) {
    // Tests before multiplying, so x never wraps. With x at 1844674407370955161 a final 5 is still
    // accepted and gives the largest 64-bit value, while a 6 is refused.
    if (ch < '0' || ch > '9' || x > (UINT64_MAX - static_cast<uint64_t>(ch - '0')) / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(ch - '0');
  }
  return x;
}

// A missing or unreadable property counts as zero columns.
uint64_t row_property_value(const XmlDocument& d, uint32_t tr, std::string_view name) {
  auto pr = first_child(d, tr, "trPr");
  auto e = pr ? first_child(d, *pr, name) : std::nullopt;
  const detail::XmlAttrValue* v = e ? attr_value(d, *e, "val") : nullptr;
  return v ? unsigned_decimal(*v).value_or(0) : 0;
}

namespace {

// A missing or unreadable span counts as one column, but a written 0 stays 0.
uint64_t span_value(const XmlDocument& d, std::optional<uint32_t> g) {
  const detail::XmlAttrValue* v = g ? attr_value(d, *g, "val") : nullptr;
  return v ? unsigned_decimal(*v).value_or(1) : 1;
}

// Stops at the maximum, so huge spans in a document cannot wrap round to a small width.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// Searches everything below the cell, whereas cell_own_span reads only the cell's own properties.
uint64_t cell_grid_span(const XmlDocument& d, uint32_t tc) {
  return span_value(d, first_descendant(d, tc, "gridSpan"));
}

std::optional<uint32_t> cell_property_element(const XmlDocument& d, uint32_t tc, std::string_view name) {
  auto pr = first_child(d, tc, "tcPr");
  return pr ? first_child(d, *pr, name) : std::nullopt;
}

uint64_t cell_own_span(const XmlDocument& d, uint32_t tc) {
  return span_value(d, cell_property_element(d, tc, "gridSpan"));
}

// Counts the grid columns skipped before and after a row along with its cells: 1 before plus spans
// 2 and 1 makes 4. start is the lower bound and the result when there are no rows.
uint64_t max_row_width(const XmlDocument& d, const std::vector<uint32_t>& rows, uint64_t start) {
  uint64_t most = start;
  for (uint32_t tr : rows) {
    uint64_t w = saturating_add(row_property_value(d, tr, "gridBefore"), row_property_value(d, tr, "gridAfter"));
    for (uint32_t tc : children_named(d, tr, "tc")) w = saturating_add(w, cell_grid_span(d, tc));
    most = std::max(most, w);
  }
  return most;
}

// Like max_row_width but without the skipped columns, so the same row counts 3.
uint64_t table_column_count(const XmlDocument& d, const std::vector<uint32_t>& rows, uint64_t start) {
  uint64_t most = start;
  for (uint32_t tr : rows) {
    uint64_t w = 0;
    for (uint32_t tc : children_named(d, tr, "tc")) {
      w = saturating_add(w, cell_grid_span(d, tc));
    }
    most = std::max(most, w);
  }
  return most;
}

// One entry for each direct paragraph, empty ones included, so positions match the cell's
// paragraphs.
std::vector<std::string> cell_paragraph_texts(const XmlDocument& d, uint32_t tc, uint8_t mode) {
  std::vector<std::string> out;
  for (uint32_t p : children_named(d, tc, "p")) out.push_back(paragraph_text(d, p, true, mode));
  return out;
}

}  // namespace vellith::docx
