/*
 * Records reading sessions and activities, and computes totals and averages over the sessions.
 * start_reading_session returns the id that the update and end calls need; updates in between
 * overwrite the counters. Times are written as offset-form text, and get_reading_stats compares
 * started_at with a start text in that form, so both sides must keep one format. The inserts and
 * the statistics share the user id "local" when none is given. Activities go to their own table
 * and do not enter the statistics.
 */
#include "store/domain/reading.h"

#include <sqlite3.h>

#include <vector>

#include "store/detail/try.h"
#include "store/ids.h"
#include "store/mappers.h"

namespace zelto::store {
Result<std::string> start_reading_session(const std::string& target_type, const std::string& target_id,
                                          const std::optional<std::string>& db_path, const OptText& user_id) {
  auto db = open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  std::string id = new_ulid();
  // One reading of the clock fills the start, creation and update times. ended_at is left out of
  // the insert; end_reading_session sets it.
  std::string now = now_offset_form();
  auto st = db->prepare(
      "INSERT INTO reading_sessions (id, user_id, target_type, target_id, started_at, "
      "duration_seconds, page_turns, annotation_count, dwell_hotspots_json, scroll_depth, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, 0, '[]', 0, ?6, ?7)");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, id));
  ZELTO_STORE_TRY(st->bind(2, user_id.value_or("local")));
  ZELTO_STORE_TRY(st->bind(3, target_type));
  ZELTO_STORE_TRY(st->bind(4, target_id));
  ZELTO_STORE_TRY(st->bind(5, now));
  ZELTO_STORE_TRY(st->bind(6, now));
  ZELTO_STORE_TRY(st->bind(7, now));
  ZELTO_STORE_TRY(st->run());
  return id;
}

// Given values replace the stored ones and are not added to them. With durationSeconds and
// scrollDepth present, the SET list becomes duration_seconds = ?1, scroll_depth = ?2, updated_at =
// ?3, and the id is ?4.
Status update_reading_session(const std::string& session_id, const ReadingProgress& in,
                              const std::optional<std::string>& db_path) {
  auto db = open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  std::string now = now_offset_form();
  // Only the given counters are assigned; the placeholders are numbered as they are added.
  std::string sets;
  std::vector<std::function<Status(Statement&, int)>> binds;
  auto add = [&](std::string_view column, std::function<Status(Statement&, int)> bind) {
    if (!sets.empty()) sets += ", ";
    // The size is read before the push, so the placeholder number equals the position its binder
    // will take, counted from 1.
    sets += std::string(column) + " = ?" + std::to_string(binds.size() + 1);
    binds.push_back(std::move(bind));
  };
  if (in.durationSeconds)
    add("duration_seconds", [v = *in.durationSeconds](Statement& s, int i) { return s.bind(i, v); });
  if (in.pageTurns) add("page_turns", [v = *in.pageTurns](Statement& s, int i) { return s.bind(i, v); });
  if (in.annotationCount)
    add("annotation_count", [v = *in.annotationCount](Statement& s, int i) { return s.bind(i, v); });
  if (in.dwellHotspotsJson)
    add("dwell_hotspots_json",
        [v = *in.dwellHotspotsJson](Statement& s, int i) { return s.bind(i, std::string_view(v)); });
  if (in.scrollDepth) add("scroll_depth", [v = *in.scrollDepth](Statement& s, int i) { return s.bind(i, v); });
  // Always added, which keeps the SET list non-empty when no counter is given. `now` is captured
  // by reference; it and `binds` outlive the statement, so the bound text views stay valid while
  // it runs.
  add("updated_at", [&now](Statement& s, int i) { return s.bind(i, std::string_view(now)); });
  int id_index = static_cast<int>(binds.size()) + 1;
  auto st = db->prepare("UPDATE reading_sessions SET " + sets + " WHERE id = ?" + std::to_string(id_index));
  if (!st) return std::unexpected(st.error());
  for (std::size_t i = 0; i < binds.size(); ++i) ZELTO_STORE_TRY(binds[i](*st, static_cast<int>(i) + 1));
  ZELTO_STORE_TRY(st->bind(id_index, session_id));
  // Success means only that the statement ran: a session id that matches no row changes nothing
  // and reports no error.
  return st->run();
}

// A second call moves the end time. duration_seconds is not derived from start and end; it stays
// at what the last update wrote.
Status end_reading_session(const std::string& session_id, const std::optional<std::string>& db_path) {
  auto db = open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  std::string now = now_offset_form();
  auto st = db->prepare("UPDATE reading_sessions SET ended_at = ?1, updated_at = ?2 WHERE id = ?3");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, now));
  ZELTO_STORE_TRY(st->bind(2, now));
  ZELTO_STORE_TRY(st->bind(3, session_id));
  return st->run();
}

Status log_reading_activity(const std::string& action, const std::string& target_type, const std::string& target_id,
                            std::optional<std::int64_t> duration_seconds, const OptText& metadata_json,
                            const std::optional<std::string>& db_path, const OptText& user_id) {
  auto db = open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  std::string id = new_ulid();
  std::string now = now_offset_form();
  auto st = db->prepare(
      "INSERT INTO user_activities (id, user_id, activity_date, action, target_type, target_id, "
      "duration_seconds, metadata_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "?7, ?8, ?9, ?10)");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, id));
  ZELTO_STORE_TRY(st->bind(2, user_id.value_or("local")));
  ZELTO_STORE_TRY(st->bind(3, now));
  ZELTO_STORE_TRY(st->bind(4, action));
  ZELTO_STORE_TRY(st->bind(5, target_type));
  ZELTO_STORE_TRY(st->bind(6, target_id));
  // NULL keeps an unknown duration apart from a measured 0.
  if (duration_seconds) {
    ZELTO_STORE_TRY(st->bind(7, *duration_seconds));
  } else {
    ZELTO_STORE_TRY(st->bind_null(7));
  }
  ZELTO_STORE_TRY(st->bind(8, metadata_json));
  ZELTO_STORE_TRY(st->bind(9, now));
  ZELTO_STORE_TRY(st->bind(10, now));
  return st->run();
}

Result<DesktopReadingStats> get_reading_stats(std::optional<std::int64_t> days,
                                              const std::optional<std::string>& db_path, const OptText& user_id) {
  auto db = open_local_db(db_path, Access::Read);
  if (!db) return std::unexpected(db.error());
  SysTime now = clock_now();
  // The window must be a representable span and its start a date the time texts can hold.
  constexpr __int128 kMaxSpanSeconds = 9223372036854775LL;
  constexpr __int128 kYear0 = -62167219200LL;        // 0000-01-01T00:00:00Z
  constexpr __int128 kYear9999End = 253402300799LL;  // 9999-12-31T23:59:59Z
  // 128-bit arithmetic lets a huge day count be rejected before it can overflow, since the largest
  // int64 times 86400 does not fit in 64 bits. An absent `days` means 30 days; 7 gives 604800
  // seconds.
  __int128 window = days ? static_cast<__int128>(*days) * 86400 : __int128{2592000};
  if (window > kMaxSpanSeconds || window < -kMaxSpanSeconds) {
    return std::unexpected(std::string("Invalid date range"));
  }
  auto now_secs = std::chrono::floor<std::chrono::seconds>(now);
  __int128 start_secs = static_cast<__int128>(now_secs.time_since_epoch().count()) - window;
  // A window can pass the first check and still start too early: 3,000,000 days are
  // 259,200,000,000 seconds, which reaches back beyond year 0. A negative count puts the start in
  // the future, where the year 9999 bound applies.
  if (start_secs < kYear0 || start_secs > kYear9999End) {
    return std::unexpected(std::string("Invalid date range"));
  }
  SysTime start = now - std::chrono::seconds(static_cast<std::int64_t>(window));
  std::string start_text = format_offset_form(start);

  // SUM and AVG are NULL over no rows, so COALESCE gives zeros to a user without sessions.
  // Sessions that have not ended count too: durations of 600 and 0 give a total of 600 and an
  // average of 300.
  auto st = db->prepare(
      "SELECT COUNT(*) AS total_sessions, COALESCE(SUM(duration_seconds), 0) AS total_duration, "
      "COALESCE(AVG(duration_seconds), 0) AS avg_duration, COALESCE(SUM(page_turns), 0) AS "
      "total_page_turns, COALESCE(SUM(annotation_count), 0) AS total_annotations, "
      "COALESCE(AVG(scroll_depth), 0) AS avg_scroll_depth FROM reading_sessions WHERE user_id = ?1 "
      "AND started_at >= ?2");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, user_id.value_or("local")));
  ZELTO_STORE_TRY(st->bind(2, start_text));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(kNoRows));
  // SQLite's SUM is an integer only while its non-NULL inputs all are. A stored fraction makes the
  // sum a real, which is reported as an error and not truncated.
  auto integer = [&](int i) -> Result<std::int64_t> {
    if (st->column_type(i) != SQLITE_INTEGER) return std::unexpected(column_type_error(*st, i));
    return st->column_int(i);
  };
  // With no sessions COALESCE returns the integer 0 where AVG would give a real, so both types are
  // accepted.
  auto real = [&](int i) -> double {
    return st->column_type(i) == SQLITE_INTEGER ? static_cast<double>(st->column_int(i)) : st->column_double(i);
  };
  DesktopReadingStats s;
  auto total = integer(0);
  if (!total) return std::unexpected(total.error());
  s.totalSessions = *total;
  auto duration = integer(1);
  if (!duration) return std::unexpected(duration.error());
  s.totalDuration = *duration;
  s.avgDuration = real(2);
  auto turns = integer(3);
  if (!turns) return std::unexpected(turns.error());
  s.totalPageTurns = *turns;
  auto notes = integer(4);
  if (!notes) return std::unexpected(notes.error());
  s.totalAnnotations = *notes;
  s.avgScrollDepth = real(5);
  return s;
}

}  // namespace zelto::store
