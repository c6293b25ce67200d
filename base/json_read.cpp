// Reader side: the pull reader over JSON text and the parser built on it.
//
// Positions follow one rule set: a syntax error stands just after the offending byte (the end of
// the text when it ended too early); a type error about a scalar just after that scalar, about an
// array or object just before its opening bracket.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/hex.h"
#include "base/json.h"
#include "base/utf8.h"

namespace base::json {

namespace {

// The two bits share one byte per entry of levels_: a fresh object starts as 3 and a fresh array
// as 2. Dropping kLevelFirst leaves 1 or 0, so skip_value can still tell which closing bracket an
// open level needs.
constexpr std::uint8_t kLevelObject = 1;
constexpr std::uint8_t kLevelFirst = 2;

// Bytes copied as they are inside a string: everything but '"', '\\', controls and non-ASCII.
constexpr auto kPlainStringByte = [] {
  // All 256 byte values have an entry, so an unsigned char indexes the table without a bounds
  // check. Bytes from 0x80 up stay false, which makes scan_string stop and validate them as UTF-8.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Written out instead of std::isspace, which would also let vertical tab and form feed through and
// depends on the locale.
inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence starting at p (p < end, *p >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  std::string_view s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
  utf8::Decoded d = utf8::decode(s, 0);
  // A well-formed sequence has at least one byte, so 0 is free to mean failure.
  return d.valid ? d.length : 0;
}

}  // namespace

std::string Error::text() const {
  std::string s = message;
  s += " at line ";
  append_uint(s, line);
  s += " column ";
  append_uint(s, column);
  return s;
}

Error Reader::error_at(std::string message, std::size_t offset) const {
  // Callers may pass a position beyond the end, for example after set_offset; without the clamp
  // memchr would read outside the text.
  if (offset > text_.size()) offset = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* base = text_.data();
  const char* p = base;
  const char* end = base + offset;
  while (p < end) {
    // The search stops before `offset`, so a line feed standing at the offset is not counted. An
    // offset just after a line feed is column 0 of the next line.
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - base);
  }
  return Error{std::move(message), line, offset - line_start, offset};
}

Error Reader::error_here(std::string message) const { return error_at(std::move(message), pos_); }

void Reader::skip_whitespace() noexcept {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Judges by a single byte, so the token is a promise still to be checked: `nope` gives Token::Null
// and fails later, when scan_literal compares the second letter.
Token Reader::peek() {
  skip_whitespace();
  if (pos_ >= text_.size()) return Token::End;
  switch (text_[pos_]) {
    case '{': return Token::ObjectBegin;
    case '[': return Token::ArrayBegin;
    case '"': return Token::String;
    case 't': return Token::True;
    case 'f': return Token::False;
    case 'n': return Token::Null;
    case '-': return Token::Number;
    default: return is_digit(text_[pos_]) ? Token::Number : Token::Invalid;
  }
}

std::size_t Reader::value_offset() {
  skip_whitespace();
  return pos_;
}

// Expects the position on the opening quote and leaves it after the closing one. Decoded text is
// appended to `out` without clearing it, so callers clear first; a null `out` checks the string
// without building it. After a failure `out` may hold the part decoded so far.
std::expected<void, Error> Reader::scan_string(std::string* out) {
  const std::size_t n = text_.size();
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text_.data());
  ++pos_;  // opening quote
  for (;;) {
    // Plain bytes are gathered into a run and appended in one call, which spares an append per
    // character.
    std::size_t run = pos_;
    while (pos_ < n && kPlainStringByte[data[pos_]]) ++pos_;
    if (out && pos_ > run) out->append(text_.data() + run, pos_ - run);
    if (pos_ >= n) return std::unexpected(error_at("EOF while parsing a string", n));
    unsigned char c = data[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20)
      return std::unexpected(error_at("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1));
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(data + pos_, data + n);
      if (len == 0) return std::unexpected(error_at("invalid unicode code point", pos_ + 1));
      // The sequence was just checked, so its bytes are copied unchanged instead of being decoded
      // and encoded again.
      if (out) out->append(text_.data() + pos_, len);
      pos_ += len;
      continue;
    }
    // Backslash escape.
    ++pos_;
    if (pos_ >= n) return std::unexpected(error_at("EOF while parsing a string", n));
    // The position already moves past the escape letter here, which is why "invalid escape" below
    // is reported at pos_ and not at pos_ + 1.
    char e = text_[pos_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return std::unexpected(error_at("invalid escape", pos_));
    }
    if (e != 'u') {
      if (out) *out += plain;
      continue;
    }
    // Reads exactly four hex digits from the position, high digit first: `00e9` builds 0xE9. The
    // position stays on a digit that fails, hence the + 1 in its error.
    auto hex4 = [&]() -> std::expected<std::uint32_t, Error> {
      std::uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        if (pos_ >= n) return std::unexpected(error_at("EOF while parsing a string", n));
        int h = hex_value(text_[pos_]);
        if (h < 0) return std::unexpected(error_at("invalid escape", pos_ + 1));
        v = (v << 4) | static_cast<std::uint32_t>(h);
        ++pos_;
      }
      return v;
    };
    auto cp = hex4();
    if (!cp) return std::unexpected(std::move(cp.error()));
    std::uint32_t code = *cp;
    // A low half (DC00 to DFFF) cannot come first in a surrogate pair, so it is refused before any
    // attempt to read a partner.
    if (code >= 0xDC00 && code <= 0xDFFF)
      return std::unexpected(error_at("lone leading surrogate in hex escape", pos_));
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (pos_ >= n) return std::unexpected(error_at("EOF while parsing a string", n));
      if (text_[pos_] != '\\') return std::unexpected(error_at("unexpected end of hex escape", pos_ + 1));
      ++pos_;
      if (pos_ >= n) return std::unexpected(error_at("EOF while parsing a string", n));
      if (text_[pos_] != 'u') return std::unexpected(error_at("unexpected end of hex escape", pos_ + 1));
      ++pos_;
      auto lo = hex4();
      if (!lo) return std::unexpected(std::move(lo.error()));
      // Checking the second half here keeps surrogate code points from reaching utf8::append,
      // which would otherwise be asked to encode half a pair.
      if (*lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(error_at("lone leading surrogate in hex escape", pos_));
      code = 0x10000 + ((code - 0xD800) << 10) + (*lo - 0xDC00);
    }
    if (out) utf8::append(*out, static_cast<char32_t>(code));
  }
}

// Expects the position on '-' or a digit. The grammar is walked by hand before converting, because
// std::from_chars also takes forms that JSON forbids, such as `01` or `1.`. The conversions then
// run over the range already accepted.
std::expected<Number, Error> Reader::scan_number() {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  // Works from the current position, so it must be called while pos_ is still on the offending
  // byte; at the end of the text it reports the end itself.
  auto invalid = [&]() { return std::unexpected(error_at("invalid number", pos_ < n ? pos_ + 1 : n)); };
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return invalid();
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must be the whole integer part: `0` and `0.5` pass, while `01` fails just
    // after the 1.
    if (pos_ < n && is_digit(text_[pos_])) return invalid();
  } else if (is_digit(text_[pos_])) {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return invalid();
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) return invalid();
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) return invalid();
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  const char* first = text_.data() + start;
  Number num;
  if (!is_float) {
    if (negative) {
      // An integer has no negative zero, so exactly `-0` becomes a float to keep its sign. `-0.0`
      // and `-0e1` are already floats and take the general path below.
      if (int_end - start == 2 && first[1] == '0') {
        num.kind = Kind::Float;
        num.f = -0.0;
        return num;
      }
      std::int64_t v;
      auto r = std::from_chars(first, text_.data() + int_end, v);
      // When the digits do not fit, from_chars reports an error and control drops through to the
      // float conversion: -9223372036854775809 ends up as a float.
      if (r.ec == std::errc{}) {
        num.kind = Kind::Int;
        num.i = v;
        return num;
      }
    } else {
      std::uint64_t v;
      auto r = std::from_chars(first, text_.data() + int_end, v);
      if (r.ec == std::errc{}) {
        // Non-negative literals are parsed as unsigned once and then sorted: 9223372036854775807
        // is Int and 9223372036854775808 is UInt. UInt therefore implies a value above INT64_MAX,
        // which read_i64 relies on.
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
          num.kind = Kind::Int;
          num.i = static_cast<std::int64_t>(v);
        } else {
          num.kind = Kind::UInt;
          num.u = v;
        }
        return num;
      }
    }
    // Integers beyond the 64-bit ranges are read as the nearest float.
  }
  double d;
  // Reached by literals with a fraction or exponent and by integers too large for 64 bits, such as
  // 18446744073709551616. For the latter pos_ still equals int_end, so the same range works for
  // both.
  auto r = std::from_chars(first, text_.data() + pos_, d);
  // from_chars gives this one code for both 1e400 and 1e-400 and leaves d unset, so d has to be
  // assigned again before it is used.
  if (r.ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow: strtod gives infinity for the first, a tiny value or zero
    // for the second.
    std::string copy(first, pos_ - start);
    // strtod needs a terminating null, which a slice of the text does not have, hence the copy.
    // 1e400 is then refused, while 1e-400 is accepted as a value at or near zero.
    d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) return std::unexpected(error_at("number out of range", pos_));
  } else if (r.ec != std::errc{}) {
    return invalid();
  }
  if (std::isinf(d)) return std::unexpected(error_at("number out of range", pos_));
  num.kind = Kind::Float;
  num.f = d;
  return num;
}

// Expects the position on t, f or n, as peek() reports it; any byte other than t or f is compared
// with "null".
std::expected<Token, Error> Reader::scan_literal() {
  const char* word;
  Token t;
  switch (text_[pos_]) {
    case 't':
      word = "true";
      t = Token::True;
      break;
    case 'f':
      word = "false";
      t = Token::False;
      break;
    default:
      word = "null";
      t = Token::Null;
      break;
  }
  // Stops after the last letter of the word without looking further. In `truex` the literal
  // succeeds and the x is left for the next read to refuse.
  for (const char* w = word; *w; ++w) {
    if (pos_ >= text_.size()) return std::unexpected(error_at("EOF while parsing a value", text_.size()));
    if (text_[pos_] != *w) return std::unexpected(error_at("expected ident", pos_ + 1));
    ++pos_;
  }
  return t;
}

// A syntax error inside an offending scalar wins over the type error, because the scalar has to be
// scanned before it can be described. Arrays and objects are not entered, so `[1,` is reported as
// a wrong type even though its contents are broken.
Error Reader::unexpected(std::string_view expected) {
  switch (peek()) {
    case Token::End: return error_at("EOF while parsing a value", text_.size());
    case Token::ObjectBegin: return error_at(invalid_type("map", expected), pos_);
    case Token::ArrayBegin: return error_at(invalid_type("sequence", expected), pos_);
    case Token::String: {
      std::string s;
      if (auto r = scan_string(&s); !r) return std::move(r.error());
      return error_at(invalid_type(describe_string(s), expected), pos_);
    }
    case Token::Number: {
      auto num = scan_number();
      if (!num) return std::move(num.error());
      return error_at(invalid_type(num->description(), expected), pos_);
    }
    case Token::True:
    case Token::False:
    case Token::Null: {
      auto t = scan_literal();
      if (!t) return std::move(t.error());
      std::string_view d = *t == Token::Null ? "null" : *t == Token::True ? "boolean `true`" : "boolean `false`";
      return error_at(invalid_type(d, expected), pos_);
    }
    case Token::Invalid: break;
  }
  return error_at("expected value", pos_ + 1);
}

// Consumes the opening bracket at the position and enters one nesting level.
std::expected<void, Error> Reader::open_level(std::uint8_t level) {
  // Tested before the bracket is consumed: with a limit of 2 and two levels open, the third
  // bracket is refused.
  if (max_depth_ != 0 && levels_.size() >= max_depth_)
    return std::unexpected(error_at("recursion limit exceeded", pos_ + 1));
  ++pos_;
  levels_.push_back(level);
  return {};
}

std::expected<void, Error> Reader::begin_object() {
  // peek() leaves the position on the bracket it found, which open_level then steps over without
  // testing it again.
  if (peek() != Token::ObjectBegin) return std::unexpected(unexpected("a map"));
  return open_level(kLevelObject | kLevelFirst);
}

std::expected<void, Error> Reader::begin_array() {
  if (peek() != Token::ArrayBegin) return std::unexpected(unexpected("a sequence"));
  return open_level(kLevelFirst);
}

// The value after the previous key must have been read or skipped before the next call, since this
// expects to stand on a comma or '}'. Which of them is allowed depends on the kLevelFirst bit of
// the innermost level.
std::expected<bool, Error> Reader::next_key(std::string& key) {
  const std::size_t n = text_.size();
  skip_whitespace();
  if (pos_ >= n) return std::unexpected(error_at("EOF while parsing an object", n));
  // With no level open, as when begin_object was not called, the read counts as the first and no
  // comma is asked for.
  bool first = levels_.empty() || (levels_.back() & kLevelFirst);
  char c = text_[pos_];
  if (c == '}') {
    close_offset_ = pos_;
    ++pos_;
    // Closing the level happens here, so a caller that got false has nothing more to do for this
    // object.
    if (!levels_.empty()) levels_.pop_back();
    return false;
  }
  if (!first) {
    if (c != ',') return std::unexpected(error_at("expected `,` or `}`", pos_ + 1));
    ++pos_;
    skip_whitespace();
    if (pos_ >= n) return std::unexpected(error_at("EOF while parsing a value", n));
    c = text_[pos_];
    // Reached after a comma, so `{"a":1,}` fails here, while `{}` was already accepted by the test
    // above.
    if (c == '}') return std::unexpected(error_at("trailing comma", pos_ + 1));
  }
  if (c != '"') return std::unexpected(error_at("key must be a string", pos_ + 1));
  key.clear();
  if (auto r = scan_string(&key); !r) return std::unexpected(std::move(r.error()));
  // Recorded before the whitespace and ':' are passed, so that a duplicate key can later be
  // reported right behind its quote.
  key_end_ = pos_;
  skip_whitespace();
  if (pos_ >= n) return std::unexpected(error_at("EOF while parsing an object", n));
  if (text_[pos_] != ':') return std::unexpected(error_at("expected `:`", pos_ + 1));
  ++pos_;
  // Clears the first-entry bit and leaves kLevelObject as it is; from now on a comma is required
  // before another key.
  if (!levels_.empty()) levels_.back() &= static_cast<std::uint8_t>(~kLevelFirst);
  return true;
}

// Does not check that an element really follows. For `[,` it returns true, and the read of the
// element then reports "expected value".
std::expected<bool, Error> Reader::next_element() {
  const std::size_t n = text_.size();
  skip_whitespace();
  if (pos_ >= n) return std::unexpected(error_at("EOF while parsing a list", n));
  bool first = levels_.empty() || (levels_.back() & kLevelFirst);
  char c = text_[pos_];
  if (c == ']') {
    close_offset_ = pos_;
    ++pos_;
    if (!levels_.empty()) levels_.pop_back();
    return false;
  }
  if (!first) {
    if (c != ',') return std::unexpected(error_at("expected `,` or `]`", pos_ + 1));
    ++pos_;
    skip_whitespace();
    if (pos_ >= n) return std::unexpected(error_at("EOF while parsing a value", n));
    if (text_[pos_] == ']') return std::unexpected(error_at("trailing comma", pos_ + 1));
  }
  if (!levels_.empty()) levels_.back() &= static_cast<std::uint8_t>(~kLevelFirst);
  return true;
}

std::expected<void, Error> Reader::read_string_into(std::string& out, std::string_view expected) {
  if (peek() != Token::String) return std::unexpected(unexpected(expected));
  // Cleared after the type check, so a value of another type leaves the caller's string untouched.
  out.clear();
  return scan_string(&out);
}

std::expected<std::string, Error> Reader::read_string(std::string_view expected) {
  std::string s;
  if (auto r = read_string_into(s, expected); !r) return std::unexpected(std::move(r.error()));
  return s;
}

std::expected<std::optional<std::string>, Error> Reader::read_optional_string(std::string_view expected) {
  if (peek() == Token::Null) {
    if (auto t = scan_literal(); !t) return std::unexpected(std::move(t.error()));
    // The result has two layers: the outer one says that the read succeeded, the inner one is
    // empty because the value was null.
    return std::optional<std::string>();
  }
  auto s = read_string(expected);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

std::expected<std::vector<std::string>, Error> Reader::read_string_list(std::string_view expected_list,
                                                                        std::string_view expected_item) {
  // begin_array is not used because it would report "a sequence" instead of the caller's
  // expected_list.
  if (peek() != Token::ArrayBegin) return std::unexpected(unexpected(expected_list));
  if (auto r = open_level(kLevelFirst); !r) return std::unexpected(std::move(r.error()));
  std::vector<std::string> out;
  for (;;) {
    auto more = next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto s = read_string(expected_item);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

std::expected<Number, Error> Reader::read_number(std::string_view expected) {
  if (peek() != Token::Number) return std::unexpected(unexpected(expected));
  return scan_number();
}

std::expected<std::int64_t, Error> Reader::read_i64(std::string_view expected) {
  auto num = read_number(expected);
  if (!num) return std::unexpected(std::move(num.error()));
  switch (num->kind) {
    case Kind::Int: return num->i;
    // An integer too large for i64 has the right type but a bad value; floats below are a type
    // error, even whole ones such as 5.0. Integers beyond u64 arrive as floats and so get the type
    // error too.
    case Kind::UInt: return std::unexpected(error_at(invalid_value(describe_uint(num->u), expected), pos_));
    default: return std::unexpected(error_at(invalid_type(describe_float(num->f), expected), pos_));
  }
}

std::expected<std::uint64_t, Error> Reader::read_u64(std::string_view expected) {
  auto num = read_number(expected);
  if (!num) return std::unexpected(std::move(num.error()));
  switch (num->kind) {
    case Kind::Int:
      if (num->i < 0) return std::unexpected(error_at(invalid_value(describe_int(num->i), expected), pos_));
      return static_cast<std::uint64_t>(num->i);
    case Kind::UInt: return num->u;
    default: return std::unexpected(error_at(invalid_type(describe_float(num->f), expected), pos_));
  }
}

std::expected<double, Error> Reader::read_f64(std::string_view expected) {
  auto num = read_number(expected);
  if (!num) return std::unexpected(std::move(num.error()));
  switch (num->kind) {
    // Integers beyond 2^53 in size may be rounded: 9007199254740993 becomes 9007199254740992.
    case Kind::Int: return static_cast<double>(num->i);
    case Kind::UInt: return static_cast<double>(num->u);
    default: return num->f;
  }
}

std::expected<bool, Error> Reader::read_bool(std::string_view expected) {
  Token t = peek();
  if (t != Token::True && t != Token::False) return std::unexpected(unexpected(expected));
  auto r = scan_literal();
  if (!r) return std::unexpected(std::move(r.error()));
  return *r == Token::True;
}

std::expected<bool, Error> Reader::read_null_if_present() {
  // Whitespace in front of the value is passed even when the answer is false; the value itself is
  // untouched.
  if (peek() != Token::Null) return false;
  auto r = scan_literal();
  if (!r) return std::unexpected(std::move(r.error()));
  return true;
}

std::expected<void, Error> Reader::skip_value() {
  // levels_ serves as the stack instead of recursion. Levels the caller already had open lie below
  // this mark and must not be closed here.
  const std::size_t base_depth = levels_.size();
  std::string key;
  for (;;) {
    // At the start of a value.
    switch (peek()) {
      case Token::End: return std::unexpected(error_at("EOF while parsing a value", text_.size()));
      case Token::Invalid: return std::unexpected(error_at("expected value", pos_ + 1));
      case Token::ObjectBegin: {
        if (auto o = open_level(kLevelObject | kLevelFirst); !o) return std::unexpected(std::move(o.error()));
        auto r = next_key(key);
        if (!r) return std::unexpected(std::move(r.error()));
        // True means the position is at the first member's value, so the loop starts again there.
        // False means next_key consumed '}' and dropped the level, so the empty object counts as a
        // finished value.
        if (*r) continue;
        break;
      }
      case Token::ArrayBegin: {
        if (auto o = open_level(kLevelFirst); !o) return std::unexpected(std::move(o.error()));
        auto r = next_element();
        if (!r) return std::unexpected(std::move(r.error()));
        if (*r) continue;
        break;
      }
      case Token::String:
        if (auto r = scan_string(nullptr); !r) return std::unexpected(std::move(r.error()));
        break;
      case Token::Number:
        if (auto r = scan_number(); !r) return std::unexpected(std::move(r.error()));
        break;
      default:
        if (auto r = scan_literal(); !r) return std::unexpected(std::move(r.error()));
        break;
    }
    // After a value: close containers until one has another element.
    bool more = false;
    // A container that closes is itself a finished value of its parent, so the loop goes on
    // outwards. In `[[1],2]`, after the 1 the inner ']' closes one level, then the comma in the
    // outer array stops the loop with the position before the 2.
    while (levels_.size() > base_depth) {
      bool object = levels_.back() & kLevelObject;
      auto r = object ? next_key(key) : next_element();
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r) {
        more = true;
        break;
      }
    }
    if (!more) return {};
  }
}

namespace {

// An array or object under construction in the parser.
struct Frame {
  Value container;
  // Its children stay parallel to the container's members or elements, so both must be changed
  // together.
  ValuePositions pos;
  // Filled by next_key and held until the member's value is complete, which may be many nested
  // frames later.
  std::string key;
  std::size_t replace = SIZE_MAX;  // member index to overwrite (keep-last repeat)
  bool drop = false;               // keep-first repeat: value read and thrown away
  std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;

  // Index of an existing member with this key, or SIZE_MAX. Large objects get a hash index so
  // hostile inputs with many keys stay linear.
  std::size_t find(const std::string& k) {
    auto& members = container.as_object().members();
    // Built once, when a lookup finds 32 or more members. It maps to positions in the vector, not
    // to pointers, so it survives growth of the vector; members added later must be entered by
    // read_value.
    if (!index && members.size() >= 32) {
      index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < members.size(); ++i) index->emplace(members[i].key, i);
    }
    if (index) {
      auto it = index->find(k);
      return it == index->end() ? SIZE_MAX : it->second;
    }
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].key == k) return i;
    return SIZE_MAX;
  }
};

}  // namespace

std::expected<Value, Error> Reader::read_value(const ParseOptions& options) { return read_value(options, nullptr); }

// Each pass of the outer loop starts one value. An opening bracket pushes a frame and a finished
// value is handed to the frame on top, which may finish that container in turn. In `{"a":[1]}`,
// the 1 goes into the array, ']' makes the array the value of `a`, and '}' leaves the object as
// the result.
std::expected<Value, Error> Reader::read_value(const ParseOptions& options, ValuePositions* positions) {
  std::vector<Frame> stack;
  const bool track = positions != nullptr;
  const bool check_dups = options.duplicates != DuplicateKeys::KeepAll;

  // Prepares the frame on top for the value after a freshly read key.
  auto on_key = [&]() -> std::expected<void, Error> {
    Frame& f = stack.back();
    // The frame is reused for all keys of its object, so the decision made for the previous key
    // has to be wiped first.
    f.replace = SIZE_MAX;
    f.drop = false;
    if (!check_dups) return {};
    std::size_t idx = f.find(f.key);
    if (idx == SIZE_MAX) return {};
    switch (options.duplicates) {
      case DuplicateKeys::Reject: {
        std::string m = "duplicate key `";
        m += f.key;
        m += '`';
        return std::unexpected(error_at(std::move(m), key_end_));
      }
      // The repeated value is still parsed in full, since the position has to get past it and its
      // syntax must hold.
      case DuplicateKeys::KeepFirst: f.drop = true; break;
      // Keep-last: in `{"a":1,"b":2,"a":3}` the third key finds index 0, so the result is a = 3
      // followed by b = 2.
      default: f.replace = idx; break;
    }
    return {};
  };

  for (;;) {
    Value v;
    ValuePositions vpos;
    bool have = false;
    Token t = peek();
    // peek() has passed the whitespace, so this is the value's first byte.
    if (track) vpos.offset = pos_;
    if (t == Token::ObjectBegin || t == Token::ArrayBegin) {
      // Counts frames of this call, not levels_, so the limit is measured from the value being
      // read and the one given to set_max_depth plays no part. With 127 frames open, the next
      // bracket is refused.
      if (stack.size() >= options.max_depth) return std::unexpected(error_at("recursion limit exceeded", pos_ + 1));
      ++pos_;
      bool object = t == Token::ObjectBegin;
      // The level is pushed by hand because next_key and next_element read their state from it,
      // while open_level would apply the reader's own limit.
      levels_.push_back(object ? (kLevelObject | kLevelFirst) : kLevelFirst);
      stack.push_back(Frame{object ? Value::object() : Value::array(), {}, {}, SIZE_MAX, false, {}});
      if (track) stack.back().pos.offset = vpos.offset;
      auto r = object ? next_key(stack.back().key) : next_element();
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r) {
        if (object)
          if (auto k = on_key(); !k) return std::unexpected(std::move(k.error()));
        continue;
      }
      // Reached for an empty `{}` or `[]`, which is finished at once and handed on below like a
      // scalar.
      v = std::move(stack.back().container);
      if (track) vpos = std::move(stack.back().pos);
      stack.pop_back();
      have = true;
    }
    if (!have) {
      switch (t) {
        case Token::End: return std::unexpected(error_at("EOF while parsing a value", text_.size()));
        case Token::Invalid: return std::unexpected(error_at("expected value", pos_ + 1));
        case Token::String: {
          std::string s;
          if (auto r = scan_string(&s); !r) return std::unexpected(std::move(r.error()));
          v = Value(std::move(s));
          break;
        }
        case Token::Number: {
          auto num = scan_number();
          if (!num) return std::unexpected(std::move(num.error()));
          v = num->to_value();
          break;
        }
        default: {
          auto lit = scan_literal();
          if (!lit) return std::unexpected(std::move(lit.error()));
          // For null nothing is assigned, as a default-built Value is already null.
          if (*lit == Token::True)
            v = Value(true);
          else if (*lit == Token::False)
            v = Value(false);
          break;
        }
      }
    }
    // Hand the finished value to its container; close containers that end here.
    bool more = false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      bool object = f.container.is_object();
      if (object) {
        Object& o = f.container.as_object();
        if (f.replace != SIZE_MAX) {
          o.members()[f.replace].value = std::move(v);
          // The whole position subtree is replaced with the value, so messages about the member
          // point at the repeat that was kept.
          if (track) f.pos.children[f.replace] = std::move(vpos);
        } else if (!f.drop) {
          // Must come before the append: o.size() is still the new member's index, and the append
          // moves f.key away.
          if (f.index) f.index->emplace(f.key, o.size());
          o.append(std::move(f.key), std::move(v));
          if (track) f.pos.children.push_back(std::move(vpos));
        }
      } else {
        f.container.as_array().push_back(std::move(v));
        if (track) f.pos.children.push_back(std::move(vpos));
      }
      auto r = object ? next_key(f.key) : next_element();
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r) {
        if (object)
          if (auto k = on_key(); !k) return std::unexpected(std::move(k.error()));
        more = true;
        break;
      }
      // The container is moved out before pop_back destroys the frame that `f` refers to; it then
      // becomes the value for the next frame out.
      v = std::move(f.container);
      if (track) vpos = std::move(f.pos);
      stack.pop_back();
    }
    if (!more) {
      // Written on success alone, so after an error the caller's positions are as they were.
      if (track) *positions = std::move(vpos);
      return v;
    }
  }
}

std::expected<void, Error> Reader::finish() {
  skip_whitespace();
  // The position stands just after the first byte that does not belong, not at the end of the
  // leftover text.
  if (pos_ < text_.size()) return std::unexpected(error_at("trailing characters", pos_ + 1));
  return {};
}

Error locate(std::string_view text, std::string message, std::size_t offset) {
  return Reader(text).error_at(std::move(message), offset);
}

std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options) {
  return parse(text, options, nullptr);
}

std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options, ValuePositions* positions) {
  Reader r(text);
  auto v = r.read_value(options, positions);
  if (!v) return v;
  // With allow_trailing set, the rest of the text is not looked at, and where the value ended is
  // not returned; a caller that needs the offset has to use a Reader itself.
  if (!options.allow_trailing)
    if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
  return v;
}

}  // namespace base::json
