#include "app/services/schedules.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "base/time.h"
#include "settings/feeds.h"
#include "settings/reminder.h"
#include "store/db.h"
#include "store/domain/flashcards.h"

namespace zelto::app::services {

namespace {

settings::EmitEvent emitter(const shell::AppHandle& app) {
  // A failed emit is ignored by every sender.
  return [app](std::string_view event, std::string payload) { app.emit(event, std::move(payload)); };
}

}  // namespace

// Each task runs once at start and then every period; the timer's ticks never overlap a run
// still going (the run holds its lock), and the reminder itself fires at most once an hour.

void spawn_flashcard_reminder(shell::AppHandle app) {
  if (!app) return;
  // The hourly tasks always work on the default database; without a data folder there is no
  // reminder, and nothing is reported.
  auto db_path = store::resolve_db_path(std::nullopt);
  if (!db_path) return;
  // Creates the configuration table when it is missing; the answer is not used here.
  (void)store::get_flashcard_reminder_config(*db_path);
  auto reminder = std::make_shared<settings::FlashcardReminder>(*db_path);
  auto tick = [app, reminder] { (void)reminder->tick(base::now(), emitter(app)); };
  app.runtime().spawn(tick);
  app.runtime().every(kSchedulePeriod, tick);
}

void spawn_feed_scheduler(shell::AppHandle app) {
  if (!app) return;
  auto running = std::make_shared<std::mutex>();
  auto pass = [app, running] {
    std::lock_guard lock(*running);
    auto db_path = store::resolve_db_path(std::nullopt);
    settings::Status done =
        db_path ? settings::run_feed_pass(*db_path, emitter(app)) : settings::Status(std::unexpected(db_path.error()));
    if (!done) std::fprintf(stderr, "[feed-scheduler] Error: %s\n", done.error().c_str());
  };
  app.runtime().spawn(pass);
  app.runtime().every(kSchedulePeriod, pass);
}

}  // namespace zelto::app::services
