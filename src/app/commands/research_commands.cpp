// Workspace research and graph commands: the graph, dossiers, research tasks, automation rules,
// merge conflicts, the audio queue and the activity log. dbPath is handed on as decoded.
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"

namespace zelto::app {
namespace {

using args::Decoder;
using args::ShapeOnlyRecord;
using shell::Invocation;

constexpr std::string_view kResearch = "workspace research";
constexpr std::string_view kIndexing = "workspace indexing";

// The actor written into the activity log by the two commands that record one.
[[maybe_unused]] constexpr std::string_view kActor = "user";

constexpr ShapeOnlyRecord kResearchTaskInput{"DesktopWorkspaceResearchTaskInput"};
constexpr ShapeOnlyRecord kResearchTaskUpdate{"DesktopWorkspaceResearchTaskUpdate"};
constexpr ShapeOnlyRecord kAutomationRuleInput{"DesktopWorkspaceAutomationRuleInput"};
constexpr ShapeOnlyRecord kAutomationRuleUpdate{"DesktopWorkspaceAutomationRuleUpdate"};
constexpr ShapeOnlyRecord kAudioInput{"DesktopWorkspaceAudioInput"};

// dbPath, workspaceId (optional), optionally a filter text, then limit.
void decode_listing(Invocation& inv, std::string_view filter_key, std::string_view subsystem) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  std::optional<std::string> filter;
  if (!filter_key.empty()) filter = d.opt_text(filter_key);
  [[maybe_unused]] auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, subsystem);
}

// dbPath, then one required id.
void decode_db_path_and(Invocation& inv, std::string_view key, std::string_view subsystem) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto value = d.text(key);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, subsystem);
}

// dbPath, optionally an id, then the input record.
template <class Reader>
void decode_input(Invocation& inv, std::string_view id_key, const Reader& reader) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  std::string id;
  if (!id_key.empty()) id = d.text(id_key);
  auto input = d.record("input", reader);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kResearch);
}

void invoke_desktop_rebuild_workspace_graph(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kResearch);
}

void invoke_desktop_list_workspace_graph_nodes(Invocation inv) { decode_listing(inv, "nodeKind", kResearch); }
void invoke_desktop_list_workspace_graph_edges(Invocation inv) { decode_listing(inv, {}, kResearch); }
void invoke_desktop_expand_workspace_graph_node(Invocation inv) { decode_listing(inv, "nodeId", kResearch); }
void invoke_desktop_list_research_dossiers(Invocation inv) { decode_listing(inv, {}, kIndexing); }
void invoke_desktop_read_research_dossier(Invocation inv) { decode_db_path_and(inv, "dossierId", kIndexing); }

void invoke_desktop_create_workspace_research_task(Invocation inv) { decode_input(inv, {}, kResearchTaskInput); }
void invoke_desktop_update_workspace_research_task(Invocation inv) {
  decode_input(inv, "taskId", kResearchTaskUpdate);
}

void invoke_desktop_list_workspace_automation_rules(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kResearch);
}

void invoke_desktop_create_workspace_automation_rule(Invocation inv) { decode_input(inv, {}, kAutomationRuleInput); }
void invoke_desktop_update_workspace_automation_rule(Invocation inv) {
  decode_input(inv, "ruleId", kAutomationRuleUpdate);
}

void invoke_desktop_run_workspace_automation_rule(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto rule_id = d.text("ruleId");
  [[maybe_unused]] auto dry_run = d.opt_bool("dryRun");  // absent runs as a dry run: the operation's rule
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kResearch);
}

void invoke_desktop_list_workspace_merge_conflicts(Invocation inv) { decode_listing(inv, "status", kResearch); }
void invoke_desktop_read_workspace_merge_conflict(Invocation inv) {
  decode_db_path_and(inv, "conflictId", kResearch);
}

void invoke_desktop_enqueue_workspace_audio(Invocation inv) { decode_input(inv, {}, kAudioInput); }
void invoke_desktop_list_workspace_audio_tracks(Invocation inv) { decode_listing(inv, "status", kResearch); }

void invoke_desktop_update_workspace_audio_track(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto track_id = d.text("trackId");
  auto status = d.opt_text("status");
  auto error = d.opt_text("error");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kResearch);
}

void invoke_desktop_open_workspace_audio_source(Invocation inv) { decode_db_path_and(inv, "trackId", kResearch); }
void invoke_desktop_list_workspace_activity_log(Invocation inv) { decode_listing(inv, {}, kResearch); }

constexpr WrapperRow kRows[] = {
    {"desktop_rebuild_workspace_graph", invoke_desktop_rebuild_workspace_graph},
    {"desktop_list_workspace_graph_nodes", invoke_desktop_list_workspace_graph_nodes},
    {"desktop_list_workspace_graph_edges", invoke_desktop_list_workspace_graph_edges},
    {"desktop_expand_workspace_graph_node", invoke_desktop_expand_workspace_graph_node},
    {"desktop_list_research_dossiers", invoke_desktop_list_research_dossiers},
    {"desktop_read_research_dossier", invoke_desktop_read_research_dossier},
    {"desktop_create_workspace_research_task", invoke_desktop_create_workspace_research_task},
    {"desktop_update_workspace_research_task", invoke_desktop_update_workspace_research_task},
    {"desktop_list_workspace_automation_rules", invoke_desktop_list_workspace_automation_rules},
    {"desktop_create_workspace_automation_rule", invoke_desktop_create_workspace_automation_rule},
    {"desktop_update_workspace_automation_rule", invoke_desktop_update_workspace_automation_rule},
    {"desktop_run_workspace_automation_rule", invoke_desktop_run_workspace_automation_rule},
    {"desktop_list_workspace_merge_conflicts", invoke_desktop_list_workspace_merge_conflicts},
    {"desktop_read_workspace_merge_conflict", invoke_desktop_read_workspace_merge_conflict},
    {"desktop_enqueue_workspace_audio", invoke_desktop_enqueue_workspace_audio},
    {"desktop_list_workspace_audio_tracks", invoke_desktop_list_workspace_audio_tracks},
    {"desktop_update_workspace_audio_track", invoke_desktop_update_workspace_audio_track},
    {"desktop_open_workspace_audio_source", invoke_desktop_open_workspace_audio_source},
    {"desktop_list_workspace_activity_log", invoke_desktop_list_workspace_activity_log},
};

}  // namespace

std::span<const WrapperRow> research_wrappers() { return kRows; }

}  // namespace zelto::app
