/*
 * Stores flashcards, schedules their reviews, counts the due ones and keeps the reminder settings.
 * A review loads a card, passes it through a pure scheduling function and writes the result back
 * under one write lock. The due summary later adds the stored number of days to the card's last
 * review, or to its last change, and sorts the sum into UTC days. Reminder settings are written
 * first and then read back through a lenient reader that falls back to defaults instead of
 * reporting errors.
 */
#include "store/domain/flashcards.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/time.h"
#include "store/detail/try.h"
#include "store/ids.h"
#include "store/mappers.h"

namespace zelto::store {
namespace {

// Converting a double outside the int64 range is undefined behaviour, so such values are pinned to
// the limits and NaN becomes 0. The upper literal rounds to 2^63 as a double, one above the
// largest int64, which is why the test is >= and not >. Halves round away from zero: 2.5 gives 3.
std::int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

// Computes the next schedule in the style of SM-2 without touching the database. The card is taken
// by value, so the caller's copy stays unchanged, and the caller supplies the time.
DesktopLocalFlashcardRecord apply_review(DesktopLocalFlashcardRecord c, bool remembered,
                                         const std::string& reviewed_at) {
  // The two answers map to grades 4 and 1. Grade 4 gives k = 1 and a change of 0.1 - 0.10 * 1 = 0,
  // so ease stays put; grade 1 gives k = 4 and 0.1 - 0.16 * 4 = -0.54, so 2.5 drops to 1.96. Ease
  // is held at 1.3 or more both before and after the change.
  int q = remembered ? 4 : 1;
  double k = 5 - q;
  double e0 = std::max(c.ease, 1.3);
  double ease = std::max(0.1 - (0.02 * k + 0.08) * k + e0, 1.3);
  if (remembered) {
    // Uses rep before it is raised: the first success gives 1 day, the second 6, and later ones
    // multiply the last interval by ease, so 6 days at ease 2.5 become 15. Saturation keeps very
    // long intervals from overflowing.
    std::int64_t interval = c.rep == 0 ? 1 : c.rep == 1 ? 6 : round_saturating(ease * static_cast<double>(c.interval));
    c.rep += 1;
    c.interval = interval;
    c.daysUntilReview = interval;
    // Level moves one step per review and stops at 5 here; the branch below stops it at 1.
    c.level = std::clamp<std::int64_t>(c.level + 1, 1, 5);
  } else {
    // A lapse restarts the sequence: the next success gives 1 day again and the one after it 6,
    // whatever interval the card had reached. The lowered ease is kept, so later growth is slower.
    c.rep = 0;
    c.interval = 1;
    c.daysUntilReview = 1;
    c.level = std::max<std::int64_t>(c.level - 1, 1);
  }
  c.ease = ease;
  c.reviewCount += 1;
  c.lastReviewedAt = reviewed_at;
  c.updatedAt = reviewed_at;
  return c;
}

Result<DesktopLocalFlashcardRecord> create_flashcard(const std::string& front, const std::string& back,
                                                     const std::string& source, const OptText& source_type,
                                                     const OptText& source_id, std::optional<std::int64_t> level,
                                                     std::optional<std::int64_t> days_until_review,
                                                     const std::optional<std::string>& db_path) {
  auto db = open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  DesktopLocalFlashcardRecord c;
  c.id = new_ulid();
  c.createdAt = now_rfc3339();
  c.updatedAt = c.createdAt;
  c.front = front;
  c.back = back;
  c.source = source;
  c.sourceType = source_type;
  c.sourceId = source_id;
  // Absent or smaller values become level 1 and 0 days; no upper bound is applied. With 0 days the
  // card is due from its creation time, since it has no review yet.
  c.level = level && *level > 1 ? *level : 1;
  c.daysUntilReview = days_until_review && *days_until_review > 0 ? *days_until_review : 0;
  auto st = db->prepare(insert_sql<DesktopLocalFlashcardRecord>());
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(bind_record(*st, c));
  ZELTO_STORE_TRY(st->run());
  return c;
}

Result<std::vector<DesktopLocalFlashcardRecord>> list_flashcards(const std::string& path,
                                                                 std::optional<std::int64_t> limit) {
  auto db = open_store(path, Access::Read);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT " + record_columns<DesktopLocalFlashcardRecord>() +
                        " FROM flashcards ORDER BY updated_at DESC LIMIT ?1");
  if (!st) return std::unexpected(st.error());
  // SQLite treats a negative LIMIT as no limit, so an absent value returns the whole table through
  // the same statement.
  ZELTO_STORE_TRY(st->bind(1, limit ? *limit : std::int64_t{-1}));
  return collect_rows(*st, map_flashcard_row);
}

Result<DesktopLocalFlashcardRecord> load_flashcard(Connection& db, const std::string& id) {
  auto st =
      db.prepare("SELECT " + record_columns<DesktopLocalFlashcardRecord>() + " FROM flashcards WHERE id = ?1 LIMIT 1");
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(st->bind(1, id));
  return first_row(*st, map_flashcard_row);
}

Result<DesktopLocalFlashcardRecord> review_flashcard(const std::string& flashcard_id, bool remembered,
                                                     const std::optional<std::string>& db_path) {
  auto db = open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  DesktopLocalFlashcardRecord card;
  // Read and write in one transaction that takes the write lock first, so two reviews of one
  // card wait for each other instead of one overwriting the other.
  auto done = run_in_transaction(
      *db,
      [&]() -> Status {
        auto loaded = load_flashcard(*db, flashcard_id);
        if (!loaded) return std::unexpected(loaded.error());
        // The scheduling uses the row just read under the lock, so the review count and interval
        // build on the latest committed review.
        card = apply_review(std::move(*loaded), remembered, now_rfc3339());
        // Names only the columns a review changes, so front, back and source are left alone. The
        // numbers in the text must stay matched to the binds below, with ?1 as the id.
        auto st = db->prepare(
            "UPDATE flashcards SET level = ?2, days_until_review = ?3, review_count = ?4, "
            "last_reviewed_at = ?5, ease = ?6, rep = ?7, interval = ?8, updated_at = ?9 WHERE id = ?1");
        if (!st) return std::unexpected(st.error());
        ZELTO_STORE_TRY(st->bind(1, card.id));
        ZELTO_STORE_TRY(st->bind(2, card.level));
        ZELTO_STORE_TRY(st->bind(3, card.daysUntilReview));
        ZELTO_STORE_TRY(st->bind(4, card.reviewCount));
        ZELTO_STORE_TRY(st->bind(5, card.lastReviewedAt));
        ZELTO_STORE_TRY(st->bind(6, card.ease));
        ZELTO_STORE_TRY(st->bind(7, card.rep));
        ZELTO_STORE_TRY(st->bind(8, card.interval));
        ZELTO_STORE_TRY(st->bind(9, card.updatedAt));
        return st->run();
      },
      TxnMode::Immediate);
  if (!done) return std::unexpected(done.error());
  return card;
}

// INSERT OR REPLACE removes a conflicting row and inserts the given one, so the record has to be
// complete: old column values are not merged in. It opens no transaction, which lets promotion and
// bulk replacement call it inside theirs.
Status upsert_flashcard(Connection& db, const DesktopLocalFlashcardRecord& card) {
  auto st = db.prepare(insert_sql<DesktopLocalFlashcardRecord>("INSERT OR REPLACE"));
  if (!st) return std::unexpected(st.error());
  ZELTO_STORE_TRY(bind_record(*st, card));
  return st->run();
}

// Call this inside a transaction: the table is emptied first, and without a rollback a failed
// insert would leave only part of the new set. An empty list clears the table.
Status store_replace_flashcards(Connection& db, const std::vector<DesktopLocalFlashcardRecord>& cards) {
  ZELTO_STORE_TRY(db.exec("DELETE FROM flashcards"));
  for (const auto& c : cards) ZELTO_STORE_TRY(upsert_flashcard(db, c));
  return {};
}

// Supplies the transaction the overload above needs, so the old cards survive if any insert fails.
Status store_replace_flashcards(const std::string& path, const std::vector<DesktopLocalFlashcardRecord>& cards) {
  auto db = open_store(path);
  if (!db) return std::unexpected(db.error());
  return run_in_transaction(*db, [&]() -> Status { return store_replace_flashcards(*db, cards); });
}

Result<DesktopFlashcardReminderConfig> update_flashcard_reminder_config(
    const OptText& frequency, std::optional<std::uint32_t> preferred_hour,
    std::optional<std::uint32_t> max_cards_per_session, std::optional<bool> enabled,
    const std::optional<std::string>& db_path) {
  // Resolved once, so that the write and the read-back below use the same file.
  auto path = resolve_db_path(db_path);
  if (!path) return std::unexpected(path.error());
  {
    auto db = open_store(*path);
    if (!db) return std::unexpected(db.error());
    std::string now = now_offset_form();
    // The count chooses between UPDATE and INSERT, so repeated calls change the local user's row
    // instead of adding more.
    std::int64_t count = 0;
    if (auto st = db->prepare("SELECT COUNT(*) FROM flashcard_reminder_config WHERE user_id = 'local'")) {
      if (auto row = st->step(); row && *row) count = st->column_int(0);
    }
    // Absent arguments take fixed defaults, not the stored values: passing only an hour of 7
    // writes "daily", 7, 20 and enabled.
    std::string freq = frequency.value_or("daily");
    std::int64_t hour = preferred_hour.value_or(9);
    std::int64_t max_cards = max_cards_per_session.value_or(20);
    std::int64_t on = enabled.value_or(true) ? 1 : 0;
    if (count > 0) {
      auto st = db->prepare(
          "UPDATE flashcard_reminder_config SET frequency = ?1, preferred_hour = ?2, "
          "max_cards_per_session = ?3, enabled = ?4, updated_at = ?5 WHERE user_id = 'local'");
      if (!st) return std::unexpected(st.error());
      ZELTO_STORE_TRY(st->bind(1, freq));
      ZELTO_STORE_TRY(st->bind(2, hour));
      ZELTO_STORE_TRY(st->bind(3, max_cards));
      ZELTO_STORE_TRY(st->bind(4, on));
      ZELTO_STORE_TRY(st->bind(5, now));
      ZELTO_STORE_TRY(st->run());
    } else {
      auto st = db->prepare(
          "INSERT INTO flashcard_reminder_config (id, user_id, frequency, preferred_hour, "
          "max_cards_per_session, enabled, created_at, updated_at) VALUES (?1, 'local', ?2, ?3, ?4, "
          "?5, ?6, ?7)");
      if (!st) return std::unexpected(st.error());
      ZELTO_STORE_TRY(st->bind(1, new_ulid()));
      ZELTO_STORE_TRY(st->bind(2, freq));
      ZELTO_STORE_TRY(st->bind(3, hour));
      ZELTO_STORE_TRY(st->bind(4, max_cards));
      ZELTO_STORE_TRY(st->bind(5, on));
      ZELTO_STORE_TRY(st->bind(6, now));
      ZELTO_STORE_TRY(st->bind(7, now));
      ZELTO_STORE_TRY(st->run());
    }
  }
  // The block above has closed its connection by now; the reader opens its own. The caller gets
  // what the file holds, not an echo of the arguments.
  return get_flashcard_reminder_config(*path);
}

// Reports no errors: a store that cannot be opened, a failed query or a missing row all give the
// default settings.
DesktopFlashcardReminderConfig get_flashcard_reminder_config(const std::string& path) {
  DesktopFlashcardReminderConfig cfg;
  auto db = open_store(path, Access::Read);
  if (!db) return cfg;
  auto st = db->prepare(
      "SELECT frequency, preferred_hour, max_cards_per_session, enabled FROM "
      "flashcard_reminder_config LIMIT 1");
  if (!st) return cfg;
  auto row = st->step();
  if (!row || !*row) return cfg;
  // Checks the stored type and range before narrowing, because a plain cast would wrap: -1 would
  // turn into 4294967295. Such a value yields the fallback instead, so an hour of -1 reads as 9.
  auto u32 = [&](int i, std::uint32_t fallback) -> std::uint32_t {
    if (st->column_type(i) != SQLITE_INTEGER) return fallback;
    std::int64_t v = st->column_int(i);
    return v >= 0 && v <= 4294967295LL ? static_cast<std::uint32_t>(v) : fallback;
  };
  if (st->column_type(0) == SQLITE_TEXT) {
    std::string f = st->column_text(0);
    // Text that is not valid UTF-8 is dropped and the default frequency stays.
    if (!utf8_error(f)) cfg.frequency = std::move(f);
  }
  cfg.preferredHour = u32(1, 9);
  cfg.maxCardsPerSession = u32(2, 20);
  if (st->column_type(3) == SQLITE_INTEGER) cfg.enabled = st->column_int(3) != 0;
  return cfg;
}

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// A card's base time in milliseconds: its last review (RFC 3339, any offset), else its last
// change in RFC 3339 or in SQLite's datetime text (UTC), else now.
std::int64_t base_time_ms(const Statement& st, std::int64_t now_ms) {
  // Columns 2 and 3 are last_reviewed_at and updated_at in the summary's SELECT, so changing that
  // column order means changing this function. A last review that does not parse falls through to
  // the last change.
  if (st.column_type(2) == SQLITE_TEXT)
    if (auto t = base::parse_rfc3339(st.column_text(2))) return base::unix_millis(*t);
  if (st.column_type(3) == SQLITE_TEXT) {
    std::string updated = st.column_text(3);
    if (auto t = base::parse_rfc3339(updated)) return base::unix_millis(*t);
    // "YYYY-MM-DD HH:MM:SS" exactly.
    if (updated.size() == 19 && updated[10] == ' ')
      if (auto t = base::parse_rfc3339(updated.substr(0, 10) + "T" + updated.substr(11) + "Z"))
        return base::unix_millis(*t);
  }
  return now_ms;
}

// Rounds toward minus infinity, where C++ division rounds toward zero. This puts times before 1970
// in the right day: -1 ms divided by a day gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Each due card is counted once, by the UTC day of its due time: before today is overdue,
// today is due today (also later today), tomorrow is due tomorrow; the total is the first two.
Result<DesktopDueFlashcardsSummary> get_due_flashcards_summary(const std::string& path) {
  auto db = open_store(path, Access::Read);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT id, days_until_review, last_reviewed_at, updated_at, created_at FROM flashcards");
  if (!st) return std::unexpected(st.error());
  // The clock is read once, so all cards are measured against the same day boundaries even if
  // midnight passes during the scan.
  const std::int64_t now_ms = base::unix_millis(clock_now());
  const std::int64_t today_start = floor_div(now_ms, kDayMs) * kDayMs;
  const std::int64_t tomorrow_start = today_start + kDayMs;
  const std::int64_t day_after_start = tomorrow_start + kDayMs;
  DesktopDueFlashcardsSummary s;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // A value that is not an integer counts as 0 days, making the card due at its base time.
    std::int64_t days = st->column_type(1) == SQLITE_INTEGER ? st->column_int(1) : 0;
    days = std::clamp<std::int64_t>(days, -1'000'000, 1'000'000);  // keeps the sum in range
    // A card reviewed at 23:00 UTC yesterday with 1 day to wait falls at 23:00 today and counts as
    // due today, even in the morning. The clamp above limits the added span to 8.64e13 ms, far
    // inside int64.
    std::int64_t due = base_time_ms(*st, now_ms) + days * kDayMs;
    if (due < today_start) {
      ++s.overdue;
    } else if (due < tomorrow_start) {
      // Each boundary belongs to the later day: a due time of exactly midnight tonight counts as
      // tomorrow. Cards due after tomorrow enter no counter.
      ++s.dueToday;
    } else if (due < day_after_start) {
      ++s.dueTomorrow;
    }
  }
  s.totalDue = s.overdue + s.dueToday;
  return s;
}

}  // namespace zelto::store
