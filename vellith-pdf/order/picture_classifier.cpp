/*
 * Classifies the picture regions of a page with an ONNX model and stores ranked labels with their
 * probabilities. The model is loaded on first need into a slot shared between calls, and a failed
 * load is remembered, so that slot never tries again. Each picture is resized, normalised, run
 * through the session and ranked by softmax. The slot's mutex is held during both loading and
 * inference, so work on one slot runs one call at a time. Load and inference failures are mostly
 * reported on standard error, and the picture is left without classes.
 */
#include "vellith-pdf/order/picture_classifier.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

#include "vellith-onnx/session.h"
#include "vellith-pdf/assembly/pictures.h"
#include "vellith-pdf/layout/detections.h"
#include "vellith-pdf/layout/model.h"
#include "vellith/env.h"

namespace vellith::pdf::order {

namespace {

// The position is the index of the model's score for that class; moving an entry would attach
// wrong labels to the scores.
constexpr std::array<std::string_view, 26> kLabels = {"logo",
                                                      "photograph",
                                                      "icon",
                                                      "engineering_drawing",
                                                      "line_chart",
                                                      "bar_chart",
                                                      "other",
                                                      "table",
                                                      "flow_chart",
                                                      "screenshot_from_computer",
                                                      "signature",
                                                      "screenshot_from_manual",
                                                      "geographical_map",
                                                      "pie_chart",
                                                      "page_thumbnail",
                                                      "stamp",
                                                      "music",
                                                      "calendar",
                                                      "qr_code",
                                                      "bar_code",
                                                      "full_page_image",
                                                      "scatter_plot",
                                                      "chemistry_structure",
                                                      "topographical_map",
                                                      "crossword_puzzle",
                                                      "box_plot"};

// Both the resize target and the tensor shape use this side, so the two stay in step.
constexpr int kSide = 224;
// Per channel (R, G, B). The std values are the square roots of 0.229, 0.224 and 0.225 and are
// deliberate: the model was trained with these, so they must stay exactly as they are.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.47853944f, 0.4732864f, 0.47434163f};

// Maps a float to an integer whose order is total, NaN included, as a sort comparison needs.
// Negative values have all bits but the sign flipped, because a larger magnitude must sort lower:
// -1 becomes 0xC07FFFFF and -2 becomes 0xBFFFFFFF, which is smaller as a signed number.
int32_t total_key(float v) {
  int32_t i = std::bit_cast<int32_t>(v);
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}

void warn(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

}  // namespace

// An index past the table gives "other", so a model with more outputs than labels causes no read
// out of bounds.
std::string_view picture_class_label(size_t i) { return i < kLabels.size() ? kLabels[i] : "other"; }

std::string picture_classifier_path() {
  return layout::resolve_model_path("VELLITH_PICTURE_CLASSIFIER_ONNX", ".models/picture_classifier.onnx",
                                    ".models/picture_classifier_int8.onnx");
}

// An unset variable or a zero falls through to the hardware count, which the standard lets be 0
// when unknown; the result is therefore at least 1.
size_t enrichment_threads() {
  if (auto n = vellith::env_usize("VELLITH_PDF_THREADS"); n && *n) return size_t(*n);
  return std::max(1u, std::thread::hardware_concurrency());
}

// Returns null on any failure. The builder is moved from step to step, so after each step only the
// newest result may be used.
std::unique_ptr<onnx::Session> load_picture_classifier(size_t intra_threads) {
  const std::string path = picture_classifier_path();
  std::error_code ec;
  // The file's metadata must be readable; nothing else is tried when it is not.
  if (!std::filesystem::exists(path, ec) || ec) {
    warn(
        fmt::format("vellith-pdf: picture classifier model not found ({}); picture classification skipped. Run "
                    "scripts/install/download_dependencies.sh.",
                    path));
    return nullptr;
  }
  auto builder = onnx::new_session_builder();
  if (!builder) {
    warn("vellith-pdf: picture classifier: " + builder.error());
    return nullptr;
  }
  // The limit of 65536 keeps the conversion to int in range for huge configured values.
  if (!builder->set_intra_threads(int(std::min<size_t>(intra_threads, 1 << 16)))) return nullptr;
  auto configured = onnx::configure_session_builder(std::move(*builder));
  if (!configured) {
    warn("vellith-pdf: picture classifier: " + configured.error());
    return nullptr;
  }
  auto capped = onnx::ort_optimization_cap(std::move(*configured));
  if (!capped) {
    warn("vellith-pdf: picture classifier: " + capped.error());
    return nullptr;
  }
  auto session = onnx::commit_session_direct(std::move(*capped), path);
  if (!session) {
    warn(fmt::format("vellith-pdf: picture classifier load {}: {}", path, session.error()));
    return nullptr;
  }
  return std::make_unique<onnx::Session>(std::move(*session));
}

// Softmax over the scores, then a sort from most to least likely. An empty input gives an empty
// list.
std::vector<PictureClass> rank_picture_classes(std::span<const float> logits) {
  // Subtracting the largest score makes the greatest exponent 0, so exp cannot overflow. Scores of
  // 1000 and 999 become 1 and about 0.368, then about 0.73 and 0.27 after division by the sum. NaN
  // is skipped in this search but still reaches the sum.
  float m = -std::numeric_limits<float>::infinity();
  for (float v : logits)
    if (!std::isnan(v) && v > m) m = v;
  std::vector<float> e(logits.size());
  // Negative zero is the neutral element of float addition, so the starting value leaves no trace
  // in the sum.
  float s = -0.0f;
  for (size_t i = 0; i < logits.size(); ++i) s += e[i] = std::exp(logits[i] - m);
  std::vector<PictureClass> out;
  out.reserve(logits.size());
  for (size_t i = 0; i < logits.size(); ++i) out.push_back({std::string(picture_class_label(i)), e[i] / s});
  // The stable sort keeps equal probabilities in class index order, which makes the ranking
  // repeatable.
  std::stable_sort(out.begin(), out.end(), [](const PictureClass& a, const PictureClass& b) {
    return total_key(a.second) > total_key(b.second);
  });
  return out;
}

std::expected<std::vector<PictureClass>, std::string> classify_pictures(const onnx::Session& session,
                                                                        const render::PageImage& picture) {
  const render::PageImage sized =
      (picture.width == kSide && picture.height == kSide) ? picture : layout::resize_triangle(picture, kSide, kSide);
  constexpr size_t plane = size_t(kSide) * kSide;
  std::vector<float> input(3 * plane, 0.0f);
  // Turns interleaved RGB bytes into three separate planes. Green of pixel 1 is byte 4 and lands
  // at 50176 + 1; a red byte of 255 becomes (1 - 0.485) / 0.4785, about 1.08. If the pixel buffer
  // is too short, the remaining inputs stay 0.
  for (size_t k = 0; k < plane && 3 * k + 2 < sized.rgb.size(); ++k)
    for (int c = 0; c < 3; ++c) input[c * plane + k] = (float(sized.rgb[3 * k + c]) / 255.0f - kMean[c]) / kStd[c];
  // A batch of one picture, then channels, rows and columns, matching the plane order filled
  // above.
  const int64_t shape[] = {1, 3, kSide, kSide};
  auto tensor = onnx::borrowed_tensor(input.data(), input.size(), shape, &session);
  if (!tensor) return std::unexpected("picture classifier: input: " + tensor.error());
  const onnx::NamedInput inputs[] = {{"input", &*tensor}};
  // Checked first because front() on an empty list is undefined. Only the first output is
  // requested from the model.
  if (session.output_names().empty()) return std::unexpected(std::string("picture classifier: output: no output"));
  const std::string first = session.output_names().front();
  auto outputs = onnx::run_session(session, inputs, std::span<const std::string>(&first, 1));
  if (!outputs) return std::unexpected("picture classifier: inference: " + outputs.error());
  // The element type must be confirmed before the scores are read as floats below.
  if (outputs->empty() || (outputs->front().element_type() != onnx::ElementType::Float))
    return std::unexpected(std::string("picture classifier: output: the scores are not f32 values"));
  return rank_picture_classes(outputs->front().floats());
}

std::optional<std::vector<PictureClass>> classify_document_pictures(PictureClassifierSlot& slot,
                                                                    const render::PageImage& picture) {
  // Held until the function returns, so neither the load nor the run overlaps with another call on
  // this slot.
  std::lock_guard lock(slot.mu);
  if (!slot.tried) {
    // Set before loading, so a missing or broken model is tried and reported once rather than for
    // each picture.
    slot.tried = true;
    slot.session = load_picture_classifier(enrichment_threads());
  }
  if (!slot.session) return std::nullopt;
  auto r = classify_pictures(*slot.session, picture);
  if (!r) {
    warn("vellith-pdf: picture classifier: " + r.error());
    return std::nullopt;
  }
  return std::move(*r);
}

void classify_page_pictures(PictureClassifierSlot& slot, std::span<const pipeline::LayoutCluster> clusters,
                            const pipeline::PipelinePage& page, std::span<pipeline::ClusterEnrichment> enrichment,
                            uint32_t page_index) {
  // Tested before the lock and the load, so pages without pictures neither wait for the mutex nor
  // bring the model into memory.
  if (std::none_of(clusters.begin(), clusters.end(), [](const auto& c) { return c.label == "picture"; })) return;
  // Taken once for the whole page. classify_document_pictures locks the same mutex, so it must not
  // be called from inside this loop.
  std::lock_guard lock(slot.mu);
  if (!slot.tried) {
    slot.tried = true;
    slot.session = load_picture_classifier(enrichment_threads());
  }
  if (!slot.session) return;
  // Clusters and enrichment correspond by index; entries beyond the shorter of the two are left
  // alone.
  for (size_t i = 0; i < clusters.size() && i < enrichment.size(); ++i) {
    const auto& c = clusters[i];
    if (c.label != "picture") continue;
    auto crop = assembly::crop_page_region(page, c.left, c.top, c.right, c.bottom, 2.0f);
    if (!crop) continue;
    auto r = classify_pictures(*slot.session, *crop);
    if (!r) {
      // The message counts pages from 1 while page_index counts from 0. A failure costs only this
      // picture, and the loop goes on with the next.
      warn(fmt::format("vellith-pdf: page {}: {}", page_index + 1, r.error()));
      continue;
    }
    enrichment[i].classes = std::move(*r);
  }
}

}  // namespace vellith::pdf::order
