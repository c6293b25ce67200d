/*
 * Checks a task runtime and a host without a window through their public calls, using real threads
 * and real sleeps. The runtime tests hand over lambdas that change atomics or mutex-guarded
 * counters in the test body, then poll with eventually() until the expected state shows up. Locals
 * captured by reference must stay alive while a task can still touch them. The host tests need no
 * polling: presets go in through the options or setters, and the answers are read back at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "shell/headless_host.h"
#include "shell/runtime.h"

namespace zelto::shell {
namespace {

using namespace std::chrono_literals;

// Waits until `pred` holds or the deadline passes; generous so a loaded machine does not flake.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  // The steady clock keeps the deadline unaffected when the system time is changed.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One more look after the deadline, so a condition that came true during the last sleep still
  // counts.
  return pred();
}

TEST(AsioRuntime, SpawnedTasksRunOnPoolThreadsConcurrently) {
  AsioRuntime rt(2);
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> done{0};
  // Two tasks that each wait for the other can only finish if they run at the same time.
  for (int i = 0; i < 2; ++i) {
    rt.spawn([&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      // Waiting releases the mutex, which lets the second task in. If the tasks ran one after the
      // other, the first would give up after 5 s with arrived at 1, and done would stop at 1.
      cv.wait_for(lock, 5s, [&] { return arrived == 2; });
      if (arrived == 2) ++done;
    });
  }
  EXPECT_TRUE(eventually([&] { return done.load() == 2; }));
}

TEST(AsioRuntime, ThrowingTaskDoesNotStopLaterTasks) {
  // With one thread both tasks depend on it, so losing it to the exception would leave nothing to
  // run the second.
  AsioRuntime rt(1);
  std::atomic<bool> later{false};
  rt.spawn([] { throw std::runtime_error("boom"); });
  rt.spawn([&] { later = true; });
  EXPECT_TRUE(eventually([&] { return later.load(); }));
}

TEST(AsioRuntime, EveryTicksAfterOnePeriodThenRepeats) {
  AsioRuntime rt(2);
  std::atomic<int> ticks{0};
  auto start = std::chrono::steady_clock::now();
  // Stays at -1 until the first tick, which would fail the lower bound below.
  std::atomic<long long> first_ms{-1};
  rt.every(40ms, [&] {
    // fetch_add returns the value before the addition, so just the first tick sees 0 and records
    // its time.
    if (ticks.fetch_add(1) == 0)
      first_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  });
  EXPECT_TRUE(eventually([&] { return ticks.load() >= 3; }));
  // The bound is 5 ms under the period, leaving room for the cut to whole milliseconds.
  EXPECT_GE(first_ms.load(), 35);  // not immediately: the first tick waits one period
}

TEST(AsioRuntime, TicksOfOneTimerNeverOverlap) {
  // Four threads for one timer: there are idle threads on which a second tick could start while
  // the first still sleeps.
  AsioRuntime rt(4);
  std::atomic<int> inside{0}, overlaps{0}, ticks{0};
  rt.every(1ms, [&] {
    // A previous value other than 0 means another tick is between the two counter updates.
    if (inside.fetch_add(1) != 0) ++overlaps;
    std::this_thread::sleep_for(5ms);  // slower than the period
    inside.fetch_sub(1);
    ++ticks;
  });
  EXPECT_TRUE(eventually([&] { return ticks.load() >= 5; }));
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(AsioRuntime, ShutdownStopsTimersAndRefusesNewWork) {
  AsioRuntime rt(2);
  std::atomic<int> ticks{0};
  rt.every(1ms, [&] { ++ticks; });
  EXPECT_TRUE(eventually([&] { return ticks.load() >= 1; }));
  rt.shutdown();
  // Read after shutdown() has returned, so a tick still in progress at that point would raise the
  // count and fail the comparison.
  int after = ticks.load();
  std::atomic<bool> ran{false};
  rt.spawn([&] { ran = true; });
  // Thirty periods of the 1 ms timer, enough for a surviving timer or an accepted task to show
  // itself.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks.load(), after);
  EXPECT_FALSE(ran.load());
  rt.shutdown();  // a second call is harmless
}

TEST(AsioRuntime, DestructionWaitsForRunningTask) {
  std::atomic<bool> finished{false};
  {
    AsioRuntime rt(1);
    std::atomic<bool> started{false};
    rt.spawn([&] {
      started = true;
      std::this_thread::sleep_for(30ms);
      finished = true;
    });
    // Without this wait the runtime could be destroyed while the task is still queued, which is a
    // different case from a running one.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
  }
  EXPECT_TRUE(finished.load());
}

TEST(HeadlessHost, EmitsToCallbackAndAnswersPickersFromPresets) {
  std::vector<std::pair<std::string, std::string>> events;
  HeadlessOptions opts;
  opts.on_emit = [&](std::string_view e, const std::string& p) { events.emplace_back(std::string(e), p); };
  opts.picked_file = "/tmp/a.pdf";
  opts.print_dialogs = false;
  AppHandle app = make_headless_app(opts, 1);
  app.emit("paper-engine-done", R"({"key":"k"})");
  // Checked straight after emit(), so the callback has to run before emit() returns.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "paper-engine-done");
  EXPECT_EQ(events[0].second, R"({"key":"k"})");

  EXPECT_EQ(app.host().pick_file("Pick", {{"PDF", {"pdf"}}}), std::optional<std::string>("/tmp/a.pdf"));
  EXPECT_EQ(app.host().pick_folder("Pick"), std::nullopt);  // no preset: cancelled
  EXPECT_FALSE(app.host().confirm("t", "x"));
  // The setters belong to the concrete class, so the cast relies on make_headless_app having built
  // a HeadlessHost.
  auto& host = static_cast<HeadlessHost&>(app.host());
  host.set_confirm_answer(true);
  host.set_picked_folder("/srv");
  EXPECT_TRUE(app.host().confirm("t", "x"));
  EXPECT_EQ(app.host().pick_folder("Pick"), std::optional<std::string>("/srv"));
}

TEST(HeadlessHost, FolderPickerAnswersAPickACancelOrAClosedDialog) {
  HeadlessOptions opts;
  opts.print_dialogs = false;
  HeadlessHost host(opts);
  using O = FolderPick::Outcome;
  EXPECT_EQ(host.pick_folder_answer("").outcome, O::cancelled);
  host.set_picked_folder("/srv/notes");
  FolderPick picked = host.pick_folder_answer("");
  EXPECT_EQ(picked.outcome, O::picked);
  EXPECT_EQ(picked.text, "/srv/notes");
  // The folder preset is still in place here; the closed flag wins over it.
  host.set_folder_picker_closes(true);
  EXPECT_EQ(host.pick_folder_answer("").outcome, O::closed);
  // The plain picker cannot say "closed": it keeps answering the preset.
  EXPECT_EQ(host.pick_folder(""), std::optional<std::string>("/srv/notes"));
}

TEST(FolderPick, CommandResultOfEachOutcome) {
  using O = FolderPick::Outcome;
  EXPECT_EQ(folder_pick_result({O::picked, "/a b"}).value(), std::optional<std::string>("/a b"));
  // A cancel is a success without a value, while closed and unusable are errors. An unusable pick
  // passes its own text through as the error.
  EXPECT_EQ(folder_pick_result({O::cancelled, {}}).value(), std::nullopt);
  EXPECT_EQ(folder_pick_result({O::closed, {}}).error(), "directory picker was closed before returning a result");
  EXPECT_EQ(folder_pick_result({O::unusable, "the chosen entry is not a local path: sftp://h/x"}).error(),
            "the chosen entry is not a local path: sftp://h/x");
}

TEST(HeadlessHost, VersionComesFromTheManifest) {
  HeadlessHost host;
  // The number is written out, so it has to be changed together with the version the host reports.
  EXPECT_EQ(host.version(), "1.0.3");
}

TEST(HeadlessHost, ThrowingEventSinkIsIgnored) {
  HeadlessOptions opts;
  opts.on_emit = [](std::string_view, const std::string&) { throw std::runtime_error("x"); };
  HeadlessHost host(opts);
  EXPECT_NO_THROW(host.emit("feed-items-updated", "{}"));
}

}  // namespace
}  // namespace zelto::shell
