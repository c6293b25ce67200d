// State of one document JSON write, shared by the item writers of both routes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vellith-core/json.h"

namespace vellith::detail {

struct PageSize {
  std::uint64_t page_no = 0;
  double width = 0, height = 0;
};

struct CommentAttachment {
  std::string target;
  std::vector<std::uint64_t> numbers;
};

struct InlineRunGroup {
  std::string parent;
  std::vector<PositionedRun> runs;
  std::string label;
};

struct DeferredProvenance {
  std::uint64_t span_start = 0, span_end = 0;
  std::uint64_t text_index = 0;
  std::uint64_t page_offset = 0;
  PackedBox box = 0;
  std::uint64_t prev_span_end = 0;
};

struct CollectionState {
  const TreeItems* tree_items = nullptr;  // what tree text entries are read from
  std::optional<std::size_t> last_text;
  std::vector<TextEntry> texts;
  std::vector<GroupEntry> groups;
  std::vector<TableEntry> tables;
  std::vector<PictureEntry> pictures;
  std::vector<FieldRegionRecord> field_regions;
  std::vector<FieldItemRecord> field_items;
  std::vector<KeyValueEntry> key_value_items;
  std::vector<TrackEntry> tracks;
  std::vector<PageSize> page_sizes;
  std::vector<std::string> pending_anchors;
  std::vector<std::string> comment_refs;
  std::vector<CommentAttachment> comment_attachments;
  std::vector<InlineRunGroup> inline_run_groups;

  std::optional<ProvenanceItem> pending_prov;
  std::optional<PackedBox> pending_page_box;
  std::optional<TrackSource> pending_picture_source;               // for the picture writer
  std::optional<std::pair<TrackSource, std::string>> pending_cue;  // text writer: source, text

  // Flat-node route only.
  std::vector<Json> pending_before, pending_after, pending_body;
  std::vector<DeferredProvenance> deferred;
  std::optional<std::pair<std::string, std::string>> comment_section;  // name, path
  std::uint64_t current_page = 0;
  double page_width = 0, page_height = 0;
  std::size_t depth = 0;  // nesting of node conversion, bounded against hostile input
};

// Path helpers.
std::string path_of(std::string_view collection, std::uint64_t index);
// A box coordinate fitted to a page side of length `bound`: within [0, bound], to hundredths.
double fit_to_page(double bound, double value);

// Item lookup by path among texts, groups, pictures, tables and tracks; a compact text entry
// becomes a value entry first. Null when absent or out of range.
Json* resolve_item_ref(CollectionState& st, std::string_view path);
void set_item_content_layer(CollectionState& st, std::string_view path, std::string_view layer);
Json& text_entry_json(CollectionState& st, std::size_t index);
// The group or picture at `index` as a value (a tree entry becomes one first).
Json& group_entry_json(CollectionState& st, std::size_t index);
Json& picture_entry_json(CollectionState& st, std::size_t index);
Json text_item_json(const PlainTextItem& item, std::size_t index);
Json prov_entry_json(const ProvenanceItem& p);

std::optional<ProvenanceItem> current_provenance(CollectionState& st, std::uint64_t length, bool override_span);
void clear_pending(CollectionState& st);
ProvenanceItem packed_box_provenance(PackedBox box, std::uint64_t page, double w, double h, std::uint64_t length);

// Text writers.
std::string add_text_item(CollectionState& st, std::string_view label, std::string_view stored, std::string_view parent,
                          Json extra, const std::optional<ProvenanceItem>& prov);
std::string write_text_item(CollectionState& st, std::string_view label, std::string_view stored,
                            std::string_view parent, Json extra);
std::string write_caption_item(CollectionState& st, std::string_view caption, std::string_view parent);
std::string write_dollar_formula(CollectionState& st, std::string_view inner, std::string_view parent);
std::string write_formula_item(CollectionState& st, std::string_view text, std::string_view orig,
                               std::string_view parent);
std::string write_code_item(CollectionState& st, std::string_view text, const std::optional<std::string>& language,
                            const std::optional<std::string>& orig, std::string_view parent);

// Picture-like writers.
std::string add_picture_item(CollectionState& st, Json prov, JsonArray captions, JsonArray children,
                             const PictureImage* image, std::optional<Json> meta, std::string_view parent);
Json track_item_to_json(std::string_view path, Json prov, JsonArray captions, JsonArray children,
                        const PictureImage* image, std::optional<std::uint32_t> dpi_override, const MediaRef* audio,
                        const MediaRef* video, std::string_view layer, std::string_view parent);
std::pair<JsonArray, JsonArray> add_caption_item(CollectionState& st, std::string_view caption, Json extra,
                                                 std::string_view item_path, std::string_view item_parent,
                                                 const CaptionPosition& position);

// Tables, forms.
std::string add_table_item(CollectionState& st, const TableRecord& table, std::string_view parent);
std::string add_key_value_item(CollectionState& st, const std::vector<GraphCell>& cells,
                               const std::vector<GraphLink>& links, std::string_view parent);
std::string add_field_region(CollectionState& st, const std::vector<FieldItem>& fields, std::string_view parent);

// Routes.
std::vector<RefEntry> json_body_from_nodes(CollectionState& st, const std::vector<DocNode>& nodes,
                                           std::string_view parent);
// The same for nodes the caller gives up: each is freed once its items are written.
std::vector<RefEntry> json_body_from_owned_nodes(CollectionState& st, std::vector<DocNode>& nodes,
                                                 std::string_view parent);
std::optional<std::string> json_items_from_nodes(CollectionState& st, const DocNode& node, std::string_view parent);
std::string write_node_group(CollectionState& st, std::string_view label, const std::optional<std::string>& name,
                             std::uint8_t layer_code, const std::vector<DocNode>& children, std::string_view parent);
// Fills `items.paths` and `items.live` and leaves the tree's texts and code items as tree entries.
std::vector<Json> json_items_from_tree(TreeItems& items, CollectionState& st);
// An item of the tree written straight, or built as the value it stands for: the same members.
void write_tree_item(base::json::Writer& w, const TreeItems& items, NodeIndex node);
Json tree_item_json(const TreeItems& items, NodeIndex node);
// The same for a tree table; `data` writes the value of its "data" member, which the built value
// holds as null.
void write_tree_table(base::json::Writer& w, const TreeItems& items, const TableEntry& entry,
                      const std::function<void()>& data);
Json tree_table_json(const TreeItems& items, const TableEntry& entry);

}  // namespace vellith::detail
