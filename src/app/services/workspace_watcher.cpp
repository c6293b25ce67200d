#include "app/services/workspace_watcher.h"

namespace zelto::app::services {

std::expected<void, std::string> start_workspace_watcher(const std::optional<std::string>&) {
  return std::unexpected(std::string("start_workspace_watcher: workspace indexing is not built yet"));
}

}  // namespace zelto::app::services
