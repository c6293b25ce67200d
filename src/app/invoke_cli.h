// The command line of zelto_invoke.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace zelto::app {

struct InvokeOptions {
  std::string command;
  std::string args_json = "{}";
  bool events = false;
  std::optional<std::string> wait_event;
  std::chrono::seconds timeout{600};
  std::string window = "main";
  std::optional<std::string> pick;  // what the pickers answer; nullopt cancels them
};

// Fails with a usage text on a missing command, an unknown flag or a flag without its value.
std::expected<InvokeOptions, std::string> parse_invoke_args(int argc, const char* const* argv);

struct InvokeIo {
  std::function<void(std::string_view line)> out;  // one line of standard output
  std::function<void(std::string_view line)> err;  // one line of standard error
};

// Runs one call on a headless application: the window's permission check, then `dispatch`
// (the dispatcher), then the answer and, with --wait, the event. Answers the exit code: 0 for
// an answer (and the awaited event), 1 for a refusal, a rejection or a timeout. Lines may come
// from several threads; `io` is called under one lock.
int run_invoke(const InvokeOptions& opts, const InvokeIo& io, const std::function<bool(shell::Invocation)>& dispatch);

}  // namespace zelto::app
