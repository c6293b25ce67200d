// One table's encoder run: the crop as the normalised 448 x 448 input, and the encoder outputs
// the decoder kind needs (per-layer cross tensors for kinds 3 and 2, stacked ones for 1 and 0).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vellith-onnx/session.h"
#include "vellith-pdf/render/render.h"
#include "vellith-pdf/table/models.h"

namespace vellith::pdf::table {

struct TableEncoding {
  onnx::Value enc_out;
  std::vector<std::pair<std::string, onnx::Value>> cross_layers;  // cross_kt_0.., then cross_v_0..
  std::optional<onnx::Value> cross_k, cross_v;
};

std::expected<TableEncoding, std::string> run_tableformer_encoder(const TableFormerModels& models,
                                                                  const render::PageImage& crop);

}  // namespace vellith::pdf::table
