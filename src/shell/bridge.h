// The core side of the command bridge, free of GTK: reading a page message, the path of one
// call through the permission check to the command handler, and the scripts that carry
// answers and events back to the page.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/invocation.h"
#include "shell/permissions.h"

namespace zelto::shell {

// The fields of one page message as the web view handed them over; absent when missing or
// of another type.
struct BridgeMessage {
  std::optional<double> id;
  std::optional<std::string> kind;  // absent for a command call; "alert" or "confirm"
  std::optional<std::string> cmd;
  std::optional<std::string> args;  // JSON text made by the page script
  std::optional<std::string> text;  // alert and confirm
  bool raw = false;                 // the page passed bytes instead of an argument object
};

enum class CallKind { Command, Alert, Confirm };

struct BridgeCall {
  CallKind kind = CallKind::Command;
  std::uint64_t id = 0;
  std::string cmd;
  std::string args_json = "{}";
  bool raw = false;
  std::string text;
};

// Checks the shape of a message; the error names what is wrong. A command call needs a
// positive whole id and a command name; its arguments default to "{}".
std::expected<BridgeCall, std::string> read_bridge_message(const BridgeMessage& message);

// `text` as a double-quoted script string literal (also valid JSON): quotes, backslashes and
// control characters escaped, U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
std::string script_string(std::string_view text);

// The script that settles call `id` on the page; `payload` is JSON text when ok, else the
// rejection text. Both travel as string literals, so no answer can become page code.
std::string answer_script(std::uint64_t id, bool ok, std::string_view payload);
// The script that hands an event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

// Answers a shell command key ("core:…") the shell serves itself; nullopt when the shell has
// no such command.
using ShellCommandHandler = std::function<std::optional<std::string>(std::string_view key, std::string_view args_json)>;

struct CallContext {
  std::string_view window_label;
  PageOrigin origin = PageOrigin::Local;
  const std::function<bool(Invocation)>* handler = nullptr;
  const ShellCommandHandler* shell_commands = nullptr;
  AppHandle app;
};

// One command call from the page: the permission check, then the shell's own commands, then
// the application's handler; an unhandled call is rejected with the not-found text. `sink`
// receives the one answer (possibly later, from another thread).
void dispatch_call(const BridgeCall& call, const CallContext& context, Reply::Sink sink);

// The answers of the shell's own application queries (name, version, identifier, …).
std::optional<std::string> app_query(std::string_view key);

}  // namespace zelto::shell
