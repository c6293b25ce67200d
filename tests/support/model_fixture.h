// Test support: the runtime from .deps, a temporary folder per test process, and the small
// layout and table models written by make_layout_table_models.py (python3-onnx) at test time.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/process.h"

namespace vellith::test {

inline std::filesystem::path model_test_root() {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  return std::filesystem::path(t ? t : "/tmp") / ("vellith-models-" + std::to_string(::getpid()));
}

// Sets the runtime path and a private graph cache; call before the first session is made.
inline bool prepare_model_environment() {
  std::filesystem::create_directories(model_test_root());
  setenv("ORT_DYLIB_PATH", ZELTO_DEPS_DIR "/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1", 1);
  setenv("VELLITH_GRAPH_CACHE_DIR", (model_test_root() / "graphs").c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(model_test_root(), ec);
  });
  return true;
}

// Writes the models (with the given decoder script, JSON) into `folder`; the error text or "".
inline std::string write_models(const std::filesystem::path& folder, const std::string& script_json = "{}") {
  std::filesystem::create_directories(folder);
  std::filesystem::path script = folder / "script.json";
  std::ofstream(script) << script_json;
  std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  base::ProcessOptions opts;
  opts.argv = {python, ZELTO_SOURCE_DIR "/tests/support/make_layout_table_models.py", folder.string(), script.string()};
  auto r = base::run_process(opts);
  if (!r) return "make_layout_table_models.py: " + r.error();
  if (!r->status.success()) return "make_layout_table_models.py failed (python3-onnx missing?): " + r->err;
  return "";
}

}  // namespace vellith::test
