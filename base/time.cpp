/*
 * Supplies the current time, which tests can pin, and converts nanosecond time points to and from
 * RFC 3339 text and Unix milliseconds. Both formatters share put_date_time for the part down to
 * the second and differ in how they write the fraction and the UTC suffix. The parser walks the
 * text once with a single cursor, accepts any offset from -23:59 to +23:59 and returns the instant
 * in UTC. The pinned clock lives in two process-wide atomics, a flag and a value.
 */
#include "base/time.h"

#include <atomic>

namespace base {

namespace {
std::atomic<bool> g_fixed{false};
std::atomic<std::int64_t> g_fixed_ns{0};

constexpr const char* kEpochZ = "1970-01-01T00:00:00Z";
constexpr const char* kEpochOffset = "1970-01-01T00:00:00+00:00";

// Expects v below 100; a larger value would give a character that is not a digit.
void put2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// Date and time to the second; false when the year is outside 0000..9999.
bool put_date_time(std::string& out, SystemTime t, std::uint32_t& nanos) {
  using namespace std::chrono;
  // floor, unlike a plain cast, rounds towards the past, so the time of day stays non-negative
  // before 1970: one nanosecond before the epoch is 1969-12-31 at 23:59:59 with nanos 999999999.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return false;
  auto since_midnight = t - day;
  auto secs = duration_cast<seconds>(since_midnight);
  nanos = static_cast<std::uint32_t>((since_midnight - secs).count());
  hh_mm_ss<seconds> hms{secs};
  out += static_cast<char>('0' + y / 1000);
  out += static_cast<char>('0' + y / 100 % 10);
  out += static_cast<char>('0' + y / 10 % 10);
  out += static_cast<char>('0' + y % 10);
  out += '-';
  put2(out, static_cast<unsigned>(ymd.month()));
  out += '-';
  put2(out, static_cast<unsigned>(ymd.day()));
  out += 'T';
  put2(out, static_cast<unsigned>(hms.hours().count()));
  out += ':';
  put2(out, static_cast<unsigned>(hms.minutes().count()));
  out += ':';
  put2(out, static_cast<unsigned>(hms.seconds().count()));
  return true;
}

// Writes exactly nine digits with leading zeros and no terminator: 1500 becomes 000001500.
void put9(char* buf, std::uint32_t nanos) {
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
}
}  // namespace

SystemTime now() {
  if (g_fixed.load(std::memory_order_acquire))
    return SystemTime(std::chrono::nanoseconds(g_fixed_ns.load(std::memory_order_acquire)));
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void set_test_clock(std::optional<SystemTime> t) {
  if (t) {
    // The value goes in before the flag, so a thread that sees the flag set also sees this time
    // and not an older one.
    g_fixed_ns.store(t->time_since_epoch().count(), std::memory_order_release);
    g_fixed.store(true, std::memory_order_release);
  } else {
    g_fixed.store(false, std::memory_order_release);
  }
}

// Moves the stored value whether or not the clock is pinned; a later set_test_clock with a time
// overwrites it.
void advance_test_clock(std::chrono::nanoseconds d) { g_fixed_ns.fetch_add(d.count(), std::memory_order_acq_rel); }

std::string format_rfc3339(SystemTime t) {
  std::string out;
  out.reserve(30);
  std::uint32_t nanos = 0;
  if (!put_date_time(out, t, nanos)) return kEpochZ;
  if (nanos != 0) {
    char buf[9];
    put9(buf, nanos);
    // Trailing zeros are dropped, so 120000000 is written as .12. At least one digit survives
    // because nanos is not zero.
    int n = 9;
    while (n > 0 && buf[n - 1] == '0') --n;
    out += '.';
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += 'Z';
  return out;
}

std::string format_rfc3339_offset(SystemTime t) {
  std::string out;
  out.reserve(35);
  std::uint32_t nanos = 0;
  if (!put_date_time(out, t, nanos)) return kEpochOffset;
  if (nanos != 0) {
    char buf[9];
    put9(buf, nanos);
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 120000000 gives
    // .120, 1000 gives .000001 and 1500 gives .000001500.
    std::size_t n = nanos % 1000000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9;
    out += '.';
    out.append(buf, n);
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() { return format_rfc3339(now()); }
std::string now_rfc3339_offset() { return format_rfc3339_offset(now()); }

std::optional<SystemTime> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  std::size_t i = 0;
  // Reads exactly n digits, and moves the cursor and sets `out` only on success.
  auto digits = [&](std::size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i += n;
    return true;
  };
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int Y, M, D, h, m, sec;
  if (!digits(4, Y) || !lit('-') || !digits(2, M) || !lit('-') || !digits(2, D)) return std::nullopt;
  if (i >= s.size() || (s[i] != 'T' && s[i] != 't' && s[i] != ' ')) return std::nullopt;
  ++i;
  if (!digits(2, h) || !lit(':') || !digits(2, m) || !lit(':') || !digits(2, sec)) return std::nullopt;
  std::int64_t nanos = 0;
  if (lit('.')) {
    std::size_t start = i;
    std::int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      // After the ninth digit scale reaches 0, so further digits are accepted but add nothing: the
      // fraction is truncated, not rounded.
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offset_min = 0;
  if (lit('Z') || lit('z')) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    bool neg = s[i] == '-';
    ++i;
    int oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset_min = (oh * 60 + om) * (neg ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Text left after the zone makes the whole input invalid.
  if (i != s.size()) return std::nullopt;
  year_month_day ymd{year(Y), month(static_cast<unsigned>(M)), day(static_cast<unsigned>(D))};
  // ok() rejects days the month lacks, such as 2023-02-29. Second 60 is let through for leap
  // seconds, and the sum below carries it into the next minute.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00 at +02:00 has offset_min 120 and becomes 10:00.
  SystemTime t = time_point_cast<nanoseconds>(sys_days(ymd)) + hours(h) + minutes(m) + seconds(sec) +
                 nanoseconds(nanos) - minutes(offset_min);
  return t;
}

std::int64_t unix_millis(SystemTime t) {
  // Rounds down also before 1970: -1 ns gives -1 ms, not 0.
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SystemTime from_unix_millis(std::int64_t ms) { return SystemTime(std::chrono::milliseconds(ms)); }

}  // namespace base
