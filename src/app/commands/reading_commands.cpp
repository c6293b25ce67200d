// Reading and flashcard commands: reading sessions and activity, flashcards and their reviews,
// and the flashcard reminder. Each wrapper decodes its keys in order and calls the operation of
// its name.
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;

constexpr std::string_view kStore = "local store";
constexpr std::string_view kSchedules = "desktop settings and schedules";

// The list size the command layer supplies for flashcards.
constexpr std::uint64_t kDefaultFlashcardLimit = 18;

void invoke_create_flashcard(Invocation inv) {
  Decoder d(inv);
  auto front = d.text("front");
  auto back = d.text("back");
  auto source = d.text("source");
  auto source_type = d.opt_text("sourceType");
  auto source_id = d.opt_text("sourceId");
  [[maybe_unused]] auto level = d.opt_i64("level");
  [[maybe_unused]] auto days_until_review = d.opt_i64("daysUntilReview");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_review_flashcard(Invocation inv) {
  Decoder d(inv);
  auto flashcard_id = d.text("flashcardId");
  [[maybe_unused]] auto remembered = d.boolean("remembered");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

// Resolves dbPath itself before the operation.
void invoke_list_flashcards(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  [[maybe_unused]] auto limit = d.opt_u64("limit").value_or(kDefaultFlashcardLimit);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_update_flashcard_reminder_config(Invocation inv) {
  Decoder d(inv);
  auto frequency = d.opt_text("frequency");
  [[maybe_unused]] auto preferred_hour = d.opt_u32("preferredHour");
  [[maybe_unused]] auto max_cards_per_session = d.opt_u32("maxCardsPerSession");
  [[maybe_unused]] auto enabled = d.opt_bool("enabled");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

// Resolves dbPath itself before the operation.
void invoke_get_flashcard_reminder_config(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kSchedules);
}

// Resolves dbPath itself before the operation.
void invoke_get_due_flashcards_summary(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kSchedules);
}

void invoke_start_reading_session(Invocation inv) {
  Decoder d(inv);
  auto target_type = d.text("targetType");
  auto target_id = d.text("targetId");
  auto db_path = d.opt_text("dbPath");
  auto user_id = d.opt_text("userId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_update_reading_session(Invocation inv) {
  Decoder d(inv);
  auto session_id = d.text("sessionId");
  [[maybe_unused]] auto duration_seconds = d.opt_i64("durationSeconds");
  [[maybe_unused]] auto page_turns = d.opt_i64("pageTurns");
  [[maybe_unused]] auto annotation_count = d.opt_i64("annotationCount");
  auto dwell_hotspots_json = d.opt_text("dwellHotspotsJson");
  [[maybe_unused]] auto scroll_depth = d.opt_f64("scrollDepth");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_end_reading_session(Invocation inv) {
  Decoder d(inv);
  auto session_id = d.text("sessionId");
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_log_reading_activity(Invocation inv) {
  Decoder d(inv);
  auto action = d.text("action");
  auto target_type = d.text("targetType");
  auto target_id = d.text("targetId");
  [[maybe_unused]] auto duration_seconds = d.opt_i64("durationSeconds");
  auto metadata_json = d.opt_text("metadataJson");
  auto db_path = d.opt_text("dbPath");
  auto user_id = d.opt_text("userId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

void invoke_get_reading_stats(Invocation inv) {
  Decoder d(inv);
  [[maybe_unused]] auto days = d.opt_i64("days");
  auto db_path = d.opt_text("dbPath");
  auto user_id = d.opt_text("userId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kStore);
}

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

std::span<const WrapperRow> reading_wrappers() { return kRows; }

}  // namespace zelto::app
