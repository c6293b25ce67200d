#pragma once
// Fixed patterns compiled once (PCRE2 with UTF and Unicode classes) and matched under a
// match limit, so outside text cannot make a match run away.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::paper_engine::regex {

struct Match {
  std::vector<std::optional<std::pair<size_t, size_t>>> groups;  // byte ranges, group 0 = whole
  std::string_view subject;
  const void* code = nullptr;

  bool has(size_t i) const { return i < groups.size() && groups[i].has_value(); }
  std::string group(size_t i) const;
  std::optional<std::string> named(const char* name) const;
  size_t begin() const { return groups[0]->first; }
  size_t end() const { return groups[0]->second; }
};

class Pattern {
 public:
  explicit Pattern(const char* pattern);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  std::optional<Match> search(std::string_view subject, size_t start = 0) const;
  bool test(std::string_view subject) const { return search(subject).has_value(); }

  // Replaces every match, left to right without overlaps, by what `fn` gives.
  template <typename Fn>
  std::string replace_all(std::string_view subject, Fn&& fn) const {
    std::string out;
    size_t pos = 0;
    while (pos <= subject.size()) {
      auto m = search(subject, pos);
      if (!m) break;
      out.append(subject.substr(pos, m->begin() - pos));
      out += fn(*m);
      if (m->end() == m->begin()) {
        if (m->end() < subject.size()) out += subject[m->end()];
        pos = m->end() + 1;
      } else {
        pos = m->end();
      }
    }
    if (pos < subject.size()) out.append(subject.substr(pos));
    return out;
  }

 private:
  void* code_ = nullptr;
};

}  // namespace zelto::paper_engine::regex
