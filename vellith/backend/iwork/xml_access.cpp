// Reading the index member of the XML form and the small accessors every XML reader uses:
// namespaced attributes, numbers, embedded media and object geometry.
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/backend/iwork/xml.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/utf8.h"

namespace vellith::iwork {

namespace {
// 100 MiB (100 × 1024 × 1024). This bounds the unpacked size, while the packed bytes are bounded
// separately by max_part_bytes().
constexpr uint64_t kGunzipLimit = 104'857'600;
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Every failure comes back as an error value. A failed read or bad encoding becomes a parse error
// naming the member, while an error from gunzip_limited is passed on unchanged.
std::expected<std::string, ConvertError> read_iwork_xml_part(const OoxmlPackage& package, std::string_view member,
                                                             std::string_view app) {
  auto bytes = read_package_member(package, member, max_part_bytes());
  if (!bytes)
    return std::unexpected(
        ConvertError::parse(fmt::format("iwork: could not read '{}' from the {} document", member, app)));
  // The member name alone decides whether to unpack, and the match is case-sensitive. The unpacked
  // text replaces the packed bytes, so the UTF-8 check below has to come after this step:
  // compressed data would fail it.
  if (member.ends_with(".gz")) {
    auto unpacked = gunzip_limited(*bytes, kGunzipLimit, member);
    if (!unpacked) return std::unexpected(unpacked.error());
    *bytes = std::move(*unpacked);
  }
  if (!detail::valid_utf8(*bytes))
    return std::unexpected(ConvertError::parse(fmt::format("iwork: '{}' is not UTF-8", member)));
  return std::move(*bytes);
}

std::expected<XmlDocument, ConvertError> parse_iwork_index(std::string_view text, std::string_view member) {
  // The nesting is measured before the tree is built, so a hostile depth costs one scan.
  if (auto deep = xml_depth_guard(text, fmt::format("iwork: {}", member)); !deep) return std::unexpected(deep.error());
  auto doc = detail::parse_xml_document_checked(text, false);
  if (!doc)
    return std::unexpected(ConvertError::parse(fmt::format("iwork: could not parse '{}': {}", member, doc.error())));
  // A parse that succeeds without producing a node is turned into an error, so a caller that
  // receives a document can rely on node 0 existing.
  if (doc->nodes.empty())
    return std::unexpected(ConvertError::parse(fmt::format("iwork: could not parse '{}': no element", member)));
  return std::move(*doc);
}

// The bounds check lets callers pass an id at or past the end and get false. The attribute
// accessors below index the node directly and need a valid id.
bool is_sf(const XmlDocument& d, NodeId i, std::string_view local) {
  return i < d.nodes.size() && d.nodes[i].is(kSf, local);
}

// Returns a pointer to the stored attribute value rather than a copy, so it must not outlive the
// document. Null means the attribute is absent; an empty value still gives a non-null pointer.
const detail::XmlAttrValue* sf_attr(const XmlDocument& d, NodeId i, std::string_view local) {
  const auto* a = d.nodes[i].attr(kSf, local);
  return a ? &a->value : nullptr;
}

const detail::XmlAttrValue* sfa_attr(const XmlDocument& d, NodeId i, std::string_view local) {
  const auto* a = d.nodes[i].attr(kSfa, local);
  return a ? &a->value : nullptr;
}

// Accepts decimal digits with surrounding space and one leading plus: "+12" gives 12, while
// "++12", "-1", "1.0" and blank text give nullopt.
std::optional<uint64_t> parse_usize(std::string_view text) {
  std::string_view t = base::trim_unicode_space(text);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161, a digit of 5 still
    // fits and gives UINT64_MAX, but for 6 the bound drops to 1844674407370955160 and the text is
    // refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Checks the whole text against a narrow grammar first and calls strtod only once it has passed,
// because strtod alone would accept hex numbers and stop quietly at trailing junk.
std::optional<double> parse_f64(std::string_view text) {
  std::string t(base::trim_unicode_space(text));
  if (t.empty()) return std::nullopt;
  std::string_view body = t;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Infinity and NaN are accepted in any letter case, so a result need not be finite. Callers that
  // need a finite number must test for it, as style_format does.
  std::string lower = base::ascii_lower(body);
  if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return negative ? -std::nan("") : std::nan("");
  // Digits with an optional fraction and exponent; nothing else (no hex, no blanks inside).
  size_t i = 0, digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  // The count covers both sides of the point, so "5." and ".5" pass while "." and an empty body do
  // not.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    // An exponent mark needs at least one digit after its optional sign: "1e3" passes, "1e" and
    // "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // Converts t rather than body, so the sign is included and the text is null-terminated as strtod
  // needs.
  return std::strtod(t.c_str(), nullptr);
}

// A missing attribute and a malformed one both give nullopt, so callers cannot tell them apart.
std::optional<uint64_t> sf_attr_usize(const XmlDocument& d, NodeId i, std::string_view local) {
  const auto* v = sf_attr(d, i, local);
  return v ? parse_usize(*v) : std::nullopt;
}

std::optional<double> sf_attr_f64(const XmlDocument& d, NodeId i, std::string_view local) {
  const auto* v = sf_attr(d, i, local);
  return v ? parse_f64(*v) : std::nullopt;
}

bool is_sf_media_element(const XmlDocument& d, NodeId i) { return is_sf(d, i, "media") || is_sf(d, i, "image"); }

// Nodes lie in document order, and a subtree is the unbroken range from its own index up to
// subtree_end. The scan starts at i itself, so the start node can be the match, and the first
// match at any depth wins.
std::optional<NodeId> find_sf_in_subtree(const XmlDocument& d, NodeId i, std::string_view local) {
  if (i >= d.nodes.size()) return std::nullopt;
  for (NodeId k = i; k < d.nodes[i].subtree_end; ++k)
    if (d.nodes[k].is(kSf, local)) return k;
  return std::nullopt;
}

std::optional<NodeId> find_sf_child(const XmlDocument& d, NodeId i, std::string_view local) {
  if (i >= d.nodes.size()) return std::nullopt;
  // Jumping to each child's subtree_end steps over its descendants, so only direct children are
  // tested.
  for (NodeId c = i + 1; c < d.nodes[i].subtree_end; c = d.nodes[c].subtree_end)
    if (d.nodes[c].is(kSf, local)) return c;
  return std::nullopt;
}

// Joins the text nodes of all depths in document order with nothing between them. The id must be
// valid, as there is no bounds check here.
std::string descendant_text(const XmlDocument& d, NodeId i) {
  std::string out;
  for (NodeId k = i; k < d.nodes[i].subtree_end; ++k)
    if (d.nodes[k].kind == detail::XmlNodeKind::text) out += d.nodes[k].text;
  return out;
}

// The first sf:data in the subtree with a non-empty path decides the result, and later ones are
// not tried even if its bytes cannot be read.
std::optional<SfDataMember> read_sf_data_member(const XmlDocument& d, NodeId i, const OoxmlPackage& package) {
  for (NodeId k = i; k < d.nodes[i].subtree_end; ++k) {
    if (!d.nodes[k].is(kSf, "data")) continue;
    const detail::XmlAttrValue* path = sf_attr(d, k, "path");
    // The plain attribute is consulted only when sf:path is absent. An sf:path that is present but
    // empty makes the loop move on to the next data element.
    if (!path) {
      const auto* plain = d.nodes[k].attr("path");
      path = plain ? &plain->value : nullptr;
    }
    if (!path || path->empty()) continue;
    SfDataMember m{*path, std::nullopt};
    // A failed read leaves data unset but still returns the member, so the caller learns the path
    // even without the bytes.
    if (auto bytes = read_package_member(package, *path, max_part_bytes()))
      m.data = Bytes(bytes->begin(), bytes->end());
    return m;
  }
  return std::nullopt;
}

// A position with both coordinates is required, and without it there is no geometry at all. The
// size is optional.
std::optional<SfGeometry> sf_geometry(const XmlDocument& d, NodeId i) {
  auto geometry = find_sf_in_subtree(d, i, "geometry");
  if (!geometry) return std::nullopt;
  // The search is confined to the geometry element found above, so a position elsewhere in the
  // object is not picked up.
  auto position = find_sf_in_subtree(d, *geometry, "position");
  if (!position) return std::nullopt;
  auto number = [&](NodeId n, std::string_view local) -> std::optional<double> {
    const auto* v = sfa_attr(d, n, local);
    return v ? parse_f64(*v) : std::nullopt;
  };
  auto x = number(*position, "x"), y = number(*position, "y");
  if (!x || !y) return std::nullopt;
  SfGeometry g{*x, *y, 0, 0};
  if (auto size = find_sf_in_subtree(d, *geometry, "size")) {
    // Width and height fall back to 0 independently, so a missing or malformed height does not
    // discard a good width.
    g.w = number(*size, "w").value_or(0);
    g.h = number(*size, "h").value_or(0);
  }
  return g;
}

}  // namespace vellith::iwork
