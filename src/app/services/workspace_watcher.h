// The workspace watcher as start-up needs it. Start-up discards the answer either way.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace zelto::app::services {

// Starts the folder watcher over the available workspaces of the database at `db_path` (absent:
// the default database); a second start changes nothing.
std::expected<void, std::string> start_workspace_watcher(const std::optional<std::string>& db_path);

}  // namespace zelto::app::services
