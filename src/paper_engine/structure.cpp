/*
 * Writes the paper outline and the reader blocks as JSON by appending directly to a string, and
 * reads a block list back. The writers share small member helpers that place commas, and empty
 * optionals are left out entirely. The reader parses the text with position information, then
 * accepts a block either as an object or as a seven-element array, sending both forms through one
 * field callback. Its errors carry the place in the source text, and the first one discards the
 * whole list.
 */
#include "paper_engine/structure.h"

#include <fmt/format.h>

#include "paper_engine/detail/json_places.h"

namespace zelto::paper_engine {

namespace json = base::json;

namespace {

void key(std::string& out, std::string_view k) {
  json::append_quoted(out, k);
  out += ':';
}

// Puts the comma in front of the member, so pass first as true for the member right after an
// opening brace and leave it false elsewhere.
void text_member(std::string& out, std::string_view k, std::string_view v, bool first = false) {
  if (!first) out += ',';
  key(out, k);
  json::append_quoted(out, v);
}

// Has no first flag because it may write nothing: an object has to begin with a mandatory member,
// or the output would start with a comma.
void opt_member(std::string& out, std::string_view k, const std::optional<std::string>& v) {
  if (v) text_member(out, k, *v);
}

// The map key becomes the JSON member name and write supplies the value. With the ordered maps of
// PaperStructure the entries come out sorted by key, so equal structures give equal text.
template <typename M, typename F>
void object_map(std::string& out, const M& map, F&& write) {
  out += '{';
  bool first = true;
  for (const auto& [id, entry] : map) {
    if (!first) out += ',';
    first = false;
    key(out, id);
    write(entry);
  }
  out += '}';
}

}  // namespace

void paper_structure_to_json(const PaperStructure& s, std::string& out) {
  out += "{\"version\":";
  out += std::to_string(s.version);
  text_member(out, "source", s.source);
  out += ",\"toc\":[";
  for (size_t i = 0; i < s.toc.size(); ++i) {
    const auto& t = s.toc[i];
    if (i) out += ',';
    out += '{';
    text_member(out, "id", t.id, true);
    text_member(out, "title", t.title);
    out += ",\"level\":" + std::to_string(t.level);
    opt_member(out, "number", t.number);
    out += '}';
  }
  out += ']';
  // Shared by figures and tables, which hold the same entry type.
  auto floats = [&](const FloatEntry& f) {
    out += '{';
    text_member(out, "id", f.id, true);
    opt_member(out, "label", f.label);
    opt_member(out, "caption", f.caption);
    opt_member(out, "image_url", f.image_url);
    out += '}';
  };
  out += ",\"figures\":";
  object_map(out, s.figures, floats);
  out += ",\"tables\":";
  object_map(out, s.tables, floats);
  out += ",\"equations\":";
  object_map(out, s.equations, [&](const EquationEntry& e) {
    out += '{';
    text_member(out, "id", e.id, true);
    opt_member(out, "number", e.number);
    opt_member(out, "tex", e.tex);
    out += '}';
  });
  out += ",\"bibliography\":";
  object_map(out, s.bibliography, [&](const BibEntry& b) {
    out += '{';
    text_member(out, "id", b.id, true);
    opt_member(out, "key", b.key);
    text_member(out, "raw_text", b.raw_text);
    opt_member(out, "arxiv_id", b.arxiv_id);
    opt_member(out, "doi", b.doi);
    opt_member(out, "url", b.url);
    out += '}';
  });
  out += '}';
}

void reader_block_to_json(const ReaderBlock& b, std::string& out) {
  out += '{';
  text_member(out, "id", b.id, true);
  text_member(out, "type", b.type);
  text_member(out, "text", b.text);
  if (b.level) out += ",\"level\":" + std::to_string(*b.level);
  opt_member(out, "sectionKind", b.section_kind);
  opt_member(out, "src", b.src);
  opt_member(out, "alt", b.alt);
  out += '}';
}

void reader_blocks_to_json(const std::vector<ReaderBlock>& blocks, std::string& out) {
  out += '[';
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += ',';
    reader_block_to_json(blocks[i], out);
  }
  out += ']';
}

std::expected<std::vector<ReaderBlock>, std::string> reader_block_list_from_json(std::string_view text) {
  auto doc = parse_placed(text);
  if (!doc) return std::unexpected(doc.error());
  const PlacedJson& placed = **doc;
  const json::Value* tree = &placed.value;
  auto at = [&](const json::Value& x) { return placed.at(x); };
  const json::Value& v = *tree;
  auto type_fault = [&](const json::Value& x, std::string_view expected) {
    return std::unexpected(type_fault_at(placed, x, expected));
  };
  if (!v.is_array()) return type_fault(v, "a sequence");
  static constexpr std::string_view names[7] = {"id", "type", "text", "level", "sectionKind", "src", "alt"};
  std::vector<ReaderBlock> blocks;
  for (const auto& item : v.as_array()) {
    std::optional<std::string> fields[7];
    std::optional<uint32_t> level;
    bool seen[7] = {};
    // Index i follows names in both input forms. Index 3 goes to level and never fills fields[3];
    // the other indices are strings kept in fields.
    auto read = [&](size_t i, const json::Value& x) -> std::optional<std::string> {
      if (i == 3) {
        if (x.is_null()) return std::nullopt;
        auto u = x.to_u64();
        // A fraction or a string is a type error, while an integer outside the range is a value
        // error: -1 and 4294967296 both fail here, and 4294967295 is the largest level accepted.
        if (!x.is_integer()) return type_fault_at(placed, x, "u32");
        if (!u || *u > 0xFFFFFFFFull) return json::invalid_value(json::describe(x), "u32") + at(x);
        level = uint32_t(*u);
        return std::nullopt;
      }
      // Null counts as absent for sectionKind, src and alt. For id, type and text it falls through
      // to the string check and fails.
      if (x.is_null() && i >= 4) return std::nullopt;
      if (!x.is_string()) return type_fault_at(placed, x, "a string");
      fields[i] = x.as_string();
      return std::nullopt;
    };
    if (item.is_object()) {
      if (auto e = visit_fields(placed, item.as_object(), names, seen, read)) return std::unexpected(*e);
      // Only id, type and text are mandatory in object form. A null in one of them has already
      // been refused as a type error, so an empty slot here means the key was absent.
      for (size_t i = 0; i < 3; ++i)
        if (!fields[i]) return std::unexpected(fmt::format("missing field `{}`{}", names[i], at(item)));
    } else if (item.is_array()) {
      // The array form has no names to tell its elements apart, so all seven positions must be
      // there; an absent level or alt is given as null.
      if (item.as_array().size() != 7)
        return std::unexpected(fmt::format("invalid length {}, expected struct ReaderBlock with 7 elements{}",
                                           item.as_array().size(), at(item)));
      for (size_t i = 0; i < 7; ++i)
        if (auto e = read(i, item.as_array()[i])) return std::unexpected(*e);
      for (size_t i = 0; i < 3; ++i)
        if (!fields[i]) return type_fault(item.as_array()[i], "a string");
    } else {
      return type_fault(item, "struct ReaderBlock");
    }
    blocks.push_back(ReaderBlock{*fields[0], *fields[1], *fields[2], level, fields[4], fields[5], fields[6]});
  }
  return blocks;
}

}  // namespace zelto::paper_engine
