// Calendar values as short English text: dates and date-times in one plain form, durations,
// periods, enumerated words, people, and the day arithmetic of all-day events.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <charconv>
#include <limits>

#include "base/ascii.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/calendar/calendar.h"

namespace vellith {

namespace {

// Groups 1 to 3 are the date, 4 to 6 the time and 7 the Z. Separators are optional, so 20240305
// and 2024-03-05 both match. Fractions of a second are accepted but not captured, so they are
// dropped. Ranges are checked later by parse_calendar_datetime.
const base::Regex& date_value_pattern() {
  static const base::Regex re = base::Regex::builtin(
      "(?i)^([0-9]{4})-?([0-9]{2})-?([0-9]{2})(?:T([0-9]{2}):?([0-9]{2})(?::?([0-9]{2}))?(?:\\.[0-9]+)?(Z)?)?$",
      {.dollar_end_only = true});
  return re;
}

// Group 1 is the sign and groups 2 to 6 are weeks, days, hours, minutes and seconds, in the order
// that kUnit in parse_duration relies on. Each unit is optional, so a bare "P" matches and counts
// as zero.
const base::Regex& duration_pattern() {
  static const base::Regex re =
      base::Regex::builtin("(?i)^([+-])?P(?:([0-9]+)W)?(?:([0-9]+)D)?(?:T(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9]+)S)?)?$",
                           {.dollar_end_only = true});
  return re;
}

// Reports no errors, so it is meant for the two to four digits that date_value_pattern has already
// matched. Longer numbers go through checked_number.
std::uint32_t small_number(std::string_view digits) {
  std::uint32_t v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return v;
}

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, because it indexes the table.
std::uint32_t month_length(std::int64_t y, std::uint32_t m) {
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
  // Years are counted from 1 March here, so January and February belong to the year before. The
  // leap day then comes last and does not shift the other months.
  y -= m <= 2;
  // Rounds down to a block of 400 years. Integer division rounds towards zero, so negative years
  // are shifted first.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the year with 1 March as 0. The 153 formula gives the days before a month: for April,
  // one month after March, (153 + 2) / 5 = 31.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 from 1 March of year 0 to 1970-01-01. That
  // date itself has era 4 and day 135080 in it: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, std::uint32_t& m, std::uint32_t& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
  // spill into the next year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March start: January and February go back to the following calendar year.
  y += m <= 2;
}

// The whole text must be a number that fits 64 bits; empty text, trailing characters and overflow
// all give nullopt. A leading minus is accepted but a plus is not, which is why
// parse_integer_value removes it.
std::optional<std::int64_t> checked_number(std::string_view digits) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The root locale keeps the result independent of the machine's language, where for instance
// Turkish rules would change the letter i. The result may differ in length from the input.
std::string icu_case(std::string_view text, bool upper) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (upper)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool only_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

// Plain ASCII is handled in place, which avoids the trip through UTF-16; other text goes to ICU.
// unicode_lower works the same way.
std::string unicode_upper(std::string_view text) {
  if (only_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return icu_case(text, true);
}

std::string unicode_lower(std::string_view text) {
  if (only_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return icu_case(text, false);
}

// Gives nullopt for text that is not a real date, and callers then show the raw value or give up.
// A date without a time comes back without a zone, even when one was passed.
std::optional<CalendarDateTime> parse_calendar_datetime(std::string_view text, std::optional<std::string_view> zone) {
  auto m = date_value_pattern().find(base::trim_unicode_space(text));
  if (!m) return std::nullopt;
  CalendarDateTime v;
  v.year = static_cast<std::int32_t>(small_number(m->view(1)));
  v.month = small_number(m->view(2));
  v.day = small_number(m->view(3));
  // The month is checked before month_length uses it as an index, so the order of these tests
  // matters. 30 February is refused here.
  if (v.year < 1 || v.year > 9999 || v.month < 1 || v.month > 12 || v.day < 1 || v.day > month_length(v.year, v.month))
    return std::nullopt;
  if (!m->has(4)) return v;
  CalendarTime t{small_number(m->view(4)), small_number(m->view(5)), m->has(6) ? small_number(m->view(6)) : 0};
  if (t.hour >= 24 || t.minute >= 60 || t.second >= 60) return std::nullopt;
  v.time = t;
  // A Z in the value wins over the zone passed in.
  if (m->has(7))
    v.zone = "UTC";
  else if (zone && !zone->empty())
    v.zone = std::string(*zone);
  return v;
}

// Seconds appear only when they are not zero: 20240305T090000 in Europe/Paris reads "2024-03-05
// 09:00 Europe/Paris".
std::string format_calendar_datetime(const CalendarDateTime& v) {
  std::string out = fmt::format("{:04}-{:02}-{:02}", v.year, v.month, v.day);
  if (v.time) {
    out += fmt::format(" {:02}:{:02}", v.time->hour, v.time->minute);
    if (v.time->second != 0) out += fmt::format(":{:02}", v.time->second);
  }
  if (v.zone) out += " " + *v.zone;
  return out;
}

// Goes through a day count, so month ends and leap years need no special cases: 2024-02-28 plus 2
// days is 2024-03-01. The date passed in must already be valid.
std::optional<CalendarDate> add_days(const CalendarDate& date, std::int64_t days) {
  // Beyond this the result cannot lie in the years 1 to 9999 anyway.
  if (days > 4'000'000 || days < -4'000'000) return std::nullopt;
  std::int64_t y;
  std::uint32_t m, d;
  civil_from_days(days_from_civil(date.year, date.month, date.day) + days, y, m, d);
  if (y < 1 || y > 9999) return std::nullopt;
  return CalendarDate{static_cast<std::int32_t>(y), m, d};
}

// Returns seconds with a sign: "-P1DT2H" is 86400 + 7200 = 93600, returned as -93600. Text that
// does not match, or a total that does not fit 64 bits, gives nullopt.
std::optional<std::int64_t> parse_duration(std::string_view text) {
  auto m = duration_pattern().find(base::trim_unicode_space(text));
  if (!m) return std::nullopt;
  // Indexed by group number, so the first two slots are fillers for the whole match and the sign.
  static constexpr std::int64_t kUnit[] = {0, 0, 604800, 86400, 3600, 60, 1};
  std::int64_t total = 0;
  for (std::size_t g = 2; g <= 6; ++g) {
    if (!m->has(g)) continue;
    auto n = checked_number(m->view(g));
    if (!n) return std::nullopt;
    std::int64_t part;
    if (__builtin_mul_overflow(*n, kUnit[g], &part) || __builtin_add_overflow(total, part, &total)) return std::nullopt;
  }
  if (m->view(1) == "-") total = -total;
  return total;
}

// The sign is dropped, so a caller that needs a direction must word it. Weeks are used only for an
// exact number of them: 14 days is "2 weeks", 10 days is "10 days" and 90000 seconds is "1 day 1
// hour". Zero gives an empty string.
std::string duration_words(std::int64_t seconds) {
  // Negating as unsigned also works for the smallest 64-bit value, whose positive form does not
  // fit the signed type.
  std::uint64_t s = seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  std::vector<std::string> parts;
  auto part = [&](std::uint64_t count, std::string_view unit) {
    parts.push_back(count == 1 ? fmt::format("{} {}", count, unit) : fmt::format("{} {}s", count, unit));
  };
  if (s >= 86400) {
    if (s % 86400 == 0 && (s / 86400) % 7 == 0)
      part(s / 604800, "week");
    else
      part(s / 86400, "day");
  }
  std::uint64_t r = s % 86400;
  if (r / 3600) part(r / 3600, "hour");
  if ((r % 3600) / 60) part((r % 3600) / 60, "minute");
  if (r % 60) part(r % 60, "second");
  return fmt::format("{}", fmt::join(parts, " "));
}

namespace {
std::optional<std::string_view> tzid_of(const CalendarProperty& p) {
  if (const auto* t = p.param("TZID")) return std::string_view(t->value);
  return std::nullopt;
}
}  // namespace

std::string property_datetime_text(const CalendarProperty& property) {
  if (auto v = parse_calendar_datetime(property.first_value(), tzid_of(property))) return format_calendar_datetime(*v);
  return property.first_value();
}

// A slash marks a period even when the VALUE parameter does not say so. Text that cannot be read
// as a date comes back as written.
std::string value_datetime_text(std::string_view value, const CalendarProperty& property) {
  const auto* type = property.param("VALUE");
  if ((type && unicode_upper(type->value) == "PERIOD") || value.find('/') != std::string_view::npos)
    return period_text(value, tzid_of(property));
  if (auto v = parse_calendar_datetime(value, tzid_of(property))) return format_calendar_datetime(*v);
  return std::string(value);
}

// The end may be a date-time or a duration, tried in that order. When either half cannot be read,
// the whole value is returned as written.
std::string period_text(std::string_view value, std::optional<std::string_view> zone) {
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::string(value);
  auto start = parse_calendar_datetime(value.substr(0, slash), zone);
  if (!start) return std::string(value);
  std::string_view end_text = value.substr(slash + 1);
  if (auto end = parse_calendar_datetime(end_text, zone))
    return fmt::format("{} to {}", format_calendar_datetime(*start), format_calendar_datetime(*end));
  // A zero duration is shown as written, because duration_words would give no words after "for".
  if (auto d = parse_duration(end_text); d && *d != 0)
    return fmt::format("{} for {}", format_calendar_datetime(*start), duration_words(*d));
  return std::string(value);
}

std::string enum_words(std::string_view text) {
  if (text.empty()) return {};
  std::string spaced(text);
  for (char& c : spaced)
    if (c == '-') c = ' ';
  std::string lower = unicode_lower(spaced);
  // Decodes a whole code point, since cutting after one byte would split a first letter outside
  // ASCII. "NEEDS-ACTION" becomes "Needs action".
  auto first = base::utf8::decode(lower, 0);
  std::string head;
  base::utf8::append(head, first.code_point);
  return unicode_upper(head) + lower.substr(first.length);
}

// Underscores are allowed inside the number but not at its ends: "1_000" is 1000, "_1" is refused.
// One sign may lead, so "+-5" fails at the digit check.
std::optional<std::int64_t> parse_integer_value(std::string_view text) {
  std::string_view t = base::trim_unicode_space(text);
  if (t.empty() || t.front() == '_' || t.back() == '_') return std::nullopt;
  std::string s;
  for (char c : t)
    if (c != '_') s.push_back(c);
  if (s.empty()) return std::nullopt;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  std::string_view digits = s[0] == '+' ? std::string_view(s).substr(1) : std::string_view(s);
  return checked_number(digits);
}

// A word is written once a space follows it, and a separator goes in only when something is
// already there. Leading and trailing spaces therefore vanish and inner runs become one space.
std::string collapse_spaces(std::string_view text) {
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += word;
    word.clear();
  };
  base::utf8::for_each_code_point(text, [&](char32_t cp, std::size_t off, std::size_t len) {
    if (base::is_unicode_space(cp))
      flush();
    else
      word.append(text.substr(off, len));
  });
  // The last word has no space after it and would be lost without this call.
  flush();
  return out;
}

// Gives the name, the address, or both as name <address>. With one of them missing the other
// stands alone, and a name that repeats the address is shown once.
std::string person_text(const CalendarProperty& property) {
  std::string_view address = base::trim_unicode_space(property.first_value());
  if (address.size() >= 7 && base::iequals_ascii(address.substr(0, 7), "mailto:")) address.remove_prefix(7);
  std::string name;
  if (const auto* cn = property.param("CN")) name = collapse_spaces(cn->value);
  if (name.empty()) return std::string(address);
  if (address.empty()) return name;
  if (unicode_lower(name) == unicode_lower(address)) return name;
  // These characters have a meaning of their own in a mail address, so a name holding one is
  // quoted: Sales, North becomes "Sales, North". Quotes and backslashes inside it get a backslash.
  bool special = name.find_first_of("()<>[]:;,@\\\"") != std::string::npos;
  if (special) {
    std::string quoted = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    name = quoted + "\"";
  }
  return fmt::format("{} <{}>", name, address);
}

}  // namespace vellith
