// Reading sessions, the activity log and statistics on real database files.
#include <gtest/gtest.h>

#include "store/domain/reading.h"
#include "store/records/forms.h"
#include "store_test_util.h"

namespace zelto::store {
namespace {

using testing::exec_sql;
using testing::query_column;
using testing::ScratchDir;

// Follows one session through its life and reads the row back after each kind of change.
TEST(ReadingSessions, StartUpdateEnd) {
  ScratchDir dir;
  std::string path = dir.db();
  auto id = start_reading_session("PAPER", "p1", path, std::nullopt);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(id->size(), 26u);
  // The columns are joined into one string, so a single comparison checks the row. ended_at needs
  // coalesce, since one NULL would turn the whole expression into NULL. The last part is 1 when
  // the three timestamps are the same text.
  auto row = query_column(path,
                          "SELECT user_id || '|' || duration_seconds || '|' || page_turns || '|' || "
                          "annotation_count || '|' || dwell_hotspots_json || '|' || scroll_depth || '|' || "
                          "coalesce(ended_at, 'NULL') || '|' || (started_at = created_at AND "
                          "created_at = updated_at) FROM reading_sessions");
  EXPECT_EQ(row, std::vector<std::string>{"local|0|0|0|[]|0.0|NULL|1"});
  // Times are stored with the offset +00:00 rather than a Z, which matters wherever they are
  // compared as text.
  EXPECT_TRUE(query_column(path, "SELECT started_at FROM reading_sessions")[0].ends_with("+00:00"));

  // Just one field is set here, and the next update sets the others but not this one.
  ReadingProgress only_scroll;
  only_scroll.scrollDepth = 1.0;
  ASSERT_TRUE(update_reading_session(*id, only_scroll, path).has_value());
  ReadingProgress counters;
  counters.durationSeconds = 120;
  counters.pageTurns = 4;
  counters.dwellHotspotsJson = "[{\"block\":\"S1\"}]";
  ASSERT_TRUE(update_reading_session(*id, counters, path).has_value());
  // A field left unset in an update keeps its stored value: scroll_depth is still 1.0 from the
  // first update, and annotation_count, which neither update set, is still 0.
  EXPECT_EQ(query_column(path,
                         "SELECT duration_seconds || '|' || page_turns || '|' || annotation_count || '|' || "
                         "dwell_hotspots_json || '|' || scroll_depth FROM reading_sessions"),
            std::vector<std::string>{"120|4|0|[{\"block\":\"S1\"}]|1.0"});
  ASSERT_TRUE(end_reading_session(*id, path).has_value());
  EXPECT_NE(query_column(path, "SELECT ended_at FROM reading_sessions")[0], "NULL");
  // Unknown ids change nothing and succeed.
  EXPECT_TRUE(update_reading_session("nope", counters, path).has_value());
  EXPECT_TRUE(end_reading_session("nope", path).has_value());
}

TEST(ReadingActivities, StoresNullsAndOneTimestamp) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(log_reading_activity("open", "BOOK", "b1", std::nullopt, std::nullopt, path, "reader").has_value());
  // The unset duration and metadata must be stored as NULL, not as 0 or an empty text; coalesce
  // makes them visible in the joined string.
  EXPECT_EQ(query_column(path,
                         "SELECT user_id || '|' || coalesce(duration_seconds, 'NULL') || '|' || "
                         "coalesce(metadata_json, 'NULL') || '|' || (activity_date = created_at AND "
                         "created_at = updated_at) FROM user_activities"),
            std::vector<std::string>{"reader|NULL|NULL|1"});
}

TEST(ReadingStats, WindowsUsersAndEmptyTotals) {
  ScratchDir dir;
  std::string path = dir.db();
  // With no sessions to count, SQL's AVG gives NULL; the statistics must turn that into 0.0, as
  // the JSON below shows.
  auto empty = get_reading_stats(std::nullopt, path, std::nullopt);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  std::string json;
  reading_stats_to_json(*empty, json);
  EXPECT_EQ(json, R"({"totalSessions":0,"totalDuration":0,"avgDuration":0.0,"totalPageTurns":0,)"
                  R"("totalAnnotations":0,"avgScrollDepth":0.0})");

  auto a = start_reading_session("PAPER", "p1", path, std::nullopt);
  auto b = start_reading_session("PAPER", "p2", path, std::nullopt);
  // The values are positional: seconds, page turns, annotations, hotspots, scroll depth. Together
  // the two sessions give 120 seconds with a mean of 60, 6 page turns, 1 annotation and a mean
  // depth of (0.5 + 1.0) / 2 = 0.75.
  ReadingProgress pa{30, 2, 1, std::nullopt, 0.5};
  ReadingProgress pb{90, 4, 0, std::nullopt, 1.0};
  ASSERT_TRUE(update_reading_session(*a, pa, path).has_value());
  ASSERT_TRUE(update_reading_session(*b, pb, path).has_value());
  // This session belongs to another user, so it must not enter the default user's totals.
  ASSERT_TRUE(start_reading_session("PAPER", "p3", path, std::string("someone")).has_value());
  // A session from last year lies outside the default window.
  exec_sql(path,
           "INSERT INTO reading_sessions (id, user_id, target_type, target_id, started_at, "
           "duration_seconds, created_at, updated_at) VALUES ('old', 'local', 'PAPER', 'p0', "
           "'2000-01-01T00:00:00+00:00', 1000, 't', 't')");

  auto s = get_reading_stats(std::nullopt, path, std::nullopt);
  ASSERT_TRUE(s.has_value()) << s.error();
  // Of the four rows now stored, someone's session and the one dated 2000 are left out.
  EXPECT_EQ(s->totalSessions, 2);
  EXPECT_EQ(s->totalDuration, 120);
  EXPECT_DOUBLE_EQ(s->avgDuration, 60.0);
  EXPECT_EQ(s->totalPageTurns, 6);
  EXPECT_EQ(s->totalAnnotations, 1);
  EXPECT_DOUBLE_EQ(s->avgScrollDepth, 0.75);
  // 100000 days is over 270 years, so the row from 2000 now counts as well.
  EXPECT_EQ(get_reading_stats(100000, path, std::nullopt)->totalSessions, 3);
  // A window of zero days begins at the present moment, and the sessions started before it.
  EXPECT_EQ(get_reading_stats(0, path, std::nullopt)->totalSessions, 0);
  EXPECT_EQ(get_reading_stats(std::nullopt, path, std::string("someone"))->totalSessions, 1);
  // Counted in milliseconds, the first value is 8.64e18, which still fits in 64 bits, while the
  // other two are 1.728e19 in size and do not. They must end in an error, not in a wrapped date.
  for (std::int64_t days : {100000000000LL, 200000000000LL, -200000000000LL}) {
    auto bad = get_reading_stats(days, path, std::nullopt);
    ASSERT_FALSE(bad.has_value()) << days;
    EXPECT_EQ(bad.error(), "Invalid date range");
  }
}

}  // namespace
}  // namespace zelto::store
