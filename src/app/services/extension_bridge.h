// The browser-extension bridge as start-up needs it: bind 127.0.0.1:41234 (the server, its
// worker and routes are in src/bridge), or fail start-up with the bind error's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace zelto::app::services {

inline constexpr std::uint16_t kExtensionBridgePort = 41234;

// A listening server on 127.0.0.1; closing it (destruction) stops its thread.
class BridgeListener {
 public:
  // Binds and starts serving; on failure answers the error's own text. A request (head and body)
  // that has not fully arrived within request_timeout closes its connection.
  static std::expected<std::unique_ptr<BridgeListener>, std::string> start(
      std::uint16_t port, std::chrono::milliseconds request_timeout = std::chrono::seconds(10),
      std::function<void(std::string_view reason)> on_stopped = {}, shell::AppHandle app = {});
  ~BridgeListener();
  BridgeListener(const BridgeListener&) = delete;
  BridgeListener& operator=(const BridgeListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  struct Impl;
  explicit BridgeListener(std::unique_ptr<Impl> impl, std::uint16_t port);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_;
};

// The bridge's port: 41234, or ZELTO_EXTENSION_BRIDGE_PORT when set (so tests need not take the
// real one). A value that is not a whole number from 0 to 65535 is an error naming the variable.
std::expected<std::uint16_t, std::string> extension_bridge_port();

// How long a workspace change from the extension waits for the user's answer in the window: 60 s,
// or ZELTO_BRIDGE_CONFIRM_SECONDS (1 to 86400) when set. Unanswered, the question closes and the
// change is refused; the bridge answers one request at a time, so it cannot wait for ever.
std::chrono::milliseconds extension_bridge_confirm_limit();

// Starts the process-wide bridge once. The failure text is the bind error's own (the bridge
// status keeps it behind "failed to bind extension bridge: "), or the port variable's error.
// `app` is the window that confirms the extension's workspace changes; without one they are
// refused. The search index's refresh after library writes is installed first, so a capture is
// found by the next search however early it comes.
std::expected<void, std::string> start_extension_bridge(shell::AppHandle app = {});

// "listening", or "failed to bind extension bridge: {error}", or "stopped" before any start.
std::string extension_bridge_state();

}  // namespace zelto::app::services
