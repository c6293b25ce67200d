// Workspace commands: workspaces, scanning, the watcher's status, indexed files and blocks,
// conflicts, the inbox, quality checks, review items, suggestions, and notes made from a block.
// dbPath is handed on as decoded; the operation opens the store there or at the default.
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"

namespace zelto::app {
namespace {

using args::Decoder;
using args::ShapeOnlyRecord;
using shell::Invocation;

constexpr std::string_view kIndexing = "workspace indexing";
constexpr std::string_view kSchedules = "desktop settings and schedules";

constexpr ShapeOnlyRecord kWorkspaceInput{"DesktopWorkspaceInput"};
constexpr ShapeOnlyRecord kWorkspaceUpdateInput{"DesktopWorkspaceUpdateInput"};

// dbPath alone.
void decode_db_path(Invocation& inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

// dbPath, then one required text.
void decode_db_path_and(Invocation& inv, std::string_view key) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto value = d.text(key);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

// dbPath, workspaceId (optional), optionally a filter text, then limit.
void decode_listing(Invocation& inv, std::string_view filter_key) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  std::optional<std::string> filter;
  if (!filter_key.empty()) filter = d.opt_text(filter_key);
  [[maybe_unused]] auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_list_workspaces(Invocation inv) { decode_db_path(inv); }
void invoke_desktop_get_active_workspace(Invocation inv) { decode_db_path(inv); }
void invoke_desktop_workspace_watcher_status(Invocation inv) { decode_db_path(inv); }

void invoke_desktop_create_workspace(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto input = d.record("input", kWorkspaceInput);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_update_workspace(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto id = d.text("id");
  auto input = d.record("input", kWorkspaceUpdateInput);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_activate_workspace(Invocation inv) { decode_db_path_and(inv, "id"); }
void invoke_desktop_delete_workspace(Invocation inv) { decode_db_path_and(inv, "id"); }
void invoke_desktop_scan_workspace(Invocation inv) { decode_db_path_and(inv, "id"); }

void invoke_desktop_open_workspace_path(Invocation inv) {
  Decoder d(inv);
  auto path = d.text("path");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kSchedules);
}

void invoke_desktop_read_workspace_file(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.text("workspaceId");
  auto relative_path = d.text("relativePath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_list_workspace_files(Invocation inv) { decode_listing(inv, "fileKind"); }
void invoke_desktop_list_workspace_conflicts(Invocation inv) { decode_listing(inv, {}); }
void invoke_desktop_list_workspace_file_blocks(Invocation inv) { decode_db_path_and(inv, "workspaceFileId"); }
void invoke_desktop_list_workspace_inbox(Invocation inv) { decode_listing(inv, "status"); }

void invoke_desktop_run_workspace_qa(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_list_workspace_qa_issues(Invocation inv) { decode_listing(inv, "status"); }
void invoke_desktop_apply_workspace_qa_fix(Invocation inv) { decode_db_path_and(inv, "issueId"); }
void invoke_desktop_apply_workspace_organization_suggestion(Invocation inv) {
  decode_db_path_and(inv, "suggestionId");
}
void invoke_desktop_list_workspace_review_items(Invocation inv) { decode_listing(inv, {}); }

void invoke_desktop_create_workspace_annotation(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.text("workspaceId");
  auto file_id = d.text("fileId");
  auto block_id = d.text("blockId");
  auto selected_text = d.text("selectedText");
  auto note = d.text("note");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_create_workspace_viewpoint(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.text("workspaceId");
  auto file_id = d.text("fileId");
  auto block_id = d.opt_text("blockId");
  auto content = d.text("content");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_create_workspace_flashcard(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.text("workspaceId");
  auto file_id = d.text("fileId");
  auto block_id = d.opt_text("blockId");
  auto front = d.text("front");
  auto back = d.text("back");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

constexpr WrapperRow kRows[] = {
    {"desktop_list_workspaces", invoke_desktop_list_workspaces},
    {"desktop_get_active_workspace", invoke_desktop_get_active_workspace},
    {"desktop_create_workspace", invoke_desktop_create_workspace},
    {"desktop_update_workspace", invoke_desktop_update_workspace},
    {"desktop_activate_workspace", invoke_desktop_activate_workspace},
    {"desktop_delete_workspace", invoke_desktop_delete_workspace},
    {"desktop_scan_workspace", invoke_desktop_scan_workspace},
    {"desktop_list_workspace_files", invoke_desktop_list_workspace_files},
    {"desktop_read_workspace_file", invoke_desktop_read_workspace_file},
    {"desktop_open_workspace_path", invoke_desktop_open_workspace_path},
    {"desktop_list_workspace_conflicts", invoke_desktop_list_workspace_conflicts},
    {"desktop_workspace_watcher_status", invoke_desktop_workspace_watcher_status},
    {"desktop_list_workspace_file_blocks", invoke_desktop_list_workspace_file_blocks},
    {"desktop_create_workspace_annotation", invoke_desktop_create_workspace_annotation},
    {"desktop_create_workspace_viewpoint", invoke_desktop_create_workspace_viewpoint},
    {"desktop_create_workspace_flashcard", invoke_desktop_create_workspace_flashcard},
    {"desktop_list_workspace_inbox", invoke_desktop_list_workspace_inbox},
    {"desktop_list_workspace_review_items", invoke_desktop_list_workspace_review_items},
    {"desktop_run_workspace_qa", invoke_desktop_run_workspace_qa},
    {"desktop_list_workspace_qa_issues", invoke_desktop_list_workspace_qa_issues},
    {"desktop_apply_workspace_qa_fix", invoke_desktop_apply_workspace_qa_fix},
    {"desktop_apply_workspace_organization_suggestion", invoke_desktop_apply_workspace_organization_suggestion},
};

}  // namespace

std::span<const WrapperRow> workspace_wrappers() { return kRows; }

}  // namespace zelto::app
