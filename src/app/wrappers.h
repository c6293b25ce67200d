// The wrapper rows each command family exports: name -> wrapper. The dispatcher joins them with
// the command table; a table name without a wrapper, or a wrapper without a table name, fails
// the table check at start of the test suite.
#pragma once

#include <span>
#include <string_view>

#include "shell/invocation.h"

namespace zelto::app {

// A wrapper owns the invocation and answers it exactly once.
using Wrapper = void (*)(shell::Invocation invocation);

struct WrapperRow {
  std::string_view name;
  Wrapper wrapper;
};

std::span<const WrapperRow> library_wrappers();
std::span<const WrapperRow> reading_wrappers();
std::span<const WrapperRow> paper_engine_wrappers();
std::span<const WrapperRow> dispatcher_wrappers();
std::span<const WrapperRow> search_wrappers();
std::span<const WrapperRow> settings_wrappers();
std::span<const WrapperRow> export_wrappers();
std::span<const WrapperRow> bridge_wrappers();
std::span<const WrapperRow> workspace_wrappers();
std::span<const WrapperRow> research_wrappers();
// Installs the search index's refresh as the store's after-write hook (once; later calls do
// nothing). The dispatcher's families install it before any command runs, and the bridge before
// it serves its first capture.
void install_search_refresh();

// The commands whose subsystem is not built yet (commands/not_built_commands.cpp).
std::span<const WrapperRow> not_built_wrappers();

// Runs `task(invocation)` on the application's runtime, for the commands that answer from a task;
// a call without a running application (never the case for the window or zelto_invoke) is
// rejected rather than dropped.
template <class Task>
void run_async(shell::Invocation inv, Task task) {
  if (!inv.app) return inv.reply.reject(inv.command + ": no running application");
  shell::Runtime& runtime = inv.app.runtime();
  runtime.spawn([inv = std::move(inv), task = std::move(task)]() mutable { task(inv); });
}

}  // namespace zelto::app
