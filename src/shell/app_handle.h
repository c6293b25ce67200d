// What the core may ask of the running application: emit events to the page, show native
// dialogs, run work on the async runtime. Copies share one application.
#pragma once

#include <chrono>
#include <expected>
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

// The folder picker's answer. A cancel is the user's own answer; `closed` means the dialog
// went away without one (the window closed under it, or it was hidden without a response).
struct FolderPick {
  enum class Outcome { picked, cancelled, closed, unusable };
  Outcome outcome = Outcome::cancelled;
  std::string text;  // the path when picked; why the chosen entry is no path when unusable
};

inline constexpr std::string_view kPickerClosedText = "directory picker was closed before returning a result";

// What the folder command answers for a pick: the path, null for a cancel, or an error text.
inline std::expected<std::optional<std::string>, std::string> folder_pick_result(const FolderPick& pick) {
  switch (pick.outcome) {
    case FolderPick::Outcome::picked: return std::optional<std::string>(pick.text);
    case FolderPick::Outcome::cancelled: return std::optional<std::string>();
    case FolderPick::Outcome::closed: return std::unexpected(std::string(kPickerClosedText));
    case FolderPick::Outcome::unusable: break;
  }
  return std::unexpected(pick.text);
}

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
  // The folder picker with its whole answer; a host that cannot tell a closed dialog from a
  // cancel answers from pick_folder.
  virtual FolderPick pick_folder_answer(std::string_view title) {
    auto path = pick_folder(title);
    return path ? FolderPick{FolderPick::Outcome::picked, std::move(*path)} : FolderPick{};
  }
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
