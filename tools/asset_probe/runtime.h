// ONNX Runtime through its C API, loaded from a library path with dlopen (never linked).
//
// Contract: inspect_model() runs, in order, library load, environment, session options and
// session creation; the first failure is returned as its error text and the later steps are
// skipped. On success it returns the model's input names in order and the one-line rendering of
// the first output's value type (absent when the model has no output). Every runtime object is
// released before it returns. The library stays loaded for the life of the process.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace asset_probe {

struct ModelSignature {
  std::vector<std::string> input_names;
  std::optional<std::string> first_output_type;
};

std::expected<ModelSignature, std::string> inspect_model(const std::filesystem::path& runtime,
                                                         const std::filesystem::path& model);

}  // namespace asset_probe
