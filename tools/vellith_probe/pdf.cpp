#include <cstdio>
#include "probe_verbs.h"

namespace vellith_probe {
int run_pdf(std::span<char*>) {
  std::fputs("vellith_probe: pdf is not built yet\n", stderr);
  return 1;
}
}  // namespace vellith_probe
