// Built-in encodings of simple fonts: the named Latin encodings as glyph-name tables, the code
// page 1252 and Mac Roman maps, the Symbol and ZapfDingbats code tables and widths, and the two
// TeX math encodings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

}  // namespace vellith::pdf
