// The stored document JSON read back: the form the document JSON writer produces becomes a
// VellithDocument again (its flat node list, and its item tree where the node list cannot carry
// tracks or inline code). Input that is not a stored document converts as JSON lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"
#include "vellith/backend/images.h"
#include "vellith/backend/registry.h"

namespace vellith::vjson {

using base::json::Value;

// Member lookups that treat a wrong type like absence.
const Value* member(const Value* v, std::string_view key);
const std::string* string_member(const Value* v, std::string_view key);
bool true_member(const Value* v, std::string_view key);
// A non-negative integer of either integer kind.
std::optional<std::uint64_t> unsigned_of(const Value* v);
// A decimal index with at most one leading "+"; none for anything else or past 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view text);

// Picture files the reader may turn into data URIs: only with local image sources allowed, only
// relative paths inside the document's folder, and charged to the conversion's image budget.
struct PictureFiles {
  std::optional<std::filesystem::path> folder;
  std::shared_ptr<ImageBudget> budget;
};

// What every walk of one document shares: the root value and the captions its items list.
struct ReadContext {
  const Value* root = nullptr;
  // Reference texts named in some "captions" array; filled on first use.
  mutable std::optional<std::unordered_set<std::string>> listed_captions;
};

struct JsonWalkState {
  const ReadContext* context = nullptr;
  std::unordered_set<std::string> visited;
  std::unordered_set<std::string> footnote_refs;
  std::uint32_t open_refs = 0;
  std::map<std::uint64_t, std::pair<float, float>> page_sizes;
  std::uint64_t current_page = 0;
  std::set<std::uint64_t> pages_seen;
  bool rich_cell = false;
};

struct ProvEntry {
  std::uint64_t page_no = 0;
  float l = 0, t = 0, r = 0, b = 0;
  bool top_left = false;
  std::uint64_t charspan_start = 0, charspan_end = 0;
};

struct Location {
  bool known = false;
  PackedBox box = 0;
};

// References
std::string_view json_ref_string(const Value& entry);
const Value* resolve_json_ref(const Value& entry, const Value& root);
bool is_inline_group_ref(const Value& entry, const Value& root);

// Flat walk
void walk_body_ref(const Value& entry, const Value& root, std::uint8_t level, VellithDocument& doc,
                   JsonWalkState& state);
void read_group_nodes(const Value& group, const Value& root, std::uint8_t level, VellithDocument& doc,
                      JsonWalkState& state);
bool track_page_change(std::uint64_t page, bool in_list, VellithDocument& doc, JsonWalkState& state);
std::optional<ProvEntry> read_prov_entry(const Value& element);
std::optional<ProvEntry> first_prov_entry(const Value& item);
Location page_location(const ProvEntry& entry, const JsonWalkState& state);
void place_text_item(const Value& item, const Value& root, std::uint8_t level, VellithDocument& doc,
                     JsonWalkState& state);
void wrap_node_with_prov(std::vector<DocNode>& nodes, std::size_t index, const ProvEntry& entry,
                         const Location& location);
// One more than a stored section level, saturating at 255.
std::uint8_t section_heading_level(const Value& item);

// Text items
void text_item_node(const Value& item, const Value& root, std::uint8_t level, VellithDocument& doc,
                    const Location& location, const ReadContext& context);
std::string apply_text_formatting(std::string_view text, const Value& item);
std::string format_text_keeping_spaces(std::string_view text, const Value& item);
std::string ref_inline_text(const Value& entry, const Value& root, std::uint32_t depth);
std::optional<std::string> item_display_text(const Value& root, const Value& item);
std::string drop_hard_break_spaces(std::string_view text);

// Tables, pictures and furniture
void place_table_item(const Value& item, const Value& root, VellithDocument& doc, JsonWalkState& state);
void place_picture_item(const Value& item, const Value& root, VellithDocument& doc, JsonWalkState& state);
void place_furniture_text(const Value& item, VellithDocument& doc, JsonWalkState& state, std::string label,
                          std::string text);
bool read_table_item(const Value& item, const Value& root, VellithDocument& doc);
// The grid, spans and kind of a stored table; rich cells as Markdown, or with their own cell text.
std::optional<TableRecord> table_grid_record(const Value& item, const Value& root, bool rich_markdown);
std::optional<std::string> caption_text(const Value& item, const Value& root);
CaptionPlacement caption_placement(const Value& item, const Value& root);
std::vector<std::string> footnote_texts(const Value& item, const Value& root);
void read_footnote_nodes(const Value& item, const Value& root, VellithDocument& doc);
std::optional<PictureImage> read_image_ref(const Value& item);
bool is_caption_elsewhere(const Value& item, const ReadContext& context);

// Rich cells
std::optional<std::string> rich_cell_markdown(const Value& cell, const Value& root);
std::string item_plain_text(const Value& item, const Value& root, std::unordered_set<std::string>& visited,
                            std::uint32_t depth);

// Old inline groups get the spaces newer writers store.
bool needs_inline_upgrade(std::string_view version);
bool inline_group_pass(Value& document);

// The item tree for documents with tracks or inline code; none when a rule of it breaks.
std::optional<ItemTree> build_item_tree(const Value& root);

void normalize_cref_keys(Value& value);

std::expected<VellithDocument, ConvertError> document_from_json(Value value, std::string_view fallback_name,
                                                                const PictureFiles* pictures);
ReaderOutcome vellith_json_convert(const ConvertSource& source, const ConvertOptions& options);

}  // namespace vellith::vjson
