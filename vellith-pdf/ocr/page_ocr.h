// Page OCR: the engine a lane holds (the "ppocr" models or the outside program), page
// orientation, the region rules that choose what a page reads, the page orchestration the
// pipeline's OCR stage calls, and OCR of pictures and for redaction.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vellith-pdf/ocr/detect.h"
#include "vellith-pdf/ocr/recognize.h"
#include "vellith-pdf/ocr/tesseract.h"
#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::ocr {

using pipeline::PipelinePage;
using render::Box;

enum class EngineChoice { Ppocr, Tesseract };

// One lane's OCR: its engine, the pipeline's shared detector slot, and the page line cache.
struct OcrModels {
  std::variant<PpocrEngine, TesseractEngine> engine;
  std::shared_ptr<TextDetectorSlot> detector = std::make_shared<TextDetectorSlot>();
  std::map<uint32_t, std::expected<std::vector<TextLineBox>, std::string>> page_line_cache;
  bool has_table_model = false;
  std::string_view name() const { return engine.index() == 0 ? "ppocr" : "tesseract"; }
};

// Builds the engine: "ppocr" with the language "en" or "ch", or the outside program with a
// language (checked by tesseract_language_code) or VELLITH_OCR_LANG.
std::expected<OcrModels, std::string> build_ocr_models(EngineChoice choice, std::string_view ppocr_language,
                                                       std::optional<std::string> tesseract_language, size_t lanes);

// --- orientation ---

// Turns the image a quarter turn counter-clockwise per 90 degrees.
PageImage turn_image(const PageImage& image, uint16_t degrees_ccw);
// 0, 90, 180 or 270: the counter-clockwise turn that makes the content upright.
uint16_t probe_page_orientation(const PageImage& image, OcrModels& models, float s, std::span<const TextLineBox> lines);
// The vote on given scores: upright (n, w) and the three candidates in the order 90, 180, 270.
uint16_t orientation_vote(std::pair<size_t, float> upright, std::span<const std::pair<size_t, float>, 3> candidates);
bool ocr_orientation_enabled();
// Probes a page with little or no text layer and turns it upright; true when it turned it.
bool orient_page_image(OcrModels& models, uint32_t page_index, PipelinePage& page);

// --- region rules ---

std::vector<LayoutCluster> clusters_above_threshold(std::span<const LayoutCluster> clusters);
float layout_label_threshold(std::string_view label);
float text_cell_coverage(std::span<const TextCell> cells, std::span<const LayoutCluster> clusters);
void drop_full_page_pictures(std::vector<LayoutCluster>& clusters, float page_area);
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
// Adds a "text" cluster for every cell that no cluster covers (a line read outside the layout).
void add_clusters_for_uncovered_cells(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells);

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
  std::expected<pipeline::PageOcrOutcome, std::string> orchestrate_page_ocr(
      const pipeline::OcrSwitches& switches, uint32_t page_index, PipelinePage& page,
      std::vector<LayoutCluster> clusters) override;
  OcrModels& models() { return models_; }

 private:
  OcrModels models_;
};

// Fills PipelineStages::setup_ocr_engine with this engine (VELLITH_OCR_ENGINE picks the program).
void add_ocr_stage(pipeline::PipelineStages& stages);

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
std::expected<std::optional<std::string>, std::string> ocr_redaction_boxes(
    OcrModels* models, std::string_view encoded, const std::function<bool(std::string_view)>& predicate,
    const OcrScales& scales);

}  // namespace vellith::pdf::ocr
