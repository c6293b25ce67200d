// Home expansion, the default runtime locations and the usage text.
#include <cstdlib>

#include "base/env.h"
#include "base/utf8.h"
#include "tools/asset_probe/asset_probe.h"

namespace asset_probe {

std::filesystem::path expand_home(std::string_view value) {
  if (value != "~" && !value.starts_with("~/")) return std::filesystem::path(std::string(value));
  const auto home = base::env("HOME");
  if (!home || !base::utf8::is_valid(*home)) return std::filesystem::path(std::string(value));
  std::filesystem::path expanded(*home);
  if (value == "~") return expanded;
  return expanded / std::string(value.substr(2));
}

std::vector<std::filesystem::path> default_runtime_candidates(const std::filesystem::path& checkout) {
  // 1. the run-time asset cache that scripts/setup fills in a checkout;
  // 2. the runtime bundled beside the desktop program's sources.
  return {
      checkout / ".deps" / "onnxruntime-node" / "bin" / "napi-v6" / "linux" / "x64" / "libonnxruntime.so.1",
      checkout / "src" / "app" / "resources" / "ort-runtime" / "libonnxruntime.so.1",
  };
}

std::optional<std::filesystem::path> checkout_of(const std::filesystem::path& executable) {
  std::error_code ec;
  for (auto dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::is_regular_file(dir / "CMakeLists.txt", ec) &&
        std::filesystem::is_directory(dir / "tools" / "asset_probe", ec))
      return dir;
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

std::string usage_text() {
  return "Usage: asset_probe --model <path> [--tokenizer <path>] [--runtime <path>]\n"
         "\n"
         "Options:\n"
         "--model <path>        Required ONNX model path\n"
         "--tokenizer <path>    Optional tokenizer.json path\n"
         "--runtime <path>      Optional libonnxruntime path; defaults to repo-known locations\n"
         "--help                Show this message\n";
}

}  // namespace asset_probe
