// The index rebuild, its status and the local knowledge query on real store files, with and
// without the real vector extension.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "../store/store_test_util.h"
#include "search/engine.h"
#include "search/index.h"
#include "search/query.h"
#include "search/vec.h"
#include "seed.h"
#include "store/domain/flashcards.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store/rag/rebuild.h"
#include "store/records/forms.h"

namespace zelto::search {
namespace {

using store::testing::exec_sql;
using store::testing::query_column;
using store::testing::query_int;
using store::testing::ScratchDir;

// Points the data folder into the scratch folder and sets or clears the extension variable.
class SearchFiles : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a path set in the developer's shell would
  // otherwise reach the tests that expect no extension. Both variable names are cleared for that
  // reason.
  void SetUp() override {
    ::unsetenv("APPDATA");
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::unsetenv("ZELTO_SQLITE_VEC_PATH");
    ::unsetenv("SQLITE_VEC_PATH");
  }
  // A path set by one test would stay in the process and change the engine another test gets.
  void TearDown() override { ::unsetenv("ZELTO_SQLITE_VEC_PATH"); }
  // The spaces around the path are deliberate: the lookup must trim them, or the file would not be
  // found.
  void use_vec() {
    ::setenv("ZELTO_SQLITE_VEC_PATH", (std::string("  ") + ZELTO_DEPS_DIR + "/sqlite-vec/vec0.so ").c_str(), 1);
  }
  std::string db() const { return dir.db(); }
  // The marker keeps a key that is missing apart from one stored with an empty value.
  std::string meta(const std::string& key) const {
    auto v = query_column(db(), "SELECT value FROM rag_index_meta WHERE key = '" + key + "'");
    return v.empty() ? std::string("(absent)") : v.front();
  }
  // A failed search is recorded as a test failure and answered with an empty list, so the calling
  // test goes on. Calling this helper and ignoring its result is therefore already a check that
  // the query does not fail.
  std::vector<Hit> query(const std::string& text, std::uint64_t limit = 6) {
    KnowledgeQuery q;
    q.query = text;
    q.limit = limit;
    auto r = search_local_knowledge(db(), q, {});
    EXPECT_TRUE(r.has_value()) << text << ": " << r.error();
    return r ? *r : std::vector<Hit>{};
  }
  ScratchDir dir;
};

// Hits are compared as "KIND:id", since an id alone need not be unique across kinds. A hit with no
// kind set gives a key that starts with a colon.
std::vector<std::string> keys(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.kind + ":" + h.id);
  return out;
}

bool has(const std::vector<Hit>& hits, std::string_view key) {
  for (const auto& h : hits)
    if (h.kind + ":" + h.id == key) return true;
  return false;
}

TEST_F(SearchFiles, AnEmptyStoreRebuildsToZeroCountsAndEveryMetaKey) {
  auto s = rebuild_rag_index(db(), {});
  ASSERT_TRUE(s.has_value()) << s.error();
  // Just the front of the JSON is compared, because the time and duration of a run cannot be known
  // beforehand. 384 is reported even though no vector was stored.
  const std::string counts =
      R"({"engine":"native-table","sourceCount":0,"vectorCount":0,"embeddingDim":384,"sourceBreakdown":{"viewpoints":0,"annotations":0,"clips":0,"papers":0,"books":0,"articles":0},)";
  EXPECT_EQ(store::rag_index_status_to_json(*s).substr(0, counts.size()), counts);
  // These are the keys a rebuild writes by itself. The store's own write count, library_revision,
  // is absent because nothing has been written to the library yet.
  EXPECT_EQ(query_column(db(), "SELECT key FROM rag_index_meta ORDER BY key"),
            (std::vector<std::string>{"embedding_dim", "engine", "indexed_at", "indexed_revision",
                                      "rebuild_duration_ms", "source_count", "vector_count", "vector_generation"}));
}

TEST_F(SearchFiles, TheRebuildWritesOneDocumentPerRecordWithTheFieldsOfItsKind) {
  testing::seed_library(db());
  auto s = rebuild_rag_index(db(), {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->vectorCount, 6u);
  EXPECT_EQ(s->sourceCount, 6u);
  EXPECT_EQ(s->engine, "native-table");
  // In SQL one NULL turns a whole concatenation into NULL, so the columns that may be unset are
  // shown as "-". A record that got no document makes at(0) throw, which fails the test.
  auto row = [&](const std::string& id) {
    return query_column(db(),
                        "SELECT kind || '|' || title || '|' || citation || '|' || coalesce(source_type, '-') || '|' || "
                        "coalesce(source_id, '-') || '|' || coalesce(target_id, '-') || '|' || coalesce(block_id, '-') "
                        "|| '|' || snippet FROM rag_embeddings WHERE entity_id = '" +
                            id + "'")
        .at(0);
  };
  // The source id "p1:b7" is kept whole in source_id and in the citation, while the part after the
  // colon also becomes the block id.
  EXPECT_EQ(row("v1"),
            "VIEWPOINT|Local Viewpoint|Viewpoint · paper/p1:b7|paper|p1:b7|-|b7|Local-first knowledge hubs keep every "
            "highlight private.");
  // An annotation points at its paper through target_id and leaves both source columns unset, the
  // reverse of a viewpoint.
  EXPECT_EQ(row("a1"),
            "ANNOTATION|paper Annotation|Annotation · paper/p-en#b2|-|-|p-en|b2|multi-head attention 注意力机制的核心");
  EXPECT_EQ(row("c1"),
            "CLIP|Vector databases explained|Clip · ext-1|-|ext-1|-|-|Vector databases explained Approximate nearest "
            "neighbour search https://news.example/clip");
  // This paper has no address, so its citation ends right after the separator. The authors go into
  // the text as the stored JSON array, brackets and quotes included.
  EXPECT_EQ(row("p-zh"),
            "PAPER|大语言模型的训练方法|Paper · |LOCAL_PAPER|p-zh|p-zh|-|大语言模型的训练方法 [\"李雷\"] "
            "本文讨论预训练模型与微调。");
  EXPECT_EQ(row("b1"),
            "BOOK|深度学习|Book · https://books.example/b1|LOCAL_BOOK|b1|b1|-|深度学习 Goodfellow 9787115461476 "
            "https://books.example/b1");
  // Each stored vector is the engine's vector of the document text.
  auto json = query_column(db(), "SELECT vector_json FROM rag_embeddings WHERE entity_id = 'b1'").at(0);
  // The embedded text joins the fields with line breaks, where the snippet above shows spaces.
  // Comparing the JSON text for equality works because the same input gives the same vector and
  // the same function writes it out.
  auto e = embed_text_batch({"深度学习\nGoodfellow\n9787115461476\nhttps://books.example/b1"}, {}).at(0);
  EXPECT_EQ(json, vector_json(e.data(), e.size()));
}

TEST_F(SearchFiles, ViewpointCitationsAndBlockIdsFollowTheSourceFields) {
  ASSERT_TRUE(store::init_local_schema(db()).has_value());
  // Four shapes of source: no type, an empty id, an id that ends in the colon, and an id without a
  // colon.
  exec_sql(db(),
           "INSERT INTO viewpoints (id, content, source_type, source_id, is_private, created_at, updated_at, "
           "sync_status, version_hash) VALUES "
           "('n', 'x', NULL, 'p1:b1', 0, 't', 't', 'S', 'h'), ('e', 'x', 'paper', '', 0, 't', 't', 'S', 'h'), "
           "('c', 'x', 'paper', 'p1:', 0, 't', 't', 'S', 'h'), ('p', 'x', 'paper', 'p1', 0, 't', 't', 'S', 'h')");
  ASSERT_TRUE(rebuild_rag_index(db(), {}).has_value());
  // Without a source type the citation falls back to the viewpoint's own id, yet the block is
  // still read from the source id. "p1:" gives an empty block id, shown as nothing after the bar,
  // while an id without a colon gives NULL, shown as "-".
  EXPECT_EQ(query_column(db(),
                         "SELECT entity_id || '|' || citation || '|' || coalesce(block_id, '-') FROM "
                         "rag_embeddings ORDER BY entity_id"),
            (std::vector<std::string>{"c|Viewpoint · paper/p1:|", "e|Viewpoint · paper|-", "n|Viewpoint · n|b1",
                                      "p|Viewpoint · paper/p1|-"}));
}

TEST_F(SearchFiles, StatusReadsMetaValuesStrictly) {
  ASSERT_TRUE(rebuild_rag_index(db(), {}).has_value());
  // Text that is not a number is ignored and the dimension falls back to 384. A leading plus sign
  // is accepted, so "+12" reads as 12.
  exec_sql(db(), "UPDATE rag_index_meta SET value = 'abc' WHERE key = 'embedding_dim'");
  exec_sql(db(), "UPDATE rag_index_meta SET value = '+12' WHERE key = 'rebuild_duration_ms'");
  auto s = rag_index_status(db(), {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->embeddingDim, 384u);
  EXPECT_EQ(s->rebuildDurationMs, 12u);
  // The duration is unsigned, so a negative value counts as no value rather than as an error.
  exec_sql(db(), "UPDATE rag_index_meta SET value = '-1' WHERE key = 'rebuild_duration_ms'");
  EXPECT_EQ(rag_index_status(db(), {})->rebuildDurationMs, std::nullopt);
}

TEST_F(SearchFiles, SourcesWithoutDocumentsDoNotRebuildOnEveryStatusCall) {
  ASSERT_TRUE(rebuild_rag_index(db(), {}).has_value());
  // The file has no blocks, so it counts as a source but yields no document. If staleness were
  // judged by comparing sources with documents, the two numbers would never meet and each status
  // call would rebuild.
  exec_sql(db(),
           "INSERT INTO workspace_files (id, workspace_id, relative_path, absolute_path, file_name, file_kind, "
           "created_at, updated_at) VALUES ('f1', 'w1', 'a.pdf', '/nowhere/a.pdf', 'a.pdf', 'pdf', 't', 't')");
  // A rebuild writes indexed_at, so the marker survives only if none ran.
  exec_sql(db(), "UPDATE rag_index_meta SET value = 'marker' WHERE key = 'indexed_at'");
  auto s = rag_index_status(db(), {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->sourceCount, 1u);
  // The sources are counted at the time of the call, and a workspace file is counted among the
  // articles.
  EXPECT_EQ(s->sourceBreakdown.articles, 1u);
  EXPECT_EQ(s->indexedAt, "marker");  // no rebuild happened
}

TEST_F(SearchFiles, AStatusCallRebuildsALibraryThatWasNeverIndexedOrWrittenSince) {
  testing::seed_library(db());
  // No rebuild was asked for here, so the six documents can only come from the status call itself.
  auto s = rag_index_status(db(), {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->vectorCount, 6u);
  ASSERT_TRUE(store::store_replace_books(db(), {}).has_value());
  // Replacing the books with an empty list removes the one seeded book, and that write makes the
  // index stale: 6 - 1 = 5.
  EXPECT_EQ(rag_index_status(db(), {})->vectorCount, 5u);
}

// The store counts its indexed writes in the meta table; the index notes the count it was
// built from, and only a difference makes a query or a status call rebuild.
TEST_F(SearchFiles, EveryIndexedWriteCountsAndOnlyACountedWriteRebuilds) {
  // Both helpers read the table anew at each call. The generation changes when a rebuild stores
  // vectors, which makes it the sign that one has run.
  auto revision = [&] { return meta("library_revision"); };
  auto generation = [&] { return meta("vector_generation"); };
  testing::seed_library(db());
  const std::string seeded = revision();
  ASSERT_TRUE(rag_index_status(db(), {}).has_value());
  EXPECT_EQ(meta("indexed_revision"), seeded);
  const std::string built = generation();
  ASSERT_TRUE(rag_index_status(db(), {}).has_value());
  // A query checks for staleness as a status call does, so it belongs before the comparison of the
  // generation.
  EXPECT_EQ(query("attention").empty(), false);
  EXPECT_EQ(generation(), built);  // nothing written: no rebuild

  // A flashcard is not indexed and leaves the count alone.
  store::DesktopLocalFlashcardRecord card;
  card.id = "card1";
  card.front = "front";
  card.back = "back";
  card.source = "manual";
  card.createdAt = card.updatedAt = "2024-05-01T00:00:00Z";
  ASSERT_TRUE(store::store_replace_flashcards(db(), {card}).has_value());
  // If a card moved the count, each review session would cost a full rebuild for text the index
  // does not hold.
  EXPECT_EQ(revision(), seeded);

  auto v = store::create_viewpoint("检索增强的笔记", false, std::nullopt, std::nullopt, std::nullopt, db());
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_NE(revision(), seeded);
  // The order matters: the write alone has only moved the count, and it is this query that
  // rebuilds and then finds the new viewpoint. The generation is compared after it for that
  // reason.
  EXPECT_TRUE(has(query("检索增强"), "VIEWPOINT:" + v->id));
  EXPECT_NE(generation(), built);
  EXPECT_EQ(meta("indexed_revision"), revision());
}

// With the hook the program installs, the write itself leaves the index current.
TEST_F(SearchFiles, TheAfterWriteHookRefreshesTheIndexBeforeTheWriteAnswers) {
  testing::seed_library(db());
  ASSERT_TRUE(rebuild_rag_index(db(), {}).has_value());
  // The hook refreshes through the connection the store hands it. It is set after the first
  // rebuild, so the two writes below are what it has to bring in.
  store::set_library_write_hook([](store::Connection& c) { return refresh_rag_index(c, {}); });
  auto v = store::create_viewpoint("hook written viewpoint", false, std::string("paper"), std::string("p-en:b9"),
                                   std::nullopt, db());
  auto a = store::replace_annotations({}, db());
  // The hook is shared by the whole process. It is removed before the ASSERT lines, since a
  // failing one returns from the test and would leave it set for the tests that follow.
  store::set_library_write_hook(nullptr);
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_TRUE(a.has_value()) << a.error();
  // The rows are read straight from the table, with no query or status call in between that could
  // have rebuilt the index instead of the hook.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM rag_embeddings WHERE kind = 'VIEWPOINT' AND entity_id = '" + v->id +
                                "' AND block_id = 'b9'"),
            1);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM rag_embeddings WHERE kind = 'ANNOTATION'"), 0);
  EXPECT_EQ(meta("indexed_revision"), meta("library_revision"));
  // Six seeded sources, plus the new viewpoint, minus the annotation that was removed, make six
  // again.
  EXPECT_EQ(meta("source_count"), "6");
}

TEST_F(SearchFiles, TheQueryFindsEnglishAndChineseWordsWithThePartsHits) {
  testing::seed_library(db());
  auto hits = query("attention");
  ASSERT_FALSE(hits.empty());
  EXPECT_TRUE(has(hits, "PAPER:p-en"));
  EXPECT_TRUE(has(hits, "ANNOTATION:a1"));
  for (const auto& h : hits) {
    if (h.kind != "PAPER" || h.id != "p-en") continue;
    EXPECT_EQ(h.title, "Attention Is All You Need");
    EXPECT_EQ(h.citation, "Paper · https://arxiv.org/abs/1706.03762");
    EXPECT_EQ(h.sourceType, "LOCAL_PAPER");
    EXPECT_EQ(h.targetId, "p-en");
    // The matched word is put in brackets with the case of the text, although the query was in
    // lower case.
    EXPECT_NE(h.snippet.find("[Attention]"), std::string::npos) << h.snippet;
  }
  // Chinese: three and more characters through the trigram index, two through the fallback.
  for (std::string q : {"深度学习", "注意力机制", "模型", "深度", "微调"}) {
    auto found = query(q);
    EXPECT_FALSE(found.empty()) << q;
  }
  EXPECT_TRUE(has(query("模型"), "PAPER:p-zh"));
  EXPECT_TRUE(has(query("深度"), "BOOK:b1"));
  // The book's document holds just the second word, so a hit must not depend on all words of the
  // query being present.
  EXPECT_TRUE(has(query("可视化 深度"), "BOOK:b1"));
  for (const auto& h : query("微调"))
    if (h.id == "p-zh") {
      // The fallback for two-character words has to mark its match in the snippet just as the
      // full-text index does.
      EXPECT_NE(h.snippet.find("[微调]"), std::string::npos) << h.snippet;
    }
  EXPECT_TRUE(has(query("neighbour"), "CLIP:c1"));
  // The hyphen has to be taken as part of the text and not as query syntax.
  EXPECT_TRUE(has(query("Local-first"), "VIEWPOINT:v1"));
}

TEST_F(SearchFiles, AnAbsentTwoCharacterWordIsKnownFromThePairSetUntilTheTextChanges) {
  testing::seed_library(db());
  ASSERT_TRUE(rebuild_rag_index(db(), {}).has_value());
  // The paper holds this pair in its title and again in its abstract, yet the set has it once: it
  // records which pairs occur, not how often.
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM rag_cjk_pairs WHERE pair = '模型'"), 1);
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM rag_cjk_pairs WHERE pair = '缺席'"), 0);
  // Looks for the bracketed word in the snippet instead of for the hit alone. The vector search
  // may return a document that lacks the word, so a hit by itself would not show that the text
  // matched.
  auto marked = [](const std::vector<Hit>& hits, std::string_view id) {
    for (const auto& h : hits)
      if (h.id == id && h.snippet.find("[缺席]") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(query("模型"), "PAPER:p-zh"));
  for (const auto& h : query("缺席")) EXPECT_EQ(h.snippet.find("[缺席]"), std::string::npos) << h.id;
  // A row the store writes between rebuilds changes the full-text table, so the set no longer
  // answers and the text itself is looked through.
  exec_sql(db(),
           "INSERT INTO rag_papers_fts (rowid, content, paper_id, title, source_url, updated_at) VALUES "
           "(9999, '今天他缺席了', 'p-late', 'Late', '', '2026-01-01T00:00:00Z')");
  // The set still lacks this pair, as it was made before the row was added. Trusting it here would
  // wrongly answer that the word is absent.
  EXPECT_TRUE(marked(query("缺席"), "p-late"));
  // The next rebuild makes the set again from the store's records, which lack that row.
  ASSERT_TRUE(rebuild_rag_index(db(), {}).has_value());
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM rag_cjk_pairs WHERE pair = '缺席'"), 0);
  // The rebuild also drops the added row, because no paper record stands behind it.
  EXPECT_FALSE(marked(query("缺席"), "p-late"));
}

TEST_F(SearchFiles, QueriesWithoutAnIndexableTermAnswerWithoutErrors) {
  testing::seed_library(db());
  // Several of these are operators or punctuation in the FTS5 query language, and the last holds
  // an SQL quote. Passed on unquoted they would be syntax errors; the helper's own check fails the
  // test if one comes back.
  for (std::string q : {"?", "??", "a-b", "a", "a b", "\"", "AND", "OR NOT", "*", "NEAR(", "x'y"}) query(q);
  EXPECT_TRUE(query("   ").empty());
  // Zero means no hits, not the default number.
  EXPECT_TRUE(query("attention", 0).empty());
  EXPECT_EQ(query("attention", 1).size(), 1u);
}

TEST_F(SearchFiles, FullTextAndVectorScoresAddUpForOneItem) {
  testing::seed_library(db());
  // A limit of 20 is above the six seeded documents, so the cut cannot hide a second entry for the
  // clip.
  auto hits = query("Vector databases explained", 20);
  int seen = 0;
  for (const auto& h : hits) {
    if (h.id != "c1") continue;
    ++seen;
    // The bound is 499.5 + 590 = 1089.5. The 590 is the scan's score at its threshold, 500 * 0.18
    // + 500, so the sum shows that both parts were added.
    EXPECT_GT(h.score, 999.0 / 2.0 + 590.0);  // a full-text part and a vector part of at least s = 0.18
  }
  // The clip is found by both searches and must come out as one merged hit, not one from each.
  EXPECT_EQ(seen, 1);
}

TEST_F(SearchFiles, EqualScoresAreOrderedByNewerUpdatedAt) {
  std::vector<Hit> hits(3);
  // The dates are compared as text, so "2024-02" is newer than "2024-01". The third hit is the
  // oldest but has the highest score, which shows that the date only breaks ties.
  hits[0].id = "old", hits[0].score = 5, hits[0].updatedAt = "2024-01";
  hits[1].id = "new", hits[1].score = 5, hits[1].updatedAt = "2024-02";
  hits[2].id = "top", hits[2].score = 9, hits[2].updatedAt = "2000";
  sort_rag_hits(hits);
  EXPECT_EQ(keys(hits), (std::vector<std::string>{":top", ":new", ":old"}));
}

TEST_F(SearchFiles, TheScanSkipsOtherLengthsAndFailsOnVectorsThatAreNotJsonArrays) {
  testing::seed_library(db());
  ASSERT_TRUE(rebuild_rag_index(db(), {}).has_value());
  // Two numbers cannot be multiplied with a query vector of 384, so the row is left out and the
  // rest of the search goes on.
  exec_sql(db(), "UPDATE rag_embeddings SET vector_json = '[1,0]' WHERE entity_id = 'c1'");
  auto conn = store::open_store(db());
  auto hits = search_rag_embeddings(*conn, "Vector databases explained", 6, {});
  ASSERT_TRUE(hits.has_value()) << hits.error();
  EXPECT_FALSE(has(*hits, "CLIP:c1"));
  // As a rebuild would have written it: the stored vectors are read again under a new generation.
  exec_sql(db(),
           "UPDATE rag_embeddings SET vector_json = '{\"a\":1}' WHERE entity_id = 'c1';"
           "UPDATE rag_index_meta SET value = 'next' WHERE key = 'vector_generation'");
  // A value that is no array at all is treated as a damaged index: the whole search fails instead
  // of leaving out the row.
  EXPECT_FALSE(search_rag_embeddings(*conn, "Vector databases explained", 6, {}).has_value());
  // The damaged row is still in place, so the empty answer shows that a query without words does
  // not depend on the stored vectors.
  EXPECT_TRUE(search_rag_embeddings(*conn, "?!", 6, {}).value().empty());  // all-zero query vector
}

// The scan's first pass only skips work: its hits are those of the plain exact scan of the Part
// (every row, the dot product in doubles, s >= 0.18, sorted, cut to max(limit, 4)).
TEST_F(SearchFiles, TheScanGivesTheHitsOfTheExactScanOfEveryRow) {
  ASSERT_TRUE(store::init_local_schema(db()).has_value());
  // Ten words combined in changing positions give 300 texts that partly overlap, so a query has
  // many near matches to rank.
  const char* words[] = {"paper", "attention", "模型", "local", "graph", "vector", "book", "memory", "训练", "notes"};
  std::string sql;
  for (int i = 0; i < 300; ++i) {
    // For i = 12 the words are numbers 2, 1 and 84 % 10 = 4, followed by 12 % 13, which gives "模型
    // attention graph 12". Its date is 2024-01, since 12 % 3 is 0.
    std::string text = std::string(words[i % 10]) + " " + words[(i / 10) % 10] + " " + words[(i * 7) % 10] + " " +
                       std::to_string(i % 13);
    sql +=
        "INSERT INTO viewpoints (id, content, is_private, created_at, updated_at, sync_status, version_hash) "
        "VALUES ('v" +
        std::to_string(i) + "', '" + text + "', 0, 't', '2024-0" + std::to_string(1 + i % 3) + "', 'S', 'h');";
  }
  exec_sql(db(), sql);
  ASSERT_TRUE(rebuild_rag_index(db(), {}).has_value());
  auto conn = store::open_store(db());
  // The three columns are read in rowid order, so that position r means the same document in each.
  auto ids = query_column(db(), "SELECT entity_id FROM rag_embeddings ORDER BY rowid");
  auto jsons = query_column(db(), "SELECT vector_json FROM rag_embeddings ORDER BY rowid");
  auto updated = query_column(db(), "SELECT updated_at FROM rag_embeddings ORDER BY rowid");
  for (std::string text : {"paper attention", "模型 训练", "graph", "memory book 3"}) {
    for (std::uint64_t limit : {1u, 6u, 40u}) {
      auto q = embed_text_batch({text}, {}).at(0);
      std::vector<Hit> expect;
      for (std::size_t r = 0; r < ids.size(); ++r) {
        auto v = read_vector_json(jsons[r]).value();
        double s = 0;
        // The factors are widened to double before they are multiplied. Scores are compared for
        // exact equality below, so a product taken in float could differ in the last digits.
        for (std::size_t i = 0; i < v.size(); ++i) s += double(q[i]) * double(v[i]);
        // The threshold applies to the raw product, before it is scaled.
        if (s < 0.18) continue;
        Hit h;
        h.id = ids[r];
        // Maps the product onto the scan's scale: 0.18 becomes 590 and 1 becomes 1000.
        h.score = 500 * s + 500;
        h.updatedAt = updated[r];
        expect.push_back(h);
      }
      sort_rag_hits(expect);
      // A limit of 1 still keeps 4 hits, and 40 keeps up to 40. The outer minimum stops resize
      // from growing a shorter list with empty hits.
      expect.resize(std::min<std::size_t>(expect.size(), std::max<std::uint64_t>(limit, 4)));
      auto got = search_rag_embeddings(*conn, text, limit, {});
      ASSERT_TRUE(got.has_value()) << got.error();
      ASSERT_EQ(got->size(), expect.size()) << text << " " << limit;
      for (std::size_t k = 0; k < expect.size(); ++k) {
        // Ids are compared place by place, so a row wrongly skipped by the first pass shows up as
        // a shifted order even when the number of hits agrees.
        EXPECT_EQ((*got)[k].id, expect[k].id) << text << " " << limit << " #" << k;
        EXPECT_EQ((*got)[k].score, expect[k].score) << text << " " << limit << " #" << k;
      }
    }
  }
}

TEST_F(SearchFiles, WorkspaceFilesAreFoundInTheirWorkspaceAndLeaveOnceMarkedDeleted) {
  ASSERT_TRUE(store::init_local_schema(db()).has_value());
  auto note = dir.path() / "note.md";
  // The note is never written to disk. Its text stands in the block row, which is where the index
  // has to take it from.
  exec_sql(db(),
           "INSERT INTO workspaces (id, name, root_path, is_active, created_at, updated_at) VALUES ('w1', 'W', '" +
               dir.path().string() +
               "', 1, 't', 't');"
               "INSERT INTO workspace_files (id, workspace_id, relative_path, absolute_path, file_name, file_kind, "
               "title, created_at, updated_at) VALUES ('f1', 'w1', 'note.md', '" +
               note.string() +
               "', 'note.md', 'markdown', 'Notes', 't', 't');"
               "INSERT INTO workspace_file_blocks (id, workspace_id, workspace_file_id, block_id, block_type, text, "
               "ordinal, created_at, updated_at) VALUES ('k1', 'w1', 'f1', 'b1', 'paragraph', 'retrieval augmented "
               "generation 检索增强', 0, 't', 't')");
  ASSERT_TRUE(rebuild_rag_index(db(), {}).has_value());
  KnowledgeQuery q;
  q.query = "retrieval";
  // The spaces around the id must be trimmed, or the filter would match no file.
  q.workspace_id = "  w1 ";
  auto hits = search_local_knowledge(db(), q, {});
  ASSERT_TRUE(hits.has_value()) << hits.error();
  ASSERT_TRUE(has(*hits, "WORKSPACE_FILE:f1"));
  // The front hit may be used because the workspace file is the sole item in this store.
  const Hit& h = hits->front();
  EXPECT_EQ(h.citation, "Workspace · note.md");
  EXPECT_EQ(h.workspaceId, "w1");
  EXPECT_EQ(h.relativePath, "note.md");
  EXPECT_EQ(h.fileKind, "markdown");
  q.workspace_id = "w2";
  EXPECT_FALSE(has(search_local_knowledge(db(), q, {}).value(), "WORKSPACE_FILE:f1"));
  q.workspace_id.reset();
  // With no id given, this scope stands for the active workspace, which is w1 through its
  // is_active flag.
  q.scope = "current-workspace";
  q.query = "检索";
  EXPECT_TRUE(has(search_local_knowledge(db(), q, {}).value(), "WORKSPACE_FILE:f1"));
  // The file row and its block stay in the store; the changed status alone has to keep the file
  // out of the hits.
  exec_sql(db(), "UPDATE workspace_files SET index_status = 'deleted'");
  q.query = "retrieval";
  EXPECT_FALSE(has(search_local_knowledge(db(), q, {}).value(), "WORKSPACE_FILE:f1"));
}

TEST_F(SearchFiles, WithoutTheExtensionEverythingAnswersNotAvailable) {
  auto conn = store::open_store(db());
  ASSERT_TRUE(conn.has_value());
  // A missing extension is a normal state, not an error: the calls below succeed and say "no"
  // through false or an empty optional.
  EXPECT_FALSE(load_sqlite_vec(*conn, {}));
  EXPECT_EQ(ensure_rag_vec_table(*conn).value(), false);
  EXPECT_EQ(sync_rag_vec_table(*conn).value(), false);
  // An empty optional means there is no table to count, which is different from a table with zero
  // rows.
  EXPECT_EQ(count_rag_vec_rows(*conn).value(), std::nullopt);
  // In the same way, an empty optional tells the caller that this search could not run, while an
  // empty list would mean it ran and found nothing.
  EXPECT_EQ(search_rag_vec(*conn, "x", 6, {}).value(), std::nullopt);
  // A relative path is never tried: it would be looked up from the working folder.
  ::setenv("ZELTO_SQLITE_VEC_PATH", "vec0.so", 1);
  EXPECT_EQ(find_sqlite_vec_extension({}), std::nullopt);
  // A path from the settings falls under the same rule as one from the environment.
  LocalModelPaths relative;
  relative.sqlite_vec_path = "vec0.so";
  EXPECT_EQ(find_sqlite_vec_extension(relative), std::nullopt);
}

// The path the settings hold comes before the environment's.
TEST_F(SearchFiles, TheConfiguredExtensionPathIsTriedFirst) {
  const std::string real = std::string(ZELTO_DEPS_DIR) + "/sqlite-vec/vec0.so";
  LocalModelPaths configured;
  configured.sqlite_vec_path = real;
  EXPECT_EQ(find_sqlite_vec_extension(configured), real);
  ::setenv("ZELTO_SQLITE_VEC_PATH", (dir.path() / "elsewhere.so").c_str(), 1);
  // The environment now names another file, and the configured path still has to come first in the
  // list.
  EXPECT_EQ(sqlite_vec_candidates(configured).front(), real);
  testing::seed_library(db());
  auto s = rebuild_rag_index(db(), configured);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->engine, "sqlite-vec");
  // The status names the engine this call can use, not the one the index was built with.
  EXPECT_EQ(rag_index_status(db(), {})->engine, "native-table");  // nothing configured, nothing found
}

TEST_F(SearchFiles, TheRealExtensionHoldsEveryNonZeroVectorAndAnswersNearestFirst) {
  use_vec();
  // The result carries no spaces, although the variable was set with some on both ends.
  ASSERT_EQ(find_sqlite_vec_extension({}), std::string(ZELTO_DEPS_DIR) + "/sqlite-vec/vec0.so");
  testing::seed_library(db());
  ASSERT_TRUE(store::init_local_schema(db()).has_value());
  // The text has no word in it, so its vector is all zeros. It gives a row in the plain table,
  // making seven documents, but has no direction by which a nearest neighbour could be measured.
  exec_sql(db(),
           "INSERT INTO viewpoints (id, content, is_private, created_at, updated_at, sync_status, version_hash) "
           "VALUES ('empty', '?!', 0, 't', 't', 'S', 'h')");
  auto s = rebuild_rag_index(db(), {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->engine, "sqlite-vec");
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM rag_embeddings"), 7);
  EXPECT_EQ(s->vectorCount, 6u);  // the all-zero vector stays out of the vector table
  auto conn = store::open_store(db());
  // SQLite loads an extension into a single connection, so this new one must load it before it can
  // read the vector table.
  ASSERT_TRUE(load_sqlite_vec(*conn, {}));
  auto hits = search_rag_vec(*conn, "Vector databases explained", 2, {});
  ASSERT_TRUE(hits.has_value()) << hits.error();
  ASSERT_TRUE(hits->has_value());
  ASSERT_EQ((*hits)->size(), 4u);  // k = max(limit, 4)
  EXPECT_EQ((*hits)->front().id, "c1");
  for (const auto& h : **hits) {
    // The range belongs to the vector table's own scale. It differs from that of the scan, so
    // scores from the two must not be compared with each other.
    EXPECT_GE(h.score, 800.0);
    EXPECT_LE(h.score, 1200.0);
  }
  // The same vectors by the scan: the same nearest item, scored on its own scale.
  auto scanned = search_rag_embeddings(*conn, "Vector databases explained", 2, {}).value();
  EXPECT_EQ(scanned.front().id, "c1");
  auto st = rag_index_status(db(), {});
  EXPECT_EQ(st->engine, "sqlite-vec");
  EXPECT_EQ(st->vectorCount, 6u);
}

TEST_F(SearchFiles, AVectorTableOfAnotherShapeIsMadeAgainAndALateOneIsFilled) {
  testing::seed_library(db());
  ASSERT_TRUE(rebuild_rag_index(db(), {}).has_value());  // built without the extension
  use_vec();
  {
    // The inner block closes this connection before the status call opens the store on its own.
    auto conn = store::open_store(db());
    ASSERT_TRUE(load_sqlite_vec(*conn, {}));
    ASSERT_TRUE(ensure_rag_vec_table(*conn).value());
    ASSERT_TRUE(conn->exec("DROP TABLE rag_embeddings_vec").has_value());
    // A vector table has its width fixed when it is declared, so one made for 768 numbers cannot
    // take vectors of 384. Finding a table of the right name is therefore not enough; its
    // declaration has to be checked as well.
    ASSERT_TRUE(conn->exec("CREATE VIRTUAL TABLE rag_embeddings_vec USING vec0(embedding float[768])").has_value());
    ASSERT_TRUE(ensure_rag_vec_table(*conn).value());
    auto decl = conn->prepare("SELECT sql FROM sqlite_master WHERE name = 'rag_embeddings_vec'");
    ASSERT_TRUE(decl->step().value());
    // The declaration is read back from the schema, which shows that the table was really made
    // again and not just accepted.
    EXPECT_NE(decl->column_text(0).find("float[384]"), std::string::npos);
  }
  auto s = rag_index_status(db(), {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->engine, "sqlite-vec");
  // The table was made again after the rebuild, so it holds no vectors until the status call fills
  // it from what the index already has. Without that step the count would not reach 6.
  EXPECT_EQ(s->vectorCount, 6u);
}

}  // namespace
}  // namespace zelto::search
