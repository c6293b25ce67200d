// Readers of the VELLITH_* environment variables. Every converter setting is read through these,
// so "set", "empty", "off" and a number mean the same everywhere.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellith {

// Value trimmed of Unicode white space; none when absent, not UTF-8 or blank.
std::optional<std::string> env_string(const char* name);
// Off when absent, blank, "0", or "no"/"off"/"false" in any ASCII case; on for anything else.
bool env_flag(const char* name);
// Optional "+" then ASCII digits, no overflow; anything else is none. Zero is returned as 0.
std::optional<uint64_t> env_usize(const char* name);
// A finite number > 0; any other set value warns on stderr (every call) and gives none.
std::optional<float> env_positive_f32(const char* name);
// VELLITH_DEBUG, read once per process.
bool debug_enabled();

// Unicode White_Space trimming of UTF-8 text (the set the environment readers use).
std::string_view trim_unicode_space(std::string_view text);
bool is_unicode_space(char32_t c);

}  // namespace vellith
