// SipHash-1-3 with 64-bit keys, for the font key and the glyph corner hash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellith::pdf {

uint64_t siphash13(const void* data, size_t len, uint64_t k0 = 0, uint64_t k1 = 0);

// Hashes a length-prefixed byte string the way the font key needs it.
uint64_t hash_length_prefixed(const void* data, size_t len);

}  // namespace vellith::pdf
