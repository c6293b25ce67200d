/*
 * Reads code or a formula from a picture of a page region. The crop is resized and cut into tiles
 * plus a global view, and the vision session turns these into features. A prompt with matching
 * placeholders is tokenized and embedded, the features overwrite the placeholder embeddings, and
 * the decoder session then picks one token at a time, handing its key/value cache from step to
 * step. Tile order, placeholder count and feature order must agree across the grid, pixel, prompt
 * and decoding functions. The finished text is stripped of markers before it is returned.
 */
#include "vellith-pdf/ocr/code_formula_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith-onnx/extras.h"
#include "vellith-onnx/models_dir.h"
#include "vellith-onnx/providers.h"
#include "vellith-pdf/ocr/code_formula.h"
#include "vellith-pdf/render/render.h"
#include "vellith/env.h"

namespace vellith::pdf::ocr {

namespace {

bool file_exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The fraction is dropped before an odd number is raised: 1535.9 gives 1535, then 1536. Zero,
// negative and NaN values give 1, so no side vanishes for a very thin crop.
uint32_t even_at_least_one(double v) {
  uint64_t n = v > 0 ? uint64_t(std::trunc(v)) : 0;
  if (n % 2) ++n;
  return uint32_t(std::clamp<uint64_t>(n, 1, UINT32_MAX));
}

// 2048 stays 2048, 2049 becomes 2560, and anything below 1 becomes 512.
uint32_t up512(double v) {
  const uint64_t n = v > 0 ? uint64_t(std::trunc(v)) : 0;
  return uint32_t(std::max<uint64_t>((n + 511) / 512 * 512, 512));
}

// The windowed sinc is 0/0 at the centre, hence the separate case, and zero from a distance of 3
// on.
double lanczos3(double x) {
  if (x == 0) return 1;
  if (std::fabs(x) >= 3) return 0;
  const double px = M_PI * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// The source pixels that make up one output pixel: w[k] belongs to source index first + k.
struct Tap {
  size_t first = 0;
  std::vector<float> w;
};

// Weights along one axis, widened by the shrink factor when shrinking.
std::vector<Tap> lanczos_taps(uint32_t src, uint32_t dst) {
  // From 2048 to 512 the ratio is 4, so the kernel reaches 12 source pixels each way and averages
  // them instead of skipping some. When enlarging, the scale stays 1 and the reach is 3.
  const double ratio = double(src) / double(dst);
  const double scale = std::max(ratio, 1.0), support = 3 * scale;
  std::vector<Tap> taps(dst);
  for (uint32_t o = 0; o < dst; ++o) {
    // Centres are measured at pixel middles. With a ratio of 4, output 0 has its centre at 2,
    // which is index 1.5, midway in source pixels 0 to 3; the 0.5 is taken off again in the weight
    // below.
    const double centre = (o + 0.5) * ratio;
    const int64_t left = std::clamp<int64_t>(int64_t(std::floor(centre - support)), 0, int64_t(src) - 1);
    // The window is cut at the image border but keeps at least one pixel. This needs a source side
    // of at least 1.
    const int64_t right = std::clamp<int64_t>(int64_t(std::ceil(centre + support)), left + 1, int64_t(src));
    Tap& t = taps[o];
    t.first = size_t(left);
    double sum = 0;
    for (int64_t i = left; i < right; ++i) {
      const double w = lanczos3((double(i) - (centre - 0.5)) / scale);
      t.w.push_back(float(w));
      sum += w;
    }
    // Dividing by the sum keeps a flat colour unchanged, also at the borders where part of the
    // kernel is cut off.
    if (sum != 0)
      for (float& w : t.w) w = float(w / sum);
  }
  return taps;
}

// The kernel has negative lobes, so sharp edges can overshoot 0 to 255 and must be clamped before
// the cast.
uint8_t to_byte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// IEEE-754 total order as unsigned integers: negative values reversed below the positive ones.
uint32_t total_order_key(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  // -1.0 (BF800000) becomes 407FFFFF and 1.0 (3F800000) becomes BF800000, so a plain unsigned
  // comparison orders them.
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

// Atomic, so that crops written from several threads get different numbers in their file names.
std::atomic<uint64_t> g_debug_crops{0};

}  // namespace

std::string code_formula_model_dir() {
  if (auto v = vellith::env_string("VELLITH_CODE_FORMULA_DIR"); v && !v->empty()) return *v;
  return vellith::models_dir_path(".models/code_formula");
}

std::string code_formula_part_path(const std::string& folder, const std::string& stem) {
  // The fallback name is returned without a check that the file exists; load_code_formula_model
  // does that check.
  if (!vellith::env_flag("VELLITH_FP32") && !onnx::execution_provider_prefers_fp32()) {
    std::string q = folder + "/" + stem + "_int8.onnx";
    if (file_exists(q)) return q;
  }
  return folder + "/" + stem + ".onnx";
}

size_t code_formula_token_cap() {
  // Zero counts as unset, since a cap of zero would let no token be generated.
  if (auto v = vellith::env_usize("VELLITH_CODE_FORMULA_MAX_TOKENS"); v && *v) return size_t(*v);
  return kDefaultCodeFormulaTokens;
}

// A 1000 x 300 crop becomes 2048 x 614, then 2048 x 1024: 4 columns, 2 rows and 9 images with the
// global view. The second step may stretch the picture, because each side is rounded up on its
// own.
CodeFormulaGrid code_formula_grid(uint32_t w, uint32_t h) {
  CodeFormulaGrid g;
  const double aspect = double(w) / double(h);
  if (w < h) {
    g.h1 = 2048;
    g.w1 = even_at_least_one(aspect * 2048);
  } else {
    g.w1 = 2048;
    g.h1 = even_at_least_one(2048 / aspect);
  }
  // Taken from the rounded sides, not from the crop, so the second size follows the picture that
  // is really resized.
  const double a1 = double(g.w1) / double(g.h1);
  if (g.w1 < g.h1) {
    g.h2 = up512(g.h1);
    g.w2 = up512(a1 * g.h2);
  } else {
    g.w2 = up512(g.w1);
    g.h2 = up512(g.w2 / a1);
  }
  g.cols = g.w2 / 512;
  g.rows = g.h2 / 512;
  return g;
}

render::PageImage lanczos3_resize(const render::PageImage& img, uint32_t width, uint32_t height) {
  // The two axes are independent, so each needs its weights only once. The intermediate picture
  // has the new height but still the source width, which is why its rows are indexed with
  // img.width.
  const auto ty = lanczos_taps(img.height, height), tx = lanczos_taps(img.width, width);
  // Rows first, then columns, in floats; rounded once at the end.
  std::vector<float> mid(size_t(img.width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c) {
        float v = 0;
        for (size_t k = 0; k < ty[y].w.size(); ++k)
          v += ty[y].w[k] * img.rgb[((ty[y].first + k) * img.width + x) * 3 + size_t(c)];
        mid[(size_t(y) * img.width + x) * 3 + size_t(c)] = v;
      }
  render::PageImage out;
  out.width = width, out.height = height;
  out.rgb.assign(size_t(width) * height * 3, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        float v = 0;
        for (size_t k = 0; k < tx[x].w.size(); ++k)
          v += tx[x].w[k] * mid[(size_t(y) * img.width + tx[x].first + k) * 3 + size_t(c)];
        out.rgb[(size_t(y) * width + x) * 3 + size_t(c)] = to_byte(v);
      }
  return out;
}

std::vector<float> code_formula_pixels(const render::PageImage& crop, const CodeFormulaGrid& g) {
  constexpr size_t plane = 512 * 512, block = 3 * plane;
  // The resizes build on each other: the tiles come from the already resized picture, and the
  // global view comes from the tile grid, not from the crop.
  const render::PageImage first = lanczos3_resize(crop, g.w1, g.h1);
  const render::PageImage grid = lanczos3_resize(first, g.w2, g.h2);
  std::vector<float> out(g.images() * block, 0.0f);
  auto put = [&](size_t b, const render::PageImage& img, uint32_t x0, uint32_t y0) {
    float* base = out.data() + b * block;
    for (uint32_t y = 0; y < 512; ++y)
      for (uint32_t x = 0; x < 512; ++x) {
        const uint8_t* px = &img.rgb[((size_t(y0) + y) * img.width + x0 + x) * 3];
        const size_t k = size_t(y) * 512 + x;
        // Interleaved RGB goes to three separate planes, and 0 to 255 is mapped to -1 to 1.
        for (size_t c = 0; c < 3; ++c) base[c * plane + k] = float(px[c]) / 255.0f * 2.0f - 1.0f;
      }
  };
  size_t b = 0;
  // Row by row, the same order in which code_formula_prompt names the tiles. Another order would
  // put features under the wrong row and column labels.
  for (uint32_t r = 0; r < g.rows; ++r)
    for (uint32_t c = 0; c < g.cols; ++c) put(b++, grid, c * 512, r * 512);
  // b now equals rows * cols, the last block, which images() counts with its + 1.
  put(b, lanczos3_resize(grid, 512, 512), 0, 0);
  return out;
}

// Each tile and the global view get 64 placeholders, so a grid of 2 rows and 4 columns has 9 * 64
// = 576. decode_prompt refuses any other count.
std::string code_formula_prompt(uint32_t rows, uint32_t cols, bool formula) {
  std::string images;
  for (size_t k = 0; k < kCodeFormulaImageTokens; ++k) images += "<image>";
  std::string p = "<|start_of_role|>user:";
  for (uint32_t r = 1; r <= rows; ++r) {
    for (uint32_t c = 1; c <= cols; ++c) p += fmt::format("<fake_token_around_image><row_{}_col_{}>{}", r, c, images);
    p += "\n";
  }
  p += "\n<fake_token_around_image><global-img>" + images + "<fake_token_around_image>";
  p += formula ? "<formula>" : "<code>";
  return p + "<end_of_utterance>\nassistant:";
}

std::string clean_code_formula_output(std::string_view text) {
  // Without an end marker, find gives npos and the minimum falls back to the whole text.
  std::string s(text.substr(0, std::min(text.size(), text.find("<end_of_utterance>"))));
  // The search restarts from the front after each removal, so a marker that only forms when
  // another is cut out goes as well.
  for (std::string_view cut : {"</code>", "</formula>", "<loc_0><loc_0><loc_500><loc_500>"})
    for (size_t at; (at = s.find(cut)) != std::string::npos;) s.erase(at, cut.size());
  return std::string(base::trim_unicode_space_start(s));
}

std::expected<std::vector<float>, std::string> CodeFormulaOnnx::embed_tokens(std::span<const int64_t> ids) const {
  const int64_t shape[] = {1, int64_t(ids.size())};
  auto t = onnx::borrowed_tensor_i64(ids.data(), ids.size(), shape, &embed_);
  if (!t) return std::unexpected("code-formula: ids: " + t.error());
  const onnx::NamedInput in[] = {{"input_ids", &*t}};
  const std::string out[] = {"inputs_embeds"};
  auto r = onnx::run_session(embed_, in, out);
  if (!r) return std::unexpected("code-formula: embed: " + r.error());
  auto v = r->front().floats();
  if (r->front().element_type() != onnx::ElementType::Float)
    return std::unexpected("code-formula: embed output: not f32 values");
  // Too few values are an error, as the copy below would run past them; surplus values are left
  // out.
  if (v.size() < ids.size() * kCodeFormulaWidth)
    return std::unexpected(fmt::format("code-formula: embed output: {} values for {} tokens", v.size(), ids.size()));
  return std::vector<float>(v.begin(), v.begin() + ptrdiff_t(ids.size() * kCodeFormulaWidth));
}

// Works in three phases: embed the prompt, overwrite the placeholders with image features, then
// generate. The first decoder run takes the whole prompt, and each later one takes only the newest
// token, since the cache stands for the rest.
std::expected<std::string, std::string> CodeFormulaOnnx::decode_prompt(const CodeFormulaGrid& grid,
                                                                       std::span<const float> features,
                                                                       bool formula) const {
  auto ids = tokenizer_.encode(code_formula_prompt(grid.rows, grid.cols, formula));
  if (!ids) return std::unexpected("code-formula: tokenize: " + ids.error());
  const std::vector<int64_t> wide(ids->begin(), ids->end());
  auto embeds = embed_tokens(wide);
  if (!embeds) return std::unexpected(embeds.error());
  std::vector<size_t> at;
  for (size_t i = 0; i < ids->size(); ++i)
    if ((*ids)[i] == kCodeFormulaImageToken) at.push_back(i);
  // Also catches a tokenizer that gives "<image>" a different id from the constant, which would
  // leave the features with no place to go.
  if (at.size() != grid.images() * kCodeFormulaImageTokens)
    return std::unexpected(fmt::format("code-formula: {} image tokens for {} tiles", at.size(), grid.images()));
  if (features.size() < at.size() * kCodeFormulaWidth)
    return std::unexpected(
        fmt::format("code-formula: vision output: {} values for {} image tokens", features.size(), at.size()));
  // The k-th feature row goes to the k-th placeholder, so row 64 is the first of the second tile.
  for (size_t k = 0; k < at.size(); ++k)
    std::copy_n(features.data() + k * kCodeFormulaWidth, kCodeFormulaWidth, embeds->data() + at[k] * kCodeFormulaWidth);

  // The zero in the shape makes both caches hold no values before the first run.
  const int64_t empty[] = {30, 1, 3, 0, 64};
  auto past_k = onnx::session_float_tensor(decoder_, empty);
  if (!past_k) return std::unexpected("code-formula: empty kv cache: " + past_k.error());
  auto past_v = onnx::session_float_tensor(decoder_, empty);
  if (!past_v) return std::unexpected("code-formula: empty kv cache: " + past_v.error());
  onnx::Value k_cache = std::move(*past_k), v_cache = std::move(*past_v);
  const auto& names = decoder_.output_names();
  // Only outputs the decoder has are asked for, so a missing cache output gets its own message
  // below. The order matters: the results are read by index, logits at 0, new_k at 1 and new_v at
  // 2.
  const bool has_k = std::find(names.begin(), names.end(), "new_k") != names.end();
  const bool has_v = std::find(names.begin(), names.end(), "new_v") != names.end();
  std::vector<std::string> outputs = {"logits"};
  if (has_k) outputs.push_back("new_k");
  if (has_v) outputs.push_back("new_v");

  // A prompt of 1000 tokens leaves 7192 of the context, so the default cap of 2048 decides. A
  // prompt longer than the context leaves nothing, and the answer is an empty text.
  const size_t n = ids->size();
  // The model's context bounds a region, and so does the token cap: a model that never writes
  // its end token stops there instead of holding the page.
  const size_t limit = std::min(n <= kCodeFormulaContext ? kCodeFormulaContext - n : 0, code_formula_token_cap());
  std::vector<float> current = std::move(*embeds);
  std::vector<int64_t> positions(n);
  for (size_t i = 0; i < n; ++i) positions[i] = int64_t(i);
  std::vector<uint32_t> generated;
  for (size_t s = 0; s < limit; ++s) {
    const int64_t len = int64_t(positions.size());
    const int64_t eshape[] = {1, len, int64_t(kCodeFormulaWidth)};
    auto e = onnx::borrowed_tensor(current.data(), current.size(), eshape, &decoder_);
    if (!e) return std::unexpected("code-formula: embeds: " + e.error());
    const int64_t pshape[] = {1, len};
    auto p = onnx::borrowed_tensor_i64(positions.data(), positions.size(), pshape, &decoder_);
    if (!p) return std::unexpected("code-formula: positions: " + p.error());
    const onnx::NamedInput in[] = {
        {"inputs_embeds", &*e}, {"position_ids", &*p}, {"past_k", &k_cache}, {"past_v", &v_cache}};
    auto r = onnx::run_session(decoder_, in, outputs);
    if (!r) return std::unexpected("code-formula: decoder: " + r.error());
    const onnx::Value& logits = (*r)[0];
    if (logits.element_type() != onnx::ElementType::Float)
      return std::unexpected("code-formula: logits: not f32 values");
    // Stays the end token if the logits are empty, which ends the loop.
    uint32_t next = kCodeFormulaEndToken;
    {
      const auto v = logits.floats();
      // The index into the whole output is used as the token id, so the decoder has to return a
      // single row of scores.
      uint32_t best_key = 0;
      for (size_t i = 0; i < v.size(); ++i) {
        const uint32_t key = total_order_key(v[i]);
        // Of equal scores the last one wins, because of the >=.
        if (i == 0 || key >= best_key) best_key = key, next = uint32_t(i);
      }
    }
    if (!has_k) return std::unexpected("code-formula: new_k missing");
    if (!has_v) return std::unexpected("code-formula: new_v missing");
    // Moved out because the run's results go away at the end of this step while the next step
    // needs the caches.
    k_cache = std::move((*r)[1]);
    v_cache = std::move((*r)[2]);
    if (next == kCodeFormulaEndToken) break;
    generated.push_back(next);
    const int64_t one[] = {int64_t(next)};
    auto step = embed_tokens(one);
    if (!step) return std::unexpected(step.error());
    current = std::move(*step);
    // After a prompt of 1000 tokens (0 to 999) the first generated token gets position 1000, the
    // next 1001.
    positions.assign(1, int64_t(n + s));
  }
  auto text = tokenizer_.decode(generated);
  if (!text) return std::unexpected("code-formula: decode: " + text.error());
  return std::move(*text);
}

std::expected<std::string, std::string> CodeFormulaOnnx::recognize(const render::PageImage& crop, bool formula) {
  // A debugging aid: a failed write is ignored and does not stop the recognition.
  if (auto dir = vellith::env_string("VELLITH_ENRICH_DEBUG"); dir && !dir->empty())
    (void)render::write_png(crop, fmt::format("{}/lib_crop_{}.png", *dir, g_debug_crops++));
  const CodeFormulaGrid grid = code_formula_grid(crop.width, crop.height);
  std::vector<float> pixels = code_formula_pixels(crop, grid);
  const int64_t shape[] = {int64_t(grid.images()), 3, 512, 512};
  auto t = onnx::borrowed_tensor(pixels.data(), pixels.size(), shape, &vision_);
  if (!t) return std::unexpected("code-formula: vision input: " + t.error());
  const onnx::NamedInput in[] = {{"pixel_values", &*t}};
  const std::string out[] = {"image_features"};
  auto r = onnx::run_session(vision_, in, out);
  if (!r) return std::unexpected("code-formula: vision: " + r.error());
  if (r->front().element_type() != onnx::ElementType::Float)
    return std::unexpected("code-formula: vision output: not f32 values");
  const auto f = r->front().floats();
  const std::vector<float> features(f.begin(), f.end());
  auto text = decode_prompt(grid, features, formula);
  if (!text) return std::unexpected(text.error());
  return clean_code_formula_output(*text);
}

// All three parts are looked for before anything is opened, so a missing file is reported without
// the cost of loading the others. The order of the stems must match the constructor's vision,
// embed and decoder arguments.
std::expected<std::unique_ptr<pipeline::CodeFormulaModel>, std::string> load_code_formula_model(int intra_threads) {
  const std::string dir = code_formula_model_dir();
  const char* stems[] = {"vision", "embed", "decoder_kv"};
  for (const char* stem : stems)
    if (std::string p = code_formula_part_path(dir, stem); !file_exists(p))
      return std::unexpected(
          fmt::format("CodeFormula model not found ({}); code/formula enrichment skipped. Run "
                      "scripts/install/download_dependencies.sh.",
                      p));
  auto tokenizer = BpeTokenizer::load(dir + "/tokenizer.json");
  if (!tokenizer) return std::unexpected("CodeFormula tokenizer: " + tokenizer.error());
  std::vector<onnx::Session> sessions;
  for (const char* stem : stems) {
    // A thread count of zero or less becomes 1, which also keeps a negative number from turning
    // into a huge unsigned one.
    auto s = load_code_formula_session(unsigned(std::max(intra_threads, 1)), code_formula_part_path(dir, stem));
    if (!s) return std::unexpected(std::string());  // already reported
    sessions.push_back(std::move(*s));
  }
  return std::make_unique<CodeFormulaOnnx>(std::move(*tokenizer), std::move(sessions[0]), std::move(sessions[1]),
                                           std::move(sessions[2]));
}

// Repeated calls register the loader once; the callback sets only its own entry of the stages.
void register_code_formula_stage() {
  static std::once_flag once;
  std::call_once(once, [] {
    pipeline::register_pipeline_stages(
        [](pipeline::PipelineStages& s) { s.load_code_formula_model = load_code_formula_model; });
  });
}

}  // namespace vellith::pdf::ocr
