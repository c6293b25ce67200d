// The outside OCR program (tesseract): language names, options from the environment, the
// start-up probe, and recognition of region crops streamed as PNG on standard input with the
// TSV word table read from standard output. Every run has a wall-clock limit; a run past it is
// killed and its crop counts as failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/ocr/recognize.h"

namespace vellith::pdf::ocr {

// "en+de" -> "eng+deu"; every piece must be a known language tag or a plain traineddata name.
std::expected<std::string, std::string> tesseract_language_code(std::string_view value);

struct TesseractOptions {
  std::string program = "tesseract";
  std::optional<std::string> lang;  // a checked Tesseract language string
  std::optional<std::string> tessdata_dir;
  std::optional<uint8_t> psm;
  bool pass_dpi = true;
};

struct TesseractEngine {
  TesseractOptions options;
  size_t lanes = 1;
  bool has_osd = false;
  // The program finds its own lines (and its own angle) in a region: whole regions read better
  // than one crop per detected line (about 93% word recall at 4 s a page against 85% at 99 s).
  bool uses_text_detector() const { return false; }
};

// `lang` is the caller's language; like VELLITH_OCR_LANG it goes through the name check.
TesseractOptions tesseract_options(std::optional<std::string> lang);
std::expected<std::vector<std::string>, std::string> list_tesseract_languages(
    const std::string& program, const std::optional<std::string>& tessdata_dir);
std::expected<TesseractEngine, std::string> probe_tesseract(TesseractOptions options, size_t default_lanes);

// The wall-clock limit of one run (VELLITH_TESSERACT_TIMEOUT seconds, default 120).
std::chrono::milliseconds tesseract_timeout();
// Starts the program with these arguments (after "--tessdata-dir" when set), OMP_THREAD_LIMIT=1,
// feeds `input`, and returns standard output; errors for a failed start, a time-out, a failure exit.
std::expected<std::string, std::string> spawn_tesseract(const TesseractOptions& options,
                                                        std::span<const std::string> args, std::string_view input);

struct TsvWord {
  std::string text;
  uint32_t block_num = 0, par_num = 0, line_num = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  float conf = 0;
};
std::vector<TsvWord> parse_tesseract_tsv(std::string_view out);
std::expected<std::vector<TsvWord>, std::string> tesseract_recognize(const TesseractEngine& engine,
                                                                     std::string_view png, uint32_t dpi);

struct CropLine {
  std::string text;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float confidence = 0;
};
std::vector<CropLine> group_words_into_lines(std::span<const TsvWord> words);
std::vector<CropLine> words_as_lines(std::span<const TsvWord> words);

struct TesseractCrop {
  std::string png;
  std::array<float, 4> region_box{};
  uint32_t offset_x = 0, offset_y = 0;
};
std::vector<TesseractCrop> tesseract_crops(const PageImage& image, std::span<const LayoutCluster> regions, float s,
                                           bool (*label_test)(std::string_view));
// Lines of every crop in page units; `failed` (when given) counts the crops whose run failed.
std::vector<OcrLine> tesseract_crop_results(const TesseractEngine& engine, std::span<const TesseractCrop> crops,
                                            float s, bool per_word, size_t* failed = nullptr);
std::vector<OcrLine> tesseract_recognize_regions(const TesseractEngine& engine, const PageImage& image,
                                                 std::span<const LayoutCluster> regions, float s,
                                                 size_t* failed = nullptr);
std::vector<OcrLine> tesseract_table_words(const TesseractEngine& engine, const PageImage& image,
                                           std::span<const LayoutCluster> regions, float s, size_t* failed = nullptr);
// Orientation detection ("--psm 0 -l osd"); 0 on any doubt.
uint16_t tesseract_orientation(const TesseractEngine& engine, const PageImage& image, float s);

}  // namespace vellith::pdf::ocr
