// The whole library in one record: the preferences and the six record lists, in the order the
// store returned them. The library export writes it as snapshots/export-bundle.json; the restore
// reads it back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "export/helpers.h"
#include "settings/shell_state.h"
#include "store/records/types.h"

namespace zelto::exporting {

struct DesktopExportSnapshot {
  settings::DesktopPreferences preferences;
  std::vector<store::DesktopViewpointRecord> viewpoints;
  std::vector<store::DesktopLocalAnnotationRecord> annotations;
  std::vector<store::DesktopLocalFlashcardRecord> flashcards;
  std::vector<store::DesktopLocalPaperRecord> papers;
  std::vector<store::DesktopLocalBookRecord> books;
  std::vector<store::DesktopLocalArticleRecord> articles;
};

// Which members a read snapshot carried: an absent list is not an empty library, and the
// restore leaves the table of an absent list alone.
struct SnapshotPresence {
  bool preferences = false, viewpoints = false, annotations = false, flashcards = false, papers = false, books = false,
       articles = false;
};

// The preferences as the export files carry them: every credential (the note services' tokens
// and webhook addresses) shown only as the mask, so an export folder holds no secret.
base::json::Value export_preferences_value(const settings::DesktopPreferences& preferences);

// Two-space indented, every member, no line break at the end.
std::string export_snapshot_to_json(const DesktopExportSnapshot& snapshot);
Status write_export_snapshot(const std::filesystem::path& path, const DesktopExportSnapshot& snapshot);

// Object form (every member optional, others skipped, a repeated one refused) or array form of
// at most seven members by position. Absent: default preferences, empty lists.
Result<DesktopExportSnapshot> export_snapshot_from_json_text(std::string_view text,
                                                             SnapshotPresence* presence = nullptr);

}  // namespace zelto::exporting
