// Workspace research and graph commands: the graph (rebuild, nodes, edges, a node's
// neighbourhood, an edge's status), research tasks, automation rules and their runs, merge
// conflicts, the audio queue and the activity log. Each wrapper decodes its keys in order and
// calls the research module; the task and audio wrappers act as the user.
#include "app/args.h"
#include "app/commands/workspace_args.h"
#include "app/reply.h"
#include "app/wrappers.h"
#include "research/audio.h"
#include "research/automation.h"
#include "research/conflicts.h"
#include "research/graph.h"
#include "research/records.h"
#include "research/sync.h"
#include "research/tasks.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;
namespace rs = zelto::research;

// Works on the workspace given by workspaceId, or leaves the choice to the research module when
// the key is absent. The answer uses the same neighbourhood form as the expansion of a node, so
// one reader on the caller's side can serve both.
void invoke_desktop_rebuild_workspace_graph(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  if (!d.ok()) return reply::reject(inv, d.error());
  // The writers in this family are plain functions passed by name; reply::answer uses them to turn
  // a successful result into JSON.
  reply::answer(inv, rs::desktop_rebuild_workspace_graph(db_path, workspace_id), rs::graph_neighbourhood_to_json);
}

// The kind and the limit are handed on as optionals. No default or cap is applied in this layer,
// so a change to the page size of the graph lists does not belong here.
void invoke_desktop_list_workspace_graph_nodes(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto node_kind = d.opt_text("nodeKind");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_list_workspace_graph_nodes(db_path, workspace_id, node_kind, limit),
                rs::graph_node_list_to_json);
}

// Takes the same keys as the list of nodes, less the kind, and leaves an absent limit to the
// research module in the same way.
void invoke_desktop_list_workspace_graph_edges(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_list_workspace_graph_edges(db_path, workspace_id, limit), rs::graph_edge_list_to_json);
}

// The node id is read as an optional, unlike the ids of edges, tasks and rules in this file. A
// call without it therefore passes decoding, and the research module decides how to answer it.
void invoke_desktop_expand_workspace_graph_node(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto node_id = d.opt_text("nodeId");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_expand_workspace_graph_node(db_path, workspace_id, node_id, limit),
                rs::graph_neighbourhood_to_json);
}

// The edge id is read as plain text, while the status may be left out and then reaches the module
// as an empty optional. The reply is the single edge, not a list, so the caller can refresh just
// that one.
void invoke_desktop_confirm_workspace_graph_edge(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto edge_id = d.text("edgeId");
  auto status = d.opt_text("status");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_confirm_workspace_graph_edge(db_path, edge_id, status),
                rs::workspace_graph_edge_to_json);
}

// The status narrows nothing in this wrapper: it travels as given, and an absent one stays
// distinct from an empty text.
void invoke_desktop_list_workspace_research_tasks(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto status = d.opt_text("status");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_list_workspace_research_tasks(db_path, workspace_id, status, limit),
                rs::task_list_to_json);
}

void invoke_desktop_create_workspace_research_task(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  // The helper reads the input through the same decoder as the keys before it, so the one check on
  // the next line also covers the fields of the task.
  auto input = workspace_research_task_input_arg(d);
  if (!d.ok()) return reply::reject(inv, d.error());
  // The fixed text names who acts. It is set here and not read from the call, so a caller cannot
  // choose another actor through this command.
  reply::answer(inv, rs::desktop_create_workspace_research_task(db_path, input, "user"),
                rs::workspace_research_task_to_json);
}

// The task id is a key of its own beside the update input, so the input describes only the
// changes. No actor is passed here, in contrast to the creation of a task.
void invoke_desktop_update_workspace_research_task(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto task_id = d.text("taskId");
  auto input = workspace_research_task_update_arg(d);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_update_workspace_research_task(db_path, task_id, input),
                rs::workspace_research_task_to_json);
}

// Needs only the id and answers with a task in the same form as create and update, so the caller
// can treat all three replies alike.
void invoke_desktop_archive_workspace_research_task(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto task_id = d.text("taskId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_archive_workspace_research_task(db_path, task_id),
                rs::workspace_research_task_to_json);
}

// Takes no limit, unlike the lists of tasks, conflicts and audio tracks, so a caller has no key
// with which to shorten the list.
void invoke_desktop_list_workspace_automation_rules(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_list_workspace_automation_rules(db_path, workspace_id),
                rs::automation_rule_list_to_json);
}

// The input helper shares the decoder, and the module is called only when the whole rule has been
// decoded. No actor is passed for rules, unlike for tasks and audio.
void invoke_desktop_create_workspace_automation_rule(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto input = workspace_automation_rule_input_arg(d);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_create_workspace_automation_rule(db_path, input),
                rs::workspace_automation_rule_to_json);
}

// Uses an update helper separate from the one for creation, so a change to the fields of a rule
// may have to be made in both helpers.
void invoke_desktop_update_workspace_automation_rule(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto rule_id = d.text("ruleId");
  auto input = workspace_automation_rule_update_arg(d);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_update_workspace_automation_rule(db_path, rule_id, input),
                rs::workspace_automation_rule_to_json);
}

void invoke_desktop_run_workspace_automation_rule(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto rule_id = d.text("ruleId");
  // The flag keeps three states, absent, false and true, up to the module. Writing value_or here
  // would settle the meaning of a missing flag in this layer.
  auto dry_run = d.opt_bool("dryRun");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_run_workspace_automation_rule(db_path, rule_id, dry_run),
                rs::automation_run_result_to_json);
}

// Only the optional keys of a list are read; the conflicts come back in the list form, while
// reading or resolving one conflict answers with the single form.
void invoke_desktop_list_workspace_merge_conflicts(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto status = d.opt_text("status");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_list_workspace_merge_conflicts(db_path, workspace_id, status, limit),
                rs::merge_conflict_list_to_json);
}

// Answers in the same form as the resolving command below, so a caller can compare a conflict
// before and after with one reader.
void invoke_desktop_read_workspace_merge_conflict(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto conflict_id = d.text("conflictId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_read_workspace_merge_conflict(db_path, conflict_id),
                rs::workspace_merge_conflict_to_json);
}

// The id picks the conflict and the helper decodes the resolution from the same decoder. A
// resolution that fails to decode is rejected before the module is called, so the conflict is not
// touched by it.
void invoke_desktop_resolve_workspace_merge_conflict(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto conflict_id = d.text("conflictId");
  auto resolution = workspace_merge_resolution_arg(d);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_resolve_workspace_merge_conflict(db_path, conflict_id, resolution),
                rs::workspace_merge_conflict_to_json);
}

void invoke_desktop_enqueue_workspace_audio(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto input = workspace_audio_input_arg(d);
  if (!d.ok()) return reply::reject(inv, d.error());
  // The actor is fixed here, as for a new task, and the new track is the reply.
  reply::answer(inv, rs::desktop_enqueue_workspace_audio(db_path, input, "user"), rs::workspace_audio_track_to_json);
}

void invoke_desktop_list_workspace_audio_tracks(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto status = d.opt_text("status");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_list_workspace_audio_tracks(db_path, workspace_id, status, limit),
                rs::audio_track_list_to_json);
}

// The status and the error text are independent optionals: a call may send one without the other,
// and this wrapper does not check that they fit together.
void invoke_desktop_update_workspace_audio_track(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto track_id = d.text("trackId");
  auto status = d.opt_text("status");
  auto error = d.opt_text("error");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_update_workspace_audio_track(db_path, track_id, status, error),
                rs::workspace_audio_track_to_json);
}

// The module's result is sent as text through answer_text, the only reply of this family that goes
// without a JSON writer.
void invoke_desktop_open_workspace_audio_source(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto track_id = d.text("trackId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer_text(inv, rs::desktop_open_workspace_audio_source(db_path, track_id));
}

// Newest or oldest first, and how many, are not settled here: the wrapper just forwards the
// optional limit.
void invoke_desktop_list_workspace_activity_log(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, rs::desktop_list_workspace_activity_log(db_path, workspace_id, limit), rs::activity_list_to_json);
}

// Each row ties the name a caller sends to its wrapper. The table has internal linkage through the
// unnamed namespace, which is why the other command files can use the same name for theirs.
constexpr WrapperRow kRows[] = {
    {"desktop_rebuild_workspace_graph", invoke_desktop_rebuild_workspace_graph},
    {"desktop_list_workspace_graph_nodes", invoke_desktop_list_workspace_graph_nodes},
    {"desktop_list_workspace_graph_edges", invoke_desktop_list_workspace_graph_edges},
    {"desktop_expand_workspace_graph_node", invoke_desktop_expand_workspace_graph_node},
    {"desktop_confirm_workspace_graph_edge", invoke_desktop_confirm_workspace_graph_edge},
    {"desktop_list_workspace_research_tasks", invoke_desktop_list_workspace_research_tasks},
    {"desktop_create_workspace_research_task", invoke_desktop_create_workspace_research_task},
    {"desktop_update_workspace_research_task", invoke_desktop_update_workspace_research_task},
    {"desktop_archive_workspace_research_task", invoke_desktop_archive_workspace_research_task},
    {"desktop_list_workspace_automation_rules", invoke_desktop_list_workspace_automation_rules},
    {"desktop_create_workspace_automation_rule", invoke_desktop_create_workspace_automation_rule},
    {"desktop_update_workspace_automation_rule", invoke_desktop_update_workspace_automation_rule},
    {"desktop_run_workspace_automation_rule", invoke_desktop_run_workspace_automation_rule},
    {"desktop_list_workspace_merge_conflicts", invoke_desktop_list_workspace_merge_conflicts},
    {"desktop_read_workspace_merge_conflict", invoke_desktop_read_workspace_merge_conflict},
    {"desktop_resolve_workspace_merge_conflict", invoke_desktop_resolve_workspace_merge_conflict},
    {"desktop_enqueue_workspace_audio", invoke_desktop_enqueue_workspace_audio},
    {"desktop_list_workspace_audio_tracks", invoke_desktop_list_workspace_audio_tracks},
    {"desktop_update_workspace_audio_track", invoke_desktop_update_workspace_audio_track},
    {"desktop_open_workspace_audio_source", invoke_desktop_open_workspace_audio_source},
    {"desktop_list_workspace_activity_log", invoke_desktop_list_workspace_activity_log},
};

}  // namespace

// More than a getter, because it also has a side effect: whoever asks for the rows gets the
// research sync installed first. A program that skips this call does not get the sync from here.
std::span<const WrapperRow> research_wrappers() {
  // Every program that answers commands also runs the research sync after its scans.
  rs::install_research_sync();
  // The rows become a span over static storage, so the caller may keep it without owning anything.
  return kRows;
}

}  // namespace zelto::app
