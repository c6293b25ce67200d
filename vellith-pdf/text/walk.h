// The text operator walk: interprets a page's (or a form's) content operations and turns every
// shown character into a positioned glyph record, with the light path model that yields small
// shapes, ruling lines and painted areas.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vellith-pdf/content/content_ops.h"
#include "vellith-pdf/content/matrix.h"
#include "vellith-pdf/fonts/pdf_font.h"
#include "vellith-pdf/limits.h"
#include "vellith-pdf/text/document.h"

namespace vellith::pdf {

// One shown character. A dense page holds a million of these, so a record keeps only what every
// glyph needs (64 bytes): a turned glyph's corners and the clip rectangle live in the list's side
// tables, named by position plus one (0: upright, unclipped).
struct TextGlyph {
  float origin_x = 0, origin_y = 0;
  float effective_size = 0;
  uint32_t ch = 0;
  std::array<float, 4> bbox{};  // x0, y0, x1, y1 in page space
  uint64_t font_key = 0;
  uint64_t quad_hash = 0;
  uint32_t show_id = 0;
  uint32_t quad_ref = 0;  // corners BL, BR, TR, TL of a turned glyph
  uint32_t clip_ref = 0;
  uint8_t has_origin : 1 = 0;
  uint8_t math_font : 1 = 0;
  uint8_t invisible : 1 = 0;
  uint8_t space_before : 1 = 0;
  uint8_t continuation : 1 = 0;
  uint8_t render_mode = 0;
  TextStyle style = 0;  // the font's weight and slant
};
static_assert(sizeof(TextGlyph) <= 64);

// A page's glyph records with their side tables. Filtering the records leaves the tables as they
// are, so references stay valid.
struct GlyphList {
  std::vector<TextGlyph> records;
  std::vector<std::array<float, 8>> quads;
  std::vector<std::array<float, 4>> clips;

  size_t size() const { return records.size(); }
  bool empty() const { return records.empty(); }
  const TextGlyph& operator[](size_t i) const { return records[i]; }
  TextGlyph& operator[](size_t i) { return records[i]; }
  auto begin() const { return records.begin(); }
  auto end() const { return records.end(); }
  operator const std::vector<TextGlyph>&() const { return records; }

  const std::array<float, 8>* quad(const TextGlyph& g) const {
    return g.quad_ref && g.quad_ref <= quads.size() ? &quads[g.quad_ref - 1] : nullptr;
  }
  const std::array<float, 4>* clip(const TextGlyph& g) const {
    return g.clip_ref && g.clip_ref <= clips.size() ? &clips[g.clip_ref - 1] : nullptr;
  }
  uint32_t add_quad(const std::array<float, 8>& q) {
    quads.push_back(q);
    return static_cast<uint32_t>(quads.size());
  }
  // Glyphs shown under one clip share its entry.
  uint32_t add_clip(const std::array<float, 4>& c) {
    if (clips.empty() || clips.back() != c) clips.push_back(c);
    return static_cast<uint32_t>(clips.size());
  }
};

struct TextState {
  double char_spacing = 0, word_spacing = 0, horizontal_scale = 1.0, leading = 0, rise = 0, font_size = 0;
  int64_t render_mode = 0;
};

struct GraphicsState {
  uint32_t has_clip = 0;
  std::array<double, 4> clip_rect{};
  std::vector<std::array<double, 4>> clip_rects;
  double line_width = 1.0;
  double stroke_alpha = 1.0;
  double fill_alpha = 1.0;
  uint8_t pattern_fill = 0;
};

struct PaintedShape {
  uint64_t kind = 0;  // 0 stroked line, 1 stroked rectangle, 2 filled shape or stroked curve, 3 image
  std::array<double, 2> p0{}, p1{};
};

struct PaintedPaths {
  std::vector<std::array<double, 4>> rules;
  std::vector<std::array<double, 4>> areas;
};

struct Point {
  double x = 0, y = 0;
};
struct Subpath {
  std::vector<Point> points;
  std::vector<std::pair<Point, Point>> edges;
  Point first, last;
  bool closed = false;
};
void apply_clip_paths(const std::vector<Subpath>& subpaths, GraphicsState& gs);

// Limits a hostile page cannot exceed, counted over the page and all its forms.
struct WalkBudget {
  uint64_t operators = limits::kPageOperators;
  size_t glyphs = limits::kPageGlyphs;
};

struct WalkOutput {
  GlyphList glyphs;
  std::vector<PaintedShape> shapes;
  PaintedPaths paths;
};

void walk_text_operators(PdfDocument& doc, const Obj& resources, const ContentOps& ops, const Matrix& ctm,
                         const TextState& ts, uint32_t depth, const GraphicsState& gs, WalkOutput& out,
                         WalkBudget& budget);

void show_text_string(const PdfFont& font, std::string_view bytes, double font_size, double char_spacing,
                      double word_spacing, double horizontal_scale, double rise, Matrix& tm, const Matrix& ctm,
                      GlyphList& glyphs, WalkBudget& budget);

uint32_t next_show_id();

}  // namespace vellith::pdf
