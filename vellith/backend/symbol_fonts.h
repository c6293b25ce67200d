// Symbol-encoded fonts (Symbol, Zapf Dingbats, Wingdings 1-3, Webdings): byte codes and their
// private-use forms U+F020-U+F0FF to real Unicode characters, from the embedded table.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vellith {

// Index 0-5 in the order Symbol, ZapfDingbats, Wingdings, Wingdings 2, Wingdings 3, Webdings.
std::optional<int> symbol_font_table(std::string_view font_name);
std::optional<char32_t> symbol_font_char(int index, char32_t code);
// Lower case with every white-space character removed (the comparison key of font names).
void fold_name(std::string_view text, std::string& out);

using SymbolTables = std::array<std::array<uint32_t, 224>, 6>;
// Parses a table document of the symbol_fonts.json form; the error texts name what is wrong.
std::expected<SymbolTables, std::string> parse_symbol_fonts(std::string_view json);
// True when this build carries the table document.
bool symbol_fonts_available();

}  // namespace vellith
