// The table-structure model set: an image encoder, an autoregressive OTSL tag decoder and a
// cell-box head. Finds the three files, builds a session for each, and reads from the decoder's
// declared inputs which decoding protocol it speaks (kinds 0 to 3).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "vellith-onnx/session.h"

namespace vellith::pdf::table {

struct TableFormerPaths {
  std::string encoder, decoder, bbox;
};

struct TableFormerModels {
  onnx::Session encoder;       // memory pattern on
  onnx::Session decoder;       // memory pattern off, one thread
  onnx::Session bbox_head;     // memory pattern off
  bool batched = false;        // a page's tables share each decoder step
  bool device_caches = false;  // kind 3: caches bound between steps; cleared for good on failure
  int decoder_kind = 0;
};

TableFormerPaths load_tableformer_models();

// Kind from the decoder's input names: 3 "cache_kt_0", 2 "cross_kt_0", 1 "cache_k", else 0.
int decoder_kind_of(const onnx::Session& decoder);

std::expected<onnx::Session, std::string> build_tableformer_session(const std::string& path, bool memory_pattern,
                                                                    int intra_threads);

// None when the files are missing (one line per process), a file fails to load (one line per
// process naming the file and the runtime's error) or the set is inconsistent (one line).
std::optional<TableFormerModels> build_tableformer_decoder(int intra_threads);

}  // namespace vellith::pdf::table
