// The plain instance: schema references, facts, and the period and unit texts of contexts and
// units.
#include <algorithm>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith/backend/xbrl/xbrl.h"

namespace vellith::xbrl {

using detail::XmlNodeKind;

namespace {

// An index past the end of the node table gives false instead of an out-of-range read.
bool instance_element(const XmlDocument& x, Node n, std::string_view local) {
  return n < x.nodes.size() && x.nodes[n].is(kInstanceNs, local);
}

std::optional<Node> first_instance_child(const XmlDocument& x, Node element, std::string_view local) {
  for (Node c : x.child_elements(element))
    if (instance_element(x, c, local)) return c;
  return std::nullopt;
}

std::string trimmed(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

// Cuts a dateTime down to its date: "2023-12-31T00:00:00" gives "2023-12-31". Without a 'T', find
// returns npos, and min turns that into the full length, so a plain date comes back unchanged. The
// result is a view into the argument and must not outlive it.
std::string_view date_part(std::string_view s) { return s.substr(0, std::min(s.find('T'), s.size())); }

const detail::XmlAttrValue* plain_attr(const XmlDocument& x, Node n, std::string_view local) {
  const auto* a = x.nodes[n].attr("", local);
  return a ? &a->value : nullptr;
}

// The measures of one element, sorted by (namespace, local name); `currency` when all are ISO 4217.
std::string measures_text(const XmlDocument& x, Node element, bool* currency) {
  std::vector<std::pair<std::string, std::string>> names;
  for (Node c : x.child_elements(element))
    if (instance_element(x, c, "measure"))
      if (auto m = measure_name(x, c)) names.push_back(std::move(*m));
  // Sorting makes the text independent of the order in which a unit lists its measures. The
  // namespace ranks first although only local names are printed, so the printed names need not be
  // in alphabetical order.
  std::stable_sort(names.begin(), names.end());
  std::string out;
  // Starting from false when there are no measures keeps an empty unit from counting as a
  // currency; otherwise one measure outside the ISO 4217 namespace is enough to clear it.
  bool all_iso = !names.empty();
  for (const auto& [ns, local] : names) {
    if (!out.empty()) out += ' ';
    out += local;
    all_iso = all_iso && ns == kIso4217Ns;
  }
  if (currency) *currency = all_iso;
  return out;
}

std::string child_measures_text(const XmlDocument& x, Node element, std::string_view local) {
  auto c = first_instance_child(x, element, local);
  return c ? measures_text(x, *c, nullptr) : std::string();
}

}  // namespace

// Nodes are stored in document order, so the first child, if there is one, sits right after its
// element, and subtree_end tells it apart from a following sibling. Only that one node is looked
// at: an element that is empty or begins with something other than text gives none. The view
// points into the document.
std::optional<std::string_view> first_text(const XmlDocument& x, Node element) {
  Node k = element + 1;
  if (k >= x.nodes[element].subtree_end || x.nodes[k].kind != XmlNodeKind::text) return std::nullopt;
  return std::string_view(x.nodes[k].text);
}

// Reads the prefix from the source text at the element's start offset, because the node is matched
// by namespace and local name. For "<us-gaap:Assets id=..." the tag name ends at the space and the
// colon splits off "us-gaap". An unprefixed name, or an offset that is not at a '<', gives none.
std::optional<std::string> element_prefix(const XmlSource& s, Node element) {
  const auto& n = s.x.nodes[element];
  if (n.begin >= s.text.size() || s.text[n.begin] != '<') return std::nullopt;
  std::string_view tag = s.text.substr(n.begin + 1);
  size_t end = tag.find_first_of(" \t\r\n/>");
  std::string_view qname = tag.substr(0, std::min(end, tag.size()));
  size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string(qname.substr(0, colon));
}

std::optional<std::string> instance_child_text(const XmlDocument& x, Node element, std::string_view local) {
  auto c = first_instance_child(x, element, local);
  if (!c) return std::nullopt;
  auto t = first_text(x, *c);
  if (!t) return std::nullopt;
  return trimmed(*t);
}

// Splits a QName at its first colon and resolves the prefix in the scope of the measure element:
// "iso4217:USD" gives the namespace bound to iso4217 and "USD". A name without a colon is looked
// up with the empty prefix. An unbound prefix still yields a pair, with an empty namespace, so the
// measure shows in the unit text but cannot pass as a currency.
std::optional<std::pair<std::string, std::string>> measure_name(const XmlDocument& x, Node measure) {
  auto t = first_text(x, measure);
  if (!t) return std::nullopt;
  std::string_view text = base::trim_unicode_space(*t);
  std::string_view prefix, local = text;
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    prefix = text.substr(0, colon);
    local = text.substr(colon + 1);
  }
  auto ns = x.lookup_prefix(measure, prefix);
  return std::pair{ns ? std::string(*ns) : std::string(), std::string(local)};
}

ContextPeriods context_period_map(const XmlDocument& x, Node element) {
  ContextPeriods out;
  for (Node c : x.child_elements(element)) {
    if (!instance_element(x, c, "context")) continue;
    const detail::XmlAttrValue* id = plain_attr(x, c, "id");
    if (!id) continue;
    auto period = first_instance_child(x, c, "period");
    if (!period) continue;
    std::string text;
    if (auto instant = instance_child_text(x, *period, "instant")) {
      text = std::string(date_part(*instant));
    } else {
      auto start = instance_child_text(x, *period, "startDate");
      auto end = instance_child_text(x, *period, "endDate");
      // A duration needs both ends: 2023-01-01 and 2023-12-31 give "2023-01-01 - 2023-12-31". With
      // one end missing, or neither form present, the text stays empty but the context still gets
      // its entry below.
      if (start && end) text = fmt::format("{} - {}", date_part(*start), date_part(*end));
    }
    // When two contexts share an id, the later one replaces the earlier.
    out[*id] = std::move(text);
  }
  return out;
}

void add_unit_texts(const XmlDocument& x, UnitTexts& units, const std::vector<Node>& siblings) {
  for (Node u : siblings) {
    if (!instance_element(x, u, "unit")) continue;
    const detail::XmlAttrValue* id = plain_attr(x, u, "id");
    if (!id) continue;
    UnitText t;
    if (auto divide = first_instance_child(x, u, "divide")) {
      std::string num = child_measures_text(x, *divide, "unitNumerator");
      std::string den = child_measures_text(x, *divide, "unitDenominator");
      // Without a numerator the text stays empty and the unit is dropped below; without a
      // denominator the numerator stands alone. A full ratio of USD and shares reads "USD /
      // shares". This branch does not set the currency flag.
      if (!num.empty()) t.text = den.empty() ? num : fmt::format("{} / {}", num, den);
    } else {
      t.text = measures_text(x, u, &t.currency);
    }
    // Skipping here also means that a later unit with the same id but no text leaves the earlier
    // entry in place.
    if (t.text.empty()) continue;
    units[*id] = std::move(t);
  }
}

UnitTexts unit_text_map(const XmlDocument& x, Node element) {
  UnitTexts out;
  add_unit_texts(x, out, x.child_elements(element));
  return out;
}

std::vector<std::string> collect_schema_refs(const XmlDocument& x, Node root) {
  std::vector<std::string> out;
  for (Node c : x.child_elements(root))
    if (x.nodes[c].is(kLinkbaseNs, "schemaRef"))
      if (const auto* href = x.nodes[c].attr(kXlinkNs, "href")) out.push_back(href->value);
  return out;
}

std::vector<XbrlFact> collect_facts(const XmlSource& s, Node root) {
  const XmlDocument& x = s.x;
  std::vector<XbrlFact> out;
  for (Node c : x.child_elements(root)) {
    const auto& n = x.nodes[c];
    // Contexts, units and schema references live in these two namespaces; each other child of the
    // root is taken as a fact, even one with no contextRef or no text.
    if (n.ns == kInstanceNs || n.ns == kLinkbaseNs) continue;
    XbrlFact f;
    f.ns = n.ns;
    f.name = n.local;
    if (auto t = first_text(x, c)) f.value = trimmed(*t);
    // The prefix written in the source only decides whether the fact gets one at all. The value
    // stored is the first non-empty prefix in scope bound to the same namespace, which can differ
    // from the written one when two prefixes share a URI.
    if (!n.ns.empty() && element_prefix(s, c)) {
      for (const auto& d : x.namespaces_in_scope(c))
        if (!d.prefix.empty() && d.uri == n.ns) {
          f.prefix = d.prefix;
          break;
        }
    }
    if (const auto* a = plain_attr(x, c, "contextRef")) f.context_ref = *a;
    if (const auto* a = plain_attr(x, c, "unitRef")) f.unit_ref = *a;
    if (const auto* a = plain_attr(x, c, "decimals")) f.decimals = *a;
    out.push_back(std::move(f));
  }
  return out;
}

// The separator keeps apart pairs that plain joining would merge, such as ("ab", "c") and ("a",
// "bc"). The schema reader stores concepts under this same key, so a change here affects both
// sides.
std::string concept_map_key(std::string_view ns, std::string_view name) {
  std::string k(ns);
  k += '\0';  // never part of an XML name or namespace
  k += name;
  return k;
}

// The pointer refers into the taxonomy's own map, so it must not be used after the model is gone
// or the concept is removed.
const TaxonomyConcept* find_concept(const TaxonomyModel& taxonomy, std::string_view ns, std::string_view name) {
  auto it = taxonomy.concepts.find(concept_map_key(ns, name));
  return it == taxonomy.concepts.end() ? nullptr : &it->second;
}

}  // namespace vellith::xbrl
