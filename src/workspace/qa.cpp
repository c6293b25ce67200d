/*
 * Checks the stored file rows of a workspace, keeps what it finds as issue rows, and lists,
 * serialises and fixes those issues. A run first sets the open issues to resolved and then goes
 * through the files again; insert_qa_issue opens a row again when its problem is still there, so
 * what stays resolved has gone away. An ignored row keeps that status through later runs. The
 * fix_kind stored with an issue decides what desktop_apply_workspace_qa_fix does with it and which
 * status it ends in. The desktop_ functions share no connection: each opens its own from the
 * database path.
 */
#include "workspace/qa.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/files.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/regex.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/mappers.h"
#include "workspace/blocks.h"
#include "workspace/folder.h"
#include "workspace/indexing.h"
#include "workspace/rows.h"
#include "workspace/watcher.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

void text(json::Writer& w, std::string_view k, const std::string& v) {
  w.key(k);
  w.string(v);
}
// The key is written even when the value is absent, with null, so each issue object has the same
// set of keys.
void opt(json::Writer& w, std::string_view k, const OptText& v) {
  w.key(k);
  v ? w.string(*v) : w.null();
}

// Runs a count query whose one parameter, ?1, is the workspace id. A failed statement or a missing
// row gives 0 instead of an error, so a finished run still returns its summary. The clamp keeps a
// negative number from turning into a huge unsigned one.
std::uint64_t count(Connection& db, const std::string& sql, const std::string& workspace_id) {
  auto q = db.prepare(sql);
  if (!q || !q->bind(1, workspace_id)) return 0;
  auto more = q->step();
  if (!more || !*more) return 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(q->column_int(0), 0));
}

// Only a failed workspace lookup is an error. An unknown workspace, a file that cannot be opened
// or read, and bytes that are not valid UTF-8 all give no value, so the run skips the content
// checks of that file and goes on with the next.
Result<std::optional<std::string>> read_markdown(Connection& db, const DesktopWorkspaceFileRecord& file) {
  auto ws = find_workspace(db, file.workspace_id);
  if (!ws) return std::unexpected(ws.error());
  if (!*ws) return std::optional<std::string>();
  auto fd = base::open_beneath((*ws)->root_path, file.relative_path);
  if (!fd) return std::optional<std::string>();
  auto bytes = base::read_fd(fd->get(), file.absolute_path);
  if (!bytes || !base::utf8::is_valid(*bytes)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*bytes));
}

// An image target exists when it names something below the root; a target that leads out of
// the root is reported missing without looking outside.
bool asset_exists(const std::string& root, const std::string& file_relative, std::string_view target) {
  // A relative target counts from the folder of the Markdown file, an absolute one is rewritten
  // relative to the root. For the file notes/a.md, ../img/x.png becomes img/x.png and is looked
  // up, while ../../x.png becomes ../x.png and is refused by its leading "..".
  fs::path rel = fs::path(target).is_absolute() ? fs::path(target).lexically_relative(root)
                                                : (fs::path(file_relative).parent_path() / fs::path(target));
  rel = rel.lexically_normal();
  if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) return false;
  return base::open_beneath(root, rel.string()).has_value();
}

}  // namespace

namespace {

// Takes the writer, not the output text, so that the list can put many issues into one array.
void write_issue(json::Writer& w, const DesktopWorkspaceQaIssueRecord& r) {
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  opt(w, "workspaceFileId", r.workspace_file_id);
  text(w, "issueKind", r.issue_kind);
  text(w, "status", r.status);
  text(w, "severity", r.severity);
  text(w, "title", r.title);
  text(w, "detail", r.detail);
  opt(w, "relativePath", r.relative_path);
  opt(w, "fixKind", r.fix_kind);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

}  // namespace

void workspace_qa_issue_to_json(const DesktopWorkspaceQaIssueRecord& r, std::string& out) {
  json::Writer w(out);
  write_issue(w, r);
}

void qa_issue_list_to_json(const std::vector<DesktopWorkspaceQaIssueRecord>& list, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const auto& r : list) write_issue(w, r);
  w.end_array();
}

void workspace_qa_summary_to_json(const DesktopWorkspaceQaSummary& s, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "workspaceId", s.workspace_id);
  w.key("issueCount");
  w.uinteger(s.issue_count);
  w.key("openCount");
  w.uinteger(s.open_count);
  w.key("fixedCount");
  w.uinteger(s.fixed_count);
  w.end_object();
}

void action_result_to_json(const DesktopWorkspaceActionResult& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(r.ok);
  text(w, "message", r.message);
  w.end_object();
}

// Columns are read by name, so the SELECT * of the callers does not depend on the column order of
// the table. A column that may be NULL has to go through opt_text.
Result<DesktopWorkspaceQaIssueRecord> map_qa_issue_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceQaIssueRecord r;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.workspace_file_id, row.opt_text("workspace_file_id"));
  ZW_READ(r.issue_kind, row.text("issue_kind"));
  ZW_READ(r.status, row.text("status"));
  ZW_READ(r.severity, row.text("severity"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.detail, row.text("detail"));
  ZW_READ(r.relative_path, row.opt_text("relative_path"));
  ZW_READ(r.fix_kind, row.opt_text("fix_kind"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  return r;
}

// Adds an issue or refreshes the one with the same workspace, file, kind and path. On a conflict
// the row keeps its id and created_at and the new id is dropped; a resolved or fixed row is opened
// again, an ignored one stays ignored. The path is the file's own, so a note with two missing
// images has one asset_missing row, with the detail of the one found last.
Status insert_qa_issue(Connection& db, const std::string& workspace_id, const DesktopWorkspaceFileRecord& file,
                       std::string_view kind, std::string_view severity, std::string_view title,
                       const std::string& detail, std::optional<std::string_view> fix_kind) {
  auto st = db.prepare(
      "INSERT INTO workspace_qa_issues (id, workspace_id, workspace_file_id, issue_kind, status, severity, title, "
      "detail, relative_path, fix_kind, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'open', ?5, ?6, ?7, ?8, ?9, "
      "?10, ?10) ON CONFLICT(workspace_id, workspace_file_id, issue_kind, relative_path) DO UPDATE SET status = CASE "
      "WHEN status = 'ignored' THEN status ELSE 'open' END, severity = excluded.severity, title = excluded.title, "
      "detail = excluded.detail, fix_kind = excluded.fix_kind, updated_at = excluded.updated_at");
  if (!st) return std::unexpected(st.error());
  // Without a fix kind the column becomes NULL, on a conflict too, and applying a fix to such an
  // issue just ignores it.
  OptText fix = fix_kind ? OptText(std::string(*fix_kind)) : std::nullopt;
  if (auto b = bind_all(*st, "wqa_" + base::new_ulid(), workspace_id, file.id, std::string(kind), std::string(severity),
                        std::string(title), detail, file.relative_path, fix, base::now_rfc3339());
      !b)
    return b;
  return st->run();
}

// Resolves the workspace, closes the open issues, checks each file by itself, then compares ids
// across files, and counts last so that the summary includes the rows just written.
Result<DesktopWorkspaceQaSummary> desktop_run_workspace_qa(const DbPath& db_path, const OptText& workspace_id) {
  auto ws = resolve_intelligence_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto files = list_workspace_files_by_update(*db, *ws);
  if (!files) return std::unexpected(files.error());
  {
    // The ids are collected before the first update, because the update changes the very status
    // that the query selects on. This has to come before the checks: done after them, it would
    // close the issues just found.
    std::vector<std::string> open;
    if (auto q = db->prepare("SELECT id FROM workspace_qa_issues WHERE workspace_id = ?1 AND status = 'open'");
        q && q->bind(1, *ws)) {
      while (true) {
        auto more = q->step();
        if (!more || !*more) break;
        open.push_back(q->column_text(0));
      }
    }
    if (auto up = db->prepare("UPDATE workspace_qa_issues SET status = 'resolved', updated_at = ?2 WHERE id = ?1")) {
      for (const auto& id : open) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        up->reset();
        if (bind_all(*up, id, base::now_rfc3339())) (void)up->run();
      }
    }
  }
  // Group 1 is the text between the parentheses, up to the first closing one. Being static, the
  // pattern is compiled once, on the first run.
  static const base::Regex kImage = base::Regex::builtin(R"(!\[[^\]]*\]\(([^)]+)\))");
  auto root = find_workspace(*db, *ws);
  std::string root_path = root && *root ? (*root)->root_path : std::string();
// Needs db, ws and a file record named f in scope, and returns from the function when the row
// cannot be written.
#define ZW_ISSUE(...) \
  if (auto s = insert_qa_issue(*db, *ws, f, __VA_ARGS__); !s) return std::unexpected(s.error())
  for (const auto& f : *files) {
    // Tested first, and with a continue, because the later checks make no sense for a file that is
    // gone. It also keeps a conflict status of "deleted" from being reported a second time just
    // below.
    if (f.index_status == "deleted" || f.conflict_status == "deleted") {
      ZW_ISSUE("deleted", "error", "文件已删除", "数据库仍保留该文件记录，等待用户确认或重新扫描。", "rescan");
      continue;
    }
    // The conflict status itself serves as the issue kind, for example "external_modified", so
    // different conflicts of one file get rows of their own.
    if (f.conflict_status) {
      ZW_ISSUE(*f.conflict_status, "warning", "文件冲突", *f.conflict_status, "rescan");
    }
    if (f.file_kind == "markdown" && (!f.zelto_id || base::trim_unicode_space(*f.zelto_id).empty())) {
      ZW_ISSUE("frontmatter_missing_zelto_id", "warning", "缺少 zelto_id",
               "Markdown front matter 中没有稳定 zelto_id，无法可靠关联双轨索引。", "add_zelto_id");
    }
    if (f.index_status == "unsupportedTextExtraction") {
      ZW_ISSUE("unsupportedTextExtraction", "info", "文本抽取不可用",
               "该文件暂时只能索引元数据，无法进入完整正文检索。", std::nullopt);
    }
    if (f.file_kind == "markdown") {
      auto content = read_markdown(*db, f);
      if (!content) return std::unexpected(content.error());
      if (*content) {
        const std::string& t = **content;
        // Text that opens with "---" and a line break is invalid when split_front_matter cannot
        // split it. Other text is invalid when "---" comes first after leading white space:
        // "\n---\na: 1\n---\n" is reported, since the block does not start at the first byte,
        // while "# A" is not.
        bool invalid =
            t.starts_with("---\n") ? !split_front_matter(t) : base::trim_unicode_space_start(t).starts_with("---");
        if (invalid) {
          ZW_ISSUE("frontmatter_invalid", "warning", "front matter 异常",
                   "Markdown front matter 起止标记不完整，可能影响属性解析。", std::nullopt);
        }
        for (std::size_t at = 0; auto m = kImage.find(t, at);) {
          // Moved on before the checks below, as their continue would otherwise find the same
          // match for ever.
          at = m->end() > at ? m->end() : at + 1;
          std::string target(base::trim_unicode_space(m->view(1)));
          // Remote and inline images have no file below the root to look for.
          if (target.starts_with("http://") || target.starts_with("https://") || target.starts_with("data:")) continue;
          if (!root_path.empty() && asset_exists(root_path, f.relative_path, target)) continue;
          ZW_ISSUE("asset_missing", "warning", "本地图片资源缺失", "找不到资源：" + target, std::nullopt);
        }
      }
    }
    if (f.file_kind == "pdf" || f.file_kind == "text" || f.file_kind == "ebook" || f.file_kind == "markdown") {
      // The full-text row shares the rowid of the file's row, and file_id must match as well, so a
      // row left by another file under the same rowid does not count.
      bool indexed = false;
      if (auto q = db->prepare(
              "SELECT 1 FROM rag_workspace_files_fts WHERE rowid = (SELECT rowid FROM workspace_files WHERE id = ?1) "
              "AND file_id = ?1 LIMIT 1");
          q && q->bind(1, f.id)) {
        auto more = q->step();
        indexed = more && *more;
      }
      // Indexing writes no full-text row for blank content, so an empty file is reported here too,
      // until the block rebuild gives it a row.
      if (!indexed) {
        ZW_ISSUE("rag_missing", "info", "RAG 未索引",
                 "该文件尚未进入工作区全文检索索引，可通过重新扫描或打开 Reader 触发重建。", "rebuild_blocks");
      }
    }
  }
  // Holds pointers into files, which must not change until the loop below is done. Ids are
  // compared as stored, untrimmed; blank ones are left out, or all files without an id would look
  // like duplicates of each other.
  std::map<std::string, std::vector<const DesktopWorkspaceFileRecord*>> by_id;
  for (const auto& f : *files)
    if (f.zelto_id && !base::trim_unicode_space(*f.zelto_id).empty()) by_id[*f.zelto_id].push_back(&f);
  // Each file of a group gets the issue, not just the later ones. Where the conflict status was
  // already "duplicate_zelto_id", this updates the row written above: the severity rises from
  // warning to error and the rescan fix is removed.
  for (const auto& [id, group] : by_id) {
    if (group.size() < 2) continue;
    for (const auto* g : group) {
      // The macro takes its file from a variable named f.
      const auto& f = *g;
      ZW_ISSUE("duplicate_zelto_id", "error", "重复 zelto_id",
               "多个 Markdown 文件使用了同一个 zelto_id，需要人工确认。", std::nullopt);
    }
  }
#undef ZW_ISSUE
  // The counts cover the stored issues of earlier runs as well. Ignored rows are in the total
  // only: 3 open, 2 resolved and 1 ignored give 6, 3 and 2.
  DesktopWorkspaceQaSummary s;
  s.workspace_id = *ws;
  s.issue_count = count(*db, "SELECT COUNT(*) FROM workspace_qa_issues WHERE workspace_id = ?1", *ws);
  s.open_count =
      count(*db, "SELECT COUNT(*) FROM workspace_qa_issues WHERE workspace_id = ?1 AND status = 'open'", *ws);
  s.fixed_count = count(
      *db, "SELECT COUNT(*) FROM workspace_qa_issues WHERE workspace_id = ?1 AND status IN ('fixed', 'resolved')", *ws);
  return s;
}

Result<std::vector<DesktopWorkspaceQaIssueRecord>> desktop_list_workspace_qa_issues(
    const DbPath& db_path, const OptText& workspace_id, const OptText& status, std::optional<std::uint64_t> limit) {
  auto ws = resolve_intelligence_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // A blank status or "all" means no filter; other text is compared exactly as passed.
  bool filtered = status && !base::trim_unicode_space(*status).empty() && *status != "all";
  std::string sql = "SELECT * FROM workspace_qa_issues WHERE workspace_id = ?1";
  if (filtered) sql += " AND status = ?2";
  sql += " ORDER BY CASE severity WHEN 'error' THEN 0 WHEN 'warning' THEN 1 ELSE 2 END, updated_at DESC LIMIT ";
  // The limit takes the number after the last one used, ?3 behind a status and ?2 without, and i
  // below counts along in the same order.
  sql += filtered ? "?3" : "?2";
  auto q = db->prepare(sql);
  if (!q) return std::unexpected(q.error());
  int i = 1;
  if (auto b = q->bind(i++, *ws); !b) return std::unexpected(b.error());
  if (filtered)
    if (auto b = q->bind(i++, *status); !b) return std::unexpected(b.error());
  // 500 rows by default and 2000 at most. The limit is cut before the cast, since a huge value
  // would become negative, which SQLite takes as no limit.
  if (auto b = q->bind(i, static_cast<std::int64_t>(std::min<std::uint64_t>(limit.value_or(500), 2000))); !b)
    return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceQaIssueRecord>(*q, map_qa_issue_row);
}

std::string with_zelto_id(std::string_view text, std::string_view id, std::string_view title) {
  std::string id_line = "zelto_id: \"" + std::string(id) + "\"";
  if (auto split = split_front_matter(text)) {
    // The id goes at the end of the block, before its closing line.
    std::size_t close = 4 + split->block.size();
    // The 4 is the length of the opening "---" and its line break. With the block "title: A", 8
    // bytes long, close is 12, where the line break before the closing line stands; the id line
    // goes in there and the rest follows unchanged.
    std::string out(text.substr(0, close));
    out += "\n" + id_line;
    out += text.substr(close);
    return out;
  }
  return "---\n" + id_line + "\ntitle: \"" + std::string(title) + "\"\n---\n\n" + std::string(text);
}

Status add_zelto_id_front_matter(const DesktopWorkspaceRecord& ws, const DesktopWorkspaceFileRecord& file) {
  auto fd = base::open_beneath(ws.root_path, file.relative_path);
  if (!fd) return std::unexpected(fd.error().message);
  auto bytes = base::read_fd(fd->get(), file.absolute_path);
  if (!bytes) return std::unexpected(bytes.error());
  // Refused before the write, so a file in another encoding is left as it was.
  if (!base::utf8::is_valid(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  std::string updated = with_zelto_id(*bytes, "zelto_" + base::new_ulid(), display_title(file));
  // Noted before the write, because the watcher may see the change as soon as the file is
  // replaced.
  note_own_write((fs::path(ws.root_path) / file.relative_path).string());
  return write_below_root(ws.root_path, file.relative_path, updated);
}

// Acts on the stored fix kind and sets the new status last. A fix that returns an error leaves the
// status of the issue as it was, so it can be applied again.
Result<DesktopWorkspaceActionResult> desktop_apply_workspace_qa_fix(const DbPath& db_path,
                                                                    const std::string& issue_id) {
  auto path = store::resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  auto db = store::open_local_db(*path);
  if (!db) return std::unexpected(db.error());
  auto q = db->prepare("SELECT * FROM workspace_qa_issues WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, issue_id); !b) return std::unexpected(b.error());
  auto issue = store::first_row<DesktopWorkspaceQaIssueRecord>(*q, map_qa_issue_row);
  if (!issue)
    return std::unexpected(issue.error() == store::kNoRows ? std::string("QA issue not found") : issue.error());
  std::string fix = issue->fix_kind.value_or("");
  // The outcome for an issue without a fix kind, or with one not handled below. Later runs do not
  // open an ignored issue again.
  std::string status = "ignored";
  std::string message = "已忽略该问题。";
  if (fix == "rescan") {
    // Not ignored for good: the next run that still finds the problem opens it again.
    status = "resolved";
    message = "已标记该问题，重新扫描后会刷新状态。";
  } else if (fix == "add_zelto_id" || fix == "rebuild_blocks") {
    if (!issue->workspace_file_id) return std::unexpected(std::string("QA issue has no file"));
    auto file = load_workspace_file(*db, *issue->workspace_file_id);
    if (!file) return std::unexpected(file.error());
    if (fix == "add_zelto_id") {
      auto ws = find_workspace(*db, file->workspace_id);
      if (!ws) return std::unexpected(ws.error());
      if (!*ws) return std::unexpected(workspace_not_found());
      if (auto w = add_zelto_id_front_matter(**ws, *file); !w) return std::unexpected(w.error());
      // The program's own change: indexed now without the outside-change check, so neither the
      // watcher nor the next scan takes it for an edit made elsewhere.
      (void)index_workspace_file(*db, **ws, (fs::path((*ws)->root_path) / file->relative_path).string(), false);
      message = "已补入 zelto_id，建议重新扫描工作区。";
    } else {
      // The blocks of an unchanged file still count as current, so they are removed first to have
      // them made anew.
      auto del = db->prepare("DELETE FROM workspace_file_blocks WHERE workspace_file_id = ?1");
      if (!del) return std::unexpected(del.error());
      if (auto b = del->bind(1, file->id); !b) return std::unexpected(b.error());
      if (auto r = del->run(); !r) return std::unexpected(r.error());
      if (auto blocks = ensure_file_blocks(*db, *file); !blocks) return std::unexpected(blocks.error());
      message = "已重建 Reader blocks 与全文索引。";
    }
    status = "fixed";
  }
  auto up = db->prepare("UPDATE workspace_qa_issues SET status = ?3, updated_at = ?2 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  // Bound in the order of the numbers, not of the SQL text: ?1 id, ?2 time, ?3 status.
  if (auto b = bind_all(*up, issue_id, base::now_rfc3339(), status); !b) return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  return DesktopWorkspaceActionResult{true, message};
}

}  // namespace zelto::workspace
