/*
 * Keeps the to-do rows of a workspace in one table and hands back each row as a full record.
 * Creation by a caller and creation by triage meet in create_task_on, and archiving is an ordinary
 * update, so inserts and updates each have one place. After a write the row is read again through
 * load_research_task, so callers get what the table holds. Two side effects follow a write: an
 * activity entry, and for a finished task a line in its dossier. Their failures are dropped, so
 * they never undo the write.
 */
#include "research/tasks.h"

#include <array>
#include <unordered_set>

#include "base/ids.h"
#include "base/time.h"
#include "research/dossier_rows.h"
#include "research/extension.h"
#include "store/mappers.h"
#include "workspace/rows.h"

namespace zelto::research {
namespace {

using workspace::bind_all;
using workspace::NamedRow;

// Takes an open connection and a workspace id already resolved, so that triage can call it inside
// its own transaction. The workspace_id within the input is not looked at here.
Result<DesktopWorkspaceResearchTaskRecord> create_task_on(Connection& db, const std::string& ws,
                                                          const DesktopWorkspaceResearchTaskInput& in,
                                                          std::string_view actor) {
  std::string id = "wtask_" + base::new_ulid();
  std::string now = base::now_rfc3339();
  // Fifteen columns from fourteen values: ?14 is used twice, so a new task has the same created_at
  // and updated_at.
  auto ins = db.prepare(
      "INSERT INTO workspace_research_tasks (id, workspace_id, task_kind, status, priority, title, detail, "
      "source_type, source_id, workspace_file_id, block_id, dossier_id, due_at, created_at, updated_at) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14)");
  if (!ins) return std::unexpected(ins.error());
  if (auto b =
          bind_all(*ins, id, ws, in.task_kind, in.status.value_or("todo"), in.priority.value_or(2), in.title, in.detail,
                   in.source_type, in.source_id, in.file_id, in.block_id, in.dossier_id, in.due_at, now);
      !b)
    return std::unexpected(b.error());
  // From here on the task exists. The result of the activity entry below is ignored, so a log that
  // cannot be written does not make the creation fail.
  if (auto r = ins->run(); !r) return std::unexpected(r.error());
  (void)log_workspace_activity(db, ws, actor, "task_created", std::string("workspace_research_task"), id,
                               "Workspace research task created.", Value::object());
  return load_research_task(db, id);
}

}  // namespace

// Columns are looked up by name, so the `SELECT *` queries here do not depend on the order of the
// table's columns. A renamed column must be changed here too.
Result<DesktopWorkspaceResearchTaskRecord> map_research_task_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceResearchTaskRecord r;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.task_kind, row.text("task_kind"));
  ZW_READ(r.status, row.text("status"));
  ZW_READ(r.priority, row.integer("priority"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.detail, row.opt_text("detail"));
  ZW_READ(r.source_type, row.opt_text("source_type"));
  ZW_READ(r.source_id, row.opt_text("source_id"));
  ZW_READ(r.workspace_file_id, row.opt_text("workspace_file_id"));
  ZW_READ(r.block_id, row.opt_text("block_id"));
  ZW_READ(r.dossier_id, row.opt_text("dossier_id"));
  ZW_READ(r.due_at, row.opt_text("due_at"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  return r;
}

// Reads on the caller's connection, which also sees rows that connection has written but not yet
// committed. Triage needs this, as its tasks are read back before the batch commits.
Result<DesktopWorkspaceResearchTaskRecord> load_research_task(Connection& db, const std::string& task_id) {
  auto q = db.prepare("SELECT * FROM workspace_research_tasks WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, task_id); !b) return std::unexpected(b.error());
  return store::first_row<DesktopWorkspaceResearchTaskRecord>(*q, map_research_task_row);
}

// The workspace is resolved before the connection is opened, and the resolved id is what the row
// gets, even when the input names none.
Result<DesktopWorkspaceResearchTaskRecord> desktop_create_workspace_research_task(
    const DbPath& db_path, const DesktopWorkspaceResearchTaskInput& in, std::string_view actor) {
  auto ws = resolve_research_workspace_id(db_path, in.workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  return create_task_on(*db, *ws, in, actor);
}

Result<std::vector<DesktopWorkspaceResearchTaskRecord>> desktop_list_workspace_research_tasks(
    const DbPath& db_path, const OptText& workspace_id, const OptText& status, std::optional<std::uint64_t> limit) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // No limit gives 300 rows, 5000 gives 1000, and 0 gives none. The cap comes before the cast: a
  // huge unsigned value would otherwise turn negative, which SQLite takes as no limit.
  auto n = static_cast<std::int64_t>(std::min(limit.value_or(kTaskDefaultLimit), kTaskMaxLimit));
  bool filter = filter_applies(status);
  // Priority 1 comes before priority 2; within a priority the latest update comes first, and rowid
  // settles equal times, later rows first.
  std::string order = " ORDER BY priority ASC, " + time_order("updated_at") + " DESC, rowid DESC LIMIT ?2";
  // The status is ?3, after the limit, so that ?1 and ?2 mean the same in both statements and are
  // bound by one call.
  auto q = db->prepare(filter ? "SELECT * FROM workspace_research_tasks WHERE workspace_id = ?1 AND status = ?3" + order
                              : "SELECT * FROM workspace_research_tasks WHERE workspace_id = ?1" + order);
  if (!q) return std::unexpected(q.error());
  if (auto b = bind_all(*q, *ws, n); !b) return std::unexpected(b.error());
  // The statement without the status filter has no ?3, and SQLite refuses to bind a parameter that
  // does not exist.
  if (filter)
    if (auto b = q->bind(3, *status); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceResearchTaskRecord>(*q, map_research_task_row);
}

Result<DesktopWorkspaceResearchTaskRecord> desktop_update_workspace_research_task(
    const DbPath& db_path, const std::string& task_id, const DesktopWorkspaceResearchTaskUpdate& u) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // The current row supplies the value of each field the update leaves out, since the statement
  // below writes all of them.
  auto task = load_research_task(*db, task_id);
  if (!task) return std::unexpected(task.error());
  std::string status = u.status.value_or(task->status);
  auto up = db->prepare(
      "UPDATE workspace_research_tasks SET status = ?2, priority = ?3, title = ?4, detail = ?5, due_at = ?6, "
      "updated_at = ?7 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  // An absent field means "keep". A detail or due time can therefore be replaced through this
  // call, but not set back to NULL.
  if (auto b = bind_all(*up, task_id, status, u.priority.value_or(task->priority), u.title.value_or(task->title),
                        u.detail ? u.detail : task->detail, u.due_at ? u.due_at : task->due_at, base::now_rfc3339());
      !b)
    return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  auto back = load_research_task(*db, task_id);
  if (!back) return std::unexpected(back.error());
  // Runs after any update that leaves the task done, not just the one that finishes it. Changing
  // the priority of a done task comes here again, and the search for an equal line in the dossier
  // prevents a second copy.
  if (back->status == "done") (void)append_dossier_task_update(*db, *back);
  Value payload = Value::object();
  payload["status"] = Value(back->status);
  (void)log_workspace_activity(*db, back->workspace_id, "user", "task_updated", std::string("workspace_research_task"),
                               back->id, "Workspace research task updated.", payload);
  return back;
}

// Archiving deletes nothing: the row stays with status "archived" and its other fields as they
// were, and the activity log shows it as "task_updated" with that status.
Result<DesktopWorkspaceResearchTaskRecord> desktop_archive_workspace_research_task(const DbPath& db_path,
                                                                                   const std::string& task_id) {
  DesktopWorkspaceResearchTaskUpdate u;
  u.status = "archived";
  return desktop_update_workspace_research_task(db_path, task_id, u);
}

// A task without a dossier, or with a blank dossier id, is a success with nothing to do.
Status append_dossier_task_update(Connection& db, const DesktopWorkspaceResearchTaskRecord& task) {
  if (!task.dossier_id || is_blank(*task.dossier_id)) return {};
  // A title may come from a web page (through an inbox item): it is written as text, not markup.
  const std::string line = "- [x] " + markdown_text(task.title) + " \xC2\xB7 `" + task.id + "`";
  auto done = rewrite_dossier(db, *task.dossier_id, std::nullopt, [&](const std::string& md) {
    // The whole line is compared, title and id together. Returning the text as it came leaves the
    // dossier's content unchanged.
    if (md.find(line) != std::string::npos) return md;
    std::string out = md;
    // The first finished task brings the heading with it; later ones find it and add just their
    // line.
    if (out.find("## Task Updates") == std::string::npos) out += "\n## Task Updates\n\n";
    out += line + "\n";
    return out;
  });
  if (!done) return std::unexpected(done.error());
  // A rewrite can return a result and still carry a file error, so both are checked before success
  // is reported.
  if (done->file_error) return std::unexpected(*done->file_error);
  return {};
}

Result<std::size_t> create_triage_tasks(const DbPath& db_path, const std::string& workspace_id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  return create_triage_tasks(*db, workspace_id);
}

// Works in two steps: the items are picked first, then the tasks are written, so the read
// statement and the set are gone before the transaction starts.
Result<std::size_t> create_triage_tasks(Connection& db, const std::string& workspace_id) {
  std::vector<std::array<std::string, 3>> items;
  {
    // Items that already have a task are passed over, so they never use up the batch and keep
    // newer items from being reached. The items with tasks are read once into a set: asking the
    // task table once per item grows with items times tasks.
    std::unordered_set<std::string> done;
    // Status is not part of this query, so an item whose task is done or archived still counts as
    // handled and gets no second task.
    if (auto r = workspace::for_each_row(db,
                                         "SELECT source_id FROM workspace_research_tasks WHERE workspace_id = ?1 AND "
                                         "source_type = 'INBOX_ITEM' AND source_id IS NOT NULL",
                                         workspace_id,
                                         [&](const store::Statement& t) -> Status {
                                           done.insert(t.column_text(0));
                                           return {};
                                         });
        !r)
      return std::unexpected(r.error());
    // There is no LIMIT here, because the items to pass over are known just to the loop below,
    // which stops stepping once the batch is full.
    auto q = db.prepare(
        "SELECT i.id, i.title, i.relative_path FROM workspace_inbox_items i WHERE i.workspace_id = ?1 AND "
        "i.status = 'new' ORDER BY " +
        time_order("i.created_at") + " ASC, i.rowid ASC");
    if (!q) return std::unexpected(q.error());
    if (auto b = q->bind(1, workspace_id); !b) return std::unexpected(b.error());
    // The bound counts items picked, not rows read. With 60 new items of which the oldest 45 have
    // tasks, the loop reads all 60 and picks 15.
    while (items.size() < static_cast<std::size_t>(kTriageBatch)) {
      auto more = q->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      std::string id = q->column_text(0);
      if (done.contains(id)) continue;
      items.push_back({std::move(id), q->column_text(1), q->column_text(2)});
    }
  }
  if (items.empty()) return std::size_t{0};
  // The batch commits once; a task that fails ends it, and the tasks made before it stay.
  std::size_t created = 0;
  // Holds the first error outside the transaction body. The body returns success even then,
  // because returning the error would not let the earlier tasks be committed. If the third of five
  // fails, two tasks stay and the caller gets the error, not the count.
  std::optional<std::string> failed;
  auto batch = store::run_in_transaction(db, [&]() -> Status {
    for (const auto& [id, title, path] : items) {
      DesktopWorkspaceResearchTaskInput in;
      in.workspace_id = workspace_id;
      in.task_kind = "triage";
      in.status = "todo";
      in.priority = 2;
      in.title = "处理 Inbox · " + title;
      in.detail = "检查并处理 " + path;
      // This type and id are what the query above looks for on the next run. If either were stored
      // differently, the same item would get a new task each time.
      in.source_type = "INBOX_ITEM";
      in.source_id = id;
      if (auto t = create_task_on(db, workspace_id, in, "user"); !t) {
        failed = t.error();
        break;
      }
      ++created;
    }
    return {};
  });
  // An error of the transaction itself is reported ahead of one from a single task.
  if (!batch) return std::unexpected(batch.error());
  if (failed) return std::unexpected(*failed);
  return created;
}

// Goes by task_kind, not by source, so a task of kind "triage" that a caller created by hand is
// counted as well. Each comparison adds 0 or 1.
std::size_t count_triage_tasks(std::vector<DesktopWorkspaceResearchTaskRecord> tasks) {
  std::size_t n = 0;
  for (const auto& t : tasks) n += t.task_kind == "triage";
  return n;
}

}  // namespace zelto::research
