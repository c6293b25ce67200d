/*
 * Turns a counter into the text of a list marker. `format_list_number` first offers non-negative
 * counters to `non_negative`, which holds the East Asian, full-width and circled formats, and
 * returns its answer if there is one. Otherwise it tries zero-padded, Roman and letter forms
 * itself, and whatever remains becomes plain decimal digits. The range checks made before each
 * helper are what keep the table lookups in bounds.
 */
#include "vellith/backend/list_numbers.h"

#include <array>

#include "vellith/detail/utf8.h"

namespace vellith {

namespace {
// The digit tables are indexed by digit minus one, so zero has no entry and each format supplies
// its own zero character.
constexpr std::array<char32_t, 9> kIdeographic = {0x4E00, 0x4E8C, 0x4E09, 0x56DB, 0x4E94,
                                                  0x516D, 0x4E03, 0x516B, 0x4E5D};
constexpr std::array<char32_t, 9> kFinancial = {0x58F9, 0x8D30, 0x53C1, 0x8086, 0x4F0D, 0x9646, 0x67D2, 0x634C, 0x7396};
constexpr std::array<char32_t, 10> kStems = {0x7532, 0x4E59, 0x4E19, 0x4E01, 0x620A,
                                             0x5DF1, 0x5E9A, 0x8F9B, 0x58EC, 0x7678};
constexpr std::array<char32_t, 12> kBranches = {0x5B50, 0x4E11, 0x5BC5, 0x536F, 0x8FB0, 0x5DF3,
                                                0x5348, 0x672A, 0x7533, 0x9149, 0x620C, 0x4EA5};
struct Units {
  char32_t ten, hundred, thousand, ten_thousand;
};
constexpr Units kOrdinary = {0x5341, 0x767E, 0x5343, 0x4E07};
constexpr Units kFinancialUnits = {0x62FE, 0x4F70, 0x4EDF, 0x842C};
constexpr char32_t kIdeographicZero = 0x3007, kWhiteCircle = 0x25CB, kLing = 0x96F6;

struct RomanPair {
  int64_t value;
  const char* letters;
};
constexpr RomanPair kRoman[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
                                {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};

std::string put(std::string s, char32_t c) {
  detail::append_utf8(s, c);
  return s;
}

// Greedy subtraction works because the table descends and includes the subtractive pairs: 1994
// gives M, CM, XC, IV. A counter below 1 would give an empty string, so the caller excludes it.
std::string roman(int64_t n) {
  std::string out;
  for (const auto& p : kRoman)
    while (n >= p.value) {
      out += p.letters;
      n -= p.value;
    }
  return out;
}

// The counter must not be negative, because a minus sign would index outside the digit table.
std::string digit_by_digit(int64_t n, char32_t zero) {
  std::string out;
  for (char d : std::to_string(n))
    detail::append_utf8(out, d == '0' ? zero : kIdeographic[static_cast<size_t>(d - '1')]);
  return out;
}

// Writes each digit followed by the unit of its place, where `p` counts places from the right.
// Ordinary 10500 comes out as one, ten-thousand, zero, five, hundred. Places above the sixth have
// no unit, so callers stop at 999,999.
std::string positional(int64_t n, const std::array<char32_t, 9>& digits, const Units& u, char32_t zero) {
  std::string text = std::to_string(n), out;
  bool pending = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t p = text.size() - i;
    const int d = text[i] - '0';
    if (d == 0) {
      // Zeros are only remembered here and written when a later nonzero digit arrives, so a run of
      // them gives one zero character and trailing ones give none.
      if (!out.empty()) pending = true;
    } else {
      if (pending) {
        detail::append_utf8(out, zero);
        pending = false;
      }
      detail::append_utf8(out, digits[static_cast<size_t>(d - 1)]);
      if (p == 2 || p == 6) detail::append_utf8(out, u.ten);
      if (p == 3) detail::append_utf8(out, u.hundred);
      if (p == 4) detail::append_utf8(out, u.thousand);
    }
    // This unit stands outside the digit branch because it closes the whole upper group: 200000
    // needs it although its fifth digit is zero.
    if (p == 5) detail::append_utf8(out, u.ten_thousand);
  }
  return out;
}

// Expects a value below 10000. A digit of one is left out before a unit, so 1110 is thousand,
// hundred, ten; `flag` restores it before the thousand when a ten-thousands part precedes, as in
// 11110.
void japanese_below_10000(int64_t v, bool flag, std::string& out) {
  const std::pair<int64_t, char32_t> units[] = {{1000, 0x5343}, {100, 0x767E}, {10, 0x5341}};
  for (auto [unit, ch] : units) {
    int64_t q = v / unit;
    v %= unit;
    if (q == 0) continue;
    if (q >= 2 || (unit == 1000 && flag)) detail::append_utf8(out, kIdeographic[static_cast<size_t>(q - 1)]);
    detail::append_utf8(out, ch);
  }
  if (v > 0) detail::append_utf8(out, kIdeographic[static_cast<size_t>(v - 1)]);
}

std::string japanese(int64_t n) {
  std::string out;
  int64_t w = n / 10000, r = n % 10000;
  if (w == 1) {
    detail::append_utf8(out, kIdeographic[0]);
    detail::append_utf8(out, 0x4E07);
  } else if (w >= 2) {
    japanese_below_10000(w, false, out);
    detail::append_utf8(out, 0x4E07);
  }
  if (r != 0) japanese_below_10000(r, n > 9999, out);
  return out;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The formats of non-negative counters; none when the name is not one of them or the counter
// is out of the format's range.
std::optional<std::string> non_negative(int64_t n, std::string_view f) {
  if (f == "decimalFullWidth") {
    std::string out;
    for (char d : std::to_string(n)) detail::append_utf8(out, 0xFF10 + static_cast<char32_t>(d - '0'));
    return out;
  }
  if (f == "decimalEnclosedCircle") {
    if (n >= 1 && n <= 20) return put({}, 0x2460 + static_cast<char32_t>(n - 1));
    return std::nullopt;
  }
  if (f == "ideographTraditional") {
    if (n >= 1 && n <= 10) return put({}, kStems[static_cast<size_t>(n - 1)]);
    return std::nullopt;
  }
  if (f == "ideographZodiac") {
    if (n >= 1 && n <= 12) return put({}, kBranches[static_cast<size_t>(n - 1)]);
    return std::nullopt;
  }
  if (f == "ideographDigital") return digit_by_digit(n, kIdeographicZero);
  if (f == "chineseCounting") {
    if (n >= 1 && n <= 9) return put({}, kIdeographic[static_cast<size_t>(n - 1)]);
    if (n >= 10 && n <= 99) {
      std::string out;
      if (n >= 20) detail::append_utf8(out, kIdeographic[static_cast<size_t>(n / 10 - 1)]);
      detail::append_utf8(out, 0x5341);
      if (n % 10 != 0) detail::append_utf8(out, kIdeographic[static_cast<size_t>(n % 10 - 1)]);
      return out;
    }
    // Zero and counters from 100 up are spelled digit by digit, so 105 is one, circle, five.
    return digit_by_digit(n, kWhiteCircle);
  }
  if (f == "chineseCountingThousand") {
    // An empty string still counts as a result, so the caller returns an empty marker and does not
    // fall back to decimal digits.
    if (n > 999'999) return std::string();
    if (n == 0) return put({}, kIdeographicZero);
    if (n == 10) return put({}, 0x5341);
    // The teens drop the leading one that `positional` would write: 12 is ten, two.
    if (n >= 11 && n <= 19) return put(put({}, 0x5341), kIdeographic[static_cast<size_t>(n - 11)]);
    return positional(n, kIdeographic, kOrdinary, kIdeographicZero);
  }
  if (f == "chineseLegalSimplified") {
    if (n > 999'999) return std::string();
    if (n == 0) return put({}, kLing);
    return positional(n, kFinancial, kFinancialUnits, kLing);
  }
  if (f == "japaneseCounting") {
    if (n > 999'999) return std::string();
    if (n == 0) return put({}, kIdeographicZero);
    return japanese(n);
  }
  return std::nullopt;
}
}  // namespace

std::string format_list_number(int64_t n, std::optional<std::string_view> format) {
  // No result here is not final: the name may belong to a format below, or the counter may be out
  // of range and end as digits.
  if (n >= 0 && format)
    if (auto r = non_negative(n, *format)) return *r;
  const std::string plain = std::to_string(n);
  if (!format) return plain;
  const std::string_view f = *format;
  // The test is on text length, so 5 becomes "05" while -5 stays as it is.
  if (f == "decimalZero") return plain.size() < 2 ? "0" + plain : plain;
  if ((f == "upperRoman" || f == "lowerRoman") && n >= 1 && n <= kMaxRomanCounter)
    return f == "upperRoman" ? roman(n) : lower_ascii(roman(n));
  if ((f == "lowerLetter" || f == "upperLetter") && n >= 1 && n <= kMaxLetterCounter) {
    // The letter cycles every 26 counters and the repeat count grows by one each cycle: 28 gives
    // the second letter twice, "bb".
    char c = static_cast<char>((f == "lowerLetter" ? 'a' : 'A') + (n - 1) % 26);
    return std::string(static_cast<size_t>((n - 1) / 26 + 1), c);
  }
  return plain;
}

}  // namespace vellith
