// The dispatcher's own commands: search, the application version and updates, the two
// pickers, and the workspace and research commands whose decoding lives with the dispatcher.
// The four asynchronous ones run as untracked tasks on the runtime and answer from there.
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"
#include "paper_engine/paper.h"

#ifndef ZELTO_APP_VERSION
#define ZELTO_APP_VERSION "0.0.0"
#endif

namespace zelto::app {
namespace {

using args::Decoder;
using args::ShapeOnlyRecord;
using shell::Invocation;

constexpr std::string_view kSearch = "search and embeddings";
constexpr std::string_view kSchedules = "desktop settings and schedules";
constexpr std::string_view kIndexing = "workspace indexing";
constexpr std::string_view kResearch = "workspace research";

constexpr ShapeOnlyRecord kDossierInput{"DesktopWorkspaceDossierInput"};
constexpr ShapeOnlyRecord kMergeResolution{"DesktopWorkspaceMergeResolution"};

// Runs `task` on the application's runtime; a call without a running application (never the
// case for the window or zelto_invoke) is rejected rather than dropped.
template <class Task>
void run_async(Invocation inv, Task task) {
  if (!inv.app) return reply::reject(inv, inv.command + ": no running application");
  shell::Runtime& runtime = inv.app.runtime();
  runtime.spawn([inv = std::move(inv), task = std::move(task)]() mutable { task(inv); });
}

void invoke_embed_texts(Invocation inv) {
  Decoder d(inv);
  auto texts = d.texts("texts");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kSearch);
}

void invoke_query_local_knowledge(Invocation inv) {
  Decoder d(inv);
  auto query = d.text("query");
  auto db_path = d.opt_text("dbPath");
  [[maybe_unused]] auto limit = d.opt_u64("limit");  // the operation asks for 6 when absent
  auto scope = d.opt_text("scope");
  auto workspace_id = d.opt_text("workspaceId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kSearch);
}

void invoke_desktop_get_app_version(Invocation inv) {
  std::string version = inv.app ? inv.app.host().version() : std::string(ZELTO_APP_VERSION);
  reply::resolve_json(inv, reply::json_string(version));
}

void invoke_desktop_check_for_update(Invocation inv) {
  run_async(std::move(inv), [](Invocation& call) { reply::not_built(call, kSchedules); });
}

void invoke_desktop_download_and_install_update(Invocation inv) {
  run_async(std::move(inv), [](Invocation& call) { reply::not_built(call, kSchedules); });
}

void invoke_desktop_pick_workspace_directory(Invocation inv) {
  run_async(std::move(inv), [](Invocation& call) {
    // The dialog's defaults: no title, no start folder, no filters.
    std::optional<std::string> folder = call.app.host().pick_folder("");
    reply::resolve_json(call, reply::json_optional_string(folder));
  });
}

void invoke_desktop_paper_engine_pick_pdf(Invocation inv) {
  run_async(std::move(inv), [](Invocation& call) {
    // One filter "PDF"; the key is the one a parse of this path without a key would use.
    std::optional<std::string> path = call.app.host().pick_file("", {shell::FileFilter{"PDF", {"pdf"}}});
    if (!path) return reply::resolve_null(call);
    std::string json = "{\"key\":" + reply::json_string(paper_engine::derive_paper_key(*path)) +
                       ",\"path\":" + reply::json_string(*path) + "}";
    reply::resolve_json(call, std::move(json));
  });
}

void invoke_desktop_update_workspace_inbox_item(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto item_id = d.text("itemId");
  auto status = d.text("status");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_read_workspace_reader_document(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.text("workspaceId");
  auto file_id = d.text("fileId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_list_workspace_organization_suggestions(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto status = d.opt_text("status");
  [[maybe_unused]] auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_generate_research_dossier(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto input = d.record("input", kDossierInput);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kIndexing);
}

void invoke_desktop_list_workspace_research_tasks(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto status = d.opt_text("status");
  [[maybe_unused]] auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kResearch);
}

void invoke_desktop_archive_workspace_research_task(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto task_id = d.text("taskId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kResearch);
}

void invoke_desktop_confirm_workspace_graph_edge(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto edge_id = d.text("edgeId");
  auto status = d.opt_text("status");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kResearch);
}

void invoke_desktop_resolve_workspace_merge_conflict(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto conflict_id = d.text("conflictId");
  auto resolution = d.record("resolution", kMergeResolution);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kResearch);
}

constexpr WrapperRow kRows[] = {
    {"embed_texts", invoke_embed_texts},
    {"query_local_knowledge", invoke_query_local_knowledge},
    {"desktop_get_app_version", invoke_desktop_get_app_version},
    {"desktop_check_for_update", invoke_desktop_check_for_update},
    {"desktop_download_and_install_update", invoke_desktop_download_and_install_update},
    {"desktop_pick_workspace_directory", invoke_desktop_pick_workspace_directory},
    {"desktop_update_workspace_inbox_item", invoke_desktop_update_workspace_inbox_item},
    {"desktop_read_workspace_reader_document", invoke_desktop_read_workspace_reader_document},
    {"desktop_list_workspace_organization_suggestions", invoke_desktop_list_workspace_organization_suggestions},
    {"desktop_generate_research_dossier", invoke_desktop_generate_research_dossier},
    {"desktop_list_workspace_research_tasks", invoke_desktop_list_workspace_research_tasks},
    {"desktop_archive_workspace_research_task", invoke_desktop_archive_workspace_research_task},
    {"desktop_confirm_workspace_graph_edge", invoke_desktop_confirm_workspace_graph_edge},
    {"desktop_resolve_workspace_merge_conflict", invoke_desktop_resolve_workspace_merge_conflict},
    {"desktop_paper_engine_pick_pdf", invoke_desktop_paper_engine_pick_pdf},
};

}  // namespace

std::span<const WrapperRow> dispatcher_wrappers() { return kRows; }

}  // namespace zelto::app
