/*
 * Makes sortable row ids and version hashes, and writes UTC times in two text forms. Ids join the
 * clock's milliseconds with random bytes and are spelled in base 32. Both time forms split a time
 * point into calendar parts first and differ in how they write the fraction and the zone.
 */
#include "viewpoint_store/ids.h"

#include <sys/random.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace zelto::store {
namespace {

// The 32 symbols leave out I, L, O and U. They stand in ascending ASCII order, so ids compare as
// text the way their numbers do.
constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped. If it
// fails, the remainder is read from /dev/urandom.
void random_bytes(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got < n) {
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    urandom.read(reinterpret_cast<char*>(out + got), static_cast<std::streamsize>(n - got));
  }
}

struct Parts {
  int year, month, day, hour, minute, second;
  std::uint32_t nanos;
};

std::optional<Parts> split(SysTime t) {
  // Floor keeps the nanoseconds non-negative before 1970: half a second before the epoch becomes
  // second -1 plus 500000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = static_cast<std::uint32_t>((t - secs).count());
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  if (gmtime_r(&tt, &tm) == nullptr) return std::nullopt;
  int year = tm.tm_year + 1900;
  // The text forms have exactly four digits for the year.
  if (year < 0 || year > 9999) return std::nullopt;
  return Parts{year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos};
}

std::string date_time(const Parts& p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return buf;
}

}  // namespace

std::string new_ulid() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::uint64_t time = ms < 0 ? 0 : static_cast<std::uint64_t>(ms) & 0xFFFFFFFFFFFFull;
  std::array<unsigned char, 16> bytes{};
  // Highest byte first, with shifts 40, 32 and so on to 0, so that later times give larger ids.
  // Within one millisecond the order is random.
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(time >> (40 - 8 * i));
  random_bytes(bytes.data() + 6, 10);
  // 128 bits as 26 five-bit groups, the first group holding the top 3 bits.
  std::string out(26, '0');
  unsigned __int128 v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  // Filled from the right, five bits at a time. 26 groups hold 130 bits, two more than the value
  // has, so the first character is always 0 to 7.
  for (int i = 25; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kCrockford[static_cast<unsigned>(v & 31)];
    v >>= 5;
  }
  return out;
}

std::string version_hash(std::string_view prefix) {
  std::string out(prefix);
  out += '-';
  out += new_ulid();
  return out;
}

std::string format_rfc3339(SysTime t) {
  auto p = split(t);
  if (!p) return "1970-01-01T00:00:00Z";
  std::string out = date_time(*p);
  if (p->nanos != 0) {
    char frac[16];
    // Padding to nine digits keeps the place value: 500000000 ns becomes ".5" and 1000 ns becomes
    // ".000001".
    std::snprintf(frac, sizeof frac, "%09u", p->nanos);
    std::string f(frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 'Z';
  return out;
}

std::string format_offset_form(SysTime t) {
  auto p = split(t);
  if (!p) return "1970-01-01T00:00:00+00:00";
  std::string out = date_time(*p);
  if (p->nanos != 0) {
    char frac[16];
    // Takes the shortest of 3, 6 or 9 digits that loses nothing: 120000000 ns gives ".120",
    // 1500000 gives ".001500" and 1500 gives ".000001500".
    if (p->nanos % 1000000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03u", p->nanos / 1000000);
    } else if (p->nanos % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06u", p->nanos / 1000);
    } else {
      std::snprintf(frac, sizeof frac, ".%09u", p->nanos);
    }
    out += frac;
  }
  out += "+00:00";
  return out;
}

static SysTime now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string now_rfc3339() { return format_rfc3339(now()); }
std::string now_offset_form() { return format_offset_form(now()); }

}  // namespace zelto::store
