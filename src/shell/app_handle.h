// What the core may ask of the running application: emit events to the page, show native
// dialogs, run work on the async runtime. Copies share one application.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::shell {

struct FileFilter {
  std::string name;                     // "PDF"
  std::vector<std::string> extensions;  // {"pdf"}
};

// The platform side of an application handle. The window implements it with WebKitGTK and
// GTK dialogs; the headless stand-in prints events and answers pickers from its settings.
class AppHost {
 public:
  virtual ~AppHost() = default;
  // Sends an event to every page; `payload_json` is compact JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Blocks the calling (non-UI) thread until the user picks; nullopt when cancelled.
  virtual std::optional<std::string> pick_file(std::string_view title, const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::string> pick_folder(std::string_view title) = 0;
  virtual void message(std::string_view title, std::string_view text) = 0;
  virtual bool confirm(std::string_view title, std::string_view text) = 0;
  // The same for a caller that cannot wait for ever (the extension bridge answers its requests
  // one at a time): a box nobody answers within `limit` closes itself and answers no. Hosts that
  // answer at once keep this default.
  virtual bool confirm_within(std::string_view title, std::string_view text, std::chrono::milliseconds limit) {
    (void)limit;
    return confirm(title, text);
  }
  // The version text of the application identity.
  virtual std::string version() const = 0;
};

// Runs tasks on the async runtime (a small thread pool with timers).
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void spawn(std::function<void()> task) = 0;
  // Calls `tick` every `period`, the first time after one period, until the process ends.
  virtual void every(std::chrono::milliseconds period, std::function<void()> tick) = 0;
};

class AppHandle {
 public:
  AppHandle() = default;
  AppHandle(std::shared_ptr<AppHost> host, std::shared_ptr<Runtime> runtime)
      : host_(std::move(host)), runtime_(std::move(runtime)) {}

  explicit operator bool() const { return host_ != nullptr; }
  AppHost& host() const { return *host_; }
  Runtime& runtime() const { return *runtime_; }
  void emit(std::string_view event, std::string payload_json) const {
    if (host_) host_->emit(event, std::move(payload_json));
  }

 private:
  std::shared_ptr<AppHost> host_;
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace zelto::shell
