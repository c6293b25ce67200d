// The bridge's live status: one record per process that tells the window whether the extension
// is connected. Only copies and replacements happen under its lock; no file or database work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/registry.h"

namespace zelto::bridge {

struct BridgeLiveStatus {
  std::string bridgeState;  // "idle", "ready", "warning", "error"
  std::string bridgeMessage;
  std::optional<std::string> lastRequestAt;
  std::optional<std::string> lastUnauthorizedAt;
  std::optional<std::string> lastUnauthorizedExtensionId;
  bool operator==(const BridgeLiveStatus&) const = default;
};

BridgeLiveStatus idle_bridge_status();
BridgeLiveStatus current_bridge_status();

// Every request that reaches a route handler, accepted or not.
void mark_bridge_traffic();
// A request refused by the authorisation check, with its X-Extension-Id value.
void record_bridge_rejection(std::string_view extension_id);
// The start outcome; the port is what the endpoint reports from then on.
void record_bridge_started(std::uint16_t port);
void record_bridge_bind_failed(std::string_view error);
// The worker stopped taking requests: nothing answers any more, so the window must not say
// "ready" while the extension's calls go unanswered.
void record_bridge_stopped(std::string_view reason);
// Back to the idle record with the default port (tests of one process).
void reset_bridge_status();

// "http://127.0.0.1:{port}" of the running bridge (41234 unless started on another port).
std::string bridge_endpoint();

struct ExtensionBridgeStatus {
  std::string endpoint;
  std::uint64_t clipQueueDepth = 0;
  std::vector<DesktopAuthorizedExtension> authorizedExtensions;
  BridgeLiveStatus live;
};

// The status command: the clip queue of `db_path` (the shell state's database when absent) and
// the registry; either failing fails the command with its text.
std::expected<ExtensionBridgeStatus, std::string> desktop_extension_bridge_status(
    const std::optional<std::string>& db_path);
std::string extension_bridge_status_to_json(const ExtensionBridgeStatus& status);

}  // namespace zelto::bridge
