/*
 * Parses the tool's command line and runs one call without a window. run_invoke sets up a headless
 * application, checks permission, dispatches, then blocks until the reply callback fills a shared
 * Signal; with --wait it blocks again until the emit callback marks the event. Callbacks may run
 * on other threads, so Signal and the output Sink each have their own mutex, and the two are not
 * held together. Both are owned through shared pointers, which lets a late callback outlive the
 * call.
 */
#include "app/invoke_cli.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "shell/headless_host.h"
#include "shell/permissions.h"

namespace zelto::app {
namespace {

constexpr std::string_view kUsage =
    "usage: zelto_invoke <command> ['<json-args>'] [--events] [--wait EVENT [--timeout S]] [--window LABEL]";

std::unexpected<std::string> usage(std::string_view why) {
  return std::unexpected(std::string(why) + "\n" + std::string(kUsage));
}

}  // namespace

std::expected<InvokeOptions, std::string> parse_invoke_args(int argc, const char* const* argv) {
  InvokeOptions opts;
  bool have_command = false;
  bool have_args = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Takes the next argument and moves i past it, so the loop doesn't read it again as a command.
    // It is taken whatever it looks like: "--wait --events" waits for an event named "--events".
    auto value = [&](std::string_view flag) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)flag;
      return std::string(argv[++i]);
    };
    if (a == "--events") {
      opts.events = true;
    } else if (a == "--wait") {
      auto v = value(a);
      if (!v) return usage("--wait needs an event name");
      opts.wait_event = *v;
    } else if (a == "--timeout") {
      auto v = value(a);
      if (!v) return usage("--timeout needs a number of seconds");
      long long s = 0;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), s);
      // from_chars stops at the first character that is no digit, so "10s" parses as 10 with end
      // short of the text and is refused; an empty text gives an error code.
      if (ec != std::errc() || end != v->data() + v->size() || s < 0)
        return usage("--timeout needs a number of seconds");
      opts.timeout = std::chrono::seconds(s);
    } else if (a == "--window") {
      auto v = value(a);
      if (!v) return usage("--window needs a label");
      opts.window = *v;
    } else if (a.starts_with("--")) {
      return usage("unknown option " + std::string(a));
    } else if (!have_command) {
      opts.command = std::string(a);
      have_command = true;
    } else if (!have_args) {
      opts.args_json = std::string(a);
      have_args = true;
    } else {
      return usage("unexpected argument " + std::string(a));
    }
  }
  if (!have_command) return usage("no command given");
  return opts;
}

namespace {

// Shared by the reply, the emit callback and the waiting thread, with every field guarded by m.
// The flags are only ever set, so a signal that comes before the wait isn't lost.
struct Signal {
  std::mutex m;
  std::condition_variable cv;
  bool answered = false;
  bool ok = false;
  std::string payload;
  bool event_seen = false;
};

// {"event":"<name>","payload":<payload>}
std::string event_line(std::string_view event, std::string_view payload) {
  std::string line;
  base::json::Writer w(line);
  w.begin_object();
  w.key("event");
  w.string(event);
  w.key("payload");
  // The payload is already JSON, so it goes in unquoted; an empty one becomes null to keep the
  // line valid.
  w.raw(payload.empty() ? std::string_view("null") : payload);
  w.end_object();
  return line;
}

}  // namespace

int run_invoke(const InvokeOptions& opts, const InvokeIo& io, const std::function<bool(shell::Invocation)>& dispatch) {
  // Owned jointly with the host's emit callback, which a background job may call late.
  // Event lines that come before the answer wait for it, so the answer is always the first
  // line of standard output.
  struct Sink {
    std::mutex m;
    InvokeIo io;
    bool answer_printed = false;
    std::vector<std::string> early_events;
  };
  auto sink = std::make_shared<Sink>();
  sink->io = io;
  auto out_event = [sink](std::string line) {
    std::lock_guard lock(sink->m);
    if (sink->answer_printed)
      sink->io.out(line);
    else
      sink->early_events.push_back(std::move(line));
  };
  auto out_answer = [sink](std::string_view line) {
    std::lock_guard lock(sink->m);
    sink->io.out(line);
    sink->answer_printed = true;
    for (const auto& e : sink->early_events) sink->io.out(e);
    sink->early_events.clear();
  };
  auto err = [sink](std::string_view line) {
    std::lock_guard lock(sink->m);
    sink->io.err(line);
  };

  auto signal = std::make_shared<Signal>();
  shell::HeadlessOptions host_options;
  host_options.on_emit = [signal, out_event, events = opts.events, wait_event = opts.wait_event](
                             std::string_view event, const std::string& payload) {
    // Comes before the signal below, so the awaited event's own line is printed or queued before
    // the main thread can wake and exit.
    if (events) out_event(event_line(event, payload));
    if (wait_event && event == *wait_event) {
      std::lock_guard lock(signal->m);
      signal->event_seen = true;  // kept, so an event that comes before the answer still counts
      signal->cv.notify_all();
    }
  };
  host_options.picked_file = opts.pick;
  host_options.picked_folder = opts.pick;
  shell::AppHandle app = shell::make_headless_app(std::move(host_options));

  // The window's own check: a local page of the window `opts.window`.
  if (auto refused = shell::check_call(opts.window, shell::PageOrigin::Local, opts.command)) {
    err(*refused);
    return 1;
  }

  shell::Invocation inv;
  inv.command = opts.command;
  inv.args_json = opts.args_json;
  inv.app = app;
  inv.reply = shell::Reply([signal](bool ok, std::string payload) {
    std::lock_guard lock(signal->m);
    signal->answered = true;
    signal->ok = ok;
    signal->payload = std::move(payload);
    signal->cv.notify_all();
  });
  // On false no reply will come, and going on to the wait would block.
  if (!dispatch(std::move(inv))) {
    err(shell::not_found_message(opts.command));
    return 1;
  }

  std::unique_lock lock(signal->m);
  // Has no time limit: --timeout covers only the wait for the event.
  signal->cv.wait(lock, [&] { return signal->answered; });
  // Copied out so that the lock is released before printing, and callbacks aren't held up by
  // output.
  const bool ok = signal->ok;
  const std::string payload = signal->payload;
  lock.unlock();
  if (!ok) {
    err(payload);
    return 1;
  }
  out_answer(payload);

  if (opts.wait_event) {
    lock.lock();
    // The time counts from after the answer, not from the start of the call. An event already seen
    // returns at once.
    const bool seen = signal->cv.wait_for(lock, opts.timeout, [&] { return signal->event_seen; });
    lock.unlock();
    if (!seen) {
      err(fmt::format("timed out after {} s waiting for the event {}", opts.timeout.count(), *opts.wait_event));
      return 1;
    }
  }
  return 0;
}

}  // namespace zelto::app
