// A lock for critical sections of a few microseconds that several threads meet at once (a shared
// font loading one glyph outline, a shard of the shared glyph masks): waiters spin briefly, then
// yield, instead of sleeping in the kernel, whose wake-up costs more than the section itself.
// Meets the Lockable requirements, so std::lock_guard and std::unique_lock take it.
#pragma once

#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace base {

class SpinLock {
 public:
  void lock() noexcept {
    for (unsigned spins = 0;; ++spins) {
      if (!held_.exchange(true, std::memory_order_acquire)) return;
      while (held_.load(std::memory_order_relaxed)) {
        if (spins < 256) {
          pause();
          ++spins;
        } else {
          std::this_thread::yield();  // the holder may have lost its core: let it run
        }
      }
    }
  }
  bool try_lock() noexcept {
    return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
  }
  std::atomic<bool> held_{false};
};

}  // namespace base
