// Row ids, version hashes and the two time-text forms that store rows carry.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::store {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// 26 characters of Crockford base32: 48 bits of milliseconds, then 80 random bits.
std::string new_ulid();
// "<prefix>-<ULID>", the ULID drawn afresh.
std::string version_hash(std::string_view prefix);

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z", the fraction the nanoseconds without trailing zeros.
std::string format_rfc3339(SysTime t);
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00".
std::string format_offset_form(SysTime t);
// A time outside the years 0000..9999 gives the epoch text.
std::string now_rfc3339();
std::string now_offset_form();

}  // namespace zelto::store
