// Bounds on the work one input can cause: XML nesting depth, package part sizes, table cells.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vellith/error.h"

namespace vellith {

class ZipArchive;

// VELLITH_MAX_XML_DEPTH (default 512), read once per process.
uint64_t max_xml_depth();
// VELLITH_ODS_MAX_REPEATED_CELLS (default 100,000), read once per process.
uint64_t ods_max_repeated_cells();
// VELLITH_MAX_PART_BYTES (default 512 MiB), read at every call.
uint64_t max_part_bytes();

// Scans the text once; fails with "{name}: XML nested deeper than {limit} elements (VELLITH_MAX_XML_DEPTH)".
std::expected<void, ConvertError> xml_depth_guard(std::string_view xml_text, std::string_view name);
std::expected<void, ConvertError> xml_depth_guard(std::string_view xml_text, std::string_view name, uint64_t limit);
// The same scan over one piece of a document, `depth` elements deep where the piece starts and
// left at the depth where it ends. Pieces cut between two pieces of markup scan as the whole does.
std::expected<void, ConvertError> xml_depth_guard(std::string_view xml_text, std::string_view name, uint64_t limit,
                                                  uint64_t& depth);

// The part as UTF-8 text under the part cap and the depth guard; none otherwise.
std::optional<std::string> read_part_limited(const ZipArchive& package, std::string_view part_name);

struct LimitExceeded {
  std::string message;
  std::string_view variable;
  uint64_t limit = 0;
  uint64_t value = 0;
};
std::string limit_exceeded_text(const LimitExceeded& e);

struct TableCellBudget {
  uint64_t per_table = 1'000'000;
  uint64_t total = 5'000'000;
  uint64_t used = 0;
};
TableCellBudget table_cell_budget();
std::expected<void, LimitExceeded> charge_table_cells(TableCellBudget& budget, std::string_view label, uint64_t rows,
                                                      uint64_t columns);

}  // namespace vellith
