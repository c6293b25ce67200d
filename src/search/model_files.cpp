/*
 * Finds the embedding model, its tokenizer and the ONNX Runtime library on disk, and rates how
 * well a file name fits. Each finder builds one list of candidate paths, explicit settings first
 * and asset folders after them, and first_existing_file takes the first absolute path that is a
 * regular file. The position in that list is the whole precedence rule, so moving a push_back
 * changes which file wins. A setting that names a vanished file is passed over and the search goes
 * on. The two score functions take no part in this; they rank files listed elsewhere.
 */
#include "search/model_files.h"

#include <unistd.h>

#include <cstdlib>

#include "base/data_dir.h"
#include "base/env.h"
#include "search/text.h"
#include "vellith-onnx/models_dir.h"

namespace zelto::search {
namespace fs = std::filesystem;
namespace {

// Order matters: within each asset folder the earlier name is tried first.
constexpr std::string_view kModelNames[] = {"mini_hash_embed.onnx", "all-MiniLM-L6-v2.onnx", "model.onnx"};
constexpr std::string_view kTokenizerNames[] = {"mini_hash_embed.tokenizer.json", "tokenizer.json"};

// The extension test is case-sensitive and looks after the last dot: "a.tokenizer.json" has
// "json", "a.ONNX" does not have "onnx", and a bare ".onnx" has none.
bool regular_with_extension(const fs::path& p, std::string_view ext) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == ext;
}

// The named files of a folder first, then every other file of the extension as listed.
void folder_pass(const fs::path& folder, const std::vector<std::string>& names, std::string_view ext,
                 std::vector<fs::path>& out) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  for (const auto& n : names)
    if (regular_with_extension(folder / n, ext)) out.push_back(folder / n);
  // The listing order is unspecified, so the choice among several unnamed files is not fixed.
  // Named files are met a second time here, which is harmless because the first occurrence wins.
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (regular_with_extension(it->path(), ext)) out.push_back(it->path());
}

// Resolves the running program through the Linux /proc link, so the result does not depend on the
// working folder.
std::optional<fs::path> executable_folder() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// The model and tokenizer folders below each base, in their order of precedence.
std::vector<fs::path> asset_folders(std::string_view leaf) {
  std::vector<fs::path> folders;
  if (auto d = base::data_dir()) {
    folders.push_back(*d / "resources" / leaf);
    folders.push_back(*d / leaf);
  }
  // For /opt/app/bin/prog and the leaf "ort-models" this adds /opt/app/bin/ort-models,
  // /opt/app/bin/resources/ort-models and /opt/app/Resources/ort-models, all after the data
  // folder's own.
  if (auto x = executable_folder()) {
    folders.push_back(*x / leaf);
    folders.push_back(*x / "resources" / leaf);
    if (x->has_parent_path()) folders.push_back(x->parent_path() / "Resources" / leaf);
  }
  return folders;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace

std::optional<std::string> find_ort_runtime() {
  std::vector<fs::path> candidates;
  for (auto name : {"ZELTO_ORT_DYLIB_PATH", "ORT_DYLIB_PATH"})
    if (auto v = base::env_string(name)) candidates.emplace_back(*v);
  for (const auto& folder : asset_folders("ort-runtime")) candidates.push_back(folder / "libonnxruntime.so.1");
  if (auto p = vellith::models_dir_path_installed(".models/onnxruntime/libonnxruntime.so.1"))
    candidates.emplace_back(*p);
  return first_existing_file(candidates);
}

void adopt_ort_runtime() {
  // A value already present stays untouched. setenv is not safe beside threads that read the
  // environment, hence the rule to call this at start-up.
  if (base::env_string("ORT_DYLIB_PATH")) return;
  if (auto found = find_ort_runtime()) ::setenv("ORT_DYLIB_PATH", found->c_str(), 1);
}

std::optional<std::string> first_env_path(std::string_view first, std::string_view second) {
  if (auto v = base::env_string(first)) return v;
  return base::env_string(second);
}

std::vector<std::string> tokenizer_paths_beside_model(const std::string& model) {
  fs::path m(model);
  if (!m.has_parent_path()) return {};
  const std::string stem = m.has_stem() ? m.stem().string() : "model";
  const std::string name = m.has_filename() ? m.filename().string() : "model.onnx";
  const fs::path parent = m.parent_path();
  return {(parent / (stem + ".tokenizer.json")).string(), (parent / (name + ".tokenizer.json")).string(),
          (parent / "tokenizer.json").string()};
}

std::optional<std::string> find_ort_tokenizer(const LocalModelPaths& configured) {
  std::vector<fs::path> candidates;
  std::vector<std::string> names;
  // A configured tokenizer shuts out the files beside the configured model, even when its own path
  // does not exist; the search then moves on to the environment.
  if (configured.ort_tokenizer_path) {
    candidates.emplace_back(*configured.ort_tokenizer_path);
  } else if (configured.ort_model_path) {
    for (auto& p : tokenizer_paths_beside_model(*configured.ort_model_path)) candidates.emplace_back(p);
  }
  if (auto env = first_env_path("ZELTO_ORT_TOKENIZER_PATH", "ORT_TOKENIZER_PATH")) {
    candidates.emplace_back(*env);
  } else if (auto model = first_env_path("ZELTO_ORT_MODEL_PATH", "ORT_MODEL_PATH")) {
    for (auto& p : tokenizer_paths_beside_model(*model)) candidates.emplace_back(p);
    // With the environment's model at /m/bge.onnx, "bge.tokenizer.json" becomes the first name
    // looked for in each asset folder.
    auto stem = fs::path(*model).stem().string();
    if (!stem.empty()) names.push_back(stem + ".tokenizer.json");
  }
  for (auto n : kTokenizerNames) names.emplace_back(n);
  for (const auto& f : asset_folders("ort-tokenizers")) folder_pass(f, names, "json", candidates);
  return first_existing_file(candidates);
}

// "/r/onnx/model.onnx" gets 12 + 8 = 20, while "/r/bge/onnx/model_quantized.onnx" gets 8 + 6 - 2 =
// 12.
std::int64_t model_file_score(std::string_view path) {
  const std::string t = lowercase(path);
  std::int64_t score = 0;
  if (ends_with(t, "model.onnx")) score += 12;
  if (t.find("/onnx/") != std::string::npos) score += 8;
  for (std::string_view hint : {"embedding", "minilm", "bge", "gte"}) {
    if (t.find(hint) != std::string::npos) {
      score += 6;
      // Several hints in one path count once.
      break;
    }
  }
  if (t.find("quant") != std::string::npos) score -= 2;
  return score;
}

// For the model /m/mini.onnx, "/m/mini.tokenizer.json" gets 12 + 10 + 8 + 8 = 38 and
// "/m/tokenizer.json" gets 12 + 8 = 20. Folders are compared with their case, stems without.
std::int64_t tokenizer_file_score(std::string_view path, const std::optional<std::string>& model) {
  const std::string t = lowercase(path);
  std::int64_t score = 0;
  if (ends_with(t, "tokenizer.json")) score += 12;
  if (ends_with(t, ".tokenizer.json")) score += 10;
  if (model) {
    if (fs::path(path).parent_path() == fs::path(*model).parent_path()) score += 8;
    auto stem = fs::path(*model).stem().string();
    if (!stem.empty() && ends_with(t, lowercase(stem) + ".tokenizer.json")) score += 8;
  }
  return score;
}

std::optional<std::string> first_existing_file(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    // Relative paths are dropped here, for every finder at once; this is what keeps the working
    // folder out.
    if (c.is_absolute() && fs::is_regular_file(c, ec)) return c.string();
  }
  return std::nullopt;
}

std::optional<std::string> find_ort_model(const LocalModelPaths& configured) {
  std::vector<fs::path> candidates;
  std::vector<std::string> names;
  if (configured.ort_model_path) candidates.emplace_back(*configured.ort_model_path);
  std::optional<std::string> env = base::env_string("ZELTO_ORT_MODEL_PATH");
  if (!env) env = base::env_string("ORT_MODEL_PATH");
  if (env) {
    candidates.emplace_back(*env);
    // The file name of the environment's model is also tried first in each asset folder, so a
    // stale /old/bge.onnx can still lead to a bge.onnx there.
    auto name = fs::path(*env).filename().string();
    if (!name.empty()) names.push_back(name);
  }
  for (auto n : kModelNames) names.emplace_back(n);
  for (const auto& f : asset_folders("ort-models")) folder_pass(f, names, "onnx", candidates);
  return first_existing_file(candidates);
}

}  // namespace zelto::search
