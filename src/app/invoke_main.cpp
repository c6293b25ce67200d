// zelto_invoke: one command through the same permission check and dispatcher as the window,
// without a window. The answer goes to stdout (exit 0) or the rejection to stderr (exit 1).
//
//   zelto_invoke <command> ['<json-args>'] [--events] [--wait EVENT [--timeout S]] [--window LABEL]
//
// --events prints every emitted event as one line {"event":...,"payload":...}; --wait keeps
// running after the answer until EVENT is emitted (exit 0) or S seconds pass (exit 1). The
// pickers answer the path in ZELTO_INVOKE_PICK, or cancel when it is unset.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "app/invoke_cli.h"
#include "app/startup.h"
#include "base/env.h"
#include "search/model_files.h"

namespace {

void print_line(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
  // A paper job started from here runs this same program as its worker process.
  const std::vector<std::string> args(argv, argv + argc);
  if (std::optional<int> code = zelto::app::worker_role(args)) {
    std::fflush(stdout);
    std::_Exit(*code);
  }
  auto opts = zelto::app::parse_invoke_args(argc, argv);
  if (!opts) {
    print_line(stderr, opts.error());
    return 2;
  }
  if (auto pick = base::env_nonempty("ZELTO_INVOKE_PICK")) opts->pick = *pick;
  zelto::search::adopt_ort_runtime();
  zelto::app::InvokeIo io{[](std::string_view l) { print_line(stdout, l); },
                          [](std::string_view l) { print_line(stderr, l); }};
  const int code = zelto::app::run_invoke(*opts, io, zelto::app::handle_invoke);
  // Ends at once: background tasks (a parse job, a timer) must not keep the tool alive.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
