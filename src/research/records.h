// The research records as the web interface and the bridge see them: tasks, merge conflicts,
// graph nodes and edges, automation rules, audio tracks, activity entries, page contexts and
// research sessions, with their compact JSON writers (members in declared order, none left out,
// absent values as null), the graph view and run result, and the readers of the command inputs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace zelto::research {

using OptText = std::optional<std::string>;
using base::json::Value;

// The payload starts as an empty object, so an entry without details is written with {} and not
// null.
struct DesktopWorkspaceActivityRecord {
  std::string id, workspace_id, actor, event_kind;
  OptText entity_type, entity_id;
  std::string summary;
  Value payload = Value::object();
  std::string created_at;
};

// The strings without OptText are written even when empty; those in OptText become null when
// unset.
struct DesktopWorkspaceResearchTaskRecord {
  std::string id, workspace_id, task_kind, status;
  // Applies to a record built without a priority. The task input keeps its priority optional, so a
  // missing one is not turned into 2 by the reader.
  std::int64_t priority = 2;
  std::string title;
  OptText detail, source_type, source_id, workspace_file_id, block_id, dossier_id, due_at;
  std::string created_at, updated_at;
};

// The snapshot starts as an empty object but the resolution as null, so an open conflict can be
// told from one resolved with an empty object.
struct DesktopWorkspaceMergeConflictRecord {
  std::string id, workspace_id, conflict_kind, status;
  OptText primary_file_id;
  std::vector<std::string> secondary_file_ids;
  std::string title, detail;
  Value snapshot = Value::object();
  Value resolution;  // null when none
  std::string created_at, updated_at;
};

// A node carries both its own id and an entity_id; edges have separate members for the ids of the
// nodes they join.
struct DesktopWorkspaceGraphNodeRecord {
  std::string id, workspace_id, node_kind, entity_id, title;
  OptText summary;
  Value metadata = Value::object();
  double weight = 1.0;
  std::string created_at, updated_at;
};

struct DesktopWorkspaceGraphEdgeRecord {
  std::string id, workspace_id, source_node_id, target_node_id, edge_kind;
  double confidence = 0.75;
  Value evidence = Value::object();
  std::string created_by, status, created_at, updated_at;
};

// Holds full copies of its records and no pointers, so it stays valid on its own. The centre is
// optional, and both vectors may be empty.
struct DesktopWorkspaceGraphView {
  std::optional<DesktopWorkspaceGraphNodeRecord> center;
  std::vector<DesktopWorkspaceGraphNodeRecord> nodes;
  std::vector<DesktopWorkspaceGraphEdgeRecord> edges;
};

// Conditions default to an object and actions to an array; a rule built without them is therefore
// written with {} and [], and is enabled.
struct DesktopWorkspaceAutomationRuleRecord {
  std::string id, workspace_id, name, trigger_kind;
  Value conditions = Value::object();
  Value actions = Value::array();
  bool enabled = true;
  OptText last_run_at, last_error;
  std::string created_at, updated_at;
};

// Starts as a successful dry run that created nothing, so code that reports a real run has to set
// dry_run to false itself.
struct DesktopWorkspaceAutomationRunResult {
  bool ok = true;
  bool dry_run = true;
  std::string message;
  std::uint64_t created_tasks = 0;
  OptText activity_id;
};

// Text and its hash are both plain strings here, while the voice, the audio path and the error may
// be absent. Duration starts at 0, so a zero alone does not show that audio exists.
struct DesktopWorkspaceAudioTrackRecord {
  std::string id, workspace_id, source_type, source_id;
  OptText workspace_file_id, block_id, relative_path;
  std::string title, text, text_hash;
  OptText voice;
  std::string status;
  OptText audio_relative_path;
  std::int64_t duration_seconds = 0;
  OptText error;
  std::string created_at, updated_at;
};

// The canonical address, site name, markdown and text hash may be missing; the other strings have
// no absent state and are written as empty text when unset.
struct DesktopPageContextRecord {
  std::string id, workspace_id, url;
  OptText canonical_url;
  std::string title;
  OptText site_name;
  std::string page_kind, extractor;
  Value metadata = Value::object();
  OptText markdown, text_hash;
  std::string status, created_at, updated_at;
};

// The summary is the only optional member, and metadata starts as an empty object.
struct DesktopResearchSessionRecord {
  std::string id, workspace_id, title, status;
  OptText summary;
  Value metadata = Value::object();
  std::string created_at, updated_at;
};

// The writers below append to `out` and never clear it. That lets them be nested, but a caller
// that wants a document of its own has to pass an empty string.
void workspace_activity_to_json(const DesktopWorkspaceActivityRecord& r, std::string& out);
void activity_list_to_json(const std::vector<DesktopWorkspaceActivityRecord>& list, std::string& out);
void workspace_research_task_to_json(const DesktopWorkspaceResearchTaskRecord& r, std::string& out);
void task_list_to_json(const std::vector<DesktopWorkspaceResearchTaskRecord>& list, std::string& out);
void workspace_merge_conflict_to_json(const DesktopWorkspaceMergeConflictRecord& r, std::string& out);
void merge_conflict_list_to_json(const std::vector<DesktopWorkspaceMergeConflictRecord>& list, std::string& out);
void workspace_graph_node_to_json(const DesktopWorkspaceGraphNodeRecord& r, std::string& out);
void graph_node_list_to_json(const std::vector<DesktopWorkspaceGraphNodeRecord>& list, std::string& out);
void workspace_graph_edge_to_json(const DesktopWorkspaceGraphEdgeRecord& r, std::string& out);
void graph_edge_list_to_json(const std::vector<DesktopWorkspaceGraphEdgeRecord>& list, std::string& out);
// The one writer here that combines others: a node or null, then a node array, then an edge array.
void graph_neighbourhood_to_json(const DesktopWorkspaceGraphView& v, std::string& out);
void workspace_automation_rule_to_json(const DesktopWorkspaceAutomationRuleRecord& r, std::string& out);
void automation_rule_list_to_json(const std::vector<DesktopWorkspaceAutomationRuleRecord>& list, std::string& out);
void automation_run_result_to_json(const DesktopWorkspaceAutomationRunResult& r, std::string& out);
void workspace_audio_track_to_json(const DesktopWorkspaceAudioTrackRecord& r, std::string& out);
void audio_track_list_to_json(const std::vector<DesktopWorkspaceAudioTrackRecord>& list, std::string& out);
void page_context_to_json(const DesktopPageContextRecord& r, std::string& out);
void research_session_to_json(const DesktopResearchSessionRecord& r, std::string& out);

// Object trees for the bridge's replies (keys in ascending byte order once written).
Value graph_edge_to_value(const DesktopWorkspaceGraphEdgeRecord& r);
// Carries the same members as the matching text writer, with absent values as null, so a change to
// the record touches both forms.
Value page_context_to_value(const DesktopPageContextRecord& r);
Value research_session_to_value(const DesktopResearchSessionRecord& r);

// Command inputs.
struct DesktopWorkspaceAudioInput {
  // Optional, so the reader accepts input without a workspace and the caller has to decide which
  // one is meant.
  OptText workspace_id;
  std::string source_type, source_id;
  OptText file_id, block_id, relative_path;
  std::string title, text;
  OptText voice;
};

// Status and priority are optional here but plain members in the stored record, so the code that
// creates the task has to supply values for them.
struct DesktopWorkspaceResearchTaskInput {
  OptText workspace_id;
  std::string task_kind;
  OptText status;
  std::optional<std::int64_t> priority;
  std::string title;
  OptText detail, source_type, source_id, file_id, block_id, dossier_id, due_at;
};

// An empty member means no value was supplied. For priority, null in the input gives the same
// result as leaving it out.
struct DesktopWorkspaceResearchTaskUpdate {
  OptText status;
  std::optional<std::int64_t> priority;
  OptText title, detail, due_at;
};

// The reader takes whatever string is given as the action; known actions have to be checked by the
// user of this struct. An empty dry_run is distinct from false.
struct DesktopWorkspaceMergeResolution {
  std::string action;
  OptText note;
  std::optional<bool> dry_run;
};

// Optional Values separate "not supplied" from a supplied empty object or array. Their JSON shape
// is not checked while reading.
struct DesktopWorkspaceAutomationRuleInput {
  OptText workspace_id;
  std::string name, trigger_kind;
  std::optional<Value> conditions, actions;
  std::optional<bool> enabled;
};

// Has no workspace or rule id, so the caller has to know from elsewhere which rule is to be
// changed.
struct DesktopWorkspaceAutomationRuleUpdate {
  OptText name, trigger_kind;
  std::optional<Value> conditions, actions;
  std::optional<bool> enabled;
};

// Object form (keys visited in byte order, unknown keys skipped) or array form (fields by
// position); the record forms' messages ("missing field `x`", "invalid type: ...").
std::expected<DesktopWorkspaceAudioInput, std::string> workspace_audio_input_from_json(const Value& v);
// On failure the caller gets only the message and no partly filled input.
std::expected<DesktopWorkspaceResearchTaskInput, std::string> workspace_research_task_input_from_json(const Value& v);
std::expected<DesktopWorkspaceResearchTaskUpdate, std::string> workspace_research_task_update_from_json(const Value& v);
std::expected<DesktopWorkspaceMergeResolution, std::string> workspace_merge_resolution_from_json(const Value& v);
std::expected<DesktopWorkspaceAutomationRuleInput, std::string> workspace_automation_rule_input_from_json(
    const Value& v);
std::expected<DesktopWorkspaceAutomationRuleUpdate, std::string> workspace_automation_rule_update_from_json(
    const Value& v);

}  // namespace zelto::research
