// Reading converter tunables from the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellith {

// The variable's value as a 64-bit unsigned number, read at each call: surrounding white
// space trimmed, then one optional "+" and decimal digits that fit in 64 bits. Anything
// else, an unset variable or an empty value gives none.
std::optional<std::uint64_t> env_u64_2(const char* name);

// The same rules applied to a text.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

}  // namespace vellith
