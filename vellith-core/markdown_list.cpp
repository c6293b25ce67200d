// Runs of list items as one Markdown block: nesting, markers, continuations and blank lines.
#include <unicode/uchar.h>

#include <array>
#include <string>
#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/hyperlink.h"
#include "vellith-core/markdown.h"

namespace vellith {
namespace {

// Compared with whole trimmed lines of an item's stored text; the configurable `image_placeholder`
// plays no part in that match.
constexpr std::string_view kImage = "<!-- image -->";

// Beyond ASCII, whatever has a Unicode numeric type counts, so a marker such as "½." passes as a
// number.
bool is_numeric_char(char32_t c) {
  return (c >= '0' && c <= '9') ||
         (c >= 0x80 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE);
}
bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c)) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// An absent or empty marker falls back to the item's number or a dash. "-", "*", "+" and numbers
// with a final dot stay as they are. Other markers holding a letter or digit are kept as text
// behind a dash, "(a)" giving "- (a)", and pure symbols such as "•" shrink to "-".
std::string item_marker(const node::ListItem& li) {
  if (!li.marker || li.marker->empty()) return li.enumerated ? std::to_string(li.number) + "." : "-";
  const std::string& m = *li.marker;
  if (m == "-" || m == "*" || m == "+") return m;
  if (m.size() >= 2 && m.back() == '.') {
    bool digits = true;
    base::utf8::for_each_code_point(std::string_view(m).substr(0, m.size() - 1),
                                    [&](char32_t c, std::size_t, std::size_t) { digits &= is_numeric_char(c); });
    if (digits) return m;
  }
  bool any = false;
  base::utf8::for_each_code_point(m, [&](char32_t c, std::size_t, std::size_t) { any |= is_letter_or_digit(c); });
  return any ? "- " + m : "-";
}

// The result has at least one entry, even for empty text, so callers may read `lines[0]`
// unchecked. The views point into `s` and must not outlive it.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    std::size_t f = s.find('\n', pos);
    if (f == std::string_view::npos) {
      lines.push_back(s.substr(pos));
      return lines;
    }
    lines.push_back(s.substr(pos, f - pos));
    pos = f + 1;
  }
}

// Backticks only: a fence with a language after it does not match, which makes `split_segments`
// give up on the text.
bool is_fence_line(std::string_view trimmed) {
  return trimmed.size() >= 3 && trimmed.find_first_not_of('`') == std::string_view::npos;
}

// First line and block segments of an item text; false when the later lines do not fit.
bool split_segments(std::string_view text, std::string& first, std::vector<std::string>& segments) {
  auto lines = split_lines(text);
  first = std::string(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view t = base::trim_unicode_space(lines[i]);
    if (t == kImage) {
      segments.emplace_back(kImage);
    } else if (is_fence_line(t)) {
      std::string seg(t);
      std::size_t j = i + 1;
      bool closed = false;
      for (; j < lines.size(); ++j) {
        seg += '\n';
        seg += lines[j];
        // The closing line must equal the opening one once trimmed, so three backticks do not
        // close a fence of four.
        if (base::trim_unicode_space(lines[j]) == t) {
          closed = true;
          break;
        }
      }
      if (!closed) return false;
      segments.push_back(std::move(seg));
      // The loop's own increment then steps past the closing fence.
      i = j;
    } else if (i + 1 < lines.size() && base::trim_unicode_space(lines[i + 1]) == kImage) {
      segments.push_back(std::string(t) + "\n\n" + std::string(kImage));
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string indent_lines(std::string_view text, std::size_t n) {
  if (n == 0) return std::string(text);
  const std::string pad(n, ' ');
  std::string out;
  auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    // Blank lines get no padding, so indented blocks carry no trailing spaces.
    if (base::has_non_space(lines[i])) out += pad;
    out += lines[i];
  }
  return out;
}

void render_markdown_list(const std::vector<const DocNode*>& run, std::vector<std::string>& out,
                          const MarkdownSettings& settings) {
  std::vector<std::string> lines;
  // Open items as (level, column where nested content starts), with levels strictly rising towards
  // the back.
  std::vector<std::pair<std::uint8_t, std::size_t>> stack;
  // Per level, whether the latest item there carried extra blocks and so needs a blank line before
  // what follows. The 256 slots cover every value of the one-byte level.
  std::array<bool, 256> loose{};
  bool top_seen = false;
  auto clear_loose_from = [&](std::size_t level) {
    for (std::size_t l = level; l < loose.size(); ++l) loose[l] = false;
  };

  for (std::size_t idx = 0; idx < run.size(); ++idx) {
    const DocNode& n = *run[idx];
    if (const auto* li = n.get<node::ListItem>()) {
      const std::uint8_t layer = li->mode_override == 255 ? settings.current_layer : li->mode_override;
      if (!settings.layer_included(layer)) continue;
      const std::uint8_t level = li->level;
      while (!stack.empty() && stack.back().first >= level) stack.pop_back();
      if ((loose[level] || (level == 0 && top_seen && li->starts_new_list)) && !lines.empty()) lines.emplace_back();
      clear_loose_from(level);
      if (level == 0) top_seen = true;
      // The pops above leave only shallower levels, so the subtraction cannot wrap. Each skipped
      // level adds four columns: a level 2 item under a level 0 item with content column 4 lands
      // at 4 + 4 * (2 - 0 - 1) = 8.
      const std::size_t indent =
          stack.empty() ? 4u * level : stack.back().second + 4u * (level - stack.back().first - 1u);
      const std::string marker = item_marker(*li);
      const std::size_t sp = marker.find(' ');
      // Width up to the item's content: "12." gives 4, while "- (a)" gives 2 because only the dash
      // is the Markdown marker.
      const std::size_t hanging = (sp == std::string::npos ? marker.size() : sp) + 1;

      std::string text_part;
      std::vector<std::string> segments;
      if (li->text.find('\n') == std::string::npos || !split_segments(li->text, text_part, segments)) {
        // A failed split may leave both outputs half filled, so the whole text is taken again and
        // the segments are dropped.
        text_part = li->text;
        segments.clear();
      }
      std::string text = prepare_markdown_text(settings, text_part);
      if (!settings.plain_text) text = hard_line_breaks(std::move(text));
      if (li->hyperlink && !settings.plain_text && !text.empty()) text = markdown_link(text, li->hyperlink);
      std::vector<std::string> prepared;
      for (const auto& seg : segments) {
        std::string p = prepare_markdown_text(settings, seg);
        if (base::has_non_space(p)) prepared.push_back(std::move(p));
      }
      std::string block = marker + " " + text;
      if (!prepared.empty()) {
        block += text.empty() ? "\n" : "\n\n";
        for (std::size_t k = 0; k < prepared.size(); ++k) {
          if (k) block += "\n\n";
          block += indent_lines(prepared[k], hanging);
        }
      }
      block = indent_lines(block, indent);
      if (lines.empty() && level > 0) {
        // An item that opens the run below the top level gets stand-in ancestors.
        std::string prefix;
        for (std::size_t k = 0; k < level; ++k) {
          bool numbered = false;
          for (std::size_t j = idx + 1; j < run.size(); ++j) {
            const auto* later = run[j]->get<node::ListItem>();
            if (!later || later->level > k) continue;
            numbered = later->level == k && later->enumerated;
            break;
          }
          prefix += numbered ? "1.  " : "-   ";
        }
        std::size_t lead = 0;
        while (lead < block.size() && block[lead] == ' ') ++lead;
        block = prefix + block.substr(lead);
      }
      lines.push_back(std::move(block));
      // Children of an item with extra blocks align with those blocks; otherwise they sit four
      // columns in.
      stack.emplace_back(level, prepared.empty() ? indent + 4 : indent + hanging);
      if (!prepared.empty()) {
        loose[level] = true;
        for (std::size_t j = idx + 1; j < run.size(); ++j)
          if (const auto* next = run[j]->get<node::ListItem>()) {
            // A deeper item would not see this level's `loose` flag, so its blank line is added
            // here.
            if (next->level > level) lines.emplace_back();
            break;
          }
      }
    } else if (const auto* lc = n.get<node::AttributedParagraph>()) {
      std::string text = prepare_markdown_text(settings, lc->text);
      // A flagged paragraph continues the last entry with no separator; with nothing emitted yet
      // it becomes a line of its own.
      if (lc->flag && !lines.empty()) {
        lines.back() += text;
        continue;
      }
      const std::uint8_t level = lc->value;
      while (!stack.empty() && stack.back().first > level) stack.pop_back();
      if (loose[level] && !lines.empty()) lines.emplace_back();
      clear_loose_from(level);
      const std::size_t indent = !stack.empty() && stack.back().first < level
                                     ? stack.back().second + 4u * (level - stack.back().first - 1u)
                                     : 4u * level;
      lines.push_back(indent_lines(text, indent));
    }
  }
  // A run whose items all lie in excluded layers adds no block.
  if (lines.empty()) return;
  std::string block;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) block += '\n';
    block += lines[i];
  }
  out.push_back(std::move(block));
}

}  // namespace vellith
