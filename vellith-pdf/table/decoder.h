// One step of the tag decoder for the four decoder kinds, with the attention caches it keeps
// between steps: stacked cache values passed on by reference (kinds 2, 1, 0), per-layer caches in
// two host buffers the model writes into directly (kind 3), or per-layer caches kept bound in the
// runtime between steps (kind 3 with device caches; falls back to the host buffers when that
// fails before its first step).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vellith-onnx/extras.h"
#include "vellith-onnx/session.h"
#include "vellith-pdf/table/encoder.h"
#include "vellith-pdf/table/models.h"

namespace vellith::pdf::table {

inline constexpr size_t kDecoderLayers = 6;
inline constexpr size_t kCacheTensors = 2 * kDecoderLayers;
inline constexpr size_t kCacheRegionPerRow = 8 * 64 * 1024;  // 524,288 values

std::string cache_input_name(size_t i);

struct EmptyCaches {
  std::optional<onnx::Value> single;      // kind 0: [6, 0, 1, 512]
  std::optional<onnx::Value> key, value;  // other kinds: [6, rows, 8, 0, 64]
};
// Through the decoder session's own allocator.
std::expected<EmptyCaches, std::string> make_empty_caches(const onnx::Session& decoder, int decoder_kind, size_t rows);

struct HostLayerCaches {
  std::vector<float> a, b;         // 12 regions of rows x 524,288 values each
  std::vector<onnx::Value> empty;  // the zero-length caches of the first step
  size_t rows = 0, tokens = 0, region = 0;
  bool toggle = false;  // set: b holds the current caches
};

struct DeviceLayerCaches {
  onnx::IoBinding binding;
  std::vector<onnx::Value> previous;  // the last step's 12 cache outputs
  std::vector<onnx::Value> empty;
  size_t rows = 0, tokens = 0;
};

struct DecoderCaches {
  std::optional<onnx::Value> stacked_k, stacked_v;  // kind 0 keeps its one cache in stacked_k
  std::optional<HostLayerCaches> host;
  std::optional<DeviceLayerCaches> device;
};

using CrossTensors = std::vector<std::pair<std::string, onnx::Value>>;

struct StepOutput {
  std::vector<uint64_t> tags;  // one a row
  std::vector<float> hidden;   // the whole "hidden" output
};

// Kinds 3 and 2; every step of one decode passes the same rows, cross tensors and caches.
std::expected<StepOutput, std::string> decode_table_structure_step(TableFormerModels& models,
                                                                   std::span<const uint64_t> last_tags,
                                                                   const CrossTensors& cross, DecoderCaches& caches,
                                                                   const EmptyCaches& empty);

// One table, any kind; `sequence` starts with the start tag.
std::expected<std::pair<uint64_t, std::vector<float>>, std::string> decode_one_table_step(
    TableFormerModels& models, std::span<const uint64_t> sequence, const TableEncoding& encoding, DecoderCaches& caches,
    const EmptyCaches& empty);

// The greedy choice: one slice of scores a row, the largest in the total order, the later index
// winning ties.
std::expected<std::vector<uint64_t>, std::string> greedy_tags(std::span<const float> logits, size_t rows);

}  // namespace vellith::pdf::table
