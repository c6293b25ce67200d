// The permission check every page call passes before the command handler sees it, and the
// rejection texts of the command bridge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::shell {

// "allow-" or "deny-" plus the command name with every underscore written as a hyphen.
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

struct Permission {
  std::string identifier;          // "allow-list-annotations"
  std::vector<std::string> allow;  // the one command, or empty
  std::vector<std::string> deny;   // the one command, or empty
};

// The application permission table: one allow and one deny permission per application
// command, sorted by identifier.
const std::vector<Permission>& application_permissions();

// True when the resolved allow list holds `command` (an application command's bare name or a
// shell command key "core:<area>|<command>") for the window labelled `window_label`.
bool is_command_allowed(std::string_view window_label, std::string_view command);

// Whether `command` is one of the application's own commands.
bool is_application_command(std::string_view command);

// "Command <name> not allowed by ACL"
std::string not_allowed_message(std::string_view command);
// "Command <name> not found"
std::string not_found_message(std::string_view command);

// Where the calling page came from, as far as the check cares.
enum class PageOrigin { Local, Remote };

// The whole check of one call: nullopt when it may go on, else the rejection text. Pages that
// are not the application's own (remote origins) and windows that hold no grant are refused
// everything, unknown names included.
std::optional<std::string> check_call(std::string_view window_label, PageOrigin origin, std::string_view command);

}  // namespace zelto::shell
