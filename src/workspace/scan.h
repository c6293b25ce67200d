// The scan of one workspace: write check, walk, every file indexed, gone files marked deleted
// (and out of the full-text index at once), duplicate ids flagged, the workspace's status and
// scan time written. Entries the walk or the indexer could not take are listed in the result.
#pragma once

#include <functional>
#include <string>

#include "workspace/records.h"
#include "workspace/registry.h"

namespace zelto::workspace {

Result<DesktopWorkspaceScanResult> desktop_scan_workspace(const DbPath& db_path, const std::string& id);

// What follows a completed scan, after the review-queue refresh, on a connection of its own (the
// research data); its outcome never changes the scan's result. Installed by the part that owns it.
// `files_changed` is false when the scan wrote no file row: every file was as stored and none
// went away.
using AfterScan = std::function<void(const DbPath& db_path, const std::string& workspace_id, bool files_changed)>;
void set_after_scan(AfterScan after);

}  // namespace zelto::workspace
