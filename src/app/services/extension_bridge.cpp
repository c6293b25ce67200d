#include "app/services/extension_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace zelto::app::services {
namespace {

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// The answer to every route until the bridge's own routes are in this build.
constexpr std::string_view kNotBuiltBody = R"({"ok":false,"error":"extension bridge is not built yet"})";

void answer_not_built(int client) {
  // Read what the peer sent (bounded, with a short wait) so it sees a reply, not a reset.
  char buf[4096];
  pollfd p{client, POLLIN, 0};
  std::string seen;
  while (seen.size() < 64 * 1024 && seen.find("\r\n\r\n") == std::string::npos) {
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  std::string reply = fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      kNotBuiltBody.size(), kNotBuiltBody);
  std::size_t sent = 0;
  while (sent < reply.size()) {
    ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

std::mutex g_state_mutex;
std::string g_state = "stopped";
std::unique_ptr<BridgeListener> g_bridge;  // lives until the process ends

}  // namespace

struct BridgeListener::Impl {
  int fd = -1;
  int wake[2] = {-1, -1};  // closing the listener writes here to end the accept loop
  std::jthread thread;

  void serve() {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer_not_built(client);
      ::close(client);
    }
  }
};

BridgeListener::BridgeListener(std::unique_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}

BridgeListener::~BridgeListener() {
  if (impl_->wake[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(impl_->wake[1], &c, 1);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  for (int f : {impl_->fd, impl_->wake[0], impl_->wake[1]}) {
    if (f >= 0) ::close(f);
  }
}

std::expected<std::unique_ptr<BridgeListener>, std::string> BridgeListener::start(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  impl->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->fd < 0) return std::unexpected(os_error_text(errno));
  // SO_REUSEADDR only lets a restart reuse a port in TIME_WAIT; a live listener still blocks it.
  int one = 1;
  ::setsockopt(impl->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(impl->fd, 64) < 0) {
    int code = errno;
    ::close(impl->fd);
    return std::unexpected(os_error_text(code));
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl->fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (::pipe2(impl->wake, O_CLOEXEC) < 0) {
    int code = errno;
    ::close(impl->fd);
    return std::unexpected(os_error_text(code));
  }
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw] { raw->serve(); });
  return std::unique_ptr<BridgeListener>(new BridgeListener(std::move(impl), ntohs(addr.sin_port)));
}

std::expected<void, std::string> start_extension_bridge() {
  std::lock_guard lock(g_state_mutex);
  if (g_bridge) return {};
  std::uint16_t port = kExtensionBridgePort;
  if (const char* env = std::getenv("ZELTO_EXTENSION_BRIDGE_PORT")) {
    std::string_view text(env);
    std::uint16_t parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec == std::errc() && end == text.data() + text.size()) port = parsed;
  }
  auto listener = BridgeListener::start(port);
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
