// Environment variables. Reading only; the process environment is never changed from here.
//
// Every setting the programs read goes through these, so "unset", "blank", "off" and a number
// mean the same everywhere. Values are read at each call; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The variable's raw value; absent when unset (an empty value is present and empty).
std::optional<std::string> env(std::string_view name);
std::string env_or(std::string_view name, std::string_view fallback);
// The raw value when it is set and not empty.
std::optional<std::string> env_nonempty(std::string_view name);

// The value trimmed of Unicode white space; none when unset, not valid UTF-8 or blank.
std::optional<std::string> env_string(std::string_view name);
// Off when unset, not UTF-8, blank, "0", or "no"/"off"/"false" in any ASCII case; else on.
bool env_flag(std::string_view name);
// `parse_u64_text` of the value; none when unset or not valid UTF-8.
std::optional<std::uint64_t> env_u64(std::string_view name);

// Unicode white space trimmed, then one optional "+" and decimal digits that fit in 64 bits;
// anything else (empty, a sign alone, "-", other characters, overflow) is none.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

}  // namespace base
