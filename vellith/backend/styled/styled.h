// The builder that the older word-processor readers feed one decoded character at a time, with
// its style, and ask for one paragraph node: whitespace collapsing, dropped control characters
// and the rendering of styled runs as inline Markdown live here once.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vellith-core/document.h"

namespace vellith {

struct StyledStyle {
  bool bold = false, italic = false, underline = false, strike = false;
  std::uint8_t script = 0;  // 0 baseline; other values are the reader's own raised/lowered codes
  bool plain() const { return !bold && !italic && !underline && !strike && script == 0; }
  bool operator==(const StyledStyle&) const = default;
};

struct StyledRun {
  std::string text;  // unescaped; single spaces only
  StyledStyle style;
};

struct StyledText {
  std::vector<StyledRun> runs;
  bool pending_space = false;
};

// Feeds one character: white space becomes one space between visible characters, control
// characters are dropped, and a space at a style boundary lands on the plain side.
void push_styled_char(StyledText& builder, char32_t ch, const StyledStyle& style);
// The paragraph's node (plain or formatted text), or none when nothing visible was fed.
std::optional<DocNode> finish_styled_runs(StyledText&& builder);
// The runs rendered as escaped inline Markdown; underline and script are not marked.
std::string merge_styled_runs(std::span<const StyledRun> runs);

}  // namespace vellith
