// The flat block renderer: the block content of a Word part, element by element, into the flat
// node list the Markdown export reads. It runs beside the item-tree walk with state of its own.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/docx/paragraph_facts.h"

namespace vellith::docx {

struct OpenListLevel {
  std::string num_id;
  int64_t ilvl = 0;
  int64_t indent = 0;
  uint8_t level = 0;
};

// One per part (body, each header or footer, each rich table cell).
struct BlockRenderState {
  bool list_active = false;
  int64_t base_level = 0;
  std::vector<OpenListLevel> open_lists;
  std::optional<std::string> last_num_id;
  CounterMap list_counters;
  std::map<uint8_t, int64_t> heading_counters;
  CounterMap marker_counters;
  int64_t last_indent = 0;
  bool heading_seen = false;
  uint8_t last_level = 0;
};

// Counts one item of (num_id, ilvl): a new counter starts at the level's start; deeper levels of
// the list go back to 0.
void advance_list_counter(CounterMap& counters, const NumberingTable& t, const std::string& num_id, int64_t ilvl);
// Sets the counter; deeper levels whose text shows this level go back to 0.
void set_list_counter(CounterMap& counters, const NumberingTable& t, int64_t value, const std::string& num_id,
                      int64_t ilvl);
// The number a paragraph of its own style carries in front of its text ("Article 2.1"); none
// when the paragraph is an ordinary list item.
std::optional<std::string> numbered_paragraph_marker(CounterMap& counters, const NumberingTable& t,
                                                     const std::string& num_id, int64_t ilvl,
                                                     std::string_view style_id);

// A row holding a revision mark ("ins" or "del") in its row properties.
bool row_has_revision_mark(const XmlDocument& d, uint32_t row, std::string_view name);

void render_docx_block(const ParagraphFacts& facts, uint32_t element, BlockRenderState& state,
                       std::vector<DocNode>& nodes);
void render_docx_paragraph(const ParagraphFacts& facts, uint32_t p, BlockRenderState& state,
                           std::vector<DocNode>& nodes, bool in_cell);
std::optional<TableRecord> docx_table_grid(const ParagraphFacts& facts, uint32_t tbl, bool text_only);

// Removes the blank text nodes standing between two items of one list.
void drop_blank_text_between_list_items(std::vector<DocNode>& nodes);

// The Markdown inline text of runs: neighbours of one style merged, the whole trimmed.
std::string paragraph_markdown_text(std::vector<InlineRun> runs);
std::string format_run_markdown(std::string_view text, const TextFormatting& f, const std::optional<std::string>& link);

}  // namespace vellith::docx
