/*
 * Turns the JSON text of a document into a VellithDoc. parse_vellith_json first builds a value
 * tree with positions, publishes it through the thread-local `reading`, and then runs vellith_doc,
 * which descends through one small reader per record type. Readers share one convention: they fill
 * `out` and return nullopt, or return the first error text, which passes up unchanged and stops
 * the whole read. Fields absent from the input keep the defaults of their struct, as no reader
 * demands presence. parse_ref stands apart and splits reference strings such as "#/texts/12".
 */
#include "paper_engine/emit/document.h"

#include <array>
#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "paper_engine/detail/json_places.h"

namespace zelto::paper_engine {

namespace {

namespace json = base::json;
using json::Value;
using Err = std::optional<std::string>;

// The document being read on this thread: the record readers below take bare values and ask it
// where a value began when they report one.
thread_local const PlacedJson* reading = nullptr;

// Without a current document the place is left out; read_record does need one, because its object
// form dereferences `reading`.
std::string at(const Value& v) { return reading ? reading->at(v) : std::string(); }

Err type_fault(const Value& v, std::string_view expected) { return json::invalid_type_of(v, expected) + at(v); }

Err read_text(const Value& v, std::string& out) {
  if (!v.is_string()) return type_fault(v, "a string");
  out = v.as_string();
  return std::nullopt;
}

// An explicit null clears the target, while a missing key never gets here and leaves it untouched;
// the same holds for the other optional readers.
Err read_opt_text(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  // The text goes through a local, so `out` keeps its old value when the read fails.
  std::string s;
  if (auto e = read_text(v, s)) return e;
  out = std::move(s);
  return std::nullopt;
}

Err read_opt_bool(const Value& v, std::optional<bool>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!v.is_bool()) return type_fault(v, "a boolean");
  out = v.as_bool();
  return std::nullopt;
}

Err read_number(const Value& v, double& out) {
  if (!v.is_number()) return type_fault(v, "f64");
  out = *v.to_f64();
  return std::nullopt;
}

template <typename U>
Err read_unsigned(const Value& v, U& out, std::string_view expected) {
  if (!v.is_integer()) return type_fault(v, expected);
  auto u = v.to_u64();
  // There are two different failures: a value that is not an integer has the wrong type, while an
  // integer outside U's range has an invalid value. For u32, 4294967295 is stored, whereas
  // 4294967296 fits 64 bits but exceeds the limit and fails here. With U = uint64_t only an empty
  // to_u64 result can fail.
  if (!u || *u > std::numeric_limits<U>::max()) return json::invalid_value(json::describe(v), expected) + at(v);
  out = static_cast<U>(*u);
  return std::nullopt;
}

// Null is refused here as a wrong type; fields that may be null use read_opt_u32.
Err read_u32(const Value& v, uint32_t& out) { return read_unsigned(v, out, "u32"); }

Err read_opt_u32(const Value& v, std::optional<uint32_t>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  uint32_t x = 0;
  if (auto e = read_u32(v, x)) return e;
  out = x;
  return std::nullopt;
}

Err read_opt_u64(const Value& v, std::optional<uint64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  uint64_t x = 0;
  if (auto e = read_unsigned(v, x, "u64")) return e;
  out = x;
  return std::nullopt;
}

// One record: the field names in declared order and a reader per position. Reads the object
// form (duplicate listed keys fail, others are skipped) or the array form (positions may end
// early, extra positions fail).
template <typename T, size_t N>
Err read_record(const Value& v, T& out, std::string_view type_name, const std::array<std::string_view, N>& names,
                const std::function<Err(size_t, const Value&, T&)>& field) {
  if (v.is_object()) {
    // The flags serve only to catch duplicates and are dropped afterwards, so a missing field is
    // not an error.
    std::array<bool, N> seen{};
    return visit_fields(*reading, v.as_object(), names, seen,
                        [&](size_t i, const Value& x) { return field(i, x, out); });
  }
  if (const auto* items = v.if_array()) {
    // The length is checked before anything is read, and the error points at the first extra item.
    // For BBox (N = 5), [1, 2] sets l and t and leaves the rest at their defaults, while a sixth
    // item fails the record.
    if (items->size() > N) return "trailing characters" + at((*items)[N]);
    for (size_t i = 0; i < items->size(); ++i)
      if (auto e = field(i, (*items)[i], out)) return e;
    return std::nullopt;
  }
  return type_fault(v, fmt::format("struct {}", type_name));
}

// Reads a JSON array by running `element` on a fresh T per item. Null does not count as an empty
// list: it fails as a wrong type.
template <typename T, typename F>
Err read_list(const Value& v, std::vector<T>& out, F&& element) {
  if (!v.is_array()) return type_fault(v, "a sequence");
  std::vector<T> list;
  list.reserve(v.size());
  for (const auto& item : v.as_array()) {
    T x{};
    if (auto e = element(item, x)) return e;
    list.push_back(std::move(x));
  }
  // Assigned only once every item has been read, so a failure leaves `out` as it was, and a
  // success replaces its contents rather than extending them.
  out = std::move(list);
  return std::nullopt;
}

// Adds null handling around a reader, so that reader need not know the field is optional. The
// value is built in a local, so a half-read record never reaches `out`.
template <typename T, typename F>
Err read_optional(const Value& v, std::optional<T>& out, F&& reader) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T x{};
  if (auto e = reader(v, x)) return e;
  out = std::move(x);
  return std::nullopt;
}

Err ref_node(const Value& v, RefNode& out) {
  static constexpr std::array<std::string_view, 1> names{"$ref"};
  // T and N are given explicitly because a lambda does not match the std::function parameter
  // during template deduction.
  return read_record<RefNode, 1>(v, out, "RefNode", names,
                                 [](size_t, const Value& x, RefNode& o) { return read_text(x, o.ref); });
}

Err ref_nodes(const Value& v, std::vector<RefNode>& out) { return read_list(v, out, ref_node); }

Err ref_tree(const Value& v, RefTree& out) {
  static constexpr std::array<std::string_view, 1> names{"children"};
  return read_record<RefTree, 1>(v, out, "RefTree", names,
                                 [](size_t, const Value& x, RefTree& o) { return ref_nodes(x, o.children); });
}

Err bbox(const Value& v, BBox& out) {
  static constexpr std::array<std::string_view, 5> names{"l", "t", "r", "b", "coord_origin"};
  return read_record<BBox, 5>(v, out, "BBox", names, [](size_t i, const Value& x, BBox& o) -> Err {
    // `i` is the position in `names`, so the cases must follow that order. read_record never
    // passes an index of N or more, which lets `default` stand for the last name alone.
    switch (i) {
      case 0: return read_number(x, o.l);
      case 1: return read_number(x, o.t);
      case 2: return read_number(x, o.r);
      case 3: return read_number(x, o.b);
      default: return read_text(x, o.coord_origin);
    }
  });
}

Err provenance(const Value& v, Provenance& out) {
  static constexpr std::array<std::string_view, 2> names{"page_no", "bbox"};
  return read_record<Provenance, 2>(v, out, "Provenance", names, [](size_t i, const Value& x, Provenance& o) -> Err {
    if (i == 0) return read_opt_u32(x, o.page_no);
    return read_optional(x, o.bbox, bbox);
  });
}

Err provenances(const Value& v, std::vector<Provenance>& out) { return read_list(v, out, provenance); }

Err formatting(const Value& v, Formatting& out) {
  static constexpr std::array<std::string_view, 5> names{"bold", "italic", "underline", "strikethrough", "script"};
  return read_record<Formatting, 5>(v, out, "Formatting", names, [](size_t i, const Value& x, Formatting& o) -> Err {
    switch (i) {
      case 0: return read_opt_bool(x, o.bold);
      case 1: return read_opt_bool(x, o.italic);
      case 2: return read_opt_bool(x, o.underline);
      case 3: return read_opt_bool(x, o.strikethrough);
      default: return read_opt_text(x, o.script);
    }
  });
}

Err group_item(const Value& v, GroupItem& out) {
  static constexpr std::array<std::string_view, 5> names{"label", "name", "self_ref", "children", "parent"};
  return read_record<GroupItem, 5>(v, out, "GroupItem", names, [](size_t i, const Value& x, GroupItem& o) -> Err {
    switch (i) {
      case 0: return read_text(x, o.label);
      case 1: return read_opt_text(x, o.name);
      case 2: return read_opt_text(x, o.self_ref);
      case 3: return ref_nodes(x, o.children);
      // Only the reference text is stored; it is not resolved to another item here.
      default: return read_optional(x, o.parent, ref_node);
    }
  });
}

Err text_item(const Value& v, TextItem& out) {
  // The order also fixes the meaning of the array form, so inserting a name in the middle shifts
  // both the cases below and the positions in such input: "marker" is index 5 here and case 5
  // below.
  static constexpr std::array<std::string_view, 13> names{
      "label",      "level",     "text",          "orig",     "enumerated", "marker",  "prov",
      "formatting", "hyperlink", "content_layer", "self_ref", "parent",     "children"};
  return read_record<TextItem, 13>(v, out, "TextItem", names, [](size_t i, const Value& x, TextItem& o) -> Err {
    switch (i) {
      case 0: return read_text(x, o.label);
      case 1: return read_opt_u32(x, o.level);
      case 2: return read_text(x, o.text);
      case 3: return read_opt_text(x, o.orig);
      case 4: return read_opt_bool(x, o.enumerated);
      case 5: return read_opt_text(x, o.marker);
      case 6: return provenances(x, o.prov);
      case 7: return read_optional(x, o.formatting, formatting);
      case 8: return read_opt_text(x, o.hyperlink);
      case 9: return read_opt_text(x, o.content_layer);
      case 10: return read_opt_text(x, o.self_ref);
      case 11: return read_optional(x, o.parent, ref_node);
      default: return ref_nodes(x, o.children);
    }
  });
}

Err image_size(const Value& v, ImageSize& out) {
  static constexpr std::array<std::string_view, 2> names{"width", "height"};
  return read_record<ImageSize, 2>(v, out, "ImageSize", names, [](size_t i, const Value& x, ImageSize& o) {
    // Both dimensions are f64; page_size uses this reader for its `size` as well.
    return read_number(x, i == 0 ? o.width : o.height);
  });
}

Err image_ref(const Value& v, ImageRef& out) {
  static constexpr std::array<std::string_view, 3> names{"mimetype", "uri", "size"};
  return read_record<ImageRef, 3>(v, out, "ImageRef", names, [](size_t i, const Value& x, ImageRef& o) -> Err {
    if (i == 0) return read_opt_text(x, o.mimetype);
    if (i == 1) return read_opt_text(x, o.uri);
    return read_optional(x, o.size, image_size);
  });
}

Err picture_item(const Value& v, PictureItem& out) {
  static constexpr std::array<std::string_view, 3> names{"prov", "captions", "image"};
  return read_record<PictureItem, 3>(v, out, "PictureItem", names, [](size_t i, const Value& x, PictureItem& o) -> Err {
    if (i == 0) return provenances(x, o.prov);
    if (i == 1) return ref_nodes(x, o.captions);
    return read_optional(x, o.image, image_ref);
  });
}

Err table_cell(const Value& v, TableCell& out) {
  static constexpr std::array<std::string_view, 7> names{
      "row_span", "col_span", "start_row_offset_idx", "start_col_offset_idx", "text", "column_header", "row_header"};
  return read_record<TableCell, 7>(v, out, "TableCell", names, [](size_t i, const Value& x, TableCell& o) -> Err {
    switch (i) {
      // Spans and offsets are plain u32, so null fails, unlike the header flags below, where it
      // leaves the flag empty.
      case 0: return read_u32(x, o.row_span);
      case 1: return read_u32(x, o.col_span);
      case 2: return read_u32(x, o.start_row_offset_idx);
      case 3: return read_u32(x, o.start_col_offset_idx);
      case 4: return read_text(x, o.text);
      case 5: return read_opt_bool(x, o.column_header);
      default: return read_opt_bool(x, o.row_header);
    }
  });
}

Err table_data(const Value& v, TableData& out) {
  static constexpr std::array<std::string_view, 3> names{"num_rows", "num_cols", "table_cells"};
  return read_record<TableData, 3>(v, out, "TableData", names, [](size_t i, const Value& x, TableData& o) -> Err {
    if (i == 0) return read_opt_u64(x, o.num_rows);
    if (i == 1) return read_opt_u64(x, o.num_cols);
    return read_list(x, o.table_cells, table_cell);
  });
}

Err table_item(const Value& v, TableItem& out) {
  static constexpr std::array<std::string_view, 3> names{"prov", "captions", "data"};
  return read_record<TableItem, 3>(v, out, "TableItem", names, [](size_t i, const Value& x, TableItem& o) -> Err {
    if (i == 0) return provenances(x, o.prov);
    if (i == 1) return ref_nodes(x, o.captions);
    return read_optional(x, o.data, table_data);
  });
}

Err page_size(const Value& v, PageSize& out) {
  static constexpr std::array<std::string_view, 2> names{"page_no", "size"};
  return read_record<PageSize, 2>(v, out, "PageSize", names, [](size_t i, const Value& x, PageSize& o) -> Err {
    if (i == 0) return read_opt_u32(x, o.page_no);
    return read_optional(x, o.size, image_size);
  });
}

Err page_map(const Value& v, std::map<std::string, PageSize>& out) {
  // Keys here come from the input instead of a fixed list, so read_record does not fit; there is
  // also no array form.
  if (!v.is_object()) return type_fault(v, "a map");
  std::map<std::string, PageSize> pages;
  for (const auto& [key, value] : v.as_object()) {
    // A fresh PageSize per member means a repeated key replaces the earlier entry whole instead of
    // merging fields. Keys sort as text, so "10" comes before "2" in the map.
    PageSize p;
    if (auto e = page_size(value, p)) return e;
    pages[key] = std::move(p);  // a repeated page key keeps its last value
  }
  out = std::move(pages);
  return std::nullopt;
}

Err vellith_doc(const Value& v, VellithDoc& out) {
  static constexpr std::array<std::string_view, 7> names{"name",     "body",   "groups", "texts",
                                                         "pictures", "tables", "pages"};
  return read_record<VellithDoc, 7>(v, out, "VellithDoc", names, [](size_t i, const Value& x, VellithDoc& o) -> Err {
    switch (i) {
      case 0: return read_opt_text(x, o.name);
      // Not wrapped in read_optional: a null body fails as a wrong type, while a missing one keeps
      // the default.
      case 1: return ref_tree(x, o.body);
      case 2: return read_list(x, o.groups, group_item);
      case 3: return read_list(x, o.texts, text_item);
      case 4: return read_list(x, o.pictures, picture_item);
      case 5: return read_list(x, o.tables, table_item);
      default: return page_map(x, o.pages);
    }
  });
}

}  // namespace

std::expected<VellithDoc, std::string> parse_vellith_json(std::string_view bytes) {
  // Skipped members may nest deeper than the records ever do, so the tree reader gets a
  // generous bound (the 1024th level is refused); the records themselves nest at most six levels.
  auto tree = parse_placed(bytes, 1023);
  if (!tree) return std::unexpected(tree.error());
  // Publishes the tree for the readers and restores the previous pointer on every return path. It
  // must be declared after `tree`, so that it is destroyed first and `reading` is not left
  // pointing at a freed document.
  struct Reading {
    explicit Reading(const PlacedJson* doc) : saved(reading) { reading = doc; }
    ~Reading() { reading = saved; }
    const PlacedJson* saved;
  } scope(tree->get());
  VellithDoc doc;
  if (auto e = vellith_doc((*tree)->value, doc)) return std::unexpected(*e);
  return doc;
}

// Splits "#/path/index" at the last slash: "#/texts/12" gives "texts" and 12, and "#/a/b/3" gives
// "a/b" and 3. Text without the "#/" prefix, without a further slash or with a bad index gives
// nullopt.
std::optional<ParsedRef> parse_ref(std::string_view text) {
  if (!text.starts_with("#/")) return std::nullopt;
  std::string_view rest = text.substr(2);
  size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view index = rest.substr(slash + 1);
  // One leading plus is dropped because from_chars does not accept it: "+7" gives 7, while "++7"
  // fails the digit check.
  if (!index.empty() && index[0] == '+') index.remove_prefix(1);
  if (index.empty()) return std::nullopt;
  for (char c : index)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
  // After the digit check, what can still fail is overflow: 18446744073709551615 is accepted,
  // 18446744073709551616 is not.
  if (ec != std::errc() || p != index.data() + index.size()) return std::nullopt;
  return ParsedRef{std::string(rest.substr(0, slash)), n};
}

}  // namespace zelto::paper_engine
