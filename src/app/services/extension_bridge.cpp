/*
 * Reads the bridge's port and confirmation limit from the environment, starts the bridge server
 * and keeps one process-wide listener beside a state text. start_extension_bridge holds the mutex
 * from its check for an existing listener until the new state is set, so two callers cannot both
 * bind.
 */
#include "app/services/extension_bridge.h"

#include <charconv>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "app/wrappers.h"
#include "base/env.h"
#include "bridge/server.h"
#include "bridge/status.h"

namespace zelto::app::services {
namespace {

std::mutex g_state_mutex;
std::string g_state = "stopped";
std::unique_ptr<BridgeListener> g_bridge;  // lives until the process ends

}  // namespace

struct BridgeListener::Impl {
  std::unique_ptr<bridge::BridgeServer> server;
};

BridgeListener::BridgeListener(std::unique_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}

// Defaulted here because destroying impl_ needs the complete Impl, which the header only declares.
BridgeListener::~BridgeListener() = default;

std::expected<std::unique_ptr<BridgeListener>, std::string> BridgeListener::start(
    std::uint16_t port, std::chrono::milliseconds request_timeout,
    std::function<void(std::string_view reason)> on_stopped, shell::AppHandle app) {
  bridge::BridgeServerOptions options;
  options.port = port;
  options.request_timeout = request_timeout;
  options.on_stopped = std::move(on_stopped);
  options.app = std::move(app);
  options.confirm_limit = extension_bridge_confirm_limit();
  auto server = bridge::BridgeServer::start(options);
  if (!server) return std::unexpected(server.error());
  auto impl = std::make_unique<Impl>();
  // Must be read before the move below leaves *server null; the listener reports this port, not
  // the requested one.
  std::uint16_t bound = (*server)->port();
  impl->server = std::move(*server);
  return std::unique_ptr<BridgeListener>(new BridgeListener(std::move(impl), bound));
}

std::expected<std::uint16_t, std::string> extension_bridge_port() {
  auto env = base::env("ZELTO_EXTENSION_BRIDGE_PORT");
  if (!env) return kExtensionBridgePort;
  std::string_view text(*env);
  std::uint16_t parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars stops at the first character it cannot use: "80x" parses as 80 but leaves `end`
  // before the x, and "70000" sets `ec`, so both are checked.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::unexpected(fmt::format("ZELTO_EXTENSION_BRIDGE_PORT is not a port number (0 to 65535): \"{}\"", text));
  return parsed;
}

std::chrono::milliseconds extension_bridge_confirm_limit() {
  auto seconds = base::env_u64("ZELTO_BRIDGE_CONFIRM_SECONDS");
  // Zero and values above 86400 give the default without an error; 86400 itself is accepted.
  if (!seconds || *seconds == 0 || *seconds > 24 * 3600) return bridge::kConfirmLimit;
  return std::chrono::seconds(*seconds);
}

std::expected<void, std::string> start_extension_bridge(shell::AppHandle app) {
  std::lock_guard lock(g_state_mutex);
  // A repeated start succeeds and keeps the first listener, ignoring the new `app`. After a failed
  // bind g_bridge is still null, so a later call tries again.
  if (g_bridge) return {};
  install_search_refresh();
  // A port variable that does not read is a start-up error, not a silent fall back to 41234.
  auto port = extension_bridge_port();
  if (!port) return std::unexpected(port.error());
  auto listener = BridgeListener::start(
      *port, std::chrono::seconds(10), [](std::string_view reason) { bridge::record_bridge_stopped(reason); },
      std::move(app));
  if (!listener) {
    g_state = "failed to bind extension bridge: " + listener.error();
    bridge::record_bridge_bind_failed(listener.error());
    return std::unexpected(listener.error());
  }
  bridge::record_bridge_started((*listener)->port());
  g_bridge = std::move(*listener);
  g_state = "listening";
  return {};
}

std::string extension_bridge_state() {
  std::lock_guard lock(g_state_mutex);
  return g_state;
}

}  // namespace zelto::app::services
