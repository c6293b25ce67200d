// Writer side: numbers, string escaping, the streaming writer and whole-value writing.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/json.h"
#include "base/json_escape.h"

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

}  // namespace

namespace {
constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
// Whether any of the eight bytes of v is a control, a quote or a backslash (those with the high
// bit set never count).
inline bool word_needs_escape(std::uint64_t v) {
  const std::uint64_t quote = v ^ (kOnes * '"'), backslash = v ^ (kOnes * '\\');
  // A byte below 0x20, or a zero byte of either word. The quote and the backslash have the high
  // bit clear, so both words have the high bits of v, and the three tests share its mask.
  return ((v - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) & ~v & kHighs;
}
}  // namespace

// Eight bytes at a time while none of them is a control, a quote or a backslash, and the last
// few bytes of a longer string as the word that ends it (overlapping bytes already seen): the
// bytes are taken one by one only in a short string or to find the one that is escaped.
const char* find_escape(const char* p, const char* end) {
  if (end - p >= 8) {
    bool hit = false;
    while (end - p >= 16) {
      std::uint64_t v, w;
      std::memcpy(&v, p, 8);
      std::memcpy(&w, p + 8, 8);
      if (word_needs_escape(v) || word_needs_escape(w)) break;
      p += 16;
    }
    while (end - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      if ((hit = word_needs_escape(v))) break;
      p += 8;
    }
    if (!hit) {
      if (p == end) return end;
      std::uint64_t v;
      std::memcpy(&v, end - 8, 8);
      if (!word_needs_escape(v)) return end;
    }
  }
  while (p < end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

namespace {

// Writes at most `most` bytes straight into out's buffer through `fill(char* at) -> char* end`,
// growing the buffer as append would: one capacity check for a whole run of pieces.
template <class Fill>
inline void put(std::string& out, std::size_t most, Fill fill) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + most, [&](char* p, std::size_t) { return static_cast<std::size_t>(fill(p + at) - p); });
}

inline char* copy(char* o, const char* s, std::size_t n) {
  if (n) std::memcpy(o, s, n);
  return o + n;
}

// A line break and `indent` spaces.
constexpr std::size_t kSpaces = 128;
constexpr auto kBreak = [] {
  std::array<char, 1 + kSpaces> b{};
  b[0] = '\n';
  for (std::size_t i = 1; i < b.size(); ++i) b[i] = ' ';
  return b;
}();
inline char* line_break(char* o, std::size_t indent) {
  if (indent <= kSpaces) return copy(o, kBreak.data(), 1 + indent);
  *o++ = '\n';
  std::memset(o, ' ', indent);
  return o + indent;
}

// The quoted form of a string with something to escape, from its first such byte `p`. The
// string goes down in slices, each with room for all of its bytes escaped, so that a long text
// never asks for more than a slice's worst case at once.
void put_escaped(std::string& out, const char* s, const char* p, const char* end) {
  constexpr std::size_t kSlice = 4096;
  out += '"';
  out.append(s, static_cast<std::size_t>(p - s));
  while (p < end) {
    const char* stop = end - p > static_cast<std::ptrdiff_t>(kSlice) ? p + kSlice : end;
    put(out, 6 * static_cast<std::size_t>(stop - p), [&](char* o) {
      while (p < stop) {
        // The run up to the next byte to escape goes down as one copy.
        const char* q = find_escape(p, stop);
        o = copy(o, p, static_cast<std::size_t>(q - p));
        if (q == stop) {
          p = stop;
          break;
        }
        const auto c = static_cast<unsigned char>(*q);
        p = q + 1;
        const char e = kEscape[c];
        if (e != 'u') {
          *o++ = '\\';
          *o++ = e;
        } else {
          static constexpr char hex[] = "0123456789abcdef";
          o = copy(o, "\\u00", 4);
          *o++ = hex[c >> 4];
          *o++ = hex[c & 15];
        }
      }
      return o;
    });
  }
  out += '"';
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  const char* b = s.data();
  const char* end = b + s.size();
  const char* p = find_escape(b, end);
  if (p != end) {
    put_escaped(out, b, p, end);
    return;
  }
  // The common case: nothing to escape, one copy.
  put(out, s.size() + 2, [&](char* o) {
    *o++ = '"';
    o = copy(o, b, s.size());
    *o++ = '"';
    return o;
  });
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

// What goes down before a value: its separator and, in the indented layout, the line break and
// indent of its level. Taking it marks the level as no longer empty.
constexpr std::size_t kNoBreak = ~std::size_t{0};
struct Lead {
  bool comma = false;
  std::size_t indent = kNoBreak;
  std::size_t size() const { return (comma ? 1 : 0) + (indent == kNoBreak ? 0 : 1 + indent); }
  char* write(char* o) const {
    if (comma) *o++ = ',';
    if (indent != kNoBreak) o = line_break(o, indent);
    return o;
  }
};

template <class Stack>
Lead take_lead(bool& after_key, Stack& stack, const WriterOptions& opts) {
  Lead l;
  if (after_key) {
    after_key = false;
    return l;
  }
  if (stack.empty()) return l;
  auto& top = stack.back();
  l.comma = !top.empty;
  top.empty = false;
  if (opts.layout == Layout::Indented) l.indent = stack.size() * opts.indent_width;
  return l;
}

// The lead, then up to `most` more bytes from `fill`, in one copy into the buffer.
template <class Fill>
inline void put_after(std::string& out, const Lead& l, std::size_t most, Fill fill) {
  put(out, l.size() + most, [&](char* o) { return fill(l.write(o)); });
}

inline void put_literal(std::string& out, const Lead& l, std::string_view text) {
  put_after(out, l, text.size(), [&](char* o) { return copy(o, text.data(), text.size()); });
}

}  // namespace

Writer::Writer(std::string& out, Layout layout) : out_(out) { opts_.layout = layout; }

Writer::Writer(std::string& out, const WriterOptions& options) : out_(out), opts_(options) {}

void Writer::newline_indent(std::size_t level) {
  const std::size_t indent = level * opts_.indent_width;
  put(out_, 1 + indent, [&](char* o) { return line_break(o, indent); });
}

void Writer::before_value() {
  const Lead l = take_lead(after_key_, stack_, opts_);
  if (const std::size_t n = l.size()) put(out_, n, [&](char* o) { return l.write(o); });
}

void Writer::key(std::string_view k) {
  after_key_ = true;
  const bool indented = opts_.layout == Layout::Indented;
  const bool first = stack_.empty() || stack_.back().empty;
  if (!stack_.empty()) stack_.back().empty = false;
  Lead l;
  l.comma = !first;
  if (indented && !stack_.empty()) l.indent = stack_.size() * opts_.indent_width;
  // Keys are short and need no escaping: the separator, the line break, the indent, the quoted
  // key and the colon go down in one copy.
  if (find_escape(k.data(), k.data() + k.size()) == k.data() + k.size()) {
    put_after(out_, l, k.size() + 4, [&](char* o) {
      *o++ = '"';
      o = copy(o, k.data(), k.size());
      *o++ = '"';
      *o++ = ':';
      if (indented) *o++ = ' ';
      return o;
    });
    return;
  }
  if (const std::size_t n = l.size()) put(out_, n, [&](char* o) { return l.write(o); });
  append_quoted(out_, k);
  if (indented)
    out_ += ": ";
  else
    out_ += ':';
}

void Writer::begin_object() {
  put_literal(out_, take_lead(after_key_, stack_, opts_), "{");
  stack_.push_back(Level{true, true});
}

void Writer::begin_array() {
  put_literal(out_, take_lead(after_key_, stack_, opts_), "[");
  stack_.push_back(Level{false, true});
}

namespace {
// The closing bracket of a level; a level that holds something closes on a line of its own.
template <class Stack>
void close_level(std::string& out, Stack& stack, const WriterOptions& opts, char bracket) {
  const bool empty = stack.empty() || stack.back().empty;
  if (!stack.empty()) stack.pop_back();
  Lead l;
  if (!empty && opts.layout == Layout::Indented) l.indent = stack.size() * opts.indent_width;
  put_after(out, l, 1, [&](char* o) {
    *o++ = bracket;
    return o;
  });
}
}  // namespace

void Writer::end_object() { close_level(out_, stack_, opts_, '}'); }

void Writer::end_array() { close_level(out_, stack_, opts_, ']'); }

void Writer::null() { put_literal(out_, take_lead(after_key_, stack_, opts_), "null"); }

void Writer::boolean(bool b) { put_literal(out_, take_lead(after_key_, stack_, opts_), b ? "true" : "false"); }

void Writer::integer(std::int64_t n) {
  put_after(out_, take_lead(after_key_, stack_, opts_), 20, [&](char* o) { return std::to_chars(o, o + 20, n).ptr; });
}

void Writer::uinteger(std::uint64_t n) {
  put_after(out_, take_lead(after_key_, stack_, opts_), 20, [&](char* o) { return std::to_chars(o, o + 20, n).ptr; });
}

void Writer::number(double x) {
  before_value();
  append_float(out_, x, opts_.floats);
}

void Writer::string(std::string_view s) {
  const Lead l = take_lead(after_key_, stack_, opts_);
  const char* b = s.data();
  const char* end = b + s.size();
  const char* p = find_escape(b, end);
  if (p != end) {
    if (const std::size_t n = l.size()) put(out_, n, [&](char* o) { return l.write(o); });
    put_escaped(out_, b, p, end);
    return;
  }
  put_after(out_, l, s.size() + 2, [&](char* o) {
    *o++ = '"';
    o = copy(o, b, s.size());
    *o++ = '"';
    return o;
  });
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
  put_after(out_, take_lead(after_key_, stack_, opts_), json.size(),
            [&](char* o) { return copy(o, json.data(), json.size()); });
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
