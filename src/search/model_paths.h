// The local model settings of the shell state file (desktop-shell.json in the data folder):
// the configured embedding model, tokenizer and vector extension. Read at each call; a file
// that is missing or does not parse means nothing is configured.
#pragma once

#include <optional>
#include <string>

namespace zelto::search {

struct LocalModelPaths {
  std::optional<std::string> ort_model_path, ort_tokenizer_path, sqlite_vec_path;
};

LocalModelPaths load_local_model_paths();

}  // namespace zelto::search
