// Typed decoding of a command's named arguments. A wrapper reads its keys in a fixed order; the
// first key that fails is the only one reported, and every later read is skipped:
//
//   args::Decoder d(inv);
//   auto db_path = d.opt_text("dbPath");
//   auto limit = d.opt_u64("limit");
//   if (!d.ok()) return reply::reject(inv, d.error());
//
// Failures read "invalid args `{key}` for command `{command}`: {message}", with the JSON reader's
// own wording for {message} (missing key, type found and kind expected); argument text that is
// not JSON at all fails the first read with not_json() instead, which names no key.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "shell/invocation.h"

namespace zelto::app::args {

using Value = base::json::Value;

// The kinds a wrapper may decode, with the text put after "expected " in type failures.
enum class Kind {
  text,
  opt_text,
  boolean,
  opt_boolean,
  opt_u64,
  opt_i64,
  opt_u32,
  opt_f64,
  texts,
  record_list,
  opt_record_list,
  record
};
std::string_view expected_words(Kind kind);

// "invalid type: {description of value}, expected {expected}"
std::string type_failure(const Value& value, std::string_view expected);

// The whole rejection text of a failed argument.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);
// The rejection when the argument text as a whole does not read as JSON:
// "invalid args for command `{command}`: the argument text is not JSON: {reader's text}".
std::string not_json(std::string_view command, std::string_view reader_error);

class Decoder {
 public:
  // Parses the invocation's argument text once. Arguments that are no JSON object read as if
  // every key were absent; a raw byte payload makes every keyed argument fail.
  explicit Decoder(const shell::Invocation& invocation);
  Decoder(std::string_view command, std::string_view args_json, bool raw_payload = false);

  bool ok() const { return !failed_; }
  // The rejection text of the first failure; empty while ok().
  const std::string& error() const { return error_; }

  std::string text(std::string_view key);
  std::optional<std::string> opt_text(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> opt_bool(std::string_view key);
  std::optional<std::uint64_t> opt_u64(std::string_view key);
  std::optional<std::int64_t> opt_i64(std::string_view key);
  std::optional<std::uint32_t> opt_u32(std::string_view key);
  std::optional<double> opt_f64(std::string_view key);
  std::vector<std::string> texts(std::string_view key);

  // Records come with the owning family's reader: std::expected<T, std::string>(const Value&).
  // The reader's message is the {message} of the rejection.
  template <class Reader>
  auto record(std::string_view key, Reader&& reader) -> std::decay_t<decltype(*reader(std::declval<const Value&>()))>;
  template <class Reader>
  auto record_list(std::string_view key, Reader&& reader)
      -> std::vector<std::decay_t<decltype(*reader(std::declval<const Value&>()))>>;
  template <class Reader>
  auto opt_record_list(std::string_view key, Reader&& reader)
      -> std::optional<std::vector<std::decay_t<decltype(*reader(std::declval<const Value&>()))>>>;

 private:
  // The value under `key`, nullptr when absent; fails the decoder for a raw payload or when
  // `required` and the key is absent.
  const Value* lookup(std::string_view key, bool required);
  void fail(std::string_view key, std::string_view message);

  std::string command_;
  std::optional<Value> args_;  // the parsed object; empty when the arguments are no object
  std::string parse_error_;    // set when the argument text is no JSON at all
  bool raw_payload_ = false;
  bool failed_ = false;
  std::string error_;
};

// A reader for record kinds whose owner has not written one yet: keeps the value as it is,
// after the shape check every record reader makes (an object or an array).
struct ShapeOnlyRecord {
  std::string_view type_name;  // "DesktopLocalPaperRecord"
  std::expected<Value, std::string> operator()(const Value& value) const;
};

template <class Reader>
auto Decoder::record(std::string_view key, Reader&& reader)
    -> std::decay_t<decltype(*reader(std::declval<const Value&>()))> {
  using T = std::decay_t<decltype(*reader(std::declval<const Value&>()))>;
  static_assert(std::is_default_constructible_v<T>, "record types are plain structs");
  const Value* v = lookup(key, true);
  if (!v) return T{};
  auto read = reader(*v);
  if (!read) {
    fail(key, read.error());
    return T{};
  }
  return std::move(*read);
}

template <class Reader>
auto Decoder::record_list(std::string_view key, Reader&& reader)
    -> std::vector<std::decay_t<decltype(*reader(std::declval<const Value&>()))>> {
  using T = std::decay_t<decltype(*reader(std::declval<const Value&>()))>;
  std::vector<T> out;
  const Value* v = lookup(key, true);
  if (!v) return out;
  if (!v->is_array()) {
    fail(key, type_failure(*v, expected_words(Kind::record_list)));
    return out;
  }
  const auto& items = v->as_array();
  out.reserve(items.size());
  for (const auto& item : items) {
    auto read = reader(item);
    if (!read) {
      fail(key, read.error());
      return {};
    }
    out.push_back(std::move(*read));
  }
  return out;
}

template <class Reader>
auto Decoder::opt_record_list(std::string_view key, Reader&& reader)
    -> std::optional<std::vector<std::decay_t<decltype(*reader(std::declval<const Value&>()))>>> {
  const Value* v = lookup(key, false);
  if (!v || v->is_null()) return std::nullopt;
  auto list = record_list(key, std::forward<Reader>(reader));
  if (!ok()) return std::nullopt;
  return list;
}

}  // namespace zelto::app::args
