// What follows a scan of a workspace: the graph rebuilt, merge conflicts recorded, triage tasks
// for new inbox items, the default automation rules, one activity entry, and the activity log
// trimmed to its bound.
#pragma once

#include <string>

#include "research/common.h"

namespace zelto::research {

Status sync_workspace_research(const DbPath& db_path, const std::string& workspace_id);
// Makes the scan call sync_workspace_research after every completed scan (once per process).
void install_research_sync();

}  // namespace zelto::research
