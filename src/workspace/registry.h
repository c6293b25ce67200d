// The registry of workspaces in the local store: list, create, update, activate, delete, the
// row mapping, the sub-folder settings and the folders the watcher follows. Each command opens
// its own connection and closes it on return.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "workspace/records.h"

namespace zelto::workspace {

using store::Connection;
using store::Result;
using store::Status;
using DbPath = std::optional<std::string>;

inline constexpr std::string_view kWorkspaceNotFound = "workspace not found";
inline std::string workspace_not_found() { return std::string(kWorkspaceNotFound); }

// The display text a command returns for a failed statement (io_error_text in folder.h is the
// one for a failed file operation).
inline std::string db_error_text(const Connection& db) { return db.last_error(); }

Result<DesktopWorkspaceRecord> map_workspace_row(const store::Statement& row);
Result<std::optional<DesktopWorkspaceRecord>> find_workspace(Connection& db, const std::string& id);

Result<std::vector<DesktopWorkspaceRecord>> desktop_list_workspaces(const DbPath& db_path);
Result<DesktopWorkspaceRecord> desktop_create_workspace(const DbPath& db_path, const DesktopWorkspaceInput& input);
Result<DesktopWorkspaceRecord> desktop_update_workspace(const DbPath& db_path, const std::string& id,
                                                        const DesktopWorkspaceUpdateInput& input);
Result<DesktopWorkspaceRecord> desktop_activate_workspace(const DbPath& db_path, const std::string& id);
Result<std::optional<DesktopWorkspaceRecord>> desktop_get_active_workspace(const DbPath& db_path);
// Removes the workspace's full-text rows, file rows and registry row; no other workspace is
// made active. The watcher is restarted so the folder loses its watch.
Status desktop_delete_workspace(const DbPath& db_path, const std::string& id);

// Trimmed, backslashes to "/", outer slashes removed; empty or holding ".." gives the default.
std::string normalize_workspace_subdir(const std::optional<std::string>& value, std::string_view fallback);
// Roots of the "available" workspaces whose folder exists now, in list order.
std::vector<std::string> watchable_workspace_roots(const std::vector<DesktopWorkspaceRecord>& workspaces);

// What every successful create, update, activate and delete asks of the folder watcher. The
// program installs its watcher here; without one (tests, tools) the request goes nowhere. The
// outcome never changes the command's result.
using WatcherRestart = std::function<void(const DbPath& db_path)>;
void set_workspace_watcher_restart(WatcherRestart restart);
void restart_workspace_watcher(const DbPath& db_path);

}  // namespace zelto::workspace
