/*
 * Runs parsed PDF content operators and collects placed glyphs, small painted shapes, ruled lines
 * and painted areas. walk_text_operators seeds a Walker with a matrix, text state and graphics
 * state; the Walker's run sends operators one by one through dispatch, which changes that state,
 * shows a string or paints a path. Strings go through show_text_string, which splits them into
 * codes, appends glyph records and advances the text matrix, after which stamp fills in what the
 * records of one show operator share. Form XObjects run in a nested Walker with its own state but
 * the same output and budget. Path points are transformed when they are added, and a pending clip
 * takes effect after the paint.
 */
#include "vellith-pdf/text/walk.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "vellith-pdf/content/loop.h"
#include "vellith-pdf/fonts/glyph_names.h"
#include "vellith-pdf/objects/text_string.h"

namespace vellith::pdf {

// Zero is skipped: the first call draws 0 from the counter, draws again and returns 1. The counter
// is atomic and shared by the whole process, so walks on different threads get different ids until
// its 32 bits wrap.
uint32_t next_show_id() {
  static std::atomic<uint32_t> counter{0};
  uint32_t v = counter.fetch_add(1);
  if (v == 0) v = counter.fetch_add(1);
  return v;
}

namespace {

// Points are row vectors, so m[4] and m[5] are the translation.
inline Point apply(const Matrix& m, double x, double y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}
// Leaves out the translation, for directions and lengths rather than positions.
inline Point apply_linear(const Matrix& m, double x, double y) { return {m[0] * x + m[2] * y, m[1] * x + m[3] * y}; }

// A NaN operand yields the other one, where plain std::min would depend on the argument order. The
// result is NaN only when both are.
inline double nan_min(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }
inline double nan_max(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }

}  // namespace

namespace {

// Tells apart glyphs whose exact corners differ. Keys are only compared for equality, so a
// plain 64-bit mix of the corner bits does; a collision merely counts two coinciding glyphs as one copy.
uint64_t corner_bits_key(const double (&corners)[8]) {
  // The state is multiplied between corners, so the key depends on their order as well as on their
  // values.
  uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (double c : corners) {
    // Mixes the raw bits, not the numeric value: 0.0 and -0.0 give different keys.
    uint64_t v;
    std::memcpy(&v, &c, sizeof v);
    h = (h ^ v) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
  }
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 29);
}

}  // namespace

// Appends the glyphs of one string and moves tm past it, so a following string continues where
// this one ended. The boxes are in the space ctm maps to. Render mode, show id and clip are left
// for the caller to fill in.
void show_text_string(const PdfFont& font, std::string_view bytes, double font_size, double char_spacing,
                      double word_spacing, double horizontal_scale, double rise, Matrix& tm, const Matrix& ctm,
                      GlyphList& glyphs, WalkBudget& budget) {
  const double S = font_size * horizontal_scale;
  // The table must hold 256 entries because emit indexes it with the low byte of the code, without
  // a further check.
  const bool simple = !font.is_type0 && !font.predefined_cmap && font.simple_codes.size() == 256;
  const bool cmap_codes = font.predefined_cmap || font.embedded_cmap;
  // One shown code: decoded, placed, its glyphs appended, the text matrix advanced.
  auto emit = [&](uint32_t value, uint8_t code_len) {
    std::string_view text;
    double width, lo, hi;
    // Declared outside the branches because text is a view taken from d.text and is still read
    // after the branch ends.
    DecodedCode d;
    // The simple table already holds lo and hi as fractions of the font size, while the other
    // branch divides its extents by 1000. Width is in thousandths in both and is divided once,
    // below.
    if (simple) {
      const PdfFont::SimpleCode& e = font.simple_codes[value & 0xFF];
      text = e.text;
      width = e.width;
      lo = e.lo;
      hi = e.hi;
    } else {
      d = decode_font_code(font, value);
      text = d.text;
      width = d.width;
      // A substituted space gets no height, so its box collapses onto the baseline.
      if (d.substituted_space) {
        lo = hi = 0;
      } else if (auto it = font.glyph_extents.find(value); it != font.glyph_extents.end()) {
        lo = it->second.first / 1000;
        hi = it->second.second / 1000;
      } else {
        lo = font.descent / 1000;
        hi = font.ascent / 1000;
      }
    }
    const Matrix& T = tm;
    // Origin through the text matrix then the CTM.
    Point t0{T[2] * rise + T[4], T[3] * rise + T[5]};
    // The rise is applied before the origin is taken, so raised text has a raised origin. u is the
    // device vector of one font size upwards and v that of one font size along the line, with
    // horizontal scaling in v only.
    Point o = apply(ctm, t0.x, t0.y);
    Point tu{T[2] * font_size, T[3] * font_size};
    Point u = apply_linear(ctm, tu.x, tu.y);
    Point tv{T[0] * S, T[1] * S};
    Point v = apply_linear(ctm, tv.x, tv.y);
    double adv = width / 1000;
    // With identity matrices apart from an origin at (100, 200), size 10, width 500, lo -0.2 and
    // hi 0.8, the bottom left corner is (100, 198) and the top right one (105, 208).
    Point BL{o.x + lo * u.x, o.y + lo * u.y};
    Point BR{BL.x + adv * v.x, BL.y + adv * v.y};
    Point TL{o.x + hi * u.x, o.y + hi * u.y};
    Point TR{TL.x + adv * v.x, TL.y + adv * v.y};
    // A code without text, or one met after the glyph budget ran out, adds no record but still
    // advances the matrix below, so what follows keeps its position.
    if (!text.empty() && budget.glyphs > 0) {
      double corners[8] = {BL.x, BL.y, BR.x, BR.y, TR.x, TR.y, TL.x, TL.y};
      uint64_t qh = corner_bits_key(corners);
      TextGlyph g;
      g.has_origin = 1;
      g.origin_x = static_cast<float>(o.x);
      g.origin_y = static_cast<float>(o.y);
      // Measured along the upward vector, so horizontal scaling does not change the size.
      g.effective_size = static_cast<float>(std::hypot(u.x, u.y));
      g.font_key = font.font_key;
      g.quad_hash = qh;
      // Upright means the line runs to the right with a slope of at most one millionth. Such
      // glyphs get a plain box and no quad.
      bool upright = v.x > 0 && std::fabs(v.y) <= v.x * 1e-6;
      std::array<float, 4> box;
      if (upright) {
        // The horizontal range comes from the bottom edge alone, so a slanting text matrix does
        // not widen the box. Min and max keep the box ordered when the width is negative or the
        // vertical axis is flipped.
        box = {static_cast<float>(std::min(BL.x, BR.x)), static_cast<float>(std::min(BL.y, TL.y)),
               static_cast<float>(std::max(BL.x, BR.x)), static_cast<float>(std::max(BL.y, TL.y))};
      } else {
        // Rotated or mirrored text gets the box around its four corners, and the quad keeps the
        // exact corners in the order BL, BR, TR, TL that end_marked relies on.
        double x0 = nan_min(nan_min(BL.x, BR.x), nan_min(TR.x, TL.x));
        double y0 = nan_min(nan_min(BL.y, BR.y), nan_min(TR.y, TL.y));
        double x1 = nan_max(nan_max(BL.x, BR.x), nan_max(TR.x, TL.x));
        double y1 = nan_max(nan_max(BL.y, BR.y), nan_max(TR.y, TL.y));
        box = {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)};
        std::array<float, 8> q;
        for (int k = 0; k < 8; ++k) q[k] = static_cast<float>(corners[k]);
        g.quad_ref = glyphs.add_quad(q);
      }
      g.bbox = box;
      g.math_font = font.math_font;
      g.style = font.text_style;
      // Placeholder until the Walker's stamp writes the real mode.
      g.render_mode = 255;
      size_t p = 0;
      bool first = true;
      // One code may decode to several characters, as a ligature does. Each becomes a record with
      // the same box and origin, and those after the first are marked as continuations. The budget
      // counts records, so it can run out in the middle of a code.
      while (p < text.size() && budget.glyphs > 0) {
        uint32_t ch = next_utf8(text, p);
        g.ch = ch == 0 ? 0xFFFD : ch;
        g.continuation = first ? 0 : 1;
        first = false;
        glyphs.records.push_back(g);
        --budget.glyphs;
      }
    }
    double word = 0;
    // Word spacing belongs to the single-byte code 32. In a Type 0 font that takes a CMap whose
    // codespace has that byte, so a two-byte 0x0020 gets none.
    if (value == 32 && (!font.is_type0 || (cmap_codes && font.codespace_has_space_byte && code_len == 1)))
      word = word_spacing;
    // For width 500, size 10, character spacing 1 and scale 1 the advance is 0.5 * 10 + 1 = 6. T
    // refers to tm itself, but only slots 4 and 5 change here, so T[0] and T[1] stay valid for
    // both lines.
    double tx = (adv * font_size + char_spacing + word) * horizontal_scale;
    tm[4] += tx * T[0];
    tm[5] += tx * T[1];
  };

  // Split into codes.
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  if (cmap_codes) {
    const auto& ranges = font.codespace;
    size_t def = 0;
    // The length used for bytes that match no range is that of the shortest range, or 2 without
    // ranges. It is at least 1, or the loop below would not move on.
    for (const auto& r : ranges) def = def == 0 ? r.low.size() : std::min(def, r.low.size());
    if (ranges.empty()) def = 2;
    if (def == 0) def = 1;
    size_t p = 0;
    while (p < n) {
      size_t len = 0;
      // Tries the shortest code length first and stops at the first range that fits.
      for (size_t k = 1; k <= 4 && !len; ++k) {
        if (p + k > n) break;
        for (const auto& r : ranges) {
          if (r.low.size() != k) continue;
          bool ok = true;
          // The bytes are compared one by one, not as a single number. With a range from 81 40 to
          // 9F FC, the bytes 82 30 do not match, because 30 lies below 40, although 0x8230 lies
          // between the two ends.
          for (size_t q = 0; q < k && ok; ++q) ok = b[p + q] >= r.low[q] && b[p + q] <= r.high[q];
          if (ok) {
            len = k;
            break;
          }
        }
      }
      // Near the end of the string the unmatched code takes only the bytes that are left.
      if (!len) len = std::min(n - p, def);
      uint32_t v = 0;
      for (size_t q = 0; q < len; ++q) v = (v << 8) | b[p + q];
      emit(v, static_cast<uint8_t>(len));
      p += len;
    }
  } else if (font.is_type0) {
    size_t p = 0;
    while (p < n) {
      // An odd byte at the end is shown as a one-byte code.
      if (p + 1 >= n) {
        emit(b[p], 1);
        ++p;
        continue;
      }
      uint32_t v = (b[p] << 8) | b[p + 1];
      // A UTF-16 surrogate pair is shown as one four-byte code that keeps both halves: D83D DE00
      // becomes 0xD83DDE00. A high surrogate without a low one after it falls through as an
      // ordinary two-byte code.
      if (font.cid_kind == 1 && font.utf16 && v >= 0xD800 && v <= 0xDBFF && p + 3 < n) {
        uint32_t lo = (b[p + 2] << 8) | b[p + 3];
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          emit(v * 65536 + lo, 4);
          p += 4;
          continue;
        }
      }
      emit(v, 2);
      p += 2;
    }
  } else {
    for (size_t p = 0; p < n; ++p) emit(b[p], 1);
  }
}

namespace {

// One drawn piece of the current path, already transformed: two points for a line, four corners
// for a rectangle, and the start point followed by the control and end points for a curve.
struct Segment {
  enum Kind { Line, Rect, Curve } kind;
  std::vector<Point> pts;
};

// Interprets one content stream. doc, resources, out and budget are references and must outlive
// the walk, and whoever creates a Walker sets ctm, ts and gs before calling run.
struct Walker {
  PdfDocument& doc;
  const Obj& resources;
  uint32_t depth;
  WalkOutput& out;
  WalkBudget& budget;

  Matrix ctm;
  // The text matrix advances with the shown glyphs, while the line matrix keeps the start of the
  // line for the next line move. Neither is part of Saved, so q and Q leave them alone.
  Matrix tm = kIdentity, tlm = kIdentity;
  TextState ts;
  SharedFont font;
  PageFontTable fonts;
  Obj xobjects, extgstates, colorspaces;
  GraphicsState gs;
  // Whether the current fill colour is so light that paint reports no filled shape for it.
  bool near_white = false;
  // Set by W and W*, and consumed by the next operator that paints or ends the path.
  bool clip_pending = false;
  struct Saved {
    Matrix ctm;
    TextState ts;
    SharedFont font;
    bool near_white;
    GraphicsState gs;
  };
  SavedStates<Saved> saved;
  // An open marked-content section: the number of glyph records when it began and its replacement
  // text, if it has one.
  struct Marked {
    size_t count;
    std::optional<std::string> text;
  };
  std::vector<Marked> marked;
  Point cur, start;
  // The same path is kept in two forms. segments feeds the small shapes, while subpaths feeds
  // rules, areas and clipping. Both are emptied when the path is painted or ended.
  std::vector<Segment> segments;
  std::vector<Subpath> subpaths;

  Walker(PdfDocument& d, const Obj& res, uint32_t dep, WalkOutput& o, WalkBudget& b)
      : doc(d), resources(res), depth(dep), out(o), budget(b) {}

  // Transforms at the moment a point is added, so a later cm does not move points already in the
  // path.
  Point pt(double x, double y) const { return apply(ctm, x, y); }

  // Loads the fonts and resource dictionaries, then has the operators fed back through operator().
  // An entry that is not a dictionary is replaced by null, so later lookups need only one presence
  // test.
  void run(const ContentOps& ops) {
    fonts = setup_page_fonts(resources, doc.caches.font_cache, document_font_store(doc));
    xobjects = dict_get(resources, "XObject");
    if (!is_dict(xobjects)) xobjects = Obj::newNull();
    extgstates = dict_get(resources, "ExtGState");
    if (!is_dict(extgstates)) extgstates = Obj::newNull();
    colorspaces = dict_get(resources, "ColorSpace");
    if (!is_dict(colorspaces)) colorspaces = Obj::newNull();
    run_content_ops(ops, budget.operators, *this);
  }

  // One operator, then the render-mode check over the records it made (nested forms included).
  bool operator()(uint64_t, std::string_view name, std::span<const CObj> a) {
    size_t before = out.glyphs.size();
    dispatch(name, a);
    // Modes 3 and 7 paint nothing, so the records this operator added are marked invisible. EMC
    // can also shrink the list, hence the size test before the loop.
    if ((ts.render_mode == 3 || ts.render_mode == 7) && out.glyphs.size() > before) {
      for (size_t i = std::min(before, out.glyphs.size()); i < out.glyphs.size(); ++i) out.glyphs[i].invisible = 1;
    }
    return true;
  }

  // Gives the records from index `from` onwards a common show id, clip and render mode. It has to
  // run after the glyphs are appended, since show_text_string leaves a placeholder mode.
  void stamp(size_t from) {
    uint32_t id = next_show_id();
    // A mode that fits in a signed byte keeps its low 8 bits, and one outside that range, such as
    // 300, becomes 255.
    uint8_t rm = (ts.render_mode >= -128 && ts.render_mode <= 127) ? static_cast<uint8_t>(ts.render_mode & 0xFF) : 255;
    uint32_t clip = 0;
    // The clip is stored once per show operator and only if it produced glyphs. Reference 0 stands
    // for no clip.
    if (gs.has_clip && from < out.glyphs.size())
      clip = out.glyphs.add_clip({static_cast<float>(gs.clip_rect[0]), static_cast<float>(gs.clip_rect[1]),
                                  static_cast<float>(gs.clip_rect[2]), static_cast<float>(gs.clip_rect[3])});
    for (size_t i = from; i < out.glyphs.size(); ++i) {
      TextGlyph& g = out.glyphs[i];
      g.clip_ref = clip;
      g.show_id = id;
      g.render_mode = rm;
    }
  }

  void show(const CObj& s) {
    // Without a font the string is dropped and the text matrix stays where it is.
    if (!font || !s.is_string()) return;
    show_text_string(*font, s.s, ts.font_size, ts.char_spacing, ts.word_spacing, ts.horizontal_scale, ts.rise, tm, ctm,
                     out.glyphs, budget);
  }

  // Moves from the start of the current line, not from the end of the shown text. The offset is in
  // text space: if the line matrix scales by 2, a tx of 10 moves the line by 20.
  void td(double tx, double ty) {
    tlm = matrix_concat({1, 0, 0, 1, tx, ty}, tlm);
    tm = tlm;
  }

  void dispatch(std::string_view op, std::span<const CObj> a) {
    // Sorted by name length first, then by name. Operators not listed have no effect on the walk.
    switch (op.size()) {
      case 1:
        switch (op[0]) {
          case 'q': {
            saved.push({ctm, ts, font, near_white, gs});
            return;
          }
          case 'Q': {
            Saved s;
            if (saved.pop(s)) {
              ctm = s.ctm;
              ts = s.ts;
              font = std::move(s.font);
              near_white = s.near_white;
              gs = std::move(s.gs);
            } else {
              // A Q without a matching q keeps the state and only resets the light-fill flag.
              near_white = false;
            }
            return;
          }
          case '\'': {
            // The line move happens even when the string operand is missing.
            td(0, -ts.leading);
            if (a.empty()) return;
            size_t before = out.glyphs.size();
            show(a.back());
            stamp(before);
            return;
          }
          case '"': {
            ts.word_spacing = operand_number(a, 0);
            ts.char_spacing = operand_number(a, 1);
            td(0, -ts.leading);
            if (a.empty()) return;
            size_t before = out.glyphs.size();
            show(a.back());
            stamp(before);
            return;
          }
          case 'm': {
            Point p = pt(operand_number(a, 0), operand_number(a, 1));
            Subpath sp;
            sp.points.push_back(p);
            sp.first = sp.last = p;
            subpaths.push_back(std::move(sp));
            cur = start = p;
            return;
          }
          case 'l': {
            Point p = pt(operand_number(a, 0), operand_number(a, 1));
            // The segment starts at the current point, whereas the edge starts at the last point
            // of the open subpath.
            segments.push_back({Segment::Line, {cur, p}});
            if (!subpaths.empty()) {
              Subpath& sp = subpaths.back();
              sp.edges.push_back({sp.last, p});
              sp.points.push_back(p);
              sp.last = p;
            }
            cur = p;
            return;
          }
          case 'c':
          case 'v':
          case 'y': {
            // Takes the operands in pairs: three points for c, two for v and y. The control points
            // join the subpath, so its box encloses the curve, but no edges are added and a curve
            // gives no rules.
            size_t k = a.size() / 2;
            if (k == 0) return;
            Segment s{Segment::Curve, {cur}};
            for (size_t i = 0; i < k; ++i) s.pts.push_back(pt(operand_number(a, 2 * i), operand_number(a, 2 * i + 1)));
            if (!subpaths.empty()) {
              Subpath& sp = subpaths.back();
              for (size_t i = 1; i < s.pts.size(); ++i) sp.points.push_back(s.pts[i]);
              sp.last = s.pts.back();
            }
            cur = s.pts.back();
            segments.push_back(std::move(s));
            return;
          }
          case 'h': {
            if (cur.x != start.x || cur.y != start.y) segments.push_back({Segment::Line, {cur, start}});
            if (!subpaths.empty()) {
              Subpath& sp = subpaths.back();
              // sp.last stays at the point before closing, because paint draws the closing edge
              // from there to sp.first. Drawing then continues in a new subpath at the same first
              // point, which is skipped if nothing follows.
              sp.closed = true;
              sp.points.push_back(sp.first);
              Point f = sp.first;
              Subpath nsp;
              nsp.points.push_back(f);
              nsp.first = nsp.last = f;
              subpaths.push_back(std::move(nsp));
            }
            cur = start;
            return;
          }
          // Only noted here: the path is still painted under the old clip, and the new one applies
          // afterwards.
          case 'W': clip_pending = true; return;
          case 'S': paint(false, false, true, 0); return;
          case 's': paint(true, false, true, 1); return;
          case 'f':
          case 'F': paint(false, true, false, 1); return;
          case 'B': paint(false, true, true, 0); return;
          case 'b': paint(true, true, true, 1); return;
          case 'n': end_path(); return;
          case 'w': gs.line_width = operand_number(a, 0); return;
          case 'g': fill_color(a, false); return;
          case 'k': fill_color(a, false); return;
        }
        return;
      case 2:
        if (op == "BT") {
          tm = tlm = kIdentity;
        } else if (op == "Tf") {
          // Reset first, so a missing or non-numeric size leaves 0 rather than the previous size.
          // An unknown font name clears the font, and strings are then dropped until the next
          // valid Tf.
          ts.font_size = 0;
          if (!a.empty() && a[0].is_name()) {
            auto it = fonts.find(a[0].s);
            font = it == fonts.end() ? nullptr : it->second;
          }
          if (a.size() > 1 && a[1].is_number()) ts.font_size = a[1].number();
        } else if (op == "Tc") {
          ts.char_spacing = operand_number(a, 0);
        } else if (op == "Tw") {
          ts.word_spacing = operand_number(a, 0);
        } else if (op == "TL") {
          ts.leading = operand_number(a, 0);
        } else if (op == "Ts") {
          ts.rise = operand_number(a, 0);
        } else if (op == "Tz") {
          // The operand is a percentage: 80 becomes 0.8.
          ts.horizontal_scale = operand_number(a, 0) / 100;
        } else if (op == "Tr") {
          ts.render_mode = a.empty() || !a[0].is_number() ? 0 : trunc_i64(a[0].number());
        } else if (op == "Td") {
          td(operand_number(a, 0), operand_number(a, 1));
        } else if (op == "TD") {
          // Sets the leading to the negated vertical offset: after 0 -12 TD the leading is 12, and
          // T* moves down by 12 again.
          ts.leading = (a.size() > 1 && a[1].is_number()) ? -a[1].number() : -0.0;
          td(operand_number(a, 0), operand_number(a, 1));
        } else if (op == "Tm") {
          tm = tlm = {operand_number(a, 0), operand_number(a, 1), operand_number(a, 2),
                      operand_number(a, 3), operand_number(a, 4), operand_number(a, 5)};
        } else if (op == "T*") {
          td(0, -ts.leading);
        } else if (op == "Tj") {
          if (a.empty()) return;
          size_t before = out.glyphs.size();
          show(a.back());
          stamp(before);
        } else if (op == "TJ") {
          if (a.empty() || a[0].kind != CObj::Kind::Array) return;
          size_t before = out.glyphs.size();
          // The whole array is one show operator, so its strings share one show id.
          for (const CObj& e : a[0].items) {
            if (e.is_string()) {
              show(e);
            } else if (e.is_number()) {
              // Numbers are thousandths of the font size and are subtracted: -250 at size 12 and
              // scale 1 moves the text 3 units forward.
              double tx = (e.number() / -1000) * ts.font_size * ts.horizontal_scale;
              tm[4] += tx * tm[0];
              tm[5] += tx * tm[1];
            }
          }
          stamp(before);
        } else if (op == "cm") {
          // The new matrix goes in front, so it applies to coordinates before the matrix already
          // in force.
          ctm = matrix_concat({operand_number(a, 0), operand_number(a, 1), operand_number(a, 2), operand_number(a, 3),
                               operand_number(a, 4), operand_number(a, 5)},
                              ctm);
        } else if (op == "Do") {
          do_xobject(a);
        } else if (op == "BI") {
          image_box();
        } else if (op == "re") {
          double x = operand_number(a, 0), y = operand_number(a, 1), w = operand_number(a, 2), h = operand_number(a, 3);
          Point p0 = pt(x, y), p1 = pt(x + w, y), p2 = pt(x + w, y + h), p3 = pt(x, y + h);
          segments.push_back({Segment::Rect, {p0, p1, p2, p3}});
          Subpath sp;
          sp.points = {p0, p1, p2, p3, p0};
          // Three edges suffice: the subpath is closed and ends at p3, so paint adds the side from
          // p3 to p0 itself.
          sp.edges = {{p0, p1}, {p1, p2}, {p2, p3}};
          sp.first = p0;
          sp.last = p3;
          sp.closed = true;
          subpaths.push_back(std::move(sp));
          // After a rectangle the current point is its first corner, so a following line starts a
          // subpath there.
          Subpath nsp;
          nsp.points.push_back(p0);
          nsp.first = nsp.last = p0;
          subpaths.push_back(std::move(nsp));
          cur = start = p0;
        } else if (op == "f*") {
          paint(false, true, false, 1);
        } else if (op == "B*") {
          paint(false, true, true, 0);
        } else if (op == "b*") {
          paint(true, true, true, 1);
        } else if (op == "W*") {
          clip_pending = true;
        } else if (op == "gs") {
          ext_gstate(a);
        } else if (op == "rg" || op == "sc") {
          fill_color(a, false);
        } else if (op == "cs") {
          color_space(a);
        }
        return;
      case 3:
        if (op == "BMC") {
          // Pushed even without replacement text, so that every EMC closes the section it belongs
          // to.
          marked.push_back({out.glyphs.size(), std::nullopt});
        } else if (op == "BDC") {
          std::optional<std::string> text;
          // Replacement text is taken only from an inline dictionary and only below the nesting
          // limit. Otherwise the section is opened without text and its glyphs stay as shown.
          if (a.size() >= 2 && marked.size() < limits::kActualTextNesting && a[1].kind == CObj::Kind::Dict) {
            if (const CObj* at = a[1].dict_get("ActualText"); at && at->is_string()) text = decode_text_string(at->s);
          }
          marked.push_back({out.glyphs.size(), std::move(text)});
        } else if (op == "EMC") {
          end_marked();
        } else if (op == "scn") {
          if (!a.empty() && a.back().is_name()) {
            // A pattern has no single colour to judge, so the fill does not count as near white,
            // and paint records no fill area for it.
            gs.pattern_fill = 1;
            near_white = false;
          } else {
            fill_color(a, false);
          }
        }
        return;
    }
  }

  // Closes the innermost section and, if it carries replacement text, swaps the glyphs shown
  // inside it for that text. The characters take their places from the replaced glyphs, so a
  // section that showed none is left alone.
  void end_marked() {
    if (marked.empty()) return;
    Marked m = std::move(marked.back());
    marked.pop_back();
    if (!m.text) return;
    auto& g = out.glyphs.records;
    // An inner section may have shortened the list to below the remembered count.
    size_t start_i = std::min(m.count, g.size());
    if (start_i == g.size()) return;
    // Runs: records of one shown code share origin and size.
    std::vector<size_t> run_starts;
    for (size_t i = start_i; i < g.size(); ++i) {
      // The emptiness test comes first and holds only for the first record, so g[i - 1] is never
      // read from before the section.
      bool fresh = run_starts.empty() || !g[i].has_origin || !g[i - 1].has_origin ||
                   g[i].origin_x != g[i - 1].origin_x || g[i].origin_y != g[i - 1].origin_y ||
                   g[i].effective_size != g[i - 1].effective_size;
      if (fresh) run_starts.push_back(i);
    }
    std::vector<uint32_t> chars;
    size_t p = 0;
    while (p < m.text->size()) chars.push_back(next_utf8(*m.text, p));
    // Text much longer than what was shown is ignored and the glyphs stay. One run allows up to 8
    // characters, three runs up to 12.
    if (chars.size() > std::max<size_t>(8, 4 * run_starts.size())) return;
    // Empty replacement text removes the glyphs altogether.
    if (chars.empty()) {
      g.resize(start_i);
      return;
    }
    // With as many characters as runs, each character takes the place of one run, so the
    // individual positions survive. Extra records of a run, such as the rest of a ligature, are
    // dropped.
    if (chars.size() == run_starts.size()) {
      std::vector<TextGlyph> kept;
      kept.reserve(chars.size());
      for (size_t k = 0; k < chars.size(); ++k) {
        TextGlyph t = g[run_starts[k]];
        t.ch = chars[k] == 0 ? 0xFFFD : chars[k];
        kept.push_back(t);
      }
      g.resize(start_i);
      g.insert(g.end(), kept.begin(), kept.end());
      return;
    }
    // When the counts differ, no character can be matched to a place. All of them then share the
    // union of the boxes, with the other fields taken from the first record.
    TextGlyph tmpl = g[start_i];
    for (size_t i = start_i; i < g.size(); ++i) {
      for (int k = 0; k < 2; ++k) {
        tmpl.bbox[k] = std::min(tmpl.bbox[k], g[i].bbox[k]);
      }
      for (int k = 2; k < 4; ++k) {
        tmpl.bbox[k] = std::max(tmpl.bbox[k], g[i].bbox[k]);
      }
    }
    if (const auto* first_quad = out.glyphs.quad(g[start_i])) {
      std::array<float, 8> q0 = *first_quad;
      // The direction of the first glyph's baseline, from its bottom left to its bottom right
      // corner.
      double dx = q0[2] - q0[0], dy = q0[3] - q0[1];
      double best = -std::numeric_limits<double>::infinity();
      std::array<float, 4> far{q0[2], q0[3], q0[4], q0[5]};
      for (size_t i = start_i; i < g.size(); ++i) {
        std::array<float, 4> br_tr;
        if (const auto* q = out.glyphs.quad(g[i])) {
          br_tr = {(*q)[2], (*q)[3], (*q)[4], (*q)[5]};
        } else {
          const auto& b = g[i].bbox;
          br_tr = {b[2], b[1], b[2], b[3]};
        }
        // Projects the bottom right corner onto that direction and keeps the farthest. If the
        // baseline runs from (0, 0) to (0, 5), a corner at (0, 20) scores 100 against 25 for the
        // first glyph.
        double along = (br_tr[0] - q0[0]) * dx + (br_tr[1] - q0[1]) * dy;
        if (along > best) {
          best = along;
          far = br_tr;
        }
      }
      // The merged quad keeps the left edge of the first glyph and takes the right edge of the
      // farthest one.
      q0[2] = far[0];
      q0[3] = far[1];
      q0[4] = far[2];
      q0[5] = far[3];
      tmpl.quad_ref = out.glyphs.add_quad(q0);
    }
    g.resize(start_i);
    for (size_t k = 0; k < chars.size(); ++k) {
      TextGlyph t = tmpl;
      t.ch = chars[k] == 0 ? 0xFFFD : chars[k];
      t.continuation = k == 0 ? 0 : 1;
      g.push_back(t);
    }
  }

  // An image fills the unit square of user space, so its place is the box around the four
  // transformed corners. This holds under rotation and mirroring too.
  void image_box() {
    Point c[4] = {pt(0, 0), pt(1, 0), pt(0, 1), pt(1, 1)};
    PaintedShape s;
    s.kind = 3;
    s.p0 = {std::min({c[0].x, c[1].x, c[2].x, c[3].x}), std::min({c[0].y, c[1].y, c[2].y, c[3].y})};
    s.p1 = {std::max({c[0].x, c[1].x, c[2].x, c[3].x}), std::max({c[0].y, c[1].y, c[2].y, c[3].y})};
    out.shapes.push_back(s);
  }

  void do_xobject(std::span<const CObj> a) {
    // The depth limit also ends forms that draw themselves, directly or through another form.
    if (depth >= limits::kTextFormNesting || a.empty() || !a[0].is_name() || !is_present(xobjects)) return;
    Obj x = dict_get(xobjects, a[0].s);
    if (!is_stream(x)) return;
    auto id = object_id(x);
    Obj dict = as_dict(x);
    auto subtype = name_of(dict_get(dict, "Subtype"));
    if (!subtype) return;
    if (*subtype == "Image") {
      image_box();
      return;
    }
    if (*subtype != "Form") return;
    SharedOps ops;
    if (id) {
      if (auto it = doc.caches.form_cache.find(*id); it != doc.caches.form_cache.end()) ops = it->second;
    }
    if (!ops) {
      auto bytes = decode_stream_content(x);
      if (!bytes) return;
      ops = std::make_shared<const ContentOps>(parse_content_ops(*bytes));
      if (id) {
        // Parsed operators are cached from the second use on: the first use only records the id,
        // the second parses again and stores the result, and the third finds it. Forms drawn once
        // thus take no space in the cache.
        if (!doc.caches.forms_seen.insert(*id).second) doc.caches.form_cache[*id] = ops;
      }
    }
    Matrix fm = kIdentity;
    Obj mat = dict_get(dict, "Matrix");
    if (is_array(mat)) {
      auto items = array_items(mat);
      // A matrix that is not exactly six numbers is ignored and the identity stays.
      if (items.size() == 6 && std::all_of(items.begin(), items.end(), [](const Obj& o) { return is_number(o); })) {
        for (int k = 0; k < 6; ++k) fm[k] = *object_number(items[k]);
      }
    }
    Obj res = dict_get(dict, "Resources");
    // A form without its own resources uses those of the stream that draws it. The nested Walker
    // keeps a reference, so res has to live until its run returns.
    const Obj& form_res = is_dict(res) ? res : resources;
    Matrix nctm = matrix_concat(fm, ctm);
    GraphicsState ngs = gs;
    Obj bbox = dict_get(dict, "BBox");
    if (is_array(bbox)) {
      std::vector<double> n;
      for (const Obj& e : array_items(bbox)) {
        if (auto v = object_number(e)) n.push_back(*v);
      }
      // The clip needs four finite numbers and is skipped otherwise. The corners are put in order
      // first, then transformed, and the clip goes into the copy ngs, so the calling stream's clip
      // does not change.
      if (n.size() == 4 && std::all_of(n.begin(), n.end(), [](double v) { return std::isfinite(v); })) {
        double x0 = std::min(n[0], n[2]), y0 = std::min(n[1], n[3]), x1 = std::max(n[0], n[2]),
               y1 = std::max(n[1], n[3]);
        Point c0 = apply(nctm, x0, y0), c1 = apply(nctm, x1, y0), c2 = apply(nctm, x1, y1), c3 = apply(nctm, x0, y1);
        Subpath sp;
        sp.points = {c0, c1, c2, c3, c0};
        sp.edges = {{c0, c1}, {c1, c2}, {c2, c3}};
        sp.first = c0;
        sp.last = c0;
        sp.closed = true;
        apply_clip_paths({sp}, ngs);
      }
    }
    // The form inherits the matrix, text state and graphics state by value, but no font, so its
    // strings need a Tf of their own. Its changes end with it, and an EMC inside it cannot close a
    // section opened outside. Glyphs, shapes, paths and spent budget do carry over.
    Walker nested(doc, form_res, depth + 1, out, budget);
    nested.ctm = nctm;
    nested.ts = ts;
    nested.gs = std::move(ngs);
    nested.run(*ops);
  }

  void ext_gstate(std::span<const CObj> a) {
    if (a.empty() || !a[0].is_name() || !is_present(extgstates)) return;
    Obj e = dict_get(extgstates, a[0].s);
    if (!is_dict(e)) return;
    // Entries that are absent or not numeric leave the current value unchanged.
    if (auto v = object_number(dict_get(e, "LW"))) gs.line_width = *v;
    if (auto v = object_number(dict_get(e, "CA"))) gs.stroke_alpha = *v;
    if (auto v = object_number(dict_get(e, "ca"))) gs.fill_alpha = *v;
  }

  // Judges the colour by the number of operands, not by the colour space. Four are read as CMYK
  // and must all be at most 0.1, while three or one must be at least 0.9. So 0.95 0.95 0.92 counts
  // as near white, and so does 0 0 0 0.05.
  void fill_color(std::span<const CObj> a, bool) {
    if (!a.empty()) gs.pattern_fill = 0;
    for (const CObj& o : a) {
      if (!o.is_number()) {
        near_white = false;
        return;
      }
    }
    if (a.size() == 4) {
      double m = std::max({a[0].number(), a[1].number(), a[2].number(), a[3].number()});
      near_white = m <= 0.1;
    } else if (a.size() == 3) {
      near_white = std::min({a[0].number(), a[1].number(), a[2].number()}) >= 0.9;
    } else if (a.size() == 1) {
      near_white = a[0].number() >= 0.9;
    } else {
      near_white = false;
    }
  }

  void color_space(std::span<const CObj> a) {
    if (a.empty() || !a[0].is_name()) return;
    if (a[0].s == "Pattern") {
      gs.pattern_fill = 1;
    } else if (is_present(colorspaces)) {
      Obj cs = dict_get(colorspaces, a[0].s);
      // A named space may resolve to the Pattern name itself or to an array that begins with it.
      if (name_of(cs).value_or("") == "Pattern")
        gs.pattern_fill = 1;
      else if (is_array(cs)) {
        auto items = array_items(cs);
        if (!items.empty() && name_of(items[0]).value_or("") == "Pattern") gs.pattern_fill = 1;
      }
    }
    // Choosing a colour space replaces the current colour, so the earlier verdict no longer
    // applies.
    near_white = false;
  }

  // Expects a box that starts inverted, from plus to minus infinity, so that the first point sets
  // all four sides.
  static void extend(std::array<double, 4>& b, const Point& p) {
    b[0] = std::min(b[0], p.x);
    b[1] = std::min(b[1], p.y);
    b[2] = std::max(b[2], p.x);
    b[3] = std::max(b[3], p.y);
  }

  // Cuts area down to the clip rectangles one after another. Touching is not enough: an area from
  // 100 to 120 fails against a clip that ends at 100. On false, area may be partly cut and should
  // not be used.
  bool clip_area(std::array<double, 4>& area) const {
    for (const auto& r : gs.clip_rects) {
      if (!(r[0] < area[2] && r[1] < area[3] && area[0] < r[2] && area[1] < r[3])) return false;
      area = {std::max(area[0], r[0]), std::max(area[1], r[1]), std::min(area[2], r[2]), std::min(area[3], r[3])};
    }
    return true;
  }

  void line_shape(const Point& a, const Point& b) {
    // Only lines within 24.75 units in both directions are kept as shapes. Longer ones can still
    // show up as rules.
    if (std::fabs(a.x - b.x) <= 24.75 && std::fabs(a.y - b.y) <= 24.75)
      out.shapes.push_back({0, {a.x, a.y}, {b.x, b.y}});
  }

  // closing: 1 marks the last subpath closed (f, F, s, b, f*, b*).
  void paint(bool close_first, bool fills, bool strokes, int closing) {
    if (close_first && (cur.x != start.x || cur.y != start.y)) segments.push_back({Segment::Line, {cur, start}});
    constexpr double kInf = std::numeric_limits<double>::infinity();
    bool shape_done = false;
    // A visible fill makes the whole path one shape, if it is small enough.
    if (fills && !near_white) {
      std::array<double, 4> b{kInf, kInf, -kInf, -kInf};
      size_t n = 0;
      for (const auto& s : segments) {
        for (const auto& p : s.pts) {
          extend(b, p);
          ++n;
        }
      }
      if (n > 0 && b[2] - b[0] <= 24.75 && b[3] - b[1] <= 24.75) {
        out.shapes.push_back({2, {b[0], b[1]}, {b[2], b[3]}});
      }
      // Set even when the path was too large, so a path that is both filled and stroked is not
      // reported again piece by piece.
      shape_done = true;
    }
    if (!shape_done && strokes) {
      for (const auto& s : segments) {
        if (s.kind == Segment::Line) {
          line_shape(s.pts[0], s.pts[1]);
        } else if (s.kind == Segment::Rect) {
          const auto& P = s.pts;
          // Skewed means the sides fit neither way of lying along the axes, so a rectangle turned
          // by 90 degrees still counts as a rectangle. A skewed one is reported as four lines.
          bool skewed = (std::fabs(P[0].y - P[1].y) >= 1e-6 || std::fabs(P[1].x - P[2].x) >= 1e-6) &&
                        (std::fabs(P[0].x - P[1].x) >= 1e-6 || std::fabs(P[1].y - P[2].y) >= 1e-6);
          if (skewed) {
            line_shape(P[0], P[1]);
            line_shape(P[1], P[2]);
            line_shape(P[2], P[3]);
            line_shape(P[3], P[0]);
          } else {
            std::array<double, 4> b{kInf, kInf, -kInf, -kInf};
            for (const auto& p : P) extend(b, p);
            if (b[2] - b[0] <= 24.75 && b[3] - b[1] <= 24.75) out.shapes.push_back({1, {b[0], b[1]}, {b[2], b[3]}});
          }
        } else {
          std::array<double, 4> b{kInf, kInf, -kInf, -kInf};
          for (const auto& p : s.pts) extend(b, p);
          if (b[2] - b[0] <= 24.75 && b[3] - b[1] <= 24.75) out.shapes.push_back({2, {b[0], b[1]}, {b[2], b[3]}});
        }
      }
    }
    segments.clear();
    if (closing == 1 && !subpaths.empty()) subpaths.back().closed = true;
    double det = ctm[0] * ctm[3] - ctm[1] * ctm[2];
    // The square root of the determinant turns the line width into device units: a matrix scaling
    // by 2 both ways has determinant 4 and scale 2. A degenerate matrix leaves the width as it is.
    double scale = det == 0 ? 1 : std::sqrt(std::fabs(det));
    std::vector<const Subpath*> drawable;
    for (const auto& sp : subpaths) {
      if (sp.points.size() < 2) continue;
      std::array<double, 4> b{kInf, kInf, -kInf, -kInf};
      for (const auto& p : sp.points) extend(b, p);
      double dx = b[2] - b[0], dy = b[3] - b[1];
      // Subpaths whose box diagonal is practically zero are dropped, so stray points do not
      // stretch the area.
      if (dx * dx + dy * dy >= 0.001) drawable.push_back(&sp);
    }
    if (!drawable.empty()) {
      std::array<double, 4> all{kInf, kInf, -kInf, -kInf};
      for (const Subpath* sp : drawable) {
        for (const auto& p : sp->points) extend(all, p);
      }
      // Stroking goes first because its area already encloses the fill. A fill is recorded on its
      // own only when there is no visible stroke.
      if (strokes && gs.stroke_alpha > 0) {
        auto rule = [&](const Point& a, const Point& b) {
          double dx = std::fabs(b.x - a.x), dy = std::fabs(b.y - a.y);
          // Only horizontal and vertical edges become rules. Slanted edges and those without
          // length are left out.
          bool horiz = dx > 0.001 && dy <= 0.001, vert = dx <= 0.001 && dy > 0.001;
          if (!horiz && !vert) return;
          std::array<double, 4> r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
          for (const auto& c : gs.clip_rects) {
            // A vertical edge must lie within the clip sideways and is then shortened to it: x =
            // 50 from y 0 to 200 under a clip of 0 to 100 becomes 0 to 100. The return drops this
            // edge alone. Horizontal edges are handled the same way with the axes swapped.
            if (vert) {
              if (!(c[0] - 0.001 <= r[0] && r[0] <= c[2] + 0.001)) return;
              r[1] = std::max(r[1], c[1]);
              r[3] = std::min(r[3], c[3]);
              if (r[3] < r[1] - 0.001) return;
            } else {
              if (!(c[1] - 0.001 <= r[1] && r[1] <= c[3] + 0.001)) return;
              r[0] = std::max(r[0], c[0]);
              r[2] = std::min(r[2], c[2]);
              if (r[2] < r[0] - 0.001) return;
            }
          }
          out.paths.rules.push_back(r);
        };
        for (const Subpath* sp : drawable) {
          for (const auto& e : sp->edges) rule(e.first, e.second);
          if (sp->closed) rule(sp->last, sp->first);
        }
        // A stroke reaches half its width beyond the path: width 3 at scale 2 adds 3 units on each
        // side.
        double grow = std::max(0.0, scale * gs.line_width) / 2;
        std::array<double, 4> area{all[0] - grow, all[1] - grow, all[2] + grow, all[3] + grow};
        if (clip_area(area)) out.paths.areas.push_back(area);
      } else if (fills && !gs.pattern_fill && gs.fill_alpha > 0) {
        std::array<double, 4> area = all;
        if (clip_area(area)) out.paths.areas.push_back(area);
      }
    }
    // Comes after the painting above, which must still see the previous clip, and before the
    // subpaths are cleared.
    if (clip_pending) apply_clip_paths(subpaths, gs);
    subpaths.clear();
    clip_pending = false;
  }

  // Ends the path without painting it. The path can still set the clip, the usual purpose of W
  // followed by n.
  void end_path() {
    segments.clear();
    if (clip_pending) apply_clip_paths(subpaths, gs);
    subpaths.clear();
    clip_pending = false;
  }
};

}  // namespace

// Reduces a clip path to bounding boxes. The boxes of the subpaths are added to clip_rects, and
// clip_rect is narrowed to what it shares with their union. The points must already be
// transformed.
void apply_clip_paths(const std::vector<Subpath>& subpaths, GraphicsState& gs) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::array<double, 4> u{kInf, kInf, -kInf, -kInf};
  bool any = false;
  for (const auto& sp : subpaths) {
    // Skips the lone start points that m, h and re leave behind.
    if (sp.points.size() < 2) continue;
    std::array<double, 4> b{kInf, kInf, -kInf, -kInf};
    for (const auto& p : sp.points) {
      b[0] = std::min(b[0], p.x);
      b[1] = std::min(b[1], p.y);
      b[2] = std::max(b[2], p.x);
      b[3] = std::max(b[3], p.y);
    }
    gs.clip_rects.push_back(b);
    u = {std::min(u[0], b[0]), std::min(u[1], b[1]), std::max(u[2], b[2]), std::max(u[3], b[3])};
    any = true;
  }
  // A path without a usable subpath leaves the clip as it was.
  if (!any) return;
  if (gs.has_clip) {
    std::array<double, 4> c{std::max(gs.clip_rect[0], u[0]), std::max(gs.clip_rect[1], u[1]),
                            std::min(gs.clip_rect[2], u[2]), std::min(gs.clip_rect[3], u[3])};
    // Clips that do not meet give an empty box instead of an inverted one: 0 to 10 against 20 to
    // 30 yields 20 to 10, corrected to 20 to 20.
    c[2] = std::max(c[2], c[0]);
    c[3] = std::max(c[3], c[1]);
    gs.clip_rect = c;
  } else {
    gs.clip_rect = u;
  }
  gs.has_clip = 1;
}

// Works on copies of ctm, ts and gs, so the caller's state is unchanged after the walk and the
// results are in out and budget. There is no font until the first Tf. depth counts towards the
// form nesting limit.
void walk_text_operators(PdfDocument& doc, const Obj& resources, const ContentOps& ops, const Matrix& ctm,
                         const TextState& ts, uint32_t depth, const GraphicsState& gs, WalkOutput& out,
                         WalkBudget& budget) {
  Walker w(doc, resources, depth, out, budget);
  w.ctm = ctm;
  w.ts = ts;
  w.gs = gs;
  w.run(ops);
}

}  // namespace vellith::pdf
