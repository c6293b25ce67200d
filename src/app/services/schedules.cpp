#include "app/services/schedules.h"

namespace zelto::app::services {

// The ticks are empty until desktop settings and schedules are in this build: the reminder
// needs the reminder configuration and the due summary, the poller the feed tables. The
// timers already run with their real period, so replacing a tick changes nothing else.

void spawn_flashcard_reminder(shell::AppHandle app) {
  if (!app) return;
  app.runtime().every(kSchedulePeriod, [app] { (void)app; });
}

void spawn_feed_scheduler(shell::AppHandle app) {
  if (!app) return;
  app.runtime().every(kSchedulePeriod, [app] { (void)app; });
}

}  // namespace zelto::app::services
