#include "search/model_files.h"

#include <unistd.h>

#include "base/data_dir.h"
#include "base/env.h"
#include "search/model_paths.h"

namespace zelto::search {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kModelNames[] = {"mini_hash_embed.onnx", "all-MiniLM-L6-v2.onnx", "model.onnx"};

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
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (regular_with_extension(it->path(), ext)) out.push_back(it->path());
}

std::optional<fs::path> executable_folder() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::optional<std::string> first_existing_file(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    if (c.is_absolute() && fs::is_regular_file(c, ec)) return c.string();
  }
  return std::nullopt;
}

std::optional<std::string> find_ort_model() {
  std::vector<fs::path> candidates;
  std::vector<std::string> names;
  if (auto configured = load_local_model_paths().ort_model_path) candidates.emplace_back(*configured);
  std::optional<std::string> env = base::env_string("ZELTO_ORT_MODEL_PATH");
  if (!env) env = base::env_string("ORT_MODEL_PATH");
  if (env) {
    candidates.emplace_back(*env);
    auto name = fs::path(*env).filename().string();
    if (!name.empty()) names.push_back(name);
  }
  for (auto n : kModelNames) names.emplace_back(n);
  std::vector<fs::path> folders;
  if (auto d = base::data_dir()) {
    folders.push_back(*d / "resources" / "ort-models");
    folders.push_back(*d / "ort-models");
  }
  if (auto x = executable_folder()) {
    folders.push_back(*x / "ort-models");
    folders.push_back(*x / "resources" / "ort-models");
    if (x->has_parent_path()) folders.push_back(x->parent_path() / "Resources" / "ort-models");
  }
  for (const auto& f : folders) folder_pass(f, names, "onnx", candidates);
  return first_existing_file(candidates);
}

}  // namespace zelto::search
