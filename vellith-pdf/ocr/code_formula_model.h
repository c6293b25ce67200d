// The code and formula model: a small vision-language model in three parts (vision encoder,
// token embedding, decoder with a key/value cache) and its tokenizer, in one model folder. A
// region's picture is cut into 512-pixel tiles plus a global view, the features take the place of
// the prompt's "<image>" tokens, and the decoder writes the code or the formula greedily.
//   register_code_formula_stage();   // the pipeline's loader, once at start-up
// A region's decoding stops at the end token, at the model's context, or after
// VELLITH_CODE_FORMULA_MAX_TOKENS tokens (kDefaultCodeFormulaTokens), so a model that never ends
// holds its page for a bounded time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-onnx/session.h"
#include "vellith-pdf/ocr/bpe_tokenizer.h"
#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::ocr {

inline constexpr uint32_t kCodeFormulaImageToken = 100270;
inline constexpr uint32_t kCodeFormulaEndToken = 100338;
inline constexpr size_t kCodeFormulaImageTokens = 64;  // per tile and for the global view
inline constexpr size_t kCodeFormulaWidth = 576;       // values per embedding and feature
inline constexpr size_t kCodeFormulaContext = 8192;    // prompt and generated tokens
inline constexpr size_t kDefaultCodeFormulaTokens = 2048;

// VELLITH_CODE_FORMULA_DIR, else the pack's ".models/code_formula".
std::string code_formula_model_dir();
// "{folder}/{stem}_int8.onnx" when it exists and full precision is not asked for, else
// "{folder}/{stem}.onnx".
std::string code_formula_part_path(const std::string& folder, const std::string& stem);
// The per-region token cap: VELLITH_CODE_FORMULA_MAX_TOKENS when a positive number, else the default.
size_t code_formula_token_cap();

// The two resizes of a crop: the longer side to 2048 (the shorter even, at least 1), then both
// sides up to multiples of 512, which make the tile grid.
struct CodeFormulaGrid {
  uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  uint32_t rows = 0, cols = 0;
  size_t images() const { return size_t(rows) * cols + 1; }
};
CodeFormulaGrid code_formula_grid(uint32_t width, uint32_t height);
// Lanczos-3 resampling to exactly width x height.
render::PageImage lanczos3_resize(const render::PageImage& img, uint32_t width, uint32_t height);
// The vision input: one planar block of 3 x 512 x 512 values in [-1, 1] per tile, row by row,
// then the global view.
std::vector<float> code_formula_pixels(const render::PageImage& crop, const CodeFormulaGrid& grid);

std::string code_formula_prompt(uint32_t rows, uint32_t cols, bool formula);
// The generated text up to "<end_of_utterance>", without the closing tags and the full-page
// location, leading blanks removed.
std::string clean_code_formula_output(std::string_view text);

class CodeFormulaOnnx : public pipeline::CodeFormulaModel {
 public:
  CodeFormulaOnnx(BpeTokenizer tokenizer, onnx::Session vision, onnx::Session embed, onnx::Session decoder)
      : tokenizer_(std::move(tokenizer)),
        vision_(std::move(vision)),
        embed_(std::move(embed)),
        decoder_(std::move(decoder)) {}
  std::expected<std::string, std::string> recognize(const render::PageImage& crop, bool formula) override;
  std::expected<std::vector<float>, std::string> embed_tokens(std::span<const int64_t> ids) const;
  // The prompt's embeddings with the image features in place, then greedy decoding; the raw text.
  std::expected<std::string, std::string> decode_prompt(const CodeFormulaGrid& grid, std::span<const float> features,
                                                        bool formula) const;

 private:
  BpeTokenizer tokenizer_;
  onnx::Session vision_, embed_, decoder_;
};

// The model of the folder, or why not (the message is printed by the caller, except a session's
// own failure, printed where it happened, which answers with an empty text).
std::expected<std::unique_ptr<pipeline::CodeFormulaModel>, std::string> load_code_formula_model(int intra_threads);
void register_code_formula_stage();

}  // namespace vellith::pdf::ocr
