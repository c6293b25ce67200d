/*
 * Parses JSON text into a value tree plus a map from value addresses to the byte offsets where
 * they began, so that checks made after parsing can still name a place. parse_placed repairs the
 * text, parses it and fills the map; the fault helpers then look values up by address. Those
 * lookups need references into the tree itself, since a copied Value has another address.
 */
#include "paper_engine/detail/json_places.h"

#include <utility>
#include <vector>

#include "base/utf8.h"

namespace zelto::paper_engine {

namespace json = base::json;

std::string PlacedJson::at(const json::Value& v) const {
  auto it = offsets.find(&v);
  // An address that was not recorded, such as that of a copied Value, is reported as the start of
  // the text.
  std::size_t offset = it == offsets.end() ? 0 : it->second;
  // The column names the value's first byte itself, counted from 1.
  return json::locate(text, "", offset + 1).text();
}

std::expected<std::unique_ptr<PlacedJson>, std::string> parse_placed(std::string_view text, std::size_t max_depth,
                                                                     json::DuplicateKeys duplicates) {
  auto doc = std::make_unique<PlacedJson>();
  // Offsets count bytes of this stored text, so the repair has to come before parsing.
  doc->text = base::utf8::is_valid(text) ? std::string(text) : base::utf8::replace_invalid(text);
  json::ParseOptions options;
  options.max_depth = max_depth;
  options.duplicates = duplicates;
  json::ValuePositions positions;
  auto value = json::parse(doc->text, options, &positions);
  if (!value) return std::unexpected(value.error().text());
  // The value moves to its final home before the walk, as the map keys are the addresses of its
  // nodes.
  doc->value = std::move(*value);
  // Walk the value and its positions side by side, without recursion: nesting may be deep.
  std::vector<std::pair<const json::Value*, const json::ValuePositions*>> stack{{&doc->value, &positions}};
  while (!stack.empty()) {
    auto [v, p] = stack.back();
    stack.pop_back();
    doc->offsets.emplace(v, p->offset);
    if (const auto* a = v->if_array()) {
      for (std::size_t i = 0; i < a->size() && i < p->children.size(); ++i)
        stack.emplace_back(&(*a)[i], &p->children[i]);
    } else if (const auto* o = v->if_object()) {
      const auto& members = o->members();
      for (std::size_t i = 0; i < members.size() && i < p->children.size(); ++i)
        stack.emplace_back(&members[i].value, &p->children[i]);
    }
  }
  return doc;
}

std::expected<json::Value, std::string> parse_repaired(std::string_view text) {
  auto v = base::utf8::is_valid(text) ? json::parse(text) : json::parse(base::utf8::replace_invalid(text));
  if (!v) return std::unexpected(v.error().text());
  return std::move(*v);
}

std::string type_fault_at(const PlacedJson& doc, const json::Value& v, std::string_view expected) {
  return json::invalid_type_of(v, expected) + doc.at(v);
}

std::optional<std::string> visit_fields(
    const PlacedJson& doc, const json::Object& o, std::span<const std::string_view> names, std::span<bool> seen,
    const std::function<std::optional<std::string>(std::size_t, const json::Value&)>& field) {
  for (const auto& [key, value] : o) {
    std::size_t i = 0;
    while (i < names.size() && names[i] != key) ++i;
    if (i == names.size()) continue;
    // The check comes before the call, so a repeated value never reaches `field`. `seen` must
    // start all false and hold at least names.size() flags.
    if (seen[i]) return json::duplicate_field(key) + doc.at(value);
    seen[i] = true;
    if (auto e = field(i, value)) return e;
  }
  return std::nullopt;
}

}  // namespace zelto::paper_engine
