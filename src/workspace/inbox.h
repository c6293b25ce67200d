// The inbox (one item per live file and reason, derived from the file rows, triaged by the user)
// and the review queue (items the user made from blocks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "workspace/records.h"
#include "workspace/registry.h"

namespace zelto::workspace {

struct DesktopWorkspaceInboxItemRecord {
  std::string id, workspace_id, workspace_file_id, kind, status, title;
  OptText summary, reason;
  std::string relative_path;
  OptText source_url;
  std::string created_at, updated_at;
};

struct DesktopWorkspaceReviewItemRecord {
  std::string id, workspace_id, workspace_file_id;
  OptText block_id;
  std::string item_kind, entity_id, title;
  OptText excerpt;
  std::string source_type, created_at, updated_at;
};

void workspace_inbox_item_to_json(const DesktopWorkspaceInboxItemRecord& r, std::string& out);
void inbox_list_to_json(const std::vector<DesktopWorkspaceInboxItemRecord>& list, std::string& out);
void workspace_review_item_to_json(const DesktopWorkspaceReviewItemRecord& r, std::string& out);
void review_list_to_json(const std::vector<DesktopWorkspaceReviewItemRecord>& list, std::string& out);

Result<DesktopWorkspaceInboxItemRecord> map_inbox_item_row(const store::Statement& row);
Result<DesktopWorkspaceReviewItemRecord> map_review_item_row(const store::Statement& row);

// Upserts one item per live file ("conflict", "needs-review", "clip" or "import"); a status the
// user chose survives. Makes the blocks of the text kinds current on the way.
Status sync_inbox_items(Connection& db, const std::string& workspace_id);
// With `only_changes`, an item the upsert would leave as it is is not written (its `updated_at`
// stays): what a scan that changed no file does.
Status sync_inbox_items(Connection& db, const std::string& workspace_id, bool only_changes);
// `*blocks_made` false: the blocks of some file could not be made (they are tried again later).
Status sync_inbox_items(Connection& db, const std::string& workspace_id, bool only_changes, bool* blocks_made);
// What follows a scan: the inbox sync, then the organisation suggestions (on a connection of its
// own); the outcome is the caller's to ignore. `files_changed` false: the scan found every file
// as stored, and the inbox is written only where it differs.
Status refresh_workspace_review_queue(const DbPath& db_path, const std::string& workspace_id,
                                      bool files_changed = true);

Status insert_review_item(Connection& db, const std::string& workspace_id, const std::string& workspace_file_id,
                          const OptText& block_id, const std::string& item_kind, const std::string& entity_id,
                          const std::string& title, const OptText& excerpt);

Result<std::vector<DesktopWorkspaceInboxItemRecord>> desktop_list_workspace_inbox(const DbPath& db_path,
                                                                                  const OptText& workspace_id,
                                                                                  const OptText& status,
                                                                                  std::optional<std::uint64_t> limit);
Result<DesktopWorkspaceInboxItemRecord> desktop_update_workspace_inbox_item(const DbPath& db_path,
                                                                            const std::string& item_id,
                                                                            const std::string& status);
Result<std::vector<DesktopWorkspaceReviewItemRecord>> desktop_list_workspace_review_items(
    const DbPath& db_path, const OptText& workspace_id, std::optional<std::uint64_t> limit);

}  // namespace zelto::workspace
