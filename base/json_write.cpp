// Writer side: numbers, string escaping, the streaming writer and whole-value writing.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/hex.h"
#include "base/json.h"

namespace base::json {

void append_int(std::string& out, std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_uint(std::string& out, std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_float(std::string& out, double x, FloatStyle style) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (x == 0) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  char digits[24];
  int nd = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) {
    ++p;  // 'e'
    bool eneg = *p == '-';
    ++p;
    for (; p < end; ++p) exp = exp * 10 + (*p - '0');
    if (eneg) exp = -exp;
  }
  if (negative) out += '-';
  double mag = std::fabs(x);
  if (mag >= 1e-5 && mag < 1e16) {
    if (exp >= 0) {
      // Integer part is the first exp+1 digits (zero padded), the rest is the fraction.
      int int_len = exp + 1;
      for (int k = 0; k < int_len; ++k) out += k < nd ? digits[k] : '0';
      out += '.';
      if (nd > int_len)
        out.append(digits + int_len, static_cast<std::size_t>(nd - int_len));
      else
        out += '0';
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(nd));
    }
    return;
  }
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out.append(digits + 1, static_cast<std::size_t>(nd - 1));
  }
  out += 'e';
  if (exp < 0)
    out += '-';
  else if (style != FloatStyle::UnsignedExponent)
    out += '+';
  append_int(out, exp < 0 ? -exp : exp);
}

std::string format_float(double x, FloatStyle style) {
  std::string s;
  append_float(s, x, style);
  return s;
}

namespace {
// 0: copy as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// The first byte at or after p that the escaping table changes: eight bytes at a time while
// none of them is a control, a quote or a backslash.
const char* next_escape(const char* p, const char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    const std::uint64_t quote = v ^ (ones * '"'), backslash = v ^ (ones * '\\');
    // A zero byte of each word, or a byte below 0x20 (those with the high bit set never count).
    const std::uint64_t hit = ((v - ones * 0x20) & ~v) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
    if (hit & highs) break;
    p += 8;
  }
  while (p < end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  p = next_escape(p, end);
  if (p == end) {
    // The common case: nothing to escape, one copy.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    out.append(s.data(), s.size());
    out += '"';
    return;
  }
  out += '"';
  while (p < end) {
    const char e = kEscape[static_cast<unsigned char>(*p)];
    out.append(run, static_cast<std::size_t>(p - run));
    out += '\\';
    out += e;
    if (e == 'u') {
      out += "00";
      append_hex_byte(out, static_cast<unsigned char>(*p));
    }
    run = p + 1;
    p = next_escape(run, end);
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

// ---- Writer -------------------------------------------------------------------------------

namespace {
// Most objects are built with their keys in order already: they are written as they stand,
// without sorting a list of their members first (a stable sort would keep that order anyway).
bool keys_ascending(const Object& o) {
  const std::vector<Member>& ms = o.members();
  for (std::size_t i = 1; i < ms.size(); ++i)
    if (ms[i].key < ms[i - 1].key) return false;
  return true;
}
}  // namespace

Writer::Writer(std::string& out, Layout layout) : out_(out) { opts_.layout = layout; }

Writer::Writer(std::string& out, const WriterOptions& options) : out_(out), opts_(options) {}

void Writer::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(level * opts_.indent_width, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (!l.empty) out_ += ',';
  if (opts_.layout == Layout::Indented) newline_indent(stack_.size());
  l.empty = false;
}

void Writer::key(std::string_view k) {
  after_key_ = true;
  const bool indented = opts_.layout == Layout::Indented;
  const bool first = stack_.empty() || stack_.back().empty;
  if (!stack_.empty()) stack_.back().empty = false;
  const std::size_t indent = indented && !stack_.empty() ? stack_.size() * opts_.indent_width : 0;
  // Keys are short and need no escaping: the separator, the line break, the indent, the quoted
  // key and the colon go down in one copy.
  char piece[256];
  const std::size_t size = 2 + indent + k.size() + 2 + 2;
  if (size <= sizeof piece && next_escape(k.data(), k.data() + k.size()) == k.data() + k.size()) {
    char* o = piece;
    if (!first) *o++ = ',';
    if (indented && !stack_.empty()) {
      *o++ = '\n';
      std::memset(o, ' ', indent);
      o += indent;
    }
    *o++ = '"';
    if (!k.empty()) std::memcpy(o, k.data(), k.size());
    o += k.size();
    *o++ = '"';
    *o++ = ':';
    if (indented) *o++ = ' ';
    out_.append(piece, static_cast<std::size_t>(o - piece));
    return;
  }
  if (!first) out_ += ',';
  if (indented && !stack_.empty()) newline_indent(stack_.size());
  append_quoted(out_, k);
  if (indented)
    out_ += ": ";
  else
    out_ += ':';
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back(Level{true, true});
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back(Level{false, true});
}

void Writer::end_object() {
  bool empty = stack_.empty() || stack_.back().empty;
  if (!stack_.empty()) stack_.pop_back();
  if (!empty && opts_.layout == Layout::Indented) newline_indent(stack_.size());
  out_ += '}';
}

void Writer::end_array() {
  bool empty = stack_.empty() || stack_.back().empty;
  if (!stack_.empty()) stack_.pop_back();
  if (!empty && opts_.layout == Layout::Indented) newline_indent(stack_.size());
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t n) {
  before_value();
  append_int(out_, n);
}

void Writer::uinteger(std::uint64_t n) {
  before_value();
  append_uint(out_, n);
}

void Writer::number(double x) {
  before_value();
  append_float(out_, x, opts_.floats);
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::optional_string(const std::optional<std::string>& s) {
  if (s)
    string(*s);
  else
    null();
}

void Writer::string_list(std::span<const std::string> items) {
  begin_array();
  for (const std::string& s : items) string(s);
  end_array();
}

void Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: null(); return;
    case Kind::Bool: boolean(v.as_bool()); return;
    case Kind::Int: integer(v.as_i64()); return;
    case Kind::UInt: uinteger(v.as_u64()); return;
    case Kind::Float: number(v.as_f64()); return;
    case Kind::String: string(v.as_string()); return;
    case Kind::Array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      end_array();
      return;
    case Kind::Object:
      begin_object();
      if (opts_.sort_keys && !keys_ascending(v.as_object())) {
        for (const Member* m : v.as_object().sorted_members()) {
          key(m->key);
          value(m->value);
        }
      } else {
        for (const Member& m : v.as_object()) {
          key(m.key);
          value(m.value);
        }
      }
      end_object();
      return;
  }
}

// ---- Builder ------------------------------------------------------------------------------

Value& Builder::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return root_;
  }
  Value& top = *stack_.back();
  if (Array* a = top.if_array()) {
    a->push_back(std::move(v));
    return a->back();
  }
  return top.as_object().append(std::move(key_), std::move(v));
}

void Builder::begin_object() { stack_.push_back(&put(Value::object())); }

void Builder::begin_array() { stack_.push_back(&put(Value::array())); }

void write(std::string& out, const Value& v, const WriterOptions& options) {
  Writer w(out, options);
  w.value(v);
}

void write(std::string& out, const Value& v, Layout layout) {
  Writer w(out, layout);
  w.value(v);
}

std::string write(const Value& v, Layout layout) {
  std::string out;
  out.reserve(128);
  write(out, v, layout);
  return out;
}

std::string write(const Value& v, const WriterOptions& options) {
  std::string out;
  out.reserve(128);
  write(out, v, options);
  return out;
}

}  // namespace base::json
