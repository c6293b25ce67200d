/*
 * Loads the page-layout model and runs it over pages, returning detections in input order.
 * load_layout_model picks a file and builds its session; predictions then go through
 * predict_layout_pages, which packs the pages into one tensor, runs the session and hands each
 * page's share of the output to the decoder. Wrappers add the per-page retry after a failed batch
 * and the full-precision pass. They update the LayoutModel without a lock, so one model must not
 * serve several threads at once.
 */
#include "vellith-pdf/layout/model.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "vellith-onnx/extras.h"
#include "vellith-onnx/models_dir.h"
#include "vellith-onnx/providers.h"
#include "vellith-pdf/render/stage_timing.h"
#include "vellith/env.h"

namespace vellith::pdf::layout {

namespace {

constexpr const char* kFp32Path = ".models/layout_vantle.onnx";
constexpr const char* kInt8Path = ".models/layout_vantle_int8.onnx";

// The error_code overload makes a failed lookup return false instead of throwing. The file itself
// is not opened.
bool metadata_readable(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st);
}

void write_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// Process-wide, so the batch refusal is printed once however many models hit it; whether to stop
// batching is kept per model in batch_rejected.
std::atomic<bool> g_batch_refusal_reported{false};

}  // namespace

std::string resolve_model_path(const char* env_name, const std::string& fp32_relative_path,
                               const std::string& int8_relative_path) {
  // An explicit path is returned unchecked, and so is the full-precision path below; a missing
  // file surfaces later in build_layout_session.
  if (auto explicit_path = vellith::env_string(env_name)) return *explicit_path;
  if (!vellith::env_flag("VELLITH_FP32") && !onnx::execution_provider_prefers_fp32()) {
    std::string p = vellith::models_dir_path(int8_relative_path);
    if (metadata_readable(p)) return p;
  }
  return vellith::models_dir_path(fp32_relative_path);
}

// Decides between a pinned and an open batch dimension in build_layout_session; it does not limit
// how many pages a caller passes to one run.
size_t layout_batch_size() {
  if (auto b = vellith::env_usize("VELLITH_PDF_LAYOUT_BATCH"); b && *b != 0) return static_cast<size_t>(*b);
  return onnx::execution_provider_is_cuda() ? 4 : 1;
}

std::expected<onnx::Session, std::string> build_layout_session(const std::string& path, int intra_threads) {
  if (!metadata_readable(path))
    return std::unexpected(fmt::format(
        "layout: model not found at {} — PDF/image conversion needs the ONNX models: fetch them with "
        "scripts/install/download_dependencies.sh from a vellith.lib checkout (the project's source repository), "
        "or set VELLITH_LAYOUT_ONNX. A digital PDF's embedded text layer converts without models in "
        "text-layer-only mode (CLI: --text-layer-only)",
        path));
  auto builder = onnx::new_session_builder();
  if (!builder) return std::unexpected("layout: builder: " + builder.error());
  // Zero or a negative count becomes 1 thread.
  if (auto r = builder->set_intra_threads(std::max(intra_threads, 1)); !r)
    return std::unexpected("layout: intra_threads: " + r.error());
  const size_t batch = layout_batch_size();
  // Pinned only for single-page runs, as a session fixed at 1 cannot take a larger batch; other
  // sizes leave the dimension open, so a shorter last batch still fits.
  if (batch == 1)
    if (auto r = onnx::add_free_dimension_override(*builder, "batch", 1); !r)
      return std::unexpected("layout: dimension override: " + r.error());
  auto configured = onnx::configure_session_builder(std::move(*builder));
  if (!configured) return std::unexpected("layout: " + configured.error());
  // The tag tells the two setups of one file apart: a pinned session must not stand in for a
  // dynamic one.
  auto session = onnx::commit_session_cached(std::move(*configured), path, batch == 1 ? "batch=1" : "batch=dyn");
  if (!session) return std::unexpected(fmt::format("layout: load {}: {}", path, session.error()));
  return session;
}

bool layout_model_file_present() {
  return metadata_readable(resolve_model_path("VELLITH_LAYOUT_ONNX", kFp32Path, kInt8Path));
}

std::expected<std::unique_ptr<LayoutModel>, std::string> load_layout_model(int intra_threads) {
  auto model = std::make_unique<LayoutModel>();
  model->path = resolve_model_path("VELLITH_LAYOUT_ONNX", kFp32Path, kInt8Path);
  if (stage_timing_enabled()) write_line("vellith-pdf: layout model: " + model->path);
  // A second-pass file is recorded only when no explicit path was given, the chosen file is not
  // already the full-precision one, and that file exists. Otherwise fp32_path stays empty, which
  // turns the second pass off.
  if (!vellith::env_string("VELLITH_LAYOUT_ONNX")) {
    std::string q = vellith::models_dir_path(kFp32Path);
    if (q != model->path && metadata_readable(q)) model->fp32_path = q;
  }
  auto session = build_layout_session(model->path, intra_threads);
  if (!session) return std::unexpected(session.error());
  model->session = std::move(*session);
  model->intra_threads = intra_threads;
  return model;
}

std::expected<std::vector<std::vector<LayoutCluster>>, std::string> predict_layout_pages(
    const onnx::Session& session, std::span<const LayoutPageInput> inputs) {
  std::vector<std::vector<LayoutCluster>> out;
  const size_t n = inputs.size();
  if (n == 0) return out;
  // One block holds all pages back to back; it is a local that outlives the tensor built over it
  // and the run.
  std::vector<float> buffer(n * kLayoutInputValues, 0.0f);
  for (size_t i = 0; i < n; ++i)
    fill_layout_input(inputs[i], std::span<float>(buffer.data() + i * kLayoutInputValues, kLayoutInputValues));
  const std::vector<int64_t> shape = {static_cast<int64_t>(n), 3, kLayoutSide, kLayoutSide};
  auto x = onnx::borrowed_tensor(buffer.data(), buffer.size(), shape, &session);
  if (!x) return std::unexpected("layout: input tensor: " + x.error());
  const onnx::NamedInput in[] = {{"pixel_values", &*x}};
  const std::string names[] = {"logits", "pred_boxes"};
  auto outputs = onnx::run_session(session, in, names);
  if (!outputs) return std::unexpected("layout: inference: " + outputs.error());
  const onnx::Value& logits = (*outputs)[0];
  const onnx::Value& boxes = (*outputs)[1];
  if (logits.element_type() != onnx::ElementType::Float)
    return std::unexpected(std::string("layout: extract logits: not a float tensor"));
  if (boxes.element_type() != onnx::ElementType::Float)
    return std::unexpected(std::string("layout: extract boxes: not a float tensor"));
  const auto dims = logits.shape();
  if (dims.size() < 3 || dims[1] < 0 || dims[2] < 0)
    return std::unexpected(fmt::format("layout: extract logits: shape {} is not [N, Q, C]", onnx::shape_text(dims)));
  const auto q = static_cast<size_t>(dims[1]), c = static_cast<size_t>(dims[2]);
  auto lv = logits.floats();
  auto bv = boxes.floats();
  // Keeps the subspans below in range. With Q = 300 and C = 17, page 1's logits start at 5100 and
  // its boxes at 1200.
  if (lv.size() < n * q * c) return std::unexpected(std::string("layout: extract logits: fewer values than N x Q x C"));
  if (bv.size() < n * q * 4) return std::unexpected(std::string("layout: extract boxes: fewer values than N x Q x 4"));
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    out.push_back(decode_layout_detections(lv.subspan(i * q * c, q * c), bv.subspan(i * q * 4, q * 4), q, c,
                                           inputs[i].page_width, inputs[i].page_height));
  return out;
}

std::expected<std::vector<std::vector<LayoutCluster>>, std::string> predict_layout_batch(
    LayoutModel& model, std::span<const LayoutPageInput> inputs) {
  // An empty or single-page call is no batch, so its failure must not mark the model as refusing
  // batches.
  if (inputs.size() < 2) return predict_layout_pages(model.session, inputs);
  if (!model.batch_rejected) {
    // Any error counts as a refusal, not just a shape mismatch; if the cause is not the batch
    // size, the per-page runs below meet it again and return it.
    auto all = predict_layout_pages(model.session, inputs);
    if (all) return all;
    if (!g_batch_refusal_reported.exchange(true))
      write_line(fmt::format(
          "vellith-pdf: layout model rejected a {}-page batch ({}); falling back to per-page inference (same output, "
          "lower throughput) — re-export with scripts/install/export_layout.py for batched layout, or set "
          "VELLITH_PDF_LAYOUT_BATCH=1",
          inputs.size(), all.error()));
    // Nothing here clears it, so later batches go straight to single pages.
    model.batch_rejected = true;
  }
  std::vector<std::vector<LayoutCluster>> out;
  out.reserve(inputs.size());
  for (const LayoutPageInput& input : inputs) {
    auto one = predict_layout_pages(model.session, std::span<const LayoutPageInput>(&input, 1));
    // One failing page fails the whole call, and the results of earlier pages are dropped.
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(one->front()));
  }
  return out;
}

std::expected<std::vector<LayoutCluster>, std::string> predict_layout_page(LayoutModel& model,
                                                                           const LayoutPageInput& input) {
  auto r = predict_layout_pages(model.session, std::span<const LayoutPageInput>(&input, 1));
  if (!r) return std::unexpected(r.error());
  return std::move(r->front());
}

// Three outcomes: an error, an empty optional when there is no full-precision file to try, or the
// page's detections, which may themselves be an empty list.
std::expected<std::optional<std::vector<LayoutCluster>>, std::string> predict_layout_with_fallback(
    LayoutModel& model, const LayoutPageInput& input) {
  if (!model.fp32_path) return std::optional<std::vector<LayoutCluster>>{};
  // Loaded on first need and kept for later pages. A failed load leaves it empty, so the next call
  // tries again.
  if (!model.fp32_session) {
    if (stage_timing_enabled()) write_line("vellith-pdf: loading fp32 layout fallback: " + *model.fp32_path);
    auto s = build_layout_session(*model.fp32_path, model.intra_threads);
    if (!s) return std::unexpected(s.error());
    model.fp32_session = std::move(*s);
  }
  auto r = predict_layout_pages(*model.fp32_session, std::span<const LayoutPageInput>(&input, 1));
  if (!r) return std::unexpected(r.error());
  return std::optional<std::vector<LayoutCluster>>(std::move(r->front()));
}

LayoutPageInput layout_page_input(const pipeline::LayoutInput& input) {
  // Positional, so it depends on the field order of LayoutPageInput. Only the image pointer is
  // passed on; the image must outlive the prediction.
  return LayoutPageInput{input.is_page_image, input.image, input.width, input.height};
}

std::expected<std::vector<std::vector<LayoutCluster>>, std::string> LayoutModel::predict_batch(
    std::span<const pipeline::LayoutInput> pages) {
  std::vector<LayoutPageInput> inputs;
  inputs.reserve(pages.size());
  for (const auto& p : pages) inputs.push_back(layout_page_input(p));
  return predict_layout_batch(*this, inputs);  // the driver times it as "layout.predict"
}

std::expected<std::optional<std::vector<LayoutCluster>>, std::string> LayoutModel::predict_full_precision(
    const pipeline::LayoutInput& page) {
  return predict_layout_with_fallback(*this, layout_page_input(page));
}

}  // namespace vellith::pdf::layout
