// The taxonomy of an instance: schemas and linkbases from the source's folder and, for web
// addresses, from taxonomy packages (ZIP files with rewrite catalogs) in the same folder.
// Nothing is fetched; every unreadable, oversized or refused document is skipped silently.
//
// Bounds of one load: 512 locations, 64 packages of at most 256 MiB, 64 MiB per document (a
// member is inflated to 64 MiB + 1 byte at most, whatever its header records), and 1 GiB read
// or inflated in total, so a package of bombs costs a bounded amount of work.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "base/ascii.h"
#include "base/files.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/size_guards.h"
#include "vellith/backend/xbrl/xbrl.h"

namespace vellith::xbrl {

namespace fs = std::filesystem;
using detail::XmlNodeKind;

// This test decides where a document is looked for: an address that passes goes to the taxonomy
// packages, anything else is treated as a path below the base folder.
bool is_web_address(std::string_view s) {
  auto starts = [&](std::string_view p) {
    return s.size() >= p.size() && base::iequals_ascii(s.substr(0, p.size()), p);
  };
  return starts("http://") || starts("https://");
}

namespace {
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Schemes are case-insensitive: a web address is looked up with its scheme in lower case, so
// "HTTP://host/a.xsd" and "http://host/a.xsd" name one document.
std::string lower_scheme(std::string_view href) {
  std::string out(href);
  for (size_t i = 0; i < out.size() && out[i] != ':'; ++i) out[i] = base::ascii_lower(out[i]);
  return out;
}

// "a/b/c.xsd" gives "a/b", and a name without a slash gives an empty view. The result points into
// the argument.
std::string_view directory_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}
}  // namespace

// Resolves "." and ".." purely by text, without touching the file system: "a/./b/../c" becomes
// "a/c". Empty segments vanish too, so leading, trailing and doubled slashes are lost, and callers
// that need a separator must add it.
std::string normalize_slash_path(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (seg.empty() || seg == ".") continue;
    // A ".." with nothing left to cancel is kept, so "../x" stays "../x". That lets read_local
    // see, and refuse, a path that climbs out of its base.
    if (seg == ".." && !kept.empty() && kept.back() != "..")
      kept.pop_back();
    else
      kept.push_back(seg);
  }
  std::string out;
  for (auto seg : kept) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

std::string resolve_taxonomy_href(std::string_view base, std::string_view href) {
  if (is_web_address(href)) return lower_scheme(href);
  size_t sep = base.find("://");
  if (sep != std::string_view::npos) {
    std::string_view scheme = base.substr(0, sep), rest = base.substr(sep + 3);
    size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, std::min(slash, rest.size()));
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    std::string joined = std::string(directory_of(path)) + "/" + std::string(href);
    return std::string(scheme) + "://" + std::string(host) + "/" + normalize_slash_path(joined);
  }
  return normalize_slash_path(std::string(directory_of(base)) + "/" + std::string(href));
}

// ---------------------------------------------------------------------------------------------
// Numbers of attributes

std::optional<double> parse_xbrl_double(std::string_view text) {
  // The text is checked against the grammar by hand before strtod sees it, since strtod alone
  // would also take hexadecimal numbers and stop quietly at trailing characters. "5.", ".5" and
  // "1e3" pass; ".", "1e" and "1x" give none.
  std::string_view t = base::trim_unicode_space(text);
  if (t.empty()) return std::nullopt;
  std::string_view body = t;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  for (char c : body) lower += base::ascii_lower(c);
  if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
  if (lower == "nan") return std::nan("");
  // digits [. digits] [e [sign] digits], with digits on at least one side of the point
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise. The copy is made from the
  // trimmed text with its sign, not from the body.
  std::string s(t);
  return std::strtod(s.c_str(), nullptr);
}

std::optional<int64_t> parse_xbrl_i64(std::string_view text) {
  std::string_view t = base::trim_unicode_space(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  // The magnitude is collected unsigned, since the negative range reaches one further than the
  // positive: 9223372036854775808 is accepted only after a minus sign.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying: v * 10 + d stays within the limit exactly when v is
    // at most (limit - d) / 10. With a limit of 25 and v = 2, the digit 5 passes because 20 / 10
    // is 2, and 6 fails because 19 / 10 is 1.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The magnitude 2^63 does not fit in int64_t, so it cannot be converted and then negated like
  // the others.
  if (negative) return v == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

// ---------------------------------------------------------------------------------------------
// Relationship resolution

std::vector<const TaxonomyArc*> resolve_arc_set(const std::vector<TaxonomyArc>& arcs) {
  std::vector<const TaxonomyArc*> kept;
  std::unordered_map<std::string, size_t> position;
  for (const auto& a : arcs) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof a.order);
    // The order enters the key by its bit pattern, because to_string on a double keeps just six
    // decimals and would merge close values. It also lets a NaN match another with the same bits,
    // which comparing with == would not.
    std::memcpy(&bits, &a.order, sizeof bits);
    std::string key = a.role;
    key += '\0';
    key += a.from;
    key += '\0';
    key += a.to;
    key += '\0';
    key += std::to_string(bits);
    auto [it, fresh] = position.emplace(std::move(key), kept.size());
    if (fresh) {
      kept.push_back(&a);
      continue;
    }
    // A reference to the slot, so a winner takes over the place of the arc it beats, and the
    // stable sort later sees the position of the first arc.
    const TaxonomyArc*& held = kept[it->second];
    if (a.priority > held->priority || (a.priority == held->priority && a.prohibited && !held->prohibited)) held = &a;
  }
  // Prohibited arcs can go only after all have competed. A normal arc of priority 0 and a
  // prohibiting one of priority 1 leave nothing; dropping the prohibiting arc earlier would bring
  // the normal one back.
  std::erase_if(kept, [](const TaxonomyArc* a) { return a->prohibited; });
  // NaN compares false with everything, which breaks a sort's ordering: it goes last.
  std::stable_sort(kept.begin(), kept.end(), [](const TaxonomyArc* a, const TaxonomyArc* b) {
    if (std::isnan(a->order) || std::isnan(b->order)) return !std::isnan(a->order) && std::isnan(b->order);
    return a->order < b->order;
  });
  return kept;
}

// ---------------------------------------------------------------------------------------------
// Taxonomy packages

std::optional<std::string> read_taxonomy_member(const ZipArchive& archive, std::string_view name,
                                                TaxonomyBudget& budget) {
  auto index = archive.find(name);
  if (!index) return std::nullopt;
  // The member may take no more than the smaller of the per-document limit and what is left of the
  // whole load's budget.
  const uint64_t cap = std::min(budget.limits.max_document_bytes, budget.remaining());
  const uint64_t before = archive.bytes_inflated();
  auto bytes = archive.read_entry(*index, cap);
  // Charged from the archive's own counter and before the result is looked at, so a read that
  // fails partway still pays for the bytes it inflated.
  budget.used += archive.bytes_inflated() - before;
  return bytes;
}

std::vector<fs::path> list_package_files(const fs::path& base) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(base, ec), end;
  // A folder that cannot be opened gives an empty list, and an error while stepping through it
  // keeps what was found so far.
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fe;
    if (!it->is_regular_file(fe) || fe) continue;
    std::string name = it->path().filename().string();
    size_t dot = name.rfind('.');
    // Names without an extension are passed over, and so is a file called just ".zip", whose dot
    // is its first character.
    if (dot == std::string::npos || dot == 0) continue;
    if (!base::iequals_ascii(std::string_view(name).substr(dot + 1), "zip")) continue;
    out.push_back(it->path());
  }
  // Directory iteration has no specified order. Sorting makes it repeatable which packages fall
  // within the limits and which one answers first for an address.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> list_catalog_members(const ZipArchive& archive) {
  std::vector<std::string> out;
  constexpr std::string_view kCatalog = "META-INF/catalog.xml";
  // The match is on the end of the name, so a catalog below a top folder, such as
  // "pkg/META-INF/catalog.xml", is found as well as one at the archive's root.
  for (const auto& e : archive.entries())
    if (e.name.size() >= kCatalog.size() &&
        e.name.compare(e.name.size() - kCatalog.size(), kCatalog.size(), kCatalog) == 0)
      out.push_back(e.name);
  return out;
}

std::vector<TaxonomyPackage> load_taxonomy_packages(const fs::path& base, TaxonomyBudget& budget) {
  std::vector<TaxonomyPackage> out;
  for (const auto& file : list_package_files(base)) {
    // Only packages that opened as archives are in the list, so unreadable files do not use up the
    // limit, though the bytes read from them are still charged to the budget.
    if (out.size() >= budget.limits.max_packages) break;
    const uint64_t cap = std::min(budget.limits.max_package_bytes, budget.remaining());
    auto bytes = base::read_file(file, cap);
    if (!bytes) continue;
    budget.used += bytes->size();
    TaxonomyPackage p;
    // The archive is opened over this string. Holding it on the heap keeps its address fixed while
    // the package is moved into the vector and when the vector grows.
    p.bytes = std::make_unique<std::string>(std::move(*bytes));
    p.archive = ZipArchive::open(*p.bytes);
    if (!p.archive) continue;
    for (const auto& member : list_catalog_members(*p.archive)) {
      auto raw = read_taxonomy_member(*p.archive, member, budget);
      if (!raw) continue;
      std::string text = base::utf8::replace_invalid(*raw);
      if (!xml_depth_guard(text, "xbrl taxonomy")) continue;
      auto doc = detail::parse_xml_document_checked(text, false);
      if (!doc) continue;
      // Rewrite prefixes are relative to the catalog's own folder. For "pkg/META-INF/catalog.xml"
      // and the prefix "../tax/", the joined path normalizes to "pkg/tax".
      std::string_view catalog_base = directory_of(member);
      for (const auto& n : doc->nodes) {
        if (n.kind != XmlNodeKind::element || n.local != "rewriteURI") continue;
        const auto* start = n.attr("", "uriStartString");
        const auto* prefix = n.attr("", "rewritePrefix");
        if (!start || !prefix) continue;
        // Locations reach the lookup with their scheme in lower case, and starts_with compares
        // exactly, so the rule's start needs the same treatment to match.
        std::string uri_start = is_web_address(start->value) ? lower_scheme(start->value) : std::string(start->value);
        p.rules.push_back(RewriteRule{
            std::move(uri_start), normalize_slash_path(std::string(catalog_base) + "/" + std::string(prefix->value))});
      }
    }
    // A package without usable rules is kept too; it answers no address but counts towards the
    // limit.
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> find_package_document(const std::vector<TaxonomyPackage>& packages,
                                                 std::string_view location, TaxonomyBudget& budget) {
  for (const auto& p : packages)
    for (const auto& r : p.rules) {
      if (!location.starts_with(r.uri_start)) continue;
      std::string member =
          normalize_slash_path(r.target_prefix + "/" + std::string(location.substr(r.uri_start.size())));
      if (auto bytes = read_taxonomy_member(*p.archive, member, budget)) return bytes;
    }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The DTS walk

namespace {

// State shared by the mutually recursive readers below. The budget covers packages, their members
// and local files together, and visited holds each location ever tried, including those that
// failed.
struct TaxonomyLoader {
  std::vector<TaxonomyPackage> packages;
  std::optional<fs::path> base;
  std::optional<fs::path> canonical_base;
  TaxonomyBudget budget;
  TaxonomyModel model;
  std::unordered_set<std::string> visited;
};

// Declared ahead because linkbases and schemas load further documents while they are being read.
void load_dts_document(TaxonomyLoader& l, const std::string& location);

// A relative path below the base folder: no root, drive, "..", or component other than a name.
std::optional<std::string> read_local(TaxonomyLoader& l, std::string_view location) {
  if (!l.canonical_base) return std::nullopt;
  std::string path(location);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path[0] == '/') return std::nullopt;
  // A colon in the first component marks a drive or a scheme, as in "C:/x" or "file:x". It is
  // tested on the text, since a platform without drives would take "C:" for an ordinary name.
  std::string_view first = std::string_view(path).substr(0, path.find('/'));
  if (first.find(':') != std::string_view::npos) return std::nullopt;
  fs::path rel(path);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  for (const auto& c : rel) {
    std::string s = c.string();
    // An empty component comes from a trailing slash, which names a folder and not a document.
    if (s == ".." || s.empty()) return std::nullopt;
  }
  std::error_code ec;
  // Resolves symbolic links and fails if the target does not exist, so the comparison below works
  // on the real location and a link leading out of the base is refused.
  fs::path target = fs::canonical(*l.canonical_base / rel, ec);
  if (ec) return std::nullopt;
  auto b = l.canonical_base->begin(), be = l.canonical_base->end();
  auto t = target.begin(), te = target.end();
  // Compares whole components, not characters: with the base "/data/tax", the path
  // "/data/tax2/a.xsd" differs at the second name, while a plain string prefix test would accept
  // it.
  for (; b != be; ++b, ++t)
    if (t == te || *t != *b) return std::nullopt;
  const uint64_t cap = std::min(l.budget.limits.max_document_bytes, l.budget.remaining());
  auto bytes = base::read_file(target, cap);
  if (!bytes) return std::nullopt;
  l.budget.used += bytes->size();
  return std::move(*bytes);
}

const detail::XmlAttrValue* xlink(const XmlDocument& x, Node n, std::string_view local) {
  const auto* a = x.nodes[n].attr(kXlinkNs, local);
  return a ? &a->value : nullptr;
}

const detail::XmlAttrValue* plain(const XmlDocument& x, Node n, std::string_view local) {
  const auto* a = x.nodes[n].attr("", local);
  return a ? &a->value : nullptr;
}

// The form in which arcs name their ends, such as "us-gaap:Assets"; it differs from the key of the
// concept map.
std::string concept_key(const TaxonomyConcept& c) { return c.prefix ? *c.prefix + ":" + c.name : c.name; }

void read_linkbase(TaxonomyLoader& l, const std::string& location, const XmlDocument& x, Node linkbase) {
  for (Node link : x.child_elements(linkbase)) {
    if (!x.nodes[link].is(kLinkbaseNs, "calculationLink") && !x.nodes[link].is(kLinkbaseNs, "presentationLink"))
      continue;
    const detail::XmlAttrValue* role_attr = xlink(x, link, "role");
    std::string role = role_attr ? *role_attr : std::string();
    std::unordered_map<std::string, std::string> locators;
    const std::vector<Node> children = x.child_elements(link);
    // Locators are collected in a pass of their own, because an arc may stand before the locators
    // it refers to.
    for (Node loc : children) {
      if (x.nodes[loc].local != "loc") continue;
      const detail::XmlAttrValue* href = xlink(x, loc, "href");
      const detail::XmlAttrValue* label = xlink(x, loc, "label");
      if (!href || !label) continue;
      size_t hash = href->find('#');
      std::string doc_part(href->substr(0, std::min(hash, href->size())));
      std::string fragment = hash == std::string::npos ? std::string() : std::string(href->substr(hash + 1));
      // An href of only "#id" points into the document being read.
      std::string target = doc_part.empty() ? location : resolve_taxonomy_href(location, doc_part);
      // The target has to be loaded before the lookup, as reading its schema is what fills
      // concept_ids. For a document already visited the call does nothing.
      load_dts_document(l, target);
      std::string key;
      // Two steps: "location#id" leads to the concept's map key, and that key to the concept. The
      // location must be spelled as it was when the schema was loaded, which holds because both
      // come from resolve_taxonomy_href.
      auto id = l.model.concept_ids.find(target + "#" + fragment);
      const TaxonomyConcept* c = nullptr;
      if (id != l.model.concept_ids.end()) {
        auto it = l.model.concepts.find(id->second);
        if (it != l.model.concepts.end()) c = &it->second;
      }
      if (c) {
        key = concept_key(*c);
      } else {
        key = fragment;
        // Fallback when the schema could not be found: by the common id pattern of prefix,
        // underscore and name, "us-gaap_Assets_Net" becomes "us-gaap:Assets_Net". Only the first
        // underscore changes, as later ones may belong to the name.
        if (size_t u = key.find('_'); u != std::string::npos) key[u] = ':';
      }
      locators[*label] = std::move(key);
    }
    for (Node arc : children) {
      const detail::XmlAttrValue* arcrole = xlink(x, arc, "arcrole");
      if (!arcrole) continue;
      std::vector<TaxonomyArc>* list = nullptr;
      // The arcrole alone picks the list; neither the arc's element name nor the kind of the
      // enclosing link is checked against it.
      if (*arcrole == kSummationItemArcrole)
        list = &l.model.calculation_arcs;
      else if (*arcrole == kParentChildArcrole)
        list = &l.model.presentation_arcs;
      else
        continue;
      const detail::XmlAttrValue* from = xlink(x, arc, "from");
      const detail::XmlAttrValue* to = xlink(x, arc, "to");
      if (!from || !to) continue;
      auto f = locators.find(*from), t = locators.find(*to);
      // An arc whose label has no locator in the same link is dropped, since there is no concept
      // to attach.
      if (f == locators.end() || t == locators.end()) continue;
      TaxonomyArc a;
      a.role = role;
      a.from = f->second;
      a.to = t->second;
      // An unparsable order counts as 1 and, below, an unparsable priority as 0; an absent
      // attribute leaves the field's default.
      if (const detail::XmlAttrValue* order = plain(x, arc, "order")) a.order = parse_xbrl_double(*order).value_or(1.0);
      if (const detail::XmlAttrValue* priority = plain(x, arc, "priority"))
        a.priority = parse_xbrl_i64(*priority).value_or(0);
      const detail::XmlAttrValue* use = plain(x, arc, "use");
      a.prohibited = use && *use == "prohibited";
      if (const detail::XmlAttrValue* weight = plain(x, arc, "weight")) a.weight = *weight;
      list->push_back(std::move(a));
    }
  }
}

void read_taxonomy_schema(TaxonomyLoader& l, const std::string& location, const XmlDocument& x, Node schema) {
  const detail::XmlAttrValue* tns = plain(x, schema, "targetNamespace");
  std::string target_ns = tns ? *tns : std::string();
  std::optional<std::string> prefix;
  for (const auto& d : x.namespaces_in_scope(schema))
    if (d.uri == target_ns) {
      if (!d.prefix.empty()) prefix = d.prefix;
      // The search ends at the first declaration of the target namespace, even if that is the
      // default one; the concepts then have no prefix and go by their bare names.
      break;
    }
  for (Node c : x.child_elements(schema)) {
    const auto& n = x.nodes[c];
    if (n.ns != kSchemaNs) continue;
    if (n.local == "import" || n.local == "include" || n.local == "redefine") {
      // Loaded at once, in the middle of this schema, so the concepts of an imported document
      // enter the model before the elements declared after the import.
      if (const detail::XmlAttrValue* loc = plain(x, c, "schemaLocation"))
        load_dts_document(l, resolve_taxonomy_href(location, *loc));
    } else if (n.local == "element") {
      const detail::XmlAttrValue* name = plain(x, c, "name");
      if (!name) continue;
      std::string key = concept_map_key(target_ns, *name);
      // Links the id used by locators to the concept's key. An element without an id is still
      // recorded as a concept, but a locator cannot reach it this way.
      if (const detail::XmlAttrValue* id = plain(x, c, "id"))
        l.model.concept_ids[location + "#" + std::string(*id)] = key;
      TaxonomyConcept declared;
      declared.name = *name;
      if (const detail::XmlAttrValue* type = plain(x, c, "type")) {
        // Keeps the local part of the type only: "xbrli:monetaryItemType" is stored as
        // "monetaryItemType", and a type without a colon stays whole.
        size_t colon = type->rfind(':');
        declared.type_name =
            std::string(colon == std::string::npos ? std::string_view(*type) : type->substr(colon + 1));
      }
      declared.prefix = prefix;
      l.model.concepts[key] = std::move(declared);
    } else if (n.local == "annotation") {
      for (Node appinfo : x.child_elements(c)) {
        if (x.nodes[appinfo].local != "appinfo") continue;
        for (Node e : x.child_elements(appinfo)) {
          if (x.nodes[e].is(kLinkbaseNs, "linkbase")) {
            // A linkbase embedded in the schema is read under the schema's location, so its
            // relative hrefs and bare fragments resolve against the schema.
            read_linkbase(l, location, x, e);
          } else if (x.nodes[e].is(kLinkbaseNs, "linkbaseRef")) {
            if (const detail::XmlAttrValue* href = xlink(x, e, "href"))
              load_dts_document(l, resolve_taxonomy_href(location, *href));
          }
        }
      }
    }
  }
}

void load_dts_document(TaxonomyLoader& l, const std::string& location) {
  if (l.visited.size() >= l.budget.limits.max_locations) return;
  // Marked before reading, so documents that import each other end the recursion here and a
  // missing document is not looked up twice. Failed locations count towards the limit too, which
  // also bounds how deep the recursion can go.
  if (!l.visited.insert(location).second) return;
  std::optional<std::string> bytes;
  if (is_web_address(location))
    bytes = find_package_document(l.packages, location, l.budget);
  else
    bytes = read_local(l, location);
  if (!bytes) return;
  std::string text = base::utf8::replace_invalid(*bytes);
  // Frees the raw bytes early: the text and its parsed form stay alive while the documents it
  // refers to are loaded, so memory adds up along the chain.
  bytes.reset();
  if (!xml_depth_guard(text, "xbrl taxonomy")) return;
  auto doc = detail::parse_xml_document_checked(text, true);
  if (!doc || doc->nodes.empty()) return;
  // The root element decides how the document is read; any other root is ignored, though its bytes
  // have been charged.
  if (doc->nodes[0].is(kSchemaNs, "schema"))
    read_taxonomy_schema(l, location, *doc, 0);
  else if (doc->nodes[0].is(kLinkbaseNs, "linkbase"))
    read_linkbase(l, location, *doc, 0);
}

}  // namespace

TaxonomyModel load_taxonomy(const std::optional<fs::path>& base, const std::vector<std::string>& hrefs,
                            const TaxonomyLimits& limits) {
  TaxonomyLoader l;
  l.budget.limits = limits;
  l.base = base;
  if (base) {
    std::error_code ec;
    fs::path c = fs::canonical(*base, ec);
    if (!ec) l.canonical_base = c;
    // Packages are loaded before the walk, since web addresses can be answered only from their
    // rules. Without a base there are neither packages nor local reads, and the model keeps its
    // initial state.
    l.packages = load_taxonomy_packages(*base, l.budget);
  }
  for (const auto& href : hrefs) load_dts_document(l, resolve_taxonomy_href("", href));
  // A member of a local object is not moved on return by itself; without the explicit move the
  // whole model would be copied.
  return std::move(l.model);
}

}  // namespace vellith::xbrl
