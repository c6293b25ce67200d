// OTSL tags, the table-structure vocabulary of the tag decoder, and the decode state of one table:
// the corrections applied to each predicted tag, which decoder hidden states are kept for cell
// boxes, the horizontal-span bookkeeping and the row-length limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace vellith::pdf::table {

namespace otsl {
inline constexpr uint64_t kStart = 2;
inline constexpr uint64_t kEnd = 3;
inline constexpr uint64_t kEcel = 4;   // empty cell
inline constexpr uint64_t kFcel = 5;   // filled cell
inline constexpr uint64_t kLcel = 6;   // continues the cell to its left
inline constexpr uint64_t kUcel = 7;   // continues the cell above
inline constexpr uint64_t kXcel = 8;   // continues left and above
inline constexpr uint64_t kNl = 9;     // end of the row
inline constexpr uint64_t kChed = 10;  // column header
inline constexpr uint64_t kRhed = 11;  // row header
inline constexpr uint64_t kSrow = 12;  // section row
}  // namespace otsl

inline constexpr size_t kHiddenWidth = 512;      // decoder hidden state and cache row width
inline constexpr size_t kMaxDecodeSteps = 1024;  // decoder steps per table (layer caches hold 1024 tokens)
inline constexpr uint64_t kMaxRowTags = 256;     // a row this long without a break ends the table

struct TableDecodeState {
  std::vector<uint64_t> sequence{otsl::kStart};  // start tag, then every recorded tag
  std::vector<uint64_t> recorded_tags;
  std::vector<float> cell_hidden;  // retained hidden vectors, one after another
  uint64_t cell_count = 0;
  std::map<uint64_t, int64_t> span_ends;  // span-opening cell -> next retained cell, -1 while none
  uint64_t span_start = 0;
  uint64_t row_tags = 0;  // tags since the last row break
  bool after_ucel = false;
  bool skip_next = true;
  bool in_lcel_run = false;
};

TableDecodeState new_table_decode_state();
std::vector<TableDecodeState> new_table_decode_states(size_t n);

// Applies one predicted tag; false when the table is finished (end tag, or a 256-tag row).
bool push_table_tag(TableDecodeState& state, uint64_t tag, std::span<const float> hidden);

}  // namespace vellith::pdf::table
