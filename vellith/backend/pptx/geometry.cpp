// Where a slide shape sits (its own transform, else the layout or master placeholder it
// inherits from, composed through its groups), the order shapes are read in, and the bullet
// styles of layouts and masters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith/backend/list_numbers.h"
#include "vellith/backend/pptx/model.h"

namespace vellith::pptx {

// ----- XML helpers

std::optional<uint32_t> first_in_subtree(const XmlDocument& d, uint32_t node, std::string_view local) {
  if (is_element(d, node, local)) return node;
  return first_descendant(d, node, local);
}

// Nodes are stored in document order, a parent before its children, so this plain scan finds the
// element whose start tag comes first, at whatever depth.
std::optional<uint32_t> first_in_document(const XmlDocument& d, std::string_view local) {
  for (uint32_t i = 0; i < d.nodes.size(); ++i)
    if (is_element(d, i, local)) return i;
  return std::nullopt;
}

// The result points into the document and lives no longer than it does. An index past the last
// node gives null, just as a missing attribute does, so callers test one thing.
const detail::XmlAttrValue* attr(const XmlDocument& d, uint32_t node, std::string_view local) {
  if (node >= d.nodes.size()) return nullptr;
  const auto* a = d.nodes[node].attr(local);
  return a ? &a->value : nullptr;
}

const detail::XmlAttrValue* any_ns_attr(const XmlDocument& d, uint32_t node, std::string_view local) {
  if (node >= d.nodes.size()) return nullptr;
  for (const auto& a : d.nodes[node].attrs)
    if (a.local == local) return &a.value;
  return nullptr;
}

std::string_view first_text(const XmlDocument& d, uint32_t node) {
  // A node's first child sits at node + 1, and subtree_end is one past its last descendant, so an
  // end of node + 1 means there is no child to look at.
  if (node >= d.nodes.size() || d.nodes[node].subtree_end <= node + 1) return {};
  const XmlNode& c = d.nodes[node + 1];
  return c.kind == XmlNodeKind::text ? std::string_view(c.text) : std::string_view();
}

std::optional<int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // The negative range reaches one further than the positive one, so the limit on the magnitude
  // depends on the sign: 2^63 after a minus, 2^63 - 1 otherwise.
  const uint64_t cap = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, which could wrap. With the positive cap
    // 9223372036854775807 and v at 922337203685477580, a next digit of 7 still passes, while 8
    // lowers the quotient to 922337203685477579 and the text is refused.
    if (v > (cap - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  // 2^63 has no positive int64_t to negate, so the minimum is returned directly; smaller
  // magnitudes are cast first and then negated.
  if (neg) return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    // A minus sign is not stripped above, so "-5" fails here as a non-digit instead of wrapping to
    // a huge value.
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::string trim_white(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

bool has_visible_text(std::string_view s) { return base::has_non_space(s); }

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx: an accented
// letter stored as C3 A9 counts once. Combining marks count on their own.
uint64_t char_count(std::string_view s) {
  uint64_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// "ppt/slides/slide1.xml" gives "ppt/slides", without the trailing slash; a name with no slash
// gives an empty folder.
std::string folder_of(std::string_view part_name) {
  auto slash = part_name.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part_name.substr(0, slash));
}

// ----- Shared package

std::optional<std::string> SharedPackage::xml(std::string_view name) {
  // The lock is not recursive and each of the three readers takes it itself, so a caller must not
  // hold it. It is released on return, before the caller parses the text.
  std::lock_guard g(lock);
  return read_xml_part(*package, name);
}

std::vector<Relationship> SharedPackage::relationships(std::string_view part_name) {
  std::lock_guard g(lock);
  return read_part_relationships(*package, part_name);
}

std::optional<std::string> SharedPackage::member(std::string_view name, uint64_t cap) {
  std::lock_guard g(lock);
  return read_package_member(*package, name, cap);
}

// ----- Transforms

namespace {

// Both attributes must be present and parse as whole numbers; half a pair counts as none.
std::optional<std::pair<int64_t, int64_t>> int_pair(const XmlDocument& d, uint32_t e, std::string_view a,
                                                    std::string_view b) {
  const detail::XmlAttrValue* va = attr(d, e, a);
  const detail::XmlAttrValue* vb = attr(d, e, b);
  if (!va || !vb) return std::nullopt;
  auto x = parse_i64(*va);
  auto y = parse_i64(*vb);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

// Gives doubles because the group mapping scales and subtracts these values, which could overflow
// or lose fractions in 64-bit integers.
std::optional<std::pair<double, double>> read_xfrm_pair(const XmlDocument& d, uint32_t xfrm, std::string_view name,
                                                        std::string_view a, std::string_view b) {
  auto c = first_child(d, xfrm, name);
  if (!c) return std::nullopt;
  auto p = int_pair(d, *c, a, b);
  if (!p) return std::nullopt;
  return std::pair{static_cast<double>(p->first), static_cast<double>(p->second)};
}

bool flag_on(const detail::XmlAttrValue* v) { return v && (*v == "1" || *v == "true"); }

}  // namespace

// The transform is searched at any depth because its place differs by element: under spPr in a
// shape, under grpSpPr in a group, directly inside a graphic frame. An incomplete one counts as
// missing, so callers go on to the inherited placeholder box.
std::optional<Box> own_xfrm(const XmlDocument& d, uint32_t element) {
  auto xfrm = first_descendant(d, element, "xfrm");
  if (!xfrm) return std::nullopt;
  auto off = first_child(d, *xfrm, "off");
  auto ext = first_child(d, *xfrm, "ext");
  if (!off || !ext) return std::nullopt;
  auto o = int_pair(d, *off, "x", "y");
  auto e = int_pair(d, *ext, "cx", "cy");
  if (!o || !e) return std::nullopt;
  return Box{o->first, o->second, e->first, e->second};
}

// The index is tried before the type, as it is the more specific link: several placeholders of one
// type can share a layout. An index with no entry in the map still falls through to the type.
std::optional<Box> placeholder_rect(const XmlDocument& d, uint32_t element, const SlideStyleContext& styles) {
  auto ph = first_descendant(d, element, "ph");
  if (!ph) return std::nullopt;
  if (const detail::XmlAttrValue* idx = attr(d, *ph, "idx"); idx && !styles.placeholder_boxes_by_idx.empty())
    if (auto it = styles.placeholder_boxes_by_idx.find(*idx); it != styles.placeholder_boxes_by_idx.end())
      return it->second;
  if (const detail::XmlAttrValue* type = attr(d, *ph, "type"); type && !styles.placeholder_boxes_by_type.empty())
    if (auto it = styles.placeholder_boxes_by_type.find(*type); it != styles.placeholder_boxes_by_type.end())
      return it->second;
  return std::nullopt;
}

// try_emplace keeps the first box stored under a key, so the order of calls decides precedence:
// the layout must be added before the master. A placeholder without a box of its own is skipped,
// which leaves its key free for the part added next.
void add_placeholder_boxes(SlideStyleContext& styles, const XmlDocument& d) {
  auto tree = first_in_document(d, "spTree");
  if (!tree) return;
  for (uint32_t sp : children_named(d, *tree, "sp")) {
    auto ph = first_descendant(d, sp, "ph");
    if (!ph) continue;
    auto box = own_xfrm(d, sp);
    if (!box) continue;
    if (const detail::XmlAttrValue* idx = attr(d, *ph, "idx")) styles.placeholder_boxes_by_idx.try_emplace(*idx, *box);
    if (const detail::XmlAttrValue* type = attr(d, *ph, "type"))
      styles.placeholder_boxes_by_type.try_emplace(*type, *box);
  }
}

void add_placeholder_boxes(SlideStyleContext& styles, std::string_view xml) {
  if (auto d = detail::parse_xml_document(xml)) add_placeholder_boxes(styles, *d);
}

Rect shape_rect(const XmlDocument& d, uint32_t element, int64_t width, int64_t height,
                const SlideStyleContext& styles) {
  auto r = own_xfrm(d, element);
  if (!r) r = placeholder_rect(d, element, styles);
  // With no box to be found the shape is taken to fill the slide. That rectangle is already in
  // slide coordinates, so it must not pass through the group mapping below.
  if (!r) return Rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
  Rect out{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->x) + static_cast<double>(r->cx),
           static_cast<double>(r->y) + static_cast<double>(r->cy)};
  // Goes from the innermost group outwards, since each step yields coordinates in the child space
  // of the next group out. The walk ends at the first ancestor that is not a group, and a group
  // with an incomplete transform is passed over unchanged.
  for (int64_t p = d.nodes[element].parent; p >= 0 && is_element(d, static_cast<uint32_t>(p), "grpSp");
       p = d.nodes[static_cast<size_t>(p)].parent) {
    auto gp = first_child(d, static_cast<uint32_t>(p), "grpSpPr");
    if (!gp) continue;
    auto xfrm = first_child(d, *gp, "xfrm");
    if (!xfrm) continue;
    auto off = read_xfrm_pair(d, *xfrm, "off", "x", "y");
    auto ext = read_xfrm_pair(d, *xfrm, "ext", "cx", "cy");
    auto choff = read_xfrm_pair(d, *xfrm, "chOff", "x", "y");
    auto chext = read_xfrm_pair(d, *xfrm, "chExt", "cx", "cy");
    if (!off || !ext || !choff || !chext) continue;
    // A zero child extent would divide by zero, so that axis keeps scale 1 and is only shifted.
    const double sx = chext->first == 0 ? 1 : ext->first / chext->first;
    const double sy = chext->second == 0 ? 1 : ext->second / chext->second;
    // Takes a point from the group's child space to its parent's. With off 1000, ext 2000, chOff 0
    // and chExt 4000 the scale is 0.5, so a shape from 800 to 1600 lands at 1400 to 1800.
    out.x0 = off->first + sx * (out.x0 - choff->first);
    out.x1 = off->first + sx * (out.x1 - choff->first);
    if (flag_on(attr(d, *xfrm, "flipH"))) {
      // Mirrors about the group's centre line, after scaling because off and ext are in the
      // parent's space. In the same example m is 4000, and 1400 to 1800 becomes 2200 to 2600;
      // swapping the ends keeps x0 the smaller one.
      const double m = 2 * off->first + ext->first;
      out = Rect{m - out.x1, out.y0, m - out.x0, out.y1};
    }
    out.y0 = off->second + sy * (out.y0 - choff->second);
    out.y1 = off->second + sy * (out.y1 - choff->second);
    if (flag_on(attr(d, *xfrm, "flipV"))) {
      const double m = 2 * off->second + ext->second;
      out = Rect{out.x0, m - out.y1, out.x1, m - out.y0};
    }
  }
  return out;
}

// Sorts the shapes by top edge, cuts that sequence into rows wherever the top jumps, then orders
// each row from left to right. The result holds the container's direct children only; a group
// takes one place.
std::vector<uint32_t> reading_order(const XmlDocument& d, uint32_t container, const SlideStyleContext& styles) {
  struct Candidate {
    uint32_t element;
    // Index among the kept children, used to settle ties in document order.
    size_t position;
    int64_t top, left;
  };
  std::vector<Candidate> cands;
  for (uint32_t c : d.child_elements(container)) {
    const std::string& n = d.nodes[c].local;
    // Connectors are left out here, so they get no place in the reading order.
    if (n != "sp" && n != "pic" && n != "grpSp" && n != "graphicFrame") continue;
    auto box = own_xfrm(d, c);
    if (!box) box = placeholder_rect(d, c, styles);
    // A shape with no box, own or inherited, gets the largest possible top and left and so is read
    // after the placed ones, in document order among its like.
    const int64_t far = std::numeric_limits<int64_t>::max();
    cands.push_back({c, cands.size(), box ? box->y : far, box ? box->x : far});
  }
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    return a.top != b.top ? a.top < b.top : a.position < b.position;
  });
  std::vector<uint32_t> out;
  out.reserve(cands.size());
  size_t row_start = 0;
  // Closes the row [row_start, end): sorts it by left edge, appends it to the result and starts
  // the next row at end.
  auto flush = [&](size_t end) {
    std::stable_sort(cands.begin() + static_cast<ptrdiff_t>(row_start), cands.begin() + static_cast<ptrdiff_t>(end),
                     [](const Candidate& a, const Candidate& b) {
                       return a.left != b.left ? a.left < b.left : a.position < b.position;
                     });
    for (size_t k = row_start; k < end; ++k) out.push_back(cands[k].element);
    row_start = end;
  };
  for (size_t k = 1; k < cands.size(); ++k) {
    // Tops near 2^63 must not overflow: compare in a wider type.
    const __int128 step = static_cast<__int128>(cands[k].top) - cands[k - 1].top;
    // The step is measured from the previous shape, not from the start of the row, so a row can
    // drift: tops of 100000, 140000 and 180000 stay together although the outer two are 80000
    // apart.
    if (step > 45'720) flush(k);
  }
  // The loop closes a row only when a later one begins, so the last row is still open here. With
  // no candidates this does nothing.
  flush(cands.size());
  return out;
}

PackedBox location_box(const Rect& r, int64_t width, int64_t height) {
  // Rounds to a grid cell and clamps to 0..511. NaN, negative and oversized values are caught
  // before the cast, which is undefined for a double that does not fit.
  auto g = [](double v) -> uint64_t {
    if (std::isnan(v)) return 0;
    double u = std::nearbyint(v);
    if (!(u >= 1)) return 0;
    return u > 511 ? 511 : static_cast<uint64_t>(u);
  };
  uint64_t l = 0, t = 0, rr = 0, b = 0;
  // A zero slide width would divide by zero; left and right then stay 0. Otherwise, on a slide
  // 9144000 wide, 2286000 maps to 128 and the right edge maps to 512, clamped to 511.
  if (width != 0) {
    const double w = static_cast<double>(width);
    l = g(std::min(r.x0, r.x1) * 512 / w);
    rr = g(std::max(r.x0, r.x1) * 512 / w);
  }
  if (height != 0) {
    const double h = static_cast<double>(height);
    t = g(std::min(r.y0, r.y1) * 512 / h);
    b = g(std::max(r.y0, r.y1) * 512 / h);
  }
  // Each edge has 16 bits to itself, and the clamp to 511 keeps it from spilling into its
  // neighbour.
  return l | (t << 16) | (rr << 32) | (b << 48);
}

// ----- Bullets and level styles

std::optional<NumberScheme> parse_autonum_scheme(std::string_view t) {
  if (t.size() < 7) return std::nullopt;
  std::string_view head = t.substr(0, 7);
  std::string format;
  if (head == "alphaLc")
    format = "lowerLetter";
  else if (head == "alphaUc")
    format = "upperLetter";
  else if (head == "romanLc")
    format = "lowerRoman";
  else if (head == "romanUc")
    format = "upperRoman";
  else
    return std::nullopt;
  // The exact lengths, 7 for the head plus 6 or 9 for the ending, rule out anything in between.
  // "romanUcPeriod" gives upperRoman with a "." suffix; "arabicPeriod" matches no head and gives
  // none, for which list_marker_text writes the plain "3." form.
  if (t.size() == 13 && t.ends_with("ParenR")) return NumberScheme{format, "", ")"};
  if (t.size() == 13 && t.ends_with("Period")) return NumberScheme{format, "", "."};
  if (t.size() == 16 && t.ends_with("ParenBoth")) return NumberScheme{format, "(", ")"};
  return std::nullopt;
}

BulletProps read_bullet_props(const XmlDocument& d, uint32_t e) {
  if (first_child(d, e, "buNone")) return {BulletKind::NoBullet, std::nullopt};
  if (first_child(d, e, "buChar")) return {BulletKind::Bullet, std::nullopt};
  if (auto n = first_child(d, e, "buAutoNum")) {
    const detail::XmlAttrValue* type = attr(d, *n, "type");
    // A type that cannot be read leaves the scheme empty, but the paragraph still counts as
    // numbered.
    return {BulletKind::Numbered, type ? parse_autonum_scheme(*type) : std::nullopt};
  }
  if (first_child(d, e, "buBlip")) return {BulletKind::Bullet, std::nullopt};
  // Unspecified is not NoBullet: the element says nothing about bullets, whereas buNone turns them
  // off.
  return {};
}

std::string list_marker_text(uint64_t n, const std::optional<NumberScheme>& scheme) {
  if (!scheme) return fmt::format("{}.", n);
  // The formatter is handed a signed counter, so larger values are capped rather than turned
  // negative by the cast.
  const auto counter = static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX));
  return scheme->prefix + format_list_number(counter, scheme->format) + scheme->suffix;
}

LevelStyles read_level_styles(const XmlDocument& d, std::optional<uint32_t> element, bool search_descendants) {
  LevelStyles out;
  if (!element) return out;
  for (int n = 1; n <= 9; ++n) {
    const std::string name = fmt::format("lvl{}pPr", n);
    auto e = search_descendants ? first_descendant(d, *element, name) : first_child(d, *element, name);
    // A level whose element is absent stays empty, while one that is present without a bullet
    // setting holds Unspecified. lvl1pPr goes to index 0.
    if (e) out[static_cast<size_t>(n - 1)] = read_bullet_props(d, *e);
  }
  return out;
}

// A missing, malformed or too large index gives key 0, the same key as an explicit idx of 0.
uint32_t placeholder_key(const XmlDocument& d, uint32_t ph) {
  const detail::XmlAttrValue* idx = attr(d, ph, "idx");
  if (!idx) return 0;
  auto v = parse_u64(*idx);
  if (!v || *v > UINT32_MAX) return 0;
  return static_cast<uint32_t>(*v);
}

std::vector<LayoutPlaceholder> layout_placeholder_styles(const XmlDocument& d, uint32_t sp_tree) {
  std::vector<LayoutPlaceholder> out;
  for (uint32_t shape : d.child_elements(sp_tree)) {
    std::optional<uint32_t> ph;
    // Looks exactly two levels down, for nvPr under the shape's non-visual properties, so that a
    // placeholder inside a group is not taken for the group's own.
    for (uint32_t c : d.child_elements(shape)) {
      for (uint32_t g : d.child_elements(c))
        if (is_element(d, g, "nvPr"))
          if (auto p = first_child(d, g, "ph")) {
            ph = p;
            break;
          }
      if (ph) break;
    }
    if (!ph) continue;
    LayoutPlaceholder lp;
    lp.key = placeholder_key(d, *ph);
    if (auto body = first_descendant(d, shape, "txBody"))
      lp.levels = read_level_styles(d, first_child(d, *body, "lstStyle"), false);
    // A placeholder without list styles is still recorded, with nine empty levels.
    out.push_back(std::move(lp));
  }
  return out;
}

// Works in place with a read position r and a write position w that never passes it. In
// "<a>hi</a>" the first tag stays, r steps over "hi" without copying, and the closing tag moves
// from offset 5 to 3, leaving 7 bytes.
void drop_xml_character_data(std::string& xml) {
  const size_t n = xml.size();
  size_t r = 0, w = 0;
  auto keep = [&](size_t end) {  // markup [r, end) moves down to w
    if (w != r) std::memmove(xml.data() + w, xml.data() + r, end - r);
    w += end - r;
    r = end;
  };
  while (r < n) {
    if (xml[r] != '<') {
      ++r;
      continue;
    }
    std::string_view rest(xml.data() + r, n - r);
    size_t end = std::string_view::npos;
    bool dropped = false;
    if (rest.starts_with("<!--")) {
      // The search starts after the opening four characters, so the dashes of "<!-->" cannot serve
      // as the closing ones too.
      if (size_t e = rest.find("-->", 4); e != std::string_view::npos) end = e + 3, dropped = true;
    } else if (rest.starts_with("<![CDATA[")) {
      if (size_t e = rest.find("]]>", 9); e != std::string_view::npos) end = e + 3, dropped = true;
    } else if (rest.starts_with("<?")) {
      if (size_t e = rest.find("?>", 2); e != std::string_view::npos) end = e + 2;
    } else if (!rest.starts_with("<!")) {
      // A ">" inside a quoted attribute value does not end the tag, so the open quote is tracked
      // and only the same quote character closes it.
      char quote = 0;
      for (size_t k = 1; k < rest.size(); ++k) {
        char ch = rest[k];
        if (quote) {
          if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
          quote = ch;
        } else if (ch == '>') {
          end = k + 1;
          break;
        }
      }
    }
    if (end == std::string_view::npos) {
      keep(n);  // a declaration, or markup that does not close
      break;
    }
    if (dropped)
      r += end;
    else
      keep(r + end);
  }
  xml.resize(w);
  xml.shrink_to_fit();
}

SlideStyleContext build_style_context(SharedPackage& pkg, const std::string& layout_part) {
  SlideStyleContext ctx;
  // Each part is parsed once (a large master behind every slide is read once per package).
  if (auto text = pkg.xml(layout_part))
    if (auto d = detail::parse_xml_document(*text)) {
      // Must come before the master's boxes are added further down: the first box stored for a key
      // wins, and the layout overrides the master.
      add_placeholder_boxes(ctx, *d);
      if (auto tree = first_in_document(*d, "spTree")) ctx.layout_placeholders = layout_placeholder_styles(*d, *tree);
    }
  const std::string layout_folder = folder_of(layout_part);
  std::optional<std::string> master;
  for (const auto& r : pkg.relationships(layout_part))
    if (r.type.size() >= 12 && r.type.ends_with("/slideMaster")) {
      master = resolve_relationship_target(layout_folder, r.target);
      break;
    }
  // From here on, each early return hands back what has been gathered so far, so a missing or
  // broken part costs only its own styles.
  if (!master) return ctx;
  // Slide text is 18 points unless the master's styles say otherwise.
  ctx.theme.default_font_size = 18;
  for (const auto& r : pkg.relationships(*master))
    if (r.type.size() >= 6 && r.type.ends_with("/theme")) {
      if (auto theme = pkg.xml(resolve_relationship_target(folder_of(*master), r.target))) {
        ctx.theme = read_drawing_theme(*theme);
        // The assignment above replaced the whole theme, including the size set earlier, so it is
        // set again.
        ctx.theme.default_font_size = 18;
      }
      break;
    }
  auto text = pkg.xml(*master);
  if (!text) return ctx;
  // Only the master's tags are read (placeholder boxes and text styles): its shape texts, which
  // can be most of a large master, are dropped before the parse.
  drop_xml_character_data(*text);
  auto d = detail::parse_xml_document(*text);
  // Frees the raw text, which can be large, before the styles are collected; only the parsed tree
  // is used from here.
  text.reset();
  if (!d) return ctx;
  add_placeholder_boxes(ctx, *d);
  auto styles = first_in_document(*d, "txStyles");
  if (!styles) return ctx;
  const std::string_view names[] = {"titleStyle", "bodyStyle", "otherStyle"};
  for (size_t s = 0; s < 3; ++s) {
    // Searches at any depth, unlike the layout's list styles. A style element that is missing
    // yields nine empty levels.
    auto levels = read_level_styles(*d, first_child(*d, *styles, names[s]), true);
    // The three styles lie end to end, nine slots each: the third body level (s = 1, n = 2) is
    // slot 11.
    for (size_t n = 0; n < 9; ++n) ctx.level_styles[s * 9 + n] = levels[n];
  }
  return ctx;
}

}  // namespace vellith::pptx
