/*
 * Runs spawned tasks and periodic ticks on one Boost.Asio thread pool. A periodic tick is a chain:
 * every sets the starting point and posts to the ticker's strand, arm waits for the next deadline,
 * and the wait's handler runs the tick and arms again. Shutdown breaks the chain with the stopped
 * flag and cancelled timers. Handlers hold a raw pointer to the Impl, so the pool must be joined
 * before it is destroyed.
 */
#include "shell/runtime.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace zelto::shell {
namespace {

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[runtime] task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[runtime] task failed with an unknown exception\n");
  }
}

}  // namespace

struct AsioRuntime::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}

  struct Ticker {
    Ticker(boost::asio::thread_pool& pool, std::chrono::milliseconds p, std::function<void()> t)
        : strand(boost::asio::make_strand(pool)), timer(strand), period(p), tick(std::move(t)) {}
    // Every use of the timer (arm, cancel, tick) runs on this strand.
    boost::asio::strand<boost::asio::thread_pool::executor_type> strand;
    boost::asio::steady_timer timer;
    std::chrono::milliseconds period;
    std::function<void()> tick;
  };

  void arm(const std::shared_ptr<Ticker>& ticker) {
    // With a start of 0 and a period of 100 ms the first tick is due at 100. If it runs until 350,
    // the deadlines 200 and 300 have passed and fire at once, then 400 is waited for.
    ticker->timer.expires_at(ticker->timer.expiry() + ticker->period);
    ticker->timer.async_wait([this, ticker](const boost::system::error_code& ec) {
      // The flag is tested besides the error because a wait that expired just before the cancel
      // reports no error.
      if (ec || stopped.load()) return;
      run_guarded(ticker->tick);
      if (!stopped.load()) arm(ticker);
    });
  }

  boost::asio::thread_pool pool;
  std::atomic<bool> stopped{false};
  std::mutex mutex;  // guards tickers
  std::list<std::shared_ptr<Ticker>> tickers;
};

AsioRuntime::AsioRuntime(std::size_t threads) : impl_(std::make_unique<Impl>(threads == 0 ? 8 : threads)) {}

AsioRuntime::~AsioRuntime() { shutdown(); }

void AsioRuntime::spawn(std::function<void()> task) {
  if (impl_->stopped.load() || !task) return;
  boost::asio::post(impl_->pool, [task = std::move(task)] { run_guarded(task); });
}

void AsioRuntime::every(std::chrono::milliseconds period, std::function<void()> tick) {
  if (impl_->stopped.load() || !tick) return;
  if (period <= std::chrono::milliseconds::zero()) period = std::chrono::milliseconds(1);
  auto ticker = std::make_shared<Impl::Ticker>(impl_->pool, period, std::move(tick));
  // arm adds the period to the current expiry, so without this start the deadlines would count up
  // from the clock's epoch.
  ticker->timer.expires_at(std::chrono::steady_clock::now());
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tickers.push_back(ticker);
  }
  boost::asio::post(ticker->strand, [impl = impl_.get(), ticker] { impl->arm(ticker); });
}

void AsioRuntime::shutdown() {
  if (impl_->stopped.exchange(true)) return;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& t : impl_->tickers) boost::asio::post(t->strand, [t] { t->timer.cancel(); });
  }
  // join, not stop: cancelled waits and running tasks finish; nothing new is armed or queued.
  impl_->pool.join();
  std::lock_guard lock(impl_->mutex);
  impl_->tickers.clear();
}

std::shared_ptr<Runtime> make_runtime(std::size_t threads) { return std::make_shared<AsioRuntime>(threads); }

}  // namespace zelto::shell
