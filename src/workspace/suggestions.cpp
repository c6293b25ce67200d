/*
 * Derives suggestion rows from a workspace's stored files and its new inbox items, then lists
 * them, writes them as JSON and marks them accepted. The compute step groups live files by source
 * URL and by title and upserts one row per group, keyed by workspace, kind and title, so computing
 * again refreshes a row instead of adding another. Listing first syncs the inbox, because the
 * reminder counts those items, then computes, then selects. Applying changes a row's status and
 * time and touches no file.
 */
#include "workspace/suggestions.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "base/ids.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "store/mappers.h"
#include "workspace/blocks.h"
#include "workspace/inbox.h"
#include "workspace/rows.h"

namespace zelto::workspace {
namespace {

namespace json = base::json;

// Changes only the bytes A to Z, whatever the locale; the bytes of multi-byte UTF-8 characters
// pass through, so "É" and "é" stay different keys.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The ids keep the group's order, and the only_changes upsert compares this text as a whole, so
// the same files in another order count as a change.
std::string ids_json(const std::vector<const DesktopWorkspaceFileRecord*>& group) {
  json::Array a;
  for (const auto* f : group) a.push_back(json::Value(f->id));
  return json::write(json::Value(std::move(a)));
}

}  // namespace

namespace {

void write_suggestion(json::Writer& w, const DesktopWorkspaceSuggestionRecord& r) {
  w.begin_object();
  for (auto [k, v] : {std::pair<std::string_view, const std::string*>{"id", &r.id},
                      {"workspaceId", &r.workspace_id},
                      {"suggestionKind", &r.suggestion_kind},
                      {"status", &r.status},
                      {"title", &r.title},
                      {"detail", &r.detail}}) {
    w.key(k);
    w.string(*v);
  }
  w.key("confidence");
  w.number(r.confidence);
  w.key("fileIds");
  w.begin_array();
  for (const auto& id : r.file_ids) w.string(id);
  w.end_array();
  w.key("proposedAction");
  // The action is serialised apart, with sorted keys, so that its text does not depend on the
  // order in which the keys were stored. It goes in through raw because string would quote it as
  // text.
  std::string value;
  json::WriterOptions o;
  o.sort_keys = true;
  json::write(value, r.proposed_action, o);
  w.raw(value);
  w.key("createdAt");
  w.string(r.created_at);
  w.key("updatedAt");
  w.string(r.updated_at);
  w.end_object();
}

}  // namespace

void workspace_suggestion_to_json(const DesktopWorkspaceSuggestionRecord& r, std::string& out) {
  json::Writer w(out);
  write_suggestion(w, r);
}

void suggestion_list_to_json(const std::vector<DesktopWorkspaceSuggestionRecord>& list, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const auto& r : list) write_suggestion(w, r);
  w.end_array();
}

// A missing or mistyped column fails the row, since ZW_READ returns from here, but bad JSON inside
// the two JSON columns does not.
Result<DesktopWorkspaceSuggestionRecord> map_suggestion_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceSuggestionRecord r;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.suggestion_kind, row.text("suggestion_kind"));
  ZW_READ(r.status, row.text("status"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.detail, row.text("detail"));
  ZW_READ(r.confidence, row.real("confidence"));
  std::string ids, action;
  ZW_READ(ids, row.text("file_ids_json"));
  ZW_READ(action, row.text("proposed_action_json"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  // Text that does not parse, or is not a list of strings, leaves file_ids empty.
  if (auto v = json::parse(ids))
    if (auto list = json::value_to_string_list(*v)) r.file_ids = std::move(*list);
  auto a = json::parse(action);
  // The fallback is an empty object, so the JSON output still has an object for proposedAction.
  r.proposed_action = a ? std::move(*a) : json::Value(json::Object{});
  return r;
}

// Without only_changes the upsert has no condition, so each suggestion found again gets a new
// updated_at.
Status compute_organization_suggestions(Connection& db, const std::string& workspace_id) {
  return compute_organization_suggestions(db, workspace_id, false);
}

Status compute_organization_suggestions(Connection& db, const std::string& workspace_id, bool only_changes) {
  // A suggestion the upsert would leave as it is keeps its time too.
  const std::string unless_same =
      only_changes ? " WHERE detail IS NOT excluded.detail OR file_ids_json IS NOT excluded.file_ids_json" : "";
  // The groups below hold pointers into this list, so it must stay alive and unchanged until the
  // last put.
  auto files = list_workspace_files_by_update(db, workspace_id);
  if (!files) return std::unexpected(files.error());
  std::string now = base::now_rfc3339();
  std::map<std::string, std::vector<const DesktopWorkspaceFileRecord*>> by_source, by_title;
  for (const auto& f : *files) {
    if (f.index_status == "deleted") continue;
    // A file with a blank source URL is left out of the source groups but still takes part in the
    // title groups.
    if (f.source_url && !base::trim_unicode_space(*f.source_url).empty())
      by_source[ascii_lower(*f.source_url)].push_back(&f);
    // " Report " and "report" both give the key "report". A blank title gives the empty key, which
    // the title loop skips so that untitled files are not called similar.
    by_title[ascii_lower(base::trim_unicode_space(display_title(f)))].push_back(&f);
  }
  // On conflict only the detail, file list and time are replaced. The id, status and created_at of
  // the first insert stay, so an applied suggestion is not reopened by the next computation.
  auto up = db.prepare(
      "INSERT INTO workspace_organization_suggestions (id, workspace_id, suggestion_kind, status, title, detail, "
      "confidence, file_ids_json, proposed_action_json, created_at, updated_at) VALUES (?1, ?2, ?3, 'open', ?4, ?5, "
      "?6, "
      "?7, ?8, ?9, ?9) ON CONFLICT(workspace_id, suggestion_kind, title) DO UPDATE SET detail = excluded.detail, "
      "file_ids_json = excluded.file_ids_json, updated_at = excluded.updated_at" +
      unless_same);
  if (!up) return std::unexpected(up.error());
  // Runs the one prepared upsert for each group. The action goes into the JSON unescaped, so
  // callers must pass plain words without quotes or backslashes.
  auto put = [&](std::string_view kind, const std::string& title, const std::string& detail, double confidence,
                 const std::string& ids, std::string_view action) -> Status {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    up->reset();
    std::string act = R"({"action":")" + std::string(action) + "\"}";
    if (auto b = bind_all(*up, "worg_" + base::new_ulid(), workspace_id, std::string(kind), title, detail, confidence,
                          ids, act, now);
        !b)
      return b;
    return up->run();
  };
  // The key is part of the title and so of the conflict key: each URL has its own row. Three files
  // sharing a URL give one row whose detail begins with 3.
  for (const auto& [key, group] : by_source) {
    if (group.size() < 2) continue;
    if (auto s = put("duplicate_source", "重复来源：" + key,
                     std::to_string(group.size()) + " 个文件指向同一个 source_url，建议合并或归档重复项。", 0.85,
                     ids_json(group), "review_duplicates");
        !s)
      return s;
  }
  for (const auto& [key, group] : by_title) {
    if (key.empty() || group.size() < 2) continue;
    if (auto s = put("similar_title", "相似标题：" + key, std::to_string(group.size()) + " 个文件标题相同或高度相似。",
                     0.7, ids_json(group), "review_similar_titles");
        !s)
      return s;
  }
  // Stays 0 when the count cannot be read, so the reminder is then passed over and the computation
  // still succeeds.
  std::int64_t fresh = 0;
  if (auto q = db.prepare("SELECT COUNT(*) FROM workspace_inbox_items WHERE workspace_id = ?1 AND status = 'new'");
      q && q->bind(1, workspace_id)) {
    auto more = q->step();
    if (more && *more) fresh = q->column_int(0);
  }
  if (fresh > 0) {
    // The reminder keeps its (empty) file list: only the count and the time change.
    auto st = db.prepare(
        "INSERT INTO workspace_organization_suggestions (id, workspace_id, suggestion_kind, status, title, detail, "
        "confidence, file_ids_json, proposed_action_json, created_at, updated_at) VALUES (?1, ?2, 'triage_inbox', "
        "'open', '处理 Inbox', ?3, 0.65, '[]', '{\"action\":\"triage_inbox\"}', ?4, ?4) ON CONFLICT(workspace_id, "
        "suggestion_kind, title) DO UPDATE SET detail = excluded.detail, updated_at = excluded.updated_at" +
        unless_same);
    if (!st) return std::unexpected(st.error());
    // The title is fixed, so a workspace has a single reminder row, and a new count changes only
    // its detail and time.
    if (auto b = bind_all(*st, "worg_" + base::new_ulid(), workspace_id,
                          "Inbox 中还有 " + std::to_string(fresh) + " 个未处理条目。", now);
        !b)
      return b;
    if (auto r = st->run(); !r) return r;
  }
  return {};
}

Result<std::vector<DesktopWorkspaceSuggestionRecord>> desktop_list_workspace_organization_suggestions(
    const DbPath& db_path, const OptText& workspace_id, const OptText& status, std::optional<std::uint64_t> limit) {
  auto ws = resolve_intelligence_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto s = sync_inbox_items(*db, *ws); !s) return std::unexpected(s.error());
  if (auto s = compute_organization_suggestions(*db, *ws); !s) return std::unexpected(s.error());
  // No status, a blank one and "all" each mean no filter.
  bool filtered = status && !base::trim_unicode_space(*status).empty() && *status != "all";
  std::string sql = "SELECT * FROM workspace_organization_suggestions WHERE workspace_id = ?1";
  sql += filtered ? " AND status = ?2 ORDER BY confidence DESC, updated_at DESC LIMIT ?3"
                  : " ORDER BY confidence DESC, updated_at DESC LIMIT ?2";
  auto q = db->prepare(sql);
  if (!q) return std::unexpected(q.error());
  // The numbering follows the SQL chosen above: the limit is ?3 after a status and ?2 without one.
  int i = 1;
  if (auto b = q->bind(i++, *ws); !b) return std::unexpected(b.error());
  if (filtered)
    if (auto b = q->bind(i++, *status); !b) return std::unexpected(b.error());
  // No limit gives 200 and 5000 gives 1000. The cap is applied before the cast, so a huge unsigned
  // value cannot turn negative, which SQLite would take as no limit at all.
  if (auto b = q->bind(i, static_cast<std::int64_t>(std::min<std::uint64_t>(limit.value_or(200), 1000))); !b)
    return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceSuggestionRecord>(*q, map_suggestion_row);
}

Result<DesktopWorkspaceActionResult> desktop_apply_workspace_organization_suggestion(const DbPath& db_path,
                                                                                     const std::string& suggestion_id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto up =
      db->prepare("UPDATE workspace_organization_suggestions SET status = 'applied', updated_at = ?2 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  if (auto b = bind_all(*up, suggestion_id, base::now_rfc3339()); !b) return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  // Counts the rows the UPDATE matched, even if they were applied already, so confirming twice
  // succeeds. It must be read before any other write on this connection.
  if (sqlite3_changes(db->raw()) == 0) return std::unexpected(std::string("organization suggestion not found"));
  return DesktopWorkspaceActionResult{true, "已确认该整理建议。涉及文件移动或合并的动作仍需手动处理。"};
}

}  // namespace zelto::workspace
