// The record layout: where its text comes from, its JSON form (objects, or arrays of the members
// in order) and the checks a layout passes before any record is read.
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/ebcdic/ebcdic.h"

namespace vellith::ebcdic {

namespace json = base::json;

namespace {

using Read = std::expected<void, json::Error>;

// The order must follow the FieldType enumerators, since read_type casts the index found here to
// the enum: "skip" at index 5 becomes FieldType::skip.
constexpr std::array<std::string_view, 6> kTypeNames = {"string",         "integer",       "unsigned_integer",
                                                        "packed_decimal", "zoned_decimal", "skip"};

std::string unknown_variant(std::string_view name) {
  std::string expected;
  for (std::string_view n : kTypeNames) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", n);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", name, expected);
}

// A type name as a string, or as an object holding the name as its only key and null as value.
std::expected<FieldType, json::Error> read_type(json::Reader& r) {
  // The offset is passed in because the two spellings end at different places, and the error has
  // to point at the name.
  auto variant = [&](const std::string& name, std::size_t at) -> std::expected<FieldType, json::Error> {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
      if (kTypeNames[i] == name) return static_cast<FieldType>(i);
    return std::unexpected(r.error_at(unknown_variant(name), at));
  };
  json::Token t = r.peek();
  if (t == json::Token::String) {
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    return variant(*s, r.offset());
  }
  if (t == json::Token::ObjectBegin) {
    if (auto b = r.begin_object(); !b) return std::unexpected(std::move(b.error()));
    std::string key;
    auto more = r.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    // An empty object names no type.
    if (!*more) return std::unexpected(r.error_at("expected value", r.close_offset()));
    auto type = variant(key, r.key_end_offset());
    if (!type) return type;
    auto null = r.read_null_if_present();
    if (!null) return std::unexpected(std::move(null.error()));
    if (!*null) return std::unexpected(r.unexpected("unit"));
    // A second key would make the choice ambiguous, so the object has to close here.
    auto end = r.next_key(key);
    if (!end) return std::unexpected(std::move(end.error()));
    if (*end) return std::unexpected(r.error_at("expected value", r.offset()));
    return type;
  }
  return std::unexpected(r.unexpected("enum FieldType"));
}

// read_field_def switches on the position in this table: 0 name, 1 size, 2 type, 3 scale.
// Reordering the entries means reordering its cases; the two tables below are tied to their
// readers the same way.
constexpr json::FieldSpec kFieldSpecs[] = {
    {"name", true, false}, {"size", true, false}, {"type", false, true}, {"scale", false, true}};
constexpr json::FieldSpec kRecordSpecs[] = {{"fields", true, false}, {"name", false, true}, {"selector", false, true}};
constexpr json::FieldSpec kLayoutSpecs[] = {
    {"records", true, false},     {"description", false, true},         {"header_size", false, true},
    {"footer_size", false, true}, {"record_length_field", false, true}, {"record_type_field", false, true},
    {"encoding", false, true},
};

Read read_field_def(json::Reader& r, FieldDef& f) {
  return json::read_record(r, {"FieldDef", kFieldSpecs, {}}, [&](json::Reader& r, std::size_t i) -> Read {
    switch (i) {
      case 0: return r.read_string_into(f.name);
      case 1: {
        auto v = r.read_u64();
        if (!v) return std::unexpected(std::move(v.error()));
        f.size = *v;
        return {};
      }
      case 2: {
        auto t = read_type(r);
        if (!t) return std::unexpected(std::move(t.error()));
        f.type = *t;
        return {};
      }
      default: {
        auto v = r.read_u64("u32");
        if (!v) return std::unexpected(std::move(v.error()));
        // The reader accepts 64 bits, so the range is tested before the cast; otherwise 4294967296
        // would turn into scale 0.
        if (*v > UINT32_MAX)
          return std::unexpected(r.error_at(json::invalid_value(json::describe_uint(*v), "u32"), r.offset()));
        f.scale = static_cast<std::uint32_t>(*v);
        return {};
      }
    }
  });
}

// A null counts as absent and leaves out untouched. The field is read into a local first, so out
// never holds a half-read definition.
Read read_optional_field(json::Reader& r, std::optional<FieldDef>& out) {
  auto null = r.read_null_if_present();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return {};
  FieldDef f;
  if (auto e = read_field_def(r, f); !e) return e;
  out = std::move(f);
  return {};
}

Read read_record_layout(json::Reader& r, RecordLayout& rec) {
  return json::read_record(r, {"RecordLayout", kRecordSpecs, {}}, [&](json::Reader& r, std::size_t i) -> Read {
    switch (i) {
      case 0:
        return json::read_list(r, [&](json::Reader& r) -> Read {
          // The element is added first and then filled in place. A failed read can leave it
          // incomplete, but parse_layout then returns the error and not the layout.
          rec.fields.emplace_back();
          return read_field_def(r, rec.fields.back());
        });
      case 1: return r.read_string_into(rec.name);
      default: {
        auto s = r.read_optional_string();
        if (!s) return std::unexpected(std::move(s.error()));
        rec.selector = std::move(*s);
        return {};
      }
    }
  });
}

Read read_layout(json::Reader& r, Layout& l) {
  return json::read_record(r, {"Layout", kLayoutSpecs, {}}, [&](json::Reader& r, std::size_t i) -> Read {
    switch (i) {
      case 0:
        return json::read_list(r, [&](json::Reader& r) -> Read {
          l.records.emplace_back();
          return read_record_layout(r, l.records.back());
        });
      case 1: return r.read_string_into(l.description);
      case 2:
      case 3: {
        auto v = r.read_u64();
        if (!v) return std::unexpected(std::move(v.error()));
        (i == 2 ? l.header_size : l.footer_size) = *v;
        return {};
      }
      case 4: return read_optional_field(r, l.record_length_field);
      case 5: return read_optional_field(r, l.record_type_field);
      default: return r.read_string_into(l.encoding);
    }
  });
}

// Returns the first broken rule as text, or nothing when the layout holds. The views refer to
// string literals, so they outlive the call. ebcdic_convert relies on these rules without testing
// them again.
std::optional<std::string_view> validate(const Layout& l) {
  if (l.records.empty()) return "a layout needs at least one record schema";
  for (const RecordLayout& rec : l.records)
    if (rec.fields.empty()) return "every record schema needs at least one field";
  // A missing optional field passes; only a present one of size 0 is refused.
  auto zero = [](const std::optional<FieldDef>& f) { return f && f->size == 0; };
  bool zero_size = zero(l.record_length_field) || zero(l.record_type_field);
  for (const RecordLayout& rec : l.records)
    for (const FieldDef& f : rec.fields) zero_size = zero_size || f.size == 0;
  // Positive sizes are what moves the record loop forward; a layout of empty fields would keep it
  // at the same offset.
  if (zero_size) return "field sizes must be positive";
  if (l.records.size() > 1 && !l.record_type_field)
    return "record_type_field is required for a layout with several records";
  if (l.record_type_field) {
    // This holds for a single schema too: once a type field exists, records are matched by
    // selector alone.
    for (const RecordLayout& rec : l.records)
      if (!rec.selector) return "every record needs a selector when record_type_field is set";
    // The loop above has made sure every selector is present, so the dereference is valid.
    // Duplicates are refused because ebcdic_convert stops at the first match, and a second schema
    // with the same selector would never be used.
    std::set<std::string_view> seen;
    for (const RecordLayout& rec : l.records)
      if (!seen.insert(*rec.selector).second) return "record selectors must be unique";
  }
  return std::nullopt;
}

std::string missing_layout_message() {
  return "ebcdic: the format needs a copybook layout \u2014 pass one with the ebcdic_layout option (inline JSON or "
         "a file path), or place a <name>.layout.json next to the source file";
}

// The file as UTF-8 text, or the system's reason (without the path base::read_file puts first).
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto text = base::read_file(path);
  if (!text) {
    std::string e = std::move(text.error());
    std::string prefix = path.string() + ": ";
    // Callers put the path in their own message, so leaving it here would show it twice.
    if (e.starts_with(prefix)) e.erase(0, prefix.size());
    return std::unexpected(std::move(e));
  }
  if (!base::utf8::is_valid(*text)) return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

// Three stages, each run only if the one before passed: reading the layout, the reader's finish,
// and validate. All errors get the same prefix, and the first one found is the one reported.
std::expected<Layout, std::string> parse_layout(std::string_view text) {
  Layout l;
  json::Reader r(text);
  // Unknown keys may hold any value; their nesting is bounded so skipping them stays cheap.
  r.set_max_depth(128);
  Read read = read_layout(r, l);
  if (read) read = r.finish();
  if (!read) return std::unexpected("ebcdic layout: " + read.error().text());
  if (auto broken = validate(l)) return std::unexpected(fmt::format("ebcdic layout: {}", *broken));
  return l;
}

// An option given by the caller settles the matter: if it cannot be read, that is an error and the
// sibling file is not tried.
std::expected<std::string, std::string> layout_text(const std::optional<std::string>& option,
                                                    const ConvertSource& source) {
  if (option) {
    std::string_view lead = base::trim_unicode_space_start(*option);
    // Only a leading brace marks inline JSON. Any other text is opened as a file path, a JSON
    // array and an empty option included.
    if (!lead.empty() && lead.front() == '{') return *option;
    auto text = read_text_file(std::filesystem::path(*option));
    if (!text) return std::unexpected(fmt::format("ebcdic layout {}: {}", *option, text.error()));
    return text;
  }
  // A source without a path has no neighbour to look for.
  if (!source.path) return std::unexpected(missing_layout_message());
  std::filesystem::path sibling = *source.path;
  // Replaces just the last extension: "data.bin" becomes "data.layout.json", and "a.b.dat" becomes
  // "a.b.layout.json".
  sibling.replace_extension("layout.json");
  std::error_code ec;
  auto st = std::filesystem::status(sibling, ec);
  // Missing and unreachable files get the general hint; a file that exists but fails to read gets
  // its own reason below.
  if (ec || st.type() == std::filesystem::file_type::not_found) return std::unexpected(missing_layout_message());
  auto text = read_text_file(sibling);
  if (!text) return std::unexpected(fmt::format("ebcdic layout {}: {}", sibling.string(), text.error()));
  return text;
}

}  // namespace vellith::ebcdic
