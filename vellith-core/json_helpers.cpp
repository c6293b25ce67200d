// Shared item helpers of the document JSON, metadata forms and reference readers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "base/env.h"
#include "vellith-core/detail/collection_state.h"

namespace vellith {

namespace bj = base::json;

// Turns document structures into JSON values and reads metadata, GPS positions and item references
// back from them. The writers leave out absent optional values, and the metadata and position
// readers return either a complete value or the first error text met. References have the form
// "#/collection/index": path_of builds them, reference_index takes just the number, and
// parse_text_group_ref also checks the collection. collect_item_refs applies that parser to a
// child list, and item_has_text uses the result to walk a document's groups and texts. The
// functions share no state, so they need no particular call order.
Json ref_object(std::string_view path) { return JsonObject{{"$ref", std::string(path)}}; }

// Halves round away from zero, as std::round does; 12.346 becomes 1234.6, then 1235, then 12.35.
double round_hundredths(double v) { return std::round(v * 100.0) / 100.0; }

namespace detail {

// Clamps the value into the range from 0 to bound, then rounds. With a bound of 100, 120.5 gives
// 100 and -3 gives 0; a negative bound counts as 0, so the result is then 0.
double fit_to_page(double bound, double value) {
  // Comparisons with NaN are false, so std::max and std::min would hand a NaN bound straight
  // through to the result.
  if (std::isnan(bound)) bound = 0;
  return round_hundredths(std::min(std::max(bound, 0.0), std::max(value, 0.0)));
}

// For "texts" and 12 the result is "#/texts/12".
std::string path_of(std::string_view collection, std::uint64_t index) {
  // Laid out on the stack and made in one piece: one of these is made for every item.
  char piece[64];
  // The 24 reserved bytes cover "#/", the second slash and the 20 digits of the largest 64-bit
  // index, 23 in total. Names of up to 40 characters therefore fit the buffer, and longer ones
  // take the allocating route with the same result.
  if (collection.size() > sizeof piece - 24) return "#/" + std::string(collection) + "/" + std::to_string(index);
  char* o = piece;
  *o++ = '#';
  *o++ = '/';
  std::memcpy(o, collection.data(), collection.size());
  o += collection.size();
  *o++ = '/';
  // std::to_chars writes no terminator, so the string is built from the distance between the end
  // pointer and the start of the buffer.
  o = std::to_chars(o, piece + sizeof piece, index).ptr;
  return std::string(piece, static_cast<std::size_t>(o - piece));
}

// Any origin other than BottomLeft is written as "TOPLEFT". The character span becomes a
// two-element array, start first.
Json prov_entry_json(const ProvenanceItem& p) {
  JsonObject bbox{{"b", p.bbox.b},
                  {"coord_origin", p.bbox.coord_origin == CoordOrigin::BottomLeft ? "BOTTOMLEFT" : "TOPLEFT"},
                  {"l", p.bbox.l},
                  {"r", p.bbox.r},
                  {"t", p.bbox.t}};
  return JsonObject{
      {"bbox", std::move(bbox)}, {"charspan", JsonArray{p.charspan_start, p.charspan_end}}, {"page_no", p.page_no}};
}

}  // namespace detail

// The result is an array even for a single optional entry: empty without provenance, otherwise
// holding one element.
Json provenance_to_json(const std::optional<ProvenanceItem>& prov) {
  JsonArray a;
  if (prov) a.push_back(detail::prov_entry_json(*prov));
  return a;
}

// The two times and the kind are present in each result, while identifier and voice get a key only
// when set, not a null.
Json track_source_to_json(const TrackSource& s) {
  JsonObject o{{"end_time", s.end_time}, {"kind", "track"}, {"start_time", s.start_time}};
  if (s.identifier) o.set("identifier", *s.identifier);
  if (s.voice) o.set("voice", *s.voice);
  return o;
}

Json formatting_to_json(bool bold, bool italic, bool underline, bool strikethrough, std::uint8_t script) {
  // Only 1 and 2 select a shifted script; 0 and any unexpected number fall back to "baseline".
  const char* sc = script == 1 ? "sub" : script == 2 ? "super" : "baseline";
  return JsonObject{
      {"bold", bold}, {"italic", italic}, {"script", sc}, {"strikethrough", strikethrough}, {"underline", underline}};
}

// Works one level deep: a nested object in source is handed over whole, not merged member by
// member. If either side is not an object, target stays as it was. Source is taken by value, so
// its member values can be moved out.
void merge_json_object(Json& target, Json source) {
  auto* t = target.if_object();
  auto* s = source.if_object();
  if (!t || !s) return;
  for (auto& m : *s) t->set(m.key, std::move(m.value));
}

// Reads the number after the last slash, or the whole text if there is no slash, without checking
// the collection name. "#/texts/12" and "12" both give 12. One leading plus sign is accepted; an
// empty number, a lone plus or any other character gives no index.
std::optional<std::uint64_t> reference_index(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view n = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!n.empty() && n.front() == '+') n.remove_prefix(1);
  if (n.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161 a next digit of 5 still fits and gives UINT64_MAX, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Matches without regard to ASCII case and returns the spelling of the table, so "javascript"
// gives "JavaScript". The returned view points at static storage, not at the argument, and so
// outlives it.
std::string_view code_language_from_name(const std::optional<std::string>& name) {
  static constexpr std::string_view names[] = {
      "Ada",        "Awk",        "Bash",       "bc",          "C",          "C#",     "C++",   "CMake",  "COBOL",
      "CSS",        "Ceylon",     "Clojure",    "Crystal",     "Cuda",       "Cython", "D",     "Dart",   "dc",
      "Dockerfile", "DocLang",    "Elixir",     "Erlang",      "FORTRAN",    "Forth",  "Go",    "HTML",   "Haskell",
      "Haxe",       "Java",       "JavaScript", "JSON",        "Julia",      "Kotlin", "Latex", "Lisp",   "Lua",
      "Matlab",     "MoonScript", "Nim",        "OCaml",       "ObjectiveC", "Octave", "PHP",   "Pascal", "Perl",
      "Prolog",     "Python",     "Racket",     "Ruby",        "Rust",       "SML",    "SQL",   "Scala",  "Scheme",
      "Swift",      "Tikz",       "TypeScript", "VisualBasic", "XML",        "YAML"};
  if (!name) return "unknown";
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::string_view cand : names) {
    // Equal length is required before the loop below may index both strings with the same i.
    if (cand.size() != name->size()) continue;
    bool eq = true;
    for (std::size_t i = 0; i < cand.size() && eq; ++i) eq = lower(cand[i]) == lower((*name)[i]);
    if (eq) return cand;
  }
  return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Metadata

Json gps_position_to_json(const GpsPosition& g) {
  JsonObject o{{"latitude", g.latitude}, {"longitude", g.longitude}};
  if (g.altitude) o.set("altitude", *g.altitude);
  return o;
}

// Empty lists and maps are left out like absent texts, but a text that is set and empty is still
// written. metadata_from_json requires no key, so an omitted one simply leaves its field at the
// default.
Json metadata_to_json(const DocumentMetadata& m) {
  JsonObject o;
  auto opt = [&o](const char* k, const std::optional<std::string>& v) {
    if (v) o.set(k, *v);
  };
  auto list = [&o](const char* k, const std::vector<std::string>& v) {
    if (v.empty()) return;
    JsonArray a;
    for (const auto& s : v) a.push_back(s);
    o.set(k, std::move(a));
  };
  auto map = [&o](const char* k, const std::map<std::string, std::string>& v) {
    if (v.empty()) return;
    JsonObject mo;
    // The keys come from a std::map, so they are unique and arrive sorted; append needs no earlier
    // member to replace.
    for (const auto& [key, val] : v) mo.append(key, val);
    o.set(k, std::move(mo));
  };
  opt("title", m.title);
  list("authors", m.authors);
  opt("subject", m.subject);
  opt("description", m.description);
  list("keywords", m.keywords);
  opt("language", m.language);
  opt("publisher", m.publisher);
  opt("identifier", m.identifier);
  opt("rights", m.rights);
  opt("date", m.date);
  opt("created", m.created);
  opt("modified", m.modified);
  opt("last_modified_by", m.last_modified_by);
  opt("creator_tool", m.creator_tool);
  map("properties", m.properties);
  if (m.gps) o.set("gps", gps_position_to_json(*m.gps));
  map("exif", m.exif);
  map("audio", m.audio);
  return o;
}

namespace {

// Both tests must hold: the value has to be a JSON number and has to convert to a double.
std::expected<double, std::string> number_field(const Json& v) {
  if (auto d = v.to_f64(); d && v.is_number()) return *d;
  return std::unexpected(bj::invalid_type_of(v, "f64"));
}

// Has three outcomes: null succeeds with an empty optional, a number succeeds with its value, and
// anything else is an error.
std::expected<std::optional<double>, std::string> optional_number(const Json& v) {
  if (v.is_null()) return std::optional<double>{};
  auto d = number_field(v);
  if (!d) return std::unexpected(d.error());
  return std::optional<double>{*d};
}

// One value that is not a string fails the whole map. Should a key occur twice, the later value
// wins.
std::expected<std::map<std::string, std::string>, std::string> text_map(const Json& v) {
  const JsonObject* o = v.if_object();
  if (!o) return std::unexpected(bj::invalid_type_of(v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& m : *o) {
    const std::string* s = m.value.if_string();
    if (!s) return std::unexpected(bj::invalid_type_of(m.value, "a string"));
    out[m.key] = *s;
  }
  return out;
}

}  // namespace

// Accepts an array in the order latitude, longitude, altitude, or an object with those keys. In
// both forms altitude may be missing or null, so [48.2, 16.4] is a full position.
std::expected<GpsPosition, std::string> gps_position_from_json(const Json& v) {
  GpsPosition g;
  if (const JsonArray* a = v.if_array()) {
    if (a->size() < 2) return std::unexpected(bj::invalid_length(a->size(), "struct GpsPosition with 3 elements"));
    if (a->size() > 3) return std::unexpected(bj::invalid_length(a->size(), "fewer elements in array"));
    auto la = number_field((*a)[0]);
    if (!la) return std::unexpected(la.error());
    auto lo = number_field((*a)[1]);
    if (!lo) return std::unexpected(lo.error());
    g.latitude = *la;
    g.longitude = *lo;
    if (a->size() == 3) {
      auto al = optional_number((*a)[2]);
      if (!al) return std::unexpected(al.error());
      g.altitude = *al;
    }
    return g;
  }
  const JsonObject* o = v.if_object();
  if (!o) return std::unexpected(bj::invalid_type_of(v, "struct GpsPosition"));
  bool seen[3] = {false, false, false};
  for (const auto& m : *o) {
    int k = m.key == "latitude" ? 0 : m.key == "longitude" ? 1 : m.key == "altitude" ? 2 : -1;
    // Unknown keys are skipped without looking at their values, whereas a repeated known key is an
    // error.
    if (k < 0) continue;
    if (seen[k]) return std::unexpected(bj::duplicate_field(m.key));
    seen[k] = true;
    if (k == 2) {
      auto al = optional_number(m.value);
      if (!al) return std::unexpected(al.error());
      g.altitude = *al;
    } else {
      auto d = number_field(m.value);
      if (!d) return std::unexpected(d.error());
      (k == 0 ? g.latitude : g.longitude) = *d;
    }
  }
  // An object may lack keys that the array form rules out by its length check, so the two required
  // ones are checked after the loop.
  if (!seen[0]) return std::unexpected(bj::missing_field("latitude"));
  if (!seen[1]) return std::unexpected(bj::missing_field("longitude"));
  return g;
}

std::expected<DocumentMetadata, std::string> metadata_from_json(const Json& value) {
  // The position of a name here is its case number in read_field and also its place in the array
  // form. Reordering or inserting a name means changing the switch, the limits of 18 and the
  // meaning of stored arrays together.
  static constexpr std::string_view fields[] = {
      "title",      "authors", "subject", "description", "keywords", "language",         "publisher",
      "identifier", "rights",  "date",    "created",     "modified", "last_modified_by", "creator_tool",
      "properties", "gps",     "exif",    "audio"};
  DocumentMetadata m;
  // Stores one value into the field with number i. Null clears a text or the position, but is a
  // type error for lists and maps. A failure may leave m partly filled, which does no harm because
  // the callers then return the error and not m.
  auto read_field = [&m](std::size_t i, const Json& v) -> std::expected<void, std::string> {
    auto opt_text = [&v](std::optional<std::string>& out) -> std::expected<void, std::string> {
      if (v.is_null()) {
        out.reset();
        return {};
      }
      const std::string* s = v.if_string();
      if (!s) return std::unexpected(bj::invalid_type_of(v, "a string"));
      out = *s;
      return {};
    };
    auto list = [&v](std::vector<std::string>& out) -> std::expected<void, std::string> {
      const JsonArray* a = v.if_array();
      if (!a) return std::unexpected(bj::invalid_type_of(v, "a sequence"));
      out.clear();
      for (const auto& e : *a) {
        const std::string* s = e.if_string();
        if (!s) return std::unexpected(bj::invalid_type_of(e, "a string"));
        out.push_back(*s);
      }
      return {};
    };
    auto map = [&v](std::map<std::string, std::string>& out) -> std::expected<void, std::string> {
      auto r = text_map(v);
      if (!r) return std::unexpected(r.error());
      out = std::move(*r);
      return {};
    };
    switch (i) {
      case 0: return opt_text(m.title);
      case 1: return list(m.authors);
      case 2: return opt_text(m.subject);
      case 3: return opt_text(m.description);
      case 4: return list(m.keywords);
      case 5: return opt_text(m.language);
      case 6: return opt_text(m.publisher);
      case 7: return opt_text(m.identifier);
      case 8: return opt_text(m.rights);
      case 9: return opt_text(m.date);
      case 10: return opt_text(m.created);
      case 11: return opt_text(m.modified);
      case 12: return opt_text(m.last_modified_by);
      case 13: return opt_text(m.creator_tool);
      case 14: return map(m.properties);
      case 15: {
        if (v.is_null()) {
          m.gps.reset();
          return {};
        }
        auto g = gps_position_from_json(v);
        if (!g) return std::unexpected(g.error());
        m.gps = *g;
        return {};
      }
      case 16: return map(m.exif);
      // Both callers keep i below 18, so only 17, "audio", arrives here.
      default: return map(m.audio);
    }
  };
  if (const JsonArray* a = value.if_array()) {
    // A shorter array is accepted and leaves the remaining fields at their defaults; an empty one
    // gives default metadata.
    if (a->size() > 18) return std::unexpected(bj::invalid_length(a->size(), "fewer elements in array"));
    for (std::size_t i = 0; i < a->size(); ++i)
      if (auto r = read_field(i, (*a)[i]); !r) return std::unexpected(r.error());
    return m;
  }
  const JsonObject* o = value.if_object();
  if (!o) return std::unexpected(bj::invalid_type_of(value, "struct DocumentMetadata"));
  bool seen[18] = {};
  for (const auto& mem : *o) {
    std::size_t i = 0;
    while (i < 18 && fields[i] != mem.key) ++i;
    if (i == 18) continue;
    if (seen[i]) return std::unexpected(bj::duplicate_field(mem.key));
    seen[i] = true;
    if (auto r = read_field(i, mem.value); !r) return std::unexpected(r.error());
  }
  return m;
}

// ---------------------------------------------------------------------------------------------
// Text and group references of stored document JSON

std::optional<ItemRef> parse_text_group_ref(const Json& value) {
  const JsonObject* o = value.if_object();
  if (!o) return std::nullopt;
  const Json* r = o->find("$ref");
  // "cref" is consulted only when "$ref" is absent; a "$ref" that is not a string ends the
  // attempt.
  if (!r) r = o->find("cref");
  if (!r) return std::nullopt;
  const std::string* s = r->if_string();
  if (!s) return std::nullopt;
  std::string_view p = *s;
  ItemRef out;
  if (p.starts_with("#/texts/")) {
    out.kind = ItemRef::Text;
    p.remove_prefix(8);
  } else if (p.starts_with("#/groups/")) {
    out.kind = ItemRef::Group;
    p.remove_prefix(9);
  } else {
    return std::nullopt;
  }
  if (p.find('/') != std::string_view::npos) return std::nullopt;
  auto n = base::parse_u64_text(p);
  // parse_u64_text trims white space, which a reference must not carry.
  if (!n || p.empty() || p.front() == ' ' || p.back() == ' ') return std::nullopt;
  // Limits the index to digits and plus signs, which also turns away white space other than the
  // plain blanks tested above.
  for (char c : p)
    if (!(c == '+' || (c >= '0' && c <= '9'))) return std::nullopt;
  out.index = *n;
  return out;
}

// Entries that do not parse are dropped and the rest keep their order. A value that is not an
// array gives an empty list.
std::vector<ItemRef> collect_item_refs(const Json& array) {
  std::vector<ItemRef> out;
  if (const JsonArray* a = array.if_array())
    for (const auto& e : *a)
      if (auto r = parse_text_group_ref(e)) out.push_back(*r);
  return out;
}

// Tells whether start or anything reachable through its children holds a non-empty text. The
// caller's visited list is both input and output: items already in it are not examined again, so a
// start found there gives false. On success the list ends with the item that held the text.
bool item_has_text(const Json& document, ItemRef start, std::vector<ItemRef>& visited) {
  // Depth first with an explicit stack in the order a recursive walk would take.
  // A set beside the caller's list keeps wide groups from costing quadratic time.
  std::unordered_set<std::uint64_t> seen;
  // Packs collection and index into one number, so that text 3 becomes 6 and group 3 becomes 7 and
  // the two do not collide.
  auto key = [](ItemRef r) { return (r.index << 1) | (r.kind == ItemRef::Group ? 1u : 0u); };
  for (const ItemRef& r : visited) seen.insert(key(r));
  std::vector<ItemRef> stack{start};
  while (!stack.empty()) {
    ItemRef ref = stack.back();
    stack.pop_back();
    // Marking an item before its children are read makes the walk end even when groups refer to
    // each other in a cycle.
    if (!seen.insert(key(ref)).second) continue;
    visited.push_back(ref);
    const Json* coll = document.find(ref.kind == ItemRef::Group ? "groups" : "texts");
    const JsonArray* items = coll ? coll->if_array() : nullptr;
    // A reference to a missing collection or beyond its end adds nothing to the answer, yet stays
    // recorded as visited.
    if (!items || ref.index >= items->size()) continue;
    const Json& item = (*items)[ref.index];
    if (const Json* t = item.find("text"); t && t->is_string() && !t->as_string().empty()) return true;
    const Json* kids = item.find("children");
    if (!kids || !kids->is_array()) continue;
    auto refs = collect_item_refs(*kids);
    // The stack gives back the last push first, so children A and B are pushed as B, A to have A
    // examined first.
    for (auto it = refs.rbegin(); it != refs.rend(); ++it) stack.push_back(*it);
  }
  return false;
}

}  // namespace vellith
