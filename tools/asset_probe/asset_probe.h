// asset_probe: can this embedding model, tokenizer and ONNX Runtime library be loaded, and does
// the model take an input layout that the desktop embedding path supports?
//
// Contract:
// - run_asset_probe() is the whole program: it parses the arguments after the program name,
//   runs every check (one issue each, in a fixed order, none fatal), writes the usage text or the
//   report to `out`, the argument messages to `err`, and returns the exit code: 0 for help or a
//   report without issues, 1 for an argument error, 2 for a report with issues.
// - Nothing is written to disk and no inference is run; the runtime is loaded by path at run time.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace asset_probe {

struct AssetProbeReport {
  bool ok = false;
  std::string model_path;
  std::optional<std::string> tokenizer_path;
  std::optional<std::string> runtime_path;
  std::vector<std::string> model_input_names;
  std::optional<std::string> model_output_shape;
  std::optional<std::string> tokenizer_kind;
  bool supported_signature = false;
  std::vector<std::string> issues;
};

// "~" is HOME and "~/rest" is HOME joined with rest; without a HOME that is valid UTF-8, and for
// every other value, the value is kept as typed.
std::filesystem::path expand_home(std::string_view value);

// The fixed runtime locations of a development checkout, under `checkout`, in search order.
std::vector<std::filesystem::path> default_runtime_candidates(const std::filesystem::path& checkout);
// The checkout holding the program: the nearest folder above the executable with the source
// tree's CMakeLists.txt and tools/asset_probe; none when the program runs outside a checkout.
std::optional<std::filesystem::path> checkout_of(const std::filesystem::path& executable);

// The usage text, every line ending in a line feed.
std::string usage_text();

// Pretty JSON (two-space indentation) of the report, without a trailing line feed.
std::string report_json(const AssetProbeReport& report);

// True when the names are exactly one of the supported layouts, in order.
bool is_supported_signature(std::span<const std::string> names);

// The tokenizer kind of a parsed tokenizer description: "modelType" when it is a string, else
// "model"."type" when "model" is an object and "type" a string, else none.
std::optional<std::string> tokenizer_kind(const base::json::Value& root);

int run_asset_probe(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace asset_probe
