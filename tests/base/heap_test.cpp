// The heap's page policy: a run stays in ordinary pages until its heap has grown past the small
// run's share, and only the window above that is asked for huge pages. Checked in a child
// process, since the policy is process-wide, by the flags the kernel shows for the heap mappings.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/heap.h"

namespace {

struct Mapping {
  std::uintptr_t begin = 0, end = 0;
  bool huge = false;  // asked for huge pages (the "hg" flag)
};

std::vector<Mapping> mappings() {
  std::vector<Mapping> out;
  std::ifstream in("/proc/self/smaps");
  std::string line;
  while (std::getline(in, line)) {
    unsigned long b = 0, e = 0;
    // A mapping's first line starts "begin-end perms"; its fields are "Name: value" lines.
    if (line.find(':') > line.find(' ') && std::sscanf(line.c_str(), "%lx-%lx", &b, &e) == 2) {
      out.push_back({b, e, false});
    } else if (line.starts_with("VmFlags:") && !out.empty()) {
      std::istringstream flags(line.substr(8));
      std::string f;
      while (flags >> f) out.back().huge |= f == "hg";
    }
  }
  return out;
}

// The child's verdict: 0 held, 1 failed (said on standard error), 2 nothing to check here.
int check_policy() {
  const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (!base::heap::arm_large_pages()) return 2;
  auto huge_part = [&] {
    std::uintptr_t lowest = ~std::uintptr_t{0}, bytes = 0;
    for (const Mapping& m : mappings())
      if (m.huge) lowest = std::min(lowest, m.begin), bytes += m.end - m.begin;
    return std::pair{lowest, bytes};
  };
  // Blocks below the size glibc maps on its own, so they come from the heap; each is written,
  // as a run's would be.
  constexpr std::size_t kBlock = 64 << 10;
  std::vector<void*> kept;
  auto grow_to = [&](std::size_t total) {
    while (kept.size() * kBlock < total) {
      void* p = std::malloc(kBlock);
      std::memset(p, 1, kBlock);
      base::heap::note_allocation(kBlock);
      kept.push_back(p);
    }
  };
  grow_to(base::heap::kSmallRunBytes / 2);
  if (reinterpret_cast<std::uintptr_t>(sbrk(0)) == start) return 2;  // another allocator in front
  if (huge_part().second != 0) {
    std::fputs("a small run's heap was asked for huge pages\n", stderr);
    return 1;
  }
  // The window is sized by the huge pages the kernel has free when the heap reaches it.
  const bool free_pages = base::heap::detail::free_huge_bytes() >= 4 * base::heap::kLargePageBytes;
  grow_to(base::heap::kSmallRunBytes + 2 * base::heap::kLargePageBytes);
  const auto [lowest, bytes] = huge_part();
  if (bytes == 0 && !free_pages) return 2;
  if (bytes == 0) {
    std::fputs("a grown heap was not asked for huge pages\n", stderr);
    return 1;
  }
  if (lowest < start + base::heap::kSmallRunBytes || lowest % (std::uintptr_t{2} << 20) != 0) {
    std::fputs("the huge-page window starts inside the small run's share or off a huge page\n", stderr);
    return 1;
  }
  if (bytes > base::heap::kLargePageBytes) {
    std::fputs("more than the window was asked for huge pages\n", stderr);
    return 1;
  }
  return 0;
}

TEST(HeapPolicy, OnlyAGrownHeapIsAskedForHugePages) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "the kernel has no transparent huge pages";
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(check_policy());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2)
    GTEST_SKIP() << "the heap does not come from the program break here, or the kernel has no huge pages free";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
