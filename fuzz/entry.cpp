// libFuzzer's entry for one harness, chosen when this file is compiled (FUZZ_HARNESS).
#include <cstdio>
#include <cstdlib>

#include "fuzz/harnesses.h"

#define FUZZ_STR2(x) #x
#define FUZZ_STR(x) FUZZ_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vellith::fuzz::Harness* h = [] {
    auto* found = vellith::fuzz::find_harness(FUZZ_STR(FUZZ_HARNESS));
    if (!found) {
      std::fprintf(stderr, "no harness %s\n", FUZZ_STR(FUZZ_HARNESS));
      std::abort();
    }
    return found;
  }();
  vellith::fuzz::run_harness(*h, data, size);
  return 0;
}
