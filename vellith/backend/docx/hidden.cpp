/*
 * Finds hidden text in a WordprocessingML part and cuts it out of the XML text itself, not out of
 * a tree. The style table is built first from the styles part and gives each style a state
 * resolved through its parents. The marking pass then parses the part, asks for each run whether
 * it is hidden, and collects edits as byte offsets into the text. The edits are sorted and applied
 * in one copy at the end, so offsets taken from the tree stay valid until then. A caller has to
 * parse the returned text anew.
 */
#include "vellith/backend/docx/hidden.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace vellith::docx {

namespace {

using detail::XmlDocument;
using detail::XmlNodeKind;

// Accepts the transitional and the strict namespace, and also none at all, so XML without a
// namespace declaration is still recognised.
bool wml_namespace(std::string_view ns) {
  return ns.empty() || ns == "http://schemas.openxmlformats.org/wordprocessingml/2006/main" ||
         ns == "http://purl.oclc.org/ooxml/wordprocessingml/main";
}

bool wml(const XmlDocument& d, uint32_t i, std::string_view local) {
  const auto& n = d.nodes[i];
  return n.kind == XmlNodeKind::element && n.local == local && wml_namespace(n.ns);
}

// Looks at direct children only, by jumping over each child's subtree, and returns the first
// match.
std::optional<uint32_t> find_wml_child(const XmlDocument& d, uint32_t e, std::string_view local) {
  for (uint32_t c = e + 1; c < d.nodes[e].subtree_end; c = d.nodes[c].subtree_end)
    if (wml(d, c, local)) return c;
  return std::nullopt;
}

// Compares the local name alone, so the attribute's prefix does not matter. The pointer leads into
// the tree and must not outlive it.
const detail::XmlAttrValue* attribute(const XmlDocument& d, uint32_t i, std::string_view local) {
  for (const auto& a : d.nodes[i].attrs)
    if (a.local == local) return &a.value;
  return nullptr;
}

// A missing value means on, as for a bare vanish element. Only the exact spellings 0, off and
// false switch it off.
bool switched_on(const detail::XmlAttrValue* val) { return !val || !(*val == "0" || *val == "off" || *val == "false"); }

bool vanish_on(const XmlDocument& d, uint32_t vanish) { return switched_on(attribute(d, vanish, "val")); }

bool is_text_run(const XmlDocument& d, uint32_t i) { return wml(d, i, "r") && find_wml_child(d, i, "t").has_value(); }

// A replacement of the bytes from start up to end. Equal offsets make an insertion, an empty
// replacement a deletion.
struct Edit {
  uint64_t start, end;
  std::string replacement;
};

}  // namespace

HiddenStyleTable build_hidden_style_table(std::string_view styles_xml, unsigned chain_limit) {
  HiddenStyleTable table;
  // Set before the parse, so it holds even when the styles do not parse.
  table.mentions_vanish = styles_xml.find("vanish") != std::string_view::npos;
  auto parsed = detail::parse_xml_document(styles_xml);
  if (!parsed) return table;
  const XmlDocument& d = *parsed;
  std::map<std::string, uint8_t> own;
  std::map<std::string, std::string> parent;
  for (uint32_t i = 0; i < d.nodes.size(); ++i) {
    if (d.nodes[i].kind != XmlNodeKind::element || d.nodes[i].local != "style") continue;
    const detail::XmlAttrValue* id = attribute(d, i, "styleId");
    if (!id) continue;
    const detail::XmlAttrValue* type_attr = attribute(d, i, "type");
    std::string type = type_attr ? std::string(*type_attr) : "paragraph";
    if (type == "paragraph") table.paragraph_styles.insert(*id);
    if (type == "character") table.character_styles.insert(*id);
    const detail::XmlAttrValue* def = attribute(d, i, "default");
    // The attribute must be present, because switched_on reads a null pointer as on and would make
    // each style a default.
    if (def && switched_on(def)) {
      if (type == "paragraph") table.default_paragraph_style = *id;
      if (type == "character") table.default_character_style = *id;
    }
    // State 2 stays when the style says nothing. An explicit off gives 0, which is a statement too
    // and ends the search through the parents.
    uint8_t state = 2;
    if (auto rpr = find_wml_child(d, i, "rPr"))
      if (auto v = find_wml_child(d, *rpr, "vanish")) state = vanish_on(d, *v) ? 1 : 0;
    own[*id] = state;
    if (auto based = find_wml_child(d, i, "basedOn"))
      if (const detail::XmlAttrValue* val = attribute(d, *based, "val")) parent[*id] = *val;
  }
  // Resolved in a second pass, since a style can be based on one that comes later in the file.
  for (const auto& [id, first] : own) {
    uint8_t resolved = 2;
    const std::string* cur = &id;
    // The bound also ends a chain that loops back on itself. The style itself is the first one
    // looked at, so with a limit of 10 nine ancestors are reached.
    for (unsigned looked = 0; looked < chain_limit; ++looked) {
      auto it = own.find(*cur);
      if (it == own.end()) break;
      if (it->second != 2) {
        resolved = it->second;
        break;
      }
      auto p = parent.find(*cur);
      if (p == parent.end()) break;
      cur = &p->second;
    }
    (void)first;
    table.style_states[id] = resolved;
  }
  return table;
}

bool run_is_hidden(const HiddenStyleTable& table, const XmlDocument& d, uint32_t run,
                   const std::optional<std::string>& paragraph_style) {
  std::optional<uint32_t> rpr = find_wml_child(d, run, "rPr");
  // A vanish on the run itself settles the matter both ways: switched off, it shows a run whose
  // style is hidden.
  if (rpr)
    if (auto v = find_wml_child(d, *rpr, "vanish")) return vanish_on(d, *v);
  std::optional<std::string> character = table.default_character_style;
  // A style name that is not a known character style is ignored, and the default character style
  // stays.
  if (rpr)
    if (auto rs = find_wml_child(d, *rpr, "rStyle"))
      if (const detail::XmlAttrValue* val = attribute(d, *rs, "val"); val && table.character_styles.count(*val))
        character = *val;
  const std::optional<std::string>* order[] = {&character, &paragraph_style};
  // The character style is asked first. One that is unknown or states nothing passes the question
  // on to the paragraph style, and a run nobody decides on is visible.
  for (const std::optional<std::string>* style : order) {
    if (!*style) continue;
    auto it = table.style_states.find(**style);
    if (it == table.style_states.end() || it->second == 2) continue;
    return it->second == 1;
  }
  return false;
}

std::string mark_hidden_paragraphs(std::string text, const HiddenStyleTable& table, bool remove_hidden_paragraphs) {
  // Spares the parse when neither the styles nor this part contain the word at all.
  if (!table.mentions_vanish && text.find("vanish") == std::string::npos) return text;
  auto parsed = detail::parse_xml_document(text);
  if (!parsed) return text;
  const XmlDocument& d = *parsed;
  std::vector<Edit> edits;
  std::optional<std::pair<uint32_t, uint32_t>> hidden_span;  // node range of the last hidden paragraph
  for (uint32_t p = 0; p < d.nodes.size(); ++p) {
    if (!wml(d, p, "p")) continue;
    // Paragraphs nested in a hidden one, as in a text box, are covered by the edit already made
    // for the outer one.
    if (hidden_span && p > hidden_span->first && p < hidden_span->second) continue;
    std::optional<std::string> style = table.default_paragraph_style;
    if (auto ppr = find_wml_child(d, p, "pPr"))
      if (auto ps = find_wml_child(d, *ppr, "pStyle"))
        if (const detail::XmlAttrValue* val = attribute(d, *ps, "val"); val && table.paragraph_styles.count(*val))
          style = *val;
    bool math = false, any_run = false, all_hidden = true;
    // Looks at all descendants, nested paragraphs included, so one visible text run in a text box
    // keeps the outer paragraph. A paragraph without text runs is not hidden, hence any_run.
    for (uint32_t i = p + 1; i < d.nodes[p].subtree_end; ++i) {
      const auto& n = d.nodes[i];
      if (n.kind != XmlNodeKind::element) continue;
      if (n.local == "oMath" && !n.ns.empty() && !wml_namespace(n.ns)) math = true;
      if (is_text_run(d, i)) {
        any_run = true;
        if (all_hidden && !run_is_hidden(table, d, i, style)) all_hidden = false;
      }
    }
    if (!math && any_run && all_hidden) {
      bool in_cell = false;
      for (int64_t e = d.nodes[p].parent; e >= 0 && !in_cell; e = d.nodes[static_cast<size_t>(e)].parent)
        in_cell = wml(d, static_cast<uint32_t>(e), "tc");
      const auto& n = d.nodes[p];
      if (remove_hidden_paragraphs || in_cell) {
        edits.push_back({n.begin, n.end, {}});
      } else {
        // Finds the end of the tag name, where an attribute can be inserted. If the tag of a w:p
        // opens at offset 100, the search starts at 101 and stops at 104, just behind the name.
        uint64_t at = n.begin + 1;
        while (at < n.end && std::string_view(" \t\n\f\r/>").find(text[at]) == std::string_view::npos) ++at;
        edits.push_back({at, at, " vellith-hidden=\"1\""});
      }
      hidden_span = std::make_pair(p, d.nodes[p].subtree_end);
      continue;
    }
    for (uint32_t r = p + 1; r < d.nodes[p].subtree_end; ++r) {
      if (!wml(d, r, "r")) continue;
      // The nearest enclosing paragraph owns the run. Runs of a nested paragraph wait for that
      // paragraph's own turn, where its own style applies.
      int64_t owner = d.nodes[r].parent;
      while (owner >= 0 && !wml(d, static_cast<uint32_t>(owner), "p"))
        owner = d.nodes[static_cast<size_t>(owner)].parent;
      if (owner != static_cast<int64_t>(p)) continue;
      bool keeps = false;
      for (uint32_t k = r + 1; k < d.nodes[r].subtree_end && !keeps; ++k) {
        const auto& n = d.nodes[k];
        // A hidden run that holds a drawing, an object, a formula or a text box is kept, since
        // removing it would take that content along.
        keeps = n.kind == XmlNodeKind::element &&
                (n.local == "pict" || n.local == "oMath" || n.local == "object" || n.local == "drawing" ||
                 n.local == "txbxContent" || n.local == "AlternateContent");
      }
      if (!keeps && run_is_hidden(table, d, r, style)) edits.push_back({d.nodes[r].begin, d.nodes[r].end, {}});
    }
  }
  if (edits.empty()) return text;
  // Edits can be out of order: an outer paragraph adds all its runs before a paragraph nested
  // between them gets its turn.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return std::tie(a.start, a.end) < std::tie(b.start, b.end); });
  std::string out;
  // The inserted attribute is 19 bytes long, so 20 for each edit is enough without growing the
  // string.
  out.reserve(text.size() + edits.size() * 20);
  uint64_t copied = 0;
  bool any = false;
  for (const auto& e : edits) {
    // An edit that begins inside a stretch already removed is dropped, because its text is gone.
    if (any && e.start < copied) continue;
    out.append(text, copied, e.start - copied);
    out += e.replacement;
    copied = e.end;
    any = true;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace vellith::docx
