/*
 * Answers dialog questions from a preset options record and hands events to a callback, so nothing
 * here waits for a user. One mutex covers the whole record, which lets one thread change an answer
 * while a command on another thread asks for it. An answer is read at the moment of the call, so a
 * setter affects later questions only.
 */
#include "shell/headless_host.h"

#include <fmt/format.h>

#include <cstdio>

#include "shell/runtime.h"
#include "web/native/manifest.h"

namespace zelto::shell {

HeadlessHost::HeadlessHost(HeadlessOptions options) : options_(std::move(options)) {}

void HeadlessHost::emit(std::string_view event, std::string payload_json) {
  // The callback is copied under the lock and called after its release, so a sink may call back
  // into this host, for instance set_confirm_answer, without deadlocking on the non-recursive
  // mutex.
  std::function<void(std::string_view, const std::string&)> sink;
  {
    std::lock_guard lock(mutex_);
    sink = options_.on_emit;
  }
  // Senders ignore emit failures, so a sink that throws must not reach them.
  if (sink) {
    try {
      sink(event, payload_json);
    } catch (...) {}
  }
}

std::optional<std::string> HeadlessHost::pick_file(std::string_view, const std::vector<FileFilter>&) {
  std::lock_guard lock(mutex_);
  return options_.picked_file;
}

std::optional<std::string> HeadlessHost::pick_folder(std::string_view) {
  std::lock_guard lock(mutex_);
  return options_.picked_folder;
}

FolderPick HeadlessHost::pick_folder_answer(std::string_view) {
  std::lock_guard lock(mutex_);
  // Closing wins over a preset folder: with the flag set and picked_folder "/a", this returns
  // closed, while pick_folder ignores the flag and still returns "/a".
  if (options_.folder_picker_closes) return {FolderPick::Outcome::closed, {}};
  if (options_.picked_folder) return {FolderPick::Outcome::picked, *options_.picked_folder};
  return {};
}

void HeadlessHost::message(std::string_view title, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (options_.print_dialogs) fmt::print(stderr, "[message] {}: {}\n", title, text);
}

bool HeadlessHost::confirm(std::string_view title, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (options_.print_dialogs)
    fmt::print(stderr, "[confirm] {}: {} -> {}\n", title, text, options_.confirm_answer ? "yes" : "no");
  return options_.confirm_answer;
}

std::string HeadlessHost::version() const { return std::string(web::manifest().package.version); }

void HeadlessHost::set_picked_file(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  options_.picked_file = std::move(path);
}

void HeadlessHost::set_picked_folder(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  options_.picked_folder = std::move(path);
}

void HeadlessHost::set_folder_picker_closes(bool closes) {
  std::lock_guard lock(mutex_);
  options_.folder_picker_closes = closes;
}

void HeadlessHost::set_confirm_answer(bool answer) {
  std::lock_guard lock(mutex_);
  options_.confirm_answer = answer;
}

AppHandle make_headless_app(HeadlessOptions options, std::size_t runtime_threads) {
  return AppHandle(std::make_shared<HeadlessHost>(std::move(options)), make_runtime(runtime_threads));
}

}  // namespace zelto::shell
