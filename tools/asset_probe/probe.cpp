// run_asset_probe: arguments, then the checks in their fixed order, then the report.
#include <fmt/format.h>

#include <array>
#include <system_error>

#include "base/files.h"
#include "base/utf8.h"
#include "tools/asset_probe/asset_probe.h"
#include "tools/asset_probe/runtime.h"

namespace asset_probe {
namespace {

constexpr std::string_view kModelUnreadable = "无法读取 ONNX 模型文件";
constexpr std::string_view kTokenizerUnreadable = "无法读取 tokenizer 文件";
constexpr std::string_view kRuntimeMissing = "缺少 ONNX Runtime 动态库";

// An empty member means the option was absent, or was last given without a value, which clears an
// earlier one.
struct Options {
  std::optional<std::filesystem::path> model;
  std::optional<std::filesystem::path> tokenizer;
  std::optional<std::filesystem::path> runtime;
};

// Paths are bytes on Linux; the report carries them as UTF-8 with U+FFFD for the rest.
std::string path_text(const std::filesystem::path& p) { return base::utf8::replace_invalid(p.native()); }

// Uses the non-throwing overload, so a missing file or a failed lookup both read as false.
// Symbolic links are followed; a folder does not count.
bool existing_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The default runtimes are sought in the checkout that holds this program, never in the working
// folder: a library planted where the user happens to run the probe must not be loaded.
std::optional<std::filesystem::path> find_default_runtime() {
  std::error_code ec;
  // The kernel's link to the running executable does not depend on argv[0] or on the working
  // directory.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto checkout = checkout_of(exe);
  if (!checkout) return std::nullopt;
  // The first existing candidate wins, so the order of the list is the order of preference.
  for (const auto& candidate : default_runtime_candidates(*checkout))
    if (existing_file(candidate)) return candidate;
  return std::nullopt;
}

// Reads, checks the encoding, then parses; each step returns its own error text, and the text
// reaches the parser only once it is known to be valid UTF-8.
std::expected<base::json::Value, std::string> read_tokenizer(const std::filesystem::path& p) {
  auto text = base::read_file(p);
  if (!text) return std::unexpected(text.error());
  if (!base::utf8::is_valid(*text))
    return std::unexpected(fmt::format("{}: stream did not contain valid UTF-8", path_text(p)));
  auto value = base::json::parse(*text);
  if (!value) return std::unexpected(value.error().text());
  return std::move(*value);
}

std::string join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

}  // namespace

// Names, order and count must all match one layout. The four-iterator std::equal compares lengths
// too, so "input_ids" alone, the reversed pair and an empty list all fail.
bool is_supported_signature(std::span<const std::string> names) {
  static const std::array<std::vector<std::string>, 3> kLayouts = {{
      {"input"},
      {"input_ids", "attention_mask"},
      {"input_ids", "attention_mask", "token_type_ids"},
  }};
  for (const auto& layout : kLayouts)
    if (std::equal(layout.begin(), layout.end(), names.begin(), names.end())) return true;
  return false;
}

// A string "modelType" at the top wins over "type" inside "model"; a value of another kind is
// passed over as if absent.
std::optional<std::string> tokenizer_kind(const base::json::Value& root) {
  if (const auto* t = root.find("modelType"); t && t->is_string()) return t->as_string();
  if (const auto* model = root.find("model"); model && model->is_object())
    if (const auto* t = model->find("type"); t && t->is_string()) return t->as_string();
  return std::nullopt;
}

// Returns 0 for help or a report without issues, 1 for bad arguments (usage is printed, no
// report), and 2 for a report that lists issues.
int run_asset_probe(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  Options opts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      out << usage_text() << std::flush;
      return 0;
    }
    std::optional<std::filesystem::path>* slot = nullptr;
    if (arg == "--model")
      slot = &opts.model;
    else if (arg == "--tokenizer")
      slot = &opts.tokenizer;
    else if (arg == "--runtime")
      slot = &opts.runtime;
    if (!slot) {
      err << "[asset-probe] unknown argument: " << arg << '\n' << std::flush;
      out << usage_text() << std::flush;
      return 1;
    }
    // The next argument is the value whatever it looks like; an option at the end unsets it.
    if (i + 1 < args.size())
      *slot = expand_home(args[++i]);
    else
      slot->reset();
  }
  if (!opts.model) {
    err << "[asset-probe] --model is required\n" << std::flush;
    out << usage_text() << std::flush;
    return 1;
  }

  // A path given with --runtime is not tested here; if it is wrong, inspect_model returns the
  // loader's error, which becomes an issue.
  std::optional<std::filesystem::path> runtime = opts.runtime ? opts.runtime : find_default_runtime();

  AssetProbeReport report;
  report.model_path = path_text(*opts.model);
  if (opts.tokenizer) report.tokenizer_path = path_text(*opts.tokenizer);
  if (runtime) report.runtime_path = path_text(*runtime);

  const bool model_readable = existing_file(*opts.model);
  if (!model_readable) report.issues.emplace_back(kModelUnreadable);
  if (opts.tokenizer && !existing_file(*opts.tokenizer)) report.issues.emplace_back(kTokenizerUnreadable);
  if (!runtime) report.issues.emplace_back(kRuntimeMissing);

  // Inspection needs both files. Skipping it when one is absent avoids a second issue for a cause
  // already listed.
  if (model_readable && runtime) {
    auto sig = inspect_model(*runtime, *opts.model);
    if (sig) {
      report.model_input_names = std::move(sig->input_names);
      report.model_output_shape = std::move(sig->first_output_type);
    } else {
      report.issues.push_back(fmt::format("模型不是可由 ONNX Runtime 加载的 ONNX 文件: {}", sig.error()));
    }
  }

  if (opts.tokenizer) {
    // Parsing does not depend on the model or the runtime, so tokenizer problems are reported even
    // when the model could not be inspected.
    auto parsed = read_tokenizer(*opts.tokenizer);
    if (parsed)
      report.tokenizer_kind = tokenizer_kind(*parsed);
    else
      report.issues.push_back(fmt::format("无法解析 tokenizer 文件: {}", parsed.error()));
  }

  // After a skipped or failed inspection the name list is empty: the signature counts as
  // unsupported, but no further issue is added because the cause is already in the list.
  report.supported_signature = is_supported_signature(report.model_input_names);
  if (!report.supported_signature && !report.model_input_names.empty())
    report.issues.push_back(fmt::format("当前模型输入签名暂未适配：{}", join(report.model_input_names, ", ")));

  // Must stay after the last check, since ok is only the absence of issues.
  report.ok = report.issues.empty();
  out << report_json(report) << '\n' << std::flush;
  return report.ok ? 0 : 2;
}

}  // namespace asset_probe
