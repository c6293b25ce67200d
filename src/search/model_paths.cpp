/*
 * Reads the saved local model paths from desktop-shell.json in the data folder, under
 * aiProviders.local. A missing folder or file, or JSON that does not parse, leaves all the paths
 * unset instead of raising an error.
 */
#include "search/model_paths.h"

#include "base/data_dir.h"
#include "base/files.h"
#include "base/json.h"
#include "base/unicode_space.h"

namespace zelto::search {

LocalModelPaths load_local_model_paths() {
  LocalModelPaths out;
  auto dir = base::data_dir();
  if (!dir) return out;
  auto text = base::read_file(*dir / "desktop-shell.json");
  if (!text) return out;
  auto tree = base::json::parse(*text);
  if (!tree) return out;
  const auto* providers = tree->find("aiProviders");
  const auto* local = providers ? providers->find("local") : nullptr;
  // A missing key, a value that is no string and a blank string all count as not configured.
  auto pick = [&](const char* key) -> std::optional<std::string> {
    const auto* v = local ? local->find(key) : nullptr;
    if (!v || !v->is_string() || !base::has_non_space(v->as_string())) return std::nullopt;
    return v->as_string();  // used as stored
  };
  out.ort_model_path = pick("ortModelPath");
  out.ort_tokenizer_path = pick("ortTokenizerPath");
  out.sqlite_vec_path = pick("sqliteVecPath");
  return out;
}

}  // namespace zelto::search
