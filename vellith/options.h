// The options record of one conversion. The converter reads it and never changes it; the
// dispatch hands each reader only the fields it needs.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vellith/format.h"
#include "vellith/progress.h"
#include "vellith/registered.h"

namespace vellith {

// Defined by the redaction pass and the pipeline lease; held here by reference only.
struct RedactOptions;
struct PipelineCell;

struct HeadingBlock {
  std::vector<std::string> number_words;
  std::optional<std::vector<std::string>> numbering_schemes;
  std::map<std::string, std::vector<std::string>> numbering_keywords;
  float threshold_a = 0, threshold_b = 0;
  bool switch_a = false, switch_b = false, switch_c = false, switch_d = false;
  uint8_t max_level = 0;
};

struct PipelineSwitches {
  bool no_tableformer = false, tableformer_per_lane = false, skip_ocr_line_cells = false, classify_pictures = false,
       code_enrichment = false, formula_enrichment = false;
};

struct PageImageOptions {
  std::optional<float> scale;
  bool keep_page_images = false;
  bool embedded_images = false;
};

struct TimeLimit {
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

struct MediawikiLimits {
  uint64_t total_bytes = 536'870'912;
  uint64_t file_bytes = 16'777'216;
  uint64_t page_chars = 4'194'304;
  // 96 units a byte of max_total_bytes: every page an admitted export can hold gets its own
  // budget of 64 units a character plus 1,024, so only a page of its own runs out.
  uint64_t total_tokenizer_work = 96ull * 536'870'912;
  uint64_t inline_reference_bytes = 16'777'216;
  bool flag_a = false, flag_b = true, flag_c = true;
  std::uint8_t reference_mode = 0;  // 0 references dropped, 1 inline, 2 numbered lists
  bool keep_bold = true, keep_italic = true;
};

struct ReaderSwitches {
  bool markdown = false;
  bool email_a = false, email_b = true;
  bool spreadsheet = false;
  bool word_a = false, word_b = true;
  bool notebook = false;
  bool markdown_export_a = false, markdown_export_b = false;
  uint8_t metadata_in_json = 0;
};

// Levels of `image_sources`: 2 the source's folder, 3 also addresses; lower levels neither.
inline constexpr uint8_t kImageSourcesLocal = 2;
inline constexpr uint8_t kImageSourcesRemote = 3;

struct ConvertOptions {
  // Sources and routing
  std::optional<std::set<InputFormat>> allowed_formats;
  RegisteredBackends registered_backends = std::make_shared<std::vector<RegisteredBackend>>();
  std::optional<std::string> default_encoding;
  std::optional<std::string> password;
  std::optional<std::pair<uint64_t, uint64_t>> page_range;
  bool inline_markers = false;

  // OCR and PDF pipeline
  std::optional<std::string> ocr_engine, ocr_mode, ocr_lang;
  std::optional<float> ocr_scale;
  std::optional<std::string> pdf_word_gap;
  uint8_t text_layer_only = 0;  // 0 off, 1 on, 2 auto
  bool no_ocr = false, force_ocr = false, broken_text_layer_ocr = false;
  bool script_positions = false, heading_hierarchy = false;
  uint8_t keep_typography = 2;       // 0 off, 1 on, 2 unset
  uint8_t textline_orientation = 2;  // 0 off, 1 on, 2 unset
  uint8_t report_pdf_repairs = 2;    // 0 off, 1 on, 2 from the environment
  PipelineSwitches pipeline_switches;
  PageImageOptions page_images;
  std::optional<HeadingBlock> heading_block;
  std::optional<TimeLimit> time_limit;
  std::shared_ptr<PipelineCell> pipeline_cell;

  // Picture OCR
  bool picture_ocr = false;
  std::optional<float> picture_ocr_scale;
  std::optional<uint32_t> picture_ocr_min_side;
  std::vector<std::string> picture_ocr_classes;
  bool keep_picture_images = true;

  // Images and media
  std::optional<uint64_t> max_image_bytes, max_images, max_image_total_mb, min_image_bytes;
  uint8_t image_sources = 0;
  std::vector<std::string> image_source_list;
  bool convert_media = false, keep_media = false, keep_source = false;
  std::pair<std::optional<std::string>, std::optional<std::string>> media_texts;
  bool image_warned = false;  // the image budget starts from this "warned" state

  // Readers
  uint8_t track_changes = 255;  // 0 accept, 1 reject, 2 all, 255 unset
  bool docx_keep_connector_pictures = false;
  bool docx_outline_level_headings = true;
  bool doc_style_outline = true;  // Word binary files: paragraph styles' outline levels make headings
  std::optional<std::string> ebcdic_layout;
  std::optional<std::string> xbrl_path;
  bool web_browser = false;
  MediawikiLimits mediawiki_limits;
  ReaderSwitches reader_switches;
  bool keep_source_text = false;  // the Markdown reader keeps the parser's texts unescaped
  // The caller reads only the document's item tree (its document JSON, say): a reader that
  // builds the tree may then leave out the flat block list where nothing else depends on it.
  bool item_tree_only = false;
  // The item tree's source blocks (`ItemTree::elements` and `tags`, where each item came from in
  // the source markup): the HTML reader and the readers that hand it their pages build them
  // unless this is off. The document JSON does not read them.
  bool source_blocks = true;

  std::optional<std::string> markdown_export_text;

  // Exporters: copied into the document once a reader has built it (`apply_export_options`).
  bool markdown_tidy = false;
  bool markdown_compact_tables = false;
  bool markdown_alt_text = false;
  uint8_t markdown_front_matter_mode = 0;  // 2 asks for front matter
  std::optional<std::string> page_break_placeholder;

  std::shared_ptr<const RedactOptions> redaction;
  std::vector<ProgressCallback> progress_callbacks;
  std::shared_ptr<ProgressPrinter> progress_printer;
};

ConvertOptions default_convert_options();
ConvertOptions add_progress_callback(ConvertOptions options, ProgressCallback callback);

// The image limits a reader receives (the budget limits plus the source policy).
struct ImageLimits {
  std::optional<uint64_t> max_images;
  std::optional<uint64_t> max_image_total;  // bytes
  uint64_t max_image_bytes = 33'554'432;
  uint64_t min_image_bytes = 0;
  bool warned = false;
  uint8_t image_sources = 0;
  std::vector<std::string> image_source_list;
};
struct NotebookImageLimits {
  ImageLimits limits;
  bool markdown = false, notebook = false;
};

ImageLimits image_limits(const ConvertOptions& options);
NotebookImageLimits notebook_image_limits(const ConvertOptions& options);

}  // namespace vellith
