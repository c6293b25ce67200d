// Glyph names to Unicode: fixed tables for the frequent and TeX names, the Symbol and
// ZapfDingbats names, the glyph list data file, and the uniXXXX / uXXXX forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellith::pdf {

std::optional<uint32_t> glyph_name_to_unicode(std::string_view name);
std::optional<uint32_t> symbol_glyph_lookup(std::string_view name);
std::optional<uint32_t> tex_glyph_name_lookup(std::string_view name);
std::optional<uint32_t> tex_delimiter_base(std::string_view name);
std::string join_ligature_name(std::string_view name);
// Text of a glyph name found in an embedded font program; none for .notdef and glyph-index names.
std::optional<std::string> font_glyph_name_text(std::string_view name);

// UTF-8 helpers shared by the text layer.
void append_utf8(std::string& out, uint32_t cp);
bool valid_utf8(std::string_view s);
std::string utf8_lossy(std::string_view s);  // invalid sequences become U+FFFD
// Decodes one scalar at `pos`, advancing it; invalid bytes give U+FFFD.
uint32_t next_utf8(std::string_view s, size_t& pos);
size_t utf8_count(std::string_view s);

}  // namespace vellith::pdf
