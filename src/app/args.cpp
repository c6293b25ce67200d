/*
 * Turns the JSON argument text of one command into C++ values and keeps the text of the first
 * failure. The constructor parses once and reports nothing itself; it leaves behind an object, a
 * parse error or neither. Each keyed read then goes through lookup(), which settles failures that
 * concern the whole call, and checks the type of what it gets back. A failed read returns an empty
 * or false value that looks like a real one, so callers must test ok() after their reads and
 * before they use any result.
 */
#include "app/args.h"

#include <limits>

namespace zelto::app::args {
namespace json = base::json;

// Optional kinds share the words of their required forms, because null is accepted before the type
// check and so never needs mentioning. Every Kind has a case; the text after the switch serves
// only a value outside the enumerators.
std::string_view expected_words(Kind kind) {
  // One table for the words after "expected " in type and range failures.
  switch (kind) {
    case Kind::text:
    case Kind::opt_text: return "a string";
    case Kind::boolean:
    case Kind::opt_boolean: return "a boolean";
    case Kind::opt_u64: return "u64";
    case Kind::opt_i64: return "i64";
    case Kind::opt_u32: return "u32";
    case Kind::opt_f64: return "f64";
    case Kind::texts:
    case Kind::record_list:
    case Kind::opt_record_list: return "a sequence";
    case Kind::record: return "a record";
  }
  return "a value";
}

std::string type_failure(const Value& value, std::string_view expected) {
  return json::invalid_type(json::describe(value), expected);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  std::string out;
  // The fixed pieces take 14 + 15 + 3 = 32 bytes, so 40 leaves room to spare and the appends need
  // no second allocation.
  out.reserve(40 + key.size() + command.size() + message.size());
  out += "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += message;
  return out;
}

std::string not_json(std::string_view command, std::string_view reader_error) {
  std::string out = "invalid args for command `";
  out += command;
  out += "`: the argument text is not JSON: ";
  out += reader_error;
  return out;
}

Decoder::Decoder(const shell::Invocation& invocation)
    : Decoder(invocation.command, invocation.args_json, invocation.raw_payload) {}

Decoder::Decoder(std::string_view command, std::string_view args_json, bool raw_payload)
    : command_(command), raw_payload_(raw_payload) {
  // The argument text is not looked at for a raw payload; the failure comes from lookup() at the
  // first keyed read, so a command that reads no keys still passes.
  if (raw_payload_) return;
  // A key given twice holds its last value, as the page's own JSON would.
  json::ParseOptions options;
  options.duplicates = json::DuplicateKeys::KeepLast;
  // Empty text counts as an empty object, so a required key is then reported as missing rather
  // than the text as not JSON.
  auto parsed = json::parse(args_json.empty() ? std::string_view("{}") : args_json, options);
  if (!parsed) {
    // Only stored here: ok() stays true until a key is read. lookup() takes a non-empty
    // parse_error_ as the sign that parsing failed.
    parse_error_ = parsed.error().text();
    return;
  }
  // Valid JSON of another shape, such as [1], leaves args_ empty: required keys then fail as
  // missing and optional ones read as absent.
  if (parsed->is_object()) args_ = std::move(*parsed);
}

// The first message wins. Later calls change nothing, so callers need not test failed_ before
// reporting.
void Decoder::fail(std::string_view key, std::string_view message) {
  if (failed_) return;
  failed_ = true;
  error_ = invalid_args(key, command_, message);
}

// The checks run from the widest cause to the narrowest: earlier failure, raw payload, unreadable
// text, then the key itself. The first three return null even for optional keys. A non-null result
// points into args_, which is not changed after construction, so it must not outlive the decoder.
const Value* Decoder::lookup(std::string_view key, bool required) {
  if (failed_) return nullptr;
  if (raw_payload_) {
    fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
    return nullptr;
  }
  if (!parse_error_.empty()) {
    // The whole text failed to read: say so, rather than blame the first key the wrapper asks for.
    failed_ = true;
    error_ = not_json(command_, parse_error_);
    return nullptr;
  }
  const Value* v = args_ ? args_->find(key) : nullptr;
  // For key dbPath of command sync the full text becomes: invalid args `dbPath` for command
  // `sync`: command sync missing required key dbPath.
  if (!v && required) fail(key, "command " + command_ + " missing required key " + std::string(key));
  return v;
}

// A null result means lookup() has already recorded the failure. JSON null is a present value here
// and fails as a wrong type, unlike in opt_text().
std::string Decoder::text(std::string_view key) {
  const Value* v = lookup(key, true);
  if (!v) return {};
  if (const std::string* s = v->if_string()) return *s;
  fail(key, type_failure(*v, expected_words(Kind::text)));
  return {};
}

// An absent key and an explicit null both give nullopt without failing; a value of another type
// also gives nullopt, but ok() turns false.
std::optional<std::string> Decoder::opt_text(std::string_view key) {
  const Value* v = lookup(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (const std::string* s = v->if_string()) return *s;
  fail(key, type_failure(*v, expected_words(Kind::opt_text)));
  return std::nullopt;
}

bool Decoder::boolean(std::string_view key) {
  const Value* v = lookup(key, true);
  if (!v) return false;
  if (v->is_bool()) return v->as_bool();
  fail(key, type_failure(*v, expected_words(Kind::boolean)));
  return false;
}

std::optional<bool> Decoder::opt_bool(std::string_view key) {
  const Value* v = lookup(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_bool()) return v->as_bool();
  fail(key, type_failure(*v, expected_words(Kind::opt_boolean)));
  return std::nullopt;
}

namespace {

// Whole numbers only: a literal with a fraction or exponent is a float and a type failure;
// an integer outside [lo, hi] is a range failure naming the integer as written.
template <class T>
std::expected<T, std::string> whole_number(const Value& v, std::string_view expected) {
  // Signed is tried first; an integer above 9223372036854775807 can't be held there and is left to
  // the unsigned branch.
  if (v.is_i64()) {
    const std::int64_t n = v.as_i64();
    if constexpr (std::is_signed_v<T>) {
      if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    } else {
      // The sign test must come before the cast: -1 would turn into 18446744073709551615 and pass
      // as a u64. For u32, 4294967295 is accepted and 4294967296 is a range failure.
      if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    }
    return std::unexpected(json::invalid_value(json::describe_int(n), expected));
  }
  if (v.is_u64()) {
    const std::uint64_t n = v.as_u64();
    // For T = int64_t this turns away 9223372036854775808 and above, which the cast below could
    // not represent.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    return std::unexpected(json::invalid_value(json::describe_uint(n), expected));
  }
  return std::unexpected(type_failure(v, expected));
}

}  // namespace

std::optional<std::uint64_t> Decoder::opt_u64(std::string_view key) {
  const Value* v = lookup(key, false);
  if (!v || v->is_null()) return std::nullopt;
  // Both type and range failures come back as finished message text, which fail() wraps with the
  // key and the command.
  auto n = whole_number<std::uint64_t>(*v, expected_words(Kind::opt_u64));
  if (!n) {
    fail(key, n.error());
    return std::nullopt;
  }
  return *n;
}

std::optional<std::int64_t> Decoder::opt_i64(std::string_view key) {
  const Value* v = lookup(key, false);
  if (!v || v->is_null()) return std::nullopt;
  auto n = whole_number<std::int64_t>(*v, expected_words(Kind::opt_i64));
  if (!n) {
    fail(key, n.error());
    return std::nullopt;
  }
  return *n;
}

std::optional<std::uint32_t> Decoder::opt_u32(std::string_view key) {
  const Value* v = lookup(key, false);
  if (!v || v->is_null()) return std::nullopt;
  auto n = whole_number<std::uint32_t>(*v, expected_words(Kind::opt_u32));
  if (!n) {
    fail(key, n.error());
    return std::nullopt;
  }
  return *n;
}

std::optional<double> Decoder::opt_f64(std::string_view key) {
  const Value* v = lookup(key, false);
  if (!v || v->is_null()) return std::nullopt;
  // The condition tests whether a number came back, not its value, so 0 is returned as a valid
  // result.
  if (auto x = v->to_f64()) return *x;
  fail(key, type_failure(*v, expected_words(Kind::opt_f64)));
  return std::nullopt;
}

// The list is required, so null fails, while an empty array gives an empty vector and leaves ok()
// true.
std::vector<std::string> Decoder::texts(std::string_view key) {
  std::vector<std::string> out;
  const Value* v = lookup(key, true);
  if (!v) return out;
  const json::Array* items = v->if_array();
  if (!items) {
    fail(key, type_failure(*v, expected_words(Kind::texts)));
    return out;
  }
  out.reserve(items->size());
  for (const Value& item : *items) {
    const std::string* s = item.if_string();
    if (!s) {
      // One wrong item discards the strings gathered so far. The message describes that item but
      // names only the list's key, not the position.
      fail(key, type_failure(item, expected_words(Kind::text)));
      return {};
    }
    out.push_back(*s);
  }
  return out;
}

// Checks the outer shape alone: fields inside are not examined, and the caller receives its own
// copy of the value.
std::expected<Value, std::string> ShapeOnlyRecord::operator()(const Value& value) const {
  if (value.is_object() || value.is_array()) return value;
  return std::unexpected(type_failure(value, "struct " + std::string(type_name)));
}

}  // namespace zelto::app::args
