// Checks of the local embedding lane before it is used: the inspection of the runtime, model and
// tokenizer that discovery finds now, and the scan of a model repository folder that picks one
// model and one tokenizer to import. Both open a session on the model to read its input names
// and write nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/model_files.h"
#include "search/model_paths.h"

namespace zelto::search {

// "input"; "input_ids", "attention_mask"; or those and "token_type_ids": exactly, in order.
bool is_supported_input_signature(const std::vector<std::string>& names);
// The path's lowercase text ends with "tokenizer.json" (the file that can be imported).
bool is_tokenizer_json(std::string_view path);
// ... or with "tokenizer_config.json" (listed, never picked).
bool looks_like_tokenizer_json(std::string_view path);

// The regular files of the tree, depth first in listing order; depth 1 is the folder alone.
void collect_files_to_depth(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

struct OrtAssetInspection {
  bool ok = false;
  std::optional<std::string> model_path, tokenizer_path, runtime_path;
  std::vector<std::string> model_input_names;
  std::optional<std::string> model_output_shape, tokenizer_kind;
  bool auto_matched_tokenizer = true;
  std::vector<std::string> issues;
  std::string message;
};

struct OrtRepositoryScan {
  bool ok = false;
  std::string compatibility;  // "empty", "ready", "needs-tokenizer", "unsupported"
  std::string root_path;
  std::vector<std::string> model_candidates, tokenizer_candidates;
  std::optional<std::string> selected_model_path, selected_tokenizer_path;
  std::string message;
};

std::expected<OrtAssetInspection, std::string> inspect_ort_assets(const LocalModelPaths& configured);
std::expected<OrtRepositoryScan, std::string> scan_ort_repository_dir(const std::filesystem::path& root);

std::string inspection_json(const OrtAssetInspection& i);
std::string repository_scan_json(const OrtRepositoryScan& s);

}  // namespace zelto::search
