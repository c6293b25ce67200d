// Value and Object, and the descriptions of values used inside reader messages.
#include <algorithm>
#include <stdexcept>

#include <unicode/uchar.h>

#include "base/json.h"
#include "base/utf8.h"

namespace base::json {

namespace {
// True for an array or object that still holds something to take apart.
bool has_children(const Value& v) {
  // An empty container counts as a leaf, because destroying it cannot recurse into further values.
  if (const Array* a = v.if_array()) return !a->empty();
  if (const Object* o = v.if_object()) return !o->members().empty();
  return false;
}
// Moves the non-empty containers among v's children onto the stack and empties v.
void detach_children(Value& v, std::vector<Value>& stack) {
  if (Array* a = v.if_array()) {
    for (Value& c : *a)
      if (has_children(c)) stack.push_back(std::move(c));
    // What remains here is leaves and moved-from slots; the nested containers now belong to the
    // stack and are taken apart by the caller's loop.
    a->clear();
  } else if (Object* o = v.if_object()) {
    for (Member& m : o->members())
      if (has_children(m.value)) stack.push_back(std::move(m.value));
    o->members().clear();
  }
}
// Levels taken apart by the members' own destructors before the explicit stack takes over:
// the usual shallow value then costs no allocation to drop, a deep one no more call stack.
constexpr int kNestedTeardown = 32;
// Counts the Value destructors currently nested on this thread. It is per thread because each
// thread has its own call stack to protect.
thread_local int t_teardown_depth = 0;
}  // namespace

// Drops nested containers with bounded recursion. In a chain of 100 nested arrays, levels 1 to 32
// see depths 0 to 31 and clear directly; level 33 sees depth 32 and flattens the rest through a
// heap-allocated stack.
Value::~Value() {
  if (!has_children(*this)) return;
  if (t_teardown_depth < kNestedTeardown) {
    ++t_teardown_depth;
    // has_children was true, so a value that is not an array must be an object and as_object
    // cannot throw.
    if (Array* a = if_array())
      a->clear();
    else
      as_object().members().clear();
    // Restoring the depth lets sibling values start from the same level, and brings the counter
    // back to zero after the outermost value.
    --t_teardown_depth;
    return;
  }
  std::vector<Value> stack;
  detach_children(*this, stack);
  while (!stack.empty()) {
    // The value is moved out before the pop because detach_children pushes onto the same vector,
    // which could reallocate and invalidate a reference to its last element.
    Value v = std::move(stack.back());
    stack.pop_back();
    detach_children(v, stack);
  }
}

// ---- Object -------------------------------------------------------------------------------

Object::Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;
// Members are taken as given, in order, without merging repeated keys.
Object::Object(std::initializer_list<Member> members) : members_(members) {}

Object::iterator Object::begin() { return members_.begin(); }
Object::iterator Object::end() { return members_.end(); }
Object::const_iterator Object::begin() const { return members_.begin(); }
Object::const_iterator Object::end() const { return members_.end(); }
std::size_t Object::size() const { return members_.size(); }
bool Object::empty() const { return members_.empty(); }
void Object::reserve(std::size_t n) { members_.reserve(n); }
void Object::clear() { members_.clear(); }

// A linear scan in stored order, so with repeated keys the first one is returned. The pointer
// refers into members_ and does not survive a change that moves or removes members.
const Value* Object::find(std::string_view key) const {
  for (const Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

bool Object::contains(std::string_view key) const { return find(key) != nullptr; }

// Overwrites the first member with this key in place, keeping its position, or adds a new one at
// the end. Later repeats of the key are left alone.
Value& Object::set(std::string_view key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return *v;
  }
  members_.push_back(Member{std::string(key), std::move(value)});
  return members_.back().value;
}

// Adds without looking for the key, which avoids the scan but can leave repeated keys. The
// returned reference can be invalidated by the next insertion.
Value& Object::append(std::string key, Value value) {
  members_.push_back(Member{std::move(key), std::move(value)});
  return members_.back().value;
}

// A missing key is inserted with a default Value, so even a lookup meant only to read can grow the
// object; find does not.
Value& Object::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  members_.push_back(Member{std::string(key), Value()});
  return members_.back().value;
}

// Removes every member with this key, not just the first, keeps the others in order and returns
// how many went.
std::size_t Object::erase(std::string_view key) {
  auto it = std::remove_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
  std::size_t n = static_cast<std::size_t>(members_.end() - it);
  members_.erase(it, members_.end());
  return n;
}

// Sorts pointers so the object itself keeps its order. They point into members_, so the result
// must not outlive the object or a change to its members.
std::vector<const Member*> Object::sorted_members() const {
  std::vector<const Member*> out;
  out.reserve(members_.size());
  for (const Member& m : members_) out.push_back(&m);
  // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
  std::stable_sort(out.begin(), out.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  return out;
}

void Object::sort_by_key() {
  std::stable_sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
}

const std::vector<Member>& Object::members() const { return members_; }
std::vector<Member>& Object::members() { return members_; }

// Compares the member vectors element by element, so the same members in a different order are not
// equal.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

// ---- Value --------------------------------------------------------------------------------

namespace {
[[noreturn]] void kind_mismatch(const char* wanted) {
  throw std::logic_error(std::string("json value is not ") + wanted);
}
}  // namespace

// The as_ accessors require the exact stored kind and throw std::logic_error otherwise. Callers
// should check kind() first or use the to_ and if_ forms, which report a mismatch through an empty
// result.
bool Value::as_bool() const {
  if (auto* p = std::get_if<bool>(&v_)) return *p;
  kind_mismatch("a boolean");
}
std::int64_t Value::as_i64() const {
  if (auto* p = std::get_if<std::int64_t>(&v_)) return *p;
  kind_mismatch("an i64");
}
std::uint64_t Value::as_u64() const {
  if (auto* p = std::get_if<std::uint64_t>(&v_)) return *p;
  kind_mismatch("a u64");
}
double Value::as_f64() const {
  if (auto* p = std::get_if<double>(&v_)) return *p;
  kind_mismatch("a float");
}
const std::string& Value::as_string() const {
  if (auto* p = std::get_if<std::string>(&v_)) return *p;
  kind_mismatch("a string");
}
std::string& Value::as_string() {
  if (auto* p = std::get_if<std::string>(&v_)) return *p;
  kind_mismatch("a string");
}
const Array& Value::as_array() const {
  if (auto* p = std::get_if<Array>(&v_)) return *p;
  kind_mismatch("an array");
}
Array& Value::as_array() {
  if (auto* p = std::get_if<Array>(&v_)) return *p;
  kind_mismatch("an array");
}
const Object& Value::as_object() const {
  if (auto* p = std::get_if<Object>(&v_)) return *p;
  kind_mismatch("an object");
}
Object& Value::as_object() {
  if (auto* p = std::get_if<Object>(&v_)) return *p;
  kind_mismatch("an object");
}

std::optional<bool> Value::to_bool() const noexcept {
  if (auto* p = std::get_if<bool>(&v_)) return *p;
  return std::nullopt;
}
// Converts between the two integer kinds only when the value fits: a UInt of 9223372036854775807
// is returned, 9223372036854775808 gives nullopt. Floats are not converted.
std::optional<std::int64_t> Value::to_i64() const noexcept {
  if (auto* p = std::get_if<std::int64_t>(&v_)) return *p;
  if (auto* p = std::get_if<std::uint64_t>(&v_))
    if (*p <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*p);
  return std::nullopt;
}
std::optional<std::uint64_t> Value::to_u64() const noexcept {
  if (auto* p = std::get_if<std::uint64_t>(&v_)) return *p;
  if (auto* p = std::get_if<std::int64_t>(&v_))
    if (*p >= 0) return static_cast<std::uint64_t>(*p);
  return std::nullopt;
}
// Accepts all three number kinds, but large integers can lose precision in the conversion.
std::optional<double> Value::to_f64() const noexcept {
  if (auto* p = std::get_if<double>(&v_)) return *p;
  if (auto* p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
  if (auto* p = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*p);
  return std::nullopt;
}
// The view borrows the stored string, so it is valid only while this Value lives and its string is
// unchanged.
std::optional<std::string_view> Value::to_string() const noexcept {
  if (auto* p = std::get_if<std::string>(&v_)) return std::string_view(*p);
  return std::nullopt;
}

const std::string* Value::if_string() const noexcept { return std::get_if<std::string>(&v_); }
const Array* Value::if_array() const noexcept { return std::get_if<Array>(&v_); }
Array* Value::if_array() noexcept { return std::get_if<Array>(&v_); }
const Object* Value::if_object() const noexcept { return std::get_if<Object>(&v_); }
Object* Value::if_object() noexcept { return std::get_if<Object>(&v_); }

// A value that is not an object gives nullptr, just like a missing key, so lookups need no kind
// check first.
const Value* Value::find(std::string_view key) const {
  if (auto* o = if_object()) return o->find(key);
  return nullptr;
}
Value* Value::find(std::string_view key) {
  if (auto* o = if_object()) return o->find(key);
  return nullptr;
}

// Null turns into an empty object first, so nested paths can be built by chained indexing. Any
// other kind that is not an object throws from as_object.
Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object{};
  return as_object()[key];
}

// Null becomes an empty array first; other kinds throw. The returned reference can be invalidated
// by the next push_back.
Value& Value::push_back(Value v) {
  if (is_null()) v_ = Array{};
  Array& a = as_array();
  a.push_back(std::move(v));
  return a.back();
}

// Counts elements or members only; a string gives 0 whatever its length.
std::size_t Value::size() const noexcept {
  if (auto* a = if_array()) return a->size();
  if (auto* o = if_object()) return o->size();
  return 0;
}

// Variant equality compares the stored kind first, so an Int 1 equals neither a UInt 1 nor a Float
// 1.0.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

// ---- descriptions -------------------------------------------------------------------------

std::string describe_int(std::int64_t n) {
  std::string s = "integer `";
  append_int(s, n);
  s += '`';
  return s;
}

std::string describe_uint(std::uint64_t n) {
  std::string s = "integer `";
  append_uint(s, n);
  s += '`';
  return s;
}

std::string describe_float(double x) {
  std::string s = "floating point `";
  append_float(s, x);
  s += '`';
  return s;
}

std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

namespace {

// Characters that do not print on their own: controls, format, surrogates, private use,
// unassigned, line/paragraph separators, spaces other than U+0020, and combining marks.
bool needs_debug_escape(UChar32 c) {
  // The plain space must be let through here, since its category is U_SPACE_SEPARATOR and the
  // switch below would escape it.
  if (c == ' ') return false;
  if (c < 0x20 || c == 0x7F) return true;
  if (c < 0x7F) return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return true;
    default: break;
  }
  // Combining marks would otherwise attach to the character printed before them, such as the
  // opening quote.
  return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

void append_hex_escape(std::string& out, std::uint32_t c) {
  static const char* digits = "0123456789abcdef";
  out += "\\u{";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[c & 0xF];
    c >>= 4;
  } while (c != 0);
  while (n > 0) out += buf[--n];
  out += '}';
}

}  // namespace

std::string describe_string(std::string_view s) { return "string " + debug_quoted(s); }

// Quotes a string for messages, with escapes for quotes, backslashes and characters that would not
// show. The reserve covers only the unescaped size, so escapes may make the buffer grow.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // Decode one code point; a byte that is not valid UTF-8 is shown as U+FFFD.
    UChar32 c = b;
    std::size_t len = 1;
    if (b >= 0x80) {
      utf8::Decoded d = utf8::decode(s, i);
      c = d.valid ? static_cast<UChar32>(d.code_point) : 0xFFFD;
      // An invalid sequence advances by one byte, so decoding resumes at the next byte and each
      // rejected byte gets its own replacement mark. A genuine U+FFFD in the input has a longer
      // length and is copied as it stands.
      len = d.valid ? d.length : 1;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (needs_debug_escape(c))
          append_hex_escape(out, static_cast<std::uint32_t>(c));
        else if (c == 0xFFFD && len == 1 && b >= 0x80)
          out += "\xEF\xBF\xBD";
        else
          out.append(s.data() + i, len);
    }
    i += len;
  }
  out += '"';
  return out;
}

// Scalars are shown with their content, but arrays and objects only by kind, which keeps messages
// short for large values.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return describe_bool(v.as_bool());
    case Kind::Int: return describe_int(v.as_i64());
    case Kind::UInt: return describe_uint(v.as_u64());
    case Kind::Float: return describe_float(v.as_f64());
    case Kind::String: return describe_string(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

std::string invalid_type(std::string_view description, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(description);
  s += ", expected ";
  s.append(expected);
  return s;
}

std::string invalid_type_of(const Value& v, std::string_view expected) { return invalid_type(describe(v), expected); }

// For input of an acceptable kind whose content does not fit, such as a negative number where an
// unsigned one is wanted; invalid_type covers the wrong kind.
std::string invalid_value(std::string_view description, std::string_view expected) {
  std::string s = "invalid value: ";
  s.append(description);
  s += ", expected ";
  s.append(expected);
  return s;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string s = "invalid length ";
  append_uint(s, n);
  s += ", expected ";
  s.append(expected);
  return s;
}

std::string missing_field(std::string_view key) {
  std::string s = "missing field `";
  s.append(key);
  s += '`';
  return s;
}

std::string duplicate_field(std::string_view key) {
  std::string s = "duplicate field `";
  s.append(key);
  s += '`';
  return s;
}

// kind selects which of i, u and f is read; anything other than Int or UInt is treated as a float.
std::string Number::description() const {
  switch (kind) {
    case Kind::Int: return describe_int(i);
    case Kind::UInt: return describe_uint(u);
    default: return describe_float(f);
  }
}

// Keeps the integer kind as parsed, so a UInt stays a UInt even if its value would fit a signed
// integer.
Value Number::to_value() const {
  switch (kind) {
    case Kind::Int: return Value(i);
    case Kind::UInt: return Value(u);
    default: return Value(f);
  }
}

}  // namespace base::json
