// Start-up of zelto_desktop: the worker switch, the application context, the setup step and the
// command handler registered with the shell.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace zelto::app {

// The program's entry. In the worker role it answers the worker's exit code without creating
// anything of the application; otherwise the shell's exit code (0 after a normal quit, 101 on
// a fatal start-up error).
int run_app(int argc, char** argv);

// Hands the arguments to the paper-engine worker entry: its exit code when the process was
// started as a worker (exactly "--paper-engine-worker" as the second argument), else nullopt.
std::optional<int> worker_role(std::span<const std::string> args);

// The setup step: bridge (its failure ends start-up), watcher (failure ignored), reminder and
// feed poller. Answers the error text of a failed step.
std::optional<std::string> setup_app(shell::AppHandle app);

// The command handler: the whole invocation to the dispatcher; true when the name was handled.
bool invoke_handler_shim(shell::Invocation invocation);

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it. Fails with
// "unable to create thread with 8MiB stack: {system error}" when the thread cannot be made.
std::expected<void, std::string> run_on_large_stack(std::function<void()> work,
                                                    std::size_t stack_bytes = kContextStackBytes);

}  // namespace zelto::app
