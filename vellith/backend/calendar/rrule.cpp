// Recurrence rules as one English phrase. Only a small part of the rule grammar is worded; a
// rule holding anything else is shown as written, never half-worded.
#include <fmt/format.h>

#include <utility>

#include "base/regex.h"
#include "base/unicode_space.h"
#include "vellith/backend/calendar/calendar.h"

namespace vellith {

namespace {

// Group 1 is the optional signed position and group 2 the day code: "-1FR" gives "-1" and "FR",
// while "MO" leaves group 1 unset. The anchors refuse extra text around the code.
const base::Regex& byday_pattern() {
  static const base::Regex re =
      base::Regex::builtin("(?i)^([+-]?[0-9]{1,2})?(MO|TU|WE|TH|FR|SA|SU)$", {.dollar_end_only = true});
  return re;
}

// Numbers ending in 11, 12 or 13 take "th" although their last digit suggests otherwise: 21 gives
// "21st", but 11 and 111 give "11th" and "111th". Expects a number that is not negative, as the
// remainders would be negative too.
std::string with_suffix(std::int64_t n) {
  std::int64_t h = n % 100, t = n % 10;
  std::string_view s = "th";
  if (!(h >= 11 && h <= 13)) s = t == 1 ? "st" : t == 2 ? "nd" : t == 3 ? "rd" : "th";
  return fmt::format("{}{}", n, s);
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Empty elements are kept: "1,,2" gives three views, the middle one empty. The element checks in
// describe_rrule then refuse the empty one, and the whole rule with it. The views point into the
// caller's text.
std::vector<std::string_view> split_commas(std::string_view v) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t c = v.find(',', start);
    out.push_back(v.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  return out;
}

}  // namespace

// Negative positions count from the end: -1 is "last" and -2 is "second-to-last", made by one call
// with the sign removed. From 6 on digits are used, as in "6th" and "6th-to-last". Zero has no
// sensible word, so describe_rrule refuses it beforehand.
std::string ordinal_word(std::int64_t n) {
  if (n == -1) return "last";
  if (n < 0) return ordinal_word(-n) + "-to-last";
  static constexpr std::string_view kWords[] = {"first", "second", "third", "fourth", "fifth"};
  if (n >= 1 && n <= 5) return std::string(kWords[n - 1]);
  return with_suffix(n);
}

// Commas go between all but the last two items, which are joined by "and": three items read "a, b
// and c".
std::string join_with_and(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  if (items.size() == 1) return items[0];
  std::string out;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out + " and " + items.back();
}

// Collects the parts, refuses unknown keys, then builds the phrase in a fixed order whatever the
// order in the rule. FREQ=MONTHLY;INTERVAL=2;BYDAY=-1FR;COUNT=3 gives "Every 2 months on the last
// Friday, 3 times". Each early return of nullopt drops the phrase built so far, which keeps a
// partly understood rule from being shown as if complete.
std::optional<std::string> describe_rrule(std::string_view rule) {
  std::vector<std::pair<std::string, std::string>> parts;
  std::size_t start = 0;
  while (start <= rule.size()) {
    std::size_t semi = rule.find(';', start);
    std::string_view piece = base::trim_unicode_space(
        rule.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    // Moving past the end after the last piece is what stops the loop. Empty pieces are skipped,
    // so a trailing semicolon does no harm.
    start = semi == std::string_view::npos ? rule.size() + 1 : semi + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    // A piece without "=" or without a value makes the whole rule unworded. The piece is already
    // trimmed, so a value of blanks is caught as well.
    if (eq == std::string_view::npos || eq + 1 == piece.size()) return std::nullopt;
    std::string key = ascii_upper(base::trim_unicode_space(piece.substr(0, eq)));
    std::string value(base::trim_unicode_space(piece.substr(eq + 1)));
    bool replaced = false;
    // When a key is repeated the last value wins.
    for (auto& [k, v] : parts)
      if (k == key) {
        v = value;
        replaced = true;
      }
    if (!replaced) parts.emplace_back(std::move(key), std::move(value));
  }
  // The returned pointers point into parts, so parts must not change from here on.
  auto get = [&](std::string_view key) -> const std::string* {
    for (const auto& [k, v] : parts)
      if (k == key) return &v;
    return nullptr;
  };
  static constexpr std::string_view kKeys[] = {"FREQ",  "INTERVAL", "COUNT",      "UNTIL",
                                               "BYDAY", "BYMONTH",  "BYMONTHDAY", "WKST"};
  // Runs before anything is worded: a key outside the list, such as BYSETPOS, changes which dates
  // are meant, and leaving it out would give a false phrase.
  for (const auto& [k, v] : parts) {
    bool known = false;
    for (auto key : kKeys) known = known || k == key;
    if (!known) return std::nullopt;
  }
  const std::string* freq_value = get("FREQ");
  if (!freq_value) return std::nullopt;
  struct Freq {
    std::string_view name, phrase, unit;
  };
  static constexpr Freq kFreqs[] = {{"SECONDLY", "Every second", "seconds"},
                                    {"MINUTELY", "Every minute", "minutes"},
                                    {"HOURLY", "Hourly", "hours"},
                                    {"DAILY", "Daily", "days"},
                                    {"WEEKLY", "Weekly", "weeks"},
                                    {"MONTHLY", "Monthly", "months"},
                                    {"YEARLY", "Yearly", "years"}};
  std::string freq = ascii_upper(*freq_value);
  const Freq* f = nullptr;
  for (const auto& candidate : kFreqs)
    if (candidate.name == freq) f = &candidate;
  if (!f) return std::nullopt;

  const std::string* interval_text = get("INTERVAL");
  auto interval = parse_integer_value(interval_text ? *interval_text : "1");
  if (!interval || *interval < 1) return std::nullopt;
  // The week start matters when weeks are counted in steps, because it decides which days fall in
  // the same week. The phrase has no words for that, so such a rule is refused; in the other
  // accepted rules WKST is left out of the text.
  if (get("WKST") && freq == "WEEKLY" && *interval != 1) return std::nullopt;
  std::string out = *interval == 1 ? std::string(f->phrase) : fmt::format("Every {} {}", *interval, f->unit);

  if (const auto* months = get("BYMONTH")) {
    static constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};
    std::vector<std::string> names;
    for (auto element : split_commas(*months)) {
      auto n = parse_integer_value(element);
      // The range check also guards the index into kMonths below.
      if (!n || *n < 1 || *n > 12) return std::nullopt;
      names.emplace_back(kMonths[*n - 1]);
    }
    out += " in " + join_with_and(names);
  }
  if (const auto* days = get("BYDAY")) {
    static constexpr std::pair<std::string_view, std::string_view> kDays[] = {
        {"MO", "Monday"}, {"TU", "Tuesday"},  {"WE", "Wednesday"}, {"TH", "Thursday"},
        {"FR", "Friday"}, {"SA", "Saturday"}, {"SU", "Sunday"}};
    // In a monthly or yearly rule a bare day means each such weekday in the period, hence "Monthly
    // on every Monday". A weekly rule reads "Weekly on Monday". With BYMONTHDAY the weekday only
    // narrows the date, as in "Monthly on Friday on the 13th", so "every" would mislead.
    bool every_form = (freq == "MONTHLY" || freq == "YEARLY") && !get("BYMONTHDAY");
    std::vector<std::string> words;
    for (auto element : split_commas(*days)) {
      auto m = byday_pattern().find(base::trim_unicode_space(element));
      if (!m) return std::nullopt;
      std::string code = ascii_upper(m->view(2));
      std::string_view day;
      for (const auto& [c, name] : kDays)
        if (c == code) day = name;
      // A numbered day names one weekday of the period: "2TU" gives "the second Tuesday". Position
      // 0 names none and refuses the rule.
      if (m->has(1)) {
        auto n = parse_integer_value(m->view(1));
        if (!n || *n == 0) return std::nullopt;
        words.push_back(fmt::format("the {} {}", ordinal_word(*n), day));
      } else {
        words.push_back(every_form ? fmt::format("every {}", day) : std::string(day));
      }
    }
    out += " on " + join_with_and(words);
  }
  if (const auto* monthdays = get("BYMONTHDAY")) {
    std::vector<std::string> words;
    for (auto element : split_commas(*monthdays)) {
      auto n = parse_integer_value(element);
      // Negative days count from the end of the month: -1 is "last day" and -2 is "2nd-to-last
      // day". Zero and numbers beyond 31 either way name no day.
      if (!n || *n == 0 || *n < -31 || *n > 31) return std::nullopt;
      if (*n > 0)
        words.push_back(with_suffix(*n));
      else if (*n == -1)
        words.emplace_back("last day");
      else
        words.push_back(fmt::format("{}-to-last day", with_suffix(-*n)));
    }
    out += " on the " + join_with_and(words);
    // Without BYMONTH a yearly rule with month days applies in each month, which "Yearly on the
    // 15th" alone would hide.
    if (freq == "YEARLY" && !get("BYMONTH")) out += " of every month";
  }
  if (const auto* count_text = get("COUNT")) {
    auto count = parse_integer_value(*count_text);
    if (!count) return std::nullopt;
    out += *count == 1 ? std::string(", once") : fmt::format(", {} times", *count);
  }
  if (const auto* until_text = get("UNTIL")) {
    // No zone is passed, so one appears only when the value itself ends in Z: 20251231T235959Z
    // gives ", until 2025-12-31 23:59:59 UTC".
    auto until = parse_calendar_datetime(*until_text, std::nullopt);
    if (!until) return std::nullopt;
    out += ", until " + format_calendar_datetime(*until);
  }
  return out;
}

}  // namespace vellith
