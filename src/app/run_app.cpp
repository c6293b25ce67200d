#include <cstdio>
#include <iostream>
#include <vector>

#include "app/services/app_context.h"
#include "app/startup.h"
#include "search/model_files.h"
#include "shell/application.h"

namespace zelto::app {
namespace {

// Fatal start-up errors go to standard error only; no window or dialog shows them.
[[noreturn]] void fatal(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

int run_app(int argc, char** argv) {
  {
    std::vector<std::string> args(argv, argv + argc);
    if (std::optional<int> code = worker_role(args)) {
      std::cout.flush();
      std::fflush(stdout);
      return *code;
    }
  }  // the application role reads no further argument
  // The embedding lane loads its runtime in this process; it loads the library the finder names
  // (ZELTO_ORT_DYLIB_PATH, the resource folders), like the paper engine's worker.
  search::adopt_ort_runtime();

  shell::ApplicationConfig config;
  config.setup = setup_app;
  config.handler = invoke_handler_shim;

  std::expected<services::AppContext, std::string> context = std::unexpected(std::string());
  if (auto ran = run_on_large_stack([&] { context = services::build_app_context(); }); !ran) fatal(ran.error());
  if (!context) fatal("failed to build the generated application context: " + context.error());

  return shell::run_application(std::move(config), argc, argv);
}

}  // namespace zelto::app
