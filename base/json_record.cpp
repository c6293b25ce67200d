// Record reading driven by a field table, from JSON text and from parsed values.
#include <algorithm>

#include "base/json.h"

namespace base::json {

namespace {

// Fills a record from a JSON object or array by turning each key or position into an index into
// spec.fields and handing that index to a callback that does the actual reading. One read_record
// pulls tokens from a Reader and returns errors tied to an offset; the other walks a parsed Value
// and returns plain messages. Object input goes through match_key and Seen, so required fields can
// be checked once the input ends, while array input goes by position. An index returned by
// spec.match must be below spec.fields.size(), since Seen uses it unchecked.
std::optional<std::size_t> match_key(const RecordSpec& spec, std::string_view key) {
  if (spec.match) return spec.match(key);
  for (std::size_t i = 0; i < spec.fields.size(); ++i)
    if (spec.fields[i].key.size() == key.size() && spec.fields[i].key == key) return i;
  return std::nullopt;
}

std::string struct_name(const RecordSpec& spec) {
  std::string s = "struct ";
  s.append(spec.type_name);
  return s;
}

// Gives the "expected" half of length errors: a type_name of Point with two fields yields "struct
// Point with 2 elements".
std::string struct_with_count(const RecordSpec& spec) {
  std::string s = struct_name(spec);
  s += " with ";
  append_uint(s, spec.fields.size());
  s += " elements";
  return s;
}

// Small inline set of seen fields without allocation for ordinary record sizes.
class Seen {
 public:
  // Up to 64 fields leave big_ empty, and that emptiness is what test and set use to pick the bit
  // mask. With n = 64 the highest index is 63, still a legal shift; n = 65 switches to the vector.
  explicit Seen(std::size_t n) : big_(n > 64 ? n : 0, false) {}
  bool test(std::size_t i) const { return big_.empty() ? (bits_ >> i) & 1 : big_[i]; }
  void set(std::size_t i) {
    if (big_.empty())
      bits_ |= std::uint64_t{1} << i;
    else
      big_[i] = true;
  }

 private:
  std::uint64_t bits_ = 0;
  std::vector<bool> big_;
};

}  // namespace

// Stops at the first error. The callback must consume the value at its index, because the loops go
// straight on to next_key or next_element. Fields read before an error have already reached the
// callback, so a failed call can leave the target partly filled.
std::expected<void, Error> read_record(
    Reader& reader, const RecordSpec& spec,
    const std::function<std::expected<void, Error>(Reader&, std::size_t index)>& read_field) {
  Token t = reader.peek();
  if (t == Token::ObjectBegin) {
    if (auto r = reader.begin_object(); !r) return r;
    Seen seen(spec.fields.size());
    std::string key;
    for (;;) {
      auto more = reader.next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto idx = match_key(spec, key);
      if (!idx) {
        // An unknown key is accepted, but its value must still be consumed before the next key can
        // be read.
        if (auto r = reader.skip_value(); !r) return r;
        continue;
      }
      // A repeated key is refused before its value is read.
      if (seen.test(*idx)) return std::unexpected(reader.error_at(duplicate_field(key), reader.key_end_offset()));
      seen.set(*idx);
      if (auto r = read_field(reader, *idx); !r) return r;
    }
    // This check waits for the end of the object because keys may come in any order. The first gap
    // in table order is reported; an absent field that is not required passes without a callback.
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
      if (spec.fields[i].required && !seen.test(i))
        return std::unexpected(reader.error_at(missing_field(spec.fields[i].key), reader.close_offset()));
    return {};
  }
  if (t == Token::ArrayBegin) {
    if (auto r = reader.begin_array(); !r) return r;
    // Remembers that the array has ended, so next_element is not called again while the remaining
    // fields are checked.
    bool closed = false;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (!closed) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        closed = !*more;
      }
      if (closed) {
        // The array form looks at defaulted, not required. With fields a, b, c where only c is
        // defaulted, two elements pass, while one element fails at b with "invalid length 1".
        if (spec.fields[i].defaulted) continue;
        return std::unexpected(reader.error_at(invalid_length(i, struct_with_count(spec)), reader.close_offset()));
      }
      if (auto r = read_field(reader, i); !r) return r;
    }
    // If the fields ran out first, the end of the array has not been read yet. One more
    // next_element either consumes it or reveals an extra element.
    if (!closed) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more) {
        std::size_t at = reader.value_offset();
        return std::unexpected(reader.error_at("trailing characters", at + 1));
      }
    }
    return {};
  }
  return std::unexpected(reader.unexpected(struct_name(spec)));
}

// An empty array succeeds without a call to read_element. The callback must consume its element,
// and its first failure ends the list.
std::expected<void, Error> read_list(Reader& reader,
                                     const std::function<std::expected<void, Error>(Reader&)>& read_element) {
  if (reader.peek() != Token::ArrayBegin) return std::unexpected(reader.unexpected("a sequence"));
  if (auto r = reader.begin_array(); !r) return r;
  for (;;) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (auto r = read_element(reader); !r) return r;
  }
}

// Members are visited in key order rather than document order, so with several bad fields the
// error comes from the lowest key. The sort is stable, which makes the first of several equal keys
// the one that is read.
std::expected<void, std::string> read_record(
    const Value& value, const RecordSpec& spec,
    const std::function<std::expected<void, std::string>(const Value&, std::size_t index)>& read_field) {
  if (const Object* o = value.if_object()) {
    Seen seen(spec.fields.size());
    for (const Member* m : o->sorted_members()) {
      auto idx = match_key(spec, m->key);
      // A parsed object holds each key once; a repeat left by a keep-all parse is ignored.
      if (!idx || seen.test(*idx)) continue;
      seen.set(*idx);
      if (auto r = read_field(m->value, *idx); !r) return r;
    }
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
      if (spec.fields[i].required && !seen.test(i)) return std::unexpected(missing_field(spec.fields[i].key));
    return {};
  }
  if (const Array* a = value.if_array()) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (i >= a->size()) {
        if (spec.fields[i].defaulted) continue;
        return std::unexpected(invalid_length(i, struct_with_count(spec)));
      }
      if (auto r = read_field((*a)[i], i); !r) return r;
    }
    // Surplus elements are checked last, so a bad element at a known position is reported ahead of
    // the length.
    if (a->size() > spec.fields.size()) return std::unexpected(invalid_length(a->size(), "fewer elements in array"));
    return {};
  }
  return std::unexpected(invalid_type_of(value, struct_name(spec)));
}

std::expected<std::string, std::string> value_to_string(const Value& v, std::string_view expected) {
  if (const std::string* s = v.if_string()) return *s;
  return std::unexpected(invalid_type_of(v, expected));
}

// Null succeeds with an empty optional; a value that is neither null nor a string is an error.
std::expected<std::optional<std::string>, std::string> value_to_optional_string(const Value& v,
                                                                                std::string_view expected) {
  if (v.is_null()) return std::optional<std::string>();
  if (const std::string* s = v.if_string()) return std::optional<std::string>(*s);
  return std::unexpected(invalid_type_of(v, expected));
}

std::expected<std::vector<std::string>, std::string> value_to_string_list(const Value& v) {
  const Array* a = v.if_array();
  if (!a) return std::unexpected(invalid_type_of(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(a->size());
  for (const Value& e : *a) {
    const std::string* s = e.if_string();
    // One element of another kind, null included, fails the whole list, and the message describes
    // that element.
    if (!s) return std::unexpected(invalid_type_of(e, "a string"));
    out.push_back(*s);
  }
  return out;
}

std::expected<std::int64_t, std::string> value_to_i64(const Value& v, std::string_view expected) {
  switch (v.kind()) {
    case Kind::Int: return v.as_i64();
    // A UInt is still an integer, so the message says invalid value instead of invalid type.
    case Kind::UInt: return std::unexpected(invalid_value(describe(v), expected));
    default: return std::unexpected(invalid_type_of(v, expected));
  }
}

std::expected<std::uint64_t, std::string> value_to_u64(const Value& v, std::string_view expected) {
  switch (v.kind()) {
    case Kind::UInt: return v.as_u64();
    case Kind::Int:
      // The sign test must precede the cast, which would turn -1 into 18446744073709551615.
      if (v.as_i64() < 0) return std::unexpected(invalid_value(describe(v), expected));
      return static_cast<std::uint64_t>(v.as_i64());
    default: return std::unexpected(invalid_type_of(v, expected));
  }
}

// Integers are accepted through to_f64 and may be rounded once their magnitude exceeds 2^53.
std::expected<double, std::string> value_to_f64(const Value& v, std::string_view expected) {
  if (auto d = v.to_f64()) return *d;
  return std::unexpected(invalid_type_of(v, expected));
}

}  // namespace base::json
