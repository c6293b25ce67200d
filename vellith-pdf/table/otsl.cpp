/*
 * Folds the decoder's tag stream into one table's state, one push per step. A tag is corrected
 * first, then decides whether its hidden vector is kept, then sets the flags that judge the next
 * tag. cell_count advances with every kept vector, so span keys and ends are positions among those
 * vectors.
 */
#include "vellith-pdf/table/otsl.h"

namespace vellith::pdf::table {

TableDecodeState new_table_decode_state() { return TableDecodeState{}; }

std::vector<TableDecodeState> new_table_decode_states(size_t n) { return std::vector<TableDecodeState>(n); }

namespace {
bool is_retained_cell_tag(uint64_t t) {
  using namespace otsl;
  return t == kEcel || t == kFcel || t == kUcel || t == kNl || t == kChed || t == kRhed || t == kSrow;
}
}  // namespace

bool push_table_tag(TableDecodeState& s, uint64_t t, std::span<const float> hidden) {
  using namespace otsl;
  // A span cannot continue across a vertical one: after ucel both lcel and xcel start a cell.
  if (t == kXcel)
    t = s.after_ucel ? kFcel : kLcel;
  else if (t == kLcel && s.after_ucel)
    t = kFcel;
  if (t == kEnd) return false;

  if (!s.skip_next && is_retained_cell_tag(t)) {
    s.cell_hidden.insert(s.cell_hidden.end(), hidden.begin(), hidden.end());
    // From a fresh state, take fcel fcel lcel lcel fcel: the first is skipped, the second is cell
    // 0, the first lcel opens cell 1 with end -1, the next adds nothing, and the last is cell 2,
    // so span_ends[1] becomes 2.
    if (s.in_lcel_run) s.span_ends[s.span_start] = static_cast<int64_t>(s.cell_count);
    ++s.cell_count;
  }
  if (t == kLcel) {
    if (!s.in_lcel_run) {
      s.cell_hidden.insert(s.cell_hidden.end(), hidden.begin(), hidden.end());
      s.in_lcel_run = true;
      s.span_start = s.cell_count;
      s.span_ends[s.span_start] = -1;
      ++s.cell_count;
    }
  } else {
    s.in_lcel_run = false;
  }
  s.after_ucel = t == kUcel;
  s.skip_next = t == kUcel || t == kXcel || t == kNl;

  s.recorded_tags.push_back(t);
  s.sequence.push_back(t);
  s.row_tags = t == kNl ? 0 : s.row_tags + 1;
  return s.row_tags < kMaxRowTags;
}

}  // namespace vellith::pdf::table
