/*
 * Accepts connections on an io_context shared by a pool of threads and answers each request
 * through one handler. Server::start opens the listener, queues the first accept and then starts
 * the threads. Each accepted socket gets a Session that loops through read, on_read, send and
 * after_write until an error or the end of keep-alive closes it. The handler runs inside on_read,
 * on a pool thread. Stopping halts the io_context and joins the threads before sockets are closed,
 * so the sessions need no lock of their own.
 */
#include "base/http_server.h"

#include "base/thread_name.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace base::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Beast answers "<unknown-status>" for codes it has no phrase for; that becomes an empty view.
std::string_view status_reason(int status) {
  auto s = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  if (s == "<unknown-status>") return {};
  return {s.data(), s.size()};
}

namespace {

// One connection. Each pending operation holds a shared_ptr to the session, so it lives while work
// is outstanding and goes away after close. Only one operation is started at a time, on the
// socket's strand, so the members are not used by two threads at once.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Handler& handler, const ServerOptions& opts)
      : stream_(std::move(socket)), handler_(handler), opts_(opts) {}

  // Moves the first read onto the socket's strand. It cannot happen in the constructor, because
  // shared_from_this needs an owning shared_ptr to exist already.
  void run() { net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::read, shared_from_this())); }

 private:
  void read() {
    // A parser handles a single message, so each request gets a new one. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(opts_.max_body_bytes);
    parser_->header_limit(64 * 1024);
    stream_.expires_after(opts_.request_timeout);
    bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == bhttp::error::end_of_stream) return close();
    if (ec == bhttp::error::body_limit) {
      // The rest of the body is still unread and would be taken for the next request, so the
      // connection cannot be kept alive.
      ServerResponse r{413, {}, "request body too large"};
      return send(std::move(r), false, false);
    }
    if (ec) {
      // Malformed requests get a 400 when a response can still be written.
      if (ec.category() == beast::error_code(bhttp::error::bad_target).category() &&
          ec != bhttp::error::partial_message) {
        ServerResponse r{400, {}, "bad request"};
        return send(std::move(r), false, false);
      }
      return close();
    }
    auto& req = parser_->get();
    ServerRequest sr;
    sr.method = std::string(req.method_string());
    sr.target = std::string(req.target());
    for (const auto& f : req) sr.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
    sr.body = std::move(req.body());
    // Separate from ec because a failure here is harmless: the peer may have gone, and
    // remote_address then stays empty.
    beast::error_code rec;
    auto ep = stream_.socket().remote_endpoint(rec);
    if (!rec) sr.remote_address = ep.address().to_string();
    bool keep_alive = req.keep_alive();
    bool head = req.method() == bhttp::verb::head;
    ServerResponse resp;
    try {
      resp = handler_(sr);
    } catch (...) {
      resp = ServerResponse{500, {}, "internal error"};
    }
    send(std::move(resp), keep_alive, head);
  }

  // Builds the message and starts the write. A HEAD answer keeps the length of the body the
  // handler returned, but the body itself is left out.
  void send(ServerResponse r, bool keep_alive, bool head) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(r.status));
    bool has_length = false;
    for (const Header& h : r.headers) {
      if (h.name.find_first_of("\r\n:") != std::string::npos || h.value.find_first_of("\r\n") != std::string::npos)
        continue;  // never let a value split the header block
      if (beast::iequals(h.name, "Content-Length")) has_length = true;
      if (beast::iequals(h.name, "Connection") && beast::iequals(h.value, "close")) keep_alive = false;
      // insert adds beside an equal name where set would replace it, so repeated headers such as
      // Set-Cookie all go out.
      res->insert(h.name, h.value);
    }
    // Must come before the body is moved out on the next line, or the length would be lost.
    if (!has_length) res->content_length(r.body.size());
    if (!head) res->body() = std::move(r.body);
    res->keep_alive(keep_alive);
    // The write works on a reference to the message, so the session holds it until after_write
    // lets go.
    response_ = res;
    // Restarts the clock, so that time spent reading and in the handler does not count against the
    // write.
    stream_.expires_after(opts_.request_timeout);
    if (head) {
      // Headers only: serialize the header part and stop.
      auto sr = std::make_shared<bhttp::response_serializer<bhttp::string_body>>(*res);
      // The serializer must also outlive the write; the completion handler's copy of sr sees to
      // that.
      bhttp::async_write_header(stream_, *sr,
                                [self = shared_from_this(), sr, keep_alive](beast::error_code ec, std::size_t) {
                                  self->after_write(ec, keep_alive);
                                });
      return;
    }
    bhttp::async_write(stream_, *res, [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
      self->after_write(ec, keep_alive);
    });
  }

  // The next read starts only once the response is out, so requests sent back to back are answered
  // in order.
  void after_write(beast::error_code ec, bool keep_alive) {
    response_.reset();
    if (ec || !keep_alive) return close();
    read();
  }

 public:
  // Called after the server's threads have stopped, so nothing else touches the socket.
  void force_close() { close(); }

 private:
  void close() {
    // Errors are ignored on purpose of closing: the peer may already have disconnected, and the
    // socket is given up either way.
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<void> response_;
  const Handler& handler_;
  const ServerOptions& opts_;
};

}  // namespace

// The order of members matters, since they are destroyed in reverse. io goes before handler and
// opts, and destroying it releases pending operations along with the sessions that refer to those
// two; the acceptor goes before the io it uses.
struct Server::Impl {
  ServerOptions opts;
  Handler handler;
  net::io_context io;
  tcp::acceptor acceptor{net::make_strand(io)};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  std::mutex stop_mu;
  bool stopped = false;
  std::mutex sessions_mu;
  // Weak, so the list finds open connections for stop without keeping finished ones alive.
  std::vector<std::weak_ptr<Session>> sessions;

  void accept() {
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket s) {
      if (ec) {
        // Only a cancelled or closed listener ends the loop; after another error, such as a
        // connection aborted early, accepting goes on.
        if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      } else {
        auto session = std::make_shared<Session>(std::move(s), handler, opts);
        {
          std::lock_guard lk(sessions_mu);
          // Drop entries of finished sessions now and then so the list stays small.
          if (sessions.size() > 64)
            std::erase_if(sessions, [](const std::weak_ptr<Session>& w) { return w.expired(); });
          sessions.push_back(session);
        }
        session->run();
      }
      accept();
    });
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Server>, std::string> Server::start(const ServerOptions& options, Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->opts = options;
  if (impl->opts.threads < 1) impl->opts.threads = 1;
  impl->handler = std::move(handler);
  beast::error_code ec;
  auto addr = net::ip::make_address(options.host, ec);
  // A bad host matters only when this code does the binding; with a socket passed in, the address
  // is not used.
  if (ec && options.listen_fd < 0) return std::unexpected("invalid listen address " + options.host);
  ec = {};
  tcp::endpoint ep(addr, options.port);
  auto& a = impl->acceptor;
  if (options.listen_fd >= 0) {
    // assign needs the protocol family, which only the socket itself can tell.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(options.listen_fd, reinterpret_cast<sockaddr*>(&ss), &len);
    a.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), options.listen_fd, ec);
    if (ec) {
      ::close(options.listen_fd);
      return std::unexpected("cannot take over the listening socket: " + ec.message());
    }
  } else {
    a.open(ep.protocol(), ec);
    // Lets a restarted server bind its port while old connections linger in TIME_WAIT. Each step
    // runs only if the one before it succeeded, so ec holds the first failure.
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
      return std::unexpected("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                             ec.message());
  }
  // Asked of the socket, because with port 0 the system has only now picked the number.
  impl->port = a.local_endpoint().port();
  // Must precede the threads: io.run returns as soon as there is no work, so a thread started
  // first could exit at once.
  impl->accept();
  // impl is moved into the Server below, but the Impl object stays where it is, so the threads can
  // keep this pointer.
  Impl* raw = impl.get();
  for (int i = 0; i < impl->opts.threads; ++i)
    impl->threads.emplace_back([raw] {
      if (!raw->opts.thread_name.empty()) set_current_thread_name(raw->opts.thread_name);
      raw->io.run();
    });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::base_url() const {
  std::string host = impl_->opts.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(impl_->port);
}

void Server::stop() {
  if (!impl_) return;
  {
    std::lock_guard lk(impl_->stop_mu);
    if (impl_->stopped) return;
    // Set under the lock so that one caller alone does the shutdown; the destructor's call after
    // an explicit stop returns early.
    impl_->stopped = true;
  }
  // Stop the threads first (a running handler finishes), then close the listener and every open
  // connection while no thread can touch them.
  impl_->io.stop();
  for (auto& t : impl_->threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  impl_->threads.clear();
  beast::error_code ec;
  impl_->acceptor.close(ec);
  std::lock_guard lk(impl_->sessions_mu);
  for (auto& w : impl_->sessions)
    if (auto s = w.lock()) s->force_close();
  impl_->sessions.clear();
}

}  // namespace base::http
