// ToUnicode CMaps: a tolerant reader of the bfchar and bfrange sections (no PostScript).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellith::pdf {

using ToUnicodeMap = std::unordered_map<uint32_t, std::string>;

ToUnicodeMap tounicode_cmap(std::string_view bytes);
std::optional<std::vector<uint16_t>> hex_token_units(std::string_view token);
std::optional<std::string> decode_utf16_units(const std::vector<uint16_t>& units);

}  // namespace vellith::pdf
