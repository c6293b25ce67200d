/*
 * Links text items that read as one paragraph broken across columns. Each eligible item in reading
 * order tries to grow a chain: passed-over items are skipped, and the next one joins if it stands
 * to the right, the text so far ends open and the new text starts with a letter.
 */
#include "vellith-pdf/order/continuation.h"

#include <algorithm>
#include <optional>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::order {

namespace {

std::u32string code_points(std::string_view s) {
  std::u32string out;
  base::utf8::for_each_code_point(s, [&](char32_t c, size_t, size_t) { out.push_back(c); });
  return out;
}

bool ends_open(const std::string& text) {
  std::u32string t = code_points(base::trim_unicode_space_end(text));
  if (t.size() < 2) return false;
  // Only ASCII lower-case letters count, so a text ending in an accented letter is closed.
  char32_t c = t.back();
  return (c >= U'a' && c <= U'z') || c == U',' || c == U'-' || c == 0xAD;
}

bool starts_letter(const std::string& text) {
  std::u32string t = code_points(base::trim_unicode_space_start(text));
  if (t.size() < 2) return false;  // empty, or the letter is all there is
  char32_t c = t.front();
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0x24F);
}

}  // namespace

std::vector<std::vector<size_t>> find_continuation_chains(std::span<const ItemBox> boxes,
                                                          std::span<const std::string> texts,
                                                          const std::vector<bool>& eligible,
                                                          const std::vector<bool>& passover, bool compare_with_last) {
  const size_t n = std::min({boxes.size(), texts.size(), eligible.size(), passover.size()});
  std::vector<std::vector<size_t>> out(boxes.size());
  std::optional<size_t> last;
  for (size_t s = 0; s < n; ++s) {
    // Items up to the end of an earlier chain cannot start one of their own, so no item is a
    // continuation twice.
    if ((last && s <= *last) || !eligible[s]) continue;
    size_t c = s;
    for (;;) {
      size_t next = c + 1;
      while (next < n && passover[next]) ++next;
      if (next >= n || !eligible[next]) break;
      size_t r = compare_with_last ? c : s;
      if (!(boxes[next].left > boxes[r].right + 0.001f)) break;
      // The text test uses the latest piece c, even when positions are compared with the first
      // piece s. With "the quick", a passed-over figure and "brown fox" further right, out[0]
      // becomes {2}.
      if (!ends_open(texts[c]) || !starts_letter(texts[next])) break;
      out[s].push_back(next);
      last = next;
      c = next;
    }
  }
  return out;
}

}  // namespace vellith::pdf::order
