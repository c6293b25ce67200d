#include "app/services/schedules.h"

#include "store/db.h"
#include "store/domain/flashcards.h"

namespace zelto::app::services {

// The ticks are empty until desktop settings and schedules are in this build: the reminder
// announces due cards through the reminder configuration and the due summary, the poller fills
// the feed tables. The timers already run with their real period, so filling a tick in changes
// nothing else.

void spawn_flashcard_reminder(shell::AppHandle app) {
  if (!app) return;
  // The hourly tasks always work on the default database; without a data folder there is no
  // reminder, and nothing is reported.
  auto db_path = store::resolve_db_path(std::nullopt);
  if (!db_path) return;
  // Creates the configuration table when it is missing; the answer is not used here.
  (void)store::get_flashcard_reminder_config(*db_path);
  app.runtime().every(kSchedulePeriod, [app] { (void)app; });
}

void spawn_feed_scheduler(shell::AppHandle app) {
  if (!app) return;
  app.runtime().every(kSchedulePeriod, [app] { (void)app; });
}

}  // namespace zelto::app::services
