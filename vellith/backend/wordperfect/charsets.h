// Extended characters: a character set and a character number give a code point.
#pragma once
#include <cstdint>

namespace vellith::wp {

// `version` 5 for 5.x documents, 6 for 6.x and later; unmapped characters are a space.
char32_t wp_extended_char(int version, std::uint8_t set, std::uint8_t c);

}  // namespace vellith::wp
