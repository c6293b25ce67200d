// The allocator setting that programs opening PDFs make at start-up.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellith::pdf {

// The object model inflates every object stream it opens through a fresh 64 KiB buffer, and
// glibc answers each allocation of that size by merging every small chunk freed since (its fast
// bins): on a long document that merging was a tenth of the whole text pass. Without fast bins
// small chunks go to the per-thread caches and the ordinary bins, and nothing is merged in bulk.
// Each page worker allocates from an arena of its own, which glibc grows and trims a little at a
// time; every step is an mprotect or madvise call that holds the process's memory map lock
// against the other workers' page faults. A 64 MiB pad grows and trims in large steps instead,
// at no cost in peak memory on long documents.
// A process-wide choice, so each program's entry point makes it, before any thread starts.
inline void tune_allocator_for_documents() {
#if defined(__GLIBC__)
  mallopt(M_MXFAST, 0);
  mallopt(M_TOP_PAD, 64 << 20);
#endif
}

}  // namespace vellith::pdf
