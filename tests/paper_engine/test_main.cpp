// The test binary doubles as the desktop program's worker: a job started from a test runs the
// worker as a child copy of this same executable.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "paper_engine/worker.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = zelto::paper_engine::paper_worker_main(args)) return *code;
  // One data folder per test process, set before the paper-engine root is first computed.
  const char* base = std::getenv("ZELTO_TEST_TMP");
  std::filesystem::path data =
      std::filesystem::path(base ? base : "/tmp") / "paper_engine" / ("data-" + std::to_string(::getpid()));
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::unsetenv("APPDATA");
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::filesystem::remove_all(data);
  return rc;
}
