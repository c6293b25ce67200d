// The PowerPoint reader's shared records: the package as the slide tasks share it, the style
// context a slide inherits from its layout and master, the per-slide shape context and output,
// and the geometry, paragraph and table routines the shape tree is built from.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/cfb/content_types.h"
#include "vellith/backend/ooxml/drawing_theme.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/detail/xml_tree.h"

namespace vellith::pptx {

using detail::XmlDocument;
using detail::XmlNode;
using detail::XmlNodeKind;

// ----- XML helpers: element names by local name in any namespace, attributes without a prefix

using detail::xml::children_named;
using detail::xml::first_child;
using detail::xml::first_descendant;
using detail::xml::is_element;
// The same, the node itself included.
std::optional<uint32_t> first_in_subtree(const XmlDocument& d, uint32_t node, std::string_view local);
std::optional<uint32_t> first_in_document(const XmlDocument& d, std::string_view local);
const detail::XmlAttrValue* attr(const XmlDocument& d, uint32_t node, std::string_view local);
// The first attribute of that local name in any namespace (relationship references).
const detail::XmlAttrValue* any_ns_attr(const XmlDocument& d, uint32_t node, std::string_view local);
// The text of the element's first child when that child is text, else empty.
std::string_view first_text(const XmlDocument& d, uint32_t node);

// Optional "+" or "-", ASCII digits only, no overflow.
std::optional<int64_t> parse_i64(std::string_view s);
// Optional "+", ASCII digits only, no overflow.
std::optional<uint64_t> parse_u64(std::string_view s);
std::string trim_white(std::string_view s);
bool has_visible_text(std::string_view s);
uint64_t char_count(std::string_view utf8);

// ----- The package as every slide task reads it

// Package reads share one read tally, so the slide tasks take turns at the package; parsing
// and conversion run in parallel.
struct SharedPackage {
  const OoxmlPackage* package = nullptr;
  std::mutex lock;

  std::optional<std::string> xml(std::string_view name);
  std::vector<Relationship> relationships(std::string_view part_name);
  std::optional<std::string> member(std::string_view name, uint64_t cap);
};

std::string folder_of(std::string_view part_name);

// ----- Bullets and level styles

enum class BulletKind : uint8_t { Unspecified, Bullet, Numbered, NoBullet };

struct NumberScheme {
  std::string format, prefix, suffix;
};

struct BulletProps {
  BulletKind kind = BulletKind::Unspecified;
  std::optional<NumberScheme> scheme;
};

using LevelStyles = std::array<std::optional<BulletProps>, 9>;

struct LayoutPlaceholder {
  uint32_t key = 0;
  LevelStyles levels;
};

struct Box {
  int64_t x = 0, y = 0, cx = 0, cy = 0;
};

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct SlideStyleContext {
  std::array<std::optional<BulletProps>, 27> level_styles;  // title, body, other; nine levels each
  std::vector<LayoutPlaceholder> layout_placeholders;
  std::map<std::string, Box> placeholder_boxes_by_idx;
  std::map<std::string, Box> placeholder_boxes_by_type;
  DrawingTheme theme;  // of the master, for drawn shapes
};

BulletProps read_bullet_props(const XmlDocument& d, uint32_t e);
std::optional<NumberScheme> parse_autonum_scheme(std::string_view type);
std::string list_marker_text(uint64_t n, const std::optional<NumberScheme>& scheme);
LevelStyles read_level_styles(const XmlDocument& d, std::optional<uint32_t> element, bool search_descendants);
std::vector<LayoutPlaceholder> layout_placeholder_styles(const XmlDocument& d, uint32_t sp_tree);
uint32_t placeholder_key(const XmlDocument& d, uint32_t ph);

// The layout and master a slide names, read once per layout for the whole package.
SlideStyleContext build_style_context(SharedPackage& pkg, const std::string& layout_part);
// Drops the character data of an XML text in place (text between tags, CDATA sections,
// comments), keeping every tag with its quoted attribute values, processing instructions and
// declarations as they stand, then gives back the freed memory. Markup it cannot close is kept
// verbatim, so a broken text stays broken for the parser.
void drop_xml_character_data(std::string& xml);

// ----- Geometry and reading order

std::optional<Box> own_xfrm(const XmlDocument& d, uint32_t element);
std::optional<Box> placeholder_rect(const XmlDocument& d, uint32_t element, const SlideStyleContext& styles);
void add_placeholder_boxes(SlideStyleContext& styles, std::string_view xml);
void add_placeholder_boxes(SlideStyleContext& styles, const detail::XmlDocument& part);
Rect shape_rect(const XmlDocument& d, uint32_t element, int64_t width, int64_t height, const SlideStyleContext& styles);
std::vector<uint32_t> reading_order(const XmlDocument& d, uint32_t container, const SlideStyleContext& styles);
// A shape's box on the 512 by 512 grid: left, top, right, bottom from the low bits up.
PackedBox location_box(const Rect& r, int64_t width, int64_t height);

// ----- One slide's conversion

struct ChartRecord {
  std::vector<std::string> classes;  // never empty
  std::optional<std::string> title;
  std::optional<TableRecord> table;
};

struct SlideShapeContext {
  const XmlDocument* doc = nullptr;
  std::set<std::string> image_rel_ids;
  std::map<std::string, PictureImage> images;
  std::map<std::string, std::string> image_bytes_names;  // id -> resolved part (for the resolution)
  std::set<std::string> metafile_rel_ids;
  std::map<std::string, ChartRecord> charts;
  std::map<std::string, std::string> rel_targets;
  std::map<std::string, std::string> part_targets;
  std::map<std::string, std::string> media_targets;  // id -> part or external target, audio and video
  const SlideStyleContext* styles = nullptr;
  int64_t slide_width = 0, slide_height = 0;
  uint64_t page_no = 1;
};

struct SlideOutput {
  VellithDocument slide;
  ItemTree tree;
  NodeIndex parent = 0;
};

void set_content_layer(SlideOutput& out, size_t first_tree, size_t first_node, ContentLayer layer,
                       std::initializer_list<ContentLayer> replaced);
void visit_shape(uint32_t element, const SlideShapeContext& ctx, SlideOutput& out);
void read_pptx_shape_tree(uint32_t shape, const SlideShapeContext& ctx, SlideOutput& out);

ProvenanceItem shape_provenance(const SlideShapeContext& ctx, uint32_t shape, uint64_t chars);
item::Text text_item(std::string label, std::string text, std::optional<std::string> hyperlink);

// Paragraphs and lists of one text body.
std::string pptx_paragraph_text(const XmlDocument& d, uint32_t p);
std::optional<std::vector<std::string>> pptx_paragraph_formulas(const XmlDocument& d, uint32_t p);
uint64_t pptx_paragraph_level(const XmlDocument& d, uint32_t p);
struct TextBodyInput {
  std::vector<uint32_t> paragraphs;
  uint32_t tx_body = 0;
  std::optional<uint32_t> ph;
  bool title = false;
  std::optional<std::string> hyperlink;
  PackedBox box = 0;
  uint32_t shape = 0;
};
void convert_text_body(const TextBodyInput& in, const SlideShapeContext& ctx, SlideOutput& out);

std::string pptx_cell_text(const XmlDocument& d, uint32_t tc);
void convert_table(uint32_t tbl, uint32_t frame, PackedBox box, const SlideShapeContext& ctx, SlideOutput& out);

void read_slide_picture(uint32_t shape, const std::string& rel_id, PackedBox box, const SlideShapeContext& ctx,
                        SlideOutput& out);

// The slide's drawn shapes as one SVG picture item (and a mermaid code item when its connectors
// join labelled shapes); nothing for a slide of text frames, pictures, tables and charts only.
void add_slide_drawing(const SlideShapeContext& ctx, uint32_t sp_tree, SlideOutput& out);

// ----- Slides

struct CommentAuthor {
  std::string name, initials;
};

struct SlideResult {
  std::vector<DocNode> slide_nodes;
  std::vector<DocNode> trailing_nodes;
  ItemTree tree;
};

struct SlideJob {
  uint64_t position = 0;
  std::string part;
  const SlideStyleContext* styles = nullptr;  // of the slide's layout (an empty one without)
};

std::optional<SlideResult> read_pptx_slide(SharedPackage& pkg, const SlideJob& job, int64_t cx, int64_t cy,
                                           const ContentTypeTable& content_types,
                                           const std::map<std::string, CommentAuthor>& authors);

// The chart record of a DrawingML chart part; none when the text holds no chart.
std::optional<ChartRecord> read_slide_chart_part(std::string_view xml);
// The record of an Office 2016 chart part.
ChartRecord read_chartex_part(const XmlDocument& d);

}  // namespace vellith::pptx
