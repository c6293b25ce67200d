#include "vellith/env.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "vellith/detail/utf8.h"

namespace vellith {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view t) {
  size_t start = 0;
  while (start < t.size()) {
    size_t i = start;
    auto c = detail::next_scalar(t, i);
    if (!c || !is_unicode_space(*c)) break;
    start = i;
  }
  size_t end = start, last_keep = start;
  while (end < t.size()) {
    size_t i = end;
    auto c = detail::next_scalar(t, i);
    if (!c) { ++end; last_keep = end; continue; }
    end = i;
    if (!is_unicode_space(*c)) last_keep = end;
  }
  return t.substr(start, last_keep - start);
}

static std::optional<std::string_view> raw_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view s(v);
  if (!detail::valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::string> env_string(const char* name) {
  auto v = raw_env(name);
  if (!v) return std::nullopt;
  auto t = trim_unicode_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool env_flag(const char* name) {
  auto v = raw_env(name);
  if (!v) return false;
  auto t = trim_unicode_space(*v);
  if (t.empty() || t == "0") return false;
  return !(detail::iequals_ascii(t, "no") || detail::iequals_ascii(t, "off") || detail::iequals_ascii(t, "false"));
}

std::optional<uint64_t> env_usize(const char* name) {
  auto v = env_string(name);
  if (!v) return std::nullopt;
  std::string_view t = *v;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<float> env_positive_f32(const char* name) {
  auto v = env_string(name);
  if (!v) return std::nullopt;
  const char* b = v->c_str();
  char* e = nullptr;
  float f = std::strtof(b, &e);
  // strtof accepts hexadecimal floats, which are not decimal numbers.
  bool hex = v->find("0x") != std::string::npos || v->find("0X") != std::string::npos;
  if (e == b || *e != '\0' || hex || !std::isfinite(f) || !(f > 0.0f)) {
    std::fputs(fmt::format("vellith-pdf: {}={} is not a positive number; ignored\n", name, *v).c_str(), stderr);
    return std::nullopt;
  }
  return f;
}

bool debug_enabled() {
  static const bool on = env_flag("VELLITH_DEBUG");
  return on;
}

}  // namespace vellith
