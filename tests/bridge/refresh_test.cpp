// The search index after a capture: the store's after-write hook (search's full refresh, as the
// program installs it) runs once a capture has committed, and its failure never turns a stored
// capture into an error.
#include "bridge_fixture.h"
#include "search/index.h"
#include "store/db.h"
#include "store/rag/rebuild.h"

namespace zelto::bridge::testing {
namespace {

store::Status failing_refresh(store::Connection&) { return std::unexpected(std::string("index is broken")); }
store::Status search_refresh(store::Connection& db) { return search::refresh_rag_index(db, {}); }

class Refresh : public BridgeTest {
 protected:
  void TearDown() override {
    store::set_library_write_hook(nullptr);
    BridgeTest::TearDown();
  }
  std::uint64_t embeddings() const {
    auto db = store::open_store(db_path());
    EXPECT_TRUE(db) << (db ? "" : db.error());
    if (!db) return 0;
    auto n = search::count_rag_embeddings(*db);
    EXPECT_TRUE(n) << (n ? "" : n.error());
    return n ? *n : 0;
  }
};

TEST_F(Refresh, EachCaptureIsInTheSearchIndexWhenItIsAnswered) {
  store::set_library_write_hook(search_refresh);
  ASSERT_EQ(authed("POST", "/api/book-capture", R"({"url":"https://b.test/1","pageTitle":"Quokka atlas"})").status,
            200);
  EXPECT_EQ(embeddings(), 1u);
  ASSERT_EQ(
      authed("POST", "/api/paper-capture", R"({"url":"https://p.test/1","pageTitle":"Wombat","selectedText":"a"})")
          .status,
      200);
  EXPECT_EQ(embeddings(), 2u);
  ASSERT_EQ(authed("POST", "/api/clip", R"({"selectedText":"numbat burrows"})").status, 200);
  EXPECT_EQ(embeddings(), 3u);
  // A retry finds the stored row; the index is as it was.
  ASSERT_EQ(authed("POST", "/api/book-capture", R"({"url":"https://b.test/1","pageTitle":"Quokka atlas"})").status,
            200);
  EXPECT_EQ(embeddings(), 3u);
}

TEST_F(Refresh, AFailedRefreshStillAnswersTheStoredCaptureAndARetryAddsNothing) {
  store::set_library_write_hook(failing_refresh);
  const std::string body = R"({"url":"https://b.test/2","pageTitle":"Kept"})";
  auto first = authed("POST", "/api/book-capture", body);
  ASSERT_EQ(first.status, 200) << first.body;
  auto again = authed("POST", "/api/book-capture", body);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(first.json()["bookId"], again.json()["bookId"]);
  auto clip = authed("POST", "/api/clip", R"({"note":"kept"})");
  EXPECT_EQ(clip.status, 200) << clip.body;
  EXPECT_EQ(clip.json()["queueDepth"].to_u64(), 1u);
  // The promotion has committed its viewpoint when the refresh fails: that viewpoint is the answer.
  auto promoted = authed("POST", "/api/clip-viewpoint", R"({"selectedText":"a passage"})");
  ASSERT_EQ(promoted.status, 200) << promoted.body;
  EXPECT_EQ(promoted.json()["syncStatus"].as_string(), "PENDING_PUSH");
  auto db = store::open_store(db_path());
  ASSERT_TRUE(db);
  auto st = db->prepare("SELECT COUNT(*) FROM viewpoints WHERE id = ?1");
  ASSERT_TRUE(st && st->bind(1, promoted.json()["viewpointId"].as_string()) && *st->step());
  EXPECT_EQ(st->column_text(0), "1");
  // A clip with nothing to promote is still refused: nothing was committed.
  EXPECT_EQ(authed("POST", "/api/clip-viewpoint", "{}").status, 500);
}

}  // namespace
}  // namespace zelto::bridge::testing
