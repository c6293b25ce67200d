// The document JSON writer: a VellithDocument as "VellithDocument" schema "1.12.0".
//
// build_document_json assembles the whole document as an in-memory record (items held as
// base::json values, plain texts, the texts of an item tree and tables as fixed records, which
// are written straight from their fields); write_document_json writes
// that record in the compact or the two-space indented layout. Objects built as values are
// written with their keys in ascending byte order, the fixed records and the top level in
// their own fixed orders.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "vellith-core/document.h"

namespace vellith {

using Json = base::json::Value;
using JsonObject = base::json::Object;
using JsonArray = base::json::Array;

inline constexpr std::string_view kSchemaName = "VellithDocument";
inline constexpr std::string_view kSchemaVersion = "1.12.0";

// ---------------------------------------------------------------------------------------------
// Fixed records

// A text item that needs no member beyond the eight of its compact form.
struct PlainTextItem {
  bool has_provenance = false;
  CoordOrigin coord_origin = CoordOrigin::TopLeft;
  std::uint64_t page_no = 0;
  double l = 0, t = 0, r = 0, b = 0;
  std::uint64_t charspan_start = 0, charspan_end = 0;
  std::string parent;
  std::string label;
  std::string text;
};

// An item of the item tree (a text, code item, group, picture, track or key-value item), written
// straight from its node (see TreeItems) instead of being built as a value first.
struct TreeNodeItem {
  NodeIndex node = 0;
};

using TextEntry = std::variant<PlainTextItem, Json, TreeNodeItem>;
using GroupEntry = std::variant<Json, TreeNodeItem>;
using PictureEntry = std::variant<Json, TreeNodeItem>;
using KeyValueEntry = std::variant<Json, TreeNodeItem>;
using TrackEntry = std::variant<Json, TreeNodeItem>;
// A reference path (written as {"$ref": path}) or a value written unchanged.
using RefEntry = std::variant<std::string, Json>;

struct TableCellRecord {
  std::optional<std::array<double, 4>> bbox;  // l, t, r, b from the top left
  std::string text;
  std::uint64_t row_span = 1, col_span = 1;
  std::uint64_t start_row_offset_idx = 0, end_row_offset_idx = 0;
  std::uint64_t start_col_offset_idx = 0, end_col_offset_idx = 0;
  std::optional<Json> ref;
  bool column_header = false, row_header = false, row_section = false;
};

struct GridSlot {
  enum Kind : std::uint8_t { None, Empty, Cell };
  Kind kind = None;
  std::uint64_t cell = 0;  // index into the entry's cells when kind is Cell
};

struct TableGrid {
  std::vector<TableCellRecord> cells;
  std::vector<GridSlot> slots;  // row-major, num_rows * num_cols
  std::uint64_t num_rows = 0, num_cols = 0;
};

struct TableEntry {
  TableGrid grid;
  Json item;  // the table item; its "data" member holds null as a placeholder (null for a tree table)
  // A table of the item tree is written straight from its node, with the caption text made from
  // its record's own caption, if any.
  std::optional<NodeIndex> node;
  std::optional<std::uint64_t> caption_text;
};

// A field region: its field items by index.
struct FieldRegionRecord {
  std::string parent;
  ContentLayer layer = ContentLayer::Body;
  std::vector<std::uint64_t> items;
};

// A field item of a region: its marker, key and value texts by index.
struct FieldItemRecord {
  std::uint64_t region = 0;
  std::vector<std::uint64_t> texts;
};

// The item tree that a record's tree items are written from, with the path of every node.
struct TreeItems {
  std::optional<ItemTree> copy;  // the writer's own copy, when the caller keeps its document
  const ItemTree* tree = nullptr;
  std::vector<std::string> paths;  // per node; empty for a node that is not written
  std::vector<bool> live;          // reachable from the roots without passing a removed node
  // Width and height by page number: boxes on these pages are fitted to them as they are written.
  std::unordered_map<std::uint64_t, std::pair<double, double>> page_sizes;
};

struct DocumentJson {
  std::string name;
  std::vector<RefEntry> body_children;
  std::vector<GroupEntry> groups;
  std::vector<TextEntry> texts;
  std::vector<PictureEntry> pictures;
  std::vector<TableEntry> tables;
  std::vector<KeyValueEntry> key_value_items;
  std::vector<TrackEntry> tracks;
  std::vector<FieldRegionRecord> field_regions;  // "field_regions" and "field_items" are written when
  std::vector<FieldItemRecord> field_items;      // any region is
  Json origin;
  Json furniture;
  std::optional<Json> metadata;
  Json pages;
  std::shared_ptr<const TreeItems> tree;  // set when any list holds tree items
};

// The value of the text at `index` of a record, whichever form the record holds it in.
Json text_entry_value(const DocumentJson& record, std::size_t index);
Json group_entry_value(const DocumentJson& record, std::size_t index);
Json key_value_entry_value(const DocumentJson& record, std::size_t index);
Json track_entry_value(const DocumentJson& record, std::size_t index);
Json picture_entry_value(const DocumentJson& record, std::size_t index);
// The table item, its "data" member null.
Json table_item_value(const DocumentJson& record, std::size_t index);
Json field_region_value(const DocumentJson& record, std::size_t index);
Json field_item_value(const DocumentJson& record, std::size_t index);

// ---------------------------------------------------------------------------------------------
// Entry points

// The document JSON, indented layout, free of inline marker characters.
std::string document_to_json(const VellithDocument& doc);
// The same bytes handed to `sink` in pieces of about 64 KiB as they are written, so that a
// document with huge tables is never held whole as text.
void stream_document_json(const VellithDocument& doc, const std::function<void(std::string_view)>& sink);
// The same bytes, for a document the caller gives up: its tree is not copied first.
void stream_document_json(VellithDocument&& doc, const std::function<void(std::string_view)>& sink);

DocumentJson build_document_json(const VellithDocument& doc);

enum class DocumentWriter : std::uint8_t { Plain, MarkerDropping };

// Appends the document JSON of `doc` to `out`.
void write_document_json(const VellithDocument& doc, std::string& out, bool indented,
                         DocumentWriter writer = DocumentWriter::Plain);
void write_document_record(const DocumentJson& record, std::string& out, bool indented,
                           DocumentWriter writer = DocumentWriter::Plain);

// A byte filter that drops U+FDD0..U+FDD5, holding back a partial sequence between writes.
class MarkerDroppingWriter {
 public:
  explicit MarkerDroppingWriter(std::string& target) : target_(target) {}
  void write(std::string_view bytes);
  // Bytes held back so far (a possible marker cut at the end of the last write).
  const std::string& held_back() const { return held_; }

 private:
  std::string& target_;
  std::string held_;
};

// ---------------------------------------------------------------------------------------------
// Shared helpers

Json ref_object(std::string_view path);
// [] or [entry] with the entry's keys "bbox", "charspan", "page_no".
Json provenance_to_json(const std::optional<ProvenanceItem>& prov);
Json track_source_to_json(const TrackSource& source);
Json formatting_to_json(bool bold, bool italic, bool underline, bool strikethrough, std::uint8_t script);
// Sets every member of source on target when both are objects.
void merge_json_object(Json& target, Json source);
// The decimal number after the last "/" (one leading "+" allowed).
std::optional<std::uint64_t> reference_index(std::string_view path);
// One of the 60 canonical language names, or "unknown".
std::string_view code_language_from_name(const std::optional<std::string>& name);
// round(v * 100) / 100 with halves away from zero.
double round_hundredths(double v);

Json image_to_json(const PictureImage& image);
Json description_to_json(const PictureDescription& description);
std::optional<Json> picture_meta_to_json(const std::optional<std::vector<ClassPrediction>>& classes,
                                         const std::optional<PictureDescription>& description);

// Cells and grid of a table. With `tree` set, cell texts are taken as stored.
TableGrid build_table_grid(const TableRecord& table, bool tree);
Json table_data_to_json(const TableGrid& grid);
Json table_cell_to_json(const TableCellRecord& cell, bool include_ref);

std::optional<std::pair<double, double>> fix_prov_boxes(
    Json& item, const std::vector<std::pair<std::uint64_t, std::pair<double, double>>>& sizes);

// ---------------------------------------------------------------------------------------------
// Metadata

Json metadata_to_json(const DocumentMetadata& metadata);
Json gps_position_to_json(const GpsPosition& gps);
std::expected<DocumentMetadata, std::string> metadata_from_json(const Json& value);
std::expected<GpsPosition, std::string> gps_position_from_json(const Json& value);

// ---------------------------------------------------------------------------------------------
// Reading text and group references of a stored document JSON

struct ItemRef {
  enum Kind : std::uint8_t { Text, Group };
  Kind kind = Text;
  std::uint64_t index = 0;
  friend bool operator==(const ItemRef&, const ItemRef&) = default;
};
std::optional<ItemRef> parse_text_group_ref(const Json& value);
std::vector<ItemRef> collect_item_refs(const Json& array);
// Whether the item, or an item it refers to through "children", carries text.
bool item_has_text(const Json& document, ItemRef ref, std::vector<ItemRef>& visited);

// ---------------------------------------------------------------------------------------------
// Tree passes run on the writer's copy of the tree

void inline_spacing_pass(ItemTree& tree);
void normalize_list_groups(ItemTree& tree);
bool has_text(const ItemTree& tree, NodeIndex node);

}  // namespace vellith
