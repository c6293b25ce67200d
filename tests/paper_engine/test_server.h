/*
 * Runs a blocking HTTP server on its own thread so that client code can be tested over a real
 * socket. Connections are served one after another: a request is read, recorded, passed to the
 * handler, answered, and the socket is shut down. The test thread and the server thread share the
 * recorded requests under a mutex and the stop flag as an atomic.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for tests: one handler answers every request; the handler
// may also write the raw response itself (to cut a body short).

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace paper_test {

struct TestRequest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // lower-case names
};

struct TestResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  size_t send_only = SIZE_MAX;  // send the headers of the whole body but only this many bytes
};

class TestServer {
 public:
  using Handler = std::function<TestResponse(const TestRequest&)>;
  // Port 0 lets the system pick a free port, which is read back for url(). The thread starts in
  // the body, once all members exist, because loop() uses some declared after thread_.
  explicit TestServer(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { loop(); });
  }
  ~TestServer() {
    // Set before the wake-up connection, so that loop() sees it when accept returns. The join
    // comes before the acceptor is closed because loop() still uses it, and it waits for a request
    // in progress.
    stop_ = true;
    // A blocking accept does not notice close(); a last connection wakes it.
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    acceptor_.close(ec);
  }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy taken under the lock, so the caller can read it while the server keeps
  // recording.
  std::vector<TestRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void loop() {
    namespace http = boost::beast::http;
    while (!stop_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec || stop_) return;
      boost::beast::flat_buffer buffer;
      http::request_parser<http::string_body> parser;
      parser.body_limit(512 * 1024 * 1024);
      http::read(socket, buffer, parser, ec);
      if (ec) continue;
      auto& req = parser.get();
      TestRequest r{std::string(req.method_string()), std::string(req.target()), req.body(), {}};
      for (const auto& h : req) {
        std::string name(h.name_string());
        // tolower is undefined for negative values, hence the cast. If a header name repeats, the
        // last value stays.
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = std::string(h.value());
      }
      {
        // The request is recorded before the handler runs, and the lock is released first, so a
        // handler may call requests() without a deadlock.
        std::lock_guard lock(mu_);
        requests_.push_back(r);
      }
      TestResponse res = handler_(r);
      std::string head = "HTTP/1.1 " + std::to_string(res.status) + " X\r\n";
      for (const auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
      head += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(head), ec);
      // With a 10-byte body and send_only 4, the header announces 10, 4 bytes go out and the
      // connection ends, so the client sees a cut-off body.
      size_t n = std::min(res.send_only, res.body.size());
      boost::asio::write(socket, boost::asio::buffer(res.body.data(), n), ec);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<TestRequest> requests_;
};

}  // namespace paper_test
