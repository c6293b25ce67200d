// An AppHost without a window, for zelto_invoke and tests: events go to a callback, pickers
// answer from preset values, message and confirm boxes print to standard error.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace zelto::shell {

struct HeadlessOptions {
  // Called for every emitted event, from whichever thread emitted it.
  std::function<void(std::string_view event, const std::string& payload_json)> on_emit;
  // What the pickers answer; nullopt stands for a cancelled picker.
  std::optional<std::string> picked_file;
  std::optional<std::string> picked_folder;
  bool confirm_answer = false;
  // Prints message and confirm boxes to standard error when set.
  bool print_dialogs = true;
  // The folder picker closes without an answer (as when the window goes away under it).
  bool folder_picker_closes = false;
};

class HeadlessHost final : public AppHost {
 public:
  explicit HeadlessHost(HeadlessOptions options = {});

  void emit(std::string_view event, std::string payload_json) override;
  std::optional<std::string> pick_file(std::string_view title, const std::vector<FileFilter>& filters) override;
  std::optional<std::string> pick_folder(std::string_view title) override;
  FolderPick pick_folder_answer(std::string_view title) override;
  void message(std::string_view title, std::string_view text) override;
  bool confirm(std::string_view title, std::string_view text) override;
  std::string version() const override;

  // Changes the preset answers while the host is in use (tests script a dialog sequence).
  void set_picked_file(std::optional<std::string> path);
  void set_picked_folder(std::optional<std::string> path);
  void set_folder_picker_closes(bool closes);
  void set_confirm_answer(bool answer);

 private:
  mutable std::mutex mutex_;  // guards options_
  HeadlessOptions options_;
};

// An application handle over a headless host and a fresh Asio runtime.
AppHandle make_headless_app(HeadlessOptions options = {}, std::size_t runtime_threads = 0);

}  // namespace zelto::shell
