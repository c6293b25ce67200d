// Execution providers: chosen once per process from VELLITH_EP. This build carries the CPU only;
// the other words are recognised, warned about ("vellith-lib: ...") and replaced by the CPU.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellith::onnx {

enum class ExecutionProvider : uint8_t {
  Cpu = 0,
  Cuda = 1,
  TensorRt = 2,
  DirectMl = 3,
  CoreMl = 4,
  Xnnpack = 5,
  Auto = 6
};

// Trimmed, ASCII-lower-cased word; empty is Cpu; none for an unknown word.
std::optional<ExecutionProvider> parse_execution_provider(std::string_view text);
// The process-wide choice (Cpu or Auto in this build), with its warning on first use.
ExecutionProvider execution_provider_from_env();
// The same rule without the once-only cache (tests); the warning goes to `warning` when given.
ExecutionProvider execution_provider_for(std::optional<std::string_view> value, std::string* warning);
bool execution_provider_is_cuda();
bool cuda_in_use();
bool execution_provider_prefers_fp32();
bool cuda_arena_shrink_enabled();

enum class ArenaExtendStrategy : uint8_t { NextPowerOfTwo = 0, SameAsRequested = 1 };
enum class ConvAlgoSearch : uint8_t { Exhaustive = 0, Heuristic = 1, Default = 2 };
struct CudaOptions {
  int32_t device_id = 0;
  std::optional<uint64_t> mem_limit_mib;
  ArenaExtendStrategy arena_extend_strategy = ArenaExtendStrategy::NextPowerOfTwo;
  bool conv_max_workspace = true;
  ConvAlgoSearch conv_algo_search = ConvAlgoSearch::Exhaustive;
};
// Read once; kept for a build with the CUDA provider (this one never registers it).
const CudaOptions& cuda_provider_options();
CudaOptions read_cuda_options();

}  // namespace vellith::onnx
