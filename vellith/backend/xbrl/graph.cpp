// The fact graph: a key cell per numeric fact with its value, period, unit and decimals cells,
// concept cells gathering the facts of one concept, the presentation hierarchy as parent-to-child
// links and the calculation weights.
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "vellith/backend/xbrl/xbrl.h"

namespace vellith::xbrl {

// Writes the shortest digits that read back as the same double, with ".0" added to whole numbers
// and no plus sign or padding in exponents: 1 gives "1.0", 1e16 gives "1e16" and 0.00005 gives
// "5e-5".
std::string format_weight(double w) {
  if (std::isnan(w)) return "NaN";
  if (std::isinf(w)) return w < 0 ? "-inf" : "inf";
  char buf[64];
  const double mag = std::fabs(w);
  // Zero is kept out of the scientific branch and comes out as "0.0". Fixed form is left with
  // magnitudes from 1e-4 up to 1e16, which fit easily in the buffer.
  if (mag >= 1e16 || (mag < 1e-4 && mag != 0)) {
    auto r = std::to_chars(buf, buf + sizeof buf, w, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    size_t e = s.find('e');
    std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    // The sign is taken off first so that the leading zeros can be stripped: "-05" becomes "5" and
    // the minus is put back below.
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    size_t nz = exponent.find_first_not_of('0');
    exponent = nz == std::string::npos ? "0" : exponent.substr(nz);
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, w, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

namespace {

// The standard library has no hash for pairs. Multiplying only the first id keeps a link and its
// reverse from hashing alike as a rule.
struct PairHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
    return std::hash<uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
  }
};

// Cells are only ever appended and a cell's id is its index in g.cells, so ids stay valid as the
// graph grows. linked mirrors the source and target pairs in g.links; a link pushed without
// recording its pair could later be doubled.
struct FactGraphBuilder {
  FactGraph g;
  std::unordered_map<std::string, std::vector<uint64_t>> keys_by_label;
  std::unordered_map<std::string, uint64_t> concept_cells;
  std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> linked;

  uint64_t push_cell(std::string label, std::string text, std::string orig) {
    uint64_t id = g.cells.size();
    g.cells.push_back(GraphCell{std::move(label), std::move(text), std::move(orig), id});
    return id;
  }
  // The first link between two cells wins: a second one in the same direction is dropped even
  // under another label.
  void push_link(std::string_view label, uint64_t source, uint64_t target) {
    if (!linked.insert({source, target}).second) return;
    g.links.push_back(GraphLink{std::string(label), source, target});
  }
  // Finds or creates the one cell of a concept. The cell shows the part after the last colon, so
  // "a:Revenue" shows "Revenue" and keeps the full name as its original text.
  uint64_t concept_cell(const std::string& qname) {
    if (auto it = concept_cells.find(qname); it != concept_cells.end()) return it->second;
    size_t colon = qname.rfind(':');
    std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
    uint64_t id = push_cell("key", std::move(local), qname);
    concept_cells.emplace(qname, id);
    return id;
  }
};

std::string qualified(const TaxonomyConcept& c) { return c.prefix ? *c.prefix + ":" + c.name : c.name; }

// label is the name as the fact writes it; concept_key is the name under the taxonomy's own
// prefix, which is what the arc ends are compared with. They differ when the two use different
// prefixes.
struct FactTexts {
  std::string label, concept_key;
};

FactTexts fact_texts(const XbrlFact& f, const TaxonomyModel& t) {
  const TaxonomyConcept* c = find_concept(t, f.ns, f.name);
  FactTexts out;
  if (f.prefix)
    out.label = *f.prefix + ":" + f.name;
  else if (c)
    out.label = qualified(*c);
  else
    out.label = f.name;
  out.concept_key = c ? qualified(*c) : out.label;
  return out;
}

// An absent value gives an empty string, not a bare "period: ".
std::string shown(std::string_view word, std::string_view text) {
  return text.empty() ? std::string() : fmt::format("{}: {}", word, text);
}

}  // namespace

FactGraph build_fact_graph(const XbrlInstance& instance, const TaxonomyModel& taxonomy) {
  FactGraphBuilder b;
  // Runs parallel to instance.facts; the entries of non-numeric facts stay empty.
  std::vector<FactTexts> texts(instance.facts.size());
  for (size_t i = 0; i < instance.facts.size(); ++i) {
    const XbrlFact& f = instance.facts[i];
    if (!f.numeric()) continue;
    texts[i] = fact_texts(f, taxonomy);
    std::string period;
    if (f.context_ref)
      if (auto it = instance.contexts.find(*f.context_ref); it != instance.contexts.end()) period = it->second;
    const UnitText* unit = nullptr;
    // Dereferences unit_ref without a test, so numeric() must hold only for facts that have one.
    if (auto it = instance.units.find(*f.unit_ref); it != instance.units.end()) unit = &it->second;
    uint64_t key = b.push_cell("key", f.name, texts[i].label);
    b.keys_by_label[texts[i].label].push_back(key);
    // The key cell is new, so the link cannot be a duplicate and is added directly, with its pair
    // recorded. Every numeric fact gets all four value cells, blank where data is missing: the
    // first fact has key 0 and values 1 to 4, the second starts at 5.
    auto value_cell = [&](std::string text, std::string orig) {
      uint64_t v = b.push_cell("value", std::move(text), std::move(orig));
      b.g.links.push_back(GraphLink{"to_value", key, v});
      b.linked.insert({key, v});
    };
    value_cell(fmt::format("value: {}", f.value), "value");
    value_cell(shown("period", period), "period");
    value_cell(unit ? shown(unit->currency ? "currency" : "unit", unit->text) : std::string(), "unit");
    value_cell(shown("decimals", f.decimals.value_or("")), "decimals");
  }

  auto presentation = resolve_arc_set(taxonomy.presentation_arcs);
  std::unordered_map<std::string, const TaxonomyArc*> parent;
  // emplace keeps the first arc for each child, so a concept has one parent here and the climb
  // below follows a single path.
  for (const TaxonomyArc* a : presentation) parent.emplace(a->to, a);
  std::unordered_set<std::string> visited;
  for (size_t i = 0; i < instance.facts.size(); ++i) {
    if (!instance.facts[i].numeric()) continue;
    const FactTexts& ft = texts[i];
    // keys_by_label already holds every numeric fact of this label, so one pass links them all to
    // the concept cell.
    if (!visited.insert(ft.label).second) continue;
    uint64_t concept_id = b.concept_cell(ft.concept_key);
    for (uint64_t k : b.keys_by_label[ft.label])
      if (k != concept_id) b.push_link("to_child", concept_id, k);
    if (parent.empty()) continue;
    std::string current = ft.concept_key;
    for (;;) {
      auto it = parent.find(current);
      if (it == parent.end()) break;
      const TaxonomyArc* arc = it->second;
      uint64_t child = b.concept_cell(current);
      uint64_t up = b.concept_cell(arc->from);
      // Linked before the visited test, so a branch that meets an ancestor climbed earlier is
      // still joined to it. The break then saves repeating the rest of the path and also ends a
      // cycle of arcs.
      b.push_link("to_child", up, child);
      if (!visited.insert(arc->from).second) break;
      current = arc->from;
    }
  }

  // A pair already linked by the presentation is not linked again, but each arc adds its own
  // weight cell to the child. A missing or unreadable weight counts as 1.0.
  for (const TaxonomyArc* a : resolve_arc_set(taxonomy.calculation_arcs)) {
    uint64_t from = b.concept_cell(a->from);
    uint64_t to = b.concept_cell(a->to);
    b.push_link("to_child", from, to);
    double weight = a->weight ? parse_xbrl_double(*a->weight).value_or(1.0) : 1.0;
    uint64_t w = b.push_cell("value", "weight: " + format_weight(weight), "weight");
    b.push_link("to_value", to, w);
  }
  // The move is spelled out because a member of a local object is not moved implicitly on return.
  return std::move(b.g);
}

}  // namespace vellith::xbrl
