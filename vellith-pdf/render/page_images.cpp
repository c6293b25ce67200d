/*
 * Lists the images a page paints, each with its box and, where the stored picture is what the
 * reader sees, its RGB pixels. A scan walks the content and nested forms without drawing, tracks
 * matrix, clip and transparency, and appends records in paint order for images, painted paths and
 * shadings. Extraction then decodes the eligible images that no later record overlaps, within a
 * pixel budget for the page. The cluster test relies on that order and on withheld pixels to
 * decide whether one picture can stand for a region. Shown text leaves no record, so that test
 * checks the text cells itself.
 */
#include "vellith-pdf/render/page_images.h"

#include <algorithm>
#include <cmath>

#include "vellith-pdf/content/loop.h"
#include "vellith-pdf/raster/image.h"
#include "vellith-pdf/render/prepass.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::render {

namespace {

using Box64 = std::array<double, 4>;  // x0, y0, x1, y1, page coordinates (y down)
// The tolerance is relative to the larger axis length, so the answer does not depend on how far
// the matrix scales.
bool axis_aligned(const Matrix& m) {
  double s = std::max({std::hypot(m[0], m[1]), std::hypot(m[2], m[3]), 1e-9});
  return std::abs(m[1]) <= 1e-6 * s && std::abs(m[2]) <= 1e-6 * s;
}
// The negated comparisons make a box with a NaN edge count as empty.
bool box_empty(const Box64& b) { return !(b[0] < b[2]) || !(b[1] < b[3]); }
// Every empty result becomes the same zero box, and meeting that with another box is empty again,
// so an emptied clip stays empty.
Box64 meet(const Box64& a, const Box64& b) {
  Box64 r{std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
  return box_empty(r) ? Box64{0, 0, 0, 0} : r;
}
double area(const Box64& b) { return box_empty(b) ? 0.0 : (b[2] - b[0]) * (b[3] - b[1]); }
// Boxes that merely share an edge do not overlap.
bool overlaps(const Box64& a, const Box64& b) {
  return std::min(a[2], b[2]) - std::max(a[0], b[0]) > 0 && std::min(a[3], b[3]) - std::max(a[1], b[1]) > 0;
}
// Takes all four corners because a rotation or flip can make any of them the extreme one.
Box64 mapped_box(const Matrix& m, double x0, double y0, double x1, double y1) {
  Box64 r{1e300, 1e300, -1e300, -1e300};
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    double X = m[0] * x + m[2] * y + m[4], Y = m[1] * x + m[3] * y + m[5];
    r[0] = std::min(r[0], X), r[1] = std::min(r[1], Y), r[2] = std::max(r[2], X), r[3] = std::max(r[3], Y);
  }
  return r;
}
// All or nothing: one missing, non-numeric or infinite entry rejects the matrix, and the caller
// falls back to the identity.
std::optional<Matrix> six_finite(Obj arr) {
  auto v = array_items(resolve(arr));
  if (v.size() != 6) return std::nullopt;
  Matrix m;
  for (int i = 0; i < 6; ++i) {
    auto n = object_number(resolve(v[i]));
    if (!n || !std::isfinite(*n)) return std::nullopt;
    m[i] = *n;
  }
  return m;
}

// Position in the list is paint order. A Region only serves to cover earlier images, and the
// stream and resources are filled in for Decodable records alone.
struct Record {
  enum Kind { Region, Undecodable, Decodable } kind;
  Box64 box;
  Obj stream, resources;
};

// What q saves and Q restores. The clip is a bounding box in page coordinates; complex_clip says
// the true clip may be smaller than that box. Once set, complex_clip and transparency are cleared
// only by restoring an earlier state.
struct State {
  Box64 clip;
  Matrix m;
  bool complex_clip = false, transparency = false, text_clip_pending = false;
  double line_width = 1.0;
  int64_t text_mode = 0;
};

struct Scan {
  QPDF* q = nullptr;
  std::vector<Record> records;
  // One budget for the page content and all its nested forms together, so forms that invoke each
  // other repeatedly cannot multiply the work.
  uint64_t operators_left = limits::kPageOperators;
  bool stopped = false;

  void image(const State& st, Obj stream, Obj resources) {
    // An image fills the unit square, so the matrix alone gives its place. The unclipped box is
    // what gets recorded; the clipped one only decides visibility and eligibility.
    Box64 box = mapped_box(st.m, 0, 0, 1, 1);
    Box64 vis = meet(box, st.clip);
    if (box_empty(vis)) return;
    Obj d = as_dict(stream);
    // The second key is the short form that inline images use. A number other than 0 counts as
    // true.
    auto flag = [&](const char* k, const char* a) {
      Obj v = dict_get_resolved_value(d, k);
      if (!is_present(v) && a) v = dict_get_resolved_value(d, a);
      if (v.isBool()) return v.getBoolValue();
      auto n = object_number(v);
      return n && *n != 0;
    };
    // Stored pixels qualify only if they would appear unchanged: opaque, upright and practically
    // unclipped. With y pointing down an upright image has m[3] below 0. A 100 by 100 image passes
    // with 99.5 units of its width visible, since 9950 is at least 9900, and fails with 98.
    bool decodable = !st.transparency && !flag("ImageMask", "IM") && !is_present(dict_get(d, "SMask")) &&
                     !is_present(dict_get(d, "Mask")) && !flag("SMaskInData", nullptr) && !st.complex_clip &&
                     area(vis) >= 0.99 * area(box) && axis_aligned(st.m) && st.m[0] > 0 && st.m[3] < 0;
    records.push_back({decodable ? Record::Decodable : Record::Undecodable, box, decodable ? stream : Obj(),
                       decodable ? resources : Obj()});
  }

  // Takes the state by value, so nothing a form changes leaks back into the stream that invoked
  // it.
  void run(std::string_view content, Obj resources, State st, uint64_t depth) {
    if (!nesting_allows(depth) || stopped) return;
    PrepassResult pre = prepass_page(q, content, resources);
    ContentOps ops = parse_content_ops(pre.content());
    // Local to one stream, so a surplus Q inside a form cannot pop the caller's states.
    SavedStates<State> stack;
    std::vector<std::pair<double, double>> pts;
    int rects = 0;
    bool segments = false, clip_pending = false;
    auto step = [&](uint64_t, std::string_view n, std::span<const CObj> a) {
      if (n == "q") {
        stack.push(st);
      } else if (n == "Q") {
        stack.pop(st);
      } else if (n == "cm") {
        if (a.size() >= 6) {
          Matrix m;
          bool ok = true;
          for (int i = 0; i < 6; ++i) {
            m[i] = operand_number(a, i);
            ok = ok && a[i].is_number() && std::isfinite(m[i]);
          }
          // The new matrix applies before the current one. An operand list with a bad number
          // leaves the matrix as it was.
          if (ok) st.m = matrix_concat(m, st.m);
        }
      } else if (n == "w") {
        st.line_width = std::abs(operand_number(a, 0));
      } else if (n == "gs") {
        if (a.empty() || !a[0].is_name()) return true;
        Obj g =
            as_dict(dict_get_resolved_value(as_dict(dict_get_resolved_value(as_dict(resources), "ExtGState")), a[0].s));
        if (!is_dict(g)) return true;
        if (auto lw = object_number(dict_get_resolved_value(g, "LW"))) st.line_width = std::abs(*lw);
        Obj sm = dict_get_resolved_value(g, "SMask");
        // These tests only ever set the flag. A later ca of 1 or SMask of None does not clear it,
        // which errs towards withholding pixels.
        if (is_present(sm) && name_of(sm).value_or("") != "None") st.transparency = true;
        if (auto ca = object_number(dict_get_resolved_value(g, "ca")); ca && *ca < 1) st.transparency = true;
        Obj bm = dict_get_resolved_value(g, "BM");
        if (is_present(bm)) {
          auto normal = [](Obj x) {
            auto nm = name_of(x);
            return nm && (*nm == "Normal" || *nm == "Compatible");
          };
          bool ok = normal(bm);
          // For an array of blend modes only the first entry is judged.
          if (!ok)
            if (auto items = array_items(bm); !items.empty()) ok = normal(resolve(items[0]));
          if (!ok) st.transparency = true;
        }
      } else if (n == "m" || n == "l") {
        if (a.size() >= 2) pts.push_back({operand_number(a, 0), operand_number(a, 1)}), segments = true;
      } else if (n == "c") {
        // Control points are included because a curve stays within their hull, so the box cannot
        // come out too small.
        if (a.size() >= 6)
          for (int i = 0; i < 6; i += 2) pts.push_back({operand_number(a, i), operand_number(a, i + 1)});
        if (a.size() >= 6) segments = true;
      } else if (n == "v" || n == "y") {
        if (a.size() >= 4) {
          pts.push_back({operand_number(a, 0), operand_number(a, 1)}),
              pts.push_back({operand_number(a, 2), operand_number(a, 3)});
          segments = true;
        }
      } else if (n == "re") {
        if (a.size() >= 4) {
          double x = operand_number(a, 0), y = operand_number(a, 1), w = operand_number(a, 2), h = operand_number(a, 3);
          pts.push_back({x, y}), pts.push_back({x + w, y + h});
          ++rects;
        }
      } else if (n == "W" || n == "W*") {
        // The clip takes effect only with the next painting operator, so it is merely noted here.
        clip_pending = true;
      } else if (n == "f" || n == "F" || n == "f*" || n == "S" || n == "s" || n == "B" || n == "B*" || n == "b" ||
                 n == "b*" || n == "n") {
        Box64 box{1e300, 1e300, -1e300, -1e300};
        for (auto [x, y] : pts) {
          double X = st.m[0] * x + st.m[2] * y + st.m[4], Y = st.m[1] * x + st.m[3] * y + st.m[5];
          box[0] = std::min(box[0], X), box[1] = std::min(box[1], Y), box[2] = std::max(box[2], X),
          box[3] = std::max(box[3], Y);
        }
        if (!pts.empty() && n != "n") {
          Box64 grown = box;
          if (n != "f" && n != "F" && n != "f*") {
            // A stroke reaches half its width beyond the path, scaled by the larger axis, and at
            // least 0.5 units. Width 4 at scale 1 grows the box by 2; width 0 still grows it by
            // 0.5.
            double g = std::max(
                0.5, 0.5 * st.line_width * std::max(std::hypot(st.m[0], st.m[1]), std::hypot(st.m[2], st.m[3])));
            grown = {box[0] - g, box[1] - g, box[2] + g, box[3] + g};
          }
          Box64 r = meet(grown, st.clip);
          if (!box_empty(r)) records.push_back({Record::Region, r, Obj(), Obj()});
        }
        // Comes after the paint record, because the path is painted under the old clip and only
        // later drawing sees the new one.
        if (clip_pending) {
          if (pts.empty()) {
            st.clip = {0, 0, 0, 0};
          } else {
            st.clip = meet(st.clip, box);
            // Only a single upright rectangle is described exactly by its box; for any other path
            // the box is an outer bound.
            if (!(rects == 1 && !segments && axis_aligned(st.m))) st.complex_clip = true;
          }
        }
        pts.clear(), rects = 0, segments = false, clip_pending = false;
      } else if (n == "Tr") {
        // Clamped before the cast, since converting a double beyond the integer range is
        // undefined.
        st.text_mode = !a.empty() && a[0].is_number() ? static_cast<int64_t>(std::clamp(a[0].number(), -1e9, 1e9)) : 0;
      } else if (n == "Tj" || n == "TJ" || n == "'" || n == "\"") {
        // Modes from 4 up add the glyphs to the clip, which applies from ET on. The glyph shapes
        // are not computed, so the clip just becomes complex.
        if (st.text_mode >= 4) st.text_clip_pending = true;
      } else if (n == "ET") {
        if (st.text_clip_pending) st.complex_clip = true, st.text_clip_pending = false;
      } else if (n == "sh") {
        // A shading fills the whole current clip.
        if (!box_empty(st.clip)) records.push_back({Record::Region, st.clip, Obj(), Obj()});
      } else if (n == "BIX") {
        // The prepass leaves each inline image as a name such as I0, whose number indexes its
        // list; a number out of range is skipped.
        if (auto k = !a.empty() ? name_i_number(a[0]) : std::nullopt; k && *k < pre.inline_images.size())
          image(st, pre.inline_images[*k], resources);
      } else if (n == "Do") {
        if (a.empty() || !a[0].is_name()) return true;
        Obj x = dict_get_resolved_value(as_dict(dict_get_resolved_value(as_dict(resources), "XObject")), a[0].s);
        if (!is_stream(x)) return true;
        Obj d = as_dict(x);
        std::string sub = name_of(dict_get_resolved_value(d, "Subtype")).value_or("");
        bool form = sub == "Form", img = sub == "Image";
        if (sub == "PS") return true;
        // With a missing or unknown Subtype the keys decide: BBox suggests a form, Width an image.
        if (!form && !img) {
          if (is_present(dict_get(d, "BBox")))
            form = true;
          else if (is_present(dict_get(d, "Width")))
            img = true;
        }
        if (img) image(st, x, resources);
        if (!form) return true;
        State fs = st;
        Matrix fm = six_finite(dict_get(d, "Matrix")).value_or(kIdentity);
        fs.m = matrix_concat(fm, st.m);
        auto bb = array_items(dict_get_resolved_value(d, "BBox"));
        std::vector<double> bv;
        for (Obj o : bb)
          if (auto v = object_number(resolve(o))) bv.push_back(*v);
        if (bv.size() == 4) {
          // The form's BBox clips its content. Under a rotated matrix the mapped box is larger
          // than the real clip, hence the flag below.
          fs.clip = meet(fs.clip, mapped_box(fs.m, bv[0], bv[1], bv[2], bv[3]));
          if (!axis_aligned(fs.m)) fs.complex_clip = true;
        }
        Obj fres = dict_get_resolved_value(d, "Resources");
        // A form without a Resources dictionary of its own uses those of the stream that invoked
        // it.
        Obj use = is_dict(as_dict(fres)) ? as_dict(fres) : resources;
        auto data = decode_stream_content(x);
        if (!data) {
          // What an unreadable form paints is unknown, so its whole visible area counts as
          // painted.
          if (!box_empty(fs.clip)) records.push_back({Record::Region, fs.clip, Obj(), Obj()});
          return true;
        }
        run(*data, use, fs, depth + 1);
        if (stopped) return false;
      }
      return true;
    };
    // A stop travels outwards through every enclosing stream, while the records gathered so far
    // remain.
    if (!run_content_ops(ops, operators_left, step)) stopped = true;
  }
};

// A codec that failed leaves the decoder's grey stand-in, which is no picture's pixels.
bool all_opaque_rgb(const raster::DecodedImage& img, PageImage& out) {
  if (img.stencil || img.placeholder || img.width <= 0 || img.height <= 0) return false;
  const size_t n = static_cast<size_t>(img.width) * img.height;
  if (img.rgba.size() < n * 4) return false;
  // One pixel that is not fully opaque rejects the picture, because its look would depend on what
  // lies beneath.
  for (size_t i = 0; i < n; ++i)
    if (img.rgba[i * 4 + 3] != 255) return false;
  out.width = static_cast<uint32_t>(img.width);
  out.height = static_cast<uint32_t>(img.height);
  out.rgb.resize(n * 3);
  for (size_t i = 0; i < n; ++i) std::copy_n(&img.rgba[i * 4], 3, &out.rgb[i * 3]);
  return true;
}

// Unicode White_Space, the characters a text cell may hold and still count as empty.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// True for an empty string. Decodes UTF-8 by hand: E2 80 83 has a lead byte of length 3 and builds
// up to 0x2003, which is white space.
bool blank(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t c;
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off at the end counts as visible text.
    if (i + len > s.size()) return false;
    c = len == 1 ? b : (len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!white_space(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::vector<EmbeddedPageImage> extract_page_images(const RenderDocument& doc, uint64_t page_index) {
  std::vector<EmbeddedPageImage> out;
  if (!doc.pdf.qpdf || page_index >= doc.pages.size()) return out;
  try {
    auto geo = page_geometry(doc, page_index);
    // The boxes are computed in unrotated page coordinates, so rotated pages get an empty list.
    if (!geo || geo->rotation != 0) return out;
    ObjId id = doc.pages[page_index];
    PageBox pb = page_media_box(doc, id);
    const double W = pb.width, H = pb.height;
    State st;
    // Moves the page box's top left corner to the origin and flips y without scaling: with a box
    // from 0 to 792, y = 792 becomes 0.
    st.m = {1, 0, 0, -1, -static_cast<double>(pb.x0), H + pb.y0};
    st.clip = {0, 0, W, H};
    Scan scan;
    scan.q = doc.pdf.qpdf.get();
    scan.run(page_content_bytes(*doc.pdf.qpdf, id), page_resources(doc, id), st, 0);
    Obj page = fetch(*doc.pdf.qpdf, id);
    // Form fields are drawn over the content, so their records go last and cover the images
    // beneath. Only widgets with an AP entry count.
    for (Obj a : array_items(dict_get_resolved_value(page, "Annots"))) {
      Obj ad = as_dict(resolve(a));
      if (!is_dict(ad) || name_of(dict_get_resolved_value(ad, "Subtype")).value_or("") != "Widget") continue;
      if (!is_present(dict_get(ad, "AP"))) continue;
      auto r = array_items(dict_get_resolved_value(ad, "Rect"));
      std::vector<double> v;
      for (Obj o : r)
        if (auto x = object_number(resolve(o))) v.push_back(*x);
      // Both counts matter, since entries that are not numbers were dropped from v.
      if (r.size() != 4 || v.size() != 4) continue;
      Box64 b = mapped_box(st.m, v[0], v[1], v[2], v[3]);
      if (!box_empty(b)) scan.records.push_back({Record::Region, b, Obj(), Obj()});
    }
    uint64_t decoded = 0;
    const auto& recs = scan.records;
    for (size_t i = 0; i < recs.size(); ++i) {
      const Record& r = recs[i];
      if (r.kind == Record::Region) continue;
      EmbeddedPageImage e;
      e.box = {static_cast<float>(r.box[0]), static_cast<float>(r.box[1]), static_cast<float>(r.box[2]),
               static_cast<float>(r.box[3])};
      bool covered = false;
      // Any overlap, however thin, by something painted later costs the image its pixels.
      for (size_t k = i + 1; k < recs.size() && !covered; ++k) covered = overlaps(r.box, recs[k].box);
      if (!covered && r.kind == Record::Decodable) {
        Obj d = as_dict(r.stream);
        auto dim = [&](const char* full, const char* abbr) -> std::optional<uint64_t> {
          Obj v = dict_get_resolved_value(d, full);
          if (!is_present(v)) v = dict_get_resolved_value(d, abbr);
          auto x = object_number(v);
          if (!x) return std::nullopt;
          // The cap keeps the conversion to an integer defined for absurd sizes; zero and negative
          // values become 0.
          return *x > 0 ? static_cast<uint64_t>(std::min(*x, 1e15)) : 0;
        };
        auto w = dim("Width", "W"), h = dim("Height", "H");
        if (w && h) {
          // Two capped sides multiply to as much as 1e30, far beyond 64 bits. Checking the
          // declared size first avoids decoding an image that would break the budget.
          unsigned __int128 total = static_cast<unsigned __int128>(*w) * *h + decoded;
          if (total <= limits::kEmbeddedPixelsPerPage)
            if (auto img = raster::decode_image(r.stream, r.resources)) {
              // The budget is charged with the real decoded size, even if the pixels are rejected
              // just below.
              decoded += static_cast<uint64_t>(img->width) * static_cast<uint64_t>(img->height);
              PageImage px;
              if (all_opaque_rgb(*img, px)) e.pixels = std::move(px);
            }
        }
      }
      // Images without pixels stay in the list, because picture_covers_cluster needs their boxes
      // and order.
      out.push_back(std::move(e));
    }
  } catch (const std::exception&) {
    // A damaged object the object model throws on: what was listed stays.
  }
  return out;
}

std::vector<EmbeddedPageImage> timed_extract_page_images(const RenderDocument& doc, uint64_t page_index) {
  return time_stage(stage::kEmbeddedImages, [&] { return extract_page_images(doc, page_index); });
}

const EmbeddedPageImage* picture_covers_cluster(const std::vector<EmbeddedPageImage>& images,
                                                const std::vector<TextCell>& cells, const std::array<float, 4>& cl) {
  auto area_of = [](float l, float t, float r, float b) { return std::max(r - l, 0.0f) * std::max(b - t, 0.0f); };
  auto overlap = [](const std::array<float, 4>& a, const std::array<float, 4>& b) {
    float w = std::min(a[2], b[2]) - std::max(a[0], b[0]), h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
    return w > 0 && h > 0 ? w * h : 0.0f;
  };
  float ca = area_of(cl[0], cl[1], cl[2], cl[3]);
  if (ca == 0) return nullptr;
  const EmbeddedPageImage* pick = nullptr;
  size_t at = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    const auto& b = images[i].box;
    float ia = area_of(b[0], b[1], b[2], b[3]), ov = overlap(b, cl);
    if (ov / ca >= 0.8f && ia > 0 && ov / ia >= 0.8f) {
      // Two matching images are ambiguous, so neither is chosen.
      if (pick) return nullptr;
      pick = &images[i], at = i;
    }
  }
  if (!pick || !pick->pixels) return nullptr;
  // Only earlier images need checking: one painted later over the pick would already have cost it
  // its pixels during extraction.
  for (size_t i = 0; i < at; ++i)
    if (overlap(images[i].box, pick->box) > 0) return nullptr;
  for (const auto& c : cells)
    if (!blank(c.text) && overlap({c.left, c.top, c.right, c.bottom}, pick->box) > 0) return nullptr;
  return pick;
}

// Reads I12 as 12 and I+5 as 5. A bare I, a sign without digits or any other character gives
// nothing.
std::optional<uint64_t> name_i_number(std::string_view n) {
  if (n.size() < 2 || n[0] != 'I') return std::nullopt;
  size_t i = 1;
  if (n[i] == '+') ++i;
  if (i >= n.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < n.size(); ++i) {
    if (n[i] < '0' || n[i] > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(n[i] - '0');
    // Tested before multiplying, so the value cannot wrap: 1844674407370955161 may still take the
    // digit 5 but not 6.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<uint64_t> name_i_number(const CObj& o) {
  if (!o.is_name()) return std::nullopt;
  return name_i_number(std::string_view(o.s));
}

std::optional<uint64_t> name_i_number(Obj o) {
  auto n = name_of(o);
  if (!n) return std::nullopt;
  return name_i_number(std::string_view(*n));
}

}  // namespace vellith::pdf::render
