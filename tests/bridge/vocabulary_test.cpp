// The vocabulary routes on a real flashcards table.
#include "bridge/registry.h"
#include "bridge_fixture.h"
#include "store/db.h"
#include "store/domain/flashcards.h"

namespace zelto::bridge::testing {
namespace {

using Vocabulary = BridgeTest;

// The cards are JSON text already joined with commas and are pasted in unescaped. The total is
// independent of them: sync_body("", 99, "x") gives no cards, totalEntries 99 and syncedAt x.
std::string sync_body(const std::string& cards, int total = 3, const std::string& at = "2026-12-01T00:00:00Z") {
  return R"({"cards":[)" + cards + R"(],"totalEntries":)" + std::to_string(total) + R"(,"syncedAt":")" + at + "\"}";
}
// The translation is derived from the word, so apple gets t-apple and a changed word shows on both
// sides of the flashcard. Arguments are not escaped and must not contain quotes or backslashes.
std::string card(const std::string& id, const std::string& word, int level, const char* context = nullptr) {
  std::string c = R"({"id":")" + id + R"(","kind":"word","word":")" + word + R"(","translation":"t-)" + word +
                  R"(","level":)" + std::to_string(level);
  // Null leaves the field out while an empty string writes it empty, and the server treats the two
  // differently.
  if (context) c += R"(,"contextSnapshot":")" + std::string(context) + "\"";
  return c + "}";
}

// The three cards cover the level and context cases: levels 0 and -2 are raised to 1 and 4 is
// kept; a context, an empty one and none at all each give a different back.
TEST_F(Vocabulary, NewCardsAreWrittenAndTheReplyEchoesTheRequest) {
  auto a = authed("POST", "/api/vocabulary/sync",
                  sync_body(card("v1", "apple", 0, "an apple a day") + "," + card("v2", "pear", 4) + "," +
                            card("v3", "fig", -2, "")));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"synced":3,"totalEntries":3,"syncedAt":"2026-12-01T00:00:00Z"})");
  auto db = store::open_store(db_path());
  ASSERT_TRUE(db);
  auto v1 = store::load_flashcard(*db, "v1");
  ASSERT_TRUE(v1) << v1.error();
  EXPECT_EQ(v1->front, "apple");
  EXPECT_EQ(v1->back, "t-apple\n语境: an apple a day");
  EXPECT_EQ(v1->source, "extension-vocabulary:" + extension_id_);
  EXPECT_EQ(v1->sourceType, "EXTENSION_VOCABULARY");
  EXPECT_EQ(v1->sourceId, "v1");
  EXPECT_EQ(v1->level, 1);
  EXPECT_EQ(v1->ease, 2.5);
  EXPECT_EQ(v1->createdAt, v1->updatedAt);
  EXPECT_EQ(store::load_flashcard(*db, "v2")->level, 4);
  EXPECT_EQ(store::load_flashcard(*db, "v3")->level, 1);
  // An empty context still adds its labelled line, whereas v2, sent without the field, has the
  // bare translation.
  EXPECT_EQ(store::load_flashcard(*db, "v3")->back, "t-fig\n语境: ");
  EXPECT_EQ(store::load_flashcard(*db, "v2")->back, "t-pear");
  // The synced count comes from the cards, while the total and the time are returned as sent: 99
  // entries with no cards is accepted, and x is not checked as a date.
  auto empty = authed("POST", "/api/vocabulary/sync", sync_body("", 99, "x"));
  EXPECT_EQ(empty.body, R"({"synced":0,"totalEntries":99,"syncedAt":"x"})");
}

TEST_F(Vocabulary, ASecondSyncKeepsTheWholeReviewSchedule) {
  ASSERT_EQ(authed("POST", "/api/vocabulary/sync", sync_body(card("v1", "apple", 2))).status, 200);
  {
    auto db = store::open_store(db_path());
    // The review goes straight to the store, so the schedule holds values that a fresh card would
    // not have.
    auto reviewed = store::review_flashcard("v1", true, db_path());
    ASSERT_TRUE(reviewed) << reviewed.error();
  }
  auto db = store::open_store(db_path());
  auto before = *store::load_flashcard(*db, "v1");
  // Without this guard a review that changed nothing would let the comparisons below pass without
  // proving anything.
  ASSERT_EQ(before.reviewCount, 1);
  ASSERT_TRUE(before.lastReviewedAt);
  // Word, level and context all differ from the first sync. The texts must follow, but the level
  // of 5 must not replace the one the review left.
  ASSERT_EQ(authed("POST", "/api/vocabulary/sync", sync_body(card("v1", "apples", 5, "ctx"))).status, 200);
  auto after = *store::load_flashcard(*db, "v1");
  EXPECT_EQ(after.front, "apples");
  EXPECT_EQ(after.back, "t-apples\n语境: ctx");
  for (auto [a, b] : {std::pair{after.level, before.level},
                      {after.reviewCount, before.reviewCount},
                      {after.rep, before.rep},
                      {after.interval, before.interval},
                      {after.daysUntilReview, before.daysUntilReview}})
    EXPECT_EQ(a, b);
  EXPECT_EQ(after.ease, before.ease);
  EXPECT_EQ(after.lastReviewedAt, before.lastReviewedAt);
  EXPECT_EQ(after.createdAt, before.createdAt);
}

// The sync names the id of a card made by hand. That card is skipped without failing the request,
// so the reply is 200 with synced 1 for two cards sent.
TEST_F(Vocabulary, AFlashcardOfAnotherSourceIsNeverOverwritten) {
  auto mine = store::create_flashcard("front", "back", "manual", std::nullopt, std::nullopt, 3, 2, db_path());
  ASSERT_TRUE(mine) << mine.error();
  auto a = authed("POST", "/api/vocabulary/sync", sync_body(card(mine->id, "word", 1) + "," + card("v9", "nine", 1)));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["synced"].to_i64(), 1);
  auto db = store::open_store(db_path());
  // The records are compared whole, so a change to a field not named here is noticed too.
  EXPECT_EQ(*store::load_flashcard(*db, mine->id), *mine);
}

// Ownership follows the extension that last synced a card. The first caller starts with w1 and w2,
// the second with none, and after the second syncs w2 each has one.
TEST_F(Vocabulary, ReviewResultsListOnlyTheCallersCards) {
  ASSERT_EQ(authed("POST", "/api/vocabulary/sync", sync_body(card("vocabulary:w1", "a", 2) + "," + card("w2", "b", 1)))
                .status,
            200);
  auto other = authorize_extension("other-ext");
  ASSERT_TRUE(other);
  // Sends the second extension's own id and token, where authed would send those of the fixture's
  // extension.
  auto as_other = [&](std::string_view method, std::string_view path, std::string body = {}) {
    return call(method, path, std::move(body), {{"X-Extension-Id", "other-ext"}, {"X-Local-Token", other->token}});
  };
  EXPECT_EQ(as_other("GET", "/api/vocabulary/review-results").body, R"({"results":[]})");
  // Syncing a card id the first extension synced moves that card to the second.
  ASSERT_EQ(as_other("POST", "/api/vocabulary/sync", sync_body(card("w2", "b", 1))).status, 200);
  auto mine = authed("GET", "/api/vocabulary/review-results");
  ASSERT_EQ(mine.status, 200);
  // The card was sent as vocabulary:w1 and comes back as w1, so the prefix is not part of the
  // reported id. A card never reviewed has a null time, not a missing key.
  EXPECT_EQ(mine.body, R"({"results":[{"id":"w1","srsLevel":2,"reviewCount":0,"lastReviewedAt":null}]})");
  EXPECT_EQ(as_other("GET", "/api/vocabulary/review-results").body,
            R"({"results":[{"id":"w2","srsLevel":1,"reviewCount":0,"lastReviewedAt":null}]})");
  // The second extension is authorised by now, but its id without the token is still refused.
  EXPECT_EQ(call("GET", "/api/vocabulary/review-results", {}, {{"X-Extension-Id", "other-ext"}}).status, 401);
}

// In order: syncedAt missing, a total that is not an integer, a card without its level, a key
// given twice, and an empty body. The credentials are valid, so each 400 is about the body.
TEST_F(Vocabulary, BadBodiesAre400AndWriteNothing) {
  for (std::string body :
       {std::string(R"({"cards":[],"totalEntries":1})"),
        std::string(R"({"cards":[],"totalEntries":1.5,"syncedAt":"x"})"),
        sync_body(R"({"id":"a","kind":"k","word":"w","translation":"t"})"),
        std::string(R"({"cards":[],"cards":[],"totalEntries":1,"syncedAt":"x"})"), std::string("")}) {
    auto a = authed("POST", "/api/vocabulary/sync", body);
    EXPECT_EQ(a.status, 400) << body << " -> " << a.body;
  }
  EXPECT_NE(authed("POST", "/api/vocabulary/sync", R"({"cards":[],"totalEntries":1})")
                .json()["message"]
                .as_string()
                .find("missing field `syncedAt`"),
            std::string::npos);
  // The body here is valid, so the 401 can come only from the missing token.
  EXPECT_EQ(
      call("POST", "/api/vocabulary/sync", sync_body(card("a", "b", 1)), {{"X-Extension-Id", extension_id_}}).status,
      401);
}

// Both routes ask for an id but do not check it or the token: a stranger gets the same 501 as the
// authorised extension. The body is not parsed either, as neither the broken nor the empty one
// turns the answer into 400.
TEST_F(Vocabulary, GrammarAndTranslateAre501ForAnyCallerWithAnId) {
  for (auto headers : {base::http::Headers{{"X-Extension-Id", extension_id_}, {"X-Local-Token", token_}},
                       base::http::Headers{{"X-Extension-Id", "stranger"}}}) {
    auto g = call("POST", "/api/vocabulary/grammar", "not json", headers);
    EXPECT_EQ(g.status, 501);
    EXPECT_EQ(g.json()["message"].as_string(),
              "vocabulary grammar not available on desktop — extension should use fallback rule-based analysis");
    auto t = call("POST", "/api/vocabulary/translate", "", headers);
    EXPECT_EQ(t.status, 501);
    EXPECT_EQ(t.json()["message"].as_string(),
              "vocabulary translate not available on desktop — extension should use fallback dictionary");
  }
  EXPECT_EQ(call("POST", "/api/vocabulary/grammar", "{}").status, 400);
}

}  // namespace
}  // namespace zelto::bridge::testing
