// The OpenDocument reader (text, spreadsheet and presentation documents, packaged or flat).
//
// One parse of content.xml (and styles.xml) feeds two walks: the item walk fills the flat node
// list whose texts are Markdown, the tree walk builds the item tree. Both borrow one read-only
// `OdfContext` (styles, list styles, charts read ahead, pictures, annotation ordinals).
// Elements and attributes are matched by local name only, so the older single-namespace office
// vocabulary is read by the same code.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/images.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/detail/xml_tree.h"
#include "vellith/options.h"
#include "vellith/stages.h"

namespace vellith::odf {

using detail::XmlDocument;
using Id = std::uint32_t;  // a node's index in its parsed document

// ---- XML helpers (local names only)

bool is_element(const XmlDocument& d, Id i);
bool named(const XmlDocument& d, Id i, std::string_view local);
bool is_list_element(const XmlDocument& d, Id i);
// The first attribute with this local name, whatever its namespace.
const detail::XmlAttr* attr_of(const XmlDocument& d, Id i, std::string_view local);
std::optional<std::string_view> attr_value(const XmlDocument& d, Id i, std::string_view local);
std::vector<Id> child_elements(const XmlDocument& d, Id i);
std::vector<Id> descendants_named(const XmlDocument& d, Id i, std::string_view local);
std::optional<Id> first_child_named(const XmlDocument& d, Id i, std::string_view local);
std::optional<Id> first_descendant_named(const XmlDocument& d, Id i, std::string_view local);
bool has_descendant_named(const XmlDocument& d, Id i, std::string_view local);
bool has_ancestor_named(const XmlDocument& d, Id i, std::string_view local);
std::optional<Id> parent_element(const XmlDocument& d, Id i);
// All text below the element, in document order, nothing between the pieces.
std::string xml_descendant_text(const XmlDocument& d, Id i);
std::string trim_ws(std::string_view s);
std::vector<std::string> trimmed_lines(std::string_view s);
std::string strip_dot_slash(std::string_view s);
std::optional<std::int64_t> parse_decimal_i64(std::string_view s);
// Unsigned count with an optional "+"; none for anything else.
std::optional<std::uint64_t> parse_count(std::string_view s);
// `s` element's count: absent or malformed 1, "0" gives 0.
std::uint64_t space_count(const XmlDocument& d, Id i);

// ---- Styles

struct OdfStyle {
  std::optional<std::string> parent, display_name, list_style_name;
  std::optional<std::int64_t> list_level;
  std::optional<std::uint8_t> script;
  std::optional<bool> bold, italic, strikethrough, underline, hidden;
};

struct OdfListLevel {
  std::string prefix, suffix, num_format;
  std::int64_t start = 1;
  bool numbered = false;
};

struct OdfChart {
  std::string kind;
  TableRecord table;
};

struct PageFurniture {
  const XmlDocument* doc = nullptr;
  Id element = 0;
  bool is_footer = false;
};

struct AnnotationRecord {
  std::string text;
  std::optional<std::string> name, parent_name;
  Id element = 0;
  std::optional<Id> anchor;
};

struct OdfContext {
  ImageLimits image_limits;
  std::unordered_map<std::string, OdfStyle> styles;
  std::unordered_map<std::string, std::map<std::int64_t, OdfListLevel>> list_styles;
  std::map<std::string, OdfChart> charts;
  std::set<std::string> hidden_page_styles;
  std::unordered_map<Id, std::uint64_t> comment_numbers;
  std::optional<std::set<std::string>> package_members;
  // Pictures under "Pictures/" are read and decoded when a walk first asks for one, under the
  // package limits and the image budget; the answer is kept for later asks.
  const OoxmlPackage* package = nullptr;
  std::shared_ptr<ImageBudget> budget;
  mutable std::map<std::string, std::optional<PictureImage>> picture_cache;

  const PictureImage* picture(const std::string& member) const;

  // Repeated and spanned cells get copies of their cell's text; all copies of one conversion
  // together stay under VELLITH_MAX_PART_BYTES, so a long text repeated a hundred thousand
  // times cannot exhaust memory. Past it further copies stay empty (one warning line).
  mutable std::uint64_t copy_bytes_left = 0;
  mutable bool copy_warned = false;
  bool charge_copy(std::uint64_t bytes) const;
};

void read_styles(OdfContext& ctx, const XmlDocument& d);
bool is_hidden_element(const OdfContext& ctx, const XmlDocument& d, Id i);
TextFormatting effective_text_style(const OdfContext& ctx, std::optional<std::string_view> name,
                                    TextFormatting inherited);
std::optional<std::pair<std::string, std::int64_t>> paragraph_list_style(const OdfContext& ctx,
                                                                         std::optional<std::string_view> name);
const OdfListLevel* list_level_style(const OdfContext& ctx, std::optional<std::string_view> name, std::int64_t level);
std::string format_odf_list_marker(std::int64_t number, const OdfListLevel* level);
std::vector<PageFurniture> collect_page_furniture(const XmlDocument* styles, const XmlDocument& content);
std::vector<std::string> title_style_names(const OdfContext& ctx, std::optional<std::string_view> name);
bool is_hidden_section(const XmlDocument& d, Id i);
bool is_tree_container(std::string_view local);
std::optional<std::string> odf_chart_kind(std::string_view cls);

// ---- Runs and text

void collect_odf_runs(const XmlDocument& d, Id i, const OdfContext& ctx, TextFormatting fmt,
                      const std::optional<std::string>& link, std::vector<InlineRun>& runs);
std::vector<InlineRun> paragraph_runs(const XmlDocument& d, Id i, const OdfContext& ctx);
std::string runs_to_markdown(std::vector<InlineRun> runs);
std::string join_trimmed_lines(std::string_view text);
std::vector<StyledSpan> merge_fragment_runs(std::vector<InlineRun> runs);
std::string odf_plain_text(const XmlDocument& d, Id i);
std::string odf_cell_text(const XmlDocument& d, Id cell, const OdfContext& ctx);
bool table_has_content(const XmlDocument& d, Id table, const OdfContext& ctx);
std::optional<std::string> odf_cell_value_text(const XmlDocument& d, Id cell);
std::optional<std::string> odf_duration_text(std::string_view text);

// ---- Annotations and notes

std::vector<AnnotationRecord> collect_annotations(const XmlDocument& d, Id i);
std::vector<std::vector<std::size_t>> thread_annotations(const std::vector<AnnotationRecord>& records);
std::vector<std::pair<Id, std::string>> collect_note_bodies(const XmlDocument& d, Id i);

// ---- Tables

struct RepeatPlan {
  std::unordered_map<Id, std::uint64_t> granted;
  std::uint64_t dropped = 0;
};
std::uint64_t odf_count_attr(const XmlDocument& d, Id i, std::string_view local);
std::uint64_t max_table_cells();
std::vector<Id> odf_table_rows(const XmlDocument& d, Id table);
std::vector<Id> odf_row_cells(const XmlDocument& d, Id row);
bool is_meaningful_cell(const XmlDocument& d, Id cell);
RepeatPlan odf_repeat_plan(const XmlDocument& d, Id table, std::uint64_t& budget);
std::uint64_t repeat_count(const XmlDocument& d, Id i, const RepeatPlan& plan, bool row);
std::optional<TableRecord> read_odf_table(const XmlDocument& d, Id table, const OdfContext& ctx,
                                          bool inline_formatting);
bool odf_cell_is_rich(const XmlDocument& d, Id cell, const OdfContext& ctx, bool inline_formatting);
bool odf_cell_has_formatting(const XmlDocument& d, Id cell, const OdfContext& ctx);
std::string odf_rich_cell_markdown(const XmlDocument& d, Id cell, const OdfContext& ctx);
void warn_table_cells(std::uint64_t rows, std::uint64_t width, std::uint64_t limit, std::uint64_t kept);

// ---- Frames, pictures and charts

bool is_supported_odf_image(const XmlDocument& d, Id image, std::string_view href);
std::optional<float> parse_odf_length(std::string_view text);
std::optional<PictureImage> attach_frame_size(std::optional<PictureImage> image, const XmlDocument& d, Id image_el);
std::optional<std::string> frame_alt_text(const XmlDocument& d, std::optional<Id> parent);
std::string picture_member_name(std::string_view href);
std::optional<DocNode> odf_frame_href(const OdfContext& ctx, const XmlDocument& d, Id image);
void odf_frame_item(const XmlDocument& d, Id frame, const OdfContext& ctx, VellithDocument& doc);
std::optional<OdfChart> read_odf_chart(const XmlDocument& d, Id element, const OdfContext& ctx);
std::optional<OdfChart> frame_object_chart(const XmlDocument& d, Id object, const OdfContext& ctx);
DocNode chart_node(const OdfChart& chart);
// "video", "audio" or none, from the MIME type's top-level type, else the file extension.
std::optional<bool> media_is_audio(std::optional<std::string_view> mime, std::string_view target);

// ---- Item walk

struct ListState {
  std::string prefix, suffix;
  std::int64_t counter = 0;
  bool numbered = false;
  bool emitted = false;
};

void walk_odf_blocks(const XmlDocument& d, const std::vector<Id>& range, const OdfContext& ctx, VellithDocument& doc);
void handle_odf_block(const XmlDocument& d, Id i, const OdfContext& ctx, VellithDocument& doc);
void add_page_furniture_nodes(const std::vector<PageFurniture>& furniture, const OdfContext& ctx, VellithDocument& doc);
void mark_nodes_layer(VellithDocument& doc, std::size_t from);
DocNode layer_node(DocNode inner, std::uint8_t code);
std::vector<Id> outer_text_boxes(const XmlDocument& d, Id i);
bool is_nested_text_box(const XmlDocument& d, Id box, Id element);
void walk_text_boxes(const XmlDocument& d, Id i, const OdfContext& ctx, VellithDocument& doc);
std::optional<ListState> walk_odf_list(const XmlDocument& d, Id list, const OdfContext& ctx, VellithDocument& doc,
                                       std::uint8_t level, std::uint64_t depth, bool inherited,
                                       const std::optional<ListState>& previous);
bool list_has_content(const XmlDocument& d, Id list, const OdfContext& ctx);
bool list_has_direct_content(const XmlDocument& d, Id list, const OdfContext& ctx);
bool first_item_is_wrapper(const XmlDocument& d, Id list, const OdfContext& ctx);
struct ListItemContent {
  std::string text;
  std::vector<Id> nested;
};
std::vector<Id> list_items(const XmlDocument& d, Id list);
ListItemContent list_item_content(const XmlDocument& d, Id item, const OdfContext& ctx);
bool list_item_has_content(const XmlDocument& d, Id item, const OdfContext& ctx);
bool is_list_numbered(const XmlDocument& d, Id list, const OdfContext& ctx, std::uint64_t depth, bool inherited);
std::int64_t list_start_value(const XmlDocument& d, Id list, const OdfContext& ctx, std::uint64_t depth);
void push_odf_list_item(VellithDocument& doc, std::string text, std::uint8_t level, bool numbered, std::int64_t counter,
                        std::string_view prefix, std::string_view suffix, bool new_list);
std::vector<std::uint64_t> paragraph_comment_refs(const XmlDocument& d, Id e, const OdfContext& ctx);
void attach_comment_refs(VellithDocument& doc, std::vector<std::uint64_t> ordinals);
void add_footnote_nodes(const XmlDocument& d, Id x, VellithDocument& doc);
void add_comment_nodes(const std::vector<AnnotationRecord>& records, VellithDocument& doc);

void walk_odp_pages(const XmlDocument& d, Id presentation, const OdfContext& ctx, VellithDocument& doc);
bool is_title_shape(const XmlDocument& d, Id shape, bool fallback);
bool shape_has_text(const XmlDocument& d, Id shape);
bool page_has_title_shape(const XmlDocument& d, Id page);
std::string slide_name(const XmlDocument& d, Id page, std::uint64_t k);

void read_ods_table(const XmlDocument& d, Id spreadsheet, const OdfContext& ctx, VellithDocument& doc);

// ---- Tree walks

struct TreeResult {
  std::optional<ItemTree> tree;
  std::vector<PageEntry> pages;
};
TreeResult walk_odf_text_tree(const XmlDocument& d, Id text, const OdfContext& ctx,
                              const std::vector<AnnotationRecord>& records,
                              const std::vector<PageFurniture>& furniture);
TreeResult walk_ods_sheet_tree(const XmlDocument& d, Id spreadsheet, const OdfContext& ctx);
TreeResult walk_odp_slide_tree(const XmlDocument& d, Id presentation, const OdfContext& ctx);

// ---- Entry

ReaderOutcome odf_convert(const ConvertSource& source, const ImageLimits& limits, std::uint8_t track_changes);

}  // namespace vellith::odf
