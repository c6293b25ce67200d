// SipHash-1-3 with 64-bit keys: the font key of the PDF text layer and the change-detection hash
// of workspace files and research texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace base {

std::uint64_t siphash13(std::string_view message, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// SipHash-1-3 (zero key) over the byte count (8 bytes, little-endian) followed by the bytes.
std::uint64_t siphash13_length_prefixed(std::string_view bytes);

}  // namespace base
