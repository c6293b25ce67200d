// Where the embedding model is: the configured path (the settings' path handed in, then ZELTO_ORT_MODEL_PATH, then
// ORT_MODEL_PATH), then the data folder's "ort-models" folders and the program's own. Absolute
// paths only; never the working folder. Read anew at every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/model_paths.h"

namespace zelto::search {

std::optional<std::string> find_ort_model(const LocalModelPaths& configured);
// The ONNX Runtime library: ZELTO_ORT_DYLIB_PATH, ORT_DYLIB_PATH (both kept, trimmed), then
// "libonnxruntime.so.1" in the "ort-runtime" folders of the data folder and of the program, then the
// converter's own pack folder (.models/onnxruntime/). Never the working folder: a library found
// there would be code planted beside whatever file the user opened. Loads nothing.
std::optional<std::string> find_ort_runtime();
// Makes the process's one runtime load the library the finder names: when ORT_DYLIB_PATH is
// unset, sets it to the found path. Call at start-up, before any thread or model session.
void adopt_ort_runtime();
// The tokenizer: the configured one (else the three names beside the configured model), then
// ZELTO_ORT_TOKENIZER_PATH / ORT_TOKENIZER_PATH (else beside the environment's model, whose stem
// names the first file looked for), then the "ort-tokenizers" folders.
std::optional<std::string> find_ort_tokenizer(const LocalModelPaths& configured);
// For /m/mini.onnx: /m/mini.tokenizer.json, /m/mini.onnx.tokenizer.json, /m/tokenizer.json; none
// for a path without a folder.
std::vector<std::string> tokenizer_paths_beside_model(const std::string& model);
// The trimmed value of the first variable set (blank counts as unset).
std::optional<std::string> first_env_path(std::string_view first, std::string_view second);
// How well a listed file looks like an embedding model or its tokenizer; callers sort stably,
// highest first.
std::int64_t model_file_score(std::string_view path);
std::int64_t tokenizer_file_score(std::string_view path, const std::optional<std::string>& model);
// The first existing regular file of the list.
std::optional<std::string> first_existing_file(const std::vector<std::filesystem::path>& candidates);

}  // namespace zelto::search
