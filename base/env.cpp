#include "base/env.h"

#include <cstdlib>

namespace base {

std::optional<std::string> env(std::string_view name) {
  std::string n(name);
  const char* v = std::getenv(n.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string env_or(std::string_view name, std::string_view fallback) {
  auto v = env(name);
  return v ? *v : std::string(fallback);
}

}  // namespace base
