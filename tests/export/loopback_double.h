// A loopback HTTP server that stands in for an outside service: it records every request and
// answers from a handler the test gives.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http_server.h"

namespace zelto::exporting::test {

// Requests are recorded before they are answered, so a test can inspect even those whose reply was
// an error. The server's callback holds a pointer to this object, which therefore has to stay at
// one address.
class LoopbackDouble {
 public:
  using Handler = std::function<base::http::ServerResponse(const base::http::ServerRequest&)>;
  explicit LoopbackDouble(Handler handler) : handler_(std::move(handler)) {
    auto s = base::http::Server::start({}, [this](const base::http::ServerRequest& r) {
      {
        // The lock covers only the recording. The handler runs after it is released and may call
        // seen() without a deadlock.
        std::lock_guard lock(m_);
        seen_.push_back(r);
      }
      return handler_(r);
    });
    // An ASSERT cannot be used in a constructor, so a failed start is reported here and server_
    // stays null.
    EXPECT_TRUE(s) << s.error();
    if (s) server_ = std::move(*s);
  }
  std::string base_url() const { return server_->base_url(); }
  // Returns a copy, so the caller can walk the list without the lock while more requests arrive.
  std::vector<base::http::ServerRequest> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : seen()) out.push_back(r.method + " " + r.target);
    return out;
  }

 private:
  Handler handler_;
  std::mutex m_;
  std::vector<base::http::ServerRequest> seen_;
  // Declared last so that it is destroyed first, while the handler, mutex and list its callback
  // uses still exist.
  std::unique_ptr<base::http::Server> server_;
};

inline base::http::ServerResponse reply(int status, std::string body = {}) {
  return base::http::ServerResponse{status, {}, std::move(body)};
}

}  // namespace zelto::exporting::test
