// The application builder of the shell: what start-up registers before the window runs.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace zelto::shell {

struct ApplicationConfig {
  // Called once on the event-loop thread when the application is ready; an error text is
  // fatal (reported, then the program ends).
  std::function<std::optional<std::string>(AppHandle app)> setup;
  // Answers whether it handled the call; an unhandled call is rejected with the shell's
  // not-found message naming the command. Called after the permission check.
  std::function<bool(Invocation invocation)> handler;
};

// Creates the main window from the embedded manifest, loads the embedded interface and runs
// the event loop until the user quits. Returns 0 on a normal quit; on a failure (setup step,
// window, display) writes the reason to standard error and returns 101.
int run_application(ApplicationConfig config, int argc, char** argv);

}  // namespace zelto::shell
