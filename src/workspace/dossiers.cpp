/*
 * Builds research dossiers: a Markdown file in the workspace's `dossiers` folder and a
 * `research_dossiers` row with the same text and the ids of its sources. Generation picks the
 * source files, composes the text from their titles, first paragraphs and the workspace's review
 * items, writes and indexes the file, then inserts the row and reads it back. Listing and reading
 * go through the same row mapper, and the JSON functions turn the records into objects with
 * camelCase keys.
 */
#include "workspace/dossiers.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/ids.h"
#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/mappers.h"
#include "workspace/blocks.h"
#include "workspace/folder.h"
#include "workspace/inbox.h"
#include "workspace/indexing.h"
#include "workspace/rows.h"
#include "workspace/watcher.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// Cuts between code points, never inside one: the first 2 characters of "a中b" are 4 bytes. Shorter
// text comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0, end = 0;
  base::utf8::for_each_code_point(text, [&](char32_t, std::size_t at, std::size_t len) {
    if (count++ < n) end = at + len;
  });
  return std::string(text.substr(0, end));
}

// Text of nothing but white space counts as not given.
bool given(const OptText& t) { return t && !base::trim_unicode_space(*t).empty(); }

Result<DesktopResearchDossierRecord> read_row(Connection& db, const std::string& id) {
  auto q = db.prepare("SELECT * FROM research_dossiers WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, id); !b) return std::unexpected(b.error());
  return store::first_row<DesktopResearchDossierRecord>(*q, map_dossier_row);
}

}  // namespace

void research_dossier_to_json(const DesktopResearchDossierRecord& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  auto text = [&](std::string_view k, const std::string& v) {
    w.key(k);
    w.string(v);
  };
  // An absent value is written as null, so the key is present either way.
  auto opt = [&](std::string_view k, const OptText& v) {
    w.key(k);
    v ? w.string(*v) : w.null();
  };
  text("id", r.id);
  text("workspaceId", r.workspace_id);
  text("title", r.title);
  opt("query", r.query);
  text("markdown", r.markdown);
  opt("relativePath", r.relative_path);
  w.key("sourceFileIds");
  w.begin_array();
  for (const auto& s : r.source_file_ids) w.string(s);
  w.end_array();
  text("createdAt", r.created_at);
  text("updatedAt", r.updated_at);
  w.end_object();
}

void dossier_list_to_json(const std::vector<DesktopResearchDossierRecord>& list, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    research_dossier_to_json(list[i], out);
  }
  out.push_back(']');
}

// Columns are read by name, so the order in which `SELECT *` returns them does not matter.
Result<DesktopResearchDossierRecord> map_dossier_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopResearchDossierRecord r;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.query, row.opt_text("query"));
  ZW_READ(r.markdown, row.text("markdown"));
  ZW_READ(r.relative_path, row.opt_text("relative_path"));
  std::string ids;
  ZW_READ(ids, row.text("source_file_ids_json"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  // Source ids that do not parse as a list of strings leave the list empty instead of failing the
  // whole row.
  if (auto v = json::parse(ids))
    if (auto list = json::value_to_string_list(*v)) r.source_file_ids = std::move(*list);
  return r;
}

// Each code point other than an ASCII letter, digit, '-' or '_' becomes one '-', and runs are not
// merged: "Dossier · RAG 2" gives "Dossier---RAG-2". Slashes and dots are replaced too, so a title
// adds no folder to the path. A title with nothing left, such as one wholly in Chinese, gets the
// fixed name.
std::string dossier_slug(std::string_view title) {
  std::string s;
  base::utf8::for_each_code_point(title, [&](char32_t c, std::size_t, std::size_t) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    s.push_back(keep ? static_cast<char>(c) : '-');
  });
  auto b = s.find_first_not_of('-');
  if (b == std::string::npos) return "workspace-dossier";
  s = s.substr(b, s.find_last_not_of('-') - b + 1);
  // The slug is pure ASCII by now, so cutting at 80 bytes splits no character.
  if (s.size() > 80) s.resize(80);
  return s;
}

// The order of the last steps matters: the file is written before the row is inserted, so a failed
// write leaves no row pointing at a file that was not made.
Result<DesktopResearchDossierRecord> desktop_generate_research_dossier(const DbPath& db_path,
                                                                       const DesktopWorkspaceDossierInput& input) {
  auto ws_id = resolve_intelligence_workspace_id(db_path, input.workspace_id);
  if (!ws_id) return std::unexpected(ws_id.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto ws = find_workspace(*db, *ws_id);
  if (!ws) return std::unexpected(ws.error());
  if (!*ws) return std::unexpected(workspace_not_found());
  const std::string root = (*ws)->root_path;

  std::vector<DesktopWorkspaceFileRecord> sources;
  if (!input.file_ids.empty()) {
    // The set drops repeated ids and puts the sources in id order, not in the order requested.
    std::set<std::string> ids(input.file_ids.begin(), input.file_ids.end());
    for (const auto& id : ids) {
      auto f = load_workspace_file(*db, id);
      // An id that cannot be loaded or belongs to another workspace is passed over without an
      // error.
      if (f && f->workspace_id == *ws_id) sources.push_back(std::move(*f));
    }
  } else {
    // With no ids given, the first eight files in the list's order that are not deleted are used.
    // Deleted ones are skipped before the count, so they take up none of the eight places.
    auto files = list_workspace_files_by_update(*db, *ws_id);
    if (!files) return std::unexpected(files.error());
    for (auto& f : *files) {
      if (f.index_status == "deleted") continue;
      sources.push_back(std::move(f));
      if (sources.size() == 8) break;
    }
  }
  // A given title wins, then one made from the query, then the fixed one. The title also decides
  // the file name below.
  std::string title = given(input.title)   ? *input.title
                      : given(input.query) ? "Dossier · " + *input.query
                                           : "Workspace Dossier";
  std::string md = "# " + title + "\n\n";
  if (given(input.query)) md += "> Query: " + *input.query + "\n\n";
  md += "## Summary\n\n";
  md += "本档案由当前工作区的本地文件、索引元数据和已创建的复习条目生成。未配置 AI provider 时不会伪造模型总结。\n\n";
  md += "## Source Files\n\n";
  for (const auto& f : sources) {
    std::string link;
    // A plain space would end the link target in Markdown, so it is written as %20. The other
    // characters stay as they are.
    for (char c : f.relative_path) link += c == ' ' ? std::string("%20") : std::string(1, c);
    md += "- [" + display_title(f) + "](" + link + ") · " + f.file_kind + " · `" + f.relative_path + "#" + f.id + "`\n";
  }
  md += "\n## Key Excerpts\n\n";
  for (const auto& f : sources) {
    // Used when the blocks cannot be had or none is a paragraph: the excerpt is then the path and
    // the block reads "file", so a source without text still gets its section.
    std::string text = f.relative_path, block = "file";
    if (auto blocks = ensure_file_blocks(*db, f)) {
      for (const auto& b : *blocks)
        if (b.block_type == "p") {
          text = b.text;
          block = b.block_id;
          break;
        }
    }
    md += "### " + display_title(f) + "\n\n" + first_chars(text, 600) + "\n\n_Source: `" + f.relative_path +
          "` · block `" + block + "`_\n\n";
  }
  {
    // These are the 20 most recently updated items of the whole workspace, not just those of the
    // chosen sources.
    auto q =
        db->prepare("SELECT * FROM workspace_review_items WHERE workspace_id = ?1 ORDER BY updated_at DESC LIMIT 20");
    if (!q) return std::unexpected(q.error());
    if (auto b = q->bind(1, *ws_id); !b) return std::unexpected(b.error());
    auto items = store::collect_rows<DesktopWorkspaceReviewItemRecord>(*q, map_review_item_row);
    if (!items) return std::unexpected(items.error());
    md += "## Review Items\n\n";
    for (const auto& i : *items) {
      md += "- **" + i.item_kind + "** · " + i.title + " · `" + i.workspace_file_id + "#" +
            i.block_id.value_or("file") + "`\n";
      if (i.excerpt) md += "  - " + first_chars(*i.excerpt, 180) + "\n";
    }
    if (items->empty()) md += "- 暂无来自 Reader 的批注、观点或闪卡。\n";
  }
  md +=
      "## Open Questions\n\n- 哪些文件需要进一步阅读？\n- 哪些观点应转成闪卡或研究笔记？\n- "
      "是否存在需要合并的重复来源？\n";

  // The folder is made below the root; a link in its place is refused by the write below.
  fs::path folder = fs::path(root) / "dossiers";
  struct stat st {};
  // `lstat` looks at the name itself and does not follow a link, so even a link to nothing counts
  // as present and no folder is created through it.
  if (::lstat(folder.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error_text(folder, ec));
  }
  // A file another dossier row already names is not replaced: the new one takes a numbered name.
  std::string slug = dossier_slug(title);
  std::string rel = "dossiers/" + slug + ".md";
  // The first round tests the plain name, each later one the name set at the end of the round
  // before. If "rag.md" and "rag-2.md" are both taken, the file becomes "rag-3.md".
  for (int n = 2;; ++n) {
    auto q = db->prepare("SELECT COUNT(*) FROM research_dossiers WHERE workspace_id = ?1 AND relative_path = ?2");
    if (!q) return std::unexpected(q.error());
    if (auto b = bind_all(*q, *ws_id, rel); !b) return std::unexpected(b.error());
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    if (!*more || q->column_int(0) == 0) break;
    rel = "dossiers/" + slug + "-" + std::to_string(n) + ".md";
  }
  std::string watched = (fs::path(root) / rel).string();
  // Noted before the write, so the path is already known when the file changes on disk.
  note_own_write(watched);
  if (auto w = write_below_root(root, rel, md); !w) return std::unexpected(w.error());
  (void)index_workspace_file(*db, **ws, watched, false);

  // Keeps the order of `sources`, which is also the order of the sections in the text.
  json::Array ids;
  for (const auto& f : sources) ids.push_back(json::Value(f.id));
  std::string id = "wdossier_" + base::new_ulid();
  // ?8 is bound once and used twice, so a new row has the same time for its creation and its
  // update.
  auto ins = db->prepare(
      "INSERT INTO research_dossiers (id, workspace_id, title, query, markdown, relative_path, source_file_ids_json, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
  if (!ins) return std::unexpected(ins.error());
  if (auto b = bind_all(*ins, id, *ws_id, title, input.query, md, rel, json::write(json::Value(std::move(ids))),
                        base::now_rfc3339());
      !b)
    return std::unexpected(b.error());
  if (auto r = ins->run(); !r) return std::unexpected(r.error());
  // Read back from the table, so the caller gets the record as later reads will map it.
  return read_row(*db, id);
}

Result<std::vector<DesktopResearchDossierRecord>> desktop_list_research_dossiers(const DbPath& db_path,
                                                                                 const OptText& workspace_id,
                                                                                 std::optional<std::uint64_t> limit) {
  auto ws = resolve_intelligence_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto q = db->prepare("SELECT * FROM research_dossiers WHERE workspace_id = ?1 ORDER BY updated_at DESC LIMIT ?2");
  if (!q) return std::unexpected(q.error());
  // 100 rows by default and 500 at most. The cap is applied while the number is still unsigned; a
  // huge limit cast first could turn negative, which SQLite takes as no limit.
  if (auto b = bind_all(*q, *ws, static_cast<std::int64_t>(std::min<std::uint64_t>(limit.value_or(100), 500))); !b)
    return std::unexpected(b.error());
  return store::collect_rows<DesktopResearchDossierRecord>(*q, map_dossier_row);
}

// The id alone selects the row; no workspace is resolved first.
Result<DesktopResearchDossierRecord> desktop_read_research_dossier(const DbPath& db_path, const std::string& id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  return read_row(*db, id);
}

}  // namespace zelto::workspace
