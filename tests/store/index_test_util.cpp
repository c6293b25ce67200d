/*
 * Supplies the index tests with records, random writes and ways to compare the search index.
 * RandomWriter changes a database through the store's own write calls, which are expected to keep
 * the full-text tables current. A test then compares index_snapshot(), the index as it stands,
 * with rebuilt_index_snapshot(), the index a rebuild would give. Both go through the same dump, so
 * equal strings mean equal rows. The rebuild is rolled back, so comparing does not repair the
 * index under test.
 */
#include "index_test_util.h"

#include <sqlite3.h>

#include "store/db.h"
#include "store/domain/clips.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store/rag/rebuild.h"

namespace zelto::store::testing {
namespace {

// Used by both the dump and the integrity check, so a full-text table has to be listed here to be
// covered by either.
constexpr const char* kFtsTables[] = {"rag_viewpoints_fts",     "rag_annotations_fts", "rag_clips_fts",
                                      "rag_papers_fts",         "rag_books_fts",       "rag_articles_fts",
                                      "rag_workspace_files_fts"};

// Works on the caller's connection, since a rebuild that is not yet committed can be seen only
// there.
std::string snapshot_on(Connection& db) {
  std::string out;
  for (const char* table : kFtsTables) {
    out += std::string("== ") + table + "\n";
    // The row number is part of the dump, so equal text under a different rowid counts as a
    // difference. The fixed order makes two dumps comparable as strings.
    auto st = db.prepare(std::string("SELECT rowid, * FROM ") + table + " ORDER BY rowid");
    if (!st) return "error: " + st.error();
    for (;;) {
      auto row = st->step();
      if (!row) return "error: " + row.error();
      if (!*row) break;
      for (int c = 0, n = sqlite3_column_count(st->raw()); c < n; ++c) {
        // NULL gets its own mark so that it does not look like an empty text.
        out += st->column_type(c) == SQLITE_NULL ? "<null>" : st->column_text(c);
        out += c + 1 < n ? "|" : "\n";
      }
    }
  }
  return out;
}

}  // namespace

// Apart from the id and title the values are fixed, so equal arguments give equal records.
DesktopLocalPaperRecord paper(const std::string& id, const std::string& title) {
  DesktopLocalPaperRecord p;
  p.id = id;
  p.title = title;
  p.authors = {"A. Author"};
  p.year = 2020;
  p.sourceUrl = "https://example.org/" + id;
  p.abstractText = "about " + title;
  p.createdAt = p.updatedAt = "2024-01-01T00:00:00Z";
  p.syncStatus = "SYNCED";
  p.versionHash = "paper-" + id;
  return p;
}

DesktopLocalBookRecord book(const std::string& id, const std::string& title) {
  DesktopLocalBookRecord b;
  b.id = id;
  b.title = title;
  b.authorString = "B. Writer";
  b.sourceUrl = "https://example.org/" + id;
  b.createdAt = b.updatedAt = "2024-01-01T00:00:00Z";
  b.syncStatus = "SYNCED";
  b.versionHash = "book-" + id;
  return b;
}

std::string index_snapshot(const std::string& path) {
  auto db = open_connection(path);
  if (!db) return "error: " + db.error();
  return snapshot_on(*db);
}

std::string rebuilt_index_snapshot(const std::string& path) {
  auto db = open_connection(path);
  if (!db) return "error: " + db.error();
  // Takes the write lock at the start, so no other writer can change the records between the
  // rebuild and the dump.
  if (auto r = db->exec("BEGIN IMMEDIATE"); !r) return "error: " + r.error();
  auto rebuilt = rebuild_search_index(*db);
  // The dump must come before the rollback, which puts the old index rows back.
  std::string out = rebuilt ? snapshot_on(*db) : "error: " + rebuilt.error();
  (void)db->exec("ROLLBACK");
  return out;
}

bool index_integrity(const std::string& path) {
  auto db = open_connection(path);
  if (!db) return false;
  for (const char* table : kFtsTables) {
    // This is a command to the full-text module, written as an insert into the column named like
    // the table. It adds no row, and the statement fails if the index is damaged.
    if (!db->exec(std::string("INSERT INTO ") + table + " (" + table + ") VALUES ('integrity-check')")) return false;
  }
  return true;
}

std::string RandomWriter::word() {
  // The empty and the blank entry let titles, notes and contents without any searchable word occur
  // as well.
  static constexpr const char* kWords[] = {"quokka", "lattice", "entropy", "river",   "cipher", "gauge",
                                           "moss",   "syntax",  "orbit",   "thistle", "",       "  "};
  return kWords[rng_() % std::size(kWords)];
}

// Small pools make ids repeat, so separate writes refer to the same records.
std::string RandomWriter::pick_id(const char* prefix, int pool) {
  return prefix + std::to_string(rng_() % static_cast<unsigned>(pool));
}

bool RandomWriter::write_one() {
  ++steps_;
  // Ten equally likely cases, with the last one handled by default. The seed fixes the draws, so a
  // failing run can be repeated with the same seed.
  switch (rng_() % 10) {
    case 0: {
      AnnotationInput in{rng_() % 2 ? "PAPER" : "ARTICLE", pick_id("p", 5), pick_id("b", 9), word() + " " + word(),
                         word()};
      // One in three gets a source type that is neither of the usual two.
      if (rng_() % 3 == 0) in.sourceType = "X";
      auto r = create_annotation(in, path_);
      return r ? true : fail(r.error());
    }
    case 1: {
      auto r = create_viewpoint(word() + " " + word(), rng_() % 2, std::nullopt, std::nullopt, std::nullopt, path_);
      return r ? true : fail(r.error());
    }
    case 2: {
      std::vector<DesktopLocalPaperRecord> papers;
      // Between 0 and 4 papers; 0 replaces the table with nothing, which must empty its index too.
      for (int i = 0, n = static_cast<int>(rng_() % 5); i < n; ++i) {
        auto p = paper(pick_id("paper-", 8), word() + " " + word());
        // Ids come from a pool of eight and can repeat within one list, so a second paper with the
        // same id is dropped.
        if (std::none_of(papers.begin(), papers.end(), [&](const auto& q) { return q.id == p.id; })) {
          papers.push_back(p);
        }
      }
      auto r = replace_local_papers(papers, path_);
      return r ? true : fail(r.error());
    }
    case 3: {
      std::vector<DesktopLocalBookRecord> books;
      for (int i = 0, n = static_cast<int>(rng_() % 4); i < n; ++i)
        books.push_back(book("book-" + std::to_string(i), word()));
      auto r = replace_local_books(books, path_);
      return r ? true : fail(r.error());
    }
    case 4: {
      auto listed = list_annotations(path_);
      if (!listed) return fail(listed.error());
      std::vector<DesktopLocalAnnotationRecord> kept;
      for (auto& a : *listed) {
        // Drops about a quarter of the records and rewrites the note of about a third of the rest.
        // The id stays, so the old words have to leave the index and the new ones enter it.
        if (rng_() % 4 == 0) continue;
        if (rng_() % 3 == 0) a.note = word() + " changed";
        kept.push_back(a);
      }
      auto r = replace_annotations(kept, path_);
      return r ? true : fail(r.error());
    }
    case 5: {
      auto listed = list_viewpoints(path_);
      if (!listed) return fail(listed.error());
      std::vector<DesktopViewpointRecord> kept;
      for (auto& v : *listed) {
        if (rng_() % 4 == 0) continue;
        if (rng_() % 3 == 0) v.content = word() + " revised";
        kept.push_back(v);
      }
      auto r = replace_viewpoints(kept, path_);
      return r ? true : fail(r.error());
    }
    case 6: {
      DesktopExtensionClipRecord c;
      // The step number is unique within one writer; the random part separates writers that work
      // on the same database one after another.
      c.id = "clip-" + std::to_string(steps_) + "-" + std::to_string(rng_());
      c.extensionId = "ext";
      c.url = "https://example.org/clip/" + std::to_string(clips_++);
      c.pageTitle = word();
      // The fixed ending keeps the selection from being blank even when the word is, so promoting
      // the clip to a flashcard does not fail for lack of content.
      c.selectedText = word() + " selected";
      c.createdAt = c.updatedAt = "2024-02-01T00:00:00Z";
      c.syncStatus = "PENDING_PUSH";
      c.versionHash = "clip-v";
      auto db = open_local_db(path_);
      if (!db) return fail(db.error());
      auto r = insert_extension_clip(*db, c);
      return r ? true : fail(r.error());
    }
    case 7: {
      auto clips = list_extension_clips(path_, 50);
      if (!clips) return fail(clips.error());
      // Nothing to promote yet counts as a successful step, because early draws can come before
      // the first clip.
      if (clips->empty()) return true;
      // Refers into the list, which stays alive until the promotion below has finished.
      const auto& id = (*clips)[rng_() % clips->size()].id;
      switch (rng_() % 3) {
        case 0: {
          auto r = promote_extension_clip_to_annotation(id, "ARTICLE", pick_id("a", 3), "blk", path_);
          return r ? true : fail(r.error());
        }
        case 1: {
          auto r = promote_extension_clip_to_viewpoint(id, false, path_);
          return r ? true : fail(r.error());
        }
        default: {
          auto r = promote_extension_clip_to_flashcard(id, path_);
          return r ? true : fail(r.error());
        }
      }
    }
    case 8: {
      LocalArticleCapture in;
      in.title = word();
      in.sourceUrl = "https://example.org/article";
      in.summary = word();
      auto r = create_local_article_capture_at(path_, in);
      return r ? true : fail(r.error());
    }
    default: {
      auto articles = list_local_articles(path_, 4);
      if (!articles) return fail(articles.error());
      // As with the clips, a step without an article to update is a success.
      if (articles->empty()) return true;
      IngestResult in;
      in.remoteStatus = word();
      // Updates the first listed article, so the index row of an existing record has to follow a
      // change made outside a replace.
      auto r = update_local_article_ingest_result(articles->front().id, in, path_);
      return r ? true : fail(r.error());
    }
  }
}

}  // namespace zelto::store::testing
