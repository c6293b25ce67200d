// The two hourly background tasks the setup step starts: the flashcard reminder and the feed
// poller. Each runs on the application's async runtime for the life of the process, untracked.
#pragma once

#include <chrono>

#include "shell/app_handle.h"

namespace zelto::app::services {

inline constexpr std::chrono::seconds kSchedulePeriod{3600};

// Answers nothing and reports no failure.
void spawn_flashcard_reminder(shell::AppHandle app);
void spawn_feed_scheduler(shell::AppHandle app);

}  // namespace zelto::app::services
