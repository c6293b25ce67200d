// The display texts of cell values: numbers, dates and durations counted in seconds from
// 2001-01-01 UTC, booleans, and comment time stamps.
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "vellith/backend/iwork/model.h"

namespace vellith::iwork {

namespace {

// Microseconds from 0001-01-01 to 2001-01-01.
constexpr __int128 kEpochMicros = 63'113'904'000'000'000;
// The seconds from 0001-01-01 to 10000-01-01, 3,652,059 days of 86,400. It is an exclusive bound,
// so a year that passes fits the four digits of the formats below.
constexpr int64_t kSecondsTo10000 = 315'537'897'600;

// The range test comes first, on the float: 8.64e19 µs is beyond 64-bit integers.
std::optional<__int128> micros(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  double us = std::nearbyint(seconds * 1e6);  // ties to even
  // The bound is 1,000,000,000 days in microseconds. Below it the cast to a 128-bit integer is
  // well defined and the sums that follow cannot overflow.
  if (!(std::fabs(us) < 8.64e19)) return std::nullopt;
  return static_cast<__int128>(us);
}

// Integer division in C++ cuts toward zero, but times before the epoch must round down. For one
// microsecond before it, -1 / 1'000'000 gives 0 and the correction makes it -1, which leaves a
// remainder of 999'999 instead of a negative one.
__int128 floor_div(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
  unsigned millis;
};

// Splits a time into calendar parts, or gives none when it is not finite or falls outside the
// years 1 to 9999. Shifting to 0001-01-01 first makes every accepted count non-negative, so the
// plain divisions below round down.
std::optional<Civil> civil(double seconds) {
  auto us = micros(seconds);
  if (!us) return std::nullopt;
  __int128 total = *us + kEpochMicros;
  __int128 s = floor_div(total, 1'000'000);
  if (s < 0 || s >= kSecondsTo10000) return std::nullopt;
  int64_t secs = static_cast<int64_t>(s);
  int64_t days = secs / 86'400, tod = secs % 86'400;
  // Days since 0001-01-01 to a proleptic Gregorian date (civil-from-days, epoch 0000-03-01).
  int64_t z = days + 306;  // 0001-01-01 is 306 days after 0000-03-01
  // An era is 400 years, or 146,097 days. Input 0 gives days 730'485 and z 730'791, so era 5 and
  // doe 306. Then yoe is 0, y 2000, doy 306 and mp 10, which yields day 1 of month 1.
  int64_t era = z / 146'097;
  int64_t doe = z - era * 146'097;
  int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // The counted year starts in March, so January and February belong to the next calendar year:
  // 2000 becomes 2001 in the example.
  if (m <= 2) ++y;
  __int128 rem = total - s * 1'000'000;  // 0 .. 999999
  return Civil{y,
               m,
               d,
               static_cast<unsigned>(tod / 3600),
               static_cast<unsigned>(tod / 60 % 60),
               static_cast<unsigned>(tod % 60),
               static_cast<unsigned>(rem / 1000)};
}

}  // namespace

std::string cell_number_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The buffer holds any finite double in fixed notation: 309 digits for the largest and about 330
  // characters for the tiniest. to_chars writes the shortest digits that read back to the same
  // value, so 3.0 becomes "3".
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// A fraction of a second is cut off, not rounded.
std::optional<std::string> cell_date_text(double seconds) {
  auto c = civil(seconds);
  if (!c) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c->year, c->month, c->day, c->hour, c->minute, c->second);
}

std::optional<std::string> format_comment_time(double seconds) {
  auto c = civil(seconds);
  if (!c) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}+00:00", c->year, c->month, c->day, c->hour, c->minute,
                     c->second, c->millis);
}

// Only the day count carries a sign; the time of day counts up from it. So -1 gives "-1 day,
// 23:59:59", and 90061.5 gives "1 day, 1:01:01.500000".
std::optional<std::string> cell_duration_text(double seconds) {
  auto us = micros(seconds);
  if (!us) return std::nullopt;
  constexpr __int128 kDay = 86'400'000'000;
  __int128 days = floor_div(*us, kDay);
  __int128 rest = *us - days * kDay;
  if (days < -999'999'999 || days > 999'999'999) return std::nullopt;
  int64_t d = static_cast<int64_t>(days);
  int64_t fraction = static_cast<int64_t>(rest % 1'000'000);
  int64_t secs = static_cast<int64_t>(rest / 1'000'000);
  std::string out;
  if (d != 0) out = fmt::format("{} day{}, ", d, (d == 1 || d == -1) ? "" : "s");
  out += fmt::format("{}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
  if (fraction != 0) out += fmt::format(".{:06}", fraction);
  return out;
}

// Zero, negative numbers and NaN all give "False", since none compares greater than 0.
std::string cell_bool_text(double v) { return v > 0 ? "True" : "False"; }

}  // namespace vellith::iwork
