#include "app/services/extension_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/env.h"
#include "base/http_server.h"

namespace zelto::app::services {
namespace {

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// The answer to every route until the bridge's own routes are in this build.
constexpr std::string_view kNotBuiltBody = R"({"ok":false,"error":"extension bridge is not built yet"})";

base::http::ServerResponse answer_not_built(const base::http::ServerRequest&) {
  base::http::ServerResponse r;
  r.status = 503;
  r.headers = {{"Content-Type", "application/json"}, {"Connection", "close"}};
  r.body = std::string(kNotBuiltBody);
  return r;
}

std::mutex g_state_mutex;
std::string g_state = "stopped";
std::unique_ptr<BridgeListener> g_bridge;  // lives until the process ends

}  // namespace

struct BridgeListener::Impl {
  std::unique_ptr<base::http::Server> server;
};

BridgeListener::BridgeListener(std::unique_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}

BridgeListener::~BridgeListener() = default;

std::expected<std::unique_ptr<BridgeListener>, std::string> BridgeListener::start(
    std::uint16_t port, std::chrono::milliseconds request_timeout) {
  // Bound here rather than by the server so a failure reads as the system's own words.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // SO_REUSEADDR only lets a restart reuse a port in TIME_WAIT; a live listener still blocks it.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 64) < 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected(os_error_text(code));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  base::http::ServerOptions options;
  options.listen_fd = fd;
  // Connections are read without holding a thread; a few workers answer, so one slow or idle
  // client (or one that trickles its request a byte at a time) never holds up another.
  options.threads = 2;
  options.request_timeout = request_timeout;
  options.thread_name = "extension-bridge";
  auto server = base::http::Server::start(options, &answer_not_built);
  if (!server) return std::unexpected(server.error());
  auto impl = std::make_unique<Impl>();
  impl->server = std::move(*server);
  return std::unique_ptr<BridgeListener>(new BridgeListener(std::move(impl), ntohs(addr.sin_port)));
}

std::expected<std::uint16_t, std::string> extension_bridge_port() {
  auto env = base::env("ZELTO_EXTENSION_BRIDGE_PORT");
  if (!env) return kExtensionBridgePort;
  std::string_view text(*env);
  std::uint16_t parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::unexpected(fmt::format("ZELTO_EXTENSION_BRIDGE_PORT is not a port number (0 to 65535): \"{}\"", text));
  return parsed;
}

std::expected<void, std::string> start_extension_bridge() {
  std::lock_guard lock(g_state_mutex);
  if (g_bridge) return {};
  // A port variable that does not read is a start-up error, not a silent fall back to 41234.
  auto port = extension_bridge_port();
  if (!port) return std::unexpected(port.error());
  auto listener = BridgeListener::start(*port);
  if (!listener) {
    g_state = "failed to bind extension bridge: " + listener.error();
    return std::unexpected(listener.error());
  }
  g_bridge = std::move(*listener);
  g_state = "listening";
  return {};
}

std::string extension_bridge_state() {
  std::lock_guard lock(g_state_mutex);
  return g_state;
}

}  // namespace zelto::app::services
