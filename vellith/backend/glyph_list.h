// Glyph names of PDF simple fonts to Unicode, from the Adobe Glyph List 2.0 built into the
// program; consulted after the text layer's own smaller tables.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellith {

// None for names not in the list, and always none when the list is not part of the build.
std::optional<uint32_t> glyph_list_code_point(std::string_view name);
// "+"? then 1-8 hex digits; remaps the deprecated angle brackets and Adobe's corporate-use
// extension pieces; none for non-scalars, controls and the private-use range.
std::optional<uint32_t> glyph_code_point_from_hex(std::string_view text);

}  // namespace vellith
