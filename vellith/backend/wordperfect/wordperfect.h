// WordPerfect 5.x and 6.x documents: the file header, and the function-code streams of the two
// generations read into paragraphs with character attributes and simple tables.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/registry.h"

namespace vellith {

// Defines the state that one conversion shares between the header check, the parser for its
// generation and the functions that build nodes. A parser sets attributes, appends text, and
// reports breaks, cells and rows; the functions move pending runs into document or table.
// finish_wp_document must come last, or the open table and the last paragraph are lost.
struct WpAttributes {
  std::uint8_t bold = 0, italic = 0, underline = 0, strike = 0;
  std::uint8_t script = 0;  // 0 baseline, 1 subscript, 2 superscript
  bool operator==(const WpAttributes&) const = default;
};

struct WpRun {
  std::string text;
  WpAttributes attributes;
};

struct WpBuilder {
  VellithDocument document;
  std::vector<WpRun> pending;
  WpAttributes attributes;
  bool suppressed = false;
  // Engaged only while a table is open; breaks, cells and row ends choose their behaviour by it.
  std::optional<std::vector<std::vector<std::string>>> table;
  std::vector<std::string> row;
  // Span and skip belong to the cell that will be closed next, not to the last one stored in row.
  std::uint64_t span = 1;
  bool skip = false;
  bool cell_open = false;
};

void append_wp_text(WpBuilder& b, std::string_view text);
void wp_soft_break(WpBuilder& b);
void wp_hard_break(WpBuilder& b);
void wp_end_paragraph(WpBuilder& b);
std::string render_wp_runs(const std::vector<WpRun>& runs);
void wp_cell_start(WpBuilder& b, std::uint64_t span, bool skip);
void wp_close_cell(WpBuilder& b, std::uint64_t span, bool skip);
void wp_row_end(WpBuilder& b);
void wp_row_break(WpBuilder& b, std::uint64_t span, bool skip);
void wp_end_table(WpBuilder& b);
void finish_wp_document(WpBuilder& b);

void parse_wp5_document(std::string_view area, WpBuilder& b);
void parse_wp6_document(std::string_view area, WpBuilder& b);
struct WpCellSpan {
  std::uint64_t span = 1;
  bool skip = false;
};
WpCellSpan wp6_cell_span(std::string_view group);

ReaderOutcome wordperfect_convert(const ConvertSource& source);
ReaderOutcome route_wordperfect(ReaderContext& c);

}  // namespace vellith
