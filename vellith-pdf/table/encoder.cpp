/*
 * Prepares one table crop, runs the encoder model on it and sorts the outputs into a TableEncoding
 * by name. The names requested depend on the decoder kind and on what the session declares, so an
 * output the model lacks is reported by the checks after the run. `wanted` ties the two halves
 * together: its order is also the order of the results.
 */
#include "vellith-pdf/table/encoder.h"

#include <algorithm>

#include "vellith-pdf/render/stage_timing.h"
#include "vellith-pdf/table/crop.h"

namespace vellith::pdf::table {

std::expected<TableEncoding, std::string> run_tableformer_encoder(const TableFormerModels& models,
                                                                  const render::PageImage& crop) {
  auto values = time_stage("tf.preprocess", [&] { return preprocess_table_image(crop); });
  if (!values) return std::unexpected("tableformer: input: " + values.error());
  const int64_t shape[] = {1, 3, kEncoderSide, kEncoderSide};
  // The tensor borrows the pixel values, so `values` has to stay alive until the encoder has run.
  auto image = onnx::borrowed_tensor(values->data(), values->size(), shape, &models.encoder);
  if (!image) return std::unexpected("tableformer: input: " + image.error());

  const bool per_layer = models.decoder_kind == 3 || models.decoder_kind == 2;
  const auto& declared = models.encoder.output_names();
  auto declares = [&](const std::string& n) {
    return std::find(declared.begin(), declared.end(), n) != declared.end();
  };
  std::vector<std::string> wanted;
  if (per_layer) {
    // Counting stops at the first undeclared number, so the names must run from 0 without gaps.
    // The cross_kt_ names go first, which the later check on the front entry relies on.
    for (const char* prefix : {"cross_kt_", "cross_v_"})
      for (int i = 0; declares(prefix + std::to_string(i)); ++i) wanted.push_back(prefix + std::to_string(i));
  } else {
    for (const char* n : {"cross_k", "cross_v"})
      if (declares(n)) wanted.emplace_back(n);
  }
  if (declares("enc_out")) wanted.emplace_back("enc_out");

  const onnx::NamedInput in[] = {{"image", &*image}};
  auto out = time_stage("tf.encoder", [&] { return onnx::run_session(models.encoder, in, wanted); });
  if (!out) return std::unexpected("tableformer: encode: " + out.error());
  auto take = [&](const std::string& name) -> std::optional<onnx::Value> {
    auto it = std::find(wanted.begin(), wanted.end(), name);
    if (it == wanted.end()) return std::nullopt;
    return (*out)[static_cast<size_t>(it - wanted.begin())];
  };
  TableEncoding enc;
  if (per_layer) {
    // Each name comes from `wanted` itself, so `take` finds it and the result can be dereferenced.
    for (const std::string& n : wanted)
      if (n != "enc_out") enc.cross_layers.emplace_back(n, *take(n));
    if (enc.cross_layers.empty() || !enc.cross_layers.front().first.starts_with("cross_kt_"))
      return std::unexpected(std::string("tableformer: encoder emitted no cross_kt_* outputs"));
  } else {
    for (const char* n : {"cross_k", "cross_v"}) {
      auto v = take(n);
      if (!v) return std::unexpected(std::string("tableformer: encoder output ") + n + " missing");
      (std::string_view(n) == "cross_k" ? enc.cross_k : enc.cross_v) = std::move(*v);
    }
  }
  auto e = take("enc_out");
  if (!e) return std::unexpected(std::string("tableformer: encoder output enc_out missing"));
  enc.enc_out = std::move(*e);
  return enc;
}

}  // namespace vellith::pdf::table
