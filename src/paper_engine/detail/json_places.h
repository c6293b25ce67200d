#pragma once
// A JSON text parsed with the shared reader, remembering where each value began so the paper
// files' readers can say " at line L column C" about a value they check after parsing.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"

namespace zelto::paper_engine {

struct PlacedJson {
  std::string text;  // the text as parsed (broken UTF-8 already replaced)
  base::json::Value value;
  std::unordered_map<const base::json::Value*, std::size_t> offsets;

  // " at line L column C" of the first byte of `v`, a value inside `value`.
  std::string at(const base::json::Value& v) const;
};

// Parses `text`; broken UTF-8 becomes U+FFFD first, as texts written by other programs may
// carry it. The result stays in place (values are found by address), hence the pointer.
std::expected<std::unique_ptr<PlacedJson>, std::string> parse_placed(
    std::string_view text, std::size_t max_depth = 127,
    base::json::DuplicateKeys duplicates = base::json::DuplicateKeys::KeepAll);

// The same reading without places, for texts whose values are only looked up (the last of
// repeated keys wins).
std::expected<base::json::Value, std::string> parse_repaired(std::string_view text);

// "invalid type: {description}, expected {expected}" followed by where the value began.
std::string type_fault_at(const PlacedJson& doc, const base::json::Value& v, std::string_view expected);

// Visits, in text order, the members of `o` whose keys are listed in `names` (others are
// skipped) and calls `field(index, value)`; a listed key seen twice fails with
// "duplicate field `{key}`" where its second value begins. `seen` (one flag per name) tells the
// caller which fields were given. The first failure is returned.
std::optional<std::string> visit_fields(
    const PlacedJson& doc, const base::json::Object& o, std::span<const std::string_view> names, std::span<bool> seen,
    const std::function<std::optional<std::string>(std::size_t, const base::json::Value&)>& field);

}  // namespace zelto::paper_engine
