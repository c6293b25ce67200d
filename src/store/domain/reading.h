// Reading sessions, the activity log and reading statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/db.h"
#include "store/records/types.h"

namespace zelto::store {

// The target type and id must be given, while the database path and the user may be absent. A
// failure comes back inside the Result in place of the text.
Result<std::string> start_reading_session(const std::string& target_type, const std::string& target_id,
                                          const std::optional<std::string>& db_path, const OptText& user_id);

// Every measure is optional, so a caller can report one without inventing values for the rest.
struct ReadingProgress {
  std::optional<std::int64_t> durationSeconds, pageTurns, annotationCount;
  OptText dwellHotspotsJson;
  std::optional<double> scrollDepth;
};
Status update_reading_session(const std::string& session_id, const ReadingProgress& in,
                              const std::optional<std::string>& db_path);
// Takes no ReadingProgress, so a caller's own figures go in through update_reading_session.
Status end_reading_session(const std::string& session_id, const std::optional<std::string>& db_path);
// Takes no session id: the entry names its target itself, and duration, metadata and user may be
// absent.
Status log_reading_activity(const std::string& action, const std::string& target_type, const std::string& target_id,
                            std::optional<std::int64_t> duration_seconds, const OptText& metadata_json,
                            const std::optional<std::string>& db_path, const OptText& user_id);
// Sessions of the user that started within the last `days` days (30 when absent).
Result<DesktopReadingStats> get_reading_stats(std::optional<std::int64_t> days,
                                              const std::optional<std::string>& db_path, const OptText& user_id);

}  // namespace zelto::store
