/*
 * Tidies link targets as text: one with a URL scheme gains at most a final slash, while others are
 * rebuilt without empty or "." segments, and ".." stays.
 */
#include "vellith/backend/links.h"

#include <vector>

#include "vellith/backend/images.h"

namespace vellith {

std::string normalize_url(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (url.starts_with(scheme)) {
      std::string_view rest = url.substr(scheme.size());
      if (!rest.empty() && rest.find('/') == std::string_view::npos) return std::string(url) + "/";
      break;
    }
  }
  return std::string(url);
}

std::string normalize_link_target(std::string_view t) {
  if (has_url_scheme(t)) return normalize_url(t);
  std::string prefix;
  if (t.starts_with("//") && !t.starts_with("///"))
    prefix = "//";
  else if (t.starts_with("/"))
    prefix = "/";
  std::string joined;
  size_t i = 0;
  // Each pass takes one segment, so "/a//./b/" becomes "/a/b".
  while (i <= t.size()) {
    size_t j = t.find('/', i);
    if (j == std::string_view::npos) j = t.size();
    std::string_view seg = t.substr(i, j - i);
    if (!seg.empty() && seg != ".") {
      if (!joined.empty()) joined.push_back('/');
      joined.append(seg);
    }
    i = j + 1;
  }
  if (joined.empty()) return prefix.empty() ? "." : prefix;
  return prefix + joined;
}

}  // namespace vellith
