/*
 * Reads JSON text into a tree of Value nodes and writes strings back as JSON literals. Parsing is
 * recursive descent: parse() sets up a Reader, whose value() looks at the first character and
 * calls string(), number(), array() or object(), the last two calling value() again. The Reader's
 * position, line and column move together through advance(), so errors and nodes can name their
 * place. The first error ends the parse and is returned up through the callers. Numbers stay as
 * source text until an accessor converts them.
 */
#include "paper_engine/detail/json.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

namespace zelto::paper_engine::json {

// Scans to the end on purpose, so the last of several equal keys wins: {"a":1,"a":2} gives 2. The
// pointer refers into `members` and becomes invalid when that vector changes.
const Value* Value::find(std::string_view key) const {
  const Value* found = nullptr;
  for (const auto& [k, v] : members)
    if (k == key) found = &v;
  return found;
}

// Does not check the kind; text that does not start with a number gives 0.
double Value::as_double() const { return std::strtod(text.c_str(), nullptr); }

// Gives none instead of rounding or wrapping: for "-1", for "1.0" and "1e2", which are not
// integers by spelling, and for values above 18446744073709551615.
std::optional<uint64_t> Value::as_u64() const {
  if (kind != Kind::Number || !is_integer || text.empty() || text[0] == '-') return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> Value::as_i64() const {
  if (kind != Kind::Number || !is_integer) return std::nullopt;
  int64_t v = 0;
  // The whole text has to be consumed, and an out-of-range value sets ec, so neither gives a
  // partial result.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string at(const Value& v) { return fmt::format(" at line {} column {}", v.line, v.column); }

// Wording for type errors. Numbers appear as they were spelled in the input, so 1.50 is not
// shortened to 1.5.
std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Kind::Number:
      if (v.is_integer) return fmt::format("integer `{}`", v.text);
      return fmt::format("floating point `{}`", v.text);
    case Kind::String: return fmt::format("string \"{}\"", v.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
  // The lead byte fixes the length. C0 and C1 could only start overlong forms, and F5 and above
  // would exceed U+10FFFF, so they give 0. `i` must be inside the text.
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  // Falls back to the lead byte at the end of the text, so nothing past it is read; the value only
  // matters for lengths 3 and 4.
  unsigned char c1 = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
  // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
  // surrogate.
  if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F))) return 0;
  // The same for four bytes: F0 needs at least 90, and F4 at most 8F to stay within U+10FFFF.
  if (len == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))) return 0;
  return len;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

// Text from outside may carry broken UTF-8; it is kept, with U+FFFD for each bad byte.
std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Only one byte is skipped, then decoding tries again: E2 82 41 becomes two U+FFFD followed
      // by "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Cursor over the text with one method per JSON construct. peek() and advance() read s[pos]
// unchecked, so eof() has to be ruled out before them.
struct Reader {
  std::string_view s;
  size_t pos = 0;
  uint32_t line = 1, col = 1;
  int depth_left;

  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(fmt::format("{} at line {} column {}", what, line, col));
  }
  bool eof() const { return pos >= s.size(); }
  char peek() const { return s[pos]; }
  // Columns count bytes, not characters, so a two-byte letter moves the column by two.
  void advance() {
    if (s[pos] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
    ++pos;
  }
  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  std::expected<Value, std::string> value() {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    Value v;
    // Taken after the white space, so the node points at its own first character; v is then moved
    // into the helpers, which keep this place.
    v.line = line;
    v.column = col;
    char c = peek();
    if (c == 'n' || c == 't' || c == 'f') {
      std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
      // "nul" ends in the EOF error and "nulx" in "expected ident". For "nullx" the word is
      // complete, and the caller rejects the x.
      for (char w : word) {
        if (eof()) return fail("EOF while parsing a value");
        if (peek() != w) return fail("expected ident");
        advance();
      }
      v.kind = c == 'n' ? Kind::Null : Kind::Bool;
      v.boolean = c == 't';
      return v;
    }
    if (c == '"') {
      auto str = string();
      if (!str) return std::unexpected(str.error());
      v.kind = Kind::String;
      v.text = std::move(*str);
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(std::move(v));
    if (c == '[' || c == '{') {
      // Bounds the recursion and so the stack use. Because the count drops before the test, a
      // limit of 3 admits two nested containers and refuses the third.
      if (--depth_left <= 0) return fail("recursion limit exceeded");
      auto r = c == '[' ? array(std::move(v)) : object(std::move(v));
      // Given back on leaving, so siblings do not add up; only nesting counts.
      ++depth_left;
      return r;
    }
    return fail("expected value");
  }

  std::expected<Value, std::string> number(Value v) {
    size_t start = pos;
    bool integer = true;
    if (peek() == '-') advance();
    if (eof()) return fail("EOF while parsing a value");
    // A leading zero stands alone: in "012" the number ends after 0, and the caller then fails on
    // the 1.
    if (peek() == '0') {
      advance();
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    } else {
      return fail("invalid number");
    }
    if (!eof() && peek() == '.') {
      // A fraction or exponent makes it a non-integer whatever its value, so as_u64() refuses 1e2.
      integer = false;
      advance();
      if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    v.kind = Kind::Number;
    v.is_integer = integer;
    // Keeping the spelling avoids losing digits of large integers in a double.
    v.text = std::string(s.substr(start, pos - start));
    return v;
  }

  // Expects a code point up to 10FFFF that is no surrogate, which string() ensures. Example:
  // U+20AC takes the three-byte branch and gives E2 82 AC.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  // Reads exactly four hex digits in either case, most significant first: "00e9" gives 0xE9.
  std::expected<uint32_t, std::string> hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return fail("EOF while parsing a string");
      char c = peek();
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return fail("invalid escape");
      v = v * 16 + uint32_t(d);
      advance();
    }
    return v;
  }

  // Must be called with the cursor on the opening quote; returns the decoded text with the cursor
  // behind the closing one.
  std::expected<std::string, std::string> string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (eof()) return fail("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        advance();
        // Checked once over the decoded text; broken bytes are replaced instead of failing the
        // document.
        return valid_utf8(out) ? out : replace_invalid_utf8(out);
      }
      // The cast matters where char is signed: without it, bytes from 0x80 up would be negative
      // and count as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      advance();
      if (eof()) return fail("EOF while parsing a string");
      char e = peek();
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto h = hex4();
          if (!h) return std::unexpected(h.error());
          uint32_t cp = *h;
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (pos + 1 < s.size() && s[pos] == '\\' && s[pos + 1] == 'u') {
              advance();
              advance();
              auto lo = hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            } else {
              return fail("lone leading surrogate in hex escape");
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone leading surrogate in hex escape");
          }
          append_utf8(out, cp);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  std::expected<Value, std::string> array(Value v) {
    v.kind = Kind::Array;
    advance();
    skip_ws();
    if (!eof() && peek() == ']') {
      advance();
      return v;
    }
    while (true) {
      auto item = value();
      if (!item) return item;
      v.items.push_back(std::move(*item));
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        skip_ws();
        // Tested here so that "[1,]" names the comma as the problem; value() would only say
        // "expected value".
        if (!eof() && peek() == ']') return fail("trailing comma");
        continue;
      }
      if (peek() == ']') {
        advance();
        return v;
      }
      return fail("expected `,` or `]`");
    }
  }

  std::expected<Value, std::string> object(Value v) {
    v.kind = Kind::Object;
    advance();
    skip_ws();
    if (!eof() && peek() == '}') {
      advance();
      return v;
    }
    while (true) {
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      advance();
      auto item = value();
      if (!item) return item;
      // Equal keys are all kept, in source order; choosing between them is left to find().
      v.members.emplace_back(std::move(*key), std::move(*item));
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        skip_ws();
        if (!eof() && peek() == '}') return fail("trailing comma");
        continue;
      }
      if (peek() == '}') {
        advance();
        return v;
      }
      return fail("expected `,` or `}`");
    }
  }
};

}  // namespace

std::expected<Value, std::string> parse(std::string_view text, int max_depth) {
  Reader r{text, 0, 1, 1, max_depth};
  auto v = r.value();
  if (!v) return v;
  r.skip_ws();
  if (!r.eof()) return r.fail("trailing characters");
  return v;
}

// Appends to `out` without clearing it, so callers can build a document piece by piece. Bytes from
// 0x20 up are copied as they are, except the quote and backslash, and UTF-8 validity is not
// checked.
void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += fmt::format("\\u{:04x}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  write_string(out, s);
  return out;
}

}  // namespace zelto::paper_engine::json
