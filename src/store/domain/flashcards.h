// Flashcards, their review schedule (a two-grade SM-2) and the reminder configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/records/types.h"

namespace zelto::store {

Result<DesktopLocalFlashcardRecord> create_flashcard(const std::string& front, const std::string& back,
                                                     const std::string& source, const OptText& source_type,
                                                     const OptText& source_id, std::optional<std::int64_t> level,
                                                     std::optional<std::int64_t> days_until_review,
                                                     const std::optional<std::string>& db_path);
// Most recently updated first. `limit` absent lists every card: the command wrapper applies
// the page size and its bounds, the library export needs all of them.
Result<std::vector<DesktopLocalFlashcardRecord>> list_flashcards(const std::string& path,
                                                                 std::optional<std::int64_t> limit);
Result<DesktopLocalFlashcardRecord> review_flashcard(const std::string& flashcard_id, bool remembered,
                                                     const std::optional<std::string>& db_path);
Result<DesktopLocalFlashcardRecord> load_flashcard(Connection& db, const std::string& flashcard_id);
Status upsert_flashcard(Connection& db, const DesktopLocalFlashcardRecord& card);
Status store_replace_flashcards(const std::string& path, const std::vector<DesktopLocalFlashcardRecord>& cards);
// On the caller's connection and transaction.
Status store_replace_flashcards(Connection& db, const std::vector<DesktopLocalFlashcardRecord>& cards);

// The schedule step alone: the card after one review graded remembered or forgotten.
// `reviewed_at` fills lastReviewedAt and updatedAt.
DesktopLocalFlashcardRecord apply_review(DesktopLocalFlashcardRecord card, bool remembered,
                                         const std::string& reviewed_at);

Result<DesktopFlashcardReminderConfig> update_flashcard_reminder_config(
    const OptText& frequency, std::optional<std::uint32_t> preferred_hour,
    std::optional<std::uint32_t> max_cards_per_session, std::optional<bool> enabled,
    const std::optional<std::string>& db_path);
// Never fails: an unreadable database or a missing row gives the defaults.
DesktopFlashcardReminderConfig get_flashcard_reminder_config(const std::string& path);
// Cards due by their last review (else their last change, else now) plus daysUntilReview, counted
// once each by the UTC day of their due time: overdue, due today, due tomorrow.
Result<DesktopDueFlashcardsSummary> get_due_flashcards_summary(const std::string& path);

}  // namespace zelto::store
