#pragma once
// A window stand-in for the paper engine tests: it records the events a job emits, and its
// dialogs answer nothing.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "shell/app_handle.h"

namespace paper_test {

class RecordingHost : public zelto::shell::AppHost {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), std::move(payload));
    cv_.notify_all();
  }
  std::optional<std::string> pick_file(std::string_view, const std::vector<zelto::shell::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_folder(std::string_view) override { return std::nullopt; }
  void message(std::string_view, std::string_view) override {}
  bool confirm(std::string_view, std::string_view) override { return false; }
  std::string version() const override { return "1.0.3"; }

  // The payload of the first event of that name, waiting up to 30 seconds.
  std::optional<base::json::Value> wait_for(const std::string& name) {
    std::unique_lock lock(mu_);
    for (int i = 0; i < 300; ++i) {
      for (const auto& [e, p] : events_)
        if (e == name) return *base::json::parse(p);
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace paper_test
