// Grid helpers for readers that build tables: column counts of spanned rows, the text grid of
// positioned cells, squared ragged rows and the OTSL merge flags.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-core/document.h"

namespace vellith {

struct SpannedCell {
  uint64_t col_span = 1;
  uint64_t row_span = 1;
};

uint64_t count_table_columns(const std::vector<std::vector<SpannedCell>>& rows);

// The table data: the cells and their rows x columns text grid (later cells overwrite earlier
// ones); every other field at its default. Charge the table's cells before calling.
TableRecord fill_table_grid(std::vector<ExplicitCell> cells, uint64_t rows, uint64_t columns);

std::vector<std::vector<std::string>> pad_grid_rows(std::vector<std::vector<std::string>> grid, uint64_t columns);

std::vector<bool> otsl_up_flags(const std::vector<std::string>& tokens);
std::vector<bool> otsl_left_flags(const std::vector<std::string>& tokens);

}  // namespace vellith
