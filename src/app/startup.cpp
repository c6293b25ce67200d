/*
 * Connects start-up to the services: the worker check, a helper thread with a chosen stack size,
 * the setup step and the hand-over of each invocation to the dispatcher. setup_app starts the
 * bridge first, so a bridge error returns before the watcher or the hourly tasks exist.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cstring>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "app/services/extension_bridge.h"
#include "app/services/schedules.h"
#include "app/services/workspace_watcher.h"
#include "paper_engine/worker.h"
#include "research/sync.h"

namespace zelto::app {
namespace {

void* run_work(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_large_stack(std::function<void()> work, std::size_t stack_bytes) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = pthread_create(&thread, &attr, run_work, &work);
    pthread_attr_destroy(&attr);
  }
  // The pthread calls return their error code instead of setting errno, so rc itself is what
  // strerror gets.
  if (rc != 0) {
    return std::unexpected(
        fmt::format("unable to create thread with 8MiB stack: {} (os error {})", std::strerror(rc), rc));
  }
  // The thread works through a pointer to the local `work`, so this function must not return
  // before the join. It also lets `work` capture the caller's locals by reference.
  pthread_join(thread, nullptr);
  return {};
}

std::optional<int> worker_role(std::span<const std::string> args) { return paper_engine::paper_worker_main(args); }

std::optional<std::string> setup_app(shell::AppHandle app) {
  if (auto bridge = services::start_extension_bridge(app); !bridge) return bridge.error();
  research::install_research_sync();
  // Without an active workspace or a data folder start-up goes on without a watcher.
  (void)services::start_workspace_watcher(std::nullopt);
  services::spawn_flashcard_reminder(app);
  services::spawn_feed_scheduler(app);
  return std::nullopt;
}

bool invoke_handler_shim(shell::Invocation invocation) { return handle_invoke(std::move(invocation)); }

}  // namespace zelto::app
