/*
 * Reads settings from the environment: a number is parsed anew at each call, while the debug
 * switch keeps its first answer in a function static.
 */
#include "vellith/env.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace vellith {

std::optional<float> env_positive_f32(const char* name) {
  auto v = base::env_string(name);
  if (!v) return std::nullopt;
  const char* b = v->c_str();
  char* e = nullptr;
  float f = std::strtof(b, &e);
  // strtof accepts hexadecimal floats, which are not decimal numbers.
  bool hex = v->find("0x") != std::string::npos || v->find("0X") != std::string::npos;
  // `*e` must be the terminator, so "1.5x" is refused although strtof reads 1.5 from it; "1e50"
  // overflows a float to infinity and fails `isfinite`.
  if (e == b || *e != '\0' || hex || !std::isfinite(f) || !(f > 0.0f)) {
    std::fputs(fmt::format("vellith-pdf: {}={} is not a positive number; ignored\n", name, *v).c_str(), stderr);
    return std::nullopt;
  }
  return f;
}

bool debug_enabled() {
  static const bool on = base::env_flag("VELLITH_DEBUG");
  return on;
}

}  // namespace vellith
