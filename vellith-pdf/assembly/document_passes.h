// Passes over a PDF document's whole node list, after its pages were assembled:
// texts that a column or page break split are joined again, and section headers
// get their levels.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/doc/document_objects.h"

namespace vellith::pdf::assembly {

// A paragraph that a page break cut mid-sentence (it ends in a lower-case letter, a comma or a
// hyphen) and the next text, starting in lower case, become one text at the first one's place,
// past the furniture, footnotes and floats between them. When both are placed, the second part's
// place stays as a second provenance entry. `join_within_pages` joins without a page break too
// (the text-layer-only road, whose page blocks are not model regions).
void join_continued_texts(std::vector<DocNode>& nodes, bool join_within_pages);

struct HeadingLevelOptions {
  bool use_outline = true, use_numbering = true;
  uint8_t max_level = 6;
  float outline_match = 0.8f;
  bool use_font_size = true, use_font_style = true;
  float size_step_ratio = 0.05f;  // a drop of more than this share opens a new size tier
  // The order of numbering styles and keyword families (none: the built-in order), and the
  // caller's extra keyword families and number words.
  std::optional<std::vector<std::string>> numbering_schemes;
  std::map<std::string, std::vector<std::string>> numbering_keywords;
  std::vector<std::string> number_words;
};

// A heading (or, for the outline, a list item) the levels are worked out for: its text as the node
// stores it, its place in the node list, the page it is on (0 before the first page marker) and
// its box in page points (origin top left) when the node has one and the page size is known.
struct HeadingCandidate {
  std::string text;
  size_t node = 0;
  uint64_t page = 0;
  bool has_box = false;
  float left = 0, top = 0, right = 0, bottom = 0;
  bool from_list_item = false;
};
// An enumerated list item reads "2. Methods" (its number, a full stop, a space, its text).
std::vector<HeadingCandidate> collect_heading_candidates(std::span<const DocNode> nodes, bool include_list_items);

// One painted glyph of a page that holds a heading: box in page points (origin top left), its
// size and, when the font says, its weight class (0 light or regular, 1 medium, 2 bold) and slant.
struct StyledGlyphBox {
  float left = 0, top = 0, right = 0, bottom = 0;
  float font_size = 0;
  uint8_t weight_class = 0;
  bool italic = false, style_known = false;
};
using HeadingGlyphs = std::map<uint64_t, std::vector<StyledGlyphBox>>;

// Section header levels: from the outline (bookmarks) where a heading matches an entry (a list
// item it matches becomes a heading), else from its numbering style and depth ("Chapter 3" above
// "3.1", "2" level 1 when "1", "2" run in sequence), else from the size (then weight, slant and
// capitals) of its glyphs, larger first; a heading none places keeps its level.
void build_heading_hierarchy(std::vector<DocNode>& nodes, std::span<const OutlineEntry> outline,
                             const HeadingLevelOptions& options, const HeadingGlyphs& glyphs = {});

// The pages (from 1, ascending, each once) that hold a heading node.
std::vector<uint64_t> heading_pages(std::span<const DocNode> nodes);
// The non-space glyphs of those pages of the PDF with their font's weight and slant (unknown for
// a font whose name and descriptor say nothing of them); an unreadable PDF gives none.
HeadingGlyphs heading_page_glyphs(const std::string& pdf_bytes, const std::optional<std::string>& password,
                                  std::span<const uint64_t> pages);

}  // namespace vellith::pdf::assembly
