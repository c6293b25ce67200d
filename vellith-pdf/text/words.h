// Words and lines: glyph records become glyph cells, overprinted copies go, cells group into
// runs along a baseline, runs are cut into words at an adaptive gap, and words and lines leave
// as text cells in top-left page coordinates.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vellith-pdf/text/document.h"
#include "vellith-pdf/text/walk.h"

namespace vellith::pdf {

struct Vec2 {
  double x = 0, y = 0;
};
using Quad = std::array<Vec2, 4>;  // p0, p1 baseline; p2 above p1; p3 above p0
// Origins and clips come from the glyph records' floats, so floats hold them exactly.
using Clip = std::optional<std::array<float, 4>>;

// A glyph cell's corners. They come from the glyph records' floats, so floats hold them
// exactly; every reading widens them to double, so all arithmetic stays in double.
struct CellQuad {
  std::array<float, 8> v{};
  CellQuad() = default;
  CellQuad(const Quad& q) {  // NOLINT: corners that came from floats
    for (size_t k = 0; k < 4; ++k) set(k, q[k]);
  }
  Vec2 operator[](size_t k) const { return {v[2 * k], v[2 * k + 1]}; }
  void set(size_t k, Vec2 p) {
    v[2 * k] = static_cast<float>(p.x);
    v[2 * k + 1] = static_cast<float>(p.y);
  }
  operator Quad() const { return {(*this)[0], (*this)[1], (*this)[2], (*this)[3]}; }
  struct iterator {
    const CellQuad* q;
    size_t k;
    Vec2 operator*() const { return (*q)[k]; }
    iterator& operator++() {
      ++k;
      return *this;
    }
    bool operator!=(const iterator& o) const { return k != o.k; }
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, 4}; }
};
// x_min, x_max, y_min, y_max, held as floats like the corners and read as doubles.
struct CellBounds {
  std::array<float, 4> v{};
  CellBounds() = default;
  CellBounds(double x0, double x1, double y0, double y1)
      : v{static_cast<float>(x0), static_cast<float>(x1), static_cast<float>(y0), static_cast<float>(y1)} {}
  double operator[](size_t k) const { return v[k]; }
};

// One character cell. A dense page holds a million of these while words are built, so a cell
// keeps what folding and legacy merging change and reads the rest from its glyph record: the
// records (and their clip table) outlive the cells.
struct GlyphCell {
  const TextGlyph* glyph = nullptr;            // the first glyph folded into the cell
  const std::array<float, 4>* clip = nullptr;  // the clip in force, in the list's side table
  std::string text;
  CellQuad quad;
  CellBounds box;
  uint32_t char_count = 1;
  bool ltr : 1 = true;
  bool alive : 1 = true;
  bool merged_ligature : 1 = false;
  bool all_space : 1 = false;
  bool ligature_text : 1 = false;
  bool has_ligature_char : 1 = false;

  bool has_origin() const { return glyph->has_origin; }
  double origin_x() const { return glyph->origin_x; }
  double origin_y() const { return glyph->origin_y; }
  double origin_size() const { return glyph->effective_size; }
  uint64_t font() const { return glyph->font_key; }
  uint64_t glyph_key() const { return glyph->quad_hash; }
  uint32_t show_id() const { return glyph->show_id; }
  bool math_font() const { return glyph->math_font; }
  bool joined() const { return glyph->space_before; }
  uint8_t render_mode() const { return glyph->render_mode; }
  TextStyle style() const { return glyph->style; }
};
inline Clip clip_value(const std::array<float, 4>* c) { return c ? Clip(*c) : Clip(); }

// A glyph cell in a run. The baseline length is kept; direction and height are worked out from
// the cell's corners each time, in the same operations, so they come out the same.
struct RunEntry {
  const GlyphCell* cell = nullptr;
  double width = 0;  // |p1 - p0|
  Vec2 dir() const {
    Vec2 base{cell->quad[1].x - cell->quad[0].x, cell->quad[1].y - cell->quad[0].y};
    return width > 1e-9 ? Vec2{base.x * (1 / width), base.y * (1 / width)} : Vec2{1, 0};
  }
  double height() const {
    auto l = [](Vec2 a, Vec2 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); };
    return (l(cell->quad[3], cell->quad[0]) + l(cell->quad[2], cell->quad[1])) / 2;
  }
  bool is_space() const { return cell->all_space; }
};
using Run = std::vector<RunEntry>;

struct WordPart {
  std::string text;
  bool space_before = false;
};

struct WordCell {
  Clip clip;
  std::string text;
  std::vector<WordPart> parts;
  Quad quad;
  uint64_t font = 0;
  TextStyle style = 0;  // of the first glyph, like `font`
  bool in_place = true;
  bool attached = false;
};

struct TextCell {
  std::string text;
  float left = 0, top = 0, right = 0, bottom = 0;
  // Weight and slant of the cell's first glyph's font (text_style_weight, _italic, _known);
  // 0, unknown, for cells that do not come from the text layer.
  TextStyle style = 0;
};

struct SpaceTable {
  std::vector<std::pair<double, const GlyphCell*>> entries;
};

struct WordsAndLines {
  std::vector<TextCell> lines;
  std::vector<TextCell> words;
};

WordsAndLines build_words_and_lines(const GlyphList& glyphs, float page_height, WordGap word_gap);

// Stages, exposed for the overprint filter and tests.
std::vector<GlyphCell> glyph_cells(const GlyphList& glyphs);
RunEntry make_entry(const GlyphCell& c);
std::pair<std::vector<Run>, std::vector<std::pair<size_t, size_t>>> group_glyphs_into_runs(
    const std::vector<GlyphCell>& cells, bool zero_advance, bool split_overprint);
std::optional<SpaceTable> build_space_table(const std::vector<Run>& runs);
std::pair<std::vector<WordCell>, std::optional<WordCell>> build_words(const Run& run, WordGap word_gap,
                                                                      const std::optional<SpaceTable>& spaces);
double word_gap_threshold(const Run& run, WordGap word_gap, const std::optional<SpaceTable>& table,
                          const std::vector<uint8_t>& mask);
std::vector<uint8_t> letter_spacing_mask(const Run& run);
bool same_line_relaxed(const RunEntry& a, const RunEntry& b);
bool continues_run(const RunEntry& a, const RunEntry& b, bool zero_advance);
bool clip_changes(const GlyphCell& a, const GlyphCell& b);
bool clipped_by(const GlyphCell& c, const std::array<float, 4>& r);
bool partly_clipped(const GlyphCell& c);
double glyph_distance(const GlyphCell& a, const GlyphCell& b);
void append_to_word(WordCell& cell, const std::string& text, bool ltr, const Quad& quad, bool space_before,
                    const Clip& clip);
void finish_word(WordCell& cell);
std::vector<TextCell> finish_text_cells(std::vector<WordCell>& cells, float page_height);
std::vector<TextCell> glyph_cells_to_text_cells(std::vector<GlyphCell>& cells, float page_height);
void dedupe_glyph_cells(std::vector<GlyphCell>& cells);
void remove_marked_items(std::vector<TextCell>& cells, const std::vector<bool>& marks);
void remove_overprinted_glyphs(std::vector<GlyphCell>& cells, bool zero_advance);
WordsAndLines legacy_cells(const std::vector<GlyphCell>& cells, float page_height);

bool is_ligature_text(std::string_view text);
bool is_rtl_text(std::string_view text);
bool has_math_symbol(std::string_view text);
bool is_white_space_char(uint32_t c);

}  // namespace vellith::pdf
