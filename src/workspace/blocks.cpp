/*
 * Cuts a workspace file's text into ordered blocks, keeps them in workspace_file_blocks and serves
 * them to the reader. Both desktop entry points load the file row and hand it to
 * ensure_file_blocks, which returns the stored blocks when they are as new as the row. Otherwise
 * it deletes them, gets the text by file kind, splits it, inserts the new blocks and reads them
 * back. Freshness rests on the row's updated_at alone, so a change on disk shows up here only once
 * that row is updated.
 */
#include "workspace/blocks.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/ids.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/mappers.h"
#include "workspace/doc_text.h"
#include "workspace/folder.h"
#include "workspace/indexing.h"
#include "workspace/rows.h"

namespace zelto::workspace {
namespace {

namespace json = base::json;

// Reads the file below its workspace's root; nothing outside the root is opened.
Result<std::string> read_below_root(Connection& db, const DesktopWorkspaceFileRecord& file) {
  auto ws = find_workspace(db, file.workspace_id);
  if (!ws) return std::unexpected(ws.error());
  if (!*ws) return std::unexpected(workspace_not_found());
  auto fd = base::open_beneath((*ws)->root_path, file.relative_path);
  if (!fd) return std::unexpected(fd.error().message);
  struct stat st {};
  // The check runs on the opened descriptor, not on the path, so it concerns the very file that is
  // read next; a directory, for one, stops here.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(file.absolute_path + ": not a regular file");
  return base::read_fd(fd->get(), file.absolute_path);
}

Result<std::string> block_text(Connection& db, const DesktopWorkspaceFileRecord& file) {
  const std::string& kind = file.file_kind;
  // Of the ebooks only epub has an extractor; the others take the descriptive text at the end of
  // the function and are not opened.
  bool epub = kind == "ebook" && file.extension == "epub";
  if (kind == "pdf" || kind == "text" || kind == "markdown" || epub) {
    auto bytes = read_below_root(db, file);
    if (!bytes) return bytes;
    if (kind == "pdf") return extract_pdf_text(*bytes, TextShape::Paragraphs);
    if (epub) return extract_epub_text(*bytes, TextShape::Paragraphs);
    // Text and markdown bytes are used as they are, so their encoding is checked here before they
    // are split by code point and stored.
    if (!base::utf8::is_valid(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (kind == "markdown") return std::string(strip_front_matter(*bytes));
    return bytes;
  }
  // These lines have no blank line between them, so split_blocks joins them into one paragraph:
  // title "Plan" and path "docs/plan.docx" without a URL become "Plan docs/plan.docx".
  return display_title(file) + "\n" + file.relative_path + "\n" + file.source_url.value_or("");
}

// Blocks are current when the newest is not older than the file row, compared as times.
bool blocks_current(Connection& db, const DesktopWorkspaceFileRecord& file) {
  auto q = db.prepare("SELECT MAX(updated_at) FROM workspace_file_blocks WHERE workspace_file_id = ?1");
  // A failed query counts as not current, which leads to a rebuild instead of an error.
  if (!q || !q->bind(1, file.id)) return false;
  auto more = q->step();
  // MAX over no rows still yields one row holding NULL, so a file without blocks is told by the
  // column type, not by a missing row.
  if (!more || !*more || q->column_type(0) == 5 /* SQLITE_NULL */) return false;
  auto newest = base::parse_rfc3339(q->column_text(0));
  auto changed = base::parse_rfc3339(file.updated_at);
  // Equal times count as current. An unreadable time on either side does not, and forces a
  // rebuild.
  return newest && changed && *newest >= *changed;
}

Result<std::vector<DesktopWorkspaceFileBlockRecord>> read_blocks(Connection& db, const std::string& file_id) {
  auto q = db.prepare("SELECT * FROM workspace_file_blocks WHERE workspace_file_id = ?1 ORDER BY ordinal ASC");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, file_id); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceFileBlockRecord>(*q, map_file_block_row);
}

}  // namespace

Result<std::string> resolve_intelligence_workspace_id(const DbPath& db_path,
                                                      const std::optional<std::string>& workspace_id) {
  // A blank id counts as none given. Any other is returned untrimmed and without a lookup, so
  // callers must cope with an id that matches no workspace.
  if (workspace_id && !base::trim_unicode_space(*workspace_id).empty()) return *workspace_id;
  auto active = desktop_get_active_workspace(db_path);
  if (!active) return std::unexpected(active.error());
  if (!*active) return std::unexpected(std::string(kNoActiveWorkspace));
  return (*active)->id;
}

Result<DesktopWorkspaceFileRecord> load_workspace_file(Connection& db, const std::string& file_id) {
  auto q = db.prepare("SELECT * FROM workspace_files WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, file_id); !b) return std::unexpected(b.error());
  // An unknown id comes back as an error, not as an empty record.
  return store::first_row<DesktopWorkspaceFileRecord>(*q, map_workspace_file_row);
}

Result<std::vector<DesktopWorkspaceFileRecord>> list_workspace_files_by_update(Connection& db,
                                                                               const std::string& workspace_id) {
  // SQL orders the stored values here; they are not parsed into times as in the freshness checks.
  auto q = db.prepare("SELECT * FROM workspace_files WHERE workspace_id = ?1 ORDER BY updated_at DESC");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, workspace_id); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceFileRecord>(*q, map_workspace_file_row);
}

Result<DesktopWorkspaceFileBlockRecord> map_file_block_row(const store::Statement& st) {
  // Columns are looked up by name, which is what lets read_blocks use SELECT * whatever the column
  // order in the table.
  NamedRow row(st);
  DesktopWorkspaceFileBlockRecord b;
  ZW_READ(b.id, row.text("id"));
  ZW_READ(b.workspace_id, row.text("workspace_id"));
  ZW_READ(b.workspace_file_id, row.text("workspace_file_id"));
  ZW_READ(b.block_id, row.text("block_id"));
  ZW_READ(b.block_type, row.text("block_type"));
  ZW_READ(b.text, row.text("text"));
  ZW_READ(b.ordinal, row.integer("ordinal"));
  {
    auto v = row.opt_text("metadata_json");
    if (!v) return std::unexpected(v.error());
    // Metadata that is not valid JSON is left unset and the row still maps; only a failed column
    // read is an error.
    if (*v)
      if (auto parsed = json::parse(**v)) b.metadata = std::move(*parsed);
  }
  ZW_READ(b.created_at, row.text("created_at"));
  ZW_READ(b.updated_at, row.text("updated_at"));
  return b;
}

std::string display_title(const DesktopWorkspaceFileRecord& file) { return file.title.value_or(file.file_name); }

// The result is a view, so the text passed in must outlive it.
std::string_view strip_front_matter(std::string_view text) {
  auto split = split_front_matter(text);
  return split ? split->after : text;
}

// Works line by line: plain lines gather in pending until a blank line, a level-two heading or a
// quote closes the paragraph. "a", "# T", "b" on three lines give one "p" block "a b", since the
// title line is dropped without a flush.
std::vector<SplitBlock> split_blocks(std::string_view text) {
  std::vector<SplitBlock> out;
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) out.push_back({"p", std::move(pending)});
    // A moved-from string has no specified content, so it is cleared before the next paragraph
    // starts.
    pending.clear();
  };
  std::size_t pos = 0;
  // The bound includes text.size(), so empty text and text ending in a newline get one last empty
  // line, which adds no block.
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!raw.empty() && raw.back() == '\r' && end != std::string_view::npos) raw.remove_suffix(1);
    std::string_view line = base::trim_unicode_space(raw);
    if (line.empty()) {
      flush();
    } else if (line.starts_with("## ") && line.size() > 3) {
      flush();
      out.push_back({"h2", std::string(base::trim_unicode_space(line.substr(3)))});
    } else if (line.starts_with("> ")) {
      // Each quoted line becomes a block of its own; consecutive ones are not merged.
      flush();
      out.push_back({"quote", std::string(base::trim_unicode_space(line.substr(2)))});
    } else if (line.starts_with("#")) {
      // Titles, deeper headings and tags are left out without ending the paragraph.
    } else {
      if (!pending.empty()) pending.push_back(' ');
      pending.append(line);
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // Closes a last paragraph that no blank line follows.
  flush();
  return out;
}

Result<std::unordered_map<std::string, std::string>> newest_block_times(Connection& db,
                                                                        const std::string& workspace_id) {
  auto q = db.prepare(
      "SELECT workspace_file_id, MAX(updated_at) FROM workspace_file_blocks WHERE workspace_id = ?1 GROUP BY "
      "workspace_file_id");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, workspace_id); !b) return std::unexpected(b.error());
  // Files without blocks get no entry in the map, and blocks_current_by reads that absence as not
  // current.
  std::unordered_map<std::string, std::string> out;
  for (;;) {
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    if (q->column_type(1) != 5 /* SQLITE_NULL */) out.emplace(q->column_text(0), q->column_text(1));
  }
}

bool blocks_current_by(const std::unordered_map<std::string, std::string>& newest,
                       const DesktopWorkspaceFileRecord& file) {
  auto at = newest.find(file.id);
  if (at == newest.end()) return false;
  auto made = base::parse_rfc3339(at->second);
  auto changed = base::parse_rfc3339(file.updated_at);
  return made && changed && *made >= *changed;
}

Result<std::vector<DesktopWorkspaceFileBlockRecord>> ensure_file_blocks(Connection& db,
                                                                        const DesktopWorkspaceFileRecord& file) {
  if (blocks_current(db, file)) return read_blocks(db, file.id);
  {
    // The inserts below use new ids, so they would not replace the old rows by id: going from
    // eight blocks to three, old ones would remain among the new.
    auto del = db.prepare("DELETE FROM workspace_file_blocks WHERE workspace_file_id = ?1");
    if (!del) return std::unexpected(del.error());
    if (auto b = del->bind(1, file.id); !b) return std::unexpected(b.error());
    if (auto r = del->run(); !r) return std::unexpected(r.error());
  }
  auto text = block_text(db, file);
  if (!text) return std::unexpected(text.error());
  // One time is stamped on all blocks of this cut, and later freshness checks compare it with the
  // file row.
  std::string now = base::now_rfc3339();
  std::vector<SplitBlock> blocks;
  for (auto& b : split_blocks(*text)) {
    if (base::trim_unicode_space(b.text).empty()) continue;
    blocks.push_back(std::move(b));
    // The cap applies to the stored blocks only; the search write below receives the whole text.
    if (blocks.size() == kMaxBlocksPerFile) break;
  }
  std::string title = display_title(file);
  // A file that yields no blocks still gets one row. Without it there would be no block time to
  // compare, and every call would rebuild.
  if (blocks.empty()) blocks.push_back({"p", title + "\n" + file.relative_path});
  auto ins = db.prepare(
      "INSERT OR REPLACE INTO workspace_file_blocks (id, workspace_id, workspace_file_id, block_id, block_type, text, "
      "ordinal, metadata_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?8)");
  if (!ins) return std::unexpected(ins.error());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ins->reset();
    // Block ids count from one and ordinals from zero, so the first block is "w1" with ordinal 0.
    // The id is a position: after a rebuild "w3" names the third block of the new cut.
    auto b = bind_all(*ins, "wblock_" + base::new_ulid(), file.workspace_id, file.id, "w" + std::to_string(i + 1),
                      blocks[i].type, blocks[i].text, static_cast<std::int64_t>(i), now);
    if (!b) return std::unexpected(b.error());
    if (auto r = ins->run(); !r) return std::unexpected(r.error());
  }
  (void)write_workspace_file_fts(db, file.id, file.workspace_id, title, file.relative_path, *text, now, true);
  return read_blocks(db, file.id);
}

Result<std::vector<DesktopWorkspaceFileBlockRecord>> desktop_list_workspace_file_blocks(const DbPath& db_path,
                                                                                        const std::string& file_id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto file = load_workspace_file(*db, file_id);
  if (!file) return std::unexpected(file.error());
  return ensure_file_blocks(*db, *file);
}

Result<DesktopWorkspaceReaderDocument> desktop_read_workspace_reader_document(const DbPath& db_path,
                                                                              const std::string& workspace_id,
                                                                              const std::string& file_id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto file = load_workspace_file(*db, file_id);
  if (!file) return std::unexpected(file.error());
  // Checked before ensure_file_blocks, so a mismatched workspace causes no file read and no
  // writes.
  if (file->workspace_id != workspace_id) return std::unexpected(std::string("file does not belong to workspace"));
  auto blocks = ensure_file_blocks(*db, *file);
  if (!blocks) return std::unexpected(blocks.error());
  std::size_t words = 0;
  for (const auto& b : *blocks) {
    // A word is counted where a non-space follows a space or the block's start, so "ab  cd" gives
    // 2. Resetting per block keeps words of neighbouring blocks apart.
    bool in_word = false;
    base::utf8::for_each_code_point(b.text, [&](char32_t c, std::size_t, std::size_t) {
      bool space = base::is_unicode_space(c);
      if (!space && !in_word) ++words;
      in_word = !space;
    });
  }
  DesktopWorkspaceReaderDocument doc;
  doc.workspace_id = workspace_id;
  doc.title = display_title(*file);
  if (file->front_matter && file->front_matter->is_object()) {
    const auto& fm = file->front_matter->as_object();
    const json::Value* author = fm.find("author");
    // "authors" is consulted only when the "author" key is absent, and a value that is not a
    // string, such as a list, leaves the author unset.
    if (!author) author = fm.find("authors");
    if (author && author->is_string()) doc.author = author->as_string();
  }
  doc.source = file->relative_path;
  doc.source_url = file->source_url;
  // Integer division at 350 words a minute with a floor of one: 200 words give "1 min", 699 also
  // "1 min", 700 give "2 min".
  doc.read_time = std::to_string(std::max<std::size_t>(words / 350, 1)) + " min";
  doc.blocks = std::move(*blocks);
  // Moved last, because the title, author, source and URL above are read from the file row.
  doc.workspace_file = std::move(*file);
  return doc;
}

}  // namespace zelto::workspace
