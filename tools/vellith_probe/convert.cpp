#include <cstdio>
#include "probe_verbs.h"

namespace vellith_probe {
int run_convert(std::span<char*>) {
  std::fputs("vellith_probe: convert is not built yet\n", stderr);
  return 1;
}
}  // namespace vellith_probe
