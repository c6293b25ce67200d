// Page OCR: the engine a lane holds (the "ppocr" models or the outside program), page
// orientation, the region rules that choose what a page reads, the page orchestration the
// pipeline's OCR stage calls, and OCR of pictures and for redaction.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/ocr/detect.h"
#include "vellith-pdf/ocr/recognize.h"
#include "vellith-pdf/ocr/tesseract.h"
#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::ocr {

using pipeline::PipelinePage;
using render::Box;

enum class EngineChoice { Ppocr, Tesseract };

// One lane's OCR: its engine, the pipeline's shared detector slot, and the page line cache. The
// engine is either there from the start (`engine_ready`) or made by `build` on first need.
struct OcrModels {
  std::variant<PpocrEngine, TesseractEngine> engine;
  bool engine_ready = true;
  bool engine_unavailable = false;  // `build` failed once; not tried again
  std::string unavailable_reason;
  EngineChoice choice = EngineChoice::Ppocr;
  std::function<std::expected<std::variant<PpocrEngine, TesseractEngine>, std::string>()> build;
  std::shared_ptr<TextDetectorSlot> detector = std::make_shared<TextDetectorSlot>();
  std::map<uint32_t, std::expected<std::vector<TextLineBox>, std::string>> page_line_cache;
  bool has_table_model = false;
  // What making the engine found since the note was last taken: none, "" (made) or the reason
  // it could not be made.
  std::optional<std::string> note;
  // Whether the engine reads the lines the text detector finds; before the engine is made, the
  // engine chosen answers.
  bool uses_text_detector() const {
    if (!engine_ready) return choice == EngineChoice::Ppocr;
    return std::visit([](const auto& e) { return e.uses_text_detector(); }, engine);
  }
  std::string_view name() const {
    const bool tess = engine_ready ? engine.index() == 1 : choice == EngineChoice::Tesseract;
    return tess ? "tesseract" : "ppocr";
  }
};

// Builds the engine: "ppocr" with the language "en" or "ch", or the outside program with a
// language (checked by tesseract_language_code) or VELLITH_OCR_LANG.
std::expected<OcrModels, std::string> build_ocr_models(EngineChoice choice, std::string_view ppocr_language,
                                                       std::optional<std::string> tesseract_language, size_t lanes);
// The models of a lane whose engine is made on the first page that needs it.
OcrModels lazy_ocr_models(EngineChoice choice, std::string ppocr_language,
                          std::optional<std::string> tesseract_language, size_t lanes);
// True with an engine; false without one (the failure written once per process); the build's
// error when every page must be read (and the next call tries again).
std::expected<bool, std::string> ensure_ocr_engine(OcrModels& models, bool every_page);

// --- orientation ---

// Turns the image a quarter turn counter-clockwise per 90 degrees.
PageImage turn_image(const PageImage& image, uint16_t degrees_ccw);
// 0, 90, 180 or 270: the counter-clockwise turn that makes the content upright.
uint16_t probe_page_orientation(const PageImage& image, OcrModels& models, float s, std::span<const TextLineBox> lines);
// The vote on given scores: upright (n, w) and the three candidates in the order 90, 180, 270.
uint16_t orientation_vote(std::pair<size_t, float> upright, std::span<const std::pair<size_t, float>, 3> candidates);
bool ocr_orientation_enabled();
// Probes a page with little or no text layer and turns it upright; the lines found on an upright
// page without a text layer stay in the page line cache for its OCR.
std::expected<void, std::string> orient_page_image(OcrModels& models, const pipeline::OcrSwitches& switches,
                                                   uint32_t page_index, PipelinePage& page);

// --- region rules ---

std::vector<LayoutCluster> clusters_above_threshold(std::span<const LayoutCluster> clusters);
float layout_label_threshold(std::string_view label);
float text_cell_coverage(std::span<const TextCell> cells, std::span<const LayoutCluster> clusters);
void drop_full_page_pictures(std::vector<LayoutCluster>& clusters, float page_area);
// With a "table" or "document_index" cluster on the page, the clusters other than pictures, forms,
// tables and key-value regions that lie more than 0.8 of their area inside one of them go.
void drop_clusters_inside_tables(std::vector<LayoutCluster>& clusters);
std::vector<LayoutCluster> text_less_regions(std::span<const LayoutCluster> clusters, std::span<const TextCell> cells);
bool lies_on_sparse_image(const LayoutCluster& c, std::span<const Box> images, std::span<const TextCell> cells);
std::vector<LayoutCluster> image_covered_regions(std::span<const LayoutCluster> clusters,
                                                 std::span<const TextCell> cells, std::span<const Box> images);
std::vector<LayoutCluster> picture_ocr_regions(std::span<const LayoutCluster> clusters, std::span<const TextCell> cells,
                                               float page_area, bool text_page);
std::vector<PixelBox> detector_crop_boxes(std::span<const LayoutCluster> regions, float f);
std::vector<LayoutCluster> missed_detector_lines(std::span<const TextLineBox> lines, float f,
                                                 std::span<const LayoutCluster> clusters,
                                                 std::span<const TextCell> cells);
void drop_lines_on_text_layer(std::vector<OcrLine>& lines, std::span<const TextCell> cells);
std::vector<TextCell> readd_cells_outside_pictures(std::span<const TextCell> cells,
                                                   std::span<const LayoutCluster> clusters);
// Adds a "text" cluster for every cell that no cluster covers (a line read outside the layout);
// pictures, forms and key-value regions cover nothing here, tables and indexes cover their words.
void add_clusters_for_uncovered_cells(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells);
// A cluster's text-layer text: the non-empty cells more than half inside it, joined by spaces.
std::string cluster_text(const LayoutCluster& cluster, std::span<const TextCell> cells);
// Small, unsure pictures without text go when at least two other clusters carry text.
void prune_textless_pictures(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells, float page_width,
                             float page_height);
// Without a table model, table clusters give way to text clusters over their words.
void dissolve_tables_without_model(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells);
// Tables drawn inside pictures, holding no text-layer words.
std::vector<LayoutCluster> tables_in_pictures(std::span<const LayoutCluster> clusters, std::span<const TextCell> cells);

// --- the page ---

std::expected<pipeline::PageOcrOutcome, std::string> orchestrate_page_ocr(OcrModels& models,
                                                                          const pipeline::OcrSwitches& switches,
                                                                          uint32_t page_index, PipelinePage& page,
                                                                          std::vector<LayoutCluster> clusters);

// The pipeline's OCR stage over these models.
class PageOcrEngine final : public pipeline::OcrEngine {
 public:
  explicit PageOcrEngine(OcrModels m) : models_(std::move(m)) {}
  std::string_view name() const override { return models_.name(); }
  std::optional<std::string> take_note() override { return std::exchange(models_.note, std::nullopt); }
  std::expected<void, std::string> orient_page_image(const pipeline::OcrSwitches& switches, uint32_t page_index,
                                                     PipelinePage& page) override;
  void attach_picture_text(std::span<const pipeline::OcrTextRecord> pieces, std::vector<vellith::DocNode>& nodes,
                           float page_width, float page_height) override;
  std::expected<pipeline::PageOcrOutcome, std::string> orchestrate_page_ocr(
      const pipeline::OcrSwitches& switches, uint32_t page_index, PipelinePage& page,
      std::vector<LayoutCluster> clusters) override;
  std::expected<std::optional<std::pair<std::string, std::string>>, std::string> read_picture(
      const pipeline::OcrSwitches& switches, const PageImage& image, std::optional<float> picture_ocr_scale) override;
  std::expected<std::optional<pipeline::DetectionBesideLayout>, std::string> detection_beside_layout(
      const pipeline::OcrSwitches& switches, std::span<const std::pair<uint32_t, const PipelinePage*>> pages) override;
  std::expected<std::optional<std::string>, std::string> redaction_boxes(
      const pipeline::OcrSwitches& switches, std::string_view encoded,
      const std::function<bool(std::string_view)>& sensitive) override;
  OcrModels& models() { return models_; }

 private:
  OcrModels models_;
};

// Fills PipelineStages::setup_ocr_engine with this engine: the lane's engine choice and languages.
void add_ocr_stage(pipeline::PipelineStages& stages);
// Adds the stage to the stages every conversion of this program starts from (once).
void register_ocr_stage();

// --- pictures and redaction ---

struct OcrScales {
  std::optional<float> ocr_scale, picture_ocr_scale;
};
// Reading-order text of cells: rows by vertical centre, cells left to right.
std::string join_picture_ocr_text(std::vector<TextCell> cells);
// Lines of a whole image, in its own pixels; recognition at about 2000 px on the longer side.
std::expected<std::vector<TextCell>, std::string> ocr_image_cells(OcrModels& models, const PageImage& image,
                                                                  float scale);
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> ocr_pictures(OcrModels& models,
                                                                                            const PageImage& image,
                                                                                            const OcrScales& scales);
// The image with black boxes over the recognised words the predicate picks, as PNG; none when
// nothing matched. Fails closed: an OCR that could not run is an error, never "nothing to change".
// A page image brought to the OCR scale in force: resampled into `slot` (once; a filled slot is
// reused) when the scale differs from `s`, else the image itself at `s`.
std::pair<const PageImage*, float> rescale_for_ocr(std::optional<PageImage>& slot, const PageImage& image, float s,
                                                   std::optional<float> ocr_scale);
// The text of one region of the page (box in page units) as cells in page units.
std::expected<std::vector<TextCell>, std::string> ocr_region(OcrModels& models, const PipelinePage& page,
                                                             const std::array<float, 4>& box,
                                                             std::optional<float> ocr_scale, bool every_page = false);
// The final page step's picture text: the pieces of the picture numbered `counter` become its OCR
// text (when it has none yet) with the engine's name; the counter moves on either way.
void attach_picture_ocr_text(std::span<const TextCell> pieces, std::span<const std::optional<size_t>> assignments,
                             size_t& counter, std::string_view engine,
                             vellith::HeapOptional<vellith::PictureText>& text);
// The final page step's walk: the picture items of the assembled nodes in document order, each
// region its box grown by 1/512 of the page; a piece belongs to the first region holding its centre.
void attach_picture_texts(std::span<const pipeline::OcrTextRecord> pieces, std::vector<vellith::DocNode>& nodes,
                          float page_width, float page_height, std::string_view engine);
std::expected<std::optional<std::string>, std::string> ocr_redaction_boxes(
    OcrModels* models, std::string_view encoded, const std::function<bool(std::string_view)>& predicate,
    const OcrScales& scales);

}  // namespace vellith::pdf::ocr
