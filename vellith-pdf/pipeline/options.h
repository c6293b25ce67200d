// PdfPipeline: everything a PDF conversion needs besides the bytes. Built from the environment,
// adjusted by the converter's setters, kept between conversions with its loaded model lanes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/order/picture_classifier.h"
#include "vellith-pdf/pipeline/stages.h"
#include "vellith-pdf/text/document.h"

namespace vellith::pdf::pipeline {

enum class OcrEngineWord : uint8_t { Ppocr = 0, Tesseract = 1 };
enum class OcrLang : uint8_t { En = 0, Ch = 1 };
enum class OcrMode : uint8_t { Default, FullPage, LayoutRegions, PdfAwareLayoutRegions };
enum class PageBitmapMode : uint8_t { Eager, Lazy, Unset };

std::optional<OcrEngineWord> parse_ocr_engine(std::string_view text);
std::optional<OcrLang> parse_ocr_lang(std::string_view text);
std::optional<OcrMode> parse_ocr_mode(std::string_view text);
OcrEngineWord ocr_engine_from_env();
OcrLang ocr_lang_from_env();
OcrMode ocr_mode_from_env();

struct NumberingKeywords {
  std::vector<std::string> number_words;
  std::optional<std::vector<std::string>> schemes;
  std::map<std::string, std::vector<std::string>> families;
};

struct HeadingOptions {
  bool enabled = false;
  bool use_outline = true, use_numbering = true, use_font_sizes = true, use_font_styles = true;
  uint8_t max_level = 6;
  float font_size_tolerance = 0.05f;
  float outline_match = 0.8f;
  NumberingKeywords numbering_keywords;
};

// Shared, lock-guarded model slots: built at most once per pipeline by the first lane that needs
// one; `unavailable` is never retried.
template <class Model>
struct ModelSlot {
  std::mutex mu;
  std::unique_ptr<Model> model;
  bool tried = false, unavailable = false;
};
using TableFormerSlot = ModelSlot<TableModel>;
using CodeFormulaSlot = ModelSlot<CodeFormulaModel>;

// One lane: the models one thread uses for the page step.
struct PageModels {
  std::unique_ptr<LayoutModel> layout_model;  // none in a text-only lane
  std::shared_ptr<TableFormerSlot> tableformer_slot;
  // The pipeline's one picture classifier; none unless pictures are classified.
  std::shared_ptr<order::PictureClassifierSlot> picture_classifier;
  // The pipeline's code and formula model; none unless code or formula enrichment is on.
  std::shared_ptr<CodeFormulaSlot> code_formula_slot;
  bool code_enrichment = false, formula_enrichment = false;
  std::unique_ptr<OcrEngine> ocr_engine;
  bool ocr_tried = false;
  std::optional<std::string> ocr_failure;
  int intra_threads = 1;
  std::optional<float> page_image_scale;
  bool keep_page_images = false;
  bool text_layer_only = false;
  bool no_ocr = false;
  OcrSwitches ocr;
  OcrLang ocr_lang = OcrLang::En;
  OcrEngineWord ocr_engine_word = OcrEngineWord::Ppocr;
  std::optional<std::string> tesseract_languages;
  // The pipeline's OCR stage, built into `ocr_engine` on the first page that reaches it.
  std::function<std::expected<std::unique_ptr<OcrEngine>, std::string>(const OcrEngineRequest&)> setup_ocr_engine;
};

using ProgressHook = std::function<void(uint64_t page_number, uint64_t done, uint64_t total)>;

struct TimeLimitSpan {
  uint64_t seconds = 0;
  uint32_t nanos = 0;
};

struct PdfPipeline {
  std::optional<std::pair<uint64_t, uint64_t>> page_range;
  std::optional<WordGap> word_gap;
  std::optional<bool> keep_typography;
  bool text_layer_only = false, text_layer_auto = false;
  bool no_ocr = false, force_ocr = false, broken_text_layer_ocr = false, picture_text_ocr = false;
  bool skip_ocr_line_cells = false, script_positions = false;
  bool no_tableformer = false, tableformer_per_lane = false;
  bool classify_pictures = false, code_enrichment = false, formula_enrichment = false;
  OcrEngineWord ocr_engine = OcrEngineWord::Ppocr;
  OcrLang ocr_lang = OcrLang::En;
  OcrMode ocr_mode = OcrMode::Default;
  std::optional<float> ocr_scale, picture_ocr_scale;
  bool textline_orientation = false;
  std::optional<std::string> tesseract_languages;
  std::optional<float> page_image_scale;
  bool keep_page_images = false, embedded_images = false;
  HeadingOptions heading_options;
  std::optional<TimeLimitSpan> time_limit;
  uint64_t workers = 1;
  uint64_t parallel_min = 4;
  std::shared_ptr<ProgressHook> progress_hook;

  std::unique_ptr<PageModels> model_set;
  std::vector<std::unique_ptr<PageModels>> extra_model_sets;
  std::shared_ptr<TableFormerSlot> tableformer_slot = std::make_shared<TableFormerSlot>();
  std::shared_ptr<order::PictureClassifierSlot> picture_classifier_slot =
      std::make_shared<order::PictureClassifierSlot>();
  std::shared_ptr<CodeFormulaSlot> code_formula_slot = std::make_shared<CodeFormulaSlot>();

  PipelineStages stages;
};

// The defaults and environment reads, warnings printed as they are met.
PdfPipeline pdf_pipeline_from_env();
// The worker count rule, given the environment readings (tests).
uint64_t default_workers(std::optional<uint64_t> workers_env, bool cuda, std::optional<uint64_t> threads_env,
                         std::optional<uint64_t> intra_env, uint64_t processors);
uint64_t available_processors();

PageBitmapMode page_bitmap_mode(const PdfPipeline& pipeline);
bool ocr_every_page(const PdfPipeline& pipeline);

void set_ocr_engine(PdfPipeline& p, std::optional<OcrEngineWord> e);
void set_ocr_lang(PdfPipeline& p, std::optional<OcrLang> l);
void set_ocr_mode(PdfPipeline& p, std::optional<OcrMode> m);
void set_ocr_scale(PdfPipeline& p, std::optional<float> s);
void set_force_ocr(PdfPipeline& p, bool on);
void set_broken_text_layer_ocr(PdfPipeline& p, bool on);
void set_picture_text_ocr(PdfPipeline& p, bool on);
void set_textline_orientation(PdfPipeline& p, std::optional<bool> on);
void set_tesseract_languages(PdfPipeline& p, std::optional<std::string> langs);
void set_page_image_options(PdfPipeline& p, std::optional<float> scale, bool keep_page_images, bool embedded_images);
void set_heading_options(PdfPipeline& p, HeadingOptions h);
void set_progress_hook(PdfPipeline& p, std::shared_ptr<ProgressHook> hook);

// The "OCR unavailable" note (none: nothing tried; "": an engine was made; else the reason):
// merged into `into` unless `note` is none; the first reason wins, "" gives way to a reason.
void merge_ocr_note(std::optional<std::string>& into, std::optional<std::string> note);
// The notes of every lane of the pipeline (the inline one, then the workers' in order), taken out
// so that each lane starts the next conversion with none, and merged.
std::optional<std::string> take_page_models(PdfPipeline& p);

}  // namespace vellith::pdf::pipeline
