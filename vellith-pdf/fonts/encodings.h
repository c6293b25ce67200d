// Built-in encodings of simple fonts: the named Latin encodings as glyph-name tables, the code
// page 1252 and Mac Roman maps, the Symbol and ZapfDingbats code tables and widths, and the two
// TeX math encodings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf {

struct CodeName {
  uint8_t code;
  const char* name;
};
struct CodePoint {
  uint8_t code;
  uint32_t value;
};
struct CodeWidth {
  uint32_t code;
  uint32_t width;
};
struct SymbolName {
  const char* name;
  uint32_t value;
};

enum class SymbolKind { None, Symbol, ZapfDingbats };

std::optional<std::span<const CodeName>> encoding_glyph_table(std::string_view name);
std::span<const CodeName> standard_encoding_names();
std::span<const CodeName> symbol_encoding_names();
std::span<const CodeName> zapf_dingbats_encoding_names();
std::span<const SymbolName> symbol_glyph_table();  // sorted by name bytes
std::optional<uint32_t> symbol_code_to_unicode(SymbolKind kind, uint32_t code);
std::span<const CodeWidth> symbol_font_widths(SymbolKind kind);
SymbolKind symbol_kind_of_names(std::span<const std::string_view> names);
// Code page 1252 (no entry for undefined codes and controls).
std::optional<uint32_t> cp1252_to_unicode(uint8_t code);
std::optional<uint32_t> mac_roman_to_unicode(uint8_t code);
const uint32_t* tex_oml_table();  // 128 entries
const uint32_t* tex_oms_table();  // 128 entries

// One name of an Encoding's Differences array with the code it stands at. The readers count the
// code in two ways: `code` is set by an integer and moves on by one after each name (a reader of
// one-byte codes takes its low 8 bits, so 255 wraps to 0); `code_with_reals` is also set by a real,
// truncated toward zero. Codes outside 0..255 are kept for each reader to skip.
struct Difference {
  int64_t code = 0;
  int64_t code_with_reals = 0;
  std::string name;
  uint8_t byte() const { return static_cast<uint8_t>(code); }
};
// The names of a Differences array in array order, read once per font; empty when `array` is
// not an array.
std::vector<Difference> read_differences(const Obj& array);

}  // namespace vellith::pdf
