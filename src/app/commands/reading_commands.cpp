// Reading and flashcard commands: reading sessions and activity, flashcards and their reviews,
// and the flashcard reminder. Each wrapper decodes its keys in order and calls the operation of
// its name.
#include <algorithm>

#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"
#include "store/db.h"
#include "store/domain/flashcards.h"
#include "store/domain/reading.h"
#include "store/records/forms.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;
namespace st = zelto::store;

// The page size of flashcards and its bounds; the caps live in the command layer only, so
// the library export still reads every card.
constexpr std::uint64_t kDefaultFlashcardLimit = 18;
// Applied after the default, so the number of cards asked for stays within 1 to 100: a limit of 0
// becomes 1, 250 becomes 100, and a call without a limit keeps 18.
constexpr std::uint64_t kMaxFlashcardLimit = 100;

// Gives creating and reviewing the same JSON form for a card, so a caller can replace its copy of
// the card with either answer. The lambda holds no state, and a fresh one is made for each reply.
auto card_writer() {
  return [](const st::DesktopLocalFlashcardRecord& c, std::string& out) { st::record_to_json(c, out); };
}

// Shared by the reading and the updating of the reminder config, so both answer with the same
// form; a change of the form here reaches both commands.
auto config_writer() {
  return [](const st::DesktopFlashcardReminderConfig& c, std::string& out) {
    st::flashcard_reminder_config_to_json(c, out);
  };
}

// The front, back and source are read as plain text, the remaining keys as optionals. Absent
// optionals are handed on as they are: this wrapper picks no level or review delay of its own.
void invoke_create_flashcard(Invocation inv) {
  Decoder d(inv);
  auto front = d.text("front");
  auto back = d.text("back");
  auto source = d.text("source");
  auto source_type = d.opt_text("sourceType");
  auto source_id = d.opt_text("sourceId");
  auto level = d.opt_i64("level");
  auto days_until_review = d.opt_i64("daysUntilReview");
  auto db_path = d.opt_text("dbPath");
  // One check after the last read covers all the keys, because the decoder keeps the failure. It
  // has to stand before the store call, which would otherwise run on values that were never
  // properly decoded.
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv,
                st::create_flashcard(front, back, source, source_type, source_id, level, days_until_review, db_path),
                card_writer());
}

// The remembered flag is read with boolean, not opt_bool, so no default answer is chosen here for
// the user. The reply carries the card as the store returns it from the review.
void invoke_review_flashcard(Invocation inv) {
  Decoder d(inv);
  auto flashcard_id = d.text("flashcardId");
  auto remembered = d.boolean("remembered");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::review_flashcard(flashcard_id, remembered, db_path), card_writer());
}

// Resolves dbPath itself before the operation.
void invoke_list_flashcards(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  // The default is filled in before the check below, but it cannot hide a limit of the wrong type:
  // the decoder still holds that failure, and the call is rejected.
  auto limit = d.opt_u64("limit").value_or(kDefaultFlashcardLimit);
  if (!d.ok()) return reply::reject(inv, d.error());
  auto path = st::resolve_db_path(db_path);
  // A path that cannot be resolved is rejected in the same way as a bad key, so the caller sees
  // one kind of failure for both.
  if (!path) return reply::reject(inv, path.error());
  // The clamp works on the unsigned value and the cast comes after it. In the other order a limit
  // above the signed 64-bit range would turn negative and be raised to 1 instead of being cut to
  // 100.
  auto bounded = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit, 1, kMaxFlashcardLimit));
  reply::answer(inv, st::list_flashcards(*path, bounded),
                [](const std::vector<st::DesktopLocalFlashcardRecord>& cards, std::string& out) {
                  st::list_to_json(cards, out);
                });
}

// Each setting is an optional of its own, so a call may name just the ones it wants to pass; the
// missing ones reach the store as empty optionals, not as zero or false.
void invoke_update_flashcard_reminder_config(Invocation inv) {
  Decoder d(inv);
  auto frequency = d.opt_text("frequency");
  auto preferred_hour = d.opt_u32("preferredHour");
  auto max_cards_per_session = d.opt_u32("maxCardsPerSession");
  auto enabled = d.opt_bool("enabled");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(
      inv, st::update_flashcard_reminder_config(frequency, preferred_hour, max_cards_per_session, enabled, db_path),
      config_writer());
}

// Resolves dbPath itself before the operation.
void invoke_get_flashcard_reminder_config(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  auto path = st::resolve_db_path(db_path);
  if (!path) return reply::reject(inv, path.error());
  // The config is put into a Result explicitly so that reply::answer gets the same kind of
  // argument as from the other wrappers.
  reply::answer(inv, st::Result<st::DesktopFlashcardReminderConfig>(st::get_flashcard_reminder_config(*path)),
                config_writer());
}

// Resolves dbPath itself before the operation.
void invoke_get_due_flashcards_summary(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  auto path = st::resolve_db_path(db_path);
  if (!path) return reply::reject(inv, path.error());
  reply::answer(
      inv, st::get_due_flashcards_summary(*path),
      [](const st::DesktopDueFlashcardsSummary& s, std::string& out) { st::due_flashcards_summary_to_json(s, out); });
}

// The result goes out through answer_text, so it needs no JSON writer, unlike the commands that
// answer with a record.
void invoke_start_reading_session(Invocation inv) {
  Decoder d(inv);
  auto target_type = d.text("targetType");
  auto target_id = d.text("targetId");
  auto db_path = d.opt_text("dbPath");
  auto user_id = d.opt_text("userId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer_text(inv, st::start_reading_session(target_type, target_id, db_path, user_id));
}

void invoke_update_reading_session(Invocation inv) {
  Decoder d(inv);
  auto session_id = d.text("sessionId");
  // The progress values are gathered in one struct and cross to the store together. A key the call
  // leaves out stays an empty optional, which the store can tell from a reported 0.
  st::ReadingProgress in;
  in.durationSeconds = d.opt_i64("durationSeconds");
  in.pageTurns = d.opt_i64("pageTurns");
  in.annotationCount = d.opt_i64("annotationCount");
  in.dwellHotspotsJson = d.opt_text("dwellHotspotsJson");
  in.scrollDepth = d.opt_f64("scrollDepth");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  // No writer is passed, because this operation gives back no record to put into the reply.
  reply::answer(inv, st::update_reading_session(session_id, in, db_path));
}

void invoke_end_reading_session(Invocation inv) {
  Decoder d(inv);
  auto session_id = d.text("sessionId");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::end_reading_session(session_id, db_path));
}

void invoke_log_reading_activity(Invocation inv) {
  Decoder d(inv);
  auto action = d.text("action");
  auto target_type = d.text("targetType");
  auto target_id = d.text("targetId");
  auto duration_seconds = d.opt_i64("durationSeconds");
  auto metadata_json = d.opt_text("metadataJson");
  auto db_path = d.opt_text("dbPath");
  auto user_id = d.opt_text("userId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(
      inv, st::log_reading_activity(action, target_type, target_id, duration_seconds, metadata_json, db_path, user_id));
}

// The day count is passed on as an optional, with neither a default nor bounds set here, in
// contrast to the limit of the flashcard list.
void invoke_get_reading_stats(Invocation inv) {
  Decoder d(inv);
  auto days = d.opt_i64("days");
  auto db_path = d.opt_text("dbPath");
  auto user_id = d.opt_text("userId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::get_reading_stats(days, db_path, user_id),
                [](const st::DesktopReadingStats& s, std::string& out) { st::reading_stats_to_json(s, out); });
}

// The strings are the names callers use, so renaming one breaks them. A new wrapper needs a row
// here to be handed out with this family.
constexpr WrapperRow kRows[] = {
    {"start_reading_session", invoke_start_reading_session},
    {"update_reading_session", invoke_update_reading_session},
    {"end_reading_session", invoke_end_reading_session},
    {"log_reading_activity", invoke_log_reading_activity},
    {"get_reading_stats", invoke_get_reading_stats},
    {"create_flashcard", invoke_create_flashcard},
    {"list_flashcards", invoke_list_flashcards},
    {"review_flashcard", invoke_review_flashcard},
    {"get_due_flashcards_summary", invoke_get_due_flashcards_summary},
    {"get_flashcard_reminder_config", invoke_get_flashcard_reminder_config},
    {"update_flashcard_reminder_config", invoke_update_flashcard_reminder_config},
};

}  // namespace

// The span points into the constant table above, which has static storage, so it stays valid for
// the whole run and nothing is copied.
std::span<const WrapperRow> reading_wrappers() { return kRows; }

}  // namespace zelto::app
