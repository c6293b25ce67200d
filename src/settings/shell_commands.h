// The shell-state commands: load (which also writes the file, creating it on first start), save,
// a recorded sync and the reset of the sync status; and the small outcome records they answer.
#pragma once

#include <optional>
#include <string>

#include "settings/shell_state.h"

namespace zelto::settings {

struct DesktopCommandOutcome {
  bool ok = true;
  std::string message;
};
struct DesktopSyncOutcome {
  bool ok = true;
  std::string message;
  std::string sync_status;
  std::optional<std::string> last_synced_at;
};

void command_outcome_to_json(const DesktopCommandOutcome& o, std::string& out);
void sync_outcome_to_json(const DesktopSyncOutcome& o, std::string& out);

// The state as loaded (defaults, normalised, measured), after it was written back.
Result<DesktopShellState> desktop_load_shell_state();
Result<DesktopSyncOutcome> desktop_force_sync(bool air_gapped);
Result<DesktopCommandOutcome> desktop_wipe_cloud_data();
// The note-export settings inside the preferences (credentials plain, for the export code).
Result<DesktopNoteExportSettings> load_note_export_settings();

}  // namespace zelto::settings
