// The main heap's page policy for a program that converts one document and exits.
//
// A run of the converter writes fresh memory for every file it reads, one page fault per 4 KiB
// page: on a Markdown or HTML file that is a third of the run. Transparent huge pages take one
// fault per 2 MiB, but only where the program asks for them, and a heap that asks from the start
// makes every small run resident in 2 MiB steps. So the heap stays in 4 KiB pages until it has
// grown past kSmallRunBytes beyond the program break at `arm_large_pages`; the part that glibc
// has mapped beyond that (in steps of its top pad, untouched until used) is then asked for huge
// pages, up to kLargePageBytes and half of what the kernel then has free as huge pages: one it
// has none free for is made by reclaiming and compacting memory, which on a busy machine costs
// more than the faults it saves. Beyond the window the heap grows in ordinary pages. glibc tells
// nobody when it grows the heap, so the program's allocation path asks `note_allocation`, which
// costs a comparison until then. Thread arenas are left as they are.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace base::heap {

inline constexpr std::size_t kSmallRunBytes = std::size_t{2} << 20;
inline constexpr std::size_t kLargePageBytes = std::size_t{32} << 20;
// Allocations from this size on look at the heap's end; smaller ones never grow it by much.
inline constexpr std::size_t kNotedSize = 4096;

namespace detail {
// The heap address past which the next part is to be asked for; all ones when disarmed.
inline std::atomic<std::uintptr_t> next_mark{~std::uintptr_t{0}};
std::uintptr_t program_break();
// Free memory the kernel holds in blocks of a huge page or more; 0 where it cannot be read.
std::uintptr_t free_huge_bytes();
void advise_grown(std::uintptr_t brk);
}  // namespace detail

// Counts the window from the program break now; a process-wide choice for the start of main,
// before any thread. False where the policy cannot apply (not glibc, no program break heap, no
// transparent huge pages), and then `note_allocation` stays a comparison.
bool arm_large_pages();

// From the allocation path, after an allocation of `bytes`.
inline void note_allocation(std::size_t bytes) {
  if (bytes < kNotedSize) return;
  const std::uintptr_t mark = detail::next_mark.load(std::memory_order_relaxed);
  if (mark == ~std::uintptr_t{0}) return;
  const std::uintptr_t brk = detail::program_break();
  if (brk > mark) detail::advise_grown(brk);
}

}  // namespace base::heap
