/*
 * Reads environment variables and turns their text into strings, switches and numbers. env() hands
 * out the raw bytes, and env_or and env_nonempty build on it. The trimming readers go through
 * utf8_env instead, which makes invalid UTF-8 look like an unset variable.
 */
#include "base/env.h"

#include <cstdlib>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace base {

namespace {
// The view points into the process environment, so callers must use or copy it before the variable
// can change.
std::optional<std::string_view> utf8_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  std::string_view s(v);
  if (!utf8::is_valid(s)) return std::nullopt;
  return s;
}
}  // namespace

std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string env_or(std::string_view name, std::string_view fallback) {
  auto v = env(name);
  return v ? *v : std::string(fallback);
}

std::optional<std::string> env_nonempty(std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> env_string(std::string_view name) {
  auto v = utf8_env(name);
  if (!v) return std::nullopt;
  std::string_view t = trim_unicode_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool env_flag(std::string_view name) {
  auto v = utf8_env(name);
  if (!v) return false;
  std::string_view t = trim_unicode_space(*v);
  if (t.empty() || t == "0") return false;
  return !(iequals_ascii(t, "no") || iequals_ascii(t, "off") || iequals_ascii(t, "false"));
}

std::optional<std::uint64_t> env_u64(std::string_view name) {
  auto v = utf8_env(name);
  if (!v) return std::nullopt;
  return parse_u64_text(*v);
}

std::optional<std::uint64_t> parse_u64_text(std::string_view s) {
  s = trim_unicode_space(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With v =
    // 1844674407370955161, a digit 5 passes and gives UINT64_MAX, while a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace base
