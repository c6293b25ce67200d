/*
 * Holds the bridge's live state and port in one mutex-guarded record and answers the status
 * command from it. Request handling and the start and stop paths write through the mark and record
 * functions, while readers get copies. Traffic and rejections move the state between "ready" and
 * "warning" but leave "error" alone; only a recorded start or a reset clears that. The status
 * command adds the clip queue depth and the authorised extensions to such a copy, and the JSON
 * function flattens it all into one object.
 */
#include "bridge/status.h"

#include <mutex>

#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "bridge/reply.h"
#include "store/domain/clips.h"

namespace zelto::bridge {
namespace {

constexpr std::uint16_t kDefaultPort = 41234;

struct LiveRecord {
  std::mutex mutex;
  BridgeLiveStatus status = idle_bridge_status();
  std::uint16_t port = kDefaultPort;
};

LiveRecord& live() {
  // Made once, on first use, and never destroyed: the process-wide bridge may still report its
  // stop while the program's statics are being torn down.
  static LiveRecord* record = new LiveRecord;
  return *record;
}

}  // namespace

BridgeLiveStatus idle_bridge_status() {
  return {"idle", "bridge server is waiting for the first extension handshake", std::nullopt, std::nullopt,
          std::nullopt};
}

BridgeLiveStatus current_bridge_status() {
  // The return value is copied before the lock is released, so the caller owns a consistent
  // snapshot.
  std::lock_guard lock(live().mutex);
  return live().status;
}

void mark_bridge_traffic() {
  std::string now = base::now_rfc3339();
  std::lock_guard lock(live().mutex);
  auto& s = live().status;
  // A stopped bridge answers nothing, so nothing can mark traffic; the guard keeps "error" if
  // a request was already inside a handler when the worker was told to stop.
  if (s.bridgeState == "error") return;
  // This also ends a "warning". The lastUnauthorized fields are left as they are, so the latest
  // rejection stays visible after traffic recovers.
  s.bridgeState = "ready";
  s.bridgeMessage = "bridge server is receiving extension traffic";
  s.lastRequestAt = now;
}

void record_bridge_rejection(std::string_view extension_id) {
  std::string now = base::now_rfc3339();
  std::string_view id = base::trim_unicode_space(extension_id);
  std::lock_guard lock(live().mutex);
  auto& s = live().status;
  if (s.bridgeState == "error") return;
  s.bridgeState = "warning";
  s.bridgeMessage = "recent extension requests were rejected; re-authorize the extension token if needed";
  s.lastRequestAt = now;
  s.lastUnauthorizedAt = now;
  // The id always belongs to the rejection just recorded: " abc " is stored as "abc", and a blank
  // header clears the id left by an earlier one.
  s.lastUnauthorizedExtensionId = id.empty() ? std::nullopt : std::optional<std::string>(std::string(id));
}

void record_bridge_started(std::uint16_t port) {
  std::lock_guard lock(live().mutex);
  live().port = port;
  // Set without looking at the current state, so a successful start also takes the record out of
  // "error".
  live().status.bridgeState = "ready";
  live().status.bridgeMessage = "bridge server is listening for extension popup and content script traffic";
}

void record_bridge_bind_failed(std::string_view error) {
  std::lock_guard lock(live().mutex);
  // The port is not touched, so bridge_endpoint() goes on reporting the last recorded one, or the
  // default.
  live().status.bridgeState = "error";
  live().status.bridgeMessage = "failed to bind extension bridge: " + std::string(error);
}

void record_bridge_stopped(std::string_view reason) {
  std::lock_guard lock(live().mutex);
  live().status.bridgeState = "error";
  live().status.bridgeMessage = "extension bridge stopped receiving requests: " + std::string(reason);
}

void reset_bridge_status() {
  std::lock_guard lock(live().mutex);
  live().status = idle_bridge_status();
  live().port = kDefaultPort;
}

std::string bridge_endpoint() {
  std::uint16_t port;
  {
    std::lock_guard lock(live().mutex);
    port = live().port;
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

std::expected<ExtensionBridgeStatus, std::string> desktop_extension_bridge_status(
    const std::optional<std::string>& db_path) {
  std::string path;
  if (db_path) {
    path = *db_path;
  } else {
    auto shell = shell_db_path();
    if (!shell) return std::unexpected(shell.error());
    path = std::move(*shell);
  }
  ExtensionBridgeStatus out;
  // These two calls each take the lock themselves. The mutex is not recursive, so holding it
  // around them would deadlock. It is free again before the store and the registry are read.
  out.live = current_bridge_status();
  out.endpoint = bridge_endpoint();
  auto depth = store::count_queued_clips(path);
  if (!depth) return std::unexpected(depth.error());
  out.clipQueueDepth = *depth;
  auto entries = list_authorized_extensions();
  if (!entries) return std::unexpected(entries.error());
  out.authorizedExtensions = std::move(*entries);
  return out;
}

std::string extension_bridge_status_to_json(const ExtensionBridgeStatus& status) {
  std::string out;
  base::json::Writer w(out);
  w.begin_object();
  w.member("endpoint", status.endpoint);
  w.member("clipQueueDepth", status.clipQueueDepth);
  w.key("authorizedExtensions");
  // The list is already JSON text, so it goes in raw; written as a string member it would be
  // quoted.
  w.raw(authorized_extensions_to_json(status.authorizedExtensions));
  w.member("bridgeState", status.live.bridgeState);
  w.member("bridgeMessage", status.live.bridgeMessage);
  w.member("lastRequestAt", status.live.lastRequestAt);
  w.member("lastUnauthorizedAt", status.live.lastUnauthorizedAt);
  w.member("lastUnauthorizedExtensionId", status.live.lastUnauthorizedExtensionId);
  w.end_object();
  return out;
}

}  // namespace zelto::bridge
