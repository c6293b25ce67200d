/*
 * Gathers characters into runs of equal style, then turns the runs into Markdown text and spans
 * for one paragraph node. White space is held as a flag until a visible character follows, which
 * collapses repeats and drops it at both ends. Finishing moves the text out of the builder and
 * clears its runs.
 */
#include "vellith/backend/styled/styled.h"

#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/styled_text.h"

namespace vellith {

namespace {

bool is_styled_space(char32_t ch) { return (ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || base::is_unicode_space(ch); }

// Leading and trailing white space of a run's text, by byte length.
std::pair<std::size_t, std::size_t> space_edges(std::string_view s) {
  std::size_t lead = s.size() - base::trim_unicode_space_start(s).size();
  // A run of nothing but white space counts as leading only, so its bytes are not written twice.
  if (lead == s.size()) return {lead, 0};
  std::size_t trail = s.size() - base::trim_unicode_space_end(s).size();
  return {lead, trail};
}

}  // namespace

void push_styled_char(StyledText& b, char32_t ch, const StyledStyle& style) {
  if (is_styled_space(ch)) {
    b.pending_space = true;
    return;
  }
  if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return;
  bool space_due = b.pending_space && !b.runs.empty();
  b.pending_space = false;
  if (b.runs.empty()) {
    StyledRun r{.text = {}, .style = style};
    base::utf8::append(r.text, ch);
    b.runs.push_back(std::move(r));
    return;
  }
  StyledRun& last = b.runs.back();
  if (last.style == style) {
    if (space_due) last.text += ' ';
    base::utf8::append(last.text, ch);
    return;
  }
  StyledRun r{.text = {}, .style = style};
  if (space_due) {
    // Bold "a", a space and plain "b" give "a" and " b"; in the opposite order they give "a " and
    // "b". Between two styled runs the space ends the earlier one.
    if (style.plain())
      r.text += ' ';
    else
      last.text += ' ';
  }
  base::utf8::append(r.text, ch);
  b.runs.push_back(std::move(r));
}

std::string merge_styled_runs(std::span<const StyledRun> runs) {
  std::vector<StyledRun> merged;
  for (const StyledRun& r : runs) {
    if (!merged.empty()) {
      const StyledStyle& m = merged.back().style;
      // Runs that differ only in underline or script are joined, since otherwise closing and
      // opening marks would meet in the middle of bold text.
      if (m.bold == r.style.bold && m.italic == r.style.italic && m.strike == r.style.strike) {
        merged.back().text += r.text;
        continue;
      }
    }
    StyledRun copy = r;
    copy.style.underline = false;
    copy.style.script = 0;
    merged.push_back(std::move(copy));
  }
  std::string out;
  for (const StyledRun& r : merged) {
    std::string_view t = r.text;
    auto [lead, trail] = space_edges(t);
    // Escaping comes before the marks are added, or it could alter them. Edge spaces stay outside,
    // because Markdown emphasis does not work with spaces just inside its marks.
    std::string core = escape_html_text(escape_underscores(t.substr(lead, t.size() - lead - trail)));
    if (r.style.bold) core = "**" + core + "**";
    if (r.style.italic) core = "*" + core + "*";
    if (r.style.strike) core = "~~" + core + "~~";
    out += t.substr(0, lead);
    out += core;
    out += t.substr(t.size() - trail);
  }
  out.resize(base::trim_unicode_space_end(out).size());
  return out;
}

std::optional<DocNode> finish_styled_runs(StyledText&& b) {
  if (b.runs.empty()) return std::nullopt;
  // Must precede the loop below, which moves the text out of the runs.
  std::string text = merge_styled_runs(b.runs);
  std::vector<StyledSpan> spans;
  spans.reserve(b.runs.size());
  for (StyledRun& r : b.runs) {
    StyledSpan s;
    s.text = std::move(r.text);
    s.bold = r.style.bold;
    s.italic = r.style.italic;
    s.underline = r.style.underline;
    s.strikethrough = r.style.strike;
    s.script = r.style.script;
    spans.push_back(std::move(s));
  }
  b.runs.clear();
  return styled_text_fragment(std::move(text), std::move(spans), false);
}

}  // namespace vellith
