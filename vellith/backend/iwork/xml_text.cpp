// Text of the XML form: paragraph elements into runs with character formats and link targets,
// and the style tables (paragraph, character and list styles) keyed by sf:ident and sfa:ID.
#include <cmath>

#include "base/unicode_space.h"
#include "vellith/backend/href.h"
#include "vellith/backend/iwork/xml.h"

namespace vellith::iwork {

namespace {

// The keys an element defines: sf:ident, then sfa:ID.
std::vector<const detail::XmlAttrValue*> keys_of(const XmlDocument& d, NodeId i) {
  // Holds pointers into the document, so a key is copied only when insert_first builds the map
  // entry. The list can be empty, and the collectors below skip such a style.
  std::vector<const detail::XmlAttrValue*> keys;
  if (const auto* k = sf_attr(d, i, "ident")) keys.push_back(k);
  if (const auto* k = sfa_attr(d, i, "ID")) keys.push_back(k);
  return keys;
}

// emplace leaves an existing entry alone, so when a key is defined twice the first definition in
// document order stays. A style with two keys is stored once under each.
template <class Map, class Value>
void insert_first(Map& map, const std::vector<const detail::XmlAttrValue*>& keys, const Value& value) {
  for (const auto* k : keys) map.emplace(std::string(*k), value);
}

void remove_object_replacement(std::string& s) {
  for (size_t p = s.find("\xEF\xBF\xBC"); p != std::string::npos; p = s.find("\xEF\xBF\xBC", p)) s.erase(p, 3);
}

// Gathers the switched-on properties of one style from its whole subtree. A property element
// carries its value in the sfa:number of a direct child. Returns nullopt when nothing is set, so
// plain text has no format object.
std::optional<CharFormat> style_format(const XmlDocument& d, NodeId style) {
  CharFormat f;
  for (NodeId e = style; e < d.nodes[style].subtree_end; ++e) {
    const auto& node = d.nodes[e];
    if (node.kind != detail::XmlNodeKind::element) continue;
    const detail::XmlAttrValue* number = nullptr;
    for (NodeId c = e + 1; c < node.subtree_end && !number; c = d.nodes[c].subtree_end)
      if (d.nodes[c].kind == detail::XmlNodeKind::element) number = sfa_attr(d, c, "number");
    // The comparison is on the text "0". Such a property is skipped rather than cleared, so it
    // does not undo the same property set earlier in the subtree.
    if (!number || *number == "0" || node.ns != kSf) continue;
    if (node.local == "bold") {
      f.bold = true;
    } else if (node.local == "italic") {
      f.italic = true;
    } else if (node.local == "underline") {
      f.underline = true;
    } else if (node.local == "strikethru") {
      f.strikethrough = true;
    } else if (node.local == "superscript") {
      auto v = parse_f64(*number);
      // Each superscript element starts from 0 again, so the last one read wins. The value is
      // truncated and the codes are swapped: 1 or 1.7 gives script 2, 2 gives script 1, and
      // negative, non-finite or other numbers give 0.
      f.script = 0;
      if (v && std::isfinite(*v) && *v >= 0) {
        double t = std::trunc(*v);
        f.script = t == 1 ? 2 : t == 2 ? 1 : 0;
      }
    }
  }
  if (!f.bold && !f.italic && !f.underline && !f.strikethrough && f.script == 0) return std::nullopt;
  return f;
}

}  // namespace

ParagraphStyleMap collect_paragraph_styles(const XmlDocument& d, NodeId root) {
  ParagraphStyleMap map;
  for (NodeId i = root; i < d.nodes[root].subtree_end; ++i) {
    if (!d.nodes[i].is(kSf, "paragraphstyle")) continue;
    auto keys = keys_of(d, i);
    if (keys.empty()) continue;
    std::optional<std::string> name;
    // A style without a name is still stored, with nullopt, so a lookup can tell an unnamed style
    // from an unknown one.
    if (const auto* n = sf_attr(d, i, "name")) name = *n;
    insert_first(map, keys, name);
  }
  return map;
}

// The caller supplies the element name, so the same walk serves different kinds of style element.
CharacterStyleMap collect_character_styles(const XmlDocument& d, NodeId root, std::string_view style_local) {
  CharacterStyleMap map;
  for (NodeId i = root; i < d.nodes[root].subtree_end; ++i) {
    if (!d.nodes[i].is(kSf, style_local)) continue;
    auto keys = keys_of(d, i);
    if (keys.empty()) continue;
    // A style that sets nothing is stored with nullopt on purpose: sf_paragraph_runs then finds it
    // and resets the inherited format, whereas an unknown style keeps it.
    insert_first(map, keys, style_format(d, i));
  }
  return map;
}

// Builds two parallel lists per style, kinds and labels. Each sf:list-label-typeinfo adds one
// entry to both, so the same index refers to the same entry and the lengths stay equal.
ListStyleMap collect_list_styles(const XmlDocument& d, NodeId root) {
  ListStyleMap map;
  for (NodeId i = root; i < d.nodes[root].subtree_end; ++i) {
    if (!d.nodes[i].is(kSf, "liststyle")) continue;
    auto keys = keys_of(d, i);
    bool fresh = false;
    for (const auto* k : keys) fresh = fresh || !map.contains(*k);
    // Passes over a style with no keys or with only known ones before doing any work. If just one
    // key is new, the style is read and insert_first leaves the older entry untouched.
    if (!fresh) continue;
    ListStyle style;
    for (NodeId t = i; t < d.nodes[i].subtree_end; ++t) {
      if (!d.nodes[t].is(kSf, "list-label-typeinfo")) continue;
      const auto* type = sf_attr(d, t, "type");
      // Kind 0 marks the type "none", 2 a missing or recognised text label, and 3 any other label
      // type. The format text is kept only for recognised labels.
      if (type && *type == "none") {
        style.kinds.push_back(0);
        style.labels.emplace_back();
        continue;
      }
      auto label = find_sf_in_subtree(d, t, "text-label");
      if (!label) {
        style.kinds.push_back(2);
        style.labels.emplace_back();
        continue;
      }
      const auto* label_type = sf_attr(d, *label, "type");
      bool labelled = !label_type || *label_type == "text" || *label_type == "image" || *label_type == "bullet" ||
                      *label_type == "string";
      const auto* format = sf_attr(d, *label, "format");
      style.kinds.push_back(labelled ? 2 : 3);
      style.labels.push_back(labelled && format ? *format : std::string());
    }
    insert_first(map, keys, style);
  }
  return map;
}

// Walks the paragraph with an explicit stack, so nesting uses no call stack. Each frame carries
// the format and link inherited from its ancestors, and each text node becomes a run with the
// values in force there. finish_runs receives the raw list, including runs left empty by the
// character removal.
std::vector<IworkRun> sf_paragraph_runs(const XmlDocument& d, NodeId paragraph, const CharacterStyleMap& styles) {
  struct Frame {
    NodeId node;
    std::optional<CharFormat> format;
    std::optional<std::string> link;
  };
  std::vector<IworkRun> runs;
  std::vector<Frame> stack{{paragraph, std::nullopt, std::nullopt}};
  std::vector<NodeId> kids;
  while (!stack.empty()) {
    Frame f = std::move(stack.back());
    stack.pop_back();
    const auto& node = d.nodes[f.node];
    if (node.kind == detail::XmlNodeKind::text) {
      std::string text = node.text;
      remove_object_replacement(text);
      runs.push_back({std::move(text), f.link, f.format});
      continue;
    }
    if (node.kind != detail::XmlNodeKind::element) continue;
    kids.clear();
    for (NodeId c = f.node + 1; c < node.subtree_end; c = d.nodes[c].subtree_end) kids.push_back(c);
    // Children are pushed last to first, so they are popped, and their text emitted, in document
    // order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      const auto& child = d.nodes[*it];
      if (child.kind == detail::XmlNodeKind::comment || child.kind == detail::XmlNodeKind::processing_instruction)
        continue;
      if (child.kind == detail::XmlNodeKind::text) {
        stack.push_back({*it, f.format, f.link});
        continue;
      }
      // Ghost text is left out with everything below it, since the element never reaches the
      // stack.
      if (child.is(kSf, "ghost-text") || child.is(kSf, "ghost-text-ref")) continue;
      Frame next{*it, f.format, f.link};
      // A known style replaces the inherited format as a whole instead of merging with it: a span
      // with an italic-only style inside a bold span is italic but not bold. A missing or unknown
      // style leaves the inherited format in place.
      if (child.is(kSf, "span"))
        if (const auto* style = sf_attr(d, *it, "style"))
          if (auto s = styles.find(*style); s != styles.end()) next.format = s->second;
      // The sf:href is preferred and the plain href is the fallback. A link with neither keeps the
      // target of an enclosing link.
      if (child.is(kSf, "link")) {
        const detail::XmlAttrValue* href = sf_attr(d, *it, "href");
        if (!href)
          if (const auto* plain = child.attr("href")) href = &plain->value;
        if (href) next.link = normalize_href(std::string_view(*href));
      }
      stack.push_back(std::move(next));
    }
  }
  return finish_runs(std::move(runs));
}

}  // namespace vellith::iwork
