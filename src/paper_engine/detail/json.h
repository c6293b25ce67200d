#pragma once
// A small JSON layer private to the paper engine: a value tree that keeps member order, a
// reader with positioned error texts, and the compact writer helpers the paper files need.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::paper_engine::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // string contents, or the number's literal text
  bool is_integer = false;  // number literal without fraction or exponent
  std::vector<Value> items;  // array elements
  std::vector<std::pair<std::string, Value>> members;  // object members in file order
  uint32_t line = 1, column = 1;  // where the value starts, for error texts

  bool is_null() const { return kind == Kind::Null; }
  const Value* find(std::string_view key) const;  // last member of that name
  double as_double() const;
  std::optional<uint64_t> as_u64() const;  // integer literal in range
  std::optional<int64_t> as_i64() const;
};

// Parses a whole text (one value, white space around it). `max_depth` bounds nesting.
std::expected<Value, std::string> parse(std::string_view text, int max_depth = 128);

// Describes a value for "invalid type: {}, expected {}" texts.
std::string describe(const Value& v);
std::string at(const Value& v);  // " at line L column C"

// Compact writer helpers.
void write_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);

}  // namespace zelto::paper_engine::json
