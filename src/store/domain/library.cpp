/*
 * Lists, replaces and captures library records, and reads an article's Markdown back by its key.
 * Listing and replacing are templates over the record type; the public functions pick the type and
 * the index kind. Replaces given a path open the database, run one transaction and, for indexed
 * kinds, call after_library_write, while those given a connection only change rows inside the
 * caller's transaction. A capture starts as a local insert, and a later ingest result overwrites
 * its remote columns. Markdown comes from the capture's summary or, failing that, from a file in a
 * workspace folder.
 */
#include "store/domain/library.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "store/detail/text.h"
#include "store/detail/try.h"
#include "store/ids.h"
#include "store/mappers.h"
#include "store/rag/rebuild.h"
#include "store/records/forms.h"

namespace zelto::store {
namespace {

// The record type alone selects the table, the column list and the row mapper, which keeps the
// three matched. A limit of 0 gives no rows, and a negative one lifts the limit just as an absent
// one does.
template <class R>
Result<std::vector<R>> list_kind(const std::string& path, std::optional<std::int64_t> limit) {
  auto db = open_store(path, Access::Read);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT " + record_columns<R>() + " FROM " + std::string(record_table<R>()) +
                        " ORDER BY created_at DESC LIMIT ?1");
  if (!st) return std::unexpected(st.error());
  // LIMIT -1 is SQLite's "no limit".
  if (auto b = st->bind(1, limit ? *limit : std::int64_t{-1}); !b) return std::unexpected(b.error());
  return collect_rows(*st, map_row<R>);
}

// The rows and, for indexed kinds, their full-text table, on the caller's transaction.
template <class R>
Status replace_kind_rows(Connection& db, const std::vector<R>& records, std::optional<IndexedKind> indexed) {
  // Emptying the table first means that an empty `records` clears the kind. An error after this
  // point leaves the replacement half done, so the caller's transaction has to be rolled back.
  ZELTO_STORE_TRY(db.exec("DELETE FROM " + std::string(record_table<R>())));
  // With the table empty, OR REPLACE matters only between the incoming records: if two collide on
  // a unique key, the later one stays and the batch goes on.
  auto st = db.prepare(insert_sql<R>("INSERT OR REPLACE"));
  if (!st) return std::unexpected(st.error());
  for (const auto& r : records) {
    ZELTO_STORE_TRY(bind_record(*st, r));
    ZELTO_STORE_TRY(st->run());
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    st->reset();
  }
  if (indexed) return reindex_kind(db, *indexed);
  return {};
}

// Rows and full-text table change in one transaction. after_library_write runs once that has
// ended, so an error from it is returned although the replacement itself is already stored.
template <class R>
Status replace_kind(const std::string& path, const std::vector<R>& records, std::optional<IndexedKind> indexed) {
  auto db = open_store(path);
  if (!db) return std::unexpected(db.error());
  ZELTO_STORE_TRY(run_in_transaction(*db, [&]() -> Status { return replace_kind_rows(*db, records, indexed); }));
  // Article captures are neither full-text indexed nor embedded: a refresh would change nothing.
  return indexed ? after_library_write(*db) : Status{};
}

}  // namespace

Result<std::vector<DesktopLocalPaperRecord>> list_local_papers(const std::string& path,
                                                               std::optional<std::int64_t> limit) {
  return list_kind<DesktopLocalPaperRecord>(path, limit);
}
Result<std::vector<DesktopLocalBookRecord>> list_local_books(const std::string& path,
                                                             std::optional<std::int64_t> limit) {
  return list_kind<DesktopLocalBookRecord>(path, limit);
}
Result<std::vector<DesktopLocalArticleRecord>> list_local_articles(const std::string& path,
                                                                   std::optional<std::int64_t> limit) {
  return list_kind<DesktopLocalArticleRecord>(path, limit);
}

Status store_replace_papers(const std::string& path, const std::vector<DesktopLocalPaperRecord>& records) {
  return replace_kind(path, records, std::optional(IndexedKind::Paper));
}
Status store_replace_books(const std::string& path, const std::vector<DesktopLocalBookRecord>& records) {
  return replace_kind(path, records, std::optional(IndexedKind::Book));
}
Status store_replace_articles(const std::string& path, const std::vector<DesktopLocalArticleRecord>& records) {
  // Local articles have no full-text rows.
  return replace_kind(path, records, std::optional<IndexedKind>());
}

// The connection overloads go straight to the row step: they open no transaction and do not call
// after_library_write, so both stay with the caller.
Status store_replace_papers(Connection& db, const std::vector<DesktopLocalPaperRecord>& records) {
  return replace_kind_rows(db, records, std::optional(IndexedKind::Paper));
}
Status store_replace_books(Connection& db, const std::vector<DesktopLocalBookRecord>& records) {
  return replace_kind_rows(db, records, std::optional(IndexedKind::Book));
}
Status store_replace_articles(Connection& db, const std::vector<DesktopLocalArticleRecord>& records) {
  return replace_kind_rows(db, records, std::optional<IndexedKind>());
}

Status replace_local_papers(const std::vector<DesktopLocalPaperRecord>& records,
                            const std::optional<std::string>& db_path) {
  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  return store_replace_papers(*path, records);
}
Status replace_local_books(const std::vector<DesktopLocalBookRecord>& records,
                           const std::optional<std::string>& db_path) {
  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  return store_replace_books(*path, records);
}
Status replace_local_articles(const std::vector<DesktopLocalArticleRecord>& records,
                              const std::optional<std::string>& db_path) {
  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  return store_replace_articles(*path, records);
}

// Builds the whole record in memory, inserts it and returns that same copy without reading it
// back. The remote fields keep the record's defaults until update_local_article_ingest_result
// fills them.
Result<DesktopLocalArticleRecord> create_local_article_capture_at(const std::string& path,
                                                                  const LocalArticleCapture& in) {
  std::string preview = in.summary;
  if (preview.size() > 200) {
    // The log preview is cut at 200 bytes, then moved back while the byte at the cut is a UTF-8
    // continuation byte, so no character is split. In text of three-byte characters, bytes 198 to
    // 200 form one character, so the cut falls back to 198 and 66 whole characters remain. The
    // stored summary keeps its full length.
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(preview[cut]) & 0xC0) == 0x80) --cut;
    preview.resize(cut);
  }
  std::fprintf(stderr,
               "[create_local_article_capture_at] called:\n  title: %s\n  source_url: %s\n"
               "  markdown_key: %s\n  summary length: %zu\n  summary preview: %s\n",
               in.title.c_str(), in.sourceUrl.c_str(), detail::debug_option(in.markdownKey).c_str(), in.summary.size(),
               preview.c_str());

  auto db = open_store(path);
  if (!db) return std::unexpected(db.error());
  DesktopLocalArticleRecord a;
  a.id = new_ulid();
  a.createdAt = now_rfc3339();
  a.updatedAt = a.createdAt;
  a.syncStatus = "PENDING_PUSH";
  a.versionHash = version_hash("article");
  a.title = in.title;
  a.authorString = in.authorString;
  a.sourceUrl = in.sourceUrl;
  a.canonicalUrl = in.canonicalUrl;
  a.siteName = in.siteName;
  a.publishedAt = in.publishedAt;
  a.summary = in.summary;
  a.markdownKey = in.markdownKey;
  a.imageKeys = in.imageKeys;
  a.coverImageUrl = in.coverImageUrl;
  auto st = db->prepare(insert_sql<DesktopLocalArticleRecord>());
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(bind_record(*st, a));
  // Local articles have no full-text rows, so the insert is the whole write.
  ZELTO_STORE_TRY(st->run());
  return a;
}

Result<DesktopLocalArticleRecord> load_local_article(Connection& db, const std::string& article_id) {
  auto st = db.prepare("SELECT " + record_columns<DesktopLocalArticleRecord>() +
                       " FROM local_article_captures WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, article_id));
  return first_row(*st, map_article_row);
}

// All five remote fields are assigned, so one that is absent from `in` does not keep its earlier
// value. The remote and local update times share ?6 and are therefore identical. Sync status and
// version hash stay as they were.
Result<DesktopLocalArticleRecord> update_local_article_ingest_result(const std::string& article_id,
                                                                     const IngestResult& in,
                                                                     const std::optional<std::string>& db_path) {
  auto db = open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  std::string now = now_rfc3339();
  auto st = db->prepare(
      "UPDATE local_article_captures SET latest_ingest_id = ?1, remote_entity_type = ?2, "
      "remote_entity_id = ?3, remote_status = ?4, remote_message = ?5, remote_updated_at = ?6, "
      "updated_at = ?6 WHERE id = ?7");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, in.latestIngestId));
  ZELTO_STORE_TRY(st->bind(2, in.remoteEntityType));
  ZELTO_STORE_TRY(st->bind(3, in.remoteEntityId));
  ZELTO_STORE_TRY(st->bind(4, in.remoteStatus));
  ZELTO_STORE_TRY(st->bind(5, in.remoteMessage));
  ZELTO_STORE_TRY(st->bind(6, now));
  ZELTO_STORE_TRY(st->bind(7, article_id));
  ZELTO_STORE_TRY(st->run());
  // An UPDATE that matches no row still succeeds in SQLite, so an unknown id comes to light only
  // when the row is loaded here.
  return load_local_article(*db, article_id);
}

namespace {

constexpr const char* kMd = "[read_local_article_markdown]";

// Gives the error text for a rejected key and nullopt for an accepted one. The checks go from
// coarse to fine: escapes visible in the raw text, the required prefix and suffix, then the
// remaining path segment by segment.
std::optional<std::string> markdown_key_error(const std::string& key) {
  auto bad = [&] { return "invalid markdown key: " + key; };
  // A NUL byte would end the path early at the system call ("articles/secret\0.md").
  if (key.empty() || key.starts_with("/") || key.starts_with("..") || key.find("../") != std::string::npos ||
      key.find('\0') != std::string::npos) {
    std::fprintf(stderr, "%s validation failed: %s\n", kMd, bad().c_str());
    return bad();
  }
  // "articles/" has 9 characters and ".md" has 3, so 12 is the shortest key of this form, and
  // substr(9) below stays within the string.
  if (key.size() < 12 || !key.starts_with("articles/") || !key.ends_with(".md")) {
    std::string e = "invalid markdown key format: " + key;
    std::fprintf(stderr, "%s format check failed: %s\n", kMd, e.c_str());
    return e;
  }
  std::string_view rel = std::string_view(key).substr(9);
  bool ok = !(rel.starts_with("/") || rel.starts_with("\\")) && rel.find(':') == std::string_view::npos;
  std::size_t start = 0;
  // Splits at both kinds of slash and refuses a segment that is exactly "..". In "..\x.md" the raw
  // search for "../" finds nothing, but here the first segment runs from 0 to 2 and is caught. A
  // name such as "a..b.md" passes. After the last segment, start is size + 1, which ends the loop.
  while (ok && start <= rel.size()) {
    std::size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    if (rel.substr(start, end - start) == "..") ok = false;
    start = end + 1;
  }
  if (!ok) {
    std::fprintf(stderr, "%s validation failed: %s\n", kMd, bad().c_str());
    return bad();
  }
  return std::nullopt;
}

// Reads a whole open file as UTF-8, with the system's error texts; closes it.
Result<std::string> read_utf8_file(int fd) {
  auto os_error = [](int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; };
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // Saved first, because close can overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(os_error(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the complete text, since a character may straddle two 64 KiB reads.
  if (utf8_error(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace

// The key is validated before the database or the disk is touched. A summary with more than white
// space in it is returned at once; a missing row, or a NULL or blank summary, leads on to the
// workspace folders.
Result<std::string> read_local_article_markdown(const std::string& markdown_key,
                                                const std::optional<std::string>& db_path) {
  std::fprintf(stderr, "%s RAW ARGS - markdown_key: %s, db_path: %s\n", kMd, detail::debug_quoted(markdown_key).c_str(),
               detail::debug_option(db_path).c_str());
  if (auto e = markdown_key_error(markdown_key)) return std::unexpected(*e);
  // Files are sought below the workspace root without the articles/ prefix: the key
  // articles/a/b.md becomes a/b.md.
  std::string rel = markdown_key.substr(9);

  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  std::fprintf(stderr, "%s db_path: %s\n", kMd, detail::debug_quoted(*path).c_str());
  // Reading stored Markdown skips the schema step and never creates a database.
  auto db = open_as_is(*path);
  if (!db) return std::unexpected(db.error());

  std::fprintf(stderr, "%s querying local_article_captures for key: %s\n", kMd, markdown_key.c_str());
  bool found = false;
  // Errors in this lookup are not returned: they count as not found, and the file search still
  // runs. Only the first matching row is considered.
  if (auto st = db->prepare("SELECT summary FROM local_article_captures WHERE markdown_key = ?1")) {
    if (st->bind(1, markdown_key)) {
      auto row = st->step();
      if (row && *row && st->column_type(0) != SQLITE_NULL) {
        std::string summary = st->column_text(0);
        found = true;
        std::fprintf(stderr, "%s found article, content length: %zu\n", kMd, summary.size());
        if (detail::has_non_space(summary)) {
          std::fprintf(stderr, "%s returning content from summary field\n", kMd);
          return summary;
        }
        std::fprintf(stderr, "%s content is empty in summary field\n", kMd);
      }
    }
  }
  if (!found) {
    std::fprintf(stderr, "%s no article found with markdown_key: %s\n", kMd, markdown_key.c_str());
  }

  std::fprintf(stderr, "%s checking workspace directories...\n", kMd);
  auto roots_st = db->prepare("SELECT root_path FROM workspaces WHERE root_path IS NOT NULL");
  if (!roots_st) return std::unexpected(roots_st.error());
  std::vector<std::string> roots;
  for (;;) {
    auto row = roots_st->step();
    if (!row || !*row) break;
    if (roots_st->column_type(0) == SQLITE_TEXT) roots.push_back(roots_st->column_text(0));
  }
  std::fprintf(stderr, "%s found %zu workspaces\n", kMd, roots.size());
  for (const auto& root : roots) {
    // Used only in messages; the open below works from root and rel separately.
    std::string candidate = (std::filesystem::path(root) / rel).string();
    std::fprintf(stderr, "%s checking file: %s\n", kMd, detail::debug_quoted(candidate).c_str());
    // Opened confined to the workspace folder: a link in it that points elsewhere is refused.
    auto opened = base::open_beneath(root, rel);
    // ENOENT and ENOTDIR mean that this workspace lacks the file, so the search moves on. Another
    // error, such as denied permission, ends the search and is not hidden behind the final
    // not-found message.
    if (!opened && opened.error().code != ENOENT && opened.error().code != ENOTDIR)
      return std::unexpected("failed to read markdown file " + candidate + ": " + opened.error().reason);
    if (opened) {
      std::fprintf(stderr, "%s file exists, reading content...\n", kMd);
      // release hands the descriptor over to read_utf8_file, which closes it on every path.
      auto text = read_utf8_file(opened->release());
      if (!text) return std::unexpected("failed to read markdown file " + candidate + ": " + text.error());
      return *text;
    }
    std::fprintf(stderr, "%s file does not exist\n", kMd);
  }
  std::string e = "markdown content not found for key: " + markdown_key + " (no local file and no summary in database)";
  std::fprintf(stderr, "%s ERROR: %s\n", kMd, e.c_str());
  return std::unexpected(e);
}

}  // namespace zelto::store
