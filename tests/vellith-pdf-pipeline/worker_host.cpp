// The desktop program's worker start-up alone: worker mode, nothing else.
#include <string>
#include <vector>

#include "paper_engine/worker.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = zelto::paper_engine::paper_worker_main(args)) return *code;
  return 42;
}
