// The fast path's content proof and entry. The proof walks the parsed operations once, without
// a canvas, and collects image placements; the first thing it cannot draw exactly declines.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "vellith-pdf/content/loop.h"
#include "vellith-pdf/render/scan_raster.h"
#include "vellith-pdf/render/stage_timing.h"
#include "vellith-pdf/text/document.h"

namespace vellith::pdf::render {

namespace {

using Unexpected = std::unexpected<std::string>;

// Casting a float outside the int32 range is undefined, so the ends are caught first. 2147483647
// has no float of its own and rounds up to 2^31, which is why the test is >=.
int32_t sat_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// NaN counts as 0 and out-of-range components are clamped, so a colour operand of 1.5 gives 255.
uint8_t unit_byte(double v) {
  if (std::isnan(v)) v = 0;
  return static_cast<uint8_t>(std::round(std::clamp(v, 0.0, 1.0) * 255.0));
}

// What stays fixed while one content stream is walked. base takes the stream's starting space to
// pixels; a form gets a changed copy with its own base, resources and depth.
struct ScanContext {
  const RenderDocument* doc = nullptr;
  Mat32 base{1, 0, 0, 1, 0, 0};
  Obj resources, page_resources;
  uint32_t width = 0, height = 0;
  uint64_t depth = 0;
};

// The part that q saves and Q restores. clip is already in pixels, while ctm is relative to the
// context's base, so the full matrix is ctm followed by base.
struct ScanState {
  PixelRect clip;
  Mat32 ctm{1, 0, 0, 1, 0, 0};
  int32_t text_mode = 0;
  ScanFillColor fill;
};

// One object is passed by reference through the page and its nested forms, so placements gather in
// drawing order and the same operator budget serves them all.
struct Proof {
  std::vector<ScanPlacement> placements;
  uint64_t operators_left = limits::kPageOperators;
};

// The stream's own resources come before the page's. With resolved false the reference itself is
// returned, because Do needs the object's id.
Obj scan_resource_lookup(const ScanContext& c, const char* category, const std::string& name, bool resolved = true) {
  for (Obj res : {c.resources, c.page_resources}) {
    Obj cat = as_dict(dict_get_resolved_value(as_dict(res), category));
    if (!is_dict(cat)) continue;
    Obj v = resolved ? dict_get_resolved_value(cat, name) : dict_get(cat, name);
    // A reference counts as found even where it does not test as present, so the caller judges it
    // instead of the page's entry silently replacing it.
    if (is_present(v) || v.isIndirect()) return v;
  }
  return Obj();
}

// Maps the rectangle's four corners to pixels and returns the pixel box it touches, held to the
// bitmap. An empty box is a valid result; the error is kept for shapes that are no longer upright
// rectangles.
std::expected<PixelRect, std::string> scan_clip_rect(const ScanContext& c, const Mat32& m, float x, float y, float w,
                                                     float h) {
  Mat32 t = matrix_concat(m, c.base);
  float px[4] = {x, x + w, x + w, x}, py[4] = {y, y, y + h, y + h};
  float X[4], Y[4];
  for (int i = 0; i < 4; ++i) X[i] = t[0] * px[i] + t[2] * py[i] + t[4], Y[i] = t[1] * px[i] + t[3] * py[i] + t[5];
  for (int i = 0; i < 4; ++i) {
    int j = (i + 1) % 4;
    // Each edge must be exactly horizontal or vertical. Quarter turns pass, since they only swap
    // the two cases, but even a slight skew declines, as a pixel box could not represent it.
    if (X[i] != X[j] && Y[i] != Y[j]) return Unexpected("non-rectangular clip");
  }
  // Corners 0 and 2 are opposite, which is enough once the shape is known to be upright. min and
  // max absorb flips and negative sizes.
  float x0 = std::clamp(std::min(X[0], X[2]), 0.0f, static_cast<float>(c.width));
  float x1 = std::clamp(std::max(X[0], X[2]), 0.0f, static_cast<float>(c.width));
  float y0 = std::clamp(std::min(Y[0], Y[2]), 0.0f, static_cast<float>(c.height));
  float y1 = std::clamp(std::max(Y[0], Y[2]), 0.0f, static_cast<float>(c.height));
  // A rectangle wholly off the bitmap clamps to equal edges and ends here as empty.
  if (!(x0 < x1) || !(y0 < y1)) return PixelRect{};
  // Rounds outward, so partly covered pixels belong to the clip: 10.2 to 20.1 becomes 10 to 21.
  return PixelRect{sat_i32(std::floor(x0)), sat_i32(std::floor(y0)), sat_i32(std::ceil(x1)), sat_i32(std::ceil(y1))};
}

// Disjoint inputs would give crossed edges, so an empty result is reset to the default rectangle
// before it is intersected again.
PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return r.empty() ? PixelRect{} : r;
}

// Returns 0 for gray, 1 for RGB and 2 for a space whose colours are not worked out here. The
// result decides how sc and scn read their operands.
uint8_t scan_fill_color_kind(const ScanContext& c, const std::string& name) {
  if (name == "Pattern" || name == "DeviceCMYK") return 2;
  // PDF lets a DefaultRGB or DefaultGray resource replace the device space, and then the operands
  // no longer are plain device values.
  if (name == "DeviceRGB") return is_present(scan_resource_lookup(c, "ColorSpace", "DefaultRGB")) ? 2 : 1;
  if (name == "DeviceGray") return is_present(scan_resource_lookup(c, "ColorSpace", "DefaultGray")) ? 2 : 0;
  Obj cs = scan_resource_lookup(c, "ColorSpace", name);
  if (!is_present(cs)) return 2;
  // Empty dictionaries are passed on purpose of the lookup ending here: an entry that names a
  // further resource fails to parse and gives 2.
  auto p = parse_scan_color_space(cs, Obj(), Obj());
  if (!p) return 2;
  if (p->kind == ScanColorSpace::Kind::Gray) return 0;
  // Gamma or Matrix would change the fill's bytes, so a calibrated space is not treated as plain
  // RGB.
  if (p->kind == ScanColorSpace::Kind::Rgb) return p->calibrated ? 2 : 1;
  return 2;
}

// An allow-list: a key that is not named here declines, so an unfamiliar setting cannot pass
// unnoticed.
std::expected<void, std::string> ext_gstate_allowed(Obj gs) {
  for (auto& [k, v0] : dict_items(gs)) {
    Obj v = resolve(v0);
    // These pass with whatever value they have. They concern strokes, text, or rendering details,
    // and painted paths and visible text decline elsewhere.
    static const char* kAlways[] = {"D", "LW", "LC", "LJ", "ML", "FL", "RI", "SA", "SM", "TK", "OPM", "Font", "Type"};
    if (std::find_if(std::begin(kAlways), std::end(kAlways), [&](const char* a) { return k == a; }) !=
        std::end(kAlways))
      continue;
    bool ok = false;
    if (k == "CA" || k == "ca")
      ok = object_number(v) == 1.0;
    else if (k == "OP" || k == "op" || k == "AIS")
      ok = v.isBool() && !v.getBoolValue();
    else if (k == "BM") {
      auto normal = [](Obj x) {
        auto n = name_of(x);
        return n && (*n == "Normal" || *n == "Compatible");
      };
      if (normal(v))
        ok = true;
      else if (auto items = array_items(v); !items.empty())
        ok = normal(resolve(items[0]));
    } else if (k == "SMask") {
      ok = name_of(v).value_or("") == "None";
    }
    if (!ok) return Unexpected(fmt::format("ExtGState /{}", k));
  }
  return {};
}

// Declared ahead because pages and forms call each other: Do leads to scan_form_xobject, which
// walks the form's content with this function.
std::expected<void, std::string> scan_page_content(Proof& proof, const ScanContext& c, std::string_view content,
                                                   ScanState st);

// Sets up a context and a state for the form and walks its content. The caller's state is const
// and the form works on its own, so nothing it changes leaks back, as if wrapped in q and Q.
std::expected<void, std::string> scan_form_xobject(Proof& proof, const ScanContext& c, Obj form, const ScanState& st) {
  Obj d = as_dict(form);
  Obj group = as_dict(dict_get_resolved_value(d, "Group"));
  if (is_dict(group)) {
    auto set = [&](const char* k) {
      Obj v = dict_get_resolved_value(group, k);
      if (v.isBool()) return v.getBoolValue();
      auto n = object_number(v);
      return n && *n != 0;
    };
    // Other groups pass, as the content inside them is held to normal blending and full opacity by
    // ext_gstate_allowed.
    if (set("I") || set("K")) return Unexpected("isolated/knockout transparency group");
  }
  // Whether the layer is switched on is not evaluated; the key alone declines.
  if (is_present(dict_get(d, "OC"))) return Unexpected("optional content");
  Mat32 fm{1, 0, 0, 1, 0, 0};
  Obj mo = dict_get_resolved_value(d, "Matrix");
  if (is_array(mo)) {
    std::vector<float> v;
    for (Obj x : array_items(mo))
      if (auto n = object_number(resolve(x))) v.push_back(static_cast<float>(*n));
    // Elements that are not numbers were dropped above, so a damaged matrix shows up as a wrong
    // count.
    if (v.size() != 6 || std::any_of(v.begin(), v.end(), [](float f) { return !std::isfinite(f); }))
      return Unexpected("form /Matrix");
    std::copy(v.begin(), v.end(), fm.begin());
  }
  ScanContext nc = c;
  // The matrix in force at Do moves into base, and the form's Matrix becomes the new ctm. With a
  // page scale of 2 and a form shift of 10, x = 1 goes to 11, then 22, before the old base
  // applies.
  nc.base = matrix_concat(st.ctm, c.base);
  Obj res = dict_get_resolved_value(d, "Resources");
  // A form without its own Resources keeps those of the stream that draws it.
  if (is_dict(as_dict(res))) nc.resources = as_dict(res);
  nc.depth = c.depth + 1;
  ScanState ns;
  ns.clip = st.clip;
  ns.text_mode = st.text_mode;
  ns.fill = st.fill;
  ns.ctm = fm;
  Obj bb = dict_get_resolved_value(d, "BBox");
  if (is_array(bb)) {
    std::vector<float> v;
    for (Obj x : array_items(bb))
      if (auto n = object_number(resolve(x))) v.push_back(static_cast<float>(*n));
    if (v.size() != 4) return Unexpected("form /BBox");
    // The corners may come in either order, so they are sorted before width and height are taken.
    float x0 = std::min(v[0], v[2]), y0 = std::min(v[1], v[3]), x1 = std::max(v[0], v[2]), y1 = std::max(v[1], v[3]);
    // Uses the new context and the form's matrix, the same mapping its content gets. A form
    // without a BBox keeps the caller's clip.
    auto r = scan_clip_rect(nc, fm, x0, y0, x1 - x0, y1 - y0);
    if (!r) return Unexpected(r.error());
    ns.clip = intersect(ns.clip, *r);
  }
  // Nothing in the form could show, so its stream is neither decoded nor checked, and content that
  // would otherwise decline does no harm.
  if (ns.clip.empty()) return {};
  auto data = stream_data_decoded(form);
  if (!data) return Unexpected("form content: the stream could not be decoded");
  return scan_page_content(proof, nc, *data, ns);
}

// Runs the operators in order, updating st and adding to proof, until one of them declines. st is
// a by-value copy, so the caller's state survives the walk.
std::expected<void, std::string> scan_page_content(Proof& proof, const ScanContext& c, std::string_view content,
                                                   ScanState st) {
  // Each nested form adds one to depth, so this is the check that halts forms that draw one
  // another.
  if (!nesting_allows(c.depth)) return Unexpected("form nesting");
  ContentOps ops = parse_content_ops(content);
  SavedStates<ScanState> stack;
  // Remembers just enough of the current path to prove a clip: one rectangle, or complex for
  // everything else. A complex path is harmless until it is used for clipping.
  struct {
    std::optional<std::array<float, 4>> rect;
    bool complex = false, clip_pending = false;
  } path;
  int compat = 0;
  // Returns the reason for the first operator that cannot be reproduced exactly; success means it
  // was applied or has no effect on images.
  auto prove = [&](std::string_view n, std::span<const CObj> a) -> std::expected<void, std::string> {
    auto all_numbers = [&] { return std::all_of(a.begin(), a.end(), [](const CObj& o) { return o.is_number(); }); };
    if (n == "q") {
      if (stack.full()) return Unexpected("q nesting");
      stack.push(st);
    } else if (n == "Q") {
      stack.pop(st);
    } else if (n == "cm") {
      if (!all_numbers()) return Unexpected("cm operands");
      if (a.size() != 6) return Unexpected("cm matrix");
      Mat32 m;
      for (int i = 0; i < 6; ++i) {
        m[i] = static_cast<float>(a[i].number());
        // Tested after narrowing to float, because a finite double such as 1e300 has no finite
        // float.
        if (!std::isfinite(m[i])) return Unexpected("cm matrix");
      }
      // The new matrix goes first, so it acts inside the space that was already set up.
      st.ctm = matrix_concat(m, st.ctm);
    } else if (n == "gs") {
      if (a.empty() || !a[0].is_name()) return Unexpected("gs operand");
      Obj g = as_dict(scan_resource_lookup(c, "ExtGState", a[0].s));
      if (!is_dict(g)) return Unexpected("gs resource");
      if (auto r = ext_gstate_allowed(g); !r) return r;
    } else if (n == "re") {
      if (a.size() != 4 || !all_numbers()) return Unexpected("re operands");
      if (!path.rect && !path.complex)
        path.rect = std::array<float, 4>{static_cast<float>(a[0].number()), static_cast<float>(a[1].number()),
                                         static_cast<float>(a[2].number()), static_cast<float>(a[3].number())};
      else
        path.complex = true;
    } else if (n == "m" || n == "l" || n == "c" || n == "v" || n == "y" || n == "h") {
      path.complex = true;
    } else if (n == "W" || n == "W*") {
      // The clip waits for the operator that ends the path, as PDF requires. Painting operators
      // decline, so n is the one place where it takes effect.
      path.clip_pending = true;
    } else if (n == "n") {
      if (path.clip_pending) {
        if (!path.rect || path.complex) return Unexpected("non-rectangular clip");
        auto& r = *path.rect;
        auto pr = scan_clip_rect(c, st.ctm, r[0], r[1], r[2], r[3]);
        if (!pr) return Unexpected(pr.error());
        // Intersecting means the clip can only shrink; Q is the way back to a larger one.
        st.clip = intersect(*pr, st.clip);
      }
      // The path ends here with or without a clip, so the next re starts afresh.
      path = {};
    } else if (n == "S" || n == "s" || n == "f" || n == "F" || n == "f*" || n == "B" || n == "B*" || n == "b" ||
               n == "b*") {
      return Unexpected(fmt::format("painted path ({})", n));
    } else if (n == "sh") {
      return Unexpected("shading");
    } else if (n == "BI" || n == "ID" || n == "EI") {
      return Unexpected("inline image");
    } else if (n == "d0" || n == "d1") {
      return Unexpected("type3 glyph");
    } else if (n == "Tj" || n == "TJ" || n == "'" || n == "\"") {
      // Mode 3 draws nothing, which is how the recognised text over a scan is usually stored.
      if (st.text_mode != 3) return Unexpected("visible text");
    } else if (n == "Tr") {
      // An operand that is not an integer sets mode 0, which counts as visible, so doubtful input
      // leads to a decline at the next shown text.
      st.text_mode = !a.empty() && a[0].kind == CObj::Kind::Int
                         ? static_cast<int32_t>(std::clamp<int64_t>(a[0].i, INT32_MIN, INT32_MAX))
                         : 0;
    } else if (n == "BT" || n == "ET" || n == "Tc" || n == "Tw" || n == "Tz" || n == "TL" || n == "Tf" || n == "Ts" ||
               n == "Td" || n == "TD" || n == "Tm" || n == "T*") {
    } else if (n == "g") {
      st.fill.kind = 0;
      if (!a.empty() && a.back().is_number()) {
        st.fill.known = true;
        st.fill.r = st.fill.g = st.fill.b = unit_byte(a.back().number());
      }
    } else if (n == "rg") {
      st.fill.kind = 1;
      if (a.size() >= 3 && all_numbers()) {
        st.fill.known = true;
        // The components are counted from the end, so surplus operands in front are ignored.
        st.fill.r = unit_byte(a[a.size() - 3].number());
        st.fill.g = unit_byte(a[a.size() - 2].number());
        st.fill.b = unit_byte(a[a.size() - 1].number());
      }
    } else if (n == "k") {
      // CMYK does not decline by itself. The unknown colour travels with the placement, since a
      // fill colour matters for image masks and not for ordinary images.
      st.fill.kind = 2;
      st.fill.known = false;
    } else if (n == "cs") {
      st.fill.kind = !a.empty() && a[0].is_name() ? scan_fill_color_kind(c, a[0].s) : 2;
    } else if (n == "sc" || n == "scn") {
      // A name operand selects a pattern, which has no single colour.
      if (std::any_of(a.begin(), a.end(), [](const CObj& o) { return o.is_name(); })) {
        st.fill.known = false;
      } else {
        std::vector<double> v;
        for (const auto& o : a)
          if (o.is_number()) v.push_back(o.number());
        if (v.size() > 4) v.erase(v.begin(), v.end() - 4);
        if (st.fill.kind == 0 && !v.empty()) {
          st.fill.known = true;
          st.fill.r = st.fill.g = st.fill.b = unit_byte(v[0]);
        } else if (st.fill.kind == 1 && v.size() >= 3) {
          st.fill.known = true;
          st.fill.r = unit_byte(v[0]), st.fill.g = unit_byte(v[1]), st.fill.b = unit_byte(v[2]);
        } else if (st.fill.kind == 2) {
          st.fill.known = false;
        }
      }
    } else if (n == "G" || n == "RG" || n == "K" || n == "CS" || n == "SC" || n == "SCN" || n == "w" || n == "J" ||
               n == "j" || n == "M" || n == "d" || n == "i" || n == "ri" || n == "MP" || n == "DP" || n == "BMC" ||
               n == "BDC" || n == "EMC") {
    } else if (n == "BX") {
      ++compat;
    } else if (n == "EX") {
      // Stops at zero, so a stray EX cannot cancel a later BX.
      compat = std::max(0, compat - 1);
    } else if (n == "Do") {
      if (a.empty() || !a[0].is_name()) return Unexpected("Do operand");
      // Asks for the unresolved reference, because the placement stores the image's object id and
      // not its data.
      Obj ref = scan_resource_lookup(c, "XObject", a[0].s, false);
      if (!is_present(ref) && !ref.isIndirect()) return Unexpected("Do resource");
      if (!ref.isIndirect()) return Unexpected("direct XObject");
      Obj x = resolve(ref);
      if (!is_stream(x)) return Unexpected("XObject reference");
      Obj sub = dict_get_resolved_value(as_dict(x), "Subtype");
      if (!is_present(sub)) return Unexpected("XObject subtype");
      auto sn = name_of(sub).value_or("");
      if (sn == "Image") {
        // A fully clipped image is dropped without declining, so it is not decoded later either.
        if (!st.clip.empty()) {
          auto id = object_id(ref);
          ScanPlacement p;
          p.color_known = st.fill.known;
          p.r = st.fill.r, p.g = st.fill.g, p.b = st.fill.b;
          p.image = id.value_or(ObjId{});
          // Takes the image's unit square straight to bitmap pixels.
          p.matrix = matrix_concat(st.ctm, c.base);
          p.clip = st.clip;
          proof.placements.push_back(p);
        }
      } else if (sn == "Form") {
        // A reason from inside the form ends the whole page, not just the form.
        if (auto r = scan_form_xobject(proof, c, x, st); !r) return r;
      } else {
        return Unexpected("XObject subtype");
      }
    } else if (compat == 0) {
      return Unexpected(fmt::format("operator {}", n));
    }
    return {};
  };
  // The loop reports just success or failure, so the reason is kept on the side. If it stops with
  // none recorded, the operator budget ran out.
  std::optional<std::string> why;
  auto step = [&](uint64_t, std::string_view n, std::span<const CObj> a) {
    auto r = prove(n, a);
    if (!r) why = std::move(r.error());
    return r.has_value();
  };
  if (!run_content_ops(ops, proof.operators_left, step))
    return Unexpected(why ? std::move(*why) : std::string("content too long"));
  return {};
}

// Checks what can rule out the page as a whole, then returns the starting context together with
// the page's content bytes.
std::expected<std::pair<ScanContext, std::string>, std::string> page_context(const RenderDocument& doc,
                                                                             uint64_t page_index, uint32_t width,
                                                                             uint32_t height) {
  if (auto v = env_string("VELLITH_SCAN_RASTER"); v && (*v == "0" || *v == "off" || *v == "pdfium"))
    return Unexpected("VELLITH_SCAN_RASTER=pdfium");
  // Keeps the size within int32 for the pixel rectangles and bounds the memory of the raster.
  if (width < 1 || height < 1 || width > 32768 || height > 32768) return Unexpected("bitmap size");
  if (page_index >= doc.pages.size() || !doc.pdf.qpdf) return Unexpected("page index");
  ObjId id = doc.pages[page_index];
  Obj page = fetch(*doc.pdf.qpdf, id);
  if (!is_dict(page)) return Unexpected("page dict");
  Obj annots = dict_get_resolved_value(page, "Annots");
  if (is_array(annots))
    for (Obj a : array_items(annots)) {
      Obj ad = as_dict(resolve(a));
      if (!is_dict(ad)) continue;
      // Value 2 is the Hidden flag, and a hidden annotation draws nothing. Link annotations are
      // passed over as well; others might put marks on the page, so they decline.
      if (auto f = object_int(dict_get_resolved_value(ad, "F")); f && (*f & 2)) continue;
      if (name_of(dict_get_resolved_value(ad, "Subtype")).value_or("") == "Link") continue;
      return Unexpected("annotation");
    }
  auto geo = page_geometry(doc, page_index);
  if (!geo) return Unexpected("geometry");
  // Both are divisors in the scaling below.
  if (geo->width == 0 || geo->height == 0) return Unexpected("page size");
  PageBox box = page_media_box(doc, id);
  float x0 = box.x0, y0 = box.y0, x1 = box.x0 + box.width, y1 = box.y0 + box.height;
  Mat32 rot;
  // Turns the page clockwise and moves its box to the origin. For 90 degrees and a 600 by 800 box
  // at the origin, the lower left corner (0, 0) goes to (0, 600), the upper left of the turned
  // page.
  switch (geo->rotation) {
    case 90: rot = {0, -1, 1, 0, -y0, x1}; break;
    case 180: rot = {-1, 0, 0, -1, x1, y1}; break;
    case 270: rot = {0, 1, -1, 0, y1, -x0}; break;
    default: rot = {1, 0, 0, 1, -x0, -y0};
  }
  // Scales to pixels and turns the y axis over, since PDF counts upward and the bitmap downward: y
  // = 0 lands on the bottom edge and the full page height on row 0.
  Mat32 flip{static_cast<float>(width) / geo->width,    0, 0,
             -static_cast<float>(height) / geo->height, 0, static_cast<float>(height)};
  ScanContext c;
  c.doc = &doc;
  // Rotation comes first, because the scale is measured on the turned page.
  c.base = matrix_concat(rot, flip);
  c.resources = c.page_resources = page_resources(doc, id);
  c.width = width, c.height = height;
  return std::pair{c, page_content_bytes(*doc.pdf.qpdf, id)};
}

}  // namespace

// Gives the images in drawing order without decoding them. Exceptions thrown while the PDF's
// objects are read become reasons, so callers have one kind of failure to handle.
std::expected<std::vector<ScanPlacement>, std::string> scan_page_placements(const RenderDocument& doc,
                                                                            uint64_t page_index, uint32_t width,
                                                                            uint32_t height) {
  try {
    auto pc = page_context(doc, page_index, width, height);
    if (!pc) return Unexpected(pc.error());
    // Without a Do there can be no placement: text pages are turned away before their content
    // is parsed a second time (the debug reason is then this one, not the first operator's).
    if (pc->second.find("Do") == std::string::npos) return Unexpected("no image on the page");
    Proof proof;
    ScanState st;
    // The clip starts as the whole bitmap, and later ones are intersected with it.
    st.clip = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    if (auto r = scan_page_content(proof, pc->first, pc->second, st); !r) return Unexpected(r.error());
    return std::move(proof.placements);
  } catch (const std::exception& e) {
    return Unexpected(fmt::format("object model: {}", e.what()));
  }
}

// Proves the page, then decodes and draws its images in order. An image that fails discards the
// whole raster, so a partly drawn page is not returned.
std::expected<PageImage, std::string> scan_raster_page_why(const RenderDocument& doc, uint64_t page_index,
                                                           uint32_t width, uint32_t height) {
  auto placements = scan_page_placements(doc, page_index, width, height);
  if (!placements) return Unexpected(placements.error());
  // Possible although the bytes Do were found: they may sit inside a string, or the images may all
  // be clipped away.
  if (placements->empty()) return Unexpected("no image on the page");
  try {
    PageImage raster;
    raster.width = width, raster.height = height;
    // White paper, which stays visible where no image is drawn.
    raster.rgb.assign(static_cast<size_t>(width) * height * 3, 255);
    Obj resources = page_resources(doc, doc.pages[page_index]);
    std::unordered_map<uint64_t, DecodedScanImage> cache;
    for (const ScanPlacement& p : *placements) {
      // Object number above, generation in the low 16 bits: object 12, generation 0, has key
      // 786432.
      uint64_t key = uint64_t{p.image.num} << 16 | p.image.gen;
      auto it = cache.find(key);
      // An image placed several times, as in a tiled page, is decoded once and reused.
      if (it == cache.end()) {
        Obj s = fetch(*doc.pdf.qpdf, p.image);
        if (!is_stream(s)) return Unexpected("image stream");
        auto img = decode_scan_image(s, resources);
        if (!img) return Unexpected(img.error());
        it = cache.emplace(key, std::move(*img)).first;
      }
      // Later placements are drawn after earlier ones and may cover them, so the order must be
      // kept.
      if (auto r = stretch_scan_image(raster, it->second, p); !r) return Unexpected(r.error());
    }
    return raster;
  } catch (const std::exception& e) {
    return Unexpected(fmt::format("object model: {}", e.what()));
  }
}

// Reduces a decline to nullopt, which leaves the page to another renderer. The reason is printed
// in debug mode, with pages counted from 1.
std::optional<PageImage> scan_raster_page(const RenderDocument& doc, uint64_t page_index, uint32_t width,
                                          uint32_t height) {
  auto r = scan_raster_page_why(doc, page_index, width, height);
  if (r) return std::move(*r);
  if (debug_enabled())
    std::fprintf(stderr, "vellith-pdf: page %llu: not rendered by the inhouse raster (%s)\n",
                 static_cast<unsigned long long>(page_index + 1), r.error().c_str());
  return std::nullopt;
}

}  // namespace vellith::pdf::render
