// The local model settings the user saved: the embedding model, its tokenizer and the vector
// extension. The command layer reads them from the settings and hands them in with each call;
// search never reads the settings file itself. An absent path means none was configured.
#pragma once

#include <optional>
#include <string>

namespace zelto::search {

struct LocalModelPaths {
  std::optional<std::string> ort_model_path, ort_tokenizer_path, sqlite_vec_path;
};

}  // namespace zelto::search
