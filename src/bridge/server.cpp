#include "bridge/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "bridge/reply.h"

namespace zelto::bridge {
namespace {

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

struct Job {
  const base::http::ServerRequest* request;
  std::promise<base::http::ServerResponse> answer;
};

}  // namespace

struct BridgeServer::Impl {
  std::unique_ptr<base::http::Server> http;
  std::uint16_t port = 0;
  std::function<void(std::string_view)> on_stopped;
  ImageFetchPolicy images;
  shell::AppHandle app;
  std::chrono::milliseconds confirm_limit{kConfirmLimit};

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job*> queue;
  bool stopping = false;
  std::thread worker;

  // Called on the HTTP server's threads: queue the request and wait for the worker's answer.
  base::http::ServerResponse submit(const base::http::ServerRequest& request) {
    Job job{&request, {}};
    auto answer = job.answer.get_future();
    {
      std::lock_guard lock(mutex);
      if (stopping) return respond_bridge_error(503, std::nullopt, "extension bridge is stopping");
      queue.push_back(&job);
    }
    wake.notify_one();
    return answer.get();
  }

  void serve() {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) break;  // stopping, and everything queued was answered
        job = queue.front();
        queue.pop_front();
      }
      base::http::ServerResponse reply;
      try {
        reply = route_bridge_request(*job->request, port, images, app, confirm_limit);
      } catch (const std::exception& e) {
        reply = respond_bridge_error(500, std::nullopt, e.what());
      } catch (...) {
        reply = respond_bridge_error(500, std::nullopt, "unexpected failure in a bridge route");
      }
      job->answer.set_value(std::move(reply));
    }
    if (on_stopped) on_stopped("the bridge was shut down");
  }
};

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() {
  // The HTTP threads first: they may be waiting for answers, which the worker still gives.
  impl_->http->stop();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
}

std::uint16_t BridgeServer::port() const { return impl_->port; }

std::expected<std::unique_ptr<BridgeServer>, std::string> BridgeServer::start(const BridgeServerOptions& options) {
  // Bound here rather than by the HTTP server so a failure reads as the system's own words.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // SO_REUSEADDR only lets a restart reuse a port in TIME_WAIT; a live listener still blocks it.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 128) < 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected(os_error_text(code));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  auto impl = std::make_unique<Impl>();
  impl->port = ntohs(addr.sin_port);
  impl->on_stopped = options.on_stopped;
  impl->images = options.images;
  impl->app = options.app;
  impl->confirm_limit = options.confirm_limit;
  Impl* raw = impl.get();

  base::http::ServerOptions http;
  http.listen_fd = fd;
  // These threads only wait for the worker's answers; reading is asynchronous, so an idle or
  // trickling client holds none of them.
  http.threads = 4;
  http.request_timeout = options.request_timeout;
  http.max_body_bytes = options.max_body_bytes;
  http.thread_name = "extension-bridge";
  raw->worker = std::thread([raw] { raw->serve(); });
  auto server = base::http::Server::start(http, [raw](const base::http::ServerRequest& r) { return raw->submit(r); });
  if (!server) {
    {
      std::lock_guard lock(raw->mutex);
      raw->stopping = true;
      raw->on_stopped = nullptr;
    }
    raw->wake.notify_all();
    raw->worker.join();
    return std::unexpected(server.error());
  }
  impl->http = std::move(*server);
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

}  // namespace zelto::bridge
