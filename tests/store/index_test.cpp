// The full-text index kept by each write in the write's own transaction: after any sequence of
// writes it is what a full rebuild makes, a write whose index step fails stores nothing, an
// upgrade rebuilds it once, and a process killed at any point of a write leaves row and index
// consistent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "index_test_util.h"
#include "store/domain/clips.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store/rag/rebuild.h"
#include "store/rag/status.h"
#include "store_test_util.h"

namespace zelto::store {
namespace {

using testing::error_of;
using testing::query_int;
using testing::ScratchDir;

TEST(IndexUpkeep, RandomWritesGiveTheIndexOfAFullRebuild) {
  for (unsigned seed : {1u, 2u, 3u}) {
    ScratchDir dir;
    std::string path = dir.db();
    testing::RandomWriter writer(path, seed);
    for (int step = 0; step < 120; ++step) {
      ASSERT_TRUE(writer.write_one()) << "seed " << seed << " step " << step << ": " << writer.last_error();
      if (step % 20 == 19) {
        auto kept = testing::index_snapshot(path);
        EXPECT_NE(kept, "") << "seed " << seed;
        EXPECT_EQ(kept, testing::rebuilt_index_snapshot(path)) << "seed " << seed << " step " << step;
      }
    }
    EXPECT_TRUE(testing::index_integrity(path));
  }
}

TEST(IndexUpkeep, TheIndexFindsANewRecordAtOnce) {
  ScratchDir dir;
  std::string path = dir.db();
  AnnotationInput in{"PAPER", "p1", "b1", "a quokka smiles", "noted"};
  ASSERT_TRUE(create_annotation(in, path).has_value());
  ASSERT_TRUE(create_viewpoint("wombats dig", false, std::nullopt, std::nullopt, std::nullopt, path).has_value());
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM rag_annotations_fts WHERE rag_annotations_fts MATCH 'quokka'"), 1);
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM rag_viewpoints_fts WHERE rag_viewpoints_fts MATCH 'wombat'"), 1);
}

TEST(IndexUpkeep, AWriteWhoseIndexStepFailsStoresNothing) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  // A full-text table that no longer takes the index row.
  testing::exec_sql(path,
                    "DROP TABLE rag_annotations_fts; CREATE TABLE rag_annotations_fts (content);"
                    "DROP TABLE rag_papers_fts; CREATE TABLE rag_papers_fts (content);");
  AnnotationInput in{"PAPER", "p1", "b1", "s", "n"};
  auto made = create_annotation(in, path);
  EXPECT_EQ(error_of(made), "table rag_annotations_fts has no column named annotation_id");
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM annotations"), 0);
  // A retry after the failure does not find a first copy either.
  EXPECT_FALSE(create_annotation(in, path).has_value());
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM annotations"), 0);

  ASSERT_TRUE(replace_local_books({testing::book("b1")}, path).has_value());
  auto replaced = replace_local_papers({testing::paper("p1")}, path);
  EXPECT_EQ(error_of(replaced), "table rag_papers_fts has no column named paper_id");
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM papers"), 0);
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM books"), 1);
}

TEST(IndexUpkeep, AnUpgradeRebuildsTheIndexOnce) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(replace_local_papers({testing::paper("p1"), testing::paper("p2")}, path).has_value());
  // A library of the release before: index rows made apart from their records.
  testing::exec_sql(path,
                    "DELETE FROM rag_papers_fts; INSERT INTO rag_papers_fts (content, paper_id) "
                    "VALUES ('stale', 'gone'); PRAGMA user_version = 1");
  ASSERT_TRUE(list_local_papers(path, std::nullopt).has_value());
  EXPECT_EQ(query_int(path, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM rag_papers_fts"), 2);
  EXPECT_EQ(testing::index_snapshot(path), testing::rebuilt_index_snapshot(path));
}

TEST(IndexUpkeep, TheFullRebuildIsOneTransaction) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(replace_local_papers({testing::paper("p1")}, path).has_value());
  // A paper written behind the store's back, which a rebuild would index; then the workspace
  // fill fails after the library tables were emptied and refilled.
  testing::exec_sql(path,
                    "INSERT INTO papers (id, title, created_at, updated_at, sync_status, version_hash) "
                    "VALUES ('p2', 't', 'c', 'u', 's', 'v'); DROP TABLE workspace_file_blocks");
  auto r = rebuild_rag_index(path);
  EXPECT_EQ(error_of(r), "no such table: workspace_file_blocks");
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM rag_papers_fts"), 1);
  // Only the write counter of the paper write above; the failed rebuild recorded nothing.
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM rag_index_meta WHERE key <> 'library_revision'"), 0);
}

// A child writes without pause (records, whole-table replaces, full rebuilds) until it is
// killed; after each kill the library opens, and row and index agree.
TEST(IndexUpkeep, KillNineDuringWritesLeavesRowAndIndexConsistent) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  std::mt19937 rng(7);
  for (int round = 0; round < 24; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      testing::RandomWriter writer(path, 1000u + static_cast<unsigned>(round));
      for (;;) {
        if (!writer.write_one()) ::_exit(3);
        if (writer.steps() % 7 == 0 && !rebuild_rag_index(path)) ::_exit(4);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
    auto kept = testing::index_snapshot(path);
    EXPECT_EQ(kept, testing::rebuilt_index_snapshot(path)) << "round " << round;
    EXPECT_TRUE(testing::index_integrity(path)) << "round " << round;
    EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM annotations"),
              query_int(path, "SELECT COUNT(*) FROM rag_annotations_fts"));
  }
}

}  // namespace
}  // namespace zelto::store
