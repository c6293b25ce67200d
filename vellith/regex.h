// PCRE2 patterns with UTF and Unicode classes (\d, \s, \w, \b as the patterns expect), compiled
// once and shared; every match runs under a match limit so a hostile input cannot run away.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <expected>
#include <utility>
#include <vector>

namespace vellith {

struct RegexMatch {
  size_t start = 0, end = 0;
  // Capture groups as (start, end); an unset group is (npos, npos).
  std::vector<std::pair<size_t, size_t>> groups;
  std::string_view group(std::string_view subject, size_t i) const;
};

class Regex {
 public:
  // Built-in patterns: a compile failure is a defect and aborts with the pattern in the message.
  static Regex builtin(std::string_view pattern);
  // Caller-supplied patterns: refused above `max_pattern_bytes` or when they do not compile.
  static std::expected<Regex, std::string> compile(std::string_view pattern, size_t max_pattern_bytes = 4096);

  // First match at or after `offset`; none on no match or when the match limit is hit.
  std::optional<RegexMatch> find(std::string_view subject, size_t offset = 0) const;
  bool search(std::string_view subject) const { return find(subject).has_value(); }
  // Anchored at `offset` exactly.
  std::optional<RegexMatch> match_at(std::string_view subject, size_t offset) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
  std::optional<RegexMatch> run(std::string_view subject, size_t offset, bool anchored) const;
};

}  // namespace vellith
