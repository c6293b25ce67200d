// Binary OOXML workbooks (a package with xl/workbook.bin): the sheet list, shared strings and
// worksheet cells from their binary record streams, cut into tables sheet by sheet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellith/backend/registry.h"

namespace vellith::sheets {

struct Biff12Record {
  uint32_t type = 0;
  std::string_view data;
};

// The record at `pos` (type in one or two bytes, length in one to four, seven bits each), and
// `pos` moved past it; none at the end of the stream or when a header or body runs past it.
std::optional<Biff12Record> next_biff12_record(std::string_view stream, std::size_t& pos);

// A length-prefixed UTF-16LE string at `at` (32-bit count of code units); `at` moved past it.
// None when it runs past the data; a null string (count 0xFFFFFFFF) reads as empty.
std::optional<std::string> read_wide_string(std::string_view data, std::size_t& at);

}  // namespace vellith::sheets

namespace vellith {
// Called by xlsx_convert for packages that hold a binary workbook part.
ReaderOutcome xlsb_convert(const ConvertSource& source);
}  // namespace vellith
