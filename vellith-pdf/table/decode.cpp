#include "vellith-pdf/table/decode.h"

#include <chrono>

#include <fmt/format.h>

#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::table {

namespace {

unsigned __int128 since(std::chrono::steady_clock::time_point t0) {
  auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<unsigned __int128>(d < 0 ? 0 : d);
}

// The page's per-layer cross tensors, table after table along the first dimension.
std::expected<CrossTensors, std::string> concatenate_cross(const std::vector<TableEncoding>& encodings,
                                                           std::vector<std::vector<float>>& storage) {
  CrossTensors out;
  const auto& first = encodings.front().cross_layers;
  storage.resize(first.size());
  for (size_t k = 0; k < first.size(); ++k) {
    const std::string& name = first[k].first;
    std::vector<float>& values = storage[k];
    std::vector<int64_t> dims;
    for (size_t j = 0; j < encodings.size(); ++j) {
      if (k >= encodings[j].cross_layers.size())
        return std::unexpected(fmt::format("tableformer: {}: missing for table {}", name, j));
      const onnx::Value& v = encodings[j].cross_layers[k].second;
      auto shape = v.shape();
      if (v.element_type() != onnx::ElementType::Float || shape.size() != 4 || shape[0] != 1)
        return std::unexpected(fmt::format("tableformer: {}: unexpected shape {}", name, onnx::shape_text(shape)));
      if (j == 0) {
        dims = shape;
        values.reserve(v.element_count() * encodings.size());
      } else if (shape != dims) {
        return std::unexpected(fmt::format("tableformer: {}: unexpected shape {}", name, onnx::shape_text(shape)));
      }
      auto f = v.floats();
      values.insert(values.end(), f.begin(), f.end());
    }
    dims[0] = static_cast<int64_t>(encodings.size());
    auto t = onnx::borrowed_tensor(values.data(), values.size(), dims);
    if (!t) return std::unexpected(fmt::format("tableformer: {}: {}", name, t.error()));
    out.emplace_back(name, std::move(*t));
  }
  return out;
}

}  // namespace

std::expected<void, std::string> run_table_decode_steps(std::vector<TableDecodeState>& states, const BatchStep& step) {
  const size_t n = states.size();
  std::vector<uint64_t> current(n, otsl::kStart);
  std::vector<bool> active(n, true);
  size_t live = n;
  const bool timing = stage_timing_enabled();
  for (size_t iteration = 0; iteration < kMaxDecodeSteps && live > 0; ++iteration) {
    auto t0 = std::chrono::steady_clock::now();
    auto out = step(current);
    if (timing) record_stage_time("tf.decode_step", since(t0));
    if (!out) return std::unexpected(out.error());
    if (out->tags.size() < n || out->hidden.size() < n * kHiddenWidth)
      return std::unexpected(fmt::format("tableformer: decoder step gave {} tags and {} hidden values for {} tables",
                                         out->tags.size(), out->hidden.size(), n));
    for (size_t j = 0; j < n; ++j) {
      if (!active[j]) continue;
      std::span<const float> hidden(out->hidden.data() + j * kHiddenWidth, kHiddenWidth);
      if (push_table_tag(states[j], out->tags[j], hidden)) {
        current[j] = states[j].sequence.back();
      } else {
        active[j] = false;
        current[j] = otsl::kEnd;
        --live;
      }
    }
  }
  return {};
}

std::expected<void, std::string> run_one_table_decode_steps(TableDecodeState& state, const OneStep& step) {
  while (state.recorded_tags.size() < kMaxDecodeSteps) {
    auto out = time_stage("tf.decode_step", [&] { return step(state.sequence); });
    if (!out) return std::unexpected(out.error());
    if (!push_table_tag(state, out->first, out->second)) break;
  }
  return {};
}

BoxHeadRun box_head_of(const TableFormerModels& models, const TableEncoding& encoding) {
  return [&models, &encoding](std::span<const float> tag_h, size_t rows) -> std::expected<BoxHeadOutput, std::string> {
    const int64_t shape[] = {static_cast<int64_t>(rows), static_cast<int64_t>(kHiddenWidth)};
    auto t = onnx::borrowed_tensor(tag_h.data(), tag_h.size(), shape, &models.bbox_head);
    if (!t) return std::unexpected("tableformer: tag_h: " + t.error());
    const onnx::NamedInput in[] = {{"enc_out", &encoding.enc_out}, {"tag_h", &*t}};
    const std::string names[] = {"boxes", "classes"};
    auto out = time_stage("tf.bbox", [&] { return onnx::run_session(models.bbox_head, in, names); });
    if (!out) return std::unexpected("tableformer: bbox: " + out.error());
    if ((*out)[0].element_type() != onnx::ElementType::Float)
      return std::unexpected(std::string("tableformer: boxes: not a float tensor"));
    if ((*out)[1].element_type() != onnx::ElementType::Float)
      return std::unexpected(std::string("tableformer: classes: not a float tensor"));
    auto b = (*out)[0].floats();
    auto c = (*out)[1].floats();
    return BoxHeadOutput{std::vector<float>(b.begin(), b.end()), std::vector<float>(c.begin(), c.end())};
  };
}

std::expected<std::vector<TableStructure>, std::string> decode_table_structure(
    TableFormerModels& models, std::span<const render::PageImage> crops) {
  if (crops.empty()) return std::vector<TableStructure>{};
  std::vector<TableEncoding> encodings;
  encodings.reserve(crops.size());
  for (const auto& crop : crops) {
    auto e = run_tableformer_encoder(models, crop);
    if (!e) return std::unexpected(e.error());
    encodings.push_back(std::move(*e));
  }
  std::vector<std::vector<float>> storage;
  auto cross = concatenate_cross(encodings, storage);
  if (!cross) return std::unexpected(cross.error());
  auto states = new_table_decode_states(crops.size());
  auto empty = make_empty_caches(models.decoder, models.decoder_kind, crops.size());
  if (!empty) return std::unexpected(empty.error());
  DecoderCaches caches;
  auto looped = time_stage("tf.decode_loop", [&] {
    return run_table_decode_steps(states, [&](std::span<const uint64_t> tags) {
      return decode_table_structure_step(models, tags, *cross, caches, *empty);
    });
  });
  if (!looped) return std::unexpected(looped.error());
  std::vector<TableStructure> out;
  out.reserve(states.size());
  for (size_t j = 0; j < states.size(); ++j) {
    auto s = predict_table_cell_boxes(states[j], box_head_of(models, encodings[j]));
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

std::expected<TableStructure, std::string> decode_one_table(TableFormerModels& models, const render::PageImage& crop) {
  auto encoding = run_tableformer_encoder(models, crop);
  if (!encoding) return std::unexpected(encoding.error());
  TableDecodeState state;
  DecoderCaches caches;
  auto empty = make_empty_caches(models.decoder, models.decoder_kind, 1);
  if (!empty) return std::unexpected(empty.error());
  auto looped = time_stage("tf.decode_loop", [&] {
    return run_one_table_decode_steps(state, [&](std::span<const uint64_t> sequence) {
      return decode_one_table_step(models, sequence, *encoding, caches, *empty);
    });
  });
  if (!looped) return std::unexpected(looped.error());
  return predict_table_cell_boxes(state, box_head_of(models, *encoding));
}

}  // namespace vellith::pdf::table
