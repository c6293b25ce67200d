// The Markdown exporter: the flat node list of a document as Markdown (or plain) text.
//
// The converter's own readers call it: rich table cells of the DOCX, ODF and HTML readers
// become Markdown through `render_markdown_blocks_default`, the e-mail reader renders message
// bodies with `render_markdown_blocks`. The exporter writes no file: pictures in the
// referenced mode come back as artifacts that the caller writes. Export never fails: content
// that cannot be used contributes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-core/document.h"

namespace vellith {

enum class ImageMode : std::uint8_t { Placeholder, Embedded, Referenced };

struct MarkdownExportOptions {
  std::string artifacts_dir = "artifacts";
  std::string image_placeholder = "<!-- image -->";
  bool include_body = true;
  bool include_furniture = false;
  bool include_notes = false;
  bool include_invisible = false;
  bool include_background = false;
  bool include_picture_children = false;
  bool keep_entity_escapes = true;
  bool keep_underscore_escapes = true;
  bool plain_text = false;
  ImageMode image_mode = ImageMode::Placeholder;
};

MarkdownExportOptions markdown_export_defaults();

struct MarkdownArtifact {
  std::string path;  // relative unless the artifacts folder is absolute
  Bytes data;
};

struct MarkdownRendering {
  std::string text;
  std::vector<MarkdownArtifact> artifacts;
};

// The state of one export run, shared by nested walks.
struct MarkdownSettings {
  std::string artifacts_dir;
  std::string image_placeholder;
  // Indexed by layer: body, furniture, notes, invisible, background.
  bool layers[5] = {true, false, false, false, false};
  bool include_picture_children = false;
  bool keep_entity_escapes = true;
  bool keep_underscore_escapes = true;
  bool plain_text = false;
  ImageMode image_mode = ImageMode::Placeholder;
  std::vector<MarkdownArtifact> artifacts;
  std::optional<std::string> page_break_placeholder;
  std::uint64_t image_counter = 0;
  bool tidy = false;
  bool alt_text = false;
  bool compact_tables = false;
  bool plain_headings = false;
  bool page_break_pending = false;
  bool emitted_any = false;
  std::uint8_t current_layer = 255;
  std::size_t depth = 0;  // open nested walks (groups, wrappers, picture children, tracks)

  // The flag of a one-byte layer value (255 body, 0-3 the others; anything else counts as body).
  bool layer_included(std::uint8_t layer) const;
};

MarkdownSettings markdown_settings(const VellithDocument& document, bool tidy, const MarkdownExportOptions& options);

// Nested walks deeper than this render the rest of their content flat, in document order, so
// a deeply nested document cannot exhaust the caller's stack.
inline constexpr std::size_t kMaxMarkdownNesting = 256;

// ---------------------------------------------------------------------------------------------
// Entry operations

// Appends the Markdown blocks of `nodes` to `out` (empty blocks are never appended).
void export_markdown_items(const std::vector<DocNode>& nodes, std::vector<std::string>& out,
                           MarkdownSettings& settings);
// The same walk with every container opened by an explicit stack: what nested walks past the
// nesting bound use.
void export_markdown_flat(const std::vector<const DocNode*>& roots, std::vector<std::string>& out,
                          MarkdownSettings& settings);
// The full export: blocks, hyperlinks (tidy), front matter, inline markers as tags.
MarkdownRendering render_markdown_blocks(const VellithDocument& document, bool tidy,
                                         const MarkdownExportOptions& options);
// The rich-cell form: bare headings, no front matter, markers left in, no trailing newline.
std::string items_to_markdown(const VellithDocument& document, bool tidy);
// `items_to_markdown` with the document's own tidy flag: what readers call for a rich cell.
std::string render_markdown_blocks_default(const VellithDocument& document);

// ---------------------------------------------------------------------------------------------
// Pieces shared with other exporters and readers

// U+FDD0..U+FDD5 to <u>, </u>, <sub>, </sub>, <sup>, </sup> (convert) or removed.
std::string render_inline_markers(std::string_view text, bool convert);
// The YAML front matter of the metadata; empty for empty metadata.
std::string metadata_front_matter(const DocumentMetadata& metadata);

// Serialises one node (blocks of the node kinds; lists, tables and pictures included).
void serialize_markdown_node(const DocNode& node, std::vector<std::string>& out, MarkdownSettings& settings);
std::string prepare_markdown_text(const MarkdownSettings& settings, std::string_view text);
std::string markdown_text_block(bool plain, std::string text);
std::string prepare_caption_text(const MarkdownSettings& settings, std::string_view text);
std::string restore_markdown_escapes(bool keep_entity_escapes, bool keep_underscore_escapes, std::string text);
std::string tidy_markdown_text(bool tidy, std::string text);
// Byte ranges that Markdown reads as code in a text: lines inside fenced blocks, code-span contents.
std::vector<std::pair<std::size_t, std::size_t>> markdown_code_ranges(std::string_view text);
// restore_markdown_escapes outside those ranges; inside them the stored escapes are undone,
// since a reader shows code literally.
std::string restore_escapes_outside_code(bool keep_entity_escapes, bool keep_underscore_escapes, std::string text);
std::string hard_line_breaks(std::string text);
std::string strip_image_lines(const MarkdownSettings& settings, std::string text);
std::string plain_inline_text(std::string text);
std::string markdown_code_fence(std::string_view language, std::string_view code);

// Lists
void render_markdown_list(const std::vector<const DocNode*>& run, std::vector<std::string>& out,
                          const MarkdownSettings& settings);
std::string indent_lines(std::string_view text, std::size_t n);

// Tables
std::string render_markdown_table(const TableRecord& table, bool compact);
std::uint64_t header_row_count(const TableRecord& table);
std::string table_cell_text(std::string_view text);
bool is_numeric_cell(std::string_view text);
// The plain-text reduction of every cell of a copy of the table.
TableRecord plain_table_copy(const MarkdownSettings& settings, const TableRecord& table);

// Pictures and file URIs
// `image` may be null: a picture without an image.
std::string markdown_picture(const PictureImage* image, MarkdownSettings& settings,
                             const std::optional<std::string>& alt);
std::string picture_alt_text(const std::optional<std::string>& alt);
// The blocks of a picture node and of a classified (chart) picture node.
void markdown_picture_blocks(const node::Picture& picture, std::vector<std::string>& out, MarkdownSettings& settings);
void markdown_chart_blocks(const node::ChartPicture& chart, std::vector<std::string>& out, MarkdownSettings& settings);
// PNG bytes: the bytes when already PNG, a re-encoding of a grey or RGB JPEG, else none.
std::optional<Bytes> picture_png_bytes(const Bytes& bytes);
std::string encode_base64(const Bytes& bytes);
std::string path_to_uri(std::string_view path);
std::string percent_encode_path(std::string_view text);

}  // namespace vellith
