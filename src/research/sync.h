// What follows a scan of a workspace: the graph rebuilt, merge conflicts recorded, triage tasks
// for new inbox items, the default automation rules, one activity entry, and the activity log
// trimmed to its bound.
#pragma once

#include <string>

#include "research/common.h"

namespace zelto::research {

Status sync_workspace_research(const DbPath& db_path, const std::string& workspace_id);
// The same steps after a scan that found every file as stored: the graph and the conflicts are
// written only where they differ, and the "research_sync" entry is logged only when a step wrote
// something, so a rescan of an unchanged folder leaves the research data as it was. A step whose
// rows have not moved since it last ran (workspace/changes.h) is passed over; triage and the
// default rules otherwise run as in the full sync.
Status refresh_workspace_research(const DbPath& db_path, const std::string& workspace_id);
// Makes the scan call sync_workspace_research after every completed scan that changed a file,
// and refresh_workspace_research after the others (once per process).
void install_research_sync();

}  // namespace zelto::research
