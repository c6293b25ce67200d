/*
 * Finds line crops that are upside down and turns them in place, so that recognition gets upright
 * pixels. The slot check loads the model on first need, then runs the classifier over all crops
 * and turns the flagged ones. The classifier takes the crops in batches ordered by aspect ratio,
 * writes each as a fixed-size planar block into one tensor, and stores each verdict under the
 * crop's own index, so the sorting never shows in the result. The slot's mutex guards the load
 * state and stays locked while the crops are classified and turned.
 */
#include "vellith-pdf/ocr/textline_orientation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <compare>
#include <filesystem>

#include <fmt/format.h>

#include "base/env.h"
#include "vellith-onnx/models_dir.h"
#include "vellith-pdf/ocr/detect.h"
#include "vellith-pdf/ocr/util.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::ocr {

namespace {
constexpr uint32_t kW = 160, kH = 80;
constexpr size_t kPlane = size_t(kW) * kH;
constexpr size_t kBatch = 6;
}  // namespace

std::expected<TextlineOrientationModel, std::string> load_textline_orientation() {
  std::string path = base::env_string("VELLITH_OCR_TEXTLINE_ORI_ONNX").value_or("");
  if (path.empty()) path = vellith::models_dir_path(".models/ocr_textline_ori.onnx");
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // A path that cannot be queried is reported the same way as a missing file. Checking here gives
  // the caller's warning a plain path instead of a session error.
  if (ec || !std::filesystem::exists(path, ec))
    return std::unexpected(fmt::format("text-line orientation model not found at {}", path));
  auto b = onnx::new_session_builder();
  if (!b) return std::unexpected(fmt::format("ocr-cls: builder: {}", b.error()));
  if (auto r = b->set_intra_threads(1); !r)
    return std::unexpected(fmt::format("ocr-cls: intra_threads: {}", r.error()));
  auto c = onnx::configure_session_builder(std::move(*b));
  if (!c) return std::unexpected(fmt::format("ocr-cls: {}", c.error()));
  auto s = onnx::commit_session_cached(std::move(*c), path, "textline_ori");
  if (!s) return std::unexpected(fmt::format("ocr-cls: load {}: {}", path, s.error()));
  // The next statement takes element 0, so a model without inputs has to be turned away first.
  if (s->input_names().empty())
    return std::unexpected(fmt::format("ocr-cls: load {}: the model declares no input", path));
  // The name is copied out before the session it comes from is moved into the result.
  std::string name = s->input_names()[0];
  return TextlineOrientationModel{std::move(*s), std::move(name)};
}

std::vector<std::vector<size_t>> orientation_batches(std::span<const PageImage> crops) {
  std::vector<size_t> order(crops.size());
  std::vector<float> ratio(crops.size());
  for (size_t i = 0; i < crops.size(); ++i) {
    order[i] = i;
    // A crop of height 0 is divided by 1 instead, so no ratio is infinite or NaN.
    ratio[i] = float(crops[i].width) / float(crops[i].height ? crops[i].height : 1);
  }
  // Crops of equal ratio keep their input order, which makes the batches repeatable.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return std::strong_order(ratio[a], ratio[b]) < 0; });
  std::vector<std::vector<size_t>> out;
  // The last batch takes what is left: 13 crops give batches of 6, 6 and 1. No crops give no
  // batches.
  for (size_t k = 0; k < order.size(); k += kBatch)
    out.emplace_back(order.begin() + long(k), order.begin() + long(std::min(order.size(), k + kBatch)));
  return out;
}

std::vector<float> prepare_orientation_input(const PageImage& crop) {
  std::vector<float> out(3 * kPlane, 0.0f);
  if (!crop.width || !crop.height) return out;
  // The crop is scaled to height 80 and its width follows, up to 160. A 100x100 crop becomes 80
  // wide and leaves columns 80 to 159 at zero; a 300x100 crop would need 240 and is squeezed to
  // 160.
  const float want = std::ceil(float(crop.width) / float(crop.height) * float(kH));
  const uint32_t tw = std::clamp<uint32_t>(sat_u32(want), 1, kW);
  const PageImage r = resize_for_detector(crop, tw, kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < tw; ++x) {
      const uint8_t* px = &r.rgb[(size_t(y) * tw + x) * 3];
      // The source row is tw pixels wide but the target row is always kW wide, so the two offsets
      // differ whenever the crop is padded.
      const size_t at = size_t(y) * kW + x;
      out[at] = float(px[2]) / 127.5f - 1.0f;
      out[kPlane + at] = float(px[1]) / 127.5f - 1.0f;
      out[2 * kPlane + at] = float(px[0]) / 127.5f - 1.0f;
    }
  return out;
}

std::expected<std::vector<bool>, std::string> classify_textline_orientation(const TextlineOrientationModel& model,
                                                                            std::span<const PageImage> crops) {
  // Starts as all false and is filled through the original crop indices, not in batch order.
  std::vector<bool> flags(crops.size(), false);
  for (const auto& batch : orientation_batches(crops)) {
    std::vector<float> t;
    t.reserve(batch.size() * 3 * kPlane);
    for (size_t c : batch) {
      auto one = prepare_orientation_input(crops[c]);
      t.insert(t.end(), one.begin(), one.end());
    }
    const int64_t shape[] = {int64_t(batch.size()), 3, kH, kW};
    auto v = onnx::borrowed_tensor(t.data(), t.size(), shape, &model.session);
    if (!v) return std::unexpected(fmt::format("ocr-cls: input: {}", v.error()));
    const onnx::NamedInput in[] = {{model.input_name, &*v}};
    const std::string outs[] = {model.session.output_names().empty() ? std::string() : model.session.output_names()[0]};
    auto r = onnx::run_session(model.session, in, outs);
    if (!r) return std::unexpected(fmt::format("ocr-cls: run: {}", r.error()));
    if (r->empty() || (*r)[0].element_type() != onnx::ElementType::Float)
      return std::unexpected(std::string("ocr-cls: output: the first output is not a float tensor"));
    const auto shp = (*r)[0].shape();
    if (shp.size() < 2 || shp[1] != 2)
      return std::unexpected(fmt::format("ocr-cls: unexpected output shape {}", onnx::shape_text(shp)));
    const auto vals = (*r)[0].floats();
    // The loop below reads two scores per crop, so a shorter output has to fail here.
    if (vals.size() < 2 * batch.size())
      return std::unexpected(fmt::format("ocr-cls: output: {} scores for {} crops", vals.size(), batch.size()));
    for (size_t k = 0; k < batch.size(); ++k) {
      const float s0 = vals[2 * k], s1 = vals[2 * k + 1];
      // Scores of 0.05 and 0.95 flag the crop; 0.15 and 0.85 leave it as it is. A NaN score makes
      // a comparison false and so never turns a crop.
      flags[batch[k]] = s1 > s0 && s1 > 0.9f;
    }
  }
  return flags;
}

void turn_half(PageImage& img) {
  // Reversing the pixel order turns the image by 180 degrees: in a 3x2 image pixel 0 swaps with 5,
  // 1 with 4 and 2 with 3. With an odd count the middle pixel stays. An empty image starts with j
  // at 0, because n - 1 would wrap round.
  const size_t n = size_t(img.width) * img.height;
  for (size_t i = 0, j = n ? n - 1 : 0; i < j; ++i, --j)
    for (int c = 0; c < 3; ++c) std::swap(img.rgb[i * 3 + size_t(c)], img.rgb[j * 3 + size_t(c)]);
}

std::expected<void, std::string> check_textline_orientation(TextlineOrientationSlot& slot,
                                                            std::vector<PageImage>& crops) {
  if (crops.empty()) return {};
  std::lock_guard l(slot.mu);
  if (!slot.tried) {
    // Set before the load, so a failed load is not tried again for this slot.
    slot.tried = true;
    auto m = load_textline_orientation();
    if (m) {
      slot.model = std::move(*m);
    } else {
      // Shared by all slots, so several engines without the model still give one warning.
      static std::atomic<bool> warned{false};
      if (!warned.exchange(true))
        warn_line(
            fmt::format("warning: {}; text lines are cropped and turned upright but not checked for 180° (run "
                        "scripts/install/download_dependencies.sh)",
                        m.error()));
    }
  }
  if (!slot.model) return {};
  auto flags = time_stage("ocr.cls", [&] { return classify_textline_orientation(*slot.model, crops); });
  // Nothing has been turned yet at this point, so on an error the caller's crops are unchanged.
  if (!flags) return std::unexpected(flags.error());
  for (size_t i = 0; i < crops.size(); ++i)
    if ((*flags)[i]) turn_half(crops[i]);
  return {};
}

}  // namespace vellith::pdf::ocr
