/*
 * Turns environment variables into the execution provider choice and the CUDA settings. The
 * provider word goes through parsing, then a rule that replaces what this build cannot run by the
 * CPU, and the result is cached in a function-local static that the query functions read. CUDA
 * settings take a separate path: each variable is checked on its own, and a value that does not
 * parse leaves the default in place with a line on stderr. Because of the statics, changing
 * VELLITH_EP after the first query has no effect.
 */
#include "vellith-onnx/providers.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/ascii.h"
#include "vellith/env.h"

namespace vellith::onnx {

namespace {
void warn(const std::string& text) { std::fputs(("vellith-lib: " + text + "\n").c_str(), stderr); }
}  // namespace

std::optional<ExecutionProvider> parse_execution_provider(std::string_view text) {
  // Trimming comes first, so a value of blanks alone ends up empty and means Cpu, just as " CUDA "
  // means Cuda.
  std::string w = base::ascii_lower(trim_unicode_space(text));
  if (w.empty() || w == "cpu") return ExecutionProvider::Cpu;
  if (w == "cuda") return ExecutionProvider::Cuda;
  if (w == "tensorrt" || w == "trt") return ExecutionProvider::TensorRt;
  if (w == "directml" || w == "dml") return ExecutionProvider::DirectMl;
  if (w == "coreml") return ExecutionProvider::CoreMl;
  if (w == "xnnpack") return ExecutionProvider::Xnnpack;
  if (w == "auto") return ExecutionProvider::Auto;
  return std::nullopt;
}

// Writes to warning only when the value is replaced by the CPU; otherwise the caller's string is
// left as it was, so it should start empty. Cpu and Auto pass through unchanged.
ExecutionProvider execution_provider_for(std::optional<std::string_view> value, std::string* warning) {
  if (!value || value->empty()) return ExecutionProvider::Cpu;
  auto p = parse_execution_provider(*value);
  std::string w;
  if (!p) {
    w = fmt::format(
        "VELLITH_EP={} names no known execution provider (cpu|cuda|tensorrt|directml|coreml|xnnpack|auto); "
        "using CPU",
        *value);
  } else if (*p != ExecutionProvider::Cpu && *p != ExecutionProvider::Auto) {
    // Indexed by the enum's numeric value, so the order must match ExecutionProvider. For "trt"
    // the parsed value is 2, and the message quotes "trt" but names "tensorrt".
    static constexpr const char* kWords[] = {"cpu", "cuda", "tensorrt", "directml", "coreml", "xnnpack", "auto"};
    const char* word = kWords[static_cast<int>(*p)];
    w = fmt::format(
        "VELLITH_EP={} asks for the {} execution provider, which this build lacks (it is added by "
        "building with the {} provider option); using CPU",
        *value, word, word);
  } else {
    return *p;
  }
  if (warning) *warning = w;
  return ExecutionProvider::Cpu;
}

ExecutionProvider execution_provider_from_env() {
  // The initialiser of a local static runs once even with several threads, so the warning appears
  // at most once from here.
  static const ExecutionProvider choice = [] {
    auto v = env_string("VELLITH_EP");
    std::string w;
    auto p = execution_provider_for(v ? std::optional<std::string_view>(*v) : std::nullopt, &w);
    if (!w.empty()) warn(w);
    return p;
  }();
  return choice;
}

bool execution_provider_is_cuda() {
  auto p = execution_provider_from_env();
  return p == ExecutionProvider::Cuda || p == ExecutionProvider::TensorRt;
}

bool cuda_in_use() {
  static const bool on = execution_provider_is_cuda();
  return on;
}

// The CPU, Xnnpack and Auto fall under the default and answer false; a provider added to the enum
// does too until it is listed.
bool execution_provider_prefers_fp32() {
  switch (execution_provider_from_env()) {
    case ExecutionProvider::Cuda:
    case ExecutionProvider::TensorRt:
    case ExecutionProvider::DirectMl:
    case ExecutionProvider::CoreMl: return true;
    default: return false;
  }
}

// On unless switched off: an unset variable, or a word other than the four below, gives true.
// "OFF" gives false, "2" gives true.
bool cuda_arena_shrink_enabled() {
  auto v = env_string("VELLITH_CUDA_ARENA_SHRINK");
  if (!v) return true;
  // The raw value, lower-cased but not trimmed (" off" counts as on).
  std::string w = base::ascii_lower(base::env_or("VELLITH_CUDA_ARENA_SHRINK", ""));
  return !(w == "0" || w == "no" || w == "off" || w == "false");
}

CudaOptions read_cuda_options() {
  CudaOptions o;
  if (auto v = env_string("VELLITH_CUDA_DEVICE")) {
    std::string_view t = *v;
    // from_chars does not accept a leading plus sign, so it is removed here to let "+1" mean 1.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    int32_t n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole text must be consumed, so "1x" is refused although its first digit parses. The
    // test on the first character also refuses "-0", which would otherwise pass as 0.
    if (ec == std::errc() && p == t.data() + t.size() && !t.empty() && n >= 0 && (*v)[0] != '-') {
      o.device_id = n;
    } else {
      warn(fmt::format("VELLITH_CUDA_DEVICE={} is not a device index; using 0", *v));
    }
  }
  if (auto v = env_string("VELLITH_CUDA_MEM_LIMIT_MB")) {
    std::string_view t = *v;
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec == std::errc() && p == t.data() + t.size() && !t.empty()) {
      // Zero is accepted without a warning but leaves the limit unset, which is the same as no
      // limit.
      if (n) o.mem_limit_mib = n;
    } else {
      warn(fmt::format("VELLITH_CUDA_MEM_LIMIT_MB={} is not a number of MiB; leaving the arena unbounded", *v));
    }
  }
  if (auto v = env_string("VELLITH_CUDA_ARENA_EXTEND")) {
    std::string w = base::ascii_lower(*v);
    if (w == "next_power_of_two" || w == "power_of_two" || w == "pow2")
      o.arena_extend_strategy = ArenaExtendStrategy::NextPowerOfTwo;
    else if (w == "same_as_requested" || w == "requested" || w == "exact")
      o.arena_extend_strategy = ArenaExtendStrategy::SameAsRequested;
    else
      warn(fmt::format(
          "VELLITH_CUDA_ARENA_EXTEND={} is not next_power_of_two|same_as_requested; using next_power_of_two", *v));
  }
  if (auto v = env_string("VELLITH_CUDA_CONV_ALGO_SEARCH")) {
    std::string w = base::ascii_lower(*v);
    if (w == "exhaustive")
      o.conv_algo_search = ConvAlgoSearch::Exhaustive;
    else if (w == "heuristic")
      o.conv_algo_search = ConvAlgoSearch::Heuristic;
    else if (w == "default")
      o.conv_algo_search = ConvAlgoSearch::Default;
    else
      warn(fmt::format("VELLITH_CUDA_CONV_ALGO_SEARCH={} is not exhaustive|heuristic|default; using exhaustive", *v));
  }
  if (auto raw = base::env("VELLITH_CUDA_CONV_MAX_WORKSPACE")) {
    std::string w = base::ascii_lower(trim_unicode_space(*raw));
    // Only these four words switch it off; unlike the variables above, an unknown word is taken as
    // on without a warning.
    o.conv_max_workspace = !(w == "0" || w == "no" || w == "off" || w == "false");
  }
  return o;
}

// Caches the first reading, so its warnings are not repeated. Calling read_cuda_options directly
// reads the environment and warns again.
const CudaOptions& cuda_provider_options() {
  static const CudaOptions o = read_cuda_options();
  return o;
}

}  // namespace vellith::onnx
