/*
 * Answers the shell commands that touch the stored state, and writes their small outcome records
 * as JSON. The three desktop commands each pass a change to update_shell_state, which loads the
 * state, applies the change and saves it. An error from there goes to the caller in place of an
 * outcome.
 */
#include "settings/shell_commands.h"

#include "base/json.h"
#include "base/time.h"

namespace zelto::settings {

namespace json = base::json;

void command_outcome_to_json(const DesktopCommandOutcome& o, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.member("ok", o.ok);
  w.member("message", o.message);
  w.end_object();
}

void sync_outcome_to_json(const DesktopSyncOutcome& o, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.member("ok", o.ok);
  w.member("message", o.message);
  w.member("syncStatus", o.sync_status);
  w.member("lastSyncedAt", o.last_synced_at);
  w.end_object();
}

// The change is empty: the call is made for the load, normalise, measure and write that
// update_shell_state does around it.
Result<DesktopShellState> desktop_load_shell_state() {
  return update_shell_state([](DesktopShellState&) -> Status { return {}; });
}

Result<DesktopSyncOutcome> desktop_force_sync(bool air_gapped) {
  DesktopSyncOutcome outcome;
  auto done = update_shell_state([&](DesktopShellState& s) -> Status {
    if (!air_gapped) {
      std::string now = base::now_rfc3339();
      s.sync_status = "synced";
      s.last_synced_at = now;
      s.last_sync_error.reset();
      outcome = {true, "本地队列已完成一次云端同步。", "synced", now};
    } else {
      s.sync_status = "offline";
      s.last_sync_error.reset();
      outcome = {false, "飞行模式已开启，当前仅允许本地队列写入。", "offline", std::nullopt};
    }
    return {};
  });
  // The outcome was filled before the write, so a failed save must drop it here.
  if (!done) return std::unexpected(done.error());
  return outcome;
}

Result<DesktopCommandOutcome> desktop_wipe_cloud_data() {
  auto done = update_shell_state([](DesktopShellState& s) -> Status {
    // Same choice as normalize_shell_state makes, so the save keeps it; the time of the last sync
    // stays.
    s.sync_status = s.air_gapped ? "offline" : "idle";
    s.last_sync_error.reset();
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return DesktopCommandOutcome{true, "云端擦除请求已排入危险操作队列，本地副本保持不变。"};
}

Result<DesktopNoteExportSettings> load_note_export_settings() {
  auto s = load_shell_state();
  if (!s) return std::unexpected(s.error());
  return s->preferences.note_export;
}

}  // namespace zelto::settings
