// Flashcards on real database files: the review schedule over grade sequences, creation
// bounds, wholesale replace and the reminder configuration.
#include <gtest/gtest.h>

#include <thread>

#include "store/domain/flashcards.h"
#include "store/records/forms.h"
#include "store_test_util.h"

namespace zelto::store {
namespace {

using testing::error_of;
using testing::exec_sql;
using testing::query_column;
using testing::query_int;
using testing::ScratchDir;

// The grade to give and the state expected after it. The fields from interval to ease describe the
// card once the review has been applied.
struct Step {
  bool remembered;
  std::int64_t interval, rep, level;
  double ease;
};

struct Schedule {
  const char* name;
  DesktopLocalFlashcardRecord start;
  // Applied in order to one card, so a wrong value early on also shifts the later steps.
  std::vector<Step> steps;
};

// The defaults are those of a card that was never reviewed; the schedules override single values
// to start from unusual restored states.
DesktopLocalFlashcardRecord card(std::int64_t level = 1, double ease = 2.5, std::int64_t rep = 0,
                                 std::int64_t interval = 0) {
  DesktopLocalFlashcardRecord c;
  c.id = "card";
  c.front = "q";
  c.back = "a";
  c.source = "s";
  c.level = level;
  c.ease = ease;
  c.rep = rep;
  c.interval = interval;
  c.createdAt = c.updatedAt = "2024-01-01T00:00:00Z";
  return c;
}

TEST(ReviewSchedule, FollowsTheGradeSequences) {
  // One lapse takes 0.54 off the ease: 0.02 * 4 + 0.08 is 0.16, times 4 is 0.64, and 0.1 - 0.64 is
  // -0.54. So 2.5 becomes 1.96 and then 1.42; a third lapse would give 0.88 and is held at the
  // floor of 1.3.
  const double forgot1 = std::max(0.1 - (0.02 * 4 + 0.08) * 4 + 2.5, 1.3);
  const double forgot2 = std::max(0.1 - (0.02 * 4 + 0.08) * 4 + forgot1, 1.3);
  // Remembered cards get 1 day, then 6, then the last interval times the ease, rounded: 6 * 2.5 =
  // 15, 37.5 gives 38, 95, and 237.5 gives 238. After a lapse 6 * 1.96 = 11.76 gives 12. A lapse
  // resets rep to 0 and the interval to 1. Levels move by one between 1 and 5, but the cap acts on
  // the way up: 9 forgotten is 8, and remembered from there is 5. A restored interval of 0 stays
  // 0, since it is multiplied.
  const Schedule schedules[] = {
      {"remembered six times",
       card(),
       {{true, 1, 1, 2, 2.5},
        {true, 6, 2, 3, 2.5},
        {true, 15, 3, 4, 2.5},
        {true, 38, 4, 5, 2.5},
        {true, 95, 5, 5, 2.5},
        {true, 238, 6, 5, 2.5}}},
      {"forgotten three times",
       card(),
       {{false, 1, 0, 1, forgot1}, {false, 1, 0, 1, forgot2}, {false, 1, 0, 1, 1.3}, {false, 1, 0, 1, 1.3}}},
      {"lapse after progress",
       card(),
       {{true, 1, 1, 2, 2.5},
        {true, 6, 2, 3, 2.5},
        {false, 1, 0, 2, forgot1},
        {true, 1, 1, 3, forgot1},
        {true, 6, 2, 4, forgot1},
        {true, 12, 3, 5, forgot1}}},
      {"restored ease below the floor", card(1, 1.0), {{true, 1, 1, 2, 1.3}}},
      {"restored rep without interval", card(1, 2.5, 2, 0), {{true, 0, 3, 2, 2.5}}},
      {"level above the cap", card(9), {{false, 1, 0, 8, forgot1}, {true, 1, 1, 5, forgot1}}},
  };
  for (const auto& s : schedules) {
    auto c = s.start;
    std::int64_t reviews = 0;
    for (const auto& step : s.steps) {
      // The result becomes the next input. The review time is passed in, so the outcome does not
      // depend on the clock.
      c = apply_review(c, step.remembered, "2024-06-01T00:00:00Z");
      ++reviews;
      EXPECT_EQ(c.interval, step.interval) << s.name << " review " << reviews;
      EXPECT_EQ(c.daysUntilReview, step.interval) << s.name;
      EXPECT_EQ(c.rep, step.rep) << s.name;
      EXPECT_EQ(c.level, step.level) << s.name;
      EXPECT_DOUBLE_EQ(c.ease, step.ease) << s.name;
      // Counts both kinds of grade, unlike rep, which starts again after a lapse.
      EXPECT_EQ(c.reviewCount, reviews) << s.name;
      EXPECT_EQ(c.lastReviewedAt, std::optional<std::string>("2024-06-01T00:00:00Z"));
    }
  }
  // Pins the formula to plain numbers, so the expected values above are not just the same
  // arithmetic repeated.
  EXPECT_DOUBLE_EQ(forgot1, 1.96);
  // Two rounded subtractions need not land exactly on the double nearest to 1.42, hence the
  // tolerance.
  EXPECT_NEAR(forgot2, 1.42, 1e-12);
}

TEST(Flashcards, CreateReviewAndList) {
  ScratchDir dir;
  std::string path = dir.db();
  // Level 0 and -2 days lie below the allowed range and are raised to 1 and 0.
  auto made = create_flashcard("front", "back", "manual", std::nullopt, std::nullopt, 0, -2, path);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->level, 1);
  EXPECT_EQ(made->daysUntilReview, 0);
  EXPECT_EQ(made->createdAt, made->updatedAt);
  // Creation has no upper cap on the level: 9 is kept, although a remembered review would bring it
  // down to 5.
  EXPECT_EQ(create_flashcard("f", "b", "s", "T", "I", 9, 4, path)->level, 9);

  // Three good grades follow the first schedule above, ending at interval 15, rep 3 and level 4
  // after 3 reviews.
  for (bool remembered : {true, true, true}) {
    auto r = review_flashcard(made->id, remembered, path);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  auto stored = query_column(path,
                             "SELECT interval || ' ' || rep || ' ' || level || ' ' || review_count "
                             "FROM flashcards WHERE id = '" +
                                 made->id + "'");
  EXPECT_EQ(stored, std::vector<std::string>{"15 3 4 3"});
  auto listed = list_flashcards(path, 1);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).id, made->id);  // the review made it the most recently updated
  EXPECT_EQ(list_flashcards(path, std::nullopt)->size(), 2u);

  auto missing = review_flashcard("nope", true, path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Query returned no rows");
}

// A review reads the card, computes and writes it back. If two threads read the same state, one
// review would overwrite the other, and the final count would fall short of 4 * 5 = 20.
TEST(Flashcards, ConcurrentReviewsOfOneCardAreAllCounted) {
  ScratchDir dir;
  std::string path = dir.db();
  auto made = create_flashcard("f", "b", "s", std::nullopt, std::nullopt, std::nullopt, std::nullopt, path);
  ASSERT_TRUE(made.has_value());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        // Failed calls are counted apart, so an error is not mistaken for a lost update.
        if (!review_flashcard(made->id, true, path)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(query_int(path, "SELECT review_count FROM flashcards"), 20);
}

TEST(Flashcards, RowFallbacksAndFailures) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  // SQLite keeps text that cannot be converted, even in a numeric column, so these values really
  // reach the row reader as text. The level is left out and takes the column's default.
  exec_sql(path,
           "INSERT INTO flashcards (id, front, back, source, ease, rep, interval, created_at, "
           "updated_at) VALUES ('f', 'q', 'a', 's', 'soft', 'x', 'y', 'c', 'u')");
  auto c = list_flashcards(path, 18);
  ASSERT_TRUE(c.has_value()) << c.error();
  // Unreadable ease and rep fall back to the values of a new card.
  EXPECT_EQ(c->at(0).ease, 2.5);
  EXPECT_EQ(c->at(0).rep, 0);
  exec_sql(path, "UPDATE flashcards SET ease = 3, level = 'high'");
  // Level has no such fallback: one row with text there fails the whole list and not just that
  // row.
  EXPECT_EQ(error_of(list_flashcards(path, 18)), "Invalid column type Text at index: 6, name: level");
  // The level is repaired first, because otherwise the list would fail before the ease could be
  // checked.
  exec_sql(path, "UPDATE flashcards SET level = 1");
  EXPECT_EQ(list_flashcards(path, 18)->at(0).ease, 3.0);
}

TEST(Flashcards, ReplaceIsAllOrNothing) {
  ScratchDir dir;
  std::string path = dir.db();
  auto a = card();
  a.id = "a";
  ASSERT_TRUE(store_replace_flashcards(path, {a}).has_value());
  // Row b goes in and the next one is refused, so the failure comes midway. ABORT undoes just its
  // own statement; bringing back card a and removing b takes a rollback of the whole replace.
  exec_sql(path,
           "CREATE TRIGGER refuse BEFORE INSERT ON flashcards WHEN NEW.id = 'bad' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto b = card(), bad = card();
  b.id = "b";
  bad.id = "bad";
  auto r = store_replace_flashcards(path, {b, bad});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "refused");
  EXPECT_EQ(query_column(path, "SELECT id FROM flashcards"), std::vector<std::string>{"a"});
  // An empty list is a valid replacement and clears the table.
  ASSERT_TRUE(store_replace_flashcards(path, {}).has_value());
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM flashcards"), 0);
}

TEST(ReminderConfig, DefaultsSavesAndReadsBack) {
  ScratchDir dir;
  std::string path = dir.db("later.sqlite");
  std::string json;
  // No schema call comes before this read, so a new file has to yield the defaults.
  flashcard_reminder_config_to_json(get_flashcard_reminder_config(path), json);
  EXPECT_EQ(json, R"({"frequency":"daily","preferredHour":9,"maxCardsPerSession":20,"enabled":true})");
  EXPECT_EQ(get_flashcard_reminder_config((dir.path() / "no" / "such" / "x.sqlite").string()),
            DesktopFlashcardReminderConfig{});

  auto saved = update_flashcard_reminder_config("weekly", 25u, 5u, std::nullopt, path);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, (DesktopFlashcardReminderConfig{"weekly", 25, 5, true}));
  // Kept for the comparison after the second save, which must update the same row: a new row would
  // change the id, the creation time or the number of results.
  auto first = query_column(path, "SELECT id || ' ' || created_at FROM flashcard_reminder_config");
  // Absent values write the defaults, not what was stored before.
  auto again = update_flashcard_reminder_config(std::nullopt, std::nullopt, std::nullopt, false, path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (DesktopFlashcardReminderConfig{"daily", 9, 20, false}));
  EXPECT_EQ(query_column(path, "SELECT id || ' ' || created_at FROM flashcard_reminder_config"), first);
  EXPECT_TRUE(query_column(path, "SELECT updated_at FROM flashcard_reminder_config")[0].ends_with("+00:00"));
}

TEST(DueSummary, CountsByUtcDay) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  // A card falls due at its last review plus its days. The first one was reviewed 5 days ago with
  // 1 day to wait, so it is 4 days late. SQLite's now is UTC, matching the day the summary counts
  // by.
  exec_sql(path,
           "INSERT INTO flashcards (id, front, back, source, days_until_review, last_reviewed_at, "
           "created_at, updated_at) VALUES "
           "('overdue', 'q', 'a', 's', 1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-5 days'), 'c', 'u'),"
           "('today', 'q', 'a', 's', 0, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'c', 'u'),"
           "('tomorrow', 'q', 'a', 's', 1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'c', 'u'),"
           "('later', 'q', 'a', 's', 30, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'c', 'u')");
  auto s = get_due_flashcards_summary(path);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->overdue, 1u);
  EXPECT_EQ(s->dueToday, 1u);
  EXPECT_EQ(s->dueTomorrow, 1u);
  // Overdue and today are added up; tomorrow's card is not part of the total.
  EXPECT_EQ(s->totalDue, 2u);
}

}  // namespace
}  // namespace zelto::store
