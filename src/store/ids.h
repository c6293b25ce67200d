// Row ids, version hashes and the two time-text forms that store rows carry, as the store
// names them; the base layer makes them.
#pragma once

#include <string>
#include <string_view>

#include "base/ids.h"
#include "base/time.h"

namespace zelto::store {

using SysTime = base::SystemTime;

// 26 characters of Crockford base32: 48 bits of milliseconds, then 80 random bits.
inline std::string new_ulid() { return base::new_ulid(); }
// "<prefix>-<ULID>", the ULID drawn afresh.
inline std::string version_hash(std::string_view prefix) { return base::new_version_hash(prefix); }
// "YYYY-MM-DDTHH:MM:SS[.fraction]Z", the fraction the nanoseconds without trailing zeros.
inline std::string format_rfc3339(SysTime t) { return base::format_rfc3339(t); }
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00".
inline std::string format_offset_form(SysTime t) { return base::format_rfc3339_offset(t); }
inline std::string now_rfc3339() { return base::now_rfc3339(); }
inline std::string now_offset_form() { return base::now_rfc3339_offset(); }
inline SysTime clock_now() { return base::now(); }

}  // namespace zelto::store
