/*
 * Emits a flashcard reminder in the preferred hour when cards are due, at most once per clock
 * hour.
 */
#include "settings/reminder.h"

#include "store/domain/flashcards.h"
#include "store/records/forms.h"

namespace zelto::settings {

bool FlashcardReminder::tick(base::SystemTime now, const EmitEvent& emit) {
  std::lock_guard lock(mu_);
  auto config = store::get_flashcard_reminder_config(db_path_);
  if (!config.enabled) return false;
  const std::int64_t hours = base::unix_millis(now) / 3'600'000;
  // Keeps the result in 0..23 for times before 1970 too: -1 gives 23.
  const std::int64_t hour_of_day = ((hours % 24) + 24) % 24;
  if (hour_of_day != config.preferredHour) return false;
  if (fired_hour_ == hours) return false;
  auto due = store::get_due_flashcards_summary(db_path_);
  if (!due) return false;
  if (due->overdue == 0 && due->dueToday == 0) return false;
  std::string payload;
  store::due_flashcards_summary_to_json(*due, payload);
  // Set only when a reminder goes out, so a tick that found nothing due leaves later ticks of that
  // hour free to fire.
  fired_hour_ = hours;
  emit("flashcard-reminder-available", std::move(payload));
  return true;
}

}  // namespace zelto::settings
