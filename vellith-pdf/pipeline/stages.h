// The model stages of the PDF page step, as narrow interfaces the pipeline driver calls. Each has
// an owner that fills it in; until then the driver runs with what is here (and tests with
// scripted stand-ins):
//   LayoutModel   + PipelineStages::load_layout_model          layout model (vellith-pdf/layout/)
//   TableModel    + PipelineStages::build_tableformer_decoder  table structure (vellith-pdf/table/)
//   OcrEngine     + PipelineStages::setup_ocr_engine           page OCR (vellith-pdf/ocr/)
//   PipelineStages::assemble_page                              page assembly and reading order
//                                                              (built-in: text cells in line order)
// A loader returns its model or an error text; the driver adds the prefixes ("page {}: ...").
// Coordinates are page points, origin top left, 32-bit floats, as everywhere in the pipeline.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/render/page_record.h"

namespace vellith::pdf::pipeline {

using render::PageImage;
using render::PipelinePage;

// The 17 labels of the layout model, by their texts; clusters carry the text itself, because the
// region rules compare texts and treat any other text as an ordinary label.
inline constexpr std::array<std::string_view, 17> kLayoutLabels = {"caption",
                                                                   "footnote",
                                                                   "formula",
                                                                   "list_item",
                                                                   "page_footer",
                                                                   "page_header",
                                                                   "picture",
                                                                   "section_header",
                                                                   "table",
                                                                   "text",
                                                                   "title",
                                                                   "document_index",
                                                                   "code",
                                                                   "checkbox_selected",
                                                                   "checkbox_unselected",
                                                                   "form",
                                                                   "key_value_region"};

struct LayoutCluster {
  std::string label;
  float confidence = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
};

// One page handed to the layout model: its layout image when the record has one (1 px per point),
// else its page image (render_scale px per point), and the page size in points.
struct LayoutInput {
  const PageImage* image = nullptr;
  bool is_page_image = true;
  float width = 0, height = 0;
};

class LayoutModel {
 public:
  virtual ~LayoutModel() = default;
  // One cluster list per input, in input order; an error text fails the whole batch.
  virtual std::expected<std::vector<std::vector<LayoutCluster>>, std::string> predict_batch(
      std::span<const LayoutInput> pages) = 0;
  // The page again through the full-precision model, for a page whose 8-bit clusters miss most
  // of its text; none when the lane has no such model beside the one it runs.
  virtual std::expected<std::optional<std::vector<LayoutCluster>>, std::string> predict_full_precision(
      const LayoutInput& page) {
    (void)page;
    return std::nullopt;
  }
};

// The structure predicted for one table cluster.
struct TableCellStructure {
  uint32_t row = 0, col = 0, row_span = 1, col_span = 1;
  bool column_header = false, row_header = false, row_section = false;
  std::string text;                                // the word cells matched to the cell
  float left = 0, top = 0, right = 0, bottom = 0;  // page points
};
struct TableStructure {
  uint32_t rows = 0, cols = 0;
  std::vector<TableCellStructure> cells;
};

class TableModel {
 public:
  virtual ~TableModel() = default;
  // `image` is the page image resized to height 1024 (`height_before` is its height before);
  // one optional structure per box, in box order, word cells matched to the cells.
  virtual std::vector<std::optional<TableStructure>> predict_page_tables(uint32_t height_before, const PageImage& image,
                                                                         std::span<const std::array<float, 4>> boxes,
                                                                         std::span<const TextCell> word_cells) = 0;
  // The same for a page image drawn at `render_scale` px per point (before the resize), so the
  // crops are placed at 1024 * scale / height_before whatever scale the page was drawn at.
  virtual std::vector<std::optional<TableStructure>> predict_page_tables_scaled(
      uint32_t height_before, float render_scale, const PageImage& image, std::span<const std::array<float, 4>> boxes,
      std::span<const TextCell> word_cells) {
    (void)render_scale;
    return predict_page_tables(height_before, image, boxes, word_cells);
  }
};

// The code and formula model (its loader's error text says why it is unavailable).
class CodeFormulaModel {
 public:
  virtual ~CodeFormulaModel() = default;
  // The recognised text of a crop: LaTeX for a formula, else code (a leading "<_name_>" tag
  // names its language).
  virtual std::expected<std::string, std::string> recognize(const PageImage& crop, bool formula) = 0;
};

// What page OCR returns to the page step.
struct OcrTextRecord {
  std::string text;
  float left = 0, top = 0, right = 0, bottom = 0;
  float confidence = 0;
};
struct PageOcrOutcome {
  std::optional<double> text_layer_score;
  std::vector<LayoutCluster> clusters;  // replace the layout clusters
  std::vector<float> confidences;
  std::vector<OcrTextRecord> records;       // kept in the page result
  std::vector<OcrTextRecord> picture_text;  // lines read inside picture regions
};

struct OcrSwitches {
  bool ocr_every_page = false, broken_text_layer_ocr = false, picture_text_ocr = false, skip_ocr_line_cells = false;
  bool textline_orientation = false;  // the 180-degree check of detected line crops
  bool no_table_structure = false;    // the lane has no table model: table regions become text
  std::optional<float> ocr_scale;
  LayoutModel* layout_model = nullptr;  // the lane's, for the full-precision retry; none in tests
};

// Text detection handed to the page step to run on its own thread beside the layout model:
// `detect` touches only the detector and the pages, `keep` stores what it found (or, with
// `failed`, that the detection threw) on the calling thread after the join, and `hold` keeps the
// detector to this step until dropped.
struct DetectionBesideLayout {
  std::function<void()> detect;
  std::function<void(bool failed)> keep;
  std::shared_ptr<void> hold;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  virtual std::string_view name() const = 0;  // "ppocr" or "tesseract"
  // Before layout: a scanned page stored sideways or upside down is turned upright (the lines
  // found on the way are kept for the page's OCR). An error fails the page.
  virtual std::expected<void, std::string> orient_page_image(const OcrSwitches& switches, uint32_t page_index,
                                                             PipelinePage& page) {
    (void)switches, (void)page_index, (void)page;
    return {};
  }
  // The detection of the pages about to go through layout that need their lines found (no text
  // cells, a real page image, no lines yet); none when no page needs it or there is no detector.
  // An error fails the pages.
  virtual std::expected<std::optional<DetectionBesideLayout>, std::string> detection_beside_layout(
      const OcrSwitches& switches, std::span<const std::pair<uint32_t, const PipelinePage*>> pages) {
    (void)switches, (void)pages;
    return std::nullopt;
  }
  virtual std::expected<PageOcrOutcome, std::string> orchestrate_page_ocr(const OcrSwitches& switches,
                                                                          uint32_t page_index, PipelinePage& page,
                                                                          std::vector<LayoutCluster> clusters) = 0;
  // A whole picture of another format (not a page): its text in reading order and the engine's
  // name; none when nothing is read. Recognition at `picture_ocr_scale` (capped at 2000 pixels
  // on the longer side), else the switches' OCR scale, else about 2000 pixels.
  virtual std::expected<std::optional<std::pair<std::string, std::string>>, std::string> read_picture(
      const OcrSwitches& switches, const PageImage& image, std::optional<float> picture_ocr_scale) {
    (void)switches, (void)image, (void)picture_ocr_scale;
    return std::nullopt;
  }
  // Box-out redaction of one encoded image: black boxes over the recognised text `sensitive`
  // picks, as PNG; none when nothing matched. An engine that cannot do it fails, so no picture
  // is passed on unread.
  virtual std::expected<std::optional<std::string>, std::string> redaction_boxes(
      const OcrSwitches& switches, std::string_view encoded, const std::function<bool(std::string_view)>& sensitive) {
    (void)switches, (void)encoded, (void)sensitive;
    return std::unexpected(std::string("this OCR engine cannot box out text"));
  }
  // What the stage found out about its engine since the last call, forgetting it: none when it
  // has not tried to make one, "" when it has one, else why OCR is unavailable.
  virtual std::optional<std::string> take_note() { return std::nullopt; }
  // After assembly: the text read inside picture regions becomes the OCR text of the page's
  // picture items (page size in points).
  virtual void attach_picture_text(std::span<const OcrTextRecord> pieces, std::vector<DocNode>& nodes, float page_width,
                                   float page_height) {
    (void)pieces, (void)nodes, (void)page_width, (void)page_height;
  }
};

// What a lane asks of its OCR stage: the engine ("ppocr" 0, "tesseract" 1), the recogniser's
// language (0 "en", 1 "ch"), the outside program's languages as the caller gave them (checked by
// the stage), and the lane's intra-op threads. The stage builds its models only when a page first
// needs them.
struct OcrEngineRequest {
  uint8_t engine = 0;
  uint8_t ocr_lang = 0;
  std::optional<std::string> tesseract_languages;
  int intra_threads = 1;
};

// One slot per cluster: what the enrichment stages found for it.
struct ClusterEnrichment {
  std::vector<std::pair<std::string, float>> classes;  // picture classes, highest first
  std::optional<std::string> formula;
  std::optional<std::string> code;
  std::optional<std::string> code_language;
};

struct AssembleInput {
  const PipelinePage* page = nullptr;
  uint32_t page_index = 0;
  std::span<const LayoutCluster> clusters;
  std::span<const std::optional<TableStructure>> tables;
  std::span<const ClusterEnrichment> enrichment;
  bool text_only = false;  // clusters made from text cells, no model ran
  std::optional<float> page_image_scale;
};
// The text under one link annotation of a page and the link's target.
struct LinkAnchor {
  std::string text;  // normalised, not escaped
  std::string uri;
};
struct AssembledPage {
  std::vector<DocNode> nodes;     // led by the page node
  std::vector<DocNode> second;    // page assembly's second list
  std::vector<LinkAnchor> links;  // in annotation order, less those a footnote took
};

struct PipelineStages {
  std::function<std::expected<std::unique_ptr<LayoutModel>, std::string>(int intra_threads)> load_layout_model;
  // Whether the layout model's file is installed (asked before choosing the road; nothing loads).
  std::function<bool()> layout_model_present;
  std::function<std::expected<std::unique_ptr<TableModel>, std::string>(int intra_threads)> build_tableformer_decoder;
  std::function<std::expected<std::unique_ptr<OcrEngine>, std::string>(const OcrEngineRequest&)> setup_ocr_engine;
  std::function<AssembledPage(const AssembleInput&)> assemble_page;
  std::function<std::expected<std::unique_ptr<CodeFormulaModel>, std::string>(int intra_threads)>
      load_code_formula_model;
  // Text-only pages: clusters made from the text cells.
  std::function<std::vector<LayoutCluster>(std::span<const TextCell> cells)> resolve_overlapping_clusters;
};

// The stages this program carries: the built-in assembly, and the models registered so far.
PipelineStages default_pipeline_stages();
// Where a model library adds its stage (called once at start-up, before any conversion).
void register_pipeline_stages(const std::function<void(PipelineStages&)>& add);

}  // namespace vellith::pdf::pipeline
