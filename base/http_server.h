// A small threaded HTTP/1.1 server on a loopback address, over Boost.Beast.
//
// Contract: start() binds host:port (port 0 = chosen by the system; port() tells which), runs the
// accept loop and connections on `threads` threads and calls the handler once per request with
// the method, the raw request target as sent (no decoding), the headers in their order and the
// whole body. The handler's response is sent as it is; Content-Length is added unless the handler
// set it. A handler that throws answers 500. Bodies above max_body_bytes answer 413. stop() (also
// run by the destructor) closes the listener and every connection and joins the threads.
//
// Connections never wait on each other: reading is asynchronous, so an idle or slow client holds
// no thread, and only running handlers occupy the pool. Each request, head and body together,
// must arrive within request_timeout from the moment the connection starts waiting for it (a
// kept-alive connection that stays idle that long is closed too), so a client that trickles one
// byte at a time is cut off like one that sends nothing. A response that carries
// "Connection: close" ends its connection once sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"

namespace base::http {

struct ServerRequest {
  std::string method;
  std::string target;  // raw, e.g. "/files/a%20b.pdf?x=1"
  Headers headers;
  std::string body;
  std::string remote_address;
  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

struct ServerResponse {
  int status = 200;
  Headers headers;
  std::string body;
};

using Handler = std::function<ServerResponse(const ServerRequest&)>;

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  int threads = 4;  // handlers run on these; a slow handler holds one of them
  std::size_t max_body_bytes = std::size_t{64} << 20;
  std::chrono::milliseconds request_timeout{30000};
  std::string thread_name;  // given to the pool's threads when not empty
  // A socket the caller has already bound and set listening (so it can report the bind error in
  // its own words); the server takes it over and ignores host and port. -1: bind host:port.
  int listen_fd = -1;
};

class Server {
 public:
  static std::expected<std::unique_ptr<Server>, std::string> start(const ServerOptions& options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // "http://{host}:{port}"
  std::string base_url() const;
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of a status ("Not Found"), or "" when unknown.
std::string_view status_reason(int status);

}  // namespace base::http
