// Lotus 1-2-3 worksheets (the older and the newer record forms) and Works spreadsheets: cell
// values only, each sheet's cells cut into tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellith/backend/registry.h"

namespace vellith::sheets {

struct LotusRecord {
  uint16_t type = 0;
  std::string_view data;
};

// The record at `pos` (16-bit type, 16-bit length, data) and `pos` moved past it; none when
// fewer than 4 bytes remain or the data would run past the end.
std::optional<LotusRecord> next_lotus_record(std::string_view bytes, std::size_t& pos);

// Label bytes as text: cut at the first zero byte, control bytes other than the tab dropped,
// Windows-1252 above 0x7F.
std::string lotus_label_text(std::string_view bytes);
// The 10-byte extended number of the newer form; none for a code that names no value.
std::optional<std::string> lotus_extended_number_text(std::string_view ten);
std::string lotus_small_number_text(uint16_t v);
double lotus_compressed_number(std::string_view four);
double works_packed_number(std::string_view four);

}  // namespace vellith::sheets

namespace vellith {
ReaderOutcome lotus_convert(const ConvertSource& source);
ReaderOutcome route_lotus(ReaderContext& c);
}  // namespace vellith
