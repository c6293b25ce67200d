// The command bridge's unit of work: one call from the page, answered exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace zelto::shell {

// Answers one call. `resolve` takes compact JSON text of the result; `reject` takes the
// rejection reason as plain text (the bridge sends it to the page as a JSON string).
// A second answer is ignored, so every path may answer without tracking who answered first.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string payload)>;
  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(std::string json) { answer(true, std::move(json)); }
  void reject(std::string reason) { answer(false, std::move(reason)); }
  bool answered() const { return !state_ || state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
  };
  void answer(bool ok, std::string payload) {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(payload));
  }
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;       // snake_case name, exactly as the page sent it
  std::string args_json;     // the arguments object as JSON text ("{}" when none)
  bool raw_payload = false;  // the page sent bytes, not JSON: every keyed argument fails
  Reply reply;
  AppHandle app;  // the calling window's application
};

}  // namespace zelto::shell
