/*
 * Turns the tag sequence and hidden vectors of a decoded table into cells with a grid position,
 * spans, a box and a class. The last function drives the rest: a rejected or cell-less decode ends
 * early with an empty table, otherwise the box head runs chunk by chunk, its boxes are merged over
 * horizontal spans, and the grid layout hands them out. Boxes and tags are paired by position
 * alone, so every step has to keep the order in which cells were decoded.
 */
#include "vellith-pdf/table/structure.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "vellith-pdf/table/scores.h"

namespace vellith::pdf::table {

std::optional<std::string> validate_table_tags(std::span<const uint64_t> tags, size_t limit) {
  if (tags.empty()) return std::nullopt;
  if (std::find(tags.begin(), tags.end(), otsl::kNl) == tags.end()) return "the predicted structure has no row break";
  // The test on limit keeps the unsigned subtraction from wrapping. With a limit of 10, eight tags
  // that do not end in a row break are rejected, while seven pass.
  if (limit >= 2 && tags.size() >= limit - 2 && tags.back() != otsl::kNl)
    return fmt::format("the predicted structure hit the {}-step decode limit", limit);
  return std::nullopt;
}

std::optional<std::string> structure_reject_reason(const TableDecodeState& state) {
  if (state.row_tags >= kMaxRowTags) return fmt::format("no row break in {} tags", kMaxRowTags);
  return validate_table_tags(state.recorded_tags, kMaxDecodeSteps);
}

void report_discarded_structure(size_t tag_count, const std::string& reason) {
  std::string line = fmt::format(
      "vellith-pdf: tableformer: discarding a predicted structure of {} tags because {}; geometric table fallback\n",
      tag_count, reason);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

MergedBoxes merge_span_boxes(const std::vector<CellBox>& boxes, const std::vector<uint64_t>& classes,
                             const std::map<uint64_t, int64_t>& span_ends) {
  MergedBoxes out;
  const size_t n = boxes.size();
  if (n == 0) return out;
  // Marks boxes that close a span, since the merged box already covers them. An end that is
  // negative or out of range marks nothing.
  std::vector<bool> skip(n, false);
  for (const auto& [start, end] : span_ends)
    if (end >= 0 && static_cast<uint64_t>(end) < n) skip[static_cast<size_t>(end)] = true;
  auto class_of = [&](size_t i) { return i < classes.size() ? classes[i] : uint64_t{2}; };
  for (size_t i = 0; i < n; ++i) {
    auto it = span_ends.find(i);
    if (it != span_ends.end()) {
      int64_t e = it->second;
      // An end that is negative or past the last box is taken as the last box; n is at least 1
      // here, so n - 1 cannot wrap.
      size_t j = (e < 0 || static_cast<uint64_t>(e) > n - 1) ? n - 1 : static_cast<size_t>(e);
      const CellBox& a = boxes[i];
      const CellBox& b = boxes[j];
      float left = a[0] - a[2] / 2;
      float top = std::min(b[1] - b[3] / 2, a[1] - a[3] / 2);
      // Runs from the left edge of a to the right edge of b: centres 0.2 and 0.6, both 0.2 wide,
      // give left 0.1, width 0.6 and a new centre of 0.4.
      float new_w = (b[0] + b[2] / 2) - left;
      float new_h = (b[1] + b[3] / 2) - (a[1] - a[3] / 2);
      out.boxes.push_back({left + new_w / 2, top + new_h / 2, new_w, new_h});
      out.classes.push_back(class_of(i));
    } else if (!skip[i]) {
      out.boxes.push_back(boxes[i]);
      out.classes.push_back(class_of(i));
    }
  }
  return out;
}

TableStructure build_table_cells(std::span<const uint64_t> tags, const std::vector<CellBox>& boxes,
                                 const std::vector<uint64_t>& classes) {
  // Starts with one open row, so a closing row break leaves an empty last row, which yields no
  // cells.
  std::vector<std::vector<uint64_t>> rows(1);
  for (uint64_t t : tags) {
    if (t == otsl::kNl)
      rows.emplace_back();
    else
      rows.back().push_back(t);
  }
  auto makes_cell = [](uint64_t t) {
    using namespace otsl;
    return t == kEcel || t == kFcel || t == kXcel || t == kChed || t == kRhed || t == kSrow;
  };
  TableStructure cells;
  size_t k = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (!makes_cell(row[c])) continue;
      TableStructureCell cell;
      cell.row = r;
      cell.column = c;
      cell.tag = row[c];
      cell.colspan = 1;
      for (size_t x = c + 1; x < row.size() && (row[x] == otsl::kLcel || row[x] == otsl::kXcel); ++x) ++cell.colspan;
      cell.rowspan = 1;
      // Rows may differ in length, so c is checked against each lower row before it is read.
      for (size_t y = r + 1;
           y < rows.size() && c < rows[y].size() && (rows[y][c] == otsl::kUcel || rows[y][c] == otsl::kXcel); ++y)
        ++cell.rowspan;
      // k counts cells over the whole table, not per row. When the head gave too few boxes the
      // cell stays, with a zero box and class 2.
      cell.box = k < boxes.size() ? boxes[k] : CellBox{0, 0, 0, 0};
      cell.cell_class = k < classes.size() ? classes[k] : 2;
      cells.push_back(cell);
      ++k;
    }
  }
  return cells;
}

std::expected<TableStructure, std::string> predict_table_cell_boxes(TableDecodeState& state, const BoxHeadRun& head) {
  if (auto reason = structure_reject_reason(state)) {
    report_discarded_structure(state.recorded_tags.size(), *reason);
    // A rejected structure is an empty success; the error branch is kept for a failing head.
    return TableStructure{};
  }
  if (state.cell_count == 0) return TableStructure{};
  std::vector<float> hidden = std::move(state.cell_hidden);
  state.cell_hidden.clear();
  std::vector<CellBox> boxes;
  std::vector<uint64_t> classes;
  // A chunk is a whole number of hidden vectors, so no vector is split between two runs.
  constexpr size_t chunk = kBoxHeadRows * kHiddenWidth;
  for (size_t at = 0; at < hidden.size(); at += chunk) {
    size_t len = std::min(chunk, hidden.size() - at);
    size_t rows = len / kHiddenWidth;
    if (rows == 0) break;
    auto out = head(std::span<const float>(hidden.data() + at, rows * kHiddenWidth), rows);
    if (!out) return std::unexpected(out.error());
    for (size_t i = 0; i + 4 <= out->boxes.size(); i += 4)
      boxes.push_back({out->boxes[i], out->boxes[i + 1], out->boxes[i + 2], out->boxes[i + 3]});
    for (size_t i = 0; i + 3 <= out->classes.size(); i += 3)
      classes.push_back(argmax_last(std::span<const float>(out->classes.data() + i, 3)));
  }
  MergedBoxes merged = merge_span_boxes(boxes, classes, state.span_ends);
  return build_table_cells(state.recorded_tags, merged.boxes, merged.classes);
}

}  // namespace vellith::pdf::table
