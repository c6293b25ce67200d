/*
 * Turns a file below a workspace folder into a row of workspace_files and a matching full-text
 * row, and skips the writing when a stored row already agrees. A read step opens the file beneath
 * the root and takes size, mtime, bytes and hash. An index step derives kind, title, front matter,
 * searchable text and conflict state from them, compares the result with the stored row if one was
 * given, and otherwise upserts by workspace and path. The bulk loader supplies those stored rows,
 * keyed by relative path. The file row has to exist before its full-text row, which borrows its
 * rowid.
 */
#include "workspace/indexing.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/ids.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/mappers.h"
#include "workspace/doc_text.h"
#include "workspace/folder.h"
#include "workspace/hash.h"
#include "workspace/rows.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// Changes ASCII letters alone, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool blank(std::string_view s) { return base::trim_unicode_space(s).empty(); }

// `ext` has to be lower case: the lookup lowers the extension it is given and then compares
// exactly. An entry without `mime` leaves the mime_type column NULL.
struct Kind {
  std::string_view ext, kind;
  std::optional<std::string_view> mime;
};
constexpr Kind kKinds[] = {
    {"md", "markdown", "text/markdown"},
    {"mdx", "markdown", "text/markdown"},
    {"markdown", "markdown", "text/markdown"},
    {"txt", "text", "text/plain"},
    {"pdf", "pdf", "application/pdf"},
    {"epub", "ebook", "application/epub+zip"},
    {"mobi", "ebook", std::nullopt},
    {"azw3", "ebook", std::nullopt},
    {"png", "image", "image/png"},
    {"gif", "image", "image/gif"},
    {"svg", "image", "image/svg+xml"},
    {"webp", "image", "image/webp"},
    {"jpg", "image", "image/jpeg"},
    {"jpeg", "image", "image/jpeg"},
};

// Relative path below the root, "/" separated; none when the path is not below it.
std::optional<std::string> relative_below(const fs::path& root, const fs::path& file) {
  // Works on the path text alone: with root "/w/notes", the file "/w/notes/x/../a.md" gives
  // "a.md". Links are not resolved here; the open beneath the root takes care of them.
  fs::path r = root.lexically_normal();
  fs::path f = file.lexically_normal();
  auto ri = r.begin(), fi = f.begin();
  for (; ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // a trailing separator of the root
    // Whole path elements are compared, so "/w/notes2/a.md" is not taken to be below "/w/notes",
    // as a plain string prefix test would have it.
    if (fi == f.end() || *ri != *fi) return std::nullopt;
    ++fi;
  }
  std::string rel;
  for (; fi != f.end(); ++fi) {
    if (fi->empty()) continue;
    if (*fi == "..") return std::nullopt;
    if (!rel.empty()) rel.push_back('/');
    rel += fi->string();
  }
  // The root itself has no relative path and is refused like a path outside it.
  if (rel.empty()) return std::nullopt;
  for (char& c : rel)
    if (c == '\\') c = '/';
  return rel;
}

// For statements that take two texts, as ?1 and ?2, and whose result rows are of no interest.
store::Status run(Connection& db, std::string_view sql, const std::string& a, const std::string& b) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto x = bind_all(*st, a, b); !x) return x;
  return st->run();
}

}  // namespace

// A missing extension and an unlisted one both end as "unknown" without a mime type. The result
// comes from the table, not from the argument, so passing a temporary extension is fine.
FileKind file_kind_of(std::optional<std::string_view> extension) {
  if (extension) {
    std::string e = ascii_lower(*extension);
    for (const auto& k : kKinds)
      if (k.ext == e) return {k.kind, k.mime};
  }
  return {"unknown", std::nullopt};
}

// Takes what follows the last dot: "a.tar.gz" gives "gz" and "a." gives an empty extension. A name
// whose one dot comes first, such as ".profile", has none.
std::optional<std::string> file_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

// Keys are sorted so that equal front matter gives equal text. Both the scan comparison and the
// upsert compare this text as a string, and a varying key order would make an untouched file look
// changed.
std::optional<std::string> front_matter_json(const json::Value& front_matter) {
  json::WriterOptions o;
  o.sort_keys = true;
  return json::write(front_matter, o);
}

// Reads columns by name, so the column order of a `SELECT *` does not matter. A failed read of a
// column gives up the whole record.
Result<DesktopWorkspaceFileRecord> map_workspace_file_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceFileRecord r;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.relative_path, row.text("relative_path"));
  ZW_READ(r.absolute_path, row.text("absolute_path"));
  ZW_READ(r.file_name, row.text("file_name"));
  ZW_READ(r.extension, row.opt_text("extension"));
  ZW_READ(r.mime_type, row.opt_text("mime_type"));
  ZW_READ(r.file_kind, row.text("file_kind"));
  {
    auto v = row.integer("size");
    if (!v) return std::unexpected(v.error());
    // The column is signed and the field is not; without the clamp a negative size would turn into
    // a huge one.
    r.size = *v < 0 ? 0 : static_cast<std::uint64_t>(*v);
  }
  ZW_READ(r.mtime, row.opt_text("mtime"));
  ZW_READ(r.content_hash, row.opt_text("content_hash"));
  {
    auto v = row.opt_text("front_matter_json");
    if (!v) return std::unexpected(v.error());
    if (*v) {
      auto parsed = json::parse(**v);
      // Stored front matter that does not parse leaves the field unset instead of failing the row.
      if (parsed) r.front_matter = std::move(*parsed);
    }
  }
  ZW_READ(r.title, row.opt_text("title"));
  ZW_READ(r.source_url, row.opt_text("source_url"));
  ZW_READ(r.zelto_id, row.opt_text("zelto_id"));
  ZW_READ(r.linked_entity_type, row.opt_text("linked_entity_type"));
  ZW_READ(r.linked_entity_id, row.opt_text("linked_entity_id"));
  ZW_READ(r.index_status, row.text("index_status"));
  ZW_READ(r.conflict_status, row.opt_text("conflict_status"));
  ZW_READ(r.last_indexed_at, row.opt_text("last_indexed_at"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  return r;
}

// Three outcomes have to be told apart: an error, an empty optional when the path has no row, and
// the record. One step is enough, because the upsert's conflict target requires workspace and path
// to be unique.
Result<std::optional<DesktopWorkspaceFileRecord>> find_workspace_file(Connection& db, const std::string& workspace_id,
                                                                      const std::string& relative_path) {
  auto st = db.prepare("SELECT * FROM workspace_files WHERE workspace_id = ?1 AND relative_path = ?2");
  if (!st) return std::unexpected(st.error());
  if (auto b = bind_all(*st, workspace_id, relative_path); !b) return std::unexpected(b.error());
  auto more = st->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<DesktopWorkspaceFileRecord>();
  auto r = map_workspace_file_row(*st);
  if (!r) return std::unexpected(r.error());
  return std::optional<DesktopWorkspaceFileRecord>(std::move(*r));
}

store::Status write_workspace_file_fts(Connection& db, const std::string& file_id, const std::string& workspace_id,
                                       const std::optional<std::string>& title, const std::string& relative_path,
                                       const std::string& content, const std::string& updated_at, bool keep_blank) {
  // The full-text row shares the file row's rowid, as the full rebuild writes it: found by key,
  // not by scanning the unindexed file_id column.
  auto del =
      db.prepare("DELETE FROM rag_workspace_files_fts WHERE rowid = (SELECT rowid FROM workspace_files WHERE id = ?1)");
  // The old text goes first, since the insert below reuses the same rowid. The rowid is looked up
  // through the file row, so this has to run while that row still exists.
  if (!del) return std::unexpected(del.error());
  if (auto b = del->bind(1, file_id); !b) return b;
  if (auto r = del->run(); !r) return r;
  // Without `keep_blank`, blank content leaves the file with no full-text row at all, and a later
  // scan then sees `has_full_text` false and indexes the file again.
  if (blank(content) && !keep_blank) return {};
  // Selecting from workspace_files supplies the rowid and also means that nothing is inserted when
  // no file has this id.
  auto ins = db.prepare(
      "INSERT INTO rag_workspace_files_fts (rowid, content, file_id, workspace_id, title, relative_path, updated_at) "
      "SELECT rowid, ?1, ?2, ?3, ?4, ?5, ?6 FROM workspace_files WHERE id = ?2");
  if (!ins) return std::unexpected(ins.error());
  if (auto b = bind_all(*ins, content, file_id, workspace_id, title, relative_path, updated_at); !b) return b;
  return ins->run();
}

namespace {

// Every column an indexing writes, against the stored row of the same path.
bool same_as_stored(const DesktopWorkspaceFileRecord& r, const std::optional<std::string>& fm_json,
                    const StoredWorkspaceFile& s) {
  // `has_full_text` is part of the test so that a file whose full-text row is missing gets written
  // again even if its own columns all match. The linked entity is left out because indexing does
  // not change it on an existing row. A column newly added to the upsert has to be compared here
  // too, or scans will miss its changes.
  const DesktopWorkspaceFileRecord& o = s.row;
  return s.has_full_text && o.absolute_path == r.absolute_path && o.file_name == r.file_name &&
         o.extension == r.extension && o.mime_type == r.mime_type && o.file_kind == r.file_kind && o.size == r.size &&
         o.mtime == r.mtime && o.content_hash == r.content_hash && s.front_matter_json == fm_json &&
         o.title == r.title && o.source_url == r.source_url && o.zelto_id == r.zelto_id &&
         o.index_status == r.index_status && o.conflict_status == r.conflict_status;
}

// An extension that is not valid UTF-8 is dropped, which makes the file "unknown" and keeps the
// invalid bytes out of the extension column.
std::optional<std::string> lower_extension(const std::string& raw_name) {
  if (auto e = file_extension(raw_name); e && base::utf8::is_valid(*e)) return ascii_lower(*e);
  return std::nullopt;
}

// The kinds whose bytes are read and hashed.
bool reads_bytes(std::string_view kind) {
  // For the other kinds, such as images, there is no content hash, and a change shows through size
  // and mtime instead.
  return kind == "markdown" || kind == "text" || kind == "pdf" || kind == "ebook";
}

}  // namespace

// Touches no database, so the read can be done apart from the indexing and handed to it later.
// `take` is asked with the file size before any bytes are read; a refusal returns the record
// marked `deferred`, with size and mtime but no bytes or hash.
Result<FileRead> read_file_for_index(const DesktopWorkspaceRecord& workspace, const fs::path& file,
                                     const base::RootDir* root_dir, const std::function<bool(std::uint64_t)>& take) {
  auto rel = relative_below(workspace.root_path, file);
  if (!rel) return std::unexpected(std::string("prefix not found"));
  FileKind kind = file_kind_of(lower_extension(file.filename().string()));
  // Opened below the root's canonical path, no link followed, so nothing outside is read.
  auto fd = root_dir ? root_dir->open_beneath(*rel) : base::open_beneath(workspace.root_path, *rel);
  if (!fd) return std::unexpected(fd.error().message);
  // The state is taken from the open descriptor, not from the path, so type, size and mtime belong
  // to the same file the bytes come from even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(file.string() + ": " + std::strerror(errno));
  FileRead out;
  out.relative_path = std::move(*rel);
  out.regular = S_ISREG(st.st_mode);
  // Directories, pipes and the like stop here, before any attempt to read them.
  if (!out.regular) return out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // Whole seconds as decimal text; a time before 1970 leaves mtime unset.
  if (st.st_mtim.tv_sec >= 0) out.mtime = std::to_string(st.st_mtim.tv_sec);
  if (!reads_bytes(kind.kind)) return out;
  if (take && !take(out.size)) {
    out.deferred = true;
    return out;
  }
  auto b = base::read_fd(fd->get(), file, st);
  if (!b) return std::unexpected(b.error());
  out.bytes = std::move(*b);
  out.content_hash = hash_file_content(out.bytes);
  return out;
}

namespace {

// `known` given (a scan): sets `*unchanged` and writes nothing when the file is as stored.
// `read`: what read_file_for_index gave for the file (else it is read here).
Result<std::optional<DesktopWorkspaceFileRecord>> index_file(Connection& db, const DesktopWorkspaceRecord& workspace,
                                                             const fs::path& file, bool external_change,
                                                             const StoredWorkspaceFile* known, bool* unchanged,
                                                             const base::RootDir* root_dir, Result<FileRead>* read) {
  using None = std::optional<DesktopWorkspaceFileRecord>;
  Result<FileRead> own;
  // A deferred read carries no bytes, so the file is read again here, this time without `take`,
  // which cannot put it off a second time. A read that failed is not retried; its error is
  // returned below.
  if (!read || (*read && (*read)->deferred)) {
    own = read_file_for_index(workspace, file, root_dir);
    read = &own;
  }
  if (!*read) return std::unexpected((*read).error());
  FileRead& in = **read;
  if (!in.regular) return None();

  std::string raw_name = file.filename().string();
  bool name_ok = base::utf8::is_valid(raw_name);
  std::optional<std::string> extension = lower_extension(raw_name);
  FileKind kind = file_kind_of(extension);

  DesktopWorkspaceFileRecord r;
  r.workspace_id = workspace.id;
  r.relative_path = in.relative_path;
  r.absolute_path = file.string();
  r.file_name = name_ok ? raw_name : "file";
  r.extension = extension;
  if (kind.mime) r.mime_type = std::string(*kind.mime);
  r.file_kind = std::string(kind.kind);
  r.size = in.size;
  r.mtime = in.mtime;
  // Taken once, so that every timestamp this call writes is the same.
  std::string now = base::now_rfc3339();
  // The file stem is the default title, "plan" for "plan.md"; a front matter title replaces it
  // further down.
  if (name_ok) r.title = file.stem().string();
  r.index_status = "indexed";

  std::string content;
  std::optional<std::string> note;
  std::optional<std::string> fm_json;
  // Moves the bytes out of the caller's FileRead, so one read result serves one indexing.
  std::string bytes = std::move(in.bytes);
  r.content_hash = in.content_hash;
  if (kind.kind == "markdown" || kind.kind == "text") {
    // Text that is not valid UTF-8 is kept out of the index: content stays empty, no front matter
    // is parsed, and the fallback below is stored instead.
    if (base::utf8::is_valid(bytes)) {
      content = std::move(bytes);
      if (kind.kind == "markdown") {
        auto fm = parse_front_matter(content);
        if (fm.title) r.title = fm.title;
        r.source_url = fm.source_url;
        r.zelto_id = fm.zelto_id;
        if (fm.front_matter) {
          fm_json = front_matter_json(*fm.front_matter);
          r.front_matter = std::move(fm.front_matter);
        }
        // This conflict is set first and wins: the moved and externally modified marks below are
        // applied only where no conflict is set yet.
        if (!r.zelto_id || blank(*r.zelto_id)) {
          r.conflict_status = "frontmatter_missing_zelto_id";
          r.index_status = "conflict";
        }
      }
    }
  } else if (kind.kind == "pdf" || extension == "epub") {
    // The same bytes extract to the same text: an unchanged document is not read again.
    if (known && known->row.content_hash == r.content_hash && !known->row.conflict_status &&
        (known->row.index_status == "indexed" || known->row.index_status == "unsupportedTextExtraction")) {
      // The stored status is borrowed for the comparison, because the real one is known only after
      // extraction. Without it, a PDF that yielded no text before would differ from its row and be
      // extracted at every scan.
      r.index_status = known->row.index_status;
      if (same_as_stored(r, std::nullopt, *known)) {
        *unchanged = true;
        return None();
      }
      // Something else differs, such as the mtime, so the row will be written. That replaces the
      // full-text row as well, and the text has to be extracted after all.
      r.index_status = "indexed";
    }
    auto text = kind.kind == "pdf" ? extract_pdf_text(bytes) : extract_epub_text(bytes);
    if (text && !blank(*text)) {
      content = std::move(*text);
    } else {
      // Failed extraction does not fail the indexing: the file keeps a row, and the note goes into
      // its searchable text.
      r.index_status = "unsupportedTextExtraction";
      note = text ? (kind.kind == "pdf" ? "PDF text extraction returned empty content"
                                        : "EPUB text extraction returned empty content")
                  : text.error();
    }
  } else if (extension == "mobi" || extension == "azw3") {
    r.index_status = "unsupportedTextExtraction";
    note = "MOBI/AZW3 text extraction is not supported yet";
  }
  // Files without usable text can still be found by name and path: "img/scan.png" is indexed as
  // "scan" and "img/scan.png" on two lines, and a PDF without text gets the note after a blank
  // line.
  if (blank(content)) {
    std::string fallback;
    auto add = [&](const std::optional<std::string>& line) {
      if (!line || blank(*line)) return;
      if (!fallback.empty()) fallback.push_back('\n');
      fallback += *line;
    };
    add(r.title ? r.title : std::optional<std::string>(r.file_name));
    add(r.relative_path);
    add(r.source_url);
    add(fm_json);
    if (note) {
      fallback.push_back('\n');
      fallback += *note;
    }
    content = std::move(fallback);
  }
  // Has to come before the statements below, which may already move a row. Whoever passes `known`
  // must pass `unchanged` too, as it is written without a check.
  if (known && same_as_stored(r, fm_json, *known)) {
    *unchanged = true;
    return None();
  }

  // The stored row of this path.
  std::optional<std::string> id, stored_hash;
  {
    auto q = db.prepare("SELECT id, content_hash FROM workspace_files WHERE workspace_id = ?1 AND relative_path = ?2");
    if (!q) return std::unexpected(q.error());
    if (auto b = bind_all(*q, workspace.id, r.relative_path); !b) return std::unexpected(b.error());
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    if (*more) {
      id = q->column_text(0);
      // A NULL hash stays unset, so a file stored without one is not reported as modified from
      // outside.
      if (q->column_type(1) != 5 /* SQLITE_NULL */) stored_hash = q->column_text(1);
    }
  }
  // A Markdown file moved inside the folder is found again by its id, when exactly one live
  // row carries it and that row's file is gone.
  if (!id && r.zelto_id && !blank(*r.zelto_id)) {
    std::string zid(base::trim_unicode_space(*r.zelto_id));
    auto q = db.prepare(
        "SELECT id, relative_path, absolute_path, (SELECT COUNT(DISTINCT relative_path) FROM workspace_files "
        "WHERE workspace_id = ?1 AND zelto_id = ?2 AND index_status <> 'deleted') FROM workspace_files "
        "WHERE workspace_id = ?1 AND zelto_id = ?2 AND index_status <> 'deleted' ORDER BY updated_at DESC LIMIT 1");
    if (!q) return std::unexpected(q.error());
    if (auto b = bind_all(*q, workspace.id, zid); !b) return std::unexpected(b.error());
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    // Two live paths with the same id, as after copying a note, leave it open which one moved; the
    // file then gets a row of its own.
    if (*more && q->column_int(3) == 1) {
      std::string old_id = q->column_text(0), old_rel = q->column_text(1), old_abs = q->column_text(2);
      std::error_code ec;
      // The link itself is checked, not its target, so a dangling link at the old path still
      // counts as present. If the old file is there, this one is a copy and not a move.
      if (old_rel != r.relative_path && !fs::exists(fs::symlink_status(old_abs, ec))) {
        // Workspace and path are unique together, so the target path has to be free before the old
        // row takes it.
        if (auto x = run(db, "DELETE FROM workspace_files WHERE workspace_id = ?1 AND relative_path = ?2", workspace.id,
                         r.relative_path);
            !x)
          return std::unexpected(x.error());
        auto mv = db.prepare(
            "UPDATE workspace_files SET relative_path = ?3, conflict_status = 'path_moved', index_status = 'conflict', "
            "updated_at = ?4 WHERE workspace_id = ?1 AND relative_path = ?2");
        if (!mv) return std::unexpected(mv.error());
        if (auto b = bind_all(*mv, workspace.id, old_rel, r.relative_path, now); !b) return std::unexpected(b.error());
        if (auto x = mv->run(); !x) return std::unexpected(x.error());
        if (!r.conflict_status) {
          r.conflict_status = "path_moved";
          r.index_status = "conflict";
        }
        // The row now sits at the new path, so the upsert meets it there and updates it in place.
        // Id, creation time and linked entity survive the move.
        id = old_id;
      }
    }
  } else if (id && external_change && stored_hash && r.content_hash && *stored_hash != *r.content_hash &&
             !r.conflict_status) {
    // Example: the row holds hash A, the scan reads hash B, and `external_change` is true, so the
    // file is marked for the user. With `external_change` false the new hash is simply stored.
    r.conflict_status = "external_modified";
    r.index_status = "conflict";
  }
  if (!id) id = "wfile_" + base::new_ulid();

  // An unchanged file keeps its `updated_at`: blocks are rebuilt only when it moves on.
  auto up = db.prepare(
      "INSERT INTO workspace_files (id, workspace_id, relative_path, absolute_path, file_name, extension, mime_type, "
      "file_kind, size, mtime, content_hash, front_matter_json, title, source_url, zelto_id, linked_entity_type, "
      "linked_entity_id, index_status, conflict_status, last_indexed_at, created_at, updated_at) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, NULL, NULL, ?16, ?17, ?18, ?18, ?18) "
      "ON CONFLICT(workspace_id, relative_path) DO UPDATE SET updated_at = CASE WHEN "
      "content_hash IS excluded.content_hash AND (content_hash IS NOT NULL OR (size = excluded.size AND mtime IS "
      "excluded.mtime)) AND index_status = excluded.index_status AND conflict_status IS excluded.conflict_status AND "
      "title IS excluded.title AND front_matter_json IS excluded.front_matter_json AND absolute_path = "
      "excluded.absolute_path THEN updated_at ELSE excluded.updated_at END, "
      "absolute_path = excluded.absolute_path, file_name = excluded.file_name, extension = excluded.extension, "
      "mime_type = excluded.mime_type, file_kind = excluded.file_kind, size = excluded.size, mtime = excluded.mtime, "
      "content_hash = excluded.content_hash, front_matter_json = excluded.front_matter_json, title = excluded.title, "
      "source_url = excluded.source_url, zelto_id = excluded.zelto_id, index_status = excluded.index_status, "
      "conflict_status = excluded.conflict_status, last_indexed_at = excluded.last_indexed_at");
  if (!up) return std::unexpected(up.error());
  // The order must follow ?1 to ?18. `now` is ?18 and fills last_indexed_at, created_at and
  // updated_at of a new row; on an existing row, id, created_at and the linked entity are not in
  // the update list and stay.
  auto b = bind_all(*up, *id, workspace.id, r.relative_path, r.absolute_path, r.file_name, r.extension, r.mime_type,
                    r.file_kind, static_cast<std::int64_t>(r.size), r.mtime, r.content_hash, fm_json, r.title,
                    r.source_url, r.zelto_id, r.index_status, r.conflict_status, now);
  if (!b) return std::unexpected(b.error());
  if (auto x = up->run(); !x) return std::unexpected(x.error());

  // Read back because the upsert may have kept the older `updated_at`, and the full-text row has
  // to carry the value that is really stored.
  auto stored = find_workspace_file(db, workspace.id, r.relative_path);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return None();
  if (auto x = write_workspace_file_fts(db, (*stored)->id, workspace.id, r.title, r.relative_path, content,
                                        (*stored)->updated_at);
      !x)
    return std::unexpected(x.error());
  return stored;
}

}  // namespace

Result<std::optional<DesktopWorkspaceFileRecord>> index_workspace_file(Connection& db,
                                                                       const DesktopWorkspaceRecord& workspace,
                                                                       const fs::path& file, bool external_change) {
  // With no stored row to compare, a regular file is written on each call. An empty result stands
  // for something that is not a regular file.
  return index_file(db, workspace, file, external_change, nullptr, nullptr, nullptr, nullptr);
}

Result<ScanIndexOutcome> index_scanned_workspace_file(Connection& db, const DesktopWorkspaceRecord& workspace,
                                                      const fs::path& file, const StoredWorkspaceFile* stored,
                                                      const base::RootDir* root_dir, Result<FileRead>* read) {
  bool unchanged = false;
  auto r = index_file(db, workspace, file, true, stored, &unchanged, root_dir, read);
  if (!r) return std::unexpected(r.error());
  // Has to be tested before the record: an unchanged file also comes back as an empty optional and
  // would otherwise be reported as `not_regular`.
  if (unchanged) return ScanIndexOutcome::unchanged;
  return *r ? ScanIndexOutcome::written : ScanIndexOutcome::not_regular;
}

Result<std::unordered_map<std::string, StoredWorkspaceFile>> load_stored_workspace_files(
    Connection& db, const std::string& workspace_id) {
  // Only the columns the comparison reads, by position: the rows of a large folder are read at
  // every scan, and their front matter stays text (it is compared, not used).
  // The full-text rows of the workspace in one pass: a lookup per file costs more than reading
  // them all.
  std::unordered_map<std::int64_t, std::string> full_text;
  // Maps each full-text rowid to the file id it was written for, so that both can be checked
  // against the file row below.
  if (auto r =
          for_each_row(db, "SELECT rowid, file_id FROM rag_workspace_files_fts WHERE workspace_id = ?1", workspace_id,
                       [&](const store::Statement& t) -> store::Status {
                         full_text.emplace(t.column_int(0), t.column_text(1));
                         return {};
                       });
      !r)
    return std::unexpected(r.error());
  // Rows marked deleted are loaded as well. Indexing does not produce that status, so a file that
  // reappears differs from its row and is written again.
  auto q = db.prepare(
      "SELECT f.relative_path, f.absolute_path, f.file_name, f.extension, f.mime_type, f.file_kind, f.size, f.mtime, "
      "f.content_hash, f.front_matter_json, f.title, f.source_url, f.zelto_id, f.index_status, f.conflict_status, "
      "f.rowid, f.id FROM workspace_files f WHERE f.workspace_id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, workspace_id); !b) return std::unexpected(b.error());
  // Keeps NULL apart from empty text, which the comparison treats as different values.
  auto opt = [&](int i) -> OptText {
    if (q->column_type(i) == 5 /* SQLITE_NULL */) return std::nullopt;
    return q->column_text(i);
  };
  std::unordered_map<std::string, StoredWorkspaceFile> out;
  for (;;) {
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    StoredWorkspaceFile s;
    // Meant for comparison alone: id, timestamps, linked entity and parsed front matter stay
    // unset. The column numbers below follow the SELECT list, so both have to change together.
    DesktopWorkspaceFileRecord& r = s.row;
    r.workspace_id = workspace_id;
    r.relative_path = q->column_text(0);
    r.absolute_path = q->column_text(1);
    r.file_name = q->column_text(2);
    r.extension = opt(3);
    r.mime_type = opt(4);
    r.file_kind = q->column_text(5);
    std::int64_t size = q->column_int(6);
    r.size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    r.mtime = opt(7);
    r.content_hash = opt(8);
    s.front_matter_json = opt(9);
    r.title = opt(10);
    r.source_url = opt(11);
    r.zelto_id = opt(12);
    r.index_status = q->column_text(13);
    r.conflict_status = opt(14);
    auto fts = full_text.find(q->column_int(15));
    // The rowid alone is not enough: if rowid 7 holds text written for another file id, this file
    // counts as having none and is indexed again.
    s.has_full_text = fts != full_text.end() && fts->second == q->column_text(16);
    // `r` refers into `s`, so the key is copied out before `s` is moved into the map.
    std::string rel = r.relative_path;
    out.emplace(std::move(rel), std::move(s));
  }
  return out;
}

}  // namespace zelto::workspace
