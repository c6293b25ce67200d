// The folder watcher: one inotify instance over the roots of the available workspaces (every
// folder below them, links never followed, the program's own .zelto folder and the skipped
// folders never watched), one thread that turns a burst of changes into one rescan of all
// workspaces after 650 ms, and the status the interface reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "workspace/registry.h"

namespace zelto::workspace {

inline constexpr std::uint64_t kWatcherDebounceMs = 650;

struct DesktopWorkspaceWatcherStatus {
  bool running = false;
  std::uint64_t watched_workspace_count = 0;
  std::vector<std::string> watched_paths;
  OptText last_event_at;
  OptText last_error;
  std::uint64_t debounce_ms = kWatcherDebounceMs;
  std::uint64_t passes = 0;  // rescan passes so far (for tests and diagnostics; not in the JSON form)
};

void watcher_status_to_json(const DesktopWorkspaceWatcherStatus& s, std::string& out);

// Empty signals from the platform watcher to the rescan thread: one per change, saying only
// that something changed. Closing it ends the thread.
class WatchChannel {
 public:
  void send();  // ignored once closed
  void close();
  // Blocks for the next signal and takes it; false once the channel is closed.
  bool wait();
  // Sleeps for `ms` unless the channel closes meanwhile (then false).
  bool pause(std::chrono::milliseconds ms);
  // Drops the signals that are waiting, without blocking; how many there were.
  std::uint64_t discard();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint64_t pending_ = 0;
  bool closed_ = false;
};

// One notification of the platform watcher: a change (no error) or a watcher error.
struct WatchNotification {
  std::optional<std::string> error;
};

// The handler the platform watcher calls on its own thread: a change sends one signal, an error
// sends nothing and becomes the status's last error.
void on_workspace_watch_event(WatchChannel& channel, const WatchNotification& n);
// The rescan thread: waits for a signal, pauses 650 ms, drops the signals that came meanwhile,
// rescans every workspace and records the outcome; ends when the channel closes.
void run_workspace_watcher_thread(WatchChannel& channel, const std::string& db_path);
// The outcome of one rescan pass in the status: running, the time, and the error or none.
void record_rescan_success();
void record_rescan_failure(const std::string& error);

// Starts the watcher once per process (a second start returns the status), watching the
// watchable roots, and installs the registry's restart hook so create, update, activate and
// delete follow the registry.
Result<DesktopWorkspaceWatcherStatus> start_workspace_watcher(const DbPath& db_path);
// Brings the watched roots in line with the registry: new roots watched, roots of deleted or
// unavailable workspaces unwatched. Does nothing while no watcher runs.
void refresh_workspace_watcher(const DbPath& db_path);
Result<DesktopWorkspaceWatcherStatus> desktop_workspace_watcher_status(const DbPath& db_path);
// Scans every workspace whose root exists; one scan's failure does not stop the pass.
Status rescan_all_workspaces(const DbPath& db_path);
// The program is about to replace this file itself: the change it causes starts no rescan
// (the caller indexes the file after writing it). Held for a few seconds.
void note_own_write(const std::string& path);
// Stops the watcher and its thread (program end, tests).
void stop_workspace_watcher();

}  // namespace zelto::workspace
