// The async runtime: a small thread pool for spawned tasks plus steady timers for periodic ticks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "shell/app_handle.h"

namespace zelto::shell {

// A Runtime over Boost.Asio. Tasks run on the pool's threads in no particular order; a task
// that throws is reported on standard error and does not take its thread down. Destroying the
// runtime cancels the timers and waits for running tasks to return.
class AsioRuntime final : public Runtime {
 public:
  // `threads` 0 picks the default (8): pickers and downloads hold a thread while they wait, so
  // a few of them must not starve the hourly tasks.
  explicit AsioRuntime(std::size_t threads = 0);
  ~AsioRuntime() override;
  AsioRuntime(const AsioRuntime&) = delete;
  AsioRuntime& operator=(const AsioRuntime&) = delete;

  void spawn(std::function<void()> task) override;
  // Fixed rate: each deadline is the previous deadline plus `period`, so a slow tick does not
  // drift the schedule; ticks that fall behind run back to back, never in parallel.
  void every(std::chrono::milliseconds period, std::function<void()> tick) override;

  // Cancels the timers, refuses new tasks, lets queued ones finish and joins the threads;
  // idempotent.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<Runtime> make_runtime(std::size_t threads = 0);

}  // namespace zelto::shell
