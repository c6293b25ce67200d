#include "base/data_dir.h"

#include "base/env.h"

namespace base {
namespace fs = std::filesystem;

namespace {

// An absolute, non-empty value of the variable.
std::optional<fs::path> absolute_var(std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::expected<fs::path, std::string> data_dir() {
  // HOME stands in for the Windows profile folder; APPDATA is kept first for parity.
  if (auto a = absolute_var("APPDATA")) return *a / "Zeltoria";
  if (auto x = absolute_var("XDG_DATA_HOME")) return *x / "Zeltoria";
  if (auto h = absolute_var("HOME")) return *h / ".local" / "share" / "Zeltoria";
  return std::unexpected(std::string("failed to resolve application data directory"));
}

std::string expand_user_path(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  if (path.size() > 1 && path[1] != '/') return std::string(path);
  auto home = env("HOME");
  if (!home || home->empty()) return std::string(path);
  std::string out = *home;
  if (path.size() > 1) {
    while (!out.empty() && out.back() == '/') out.pop_back();
    out.append(path.substr(1));
  }
  return out;
}

}  // namespace base
