// The bridge server: plain HTTP on 127.0.0.1, one worker thread that answers the queued
// requests strictly one at a time, in the order they were parsed.
//
// The HTTP server's own threads read and parse connections; each parsed request is handed to
// the worker and its thread waits for the answer, so a slow route (a capture that downloads
// images, a scan) delays the requests behind it but never runs beside another route. Only Host
// values naming the bridge itself ("127.0.0.1:{port}", "localhost:{port}") are served, so a
// page that rebinds its own name to the loopback address cannot reach the routes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/http_server.h"
#include "bridge/article.h"
#include "shell/app_handle.h"

namespace zelto::bridge {

inline constexpr std::uint16_t kBridgePort = 41234;
inline constexpr std::chrono::milliseconds kConfirmLimit{60000};

struct BridgeServerOptions {
  std::uint16_t port = kBridgePort;  // 0: chosen by the system (tests)
  // A request (head and body) that has not fully arrived within this closes its connection.
  std::chrono::milliseconds request_timeout{10000};
  // Larger bodies are answered 413 before any route sees them.
  std::size_t max_body_bytes = std::size_t{32} << 20;
  // What the article capture may fetch (public hosts only unless a test says otherwise).
  ImageFetchPolicy images;
  // The window that confirms the extension's workspace changes (creating one, moving one to
  // another folder); without one those changes are refused.
  shell::AppHandle app;
  // How long such a question waits for the user; unanswered, it closes and the change is refused
  // (every other request waits behind it).
  std::chrono::milliseconds confirm_limit{kConfirmLimit};
  // Called once when the worker stops taking requests, with the reason.
  std::function<void(std::string_view reason)> on_stopped;
};

class BridgeServer {
 public:
  // Binds and starts; on failure the bind error's own text ("Address already in use (os error
  // 98)").
  static std::expected<std::unique_ptr<BridgeServer>, std::string> start(const BridgeServerOptions& options);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  std::uint16_t port() const;

  struct Impl;

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The router: one request to its reply (called on the worker thread).
base::http::ServerResponse route_bridge_request(const base::http::ServerRequest& request, std::uint16_t port,
                                                const ImageFetchPolicy& images = {}, const shell::AppHandle& app = {},
                                                std::chrono::milliseconds confirm_limit = kConfirmLimit);

}  // namespace zelto::bridge
