#include "base/heap.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace base::heap {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::uintptr_t kDisarmed = ~std::uintptr_t{0};
// The window's end; written once by arm_large_pages, before any thread.
std::uintptr_t window_end = 0;
}  // namespace

namespace detail {

std::uintptr_t program_break() {
#if defined(__GLIBC__)
  return reinterpret_cast<std::uintptr_t>(sbrk(0));
#else
  return 0;
#endif
}

void advise_grown(std::uintptr_t brk) {
  std::uintptr_t from = next_mark.load(std::memory_order_relaxed);
  while (from != kDisarmed && brk > from) {
    const std::uintptr_t to = std::min(brk, window_end);
    // One caller asks for each part: the one that moves the mark past it.
    if (next_mark.compare_exchange_weak(from, to == window_end ? kDisarmed : to, std::memory_order_relaxed)) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
      madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
      return;
    }
  }
}

}  // namespace detail

bool arm_large_pages() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  void* const at = sbrk(0);
  if (at == reinterpret_cast<void*>(-1)) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t begin = (start + kSmallRunBytes + kHugePage - 1) & ~(kHugePage - 1);
  window_end = begin + kLargePageBytes;
  detail::next_mark.store(begin, std::memory_order_relaxed);
  return true;
#else
  return false;
#endif
}

}  // namespace base::heap
