// A decoded table's structure: the checks that reject structures that cannot be right, the
// cell boxes from the box head (merged over horizontal spans), and the cells laid out on the
// grid with their spans.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vellith-pdf/table/otsl.h"

namespace vellith::pdf::table {

using CellBox = std::array<float, 4>;  // cx, cy, w, h as fractions of the table crop

struct TableStructureCell {
  uint64_t row = 0, column = 0, colspan = 1, rowspan = 1;
  uint64_t tag = otsl::kFcel;
  uint64_t cell_class = 2;  // box-head class 0..2; 2 when the head gave none
  CellBox box{0, 0, 0, 0};
};
using TableStructure = std::vector<TableStructureCell>;

inline constexpr size_t kBoxHeadRows = 256;  // hidden vectors per box-head run

// None when the tags pass; else why not.
std::optional<std::string> validate_table_tags(std::span<const uint64_t> tags, size_t limit);
// The whole reject check of a finished decode (row limit first, then the tag checks).
std::optional<std::string> structure_reject_reason(const TableDecodeState& state);
// Written (once per rejected table) before the table falls back to geometric reconstruction.
void report_discarded_structure(size_t tag_count, const std::string& reason);

struct MergedBoxes {
  std::vector<CellBox> boxes;
  std::vector<uint64_t> classes;
};
MergedBoxes merge_span_boxes(const std::vector<CellBox>& boxes, const std::vector<uint64_t>& classes,
                             const std::map<uint64_t, int64_t>& span_ends);

TableStructure build_table_cells(std::span<const uint64_t> tags, const std::vector<CellBox>& boxes,
                                 const std::vector<uint64_t>& classes);

// Raw outputs of one box-head run over `rows` hidden vectors.
struct BoxHeadOutput {
  std::vector<float> boxes;    // 4 a row
  std::vector<float> classes;  // 3 a row
};
using BoxHeadRun = std::function<std::expected<BoxHeadOutput, std::string>(std::span<const float> tag_h, size_t rows)>;

// The cell-box stage of one decoded table: reject check, the head over the retained hidden
// vectors 256 at a time, span merging, grid layout. Consumes the state's hidden vectors.
std::expected<TableStructure, std::string> predict_table_cell_boxes(TableDecodeState& state, const BoxHeadRun& head);

}  // namespace vellith::pdf::table
