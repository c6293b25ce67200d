// Small routines the HWP reader (HWP 5 compound files and HWPX packages) and the MacWrite and
// Word for Macintosh reader share: record bodies cut into fixed-size values, section member
// names, the compound-file error text, Macintosh text cleaning and piece-table positions.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellith::legacy {

// A character shape record body as (position, shape id) pairs, 8 bytes each, little-endian; a
// trailing partial pair is ignored.
std::vector<std::pair<std::uint32_t, std::uint32_t>> hwp_char_shape_pairs(std::span<const std::uint8_t> body);

// The bytes as little-endian 16-bit units; a trailing odd byte is ignored.
std::vector<std::uint16_t> hwp_u16_units(std::span<const std::uint8_t> bytes);

// Why an input could not be opened as a compound file: "{context}: damaged compound file
// (truncated or corrupt)" when it carries the compound-file signature, else "{context}: not a
// compound file".
std::string compound_file_error_text(std::string_view context, std::span<const std::uint8_t> bytes);

// The number of an HWPX section member ("Contents/section12.xml" gives 12) and the name.
std::optional<std::pair<std::uint32_t, std::string>> hwpx_section_number(std::string_view member);

// Appends the text with control characters (below U+0020 and U+007F to U+009F) as spaces.
void mac_sanitize_text(std::string_view text, std::string& out);

// The big-endian character positions of piece-table entries first..last (inclusive) at
// base + 3 + 4 i; none when any of them lies beyond the body.
std::optional<std::vector<std::uint32_t>> mac_piece_positions(std::span<const std::uint8_t> body, std::uint64_t base,
                                                              std::uint64_t first, std::uint64_t last);

}  // namespace vellith::legacy
