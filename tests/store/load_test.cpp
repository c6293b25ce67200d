// Eight writer processes, fifty writes each, on a library of 100,000 papers: every write
// succeeds (busy waits through SQLite's busy timeout, writes short because each keeps only its
// own index rows), and the index afterwards is what a full rebuild makes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "index_test_util.h"
#include "store/domain/clips.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store_test_util.h"

namespace zelto::store {
namespace {

using testing::query_int;

// One writer's fifty writes: annotations, viewpoints, clips and article captures in turn.
int write_fifty(const std::string& path, int writer) {
  // Failures are counted rather than asserted because this runs in a forked child, whose gtest
  // results never reach the parent. The count travels back as the exit status.
  int failures = 0;
  for (int i = 0; i < 50; ++i) {
    std::string tag = "w" + std::to_string(writer) + "-" + std::to_string(i);
    Status r;
    // Over i = 0 to 49, remainders 0 and 1 come up thirteen times and 2 and 3 twelve times, since
    // 48 and 49 land on 0 and 1. The row counts in the test rest on this split.
    switch (i % 4) {
      case 0: {
        // The paper number depends on i alone, so the eight writers annotate the same thirteen
        // papers, paper-0, paper-3908 and so on up to paper-46896.
        AnnotationInput in{"PAPER", "paper-" + std::to_string(i * 977 % 100000), "b", "load " + tag, "note"};
        auto made = create_annotation(in, path);
        if (!made) r = std::unexpected(made.error());
        break;
      }
      case 1: {
        auto made = create_viewpoint("viewpoint " + tag, false, std::nullopt, std::nullopt, std::nullopt, path);
        if (!made) r = std::unexpected(made.error());
        break;
      }
      case 2: {
        auto db = open_local_db(path);
        if (!db) {
          r = std::unexpected(db.error());
          break;
        }
        DesktopExtensionClipRecord c;
        c.id = "clip-" + tag;
        c.extensionId = "ext";
        c.url = "https://example.org/" + tag;
        c.selectedText = "clip " + tag;
        c.createdAt = c.updatedAt = "2024-03-01T00:00:00Z";
        c.syncStatus = "PENDING_PUSH";
        c.versionHash = "clip-v";
        r = insert_extension_clip(*db, c);
        break;
      }
      default: {
        LocalArticleCapture in;
        in.title = "article " + tag;
        in.sourceUrl = "https://example.org/a/" + tag;
        in.summary = "summary";
        auto made = create_local_article_capture_at(path, in);
        if (!made) r = std::unexpected(made.error());
        break;
      }
    }
    if (!r) {
      std::fprintf(stderr, "writer %d write %d: %s\n", writer, i, r.error().c_str());
      ++failures;
    }
  }
  return failures;
}

TEST(LoadTest, EightWritersOnAHundredThousandPapers) {
  testing::ScratchDir dir;
  std::string path = dir.db();
  std::vector<DesktopLocalPaperRecord> papers;
  papers.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    papers.push_back(testing::paper("paper-" + std::to_string(i), "Paper number " + std::to_string(i)));
  }
  // The papers must be stored before the forks, as the children annotate them by id.
  ASSERT_TRUE(replace_local_papers(papers, path).has_value());
  papers.clear();

  std::vector<pid_t> children;
  for (int w = 0; w < 8; ++w) {
    // A SQLite connection must not be carried across a fork, so a child gets just the path and
    // opens the file for itself.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit skips the destructors of the objects inherited from the parent, dir among them. An
    // exit status keeps eight bits, so the cap stops a large count from wrapping round to 0.
    if (pid == 0) ::_exit(std::min(write_fifty(path, w), 100));
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has meaning only after a normal exit; a child killed by a signal stops the test
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed writes in one writer";
  }
  // Thirteen turns per writer make 104 rows here and for viewpoints; the twelve-turn kinds below
  // make 96.
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM annotations"), 8 * 13);
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM viewpoints"), 8 * 13);
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM extension_clips"), 8 * 12);
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM local_article_captures"), 8 * 12);
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM rag_papers_fts"), 100000);
  EXPECT_EQ(testing::index_snapshot(path), testing::rebuilt_index_snapshot(path));
}

}  // namespace
}  // namespace zelto::store
