// Wall-clock time and its RFC 3339 texts.
//
// Contract: now() reads the system clock unless a test clock is set (process-wide, thread-safe).
// format_rfc3339 writes "YYYY-MM-DDTHH:MM:SS[.fraction]Z" with the nanoseconds cut of trailing
// zeros; format_rfc3339_offset writes the fraction as exactly 3, 6 or 9 digits (the shortest
// holding every non-zero digit, none on a whole second) and "+00:00". Both return
// "1970-01-01T00:00:00Z" / "1970-01-01T00:00:00+00:00" for years outside 0000..9999.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

SystemTime now();
// Fixes the clock for tests; std::nullopt returns to the system clock.
void set_test_clock(std::optional<SystemTime> t);
// Moves a fixed test clock forward (no effect on the system clock).
void advance_test_clock(std::chrono::nanoseconds d);

// Sets a fixed clock for the lifetime of the object.
class ScopedTestClock {
 public:
  explicit ScopedTestClock(SystemTime t) { set_test_clock(t); }
  ~ScopedTestClock() { set_test_clock(std::nullopt); }
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;
};

std::string format_rfc3339(SystemTime t);
std::string format_rfc3339_offset(SystemTime t);
std::string now_rfc3339();
std::string now_rfc3339_offset();

// Parses RFC 3339 date-time text: "T" or "t" (or one space) between date and time, an optional
// fraction of any length (nanosecond precision kept), "Z"/"z" or a "+HH:MM"/"-HH:MM" offset.
// Absent for anything else, including out-of-range fields.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch (negative before it).
std::int64_t unix_millis(SystemTime t);
SystemTime from_unix_millis(std::int64_t ms);

}  // namespace base
