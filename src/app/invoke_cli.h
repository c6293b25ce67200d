// The command line of zelto_invoke.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace zelto::app {

struct InvokeOptions {
  std::string command;
  std::string args_json = "{}";
  bool events = false;
  std::optional<std::string> wait_event;
  std::chrono::seconds timeout{600};
  std::string window = "main";
};

// Fails with a usage text on a missing command, an unknown flag or a flag without its value.
std::expected<InvokeOptions, std::string> parse_invoke_args(int argc, const char* const* argv);

}  // namespace zelto::app
