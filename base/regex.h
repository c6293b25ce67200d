// PCRE2 patterns with UTF and Unicode classes (\d, \s, \w, \b as the patterns expect), compiled
// once (JIT where it is available) and shared between threads; every match runs under a match
// limit, so a hostile subject cannot make a match run away. Subjects need not be valid UTF-8: a
// subject that is not gives no match, unless the pattern was made with `match_invalid_utf`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

struct RegexOptions {
  std::uint32_t match_limit = 10'000'000;
  std::optional<std::uint32_t> depth_limit = 100'000;  // none: PCRE2's default
  bool dollar_end_only = false;                        // "$" matches only at the very end
  bool match_invalid_utf = false;                      // match the valid parts of an invalid subject
};

// One match. It views the subject and names its pattern: both must outlive it.
struct RegexMatch {
  std::string_view subject;
  // Capture groups as byte ranges, group 0 the whole match; an unset group is (npos, npos).
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  const void* code = nullptr;

  std::size_t begin() const { return groups[0].first; }
  std::size_t end() const { return groups[0].second; }
  bool has(std::size_t i) const { return i < groups.size() && groups[i].first != std::string_view::npos; }
  // The group's text; empty when the group is unset.
  std::string_view view(std::size_t i) const;
  std::string group(std::size_t i) const { return std::string(view(i)); }
  // A named group's text; none when the name is unknown or the group is unset.
  std::optional<std::string> named(std::string_view name) const;
};

class Regex {
 public:
  // Patterns written in the program: a compile failure is a defect and aborts with the pattern.
  static Regex builtin(std::string_view pattern, const RegexOptions& options = {});
  // Caller-supplied patterns: refused above `max_pattern_bytes` or when they do not compile.
  static std::expected<Regex, std::string> compile(std::string_view pattern, std::size_t max_pattern_bytes = 4096,
                                                   const RegexOptions& options = {});

  // First match at or after `offset`; none on no match or when the match limit is hit.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t offset = 0) const;
  // The same; `limit_hit` is set when the match or depth limit ended the search (no match
  // found, but none proven either).
  std::optional<RegexMatch> find(std::string_view subject, std::size_t offset, bool& limit_hit) const;
  // For many searches in one subject: PCRE2 checks the whole subject's UTF-8 on every call,
  // so a caller that validated it once (`is_valid_subject`) passes `checked` and the check is
  // skipped. `checked` must only be set for a subject that passed that test unchanged.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t offset, bool& limit_hit, bool checked) const;
  static bool is_valid_subject(std::string_view subject);
  bool search(std::string_view subject) const { return find(subject).has_value(); }
  // Anchored at `offset` exactly.
  std::optional<RegexMatch> match_at(std::string_view subject, std::size_t offset) const;

  // Replaces every match, left to right without overlaps, by what `fn(match)` gives.
  // The subject's UTF-8 is checked once, not on every search (which made long texts with many
  // matches quadratic); after an empty match the next search starts past one whole character.
  template <typename Fn>
  std::string replace_all(std::string_view subject, Fn&& fn) const {
    std::string out;
    std::size_t pos = 0;
    const bool checked = is_valid_subject(subject);
    bool limit_hit = false;
    while (pos <= subject.size()) {
      auto m = checked ? find(subject, pos, limit_hit, true) : find(subject, pos);
      if (!m) break;
      out.append(subject.substr(pos, m->begin() - pos));
      out += fn(*m);
      if (m->end() == m->begin()) {
        std::size_t step = 1;
        if (checked)
          while (m->end() + step < subject.size() &&
                 (static_cast<unsigned char>(subject[m->end() + step]) & 0xC0) == 0x80)
            ++step;
        if (m->end() < subject.size()) out.append(subject.substr(m->end(), step));
        pos = m->end() + step;
      } else {
        pos = m->end();
      }
    }
    if (pos < subject.size()) out.append(subject.substr(pos));
    return out;
  }

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
  std::optional<RegexMatch> run(std::string_view subject, std::size_t offset, bool anchored, bool* limit_hit = nullptr,
                                bool checked = false) const;
};

}  // namespace base
