// JSON for the whole code base: a value type, a parser, a pull reader over text and a writer.
//
// Contract:
// - Value keeps null, bool, i64, u64, f64, string, array and object apart. Numbers read from text:
//   a literal with a fraction or an exponent, and "-0", is a float; an integer literal that fits
//   i64 is i64; a non-negative one up to 18446744073709551615 is u64; any other integer literal is
//   read as the nearest float.
// - Objects keep insertion order (a vector of members); lookup is linear by key bytes and
//   sorted_members() gives the ascending byte order that record readers visit.
// - Every reader message is one text; positions are appended as " at line L column C" where the
//   line counts line feeds before the position plus one and the column counts bytes on that line.
// - The writer appends to one caller-owned std::string; compact or two-space indented layout;
//   floats are the shortest text that reads back to the same double, NaN and infinities as null.
// - parse() refuses arrays/objects nested 128 deep ("recursion limit exceeded") by default and
//   never recurses; the pull reader's skip_value has no limit unless one is set.
// - Nothing here throws except the checked accessors (as_*) on a kind mismatch (std::logic_error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace base::json {

class Value;
struct Member;

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

using Array = std::vector<Value>;

// An object: members in insertion order. Keys are byte strings compared exactly.
class Object {
 public:
  // Out of line: Member is incomplete here, and clang instantiates the vector's members early.
  Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();
  Object(std::initializer_list<Member> members);

  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  void clear();

  // First member with this key, or null.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const;
  // Replaces the value of an existing key (keeping its place) or appends a new member.
  Value& set(std::string_view key, Value value);
  // Appends without looking for an existing key (the parser's keep-all path, fast building).
  Value& append(std::string key, Value value);
  // Value of the key, inserting null at the end when missing.
  Value& operator[](std::string_view key);
  // Removes every member with this key; returns how many were removed.
  std::size_t erase(std::string_view key);
  // Members in ascending byte order of their keys (stable for equal keys).
  std::vector<const Member*> sorted_members() const;
  // Reorders the members themselves into ascending byte order of keys (stable).
  void sort_by_key();

  const std::vector<Member>& members() const;
  std::vector<Member>& members();

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  // Any signed integer type becomes i64, any unsigned one u64 (bool and char excluded).
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Value(T n)
  noexcept {
    if constexpr (std::is_signed_v<T>)
      v_ = static_cast<std::int64_t>(n);
    else
      v_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) noexcept : v_(d) {}
  Value(float f) noexcept : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Nested containers are taken apart with an explicit stack, so dropping a deeply nested
  // value never exhausts the call stack.
  ~Value();

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_i64() const noexcept { return kind() == Kind::Int; }
  bool is_u64() const noexcept { return kind() == Kind::UInt; }
  bool is_integer() const noexcept { return is_i64() || is_u64(); }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  bool is_number() const noexcept { return is_integer() || is_float(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Checked accessors: throw std::logic_error on a kind mismatch.
  bool as_bool() const;
  std::int64_t as_i64() const;
  std::uint64_t as_u64() const;
  double as_f64() const;  // the float itself only (use to_f64 for any number)
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Conversions that never throw: absent when the kind or the range does not fit.
  std::optional<bool> to_bool() const noexcept;
  std::optional<std::int64_t> to_i64() const noexcept;   // i64, or u64 <= INT64_MAX
  std::optional<std::uint64_t> to_u64() const noexcept;  // u64, or i64 >= 0
  std::optional<double> to_f64() const noexcept;         // any number, integers converted
  std::optional<std::string_view> to_string() const noexcept;

  // Pointers that are null on a kind mismatch.
  const std::string* if_string() const noexcept;
  const Array* if_array() const noexcept;
  Array* if_array() noexcept;
  const Object* if_object() const noexcept;
  Object* if_object() noexcept;

  // Object member lookup; null when this is no object or the key is missing.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Object access that turns a null value into an empty object first (for building).
  Value& operator[](std::string_view key);
  // Array append that turns a null value into an empty array first (for building).
  Value& push_back(Value v);

  // Number of elements or members; 0 for everything else.
  std::size_t size() const noexcept;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// ---------------------------------------------------------------------------------------------
// Numbers and strings in the writers' form

enum class FloatStyle : std::uint8_t {
  // Shortest round trip; plain decimal for 1e-5 <= |x| < 1e16 with ".0" kept on whole values,
  // otherwise "1e+16" / "1.5e-7". Used by every record and document form.
  Shortest,
  // The same digits and ranges, but a positive exponent carries no "+": "1e16", "1.5e-7".
  // Used by the annotation, viewpoint and search-hit record forms.
  UnsignedExponent,
};

// Appends the float in the given style; NaN and infinities append "null".
void append_float(std::string& out, double x, FloatStyle style = FloatStyle::Shortest);
std::string format_float(double x, FloatStyle style = FloatStyle::Shortest);
void append_int(std::string& out, std::int64_t n);
void append_uint(std::string& out, std::uint64_t n);
// Appends the string in double quotes with the escaping table of the record forms.
void append_quoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

// ---------------------------------------------------------------------------------------------
// Descriptions of values inside messages ("invalid type: {description}, expected {expected}")

std::string describe(const Value& v);             // "null", "boolean `true`", "integer `5`", ...
std::string describe_int(std::int64_t n);         // "integer `-5`"
std::string describe_uint(std::uint64_t n);       // "integer `18446744073709551615`"
std::string describe_float(double x);             // "floating point `2024.0`"
std::string describe_bool(bool b);                // "boolean `false`"
std::string describe_string(std::string_view s);  // "string \"x\"" with its own escaping
// The text in double quotes as diagnostics show it: quotes, backslashes, \t \r \n and \0 escaped,
// other characters that do not print on their own (controls, format characters, combining
// marks, spaces other than U+0020) as \u{hex}, and bytes that are not UTF-8 as U+FFFD.
std::string debug_quoted(std::string_view s);
// "invalid type: {description}, expected {expected}"
std::string invalid_type(std::string_view description, std::string_view expected);
std::string invalid_type_of(const Value& v, std::string_view expected);
// "invalid value: {description}, expected {expected}"
std::string invalid_value(std::string_view description, std::string_view expected);
// "invalid length {n}, expected {expected}"
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);    // "missing field `key`"
std::string duplicate_field(std::string_view key);  // "duplicate field `key`"

// ---------------------------------------------------------------------------------------------
// Errors of the text reader and parser

struct Error {
  std::string message;     // bare message, e.g. "expected value"
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // bytes from the start of the line
  std::size_t offset = 0;  // byte offset the position stands at
  // message + " at line {line} column {column}"
  std::string text() const;
};

// ---------------------------------------------------------------------------------------------
// Parser: whole text to a Value

enum class DuplicateKeys : std::uint8_t {
  KeepLast,   // the later member replaces the earlier value in the earlier member's place
  KeepFirst,  // later repeats are read and dropped
  KeepAll,    // every member is kept, repeats included
  Reject,     // "duplicate key `{key}`" just after the repeated key's closing quote
};

struct ParseOptions {
  // Arrays and objects nested deeper than this fail with "recursion limit exceeded"; the
  // default lets 127 levels through and refuses the 128th, as the record forms expect.
  std::size_t max_depth = 127;
  DuplicateKeys duplicates = DuplicateKeys::KeepLast;
  // When set, text after the value is left alone instead of "trailing characters".
  bool allow_trailing = false;
};

// Where each value of a parsed tree began in the text: a tree of the same shape as the Value
// (children[i] belongs to element i or member i), for messages about values read later.
struct ValuePositions {
  std::size_t offset = 0;  // byte offset of the value's first byte
  std::vector<ValuePositions> children;
};

// Parses one JSON text (whitespace around the value allowed). Never recurses on nesting.
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options = {});
// The same, also filling `positions` (which must not be null).
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options, ValuePositions* positions);
// The line and column of a byte offset in a text, as an Error carrying `message`.
Error locate(std::string_view text, std::string message, std::size_t offset);

// ---------------------------------------------------------------------------------------------
// Pull reader over JSON text, for record readers that read straight from text.
//
// The reader holds a byte position. Every read first skips whitespace (space, tab, LF, CR only),
// consumes exactly one token or value and leaves the position after it. Failures come back as an
// Error already positioned as the record forms require; after an error the reader's position is
// unspecified and reading should stop.

enum class Token : std::uint8_t {
  End,          // end of text
  ObjectBegin,  // '{'
  ArrayBegin,   // '['
  String,       // '"'
  Number,       // '-' or a digit
  True,         // 't'
  False,        // 'f'
  Null,         // 'n'
  Invalid,      // a byte that cannot begin a value
};

// A number as read from text, kept in the three number kinds.
struct Number {
  Kind kind = Kind::Int;  // Int, UInt or Float
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string description() const;  // "integer `n`" or "floating point `x`"
  Value to_value() const;
};

class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : text_(text) {}

  std::string_view text() const noexcept { return text_; }
  std::size_t offset() const noexcept { return pos_; }
  void set_offset(std::size_t pos) noexcept { pos_ = pos; }

  // Builds an error positioned at a byte offset (line and column computed from the text).
  Error error_at(std::string message, std::size_t offset) const;
  // Error at the current position.
  Error error_here(std::string message) const;

  void skip_whitespace() noexcept;
  // Skips whitespace and tells what the next value starts with, consuming nothing else.
  Token peek();

  // Objects: begin_object consumes '{'. next_key reads "," (when not first), the key and ':'
  // into `key` and returns true, or consumes '}' and returns false. After false,
  // close_offset() is the offset of that '}' (where "missing field" is reported).
  // key_end_offset() is just after the last key's closing quote ("duplicate field").
  std::expected<void, Error> begin_object();
  std::expected<bool, Error> next_key(std::string& key);
  // Arrays: begin_array consumes '['. next_element reads "," (when not first) and returns true
  // with the position before the element, or consumes ']' and returns false (close_offset()).
  std::expected<void, Error> begin_array();
  std::expected<bool, Error> next_element();
  std::size_t close_offset() const noexcept { return close_offset_; }
  std::size_t key_end_offset() const noexcept { return key_end_; }
  // Offset of the first byte of the value that the next read will see (after whitespace).
  std::size_t value_offset();

  // Typed reads. `expected` is the description after "expected " in type errors.
  std::expected<std::string, Error> read_string(std::string_view expected = "a string");
  std::expected<void, Error> read_string_into(std::string& out, std::string_view expected = "a string");
  // Null gives absent; anything else must be a string.
  std::expected<std::optional<std::string>, Error> read_optional_string(std::string_view expected = "a string");
  std::expected<std::vector<std::string>, Error> read_string_list(std::string_view expected_list = "a sequence",
                                                                  std::string_view expected_item = "a string");
  std::expected<std::int64_t, Error> read_i64(std::string_view expected = "i64");
  std::expected<std::uint64_t, Error> read_u64(std::string_view expected = "u64");
  std::expected<double, Error> read_f64(std::string_view expected = "f64");
  std::expected<bool, Error> read_bool(std::string_view expected = "a boolean");
  std::expected<Number, Error> read_number(std::string_view expected = "a number");
  // True and consumed when the next value is the literal null; otherwise nothing is consumed.
  std::expected<bool, Error> read_null_if_present();

  // Reads the value at the position far enough to describe it and returns
  // "invalid type: {description}, expected {expected}" positioned as the record forms require
  // (after a scalar, before the bracket of an array or object), or the syntax error met first.
  Error unexpected(std::string_view expected);

  // Skips one well-formed value of any nesting depth (no recursion; limited only when
  // set_max_depth was given a non-zero limit).
  std::expected<void, Error> skip_value();
  // Nesting limit for begin_object/begin_array/skip_value/read_string_list counted from the
  // reader's outermost level; 0 (the default) means none. Past it: "recursion limit exceeded".
  void set_max_depth(std::size_t depth) noexcept { max_depth_ = depth; }
  // Reads one value into a Value (nesting limited by options.max_depth).
  std::expected<Value, Error> read_value(const ParseOptions& options = {});
  std::expected<Value, Error> read_value(const ParseOptions& options, ValuePositions* positions);
  // After the whole value: only whitespace may follow, else "trailing characters".
  std::expected<void, Error> finish();

 private:
  std::expected<void, Error> scan_string(std::string* out);
  std::expected<Number, Error> scan_number();
  std::expected<Token, Error> scan_literal();
  std::expected<void, Error> open_level(std::uint8_t level);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t close_offset_ = 0;
  std::size_t key_end_ = 0;
  std::size_t max_depth_ = 0;
  // One byte per open array/object: kLevelObject, kLevelFirst (no element read yet).
  std::vector<std::uint8_t> levels_;
};

// ---------------------------------------------------------------------------------------------
// Record reading driven by a field table (object form and array form of the record forms).

struct FieldSpec {
  std::string_view key;    // JSON key, compared byte for byte
  bool required = true;    // missing key fails with "missing field `key`"
  bool defaulted = false;  // array form: may be left out at the end of a short array
};

struct RecordSpec {
  std::string_view type_name;         // "DesktopLocalPaperRecord"
  std::span<const FieldSpec> fields;  // declaration order
  // Optional fast key matcher; when empty, keys are matched against `fields` by bytes.
  std::function<std::optional<std::size_t>(std::string_view)> match;
};

// Reads one record from text at the reader's position: "{" object form, "[" array form.
// read_field is called once per field met, with the field's index, to read its value from the
// reader. Keys outside the table are skipped. Messages and positions are those of the record
// forms ("duplicate field", "missing field", "invalid length", "trailing characters", ...).
std::expected<void, Error> read_record(
    Reader& reader, const RecordSpec& spec,
    const std::function<std::expected<void, Error>(Reader&, std::size_t index)>& read_field);

// Reads a JSON array of elements from text at the reader's position, calling read_element once
// per element. Anything but an array fails with "invalid type: {description}, expected a
// sequence".
std::expected<void, Error> read_list(Reader& reader,
                                     const std::function<std::expected<void, Error>(Reader&)>& read_element);

// The same record reading over a parsed Value: object members visited in ascending byte order
// of keys, then required fields tested in declaration order; array form by position. Messages
// carry no position.
std::expected<void, std::string> read_record(
    const Value& value, const RecordSpec& spec,
    const std::function<std::expected<void, std::string>(const Value&, std::size_t index)>& read_field);

// Conversions of parsed values by field kind, with the record forms' messages.
std::expected<std::string, std::string> value_to_string(const Value& v, std::string_view expected = "a string");
std::expected<std::optional<std::string>, std::string> value_to_optional_string(const Value& v,
                                                                                std::string_view expected = "a string");
std::expected<std::vector<std::string>, std::string> value_to_string_list(const Value& v);
std::expected<std::int64_t, std::string> value_to_i64(const Value& v, std::string_view expected = "i64");
std::expected<std::uint64_t, std::string> value_to_u64(const Value& v, std::string_view expected = "u64");
std::expected<double, std::string> value_to_f64(const Value& v, std::string_view expected = "f64");

// ---------------------------------------------------------------------------------------------
// Writer

enum class Layout : std::uint8_t {
  Compact,  // no whitespace at all
  // indent_width spaces per level, "\n" line ends, "[]"/"{}" when empty, nothing after the end
  Indented,
};

struct WriterOptions {
  Layout layout = Layout::Compact;
  FloatStyle floats = FloatStyle::Shortest;
  // Spaces per level in the indented layout (every file the system writes uses two).
  std::uint8_t indent_width = 2;
  // Written by value(): object members in ascending byte order of keys instead of their order.
  bool sort_keys = false;
};

// Streaming writer appending to a caller-owned buffer. Keys come in the caller's order. The
// caller is responsible for well-formed nesting (begin/end pairs, a key before each member).
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact);
  Writer(std::string& out, const WriterOptions& options);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void uinteger(std::uint64_t n);
  void number(double x);  // float form; NaN and infinities as null
  void string(std::string_view s);
  void optional_string(const std::optional<std::string>& s);  // null when absent
  void string_list(std::span<const std::string> items);
  void value(const Value& v);
  // A complete JSON value already in the compact form, written as it stands.
  void raw(std::string_view json);

  // key(k) followed by the value.
  template <typename T>
  void member(std::string_view k, const T& v) {
    key(k);
    write_one(v);
  }

  std::size_t depth() const noexcept { return stack_.size(); }
  const WriterOptions& options() const noexcept { return opts_; }
  std::string& buffer() noexcept { return out_; }

 private:
  void before_value();
  void newline_indent(std::size_t level);
  void write_one(std::nullptr_t) { null(); }
  void write_one(bool b) { boolean(b); }
  void write_one(double x) { number(x); }
  void write_one(float x) { number(x); }
  void write_one(std::string_view s) { string(s); }
  void write_one(const std::string& s) { string(s); }
  void write_one(const char* s) { string(s); }
  void write_one(const std::optional<std::string>& s) { optional_string(s); }
  void write_one(const std::vector<std::string>& s) { string_list(s); }
  void write_one(const Value& v) { value(v); }
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) void write_one(T n) {
    if constexpr (std::is_signed_v<T>)
      integer(n);
    else
      uinteger(n);
  }

  struct Level {
    bool object;
    bool empty;
  };
  std::string& out_;
  WriterOptions opts_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// Builds a Value from the Writer's calls, so that one routine can either write a value straight
// to text or hand it over as a Value. The same well-formed nesting is the caller's duty.
class Builder {
 public:
  void begin_object();
  void end_object() { stack_.pop_back(); }
  void begin_array();
  void end_array() { stack_.pop_back(); }
  void key(std::string_view k) { key_.assign(k); }

  void null() { put(Value()); }
  void boolean(bool b) { put(Value(b)); }
  void integer(std::int64_t n) { put(Value(n)); }
  void uinteger(std::uint64_t n) { put(Value(n)); }
  void number(double x) { put(Value(x)); }
  void string(std::string_view s) { put(Value(s)); }
  void value(const Value& v) { put(v); }

  // The value built so far (the first top-level value).
  Value take() { return std::move(root_); }

 private:
  Value& put(Value v);

  Value root_;
  // The open arrays and objects, outermost first. Only the innermost one grows, so the
  // pointers to it and to its ancestors stay valid.
  std::vector<Value*> stack_;
  std::string key_;
};

// Whole-value writers.
void write(std::string& out, const Value& v, Layout layout = Layout::Compact);
void write(std::string& out, const Value& v, const WriterOptions& options);
std::string write(const Value& v, Layout layout = Layout::Compact);
std::string write(const Value& v, const WriterOptions& options);

}  // namespace base::json
