/*
 * Resolves names such as ".models/x" to files on disk. Both public functions walk the same
 * candidate list in order and take the first entry that exists; one tries the path as given
 * beforehand, the other accepts absolute candidates only.
 */
#include "vellith-onnx/models_dir.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "vellith/env.h"

namespace fs = std::filesystem;

namespace vellith {

namespace {
bool path_exists(const fs::path& p) {
  std::error_code ec;
  // The error_code overload keeps exists from throwing, so a path that cannot be examined counts
  // as absent.
  return fs::exists(p, ec) && !ec;
}

std::vector<fs::path> installed_candidates(const std::string& path) {
  std::vector<fs::path> out;
  constexpr std::string_view kPrefix = ".models/";
  if (path.starts_with(kPrefix))
    if (auto m = env_string("VELLITH_MODELS_DIR")) {
      std::error_code aec;
      // If making the root absolute fails, the variable's own text serves as root.
      fs::path root = fs::absolute(*m, aec);
      out.push_back((aec ? fs::path(*m) : root) / path.substr(kPrefix.size()));
    }
  std::error_code ec;
  fs::path self = fs::canonical("/proc/self/exe", ec);
  if (!ec) {
    fs::path d = self.parent_path();
    out.push_back(d / path);
    if (d.has_parent_path() && d.parent_path() != d) out.push_back(d.parent_path() / path);
  }
  return out;
}
}  // namespace

std::string models_dir_path(const std::string& path) {
  if (path_exists(path)) return path;
  for (const auto& c : installed_candidates(path))
    if (path_exists(c)) return c.string();
  return path;
}

std::optional<std::string> models_dir_path_installed(const std::string& path) {
  for (const auto& c : installed_candidates(path))
    if (c.is_absolute() && path_exists(c)) return c.string();
  return std::nullopt;
}

}  // namespace vellith
