#include "paper_engine/worker.h"

#include <cstdio>

namespace zelto::paper_engine {

namespace {
constexpr const char* kUsage =
    "用法：--paper-engine-worker parse <pdf> <输出目录> <模型目录> <线程数> <识别语言> <ONNX Runtime> | "
    "map <vellith.json> <输出目录> <引擎名> [<pdf>|-]";
}

std::optional<int> paper_worker_main(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != "--paper-engine-worker") return std::nullopt;
  std::fprintf(stderr, "%s\n", kUsage);
  return 1;
}

}  // namespace zelto::paper_engine
