// The library restore: an export folder's snapshot files back into the store and the
// preferences. Everything is read and checked before anything changes, the six tables change in
// one transaction, and a kind whose snapshot is missing keeps its table as it is.
#pragma once

#include <string>
#include <vector>

#include "export/helpers.h"
#include "store/records/types.h"

namespace zelto::exporting {

struct SkippedSnapshot {
  std::string kind;    // "viewpoints" ... "articles", or "preferences"
  std::string reason;  // for the user
};

struct DesktopRestoreResult {
  std::string message;
  std::string path;
  store::DesktopRestoreCounts restored;
  // What the export did not carry; those tables (or the preferences) were left as they were.
  std::vector<SkippedSnapshot> skipped;
  // The export named other note targets (Joplin, Notion, flomo, Feishu) than the ones set here;
  // they were kept as they are, since a restore may not re-point where notes are sent.
  bool note_targets_kept = false;
};

std::string restore_result_to_json(const DesktopRestoreResult& result);

Result<DesktopRestoreResult> desktop_restore_markdown(const std::string& import_path);

}  // namespace zelto::exporting
