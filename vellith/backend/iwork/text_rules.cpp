// Rules both storage forms share for text: the run finisher, heading roles from style names and
// list labels by level.
#include <algorithm>

#include "base/unicode_space.h"
#include "vellith/backend/iwork/model.h"
#include "vellith/detail/utf8.h"

namespace vellith::iwork {

// Trims the paragraph as a whole, not run by run. Whitespace is taken from the front until a run
// keeps some text, then likewise from the back: "  ", " a", "b " becomes "a", "b". Spaces between
// runs stay, and a paragraph of whitespace alone gives an empty vector.
std::vector<IworkRun> finish_runs(std::vector<IworkRun> runs) {
  std::erase_if(runs, [](const IworkRun& r) { return r.text.empty(); });
  while (!runs.empty()) {
    auto& first = runs.front().text;
    first.erase(0, first.size() - base::trim_unicode_space_start(first).size());
    if (!first.empty()) break;
    runs.erase(runs.begin());
  }
  while (!runs.empty()) {
    auto& last = runs.back().text;
    last.resize(base::trim_unicode_space_end(last).size());
    if (!last.empty()) break;
    runs.pop_back();
  }
  return runs;
}

// Returns kind and level, ignoring case and outer spaces: "Title" gives {1, 0}, "Heading 3" gives
// {2, 3}, "Heading 12" is held to {2, 6}, and "Heading 2a" gives {0, 0}.
std::pair<uint8_t, uint8_t> heading_role_from_style_name(const std::optional<std::string>& name) {
  if (!name) return {0, 0};
  std::string n = detail::unicode_lower(base::trim_unicode_space(*name));
  if (n.empty()) return {0, 0};
  if (n == "title") return {1, 0};
  if (n == "subtitle" || n == "subheading") return {2, 2};
  if (!n.starts_with("heading")) return {0, 0};
  std::string_view rest = base::trim_unicode_space_start(std::string_view(n).substr(7));
  if (rest.empty()) return {2, 1};
  uint64_t level = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return {0, 0};
    // Capping after each digit keeps a long run of digits from overflowing, and 1000 is still
    // above the final limit of 6.
    level = std::min<uint64_t>(level * 10 + static_cast<uint64_t>(c - '0'), 1000);
  }
  return {2, static_cast<uint8_t>(std::min<uint64_t>(level, 6))};
}

// No marker results for a level beyond the style's kinds or for kind 0. Labels may be fewer than
// kinds, so a missing or empty label falls back to "-".
std::optional<ListMarker> list_label_for_level(const ListStyle& style, uint64_t level) {
  if (level >= style.kinds.size()) return std::nullopt;
  uint64_t kind = style.kinds[level];
  if (kind == 3) return ListMarker{"", level, true};
  if (kind == 0) return std::nullopt;
  const bool labelled = level < style.labels.size() && !style.labels[level].empty();
  return ListMarker{labelled ? style.labels[level] : std::string("-"), level, false};
}

}  // namespace vellith::iwork
