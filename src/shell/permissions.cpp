/*
 * Decides whether a page call may go on and words its refusal, taking the grants from the
 * application manifest. check_call tests the page's origin first, then is_command_allowed tests
 * the window label and the command name. The permission table is derived from the same command
 * list, but the check does not consult it.
 */
#include "shell/permissions.h"

#include <algorithm>

#include "web/native/manifest.h"

namespace zelto::shell {
namespace {

std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The list must be in ascending order: on an unsorted one the binary search can miss an entry that
// is present, and a granted command would be refused.
bool sorted_contains(std::span<const std::string_view> list, std::string_view key) {
  return std::binary_search(list.begin(), list.end(), key);
}

}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + kebab(command); }
std::string deny_permission(std::string_view command) { return "deny-" + kebab(command); }

const std::vector<Permission>& application_permissions() {
  static const std::vector<Permission> table = [] {
    std::vector<Permission> t;
    for (std::string_view c : web::manifest().commands) {
      t.push_back({allow_permission(c), {std::string(c)}, {}});
      t.push_back({deny_permission(c), {}, {std::string(c)}});
    }
    // The loop emits allow and deny in pairs, so the order by identifier has to be made here:
    // commands a_b and c give allow-a-b, deny-a-b, allow-c, deny-c, sorted to allow-a-b, allow-c,
    // deny-a-b, deny-c.
    std::sort(t.begin(), t.end(), [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });
    return t;
  }();
  return table;
}

bool is_application_command(std::string_view command) { return sorted_contains(web::manifest().commands, command); }

bool is_command_allowed(std::string_view window_label, std::string_view command) {
  const web::AppManifest& m = web::manifest();
  if (std::find(m.granted_windows.begin(), m.granted_windows.end(), window_label) == m.granted_windows.end())
    return false;
  // The main window holds every application allow permission and the core default set; the
  // resolved deny list is empty.
  return sorted_contains(m.commands, command) || sorted_contains(m.core_commands, command);
}

std::string not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_message(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::optional<std::string> check_call(std::string_view window_label, PageOrigin origin, std::string_view command) {
  if (origin != PageOrigin::Local || !is_command_allowed(window_label, command)) return not_allowed_message(command);
  return std::nullopt;
}

}  // namespace zelto::shell
