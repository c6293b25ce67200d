// Decimal digits of every script (Unicode 14 general category Nd) and the two integer readers.
#include <array>
#include <limits>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

// Both ends are inclusive, and `first` must be a digit zero, because digit_value measures a
// digit's value as its distance from `first`.
struct DigitRange {
  char32_t first, last;
};

// Unicode 14.0 on purpose: later digits (U+11F50.., U+1E4F0..) are not digits here.
constexpr std::array<DigitRange, 62> kDecimalDigitRanges = {{
    {0x30, 0x39},       {0x660, 0x669},     {0x6F0, 0x6F9},     {0x7C0, 0x7C9},     {0x966, 0x96F},
    {0x9E6, 0x9EF},     {0xA66, 0xA6F},     {0xAE6, 0xAEF},     {0xB66, 0xB6F},     {0xBE6, 0xBEF},
    {0xC66, 0xC6F},     {0xCE6, 0xCEF},     {0xD66, 0xD6F},     {0xDE6, 0xDEF},     {0xE50, 0xE59},
    {0xED0, 0xED9},     {0xF20, 0xF29},     {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17E0, 0x17E9},
    {0x1810, 0x1819},   {0x1946, 0x194F},   {0x19D0, 0x19D9},   {0x1A80, 0x1A89},   {0x1A90, 0x1A99},
    {0x1B50, 0x1B59},   {0x1BB0, 0x1BB9},   {0x1C40, 0x1C49},   {0x1C50, 0x1C59},   {0xA620, 0xA629},
    {0xA8D0, 0xA8D9},   {0xA900, 0xA909},   {0xA9D0, 0xA9D9},   {0xA9F0, 0xA9F9},   {0xAA50, 0xAA59},
    {0xABF0, 0xABF9},   {0xFF10, 0xFF19},   {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F},
    {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9}, {0x11450, 0x11459},
    {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x11739}, {0x118E0, 0x118E9},
    {0x11950, 0x11959}, {0x11C50, 0x11C59}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x16A60, 0x16A69},
    {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9},
    {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},
}};

const DigitRange* range_of(char32_t c) {
  for (const DigitRange& r : kDecimalDigitRanges)
    if (c >= r.first && c <= r.last) return &r;
  return nullptr;
}

// Builds the number from the most significant digit down and fails at the first byte sequence that
// is not a valid decimal digit. Digits of different scripts may stand side by side. Empty text
// gives 0, so a caller that needs at least one digit has to check for that beforehand.
Result<std::int64_t> accumulate(std::string_view digits) {
  std::int64_t value = 0;
  std::size_t i = 0;
  while (i < digits.size()) {
    const auto d = base::utf8::decode(digits, i);
    if (!d.valid || !is_decimal_digit(d.code_point)) return fail_named("int()");
    const auto v = static_cast<std::int64_t>(digit_value(d.code_point));
    // Tested before multiplying, since signed overflow is undefined. With value
    // 922337203685477580, a next digit of 7 gives exactly the 64-bit maximum and passes, while for
    // 8 the limit drops to 922337203685477579 and the read fails.
    if (value > (std::numeric_limits<std::int64_t>::max() - v) / 10) return fail_named("int()");
    value = value * 10 + v;
    i += d.length;
  }
  return value;
}

}  // namespace

bool is_decimal_digit(char32_t c) {
  if (c >= '0' && c <= '9') return true;
  // ASCII characters other than 0 to 9 are turned down here without scanning the table.
  return c >= 128 && range_of(c) != nullptr;
}

// A character that is no digit also gives 0, so callers test is_decimal_digit first to tell it
// from a real zero.
unsigned digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  const DigitRange* r = range_of(c);
  // The remainder matters for the range 1D7CE to 1D7FF, which holds five runs of ten digits:
  // U+1D7D9 is 11 places from the start and has the value 1.
  return r ? static_cast<unsigned>((c - r->first) % 10) : 0;
}

// Empty text gives false, unlike parse_digits, which reads it as 0.
bool all_decimal_digits(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = base::utf8::decode(text, i);
    if (!d.valid || !is_decimal_digit(d.code_point)) return false;
    i += d.length;
  }
  return true;
}

bool starts_with_decimal_digit(std::string_view text) {
  if (text.empty()) return false;
  // An ASCII first byte is a whole character: a digit only from 0 to 9.
  if (static_cast<unsigned char>(text.front()) < 0x80) return text.front() >= '0' && text.front() <= '9';
  const auto d = base::utf8::decode(text, 0);
  return d.valid && is_decimal_digit(d.code_point);
}

// Accepts surrounding Unicode space and one sign directly before the digits; a second sign or a
// space after the sign reaches accumulate and fails there.
Result<std::int64_t> parse_int(std::string_view text) {
  std::string_view t = base::trim_unicode_space(text);
  if (t.empty()) return fail_named("int()");
  bool negative = false;
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
    if (t.empty()) return fail_named("int()");
  }
  auto v = accumulate(t);
  if (!v) return v;
  // The magnitude is at most the 64-bit maximum, so negating it cannot overflow.
  return negative ? -*v : *v;
}

// Takes neither sign nor surrounding space.
Result<std::int64_t> parse_digits(std::string_view text) { return accumulate(text); }

}  // namespace vellith::mathml
