// zelto_invoke: one command through the same permission check and dispatcher as the window,
// without a window. The answer goes to stdout (exit 0) or the rejection to stderr (exit 1).
//
//   zelto_invoke <command> ['<json-args>'] [--events] [--wait EVENT [--timeout S]] [--window LABEL]
//
// --events prints every emitted event as one line {"event":...,"payload":...}; --wait keeps
// running after the answer until EVENT is emitted (exit 0) or S seconds pass (exit 1). The
// pickers answer the path in ZELTO_INVOKE_PICK, or cancel when it is unset.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "app/invoke_cli.h"
#include "base/json.h"
#include "shell/headless_host.h"
#include "shell/invocation.h"
#include "shell/permissions.h"

namespace {

using zelto::app::InvokeOptions;

std::mutex g_out;

void print_line(std::FILE* to, std::string_view text) {
  std::lock_guard lock(g_out);
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

// Ends at once: background tasks (a parse job, a timer) must not keep the tool alive.
[[noreturn]] void finish(int code) {
  {
    std::lock_guard lock(g_out);
    std::fflush(stdout);
    std::fflush(stderr);
  }
  std::_Exit(code);
}

struct Signal {
  std::mutex m;
  std::condition_variable cv;
  bool answered = false;
  bool ok = false;
  std::string payload;
  bool event_seen = false;
};

}  // namespace

int main(int argc, char** argv) {
  auto parsed = zelto::app::parse_invoke_args(argc, argv);
  if (!parsed) {
    print_line(stderr, parsed.error());
    finish(2);
  }
  const InvokeOptions opts = std::move(*parsed);

  Signal signal;
  zelto::shell::HeadlessOptions host_options;
  host_options.on_emit = [&](std::string_view event, const std::string& payload) {
    if (opts.events) {
      std::string line;
      base::json::Writer w(line);
      w.begin_object();
      w.key("event");
      w.string(event);
      w.key("payload");
      w.raw(payload.empty() ? std::string_view("null") : std::string_view(payload));
      w.end_object();
      print_line(stdout, line);
    }
    if (opts.wait_event && event == *opts.wait_event) {
      std::lock_guard lock(signal.m);
      signal.event_seen = true;
      signal.cv.notify_all();
    }
  };
  if (const char* pick = std::getenv("ZELTO_INVOKE_PICK"); pick && *pick) {
    host_options.picked_file = pick;
    host_options.picked_folder = pick;
  }
  zelto::shell::AppHandle app = zelto::shell::make_headless_app(std::move(host_options));

  // The window's own check: a local page of the window `opts.window`.
  if (auto refused = zelto::shell::check_call(opts.window, zelto::shell::PageOrigin::Local, opts.command)) {
    print_line(stderr, *refused);
    finish(1);
  }

  zelto::shell::Invocation inv;
  inv.command = opts.command;
  inv.args_json = opts.args_json;
  inv.app = app;
  inv.reply = zelto::shell::Reply([&signal](bool ok, std::string payload) {
    std::lock_guard lock(signal.m);
    signal.answered = true;
    signal.ok = ok;
    signal.payload = std::move(payload);
    signal.cv.notify_all();
  });
  if (!zelto::app::handle_invoke(std::move(inv))) {
    print_line(stderr, zelto::shell::not_found_message(opts.command));
    finish(1);
  }

  std::unique_lock lock(signal.m);
  signal.cv.wait(lock, [&] { return signal.answered; });
  const bool ok = signal.ok;
  const std::string payload = signal.payload;
  lock.unlock();
  print_line(ok ? stdout : stderr, payload);
  if (!ok) finish(1);

  if (opts.wait_event) {
    lock.lock();
    const bool seen = signal.cv.wait_for(lock, opts.timeout, [&] { return signal.event_seen; });
    lock.unlock();
    if (!seen) {
      print_line(stderr, fmt::format("timed out after {} s waiting for the event {}", opts.timeout.count(),
                                     *opts.wait_event));
      finish(1);
    }
  }
  finish(0);
}
