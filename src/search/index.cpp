/*
 * Turns library rows into searchable documents with vectors, and keeps facts about the last build
 * in `rag_index_meta`. refresh_rag_index rebuilds the full-text tables, collects documents from
 * five library tables, embeds them in groups and stores each group, then writes the facts in one
 * last transaction. ensure_rag_index goes first when the index must be current: it compares the
 * noted library revision with the present one and calls the rebuild only when they differ or no
 * revision was noted. The status functions report the stored facts, with sources counted afresh. A
 * vector table is optional throughout: a flag from ensure_rag_vec_table decides whether it is
 * written and counted.
 */
#include "search/index.h"

#include <sqlite3.h>

#include <chrono>

#include "base/env.h"
#include "base/ids.h"
#include "search/cjk_pairs.h"
#include "search/engine.h"
#include "search/hit_rows.h"
#include "search/text.h"
#include "search/vec.h"
#include "search/vector_cache.h"
#include "store/ids.h"
#include "store/rag/rebuild.h"

namespace zelto::search {
namespace {

// Leaves the enclosing function, or the enclosing lambda, with the error of `expr`. It works in
// functions returning Status and Result alike, because std::unexpected converts to both. A success
// value is dropped, so use it only where there is none to keep. The do/while shell makes it one
// statement, which lets it stand under a bare `if`.
#define ZELTO_SEARCH_TRY(expr)                                     \
  do {                                                             \
    if (auto _r = (expr); !_r) return std::unexpected(_r.error()); \
  } while (0)

// One embedding document, as the rebuild reads it from a library row.
struct RagDocument {
  // These are bound as text, so a field a source has nothing for is stored as an empty string, not
  // NULL.
  std::string kind, entity_id, text, title, citation, updated_at;
  // Unset fields are stored as NULL. Clips set only source_id, viewpoints never set target_id, and
  // papers and books never set block_id.
  std::optional<std::string> source_type, source_id, target_id, block_id;
};

// The middle dot is spelled as its two UTF-8 bytes, so the result doesn't depend on the encoding
// the compiler assumes for the source.
constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "

// Takes pointers so that the texts are not copied into the initializer list. For example "A",
// NULL, "", "B" gives "A\n\nB": the NULL vanishes and the empty text leaves a blank line.
std::string joined_lines(std::initializer_list<const std::optional<std::string>*> pieces) {
  std::string out;
  // A flag is needed rather than a test for empty `out`: after an empty first piece `out` is still
  // empty, yet the next piece must start a new line.
  bool first = true;
  for (const auto* p : pieces) {
    if (!*p) continue;  // NULL leaves its line out; an empty text keeps an empty line
    if (!first) out.push_back('\n');
    out += **p;
    first = false;
  }
  return out;
}

// Type "note" with id "n1" gives "Viewpoint · note/n1", and an empty or missing id gives
// "Viewpoint · note". Without a type the id is ignored and `when_untyped` follows the dot.
std::string citation_of(std::string_view what, const std::optional<std::string>& source_type,
                        const std::optional<std::string>& source_id, const std::string& when_untyped) {
  std::string out = std::string(what) + std::string(kDot);
  if (!source_type) return out + when_untyped;
  if (source_id && !source_id->empty()) return out + *source_type + "/" + *source_id;
  return out + *source_type;
}

// Reads every row of one source query into documents; `make` maps the row.
template <class Make>
Status read_documents(Connection& db, std::string_view sql, std::vector<RagDocument>& out, Make make) {
  // Any error from preparing, stepping or mapping ends the read at once. Documents already
  // appended stay in `out`, so a caller must not use the vector after a failure.
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    // A new document for each row keeps optional fields of the previous row from leaking into one
    // where they are NULL.
    RagDocument doc;
    ZELTO_SEARCH_TRY(make(*st, doc));
    out.push_back(std::move(doc));
  }
}

// Required text into a slot; the store's column-type error on NULL.
Status req(const store::Statement& st, int i, std::string& slot) {
  auto t = required_text(st, i);
  if (!t) return std::unexpected(t.error());
  slot = std::move(*t);
  return {};
}

// Appends the five sources one after the other to the same vector. The numbers given to req and
// optional_text are zero-based positions in the SELECT list above each lambda, so a column added
// or moved there must be matched here. A NULL in a column read through req fails the whole
// collection, not just that row.
Status collect_documents(Connection& db, std::vector<RagDocument>& docs) {
  ZELTO_SEARCH_TRY(read_documents(db, "SELECT id, content, source_type, source_id, updated_at FROM viewpoints", docs,
                                  [](const store::Statement& st, RagDocument& d) -> Status {
                                    d.kind = "VIEWPOINT";
                                    ZELTO_SEARCH_TRY(req(st, 0, d.entity_id));
                                    ZELTO_SEARCH_TRY(req(st, 1, d.text));
                                    d.source_type = optional_text(st, 2);
                                    d.source_id = optional_text(st, 3);
                                    ZELTO_SEARCH_TRY(req(st, 4, d.updated_at));
                                    d.title = "Local Viewpoint";
                                    d.citation = citation_of("Viewpoint", d.source_type, d.source_id, d.entity_id);
                                    // The block id is what follows the first colon: "n1:b2" gives
                                    // "b2" and "a:b:c" gives "b:c". Without a colon it stays
                                    // unset, while "n1:" gives an empty text.
                                    if (d.source_id) {
                                      auto colon = d.source_id->find(':');
                                      if (colon != std::string::npos) d.block_id = d.source_id->substr(colon + 1);
                                    }
                                    return {};
                                  }));
  ZELTO_SEARCH_TRY(read_documents(
      db,
      "SELECT id, target_type, target_id, block_id, selected_text, content, source_type, source_id, updated_at "
      "FROM annotations",
      docs, [](const store::Statement& st, RagDocument& d) -> Status {
        d.kind = "ANNOTATION";
        std::string target_type, target_id, block_id, selected, content;
        ZELTO_SEARCH_TRY(req(st, 0, d.entity_id));
        ZELTO_SEARCH_TRY(req(st, 1, target_type));
        ZELTO_SEARCH_TRY(req(st, 2, target_id));
        ZELTO_SEARCH_TRY(req(st, 3, block_id));
        ZELTO_SEARCH_TRY(req(st, 4, selected));
        ZELTO_SEARCH_TRY(req(st, 5, content));
        d.source_type = optional_text(st, 6);
        d.source_id = optional_text(st, 7);
        ZELTO_SEARCH_TRY(req(st, 8, d.updated_at));
        // Both columns are required, so the newline is there even when one of them is empty,
        // unlike the pieces that joined_lines puts together.
        d.text = selected + "\n" + content;
        d.title = target_type + " Annotation";
        // An annotation without a source type is cited by its place instead, in the form
        // "paper/p1#b3".
        d.citation =
            citation_of("Annotation", d.source_type, d.source_id, target_type + "/" + target_id + "#" + block_id);
        d.target_id = target_id;
        d.block_id = block_id;
        return {};
      }));
  ZELTO_SEARCH_TRY(read_documents(
      db, "SELECT id, extension_id, page_title, selected_text, note, url, updated_at FROM extension_clips", docs,
      [](const store::Statement& st, RagDocument& d) -> Status {
        d.kind = "CLIP";
        std::string extension_id;
        ZELTO_SEARCH_TRY(req(st, 0, d.entity_id));
        ZELTO_SEARCH_TRY(req(st, 1, extension_id));
        auto page_title = optional_text(st, 2), selected = optional_text(st, 3), note = optional_text(st, 4),
             url = optional_text(st, 5);
        ZELTO_SEARCH_TRY(req(st, 6, d.updated_at));
        d.text = joined_lines({&page_title, &selected, &note, &url});
        // Only a NULL title takes the fallback; an empty page title is kept as it is.
        d.title = page_title ? *page_title : "Extension Clip";
        d.citation = "Clip" + std::string(kDot) + extension_id;
        d.source_id = extension_id;
        return {};
      }));
  ZELTO_SEARCH_TRY(read_documents(
      db, "SELECT id, title, authors_json, arxiv_id, doi, source_url, abstract_text, updated_at FROM papers", docs,
      [](const store::Statement& st, RagDocument& d) -> Status {
        d.kind = "PAPER";
        // std::in_place makes each optional hold an empty string from the start. req can then
        // write through `*title`, which would be undefined on an empty optional, and joined_lines
        // can take the same variables beside the nullable ones.
        std::optional<std::string> title(std::in_place), source_url(std::in_place), abstract(std::in_place);
        ZELTO_SEARCH_TRY(req(st, 0, d.entity_id));
        ZELTO_SEARCH_TRY(req(st, 1, *title));
        auto authors = optional_text(st, 2), arxiv = optional_text(st, 3), doi = optional_text(st, 4);
        ZELTO_SEARCH_TRY(req(st, 5, *source_url));
        ZELTO_SEARCH_TRY(req(st, 6, *abstract));
        ZELTO_SEARCH_TRY(req(st, 7, d.updated_at));
        d.text = joined_lines({&title, &authors, &arxiv, &doi, &source_url, &abstract});
        d.title = *title;
        d.citation = "Paper" + std::string(kDot) + *source_url;
        // Papers name themselves as source and target: the type is a fixed word and both ids are
        // the row's own id.
        d.source_type = "LOCAL_PAPER";
        d.source_id = d.entity_id;
        d.target_id = d.entity_id;
        return {};
      }));
  return read_documents(db, "SELECT id, title, author_string, isbn, source_url, updated_at FROM books", docs,
                        [](const store::Statement& st, RagDocument& d) -> Status {
                          d.kind = "BOOK";
                          // Filled in advance for the same reason as in the paper reader: req
                          // needs an existing string to write into.
                          std::optional<std::string> title(std::in_place), source_url(std::in_place);
                          ZELTO_SEARCH_TRY(req(st, 0, d.entity_id));
                          ZELTO_SEARCH_TRY(req(st, 1, *title));
                          auto author = optional_text(st, 2), isbn = optional_text(st, 3);
                          ZELTO_SEARCH_TRY(req(st, 4, *source_url));
                          ZELTO_SEARCH_TRY(req(st, 5, d.updated_at));
                          d.text = joined_lines({&title, &author, &isbn, &source_url});
                          d.title = *title;
                          d.citation = "Book" + std::string(kDot) + *source_url;
                          d.source_type = "LOCAL_BOOK";
                          d.source_id = d.entity_id;
                          d.target_id = d.entity_id;
                          return {};
                        });
}

// Meant for a `SELECT COUNT(*)` without GROUP BY, which yields exactly one row even on an empty
// table. That is why the "no more rows" answer of step is not looked at.
Result<std::uint64_t> count(Connection& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // The clamp keeps a negative value from wrapping to a huge unsigned number in the cast.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, st->column_int(0)));
}

// The five library sources that give embedding documents (article captures and workspace files
// give none).
Result<std::uint64_t> count_embeddable(Connection& db) {
  // These must stay the same tables that collect_documents reads. If one were left out here, a
  // library holding only that kind would not get its first build from ensure_rag_index.
  auto b = count_rag_sources(db);
  if (!b) return std::unexpected(b.error());
  return b->viewpoints + b->annotations + b->clips + b->papers + b->books;
}

// Keeps "not set" apart from "empty": an unset optional is stored as NULL, an empty string as
// text.
Status bind_opt(store::Statement& st, int i, const std::optional<std::string>& v) {
  return v ? st.bind(i, *v) : st.bind_null(i);
}

// Stores one group of documents with their vectors, and the non-zero vectors in the vector
// table when it is there; one transaction.
Status store_chunk(Connection& db, const std::vector<RagDocument>& docs, std::size_t begin, std::size_t end,
                   const std::vector<Embedding>& vectors, bool vec_ready) {
  return store::run_in_transaction(db, [&]() -> Status {
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO rag_embeddings (kind, entity_id, title, citation, source_type, source_id, "
        "target_id, block_id, snippet, updated_at, vector_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11)");
    if (!insert) return std::unexpected(insert.error());
    // Filled only when the vector table is there, and tested again in the loop. Both statements
    // are prepared once and reused for every document of the group.
    std::optional<store::Statement> vec_insert;
    if (vec_ready) {
      auto st = db.prepare("INSERT OR REPLACE INTO rag_embeddings_vec (rowid, embedding) VALUES (?1, ?2)");
      if (!st) return std::unexpected(st.error());
      vec_insert.emplace(std::move(*st));
    }
    std::string json;
    for (std::size_t i = begin; i < end; ++i) {
      const RagDocument& d = docs[i];
      // `docs` is indexed over the whole library but `vectors` only over this group: with begin
      // 256, document 256 goes with vector 0. The caller must keep end - begin within
      // vectors.size().
      const Embedding& v = vectors[i - begin];
      json.clear();
      append_vector_json(json, v.data(), v.size());
      // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset
      // comes before the first bind.
      insert->reset();
      ZELTO_SEARCH_TRY(insert->bind(1, d.kind));
      ZELTO_SEARCH_TRY(insert->bind(2, d.entity_id));
      ZELTO_SEARCH_TRY(insert->bind(3, d.title));
      ZELTO_SEARCH_TRY(insert->bind(4, d.citation));
      ZELTO_SEARCH_TRY(bind_opt(*insert, 5, d.source_type));
      ZELTO_SEARCH_TRY(bind_opt(*insert, 6, d.source_id));
      ZELTO_SEARCH_TRY(bind_opt(*insert, 7, d.target_id));
      ZELTO_SEARCH_TRY(bind_opt(*insert, 8, d.block_id));
      // Only a shortened snippet is stored, while the vector was made from the full text. The full
      // text can't be read back from this table.
      ZELTO_SEARCH_TRY(insert->bind(9, collapse_snippet(d.text, 220)));
      ZELTO_SEARCH_TRY(insert->bind(10, d.updated_at));
      ZELTO_SEARCH_TRY(insert->bind(11, json));
      ZELTO_SEARCH_TRY(insert->run());
      // A zero vector keeps its document row and JSON but gets no row in the vector table, so that
      // table may hold fewer rows than `rag_embeddings`.
      if (!vec_insert || is_zero_vector(v.data(), v.size())) continue;
      vec_insert->reset();
      // The shared rowid is what ties a vector to its document. It has to be read here, before
      // another insert on this connection changes the last rowid.
      ZELTO_SEARCH_TRY(vec_insert->bind(1, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db.raw()))));
      // SQLITE_STATIC tells SQLite not to copy the bytes, so the vector must stay alive and
      // unchanged until the statement has run. `vectors` belongs to the caller and outlives both
      // statements. A vector of 384 floats is bound as 1536 bytes.
      if (sqlite3_bind_blob(vec_insert->raw(), 2, v.data(), static_cast<int>(v.size() * sizeof(float)),
                            SQLITE_STATIC) != SQLITE_OK)
        return std::unexpected(db.last_error());
      ZELTO_SEARCH_TRY(vec_insert->run());
    }
    return {};
  });
}

// The vector count as the index reports it: the vector table's rows when it is there.
Result<std::uint64_t> vector_count(Connection& db, bool vec_ready) {
  // The result wraps an optional: an error is passed on, while an empty optional falls through to
  // counting the documents. With ten documents of which one has a zero vector, the vector table
  // reports 9 and the fallback 10.
  if (vec_ready) {
    auto rows = count_rag_vec_rows(db);
    if (!rows) return std::unexpected(rows.error());
    if (*rows) return **rows;
  }
  return count_rag_embeddings(db);
}

std::optional<std::uint64_t> as_u64(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // Digits with an optional leading "+", nothing else (no white space).
  std::string_view s = *text;
  // Only one sign is removed: "+12" passes as 12, "+" is empty and refused on the next line, and
  // "++5" fails the digit check.
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return base::parse_u64_text(s);
}

}  // namespace

Result<store::DesktopRagSourceBreakdown> count_rag_sources(Connection& db) {
  store::DesktopRagSourceBreakdown b;
  struct Count {
    std::uint64_t* slot;
    std::string_view sql;
  };
  // Counted into its own variable because the loop assigns to its slot rather than adding. With 3
  // captures and 4 live workspace files, `articles` ends up as 7. In SQL a NULL index_status is
  // not counted, since comparing NULL with `<>` is never true.
  std::uint64_t workspace = 0;
  const Count counts[] = {
      {&b.viewpoints, "SELECT COUNT(*) FROM viewpoints"},
      {&b.annotations, "SELECT COUNT(*) FROM annotations"},
      {&b.clips, "SELECT COUNT(*) FROM extension_clips"},
      {&b.papers, "SELECT COUNT(*) FROM papers"},
      {&b.books, "SELECT COUNT(*) FROM books"},
      {&b.articles, "SELECT COUNT(*) FROM local_article_captures"},
      {&workspace, "SELECT COUNT(*) FROM workspace_files WHERE index_status <> 'deleted'"},
  };
  for (const auto& c : counts) {
    auto n = count(db, c.sql);
    if (!n) return std::unexpected(n.error());
    *c.slot = *n;
  }
  b.articles += workspace;
  return b;
}

// Includes articles, which give no documents, so this total can be higher than the number of
// embedding rows.
Result<std::uint64_t> total_rag_sources(Connection& db) {
  auto b = count_rag_sources(db);
  if (!b) return std::unexpected(b.error());
  return b->viewpoints + b->annotations + b->clips + b->papers + b->books + b->articles;
}

Result<std::uint64_t> count_rag_embeddings(Connection& db) { return count(db, "SELECT COUNT(*) FROM rag_embeddings"); }

// Tells three outcomes apart: an error, an empty optional when the key has no row, and the value.
// A row whose value is NULL counts as an error through required_text.
Result<std::optional<std::string>> get_rag_index_meta(Connection& db, std::string_view key) {
  auto st = db.prepare("SELECT value FROM rag_index_meta WHERE key = ?1");
  if (!st) return std::unexpected(st.error());
  ZELTO_SEARCH_TRY(st->bind(1, key));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  auto v = required_text(*st, 0);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

// Opens no transaction of its own, so callers can group several facts and have them appear
// together. The conflict clause relies on `key` being unique in the table.
Status upsert_rag_index_meta(Connection& db, std::string_view key, std::string_view value) {
  auto st = db.prepare(
      "INSERT INTO rag_index_meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value");
  if (!st) return std::unexpected(st.error());
  ZELTO_SEARCH_TRY(st->bind(1, key));
  ZELTO_SEARCH_TRY(st->bind(2, value));
  return st->run();
}

Status refresh_rag_index(Connection& db, const LocalModelPaths& configured) {
  // A steady clock is used so that a change of the system time during the rebuild can't distort
  // the duration.
  const auto started = std::chrono::steady_clock::now();
  // Has to precede ensure_rag_vec_table, as a sqlite-vec table can be used only on a connection
  // where the extension is loaded. The outcome isn't checked here; `*vec` below tells whether the
  // table can be used.
  load_sqlite_vec(db, configured);
  // Read first: a write landing while this refresh runs leaves the index marked stale.
  auto revision = store::library_revision(db);
  if (!revision) return std::unexpected(revision.error());
  // The full-text tables are the store's: it keeps them with every write and rebuilds them
  // whole here, in one transaction.
  ZELTO_SEARCH_TRY(store::rebuild_search_index(db));
  ZELTO_SEARCH_TRY(rebuild_cjk_pairs(db));
  auto vec = ensure_rag_vec_table(db);
  if (!vec) return std::unexpected(vec.error());
  // Everything is read into memory before the old rows are deleted, so a row that can't be read
  // ends the rebuild with the former embeddings still in place.
  std::vector<RagDocument> docs;
  ZELTO_SEARCH_TRY(collect_documents(db, docs));
  // The old rows go and the generation id changes in one transaction, so a reader comparing ids
  // sees the change along with the deletion.
  ZELTO_SEARCH_TRY(store::run_in_transaction(db, [&]() -> Status {
    ZELTO_SEARCH_TRY(db.exec("DELETE FROM rag_embeddings"));
    ZELTO_SEARCH_TRY(upsert_rag_index_meta(db, kGenerationKey, base::new_ulid()));
    if (*vec) ZELTO_SEARCH_TRY(db.exec("DELETE FROM rag_embeddings_vec"));
    return {};
  }));
  // Stays at the default when there is nothing to embed; otherwise the length of the first vector
  // replaces it.
  std::size_t dim = kEmbeddingDim;
  std::vector<std::string> texts;
  // 600 documents make the groups 0-256, 256-512 and 512-600. Embedding happens outside the
  // transaction, so the write lock isn't held while the model works.
  for (std::size_t begin = 0; begin < docs.size(); begin += kEmbedChunk) {
    const std::size_t end = std::min(docs.size(), begin + kEmbedChunk);
    texts.clear();
    for (std::size_t i = begin; i < end; ++i) texts.push_back(docs[i].text);
    auto vectors = embed_text_batch(texts, configured);
    if (begin == 0 && !vectors.empty()) dim = vectors[0].size();
    // The smaller of the two sizes keeps store_chunk from indexing past the vectors. Documents
    // beyond the vectors returned are not stored.
    ZELTO_SEARCH_TRY(store_chunk(db, docs, begin, begin + std::min(vectors.size(), end - begin), vectors, *vec));
  }
  // Counted only after the last group is in, since the result is stored as the index's own figure.
  auto vectors = vector_count(db, *vec);
  if (!vectors) return std::unexpected(vectors.error());
  auto sources = total_rag_sources(db);
  if (!sources) return std::unexpected(sources.error());
  return store::run_in_transaction(db, [&]() -> Status {
    // A second new generation id marks the finished state, so data read while the groups were
    // still arriving carries a different id.
    ZELTO_SEARCH_TRY(upsert_rag_index_meta(db, kGenerationKey, base::new_ulid()));
    ZELTO_SEARCH_TRY(upsert_rag_index_meta(db, "engine", *vec ? "sqlite-vec" : "native-table"));
    ZELTO_SEARCH_TRY(upsert_rag_index_meta(db, "indexed_at", store::now_rfc3339()));
    ZELTO_SEARCH_TRY(upsert_rag_index_meta(db, "vector_count", std::to_string(*vectors)));
    ZELTO_SEARCH_TRY(upsert_rag_index_meta(db, "source_count", std::to_string(*sources)));
    ZELTO_SEARCH_TRY(upsert_rag_index_meta(db, "embedding_dim", std::to_string(dim)));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ZELTO_SEARCH_TRY(upsert_rag_index_meta(db, "rebuild_duration_ms", std::to_string(ms.count())));
    // Written only here, at the end, so a rebuild that fails earlier doesn't note the new
    // revision. It is the value read at the start: if that was 41 and a write made it 42
    // meanwhile, the next ensure_rag_index finds 41 and rebuilds.
    return upsert_rag_index_meta(db, kIndexedRevisionKey, std::to_string(*revision));
  });
}

Status ensure_rag_index(Connection& db, const LocalModelPaths& configured) {
  auto revision = store::library_revision(db);
  if (!revision) return std::unexpected(revision.error());
  auto built = get_rag_index_meta(db, kIndexedRevisionKey);
  if (!built) return std::unexpected(built.error());
  if (*built) {
    // An unreadable value turns into an empty optional, which is unequal to any number and so
    // leads to a rebuild.
    if (as_u64(*built) != *revision) return zelto::search::refresh_rag_index(db, configured);
  } else {
    // An index made before the store counted its writes, or none yet: counted once. Article
    // captures and workspace files alone give no document, so they never ask for a rebuild.
    auto embeddable = count_embeddable(db);
    if (!embeddable) return std::unexpected(embeddable.error());
    if (*embeddable > 0) return zelto::search::refresh_rag_index(db, configured);
  }
  // Reached only when no rebuild was needed, as refresh_rag_index does its own loading and table
  // check.
  load_sqlite_vec(db, configured);
  auto vec = ensure_rag_vec_table(db);
  if (!vec) return std::unexpected(vec.error());
  auto engine = get_rag_index_meta(db, "engine");
  if (!engine) return std::unexpected(engine.error());
  // Goes on only when the table is there and the last build noted another engine. No noted engine
  // means nothing was built yet, so there is nothing to carry over.
  if (!*vec || !*engine || **engine == "sqlite-vec") return {};
  // A vector table that came after the last rebuild (the extension configured since) is filled
  // once from the stored vectors.
  return store::run_in_transaction(db, [&]() -> Status {
    auto synced = sync_rag_vec_table(db);
    if (!synced) return std::unexpected(synced.error());
    // When nothing was synced the noted engine stays as it is, so a later call tries again. Once
    // "sqlite-vec" is noted, the check above ends this path early.
    if (!*synced) return {};
    auto rows = vector_count(db, true);
    if (!rows) return std::unexpected(rows.error());
    ZELTO_SEARCH_TRY(upsert_rag_index_meta(db, "engine", "sqlite-vec"));
    return upsert_rag_index_meta(db, "vector_count", std::to_string(*rows));
  });
}

Result<store::DesktopRagIndexStatus> read_rag_index_status(Connection& db) {
  store::DesktopRagIndexStatus s;
  auto b = count_rag_sources(db);
  if (!b) return std::unexpected(b.error());
  s.sourceBreakdown = *b;
  std::optional<std::string> values[6];
  // The loop stores each value under its key's position, and the lines below read them by number,
  // so the order here must match them.
  constexpr std::string_view keys[6] = {"engine",        "source_count",        "vector_count",
                                        "embedding_dim", "rebuild_duration_ms", "indexed_at"};
  for (int i = 0; i < 6; ++i) {
    auto v = get_rag_index_meta(db, keys[i]);
    if (!v) return std::unexpected(v.error());
    values[i] = std::move(*v);
  }
  // Missing facts get defaults, so an index that was never built still gives a status. The
  // duration and date have no default and stay empty.
  s.engine = values[0] ? *values[0] : "native-table";
  s.sourceCount = as_u64(values[1]).value_or(0);
  s.vectorCount = as_u64(values[2]).value_or(0);
  s.embeddingDim = as_u64(values[3]).value_or(384);
  s.rebuildDurationMs = as_u64(values[4]);
  s.indexedAt = values[5];
  return s;
}

Result<store::DesktopRagIndexStatus> rebuild_rag_index(const std::string& path, const LocalModelPaths& configured) {
  auto db = store::open_store(path);
  if (!db) return std::unexpected(db.error());
  ZELTO_SEARCH_TRY(zelto::search::refresh_rag_index(*db, configured));
  return read_rag_index_status(*db);
}

Result<store::DesktopRagIndexStatus> rag_index_status(const std::string& path, const LocalModelPaths& configured) {
  auto db = store::open_store(path, store::Access::Read);  // a status read creates nothing
  if (!db) return std::unexpected(db.error());
  ZELTO_SEARCH_TRY(ensure_rag_index(*db, configured));
  auto s = read_rag_index_status(*db);
  if (!s) return s;
  // A reference into `s`, so the breakdown is not copied. Only other fields of `s` are assigned
  // below, which leaves it valid.
  const auto& b = s->sourceBreakdown;  // counted just now
  s->sourceCount = b.viewpoints + b.annotations + b.clips + b.papers + b.books + b.articles;
  auto vec = ensure_rag_vec_table(*db);
  if (!vec) return std::unexpected(vec.error());
  // The engine and vector count noted at the last build are replaced by what this connection finds
  // now.
  s->engine = *vec ? "sqlite-vec" : "native-table";
  auto vectors = vector_count(*db, *vec);
  if (!vectors) return std::unexpected(vectors.error());
  s->vectorCount = *vectors;
  return s;
}

}  // namespace zelto::search
