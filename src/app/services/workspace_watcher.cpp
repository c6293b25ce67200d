/*
 * Hands the start on to the workspace module and keeps only success or the error text.
 */
#include "app/services/workspace_watcher.h"

#include "workspace/watcher.h"

namespace zelto::app::services {

std::expected<void, std::string> start_workspace_watcher(const std::optional<std::string>& db_path) {
  auto started = workspace::start_workspace_watcher(db_path);
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace zelto::app::services
