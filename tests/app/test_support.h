// Calling the dispatcher the way the shell does, and seeing the one answer of each call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace zelto::app::testing {

struct Answer {
  bool ok = false;
  std::string payload;
};

// Collects the answers of one call; more than one answer is a fault the tests look for.
class Call {
 public:
  Call() : state_(std::make_shared<State>()) {}
  // A copy would share the answers of the original.
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  Call(Call&&) = default;
  Call& operator=(Call&&) = default;

  shell::Invocation invocation(std::string command, std::string args_json, shell::AppHandle app = {}) {
    shell::Invocation inv;
    inv.command = std::move(command);
    inv.args_json = std::move(args_json);
    inv.app = std::move(app);
    auto state = state_;
    inv.reply = shell::Reply([state](bool ok, std::string payload) {
      std::lock_guard lock(state->mutex);
      state->answers.push_back({ok, std::move(payload)});
      state->cv.notify_all();
    });
    return inv;
  }

  // Waits up to `timeout` for the first answer.
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, timeout, [&] { return !state_->answers.empty(); });
    if (state_->answers.empty()) return std::nullopt;
    return state_->answers.front();
  }

  std::size_t answer_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers.size();
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<Answer> answers;
  };
  std::shared_ptr<State> state_;
};

// A host without a window: pickers answer the preset choice.
class TestHost : public shell::AppHost {
 public:
  std::optional<std::string> picked_file;
  std::optional<std::string> picked_folder;
  std::vector<shell::FileFilter> last_filters;

  void emit(std::string_view, std::string) override {}
  std::optional<std::string> pick_file(std::string_view, const std::vector<shell::FileFilter>& filters) override {
    last_filters = filters;
    return picked_file;
  }
  std::optional<std::string> pick_folder(std::string_view) override { return picked_folder; }
  void message(std::string_view, std::string_view) override {}
  bool confirm(std::string_view, std::string_view) override { return false; }
  std::string version() const override { return "1.0.3"; }
};

// Runs each spawned task on its own thread and records the periodic tasks it is given.
class TestRuntime : public shell::Runtime {
 public:
  ~TestRuntime() override {
    // A task that held the last handle of this runtime ends it on its own thread.
    for (auto& t : threads_) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }
  void every(std::chrono::milliseconds period, std::function<void()>) override {
    std::lock_guard lock(mutex_);
    periods.push_back(period);
  }
  std::size_t periodic_count() {
    std::lock_guard lock(mutex_);
    return periods.size();
  }
  std::vector<std::chrono::milliseconds> periods;

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Commands whose operations start background jobs, reach outside services or start the file
// browser. Sweeps over the whole table leave them out so no test touches the network; their
// decoding is covered case by case, and their wrappers' presence by the table test.
inline bool reaches_outside(std::string_view command) {
  static constexpr std::string_view kOutside[] = {
      "desktop_paper_engine_prepare",
      "desktop_paper_engine_parse",
      "desktop_paper_engine_bilingual",
      "desktop_download_ort_repository",
      "desktop_check_for_update",
      "desktop_download_and_install_update",
      "desktop_list_notion_pages",
      "desktop_list_joplin_notebooks",
      "desktop_send_note_target_test",
      "desktop_check_note_target_health",
      "desktop_open_path",
      "desktop_open_workspace_path",
  };
  for (auto c : kOutside)
    if (c == command) return true;
  return false;
}

// Points the data folder at a fresh folder under the test's scratch space, so operations that
// reach the default database never touch the host's.
inline std::string use_scratch_data_folder(const std::string& name) {
  const char* tmp = std::getenv("ZELTO_TEST_TMP");
  std::filesystem::path home = std::filesystem::path(tmp ? tmp : "/tmp") / "app" / name;
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::unsetenv("APPDATA");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", home.c_str(), 1);
  return home.string();
}

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZELTO_FIXTURES_DIR) + "/app/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zelto::app::testing
