// Base64 of the standard alphabet ("A-Za-z0-9+/"), padded with "=".
//
// Contract: encode always pads to a multiple of four. decode accepts only the canonical form
// (length a multiple of four, "=" only at the end, unused bits zero) and nothing else, no
// white space either, so a text has one decoding and a tampered one is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// The bytes, or absent when the text is not canonical Base64.
std::optional<std::string> base64_decode(std::string_view text);
// The forgiving reading that data URIs get: spaces, tabs, CR and LF are skipped, reading stops
// at the first "=" and bits left over at the end are dropped; any other character refuses.
std::optional<std::string> base64_decode_lenient(std::string_view text);

}  // namespace base
