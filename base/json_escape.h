// The escape scan of the JSON writers, for a writer that lays out its own bytes.
#pragma once

namespace base::json {

// The first byte in [p, end) that a quoted JSON string writes escaped (a byte below 0x20, '"' or
// '\\'), or `end` when there is none. Eight bytes are tested at a time.
const char* find_escape(const char* p, const char* end);

}  // namespace base::json
