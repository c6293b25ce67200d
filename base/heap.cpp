#include "base/heap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace base::heap {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::uintptr_t kDisarmed = ~std::uintptr_t{0};
// The window's start, written once by arm_large_pages before any thread, and its end, sized
// when the heap first reaches the window (0 until then).
std::uintptr_t window_begin = 0;
std::atomic<std::uintptr_t> window_end{0};
}  // namespace

namespace detail {

// Free memory the kernel holds in blocks of a huge page or more (/proc/buddyinfo: per zone, the
// count of free blocks of each order from 0, 4 KiB pages); 0 where it cannot be read.
std::uintptr_t free_huge_bytes() {
  std::FILE* f = std::fopen("/proc/buddyinfo", "r");
  if (!f) return 0;
  std::uintptr_t pages = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    // "Node 0, zone   Normal  n0 n1 ... n10": the counts follow the zone's name.
    const char* p = line;
    for (int field = 0; field < 4 && *p; ++field) {
      while (*p == ' ') ++p;
      while (*p && *p != ' ') ++p;
    }
    for (int order = 0; *p && *p != '\n'; ++order) {
      char* next = nullptr;
      const unsigned long n = std::strtoul(p, &next, 10);
      if (next == p) break;
      if (order >= 9) pages += n << order;
      p = next;
    }
  }
  std::fclose(f);
  return pages * 4096;
}
std::uintptr_t program_break() {
#if defined(__GLIBC__)
  return reinterpret_cast<std::uintptr_t>(sbrk(0));
#else
  return 0;
#endif
}

void advise_grown(std::uintptr_t brk) {
  std::uintptr_t end = window_end.load(std::memory_order_relaxed);
  if (end == 0) {
    // Half of what the kernel has free as huge pages, since other programs take them too: a huge
    // page it has to make by compacting costs more than the faults it saves.
    const std::uintptr_t room = (free_huge_bytes() / 2) & ~(kHugePage - 1);
    const std::uintptr_t sized = window_begin + std::min<std::uintptr_t>(room, kLargePageBytes);
    window_end.compare_exchange_strong(end, sized, std::memory_order_relaxed);
    end = window_end.load(std::memory_order_relaxed);
  }
  std::uintptr_t from = next_mark.load(std::memory_order_relaxed);
  while (from != kDisarmed && brk > from) {
    const std::uintptr_t to = std::min(brk, end);
    // One caller asks for each part: the one that moves the mark past it.
    if (next_mark.compare_exchange_weak(from, to >= end ? kDisarmed : to, std::memory_order_relaxed)) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
      if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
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
  window_begin = (start + kSmallRunBytes + kHugePage - 1) & ~(kHugePage - 1);
  window_end.store(0, std::memory_order_relaxed);
  detail::next_mark.store(window_begin, std::memory_order_relaxed);
  return true;
#else
  return false;
#endif
}

}  // namespace base::heap
