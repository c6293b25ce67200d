// Words and lines: glyph records become glyph cells, overprinted copies go, cells group into
// runs along a baseline, runs are cut into words at an adaptive gap, and words and lines leave
// as text cells in top-left page coordinates.
#pragma once

#include <array>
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

struct GlyphCell {
  std::optional<std::array<float, 3>> origin;  // x, y, size
  Clip clip;
  uint32_t char_count = 1;
  std::string text;
  Quad quad;
  uint64_t font = 0;
  std::array<double, 4> box{};  // x_min, x_max, y_min, y_max
  uint64_t glyph_key = 0;
  uint32_t show_id = 0;
  bool ltr = true;
  bool alive = true;
  bool merged_ligature = false;
  bool all_space = false;
  bool ligature_text = false;
  bool has_ligature_char = false;
  bool math_font = false;
  bool joined = false;
  uint8_t render_mode = 0;
  TextStyle style = 0;  // the glyph's font style (the first glyph's, when folded)
};

struct RunEntry {
  const GlyphCell* cell = nullptr;
  Vec2 dir{1, 0};
  double width = 0;
  double height = 0;
  bool is_space = false;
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
