/*
 * Turns the research records into JSON text or JSON value trees, and parsed JSON inputs into typed
 * structs. Each record writer opens a json::Writer on the caller's string and appends one object;
 * the list writers and the graph view build on those by appending to the same string. Reading goes
 * through the `read` template, which gives json::read_record a field table and a callback; the
 * callback picks the struct member by field index and an overload of `set` converts the value. The
 * order of a table and the cases of its reader's switch therefore have to change together. Nothing
 * is remembered between calls.
 */
#include "research/records.h"

#include <array>

namespace zelto::research {
namespace {

namespace json = base::json;
using Field = json::FieldSpec;
using Fill = std::expected<void, std::string>;

// A key and its value are two calls on the writer and have to follow each other directly; pairing
// them here keeps a record writer from emitting one without the other.
void text(json::Writer& w, std::string_view key, const std::string& v) {
  w.key(key);
  w.string(v);
}

// The key is written even when the optional is empty, with null as its value, so the set of keys
// in a record's JSON does not depend on its data.
void opt(json::Writer& w, std::string_view key, const OptText& v) {
  w.key(key);
  w.optional_string(v);
}

// JSON values of the record forms are written with their object keys in byte order.
void value(json::Writer& w, std::string_view key, const Value& v) {
  w.key(key);
  // Sorting is an option of json::write and not of the writer `w`, so the value is first rendered
  // into a string of its own. A payload {"b":1,"a":2} becomes {"a":2,"b":1}.
  std::string s;
  json::WriterOptions o;
  o.sort_keys = true;
  json::write(s, v, o);
  // The string is already finished JSON, so it is inserted as it is; passing it to string() would
  // turn the whole object into one quoted string.
  w.raw(s);
}

void texts(json::Writer& w, std::string_view key, const std::vector<std::string>& v) {
  w.key(key);
  w.string_list(v);
}

// Writes a JSON array by calling `write_one` for each item on the shared output string. The
// brackets and commas are added by hand because each item writer opens its own json::Writer and
// knows nothing of its neighbours. No items give [], and two give [first,second].
template <class R, class F>
void list(const std::vector<R>& items, std::string& out, F write_one) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma goes before each item but the first, so none trails after the last one.
    if (i) out.push_back(',');
    write_one(items[i], out);
  }
  out.push_back(']');
}

// Common body of the input readers. `read_field` receives the record, the value and the index of
// the field in `fields`; the type name is passed on in the spec. An error from json::read_record
// goes back to the caller unchanged.
template <class Record, std::size_t N, class Read>
std::expected<Record, std::string> read(const Value& v, std::string_view type, const std::array<Field, N>& fields,
                                        Read read_field) {
  // Starts from the struct's defaults, so an optional member whose field is not in the input stays
  // empty.
  Record r;
  json::RecordSpec spec{type, fields, {}};
  // The callback fills `r` by reference while the input is being walked, so `r` may be half filled
  // when an error comes up; it is returned only after the whole read has succeeded.
  auto ok =
      json::read_record(v, spec, [&](const Value& value, std::size_t i) -> Fill { return read_field(r, value, i); });
  if (!ok) return std::unexpected(ok.error());
  return r;
}

// The `set` overloads let a reader's switch use one call for each member, with the member's type
// choosing the conversion. On failure they return the message before touching `dst`; an empty Fill
// means success.
Fill set(std::string& dst, const Value& v) {
  auto s = json::value_to_string(v);
  if (!s) return std::unexpected(s.error());
  dst = std::move(*s);
  return {};
}

// For optional text the conversion itself yields an optional, which replaces `dst` whole,
// including anything it held before.
Fill set(OptText& dst, const Value& v) {
  auto s = json::value_to_optional_string(v);
  if (!s) return std::unexpected(s.error());
  dst = std::move(*s);
  return {};
}

// Null is dealt with before the conversion, so it clears the number instead of reaching
// value_to_i64. For the caller an explicit null and a missing field look the same: 3 gives 3, null
// gives an empty optional.
Fill set(std::optional<std::int64_t>& dst, const Value& v) {
  if (v.is_null()) {
    dst.reset();
    return {};
  }
  auto n = json::value_to_i64(v);
  if (!n) return std::unexpected(n.error());
  dst = *n;
  return {};
}

// Same null rule as for the integer. Only a real JSON boolean is taken otherwise: the number 1 or
// the string "true" is answered with the invalid type message.
Fill set(std::optional<bool>& dst, const Value& v) {
  if (v.is_null()) {
    dst.reset();
    return {};
  }
  if (!v.is_bool()) return std::unexpected(json::invalid_type_of(v, "a boolean"));
  dst = v.as_bool();
  return {};
}

// Accepts JSON of whatever shape and cannot fail, so checking that the value is an object or an
// array is left to the code that uses it.
Fill set(std::optional<Value>& dst, const Value& v) {
  // Null empties the optional; storing it would give an optional that is present but holds a null
  // Value, and has_value() could no longer tell whether something was supplied.
  if (v.is_null())
    dst.reset();
  else
    dst = v;
  return {};
}

// The position of an entry is the index its reader switches on, and also its place in the array
// form of the input, so reordering a table changes what such input means. In each table here the
// flag is true exactly where the destination member is a plain string and false where it is an
// optional. The array size has to match the list: too large a number would silently add default
// entries at the end.
constexpr std::array<Field, 9> kAudioFields = {{{"workspaceId", false},
                                                {"sourceType", true},
                                                {"sourceId", true},
                                                {"fileId", false},
                                                {"blockId", false},
                                                {"relativePath", false},
                                                {"title", true},
                                                {"text", true},
                                                {"voice", false}}};
// Index 1 (taskKind) and index 4 (title) are the required fields; the other ten land in optionals,
// so the caller can tell which were left out.
constexpr std::array<Field, 12> kTaskFields = {{{"workspaceId", false},
                                                {"taskKind", true},
                                                {"status", false},
                                                {"priority", false},
                                                {"title", true},
                                                {"detail", false},
                                                {"sourceType", false},
                                                {"sourceId", false},
                                                {"fileId", false},
                                                {"blockId", false},
                                                {"dossierId", false},
                                                {"dueAt", false}}};
// No update field is required, so an object that names just one of them is enough, and an empty
// object reads as an update with nothing set.
constexpr std::array<Field, 5> kTaskUpdateFields = {
    {{"status", false}, {"priority", false}, {"title", false}, {"detail", false}, {"dueAt", false}}};
// Only the action is required. A left out dryRun reaches the caller as an empty optional and not
// as false.
constexpr std::array<Field, 3> kResolutionFields = {{{"action", true}, {"note", false}, {"dryRun", false}}};
// Conditions and actions are optional here although the stored rule record has them in full; an
// omitted one stays distinguishable from an empty object or array.
constexpr std::array<Field, 6> kRuleFields = {{{"workspaceId", false},
                                               {"name", true},
                                               {"triggerKind", true},
                                               {"conditions", false},
                                               {"actions", false},
                                               {"enabled", false}}};
// The rule input's fields without workspaceId, so the indexes are one lower: name is 0 here and 1
// in kRuleFields.
constexpr std::array<Field, 5> kRuleUpdateFields = {
    {{"name", false}, {"triggerKind", false}, {"conditions", false}, {"actions", false}, {"enabled", false}}};

}  // namespace

// Appends to `out` without clearing it, as the other record writers do. The order of the calls
// below is the order of the keys in the text.
void workspace_activity_to_json(const DesktopWorkspaceActivityRecord& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "actor", r.actor);
  text(w, "eventKind", r.event_kind);
  opt(w, "entityType", r.entity_type);
  opt(w, "entityId", r.entity_id);
  text(w, "summary", r.summary);
  value(w, "payload", r.payload);
  text(w, "createdAt", r.created_at);
  w.end_object();
}

// Passes the single record writer as the callback, so a list entry has the same form as a record
// written alone.
void activity_list_to_json(const std::vector<DesktopWorkspaceActivityRecord>& l, std::string& out) {
  list(l, out, workspace_activity_to_json);
}

// The file id goes out as workspaceFileId, while the task input takes it as fileId, so this text
// is not in the shape the task reader expects.
void workspace_research_task_to_json(const DesktopWorkspaceResearchTaskRecord& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "taskKind", r.task_kind);
  text(w, "status", r.status);
  w.key("priority");
  w.integer(r.priority);
  text(w, "title", r.title);
  opt(w, "detail", r.detail);
  opt(w, "sourceType", r.source_type);
  opt(w, "sourceId", r.source_id);
  opt(w, "workspaceFileId", r.workspace_file_id);
  opt(w, "blockId", r.block_id);
  opt(w, "dossierId", r.dossier_id);
  opt(w, "dueAt", r.due_at);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

void task_list_to_json(const std::vector<DesktopWorkspaceResearchTaskRecord>& l, std::string& out) {
  list(l, out, workspace_research_task_to_json);
}

// The secondary files are a string array beside the single optional primary file.
void workspace_merge_conflict_to_json(const DesktopWorkspaceMergeConflictRecord& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "conflictKind", r.conflict_kind);
  text(w, "status", r.status);
  opt(w, "primaryFileId", r.primary_file_id);
  texts(w, "secondaryFileIds", r.secondary_file_ids);
  text(w, "title", r.title);
  text(w, "detail", r.detail);
  value(w, "snapshot", r.snapshot);
  // A conflict without a resolution holds a null Value here, which is written as null under its
  // key; no separate test is needed.
  value(w, "resolution", r.resolution);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

void merge_conflict_list_to_json(const std::vector<DesktopWorkspaceMergeConflictRecord>& l, std::string& out) {
  list(l, out, workspace_merge_conflict_to_json);
}

// Metadata passes through value(), so its inner keys are sorted while the node's own keys keep the
// order of the calls.
void workspace_graph_node_to_json(const DesktopWorkspaceGraphNodeRecord& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "nodeKind", r.node_kind);
  text(w, "entityId", r.entity_id);
  text(w, "title", r.title);
  opt(w, "summary", r.summary);
  value(w, "metadata", r.metadata);
  w.key("weight");
  w.number(r.weight);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

void graph_node_list_to_json(const std::vector<DesktopWorkspaceGraphNodeRecord>& l, std::string& out) {
  list(l, out, workspace_graph_node_to_json);
}

// The text form of an edge. graph_edge_to_value builds the same eleven members as a tree, so a new
// member has to be added in both places.
void workspace_graph_edge_to_json(const DesktopWorkspaceGraphEdgeRecord& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "sourceNodeId", r.source_node_id);
  text(w, "targetNodeId", r.target_node_id);
  text(w, "edgeKind", r.edge_kind);
  w.key("confidence");
  w.number(r.confidence);
  value(w, "evidence", r.evidence);
  text(w, "createdBy", r.created_by);
  text(w, "status", r.status);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

void graph_edge_list_to_json(const std::vector<DesktopWorkspaceGraphEdgeRecord>& l, std::string& out) {
  list(l, out, workspace_graph_edge_to_json);
}

// Joins the output of the node and edge writers by hand, since each of them appends a complete
// value to `out`. An empty view gives {"center":null,"nodes":[],"edges":[]}.
void graph_neighbourhood_to_json(const DesktopWorkspaceGraphView& v, std::string& out) {
  out += "{\"center\":";
  // The centre is tested here because the node writer takes a record by reference and has no form
  // for a missing one.
  if (v.center)
    workspace_graph_node_to_json(*v.center, out);
  else
    out += "null";
  out += ",\"nodes\":";
  graph_node_list_to_json(v.nodes, out);
  out += ",\"edges\":";
  graph_edge_list_to_json(v.edges, out);
  out += '}';
}

// The enabled flag is a real JSON boolean, matching what the rule readers demand on the way in.
void workspace_automation_rule_to_json(const DesktopWorkspaceAutomationRuleRecord& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "name", r.name);
  text(w, "triggerKind", r.trigger_kind);
  value(w, "conditions", r.conditions);
  value(w, "actions", r.actions);
  w.key("enabled");
  w.boolean(r.enabled);
  opt(w, "lastRunAt", r.last_run_at);
  opt(w, "lastError", r.last_error);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

void automation_rule_list_to_json(const std::vector<DesktopWorkspaceAutomationRuleRecord>& l, std::string& out) {
  list(l, out, workspace_automation_rule_to_json);
}

void automation_run_result_to_json(const DesktopWorkspaceAutomationRunResult& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(r.ok);
  w.key("dryRun");
  w.boolean(r.dry_run);
  text(w, "message", r.message);
  w.key("createdTasks");
  // The count is an unsigned 64-bit number, hence uinteger and not the signed integer call used
  // for priority and duration.
  w.uinteger(r.created_tasks);
  opt(w, "activityId", r.activity_id);
  w.end_object();
}

// Two paths are written: relativePath, which the audio input can also carry, and
// audioRelativePath, which it has no field for.
void workspace_audio_track_to_json(const DesktopWorkspaceAudioTrackRecord& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "sourceType", r.source_type);
  text(w, "sourceId", r.source_id);
  opt(w, "workspaceFileId", r.workspace_file_id);
  opt(w, "blockId", r.block_id);
  opt(w, "relativePath", r.relative_path);
  text(w, "title", r.title);
  text(w, "text", r.text);
  text(w, "textHash", r.text_hash);
  opt(w, "voice", r.voice);
  text(w, "status", r.status);
  opt(w, "audioRelativePath", r.audio_relative_path);
  w.key("durationSeconds");
  w.integer(r.duration_seconds);
  opt(w, "error", r.error);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

void audio_track_list_to_json(const std::vector<DesktopWorkspaceAudioTrackRecord>& l, std::string& out) {
  list(l, out, workspace_audio_track_to_json);
}

// Markdown is written in full when present, so the size of the text follows the size of the page.
// page_context_to_value has to be kept in step with the members here.
void page_context_to_json(const DesktopPageContextRecord& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "url", r.url);
  opt(w, "canonicalUrl", r.canonical_url);
  text(w, "title", r.title);
  opt(w, "siteName", r.site_name);
  text(w, "pageKind", r.page_kind);
  text(w, "extractor", r.extractor);
  value(w, "metadata", r.metadata);
  opt(w, "markdown", r.markdown);
  opt(w, "textHash", r.text_hash);
  text(w, "status", r.status);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

// Has a tree counterpart in research_session_to_value with the same eight members.
void research_session_to_json(const DesktopResearchSessionRecord& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "title", r.title);
  text(w, "status", r.status);
  opt(w, "summary", r.summary);
  value(w, "metadata", r.metadata);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

namespace {
// Gives the trees the same rule as opt() gives the text: an empty optional becomes a null Value,
// so the key can be set regardless.
Value opt_value(const OptText& t) { return t ? Value(*t) : Value(); }
}  // namespace

// Builds the edge as a tree for callers that place it inside a larger value. The keys are set in
// ascending byte order, for example createdAt before createdBy because A sorts before B; put a new
// key at its sorted place.
Value graph_edge_to_value(const DesktopWorkspaceGraphEdgeRecord& r) {
  json::Object o;
  o.set("confidence", Value(r.confidence));
  o.set("createdAt", Value(r.created_at));
  o.set("createdBy", Value(r.created_by));
  o.set("edgeKind", Value(r.edge_kind));
  // Evidence is already a Value, so it is set directly as a subtree and not wrapped or turned into
  // text.
  o.set("evidence", r.evidence);
  o.set("id", Value(r.id));
  o.set("sourceNodeId", Value(r.source_node_id));
  o.set("status", Value(r.status));
  o.set("targetNodeId", Value(r.target_node_id));
  o.set("updatedAt", Value(r.updated_at));
  o.set("workspaceId", Value(r.workspace_id));
  return Value(std::move(o));
}

// Same members as page_context_to_json but in byte order, so updatedAt comes before url, and
// textHash before title.
Value page_context_to_value(const DesktopPageContextRecord& r) {
  json::Object o;
  o.set("canonicalUrl", opt_value(r.canonical_url));
  o.set("createdAt", Value(r.created_at));
  o.set("extractor", Value(r.extractor));
  o.set("id", Value(r.id));
  o.set("markdown", opt_value(r.markdown));
  o.set("metadata", r.metadata);
  o.set("pageKind", Value(r.page_kind));
  o.set("siteName", opt_value(r.site_name));
  o.set("status", Value(r.status));
  o.set("textHash", opt_value(r.text_hash));
  o.set("title", Value(r.title));
  o.set("updatedAt", Value(r.updated_at));
  o.set("url", Value(r.url));
  o.set("workspaceId", Value(r.workspace_id));
  return Value(std::move(o));
}

// Same approach as for the page context; status precedes summary because t sorts before u.
Value research_session_to_value(const DesktopResearchSessionRecord& r) {
  json::Object o;
  o.set("createdAt", Value(r.created_at));
  o.set("id", Value(r.id));
  o.set("metadata", r.metadata);
  o.set("status", Value(r.status));
  o.set("summary", opt_value(r.summary));
  o.set("title", Value(r.title));
  o.set("updatedAt", Value(r.updated_at));
  o.set("workspaceId", Value(r.workspace_id));
  return Value(std::move(o));
}

// The captureless callback maps the index in kAudioFields to a member. A sourceId in the input
// arrives as index 2 and is stored in source_id.
std::expected<DesktopWorkspaceAudioInput, std::string> workspace_audio_input_from_json(const Value& v) {
  return read<DesktopWorkspaceAudioInput>(v, "DesktopWorkspaceAudioInput", kAudioFields,
                                          [](DesktopWorkspaceAudioInput& r, const Value& x, std::size_t i) -> Fill {
                                            switch (i) {
                                              case 0: return set(r.workspace_id, x);
                                              case 1: return set(r.source_type, x);
                                              case 2: return set(r.source_id, x);
                                              case 3: return set(r.file_id, x);
                                              case 4: return set(r.block_id, x);
                                              case 5: return set(r.relative_path, x);
                                              case 6: return set(r.title, x);
                                              case 7: return set(r.text, x);
                                              // Stands for the last index, 8 (voice). A field
                                              // added to the table needs its own case, or its
                                              // value would end up here in the wrong member.
                                              default: return set(r.voice, x);
                                            }
                                          });
}

// Priority is the one number among the twelve fields, so case 3 resolves to the integer overload
// of `set`; the rest are text.
std::expected<DesktopWorkspaceResearchTaskInput, std::string> workspace_research_task_input_from_json(const Value& v) {
  return read<DesktopWorkspaceResearchTaskInput>(
      v, "DesktopWorkspaceResearchTaskInput", kTaskFields,
      [](DesktopWorkspaceResearchTaskInput& r, const Value& x, std::size_t i) -> Fill {
        switch (i) {
          case 0: return set(r.workspace_id, x);
          case 1: return set(r.task_kind, x);
          case 2: return set(r.status, x);
          case 3: return set(r.priority, x);
          case 4: return set(r.title, x);
          case 5: return set(r.detail, x);
          case 6: return set(r.source_type, x);
          case 7: return set(r.source_id, x);
          case 8: return set(r.file_id, x);
          case 9: return set(r.block_id, x);
          case 10: return set(r.dossier_id, x);
          default: return set(r.due_at, x);
        }
      });
}

// An object {"priority":3} reaches case 1 and leaves the other members empty, which is how the
// caller sees what is to change.
std::expected<DesktopWorkspaceResearchTaskUpdate, std::string> workspace_research_task_update_from_json(
    const Value& v) {
  return read<DesktopWorkspaceResearchTaskUpdate>(
      v, "DesktopWorkspaceResearchTaskUpdate", kTaskUpdateFields,
      [](DesktopWorkspaceResearchTaskUpdate& r, const Value& x, std::size_t i) -> Fill {
        switch (i) {
          case 0: return set(r.status, x);
          case 1: return set(r.priority, x);
          case 2: return set(r.title, x);
          case 3: return set(r.detail, x);
          default: return set(r.due_at, x);
        }
      });
}

// In array form ["keep","later",true] sets action to keep, note to later and dry_run to true,
// following the order of kResolutionFields.
std::expected<DesktopWorkspaceMergeResolution, std::string> workspace_merge_resolution_from_json(const Value& v) {
  return read<DesktopWorkspaceMergeResolution>(
      v, "DesktopWorkspaceMergeResolution", kResolutionFields,
      [](DesktopWorkspaceMergeResolution& r, const Value& x, std::size_t i) -> Fill {
        switch (i) {
          case 0: return set(r.action, x);
          case 1: return set(r.note, x);
          default: return set(r.dry_run, x);
        }
      });
}

// Cases 3 and 4 store raw JSON values, so a rule whose conditions have an unexpected shape still
// reads without error.
std::expected<DesktopWorkspaceAutomationRuleInput, std::string> workspace_automation_rule_input_from_json(
    const Value& v) {
  return read<DesktopWorkspaceAutomationRuleInput>(
      v, "DesktopWorkspaceAutomationRuleInput", kRuleFields,
      [](DesktopWorkspaceAutomationRuleInput& r, const Value& x, std::size_t i) -> Fill {
        switch (i) {
          case 0: return set(r.workspace_id, x);
          case 1: return set(r.name, x);
          case 2: return set(r.trigger_kind, x);
          case 3: return set(r.conditions, x);
          case 4: return set(r.actions, x);
          default: return set(r.enabled, x);
        }
      });
}

// The indexes belong to kRuleUpdateFields and are not those of the rule input above, so the two
// switches cannot be shared or copied as they stand.
std::expected<DesktopWorkspaceAutomationRuleUpdate, std::string> workspace_automation_rule_update_from_json(
    const Value& v) {
  return read<DesktopWorkspaceAutomationRuleUpdate>(
      v, "DesktopWorkspaceAutomationRuleUpdate", kRuleUpdateFields,
      [](DesktopWorkspaceAutomationRuleUpdate& r, const Value& x, std::size_t i) -> Fill {
        switch (i) {
          case 0: return set(r.name, x);
          case 1: return set(r.trigger_kind, x);
          case 2: return set(r.conditions, x);
          case 3: return set(r.actions, x);
          default: return set(r.enabled, x);
        }
      });
}

}  // namespace zelto::research
