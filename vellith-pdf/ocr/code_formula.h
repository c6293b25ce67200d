// Sessions of the code and formula model's parts ("vision", "embed", "decoder_kv"), opened
// straight from their files. A part that cannot be opened is reported on standard error and
// answered with none; the enrichment decides what a missing part means.
#pragma once

#include <filesystem>
#include <optional>

#include "vellith-onnx/session.h"

namespace vellith::pdf::ocr {

std::optional<onnx::Session> load_code_formula_session(unsigned intra_threads, std::filesystem::path model);

}  // namespace vellith::pdf::ocr
