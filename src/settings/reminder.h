// The flashcard reminder: once an hour, when reminders are on and the UTC hour is the configured
// one, the due cards of the default database are counted and, when some are overdue or due
// today, the page is sent "flashcard-reminder-available" with the counts.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/time.h"

namespace zelto::settings {

// Sends one event (name, compact JSON payload); failures are the sender's to ignore.
using EmitEvent = std::function<void(std::string_view event, std::string payload_json)>;

class FlashcardReminder {
 public:
  explicit FlashcardReminder(std::string db_path) : db_path_(std::move(db_path)) {}
  // One check at `now`. Fires at most once per UTC hour, however many ticks fall into it (the
  // start-up tick and the first timer tick among them). True when it sent the event.
  bool tick(base::SystemTime now, const EmitEvent& emit);

 private:
  std::string db_path_;
  std::mutex mu_;
  std::optional<std::int64_t> fired_hour_;  // hours since the epoch of the last event
};

}  // namespace zelto::settings
