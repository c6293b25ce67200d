// Inline runs of a paragraph and the small text operations shared by readers, exporters and
// the tree passes: white-space trimming, HTML formatting wrappers, link-target safety and
// link escapes, and the spacing of inline group texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"

namespace vellith {

// One run of a paragraph sharing one formatting and one link target.
struct InlineRun {
  std::string text;
  std::optional<std::string> hyperlink;
  TextFormatting formatting;
};

struct InlineStyle {
  bool bold = false, italic = false, underline = false, strikethrough = false;
  bool subscript = false, superscript = false;
};

// One child of an inline group: its text (may be changed) and what it can hold.
struct InlineSlot {
  std::string* text = nullptr;
  bool carries_text = false;
  bool can_take_space = false;
  bool is_empty_slot = false;
};

// Unicode White_Space plus the information separators U+001C..U+001F.
bool is_inline_space(char32_t c);

std::vector<InlineRun> trim_inline_runs(std::vector<InlineRun> runs);

struct OuterSplit {
  std::string_view leading, core, trailing;
};
OuterSplit split_outer_whitespace(std::string_view text);

// Wraps the core of an already HTML-escaped text in formatting elements and, when the
// target is safe, a link; outer white space stays outside.
std::string wrap_inline_formatting(std::string text, const InlineStyle& style,
                                   const std::optional<std::string>& hyperlink);

// Accepts scheme-less targets, drive letters and http(s), mailto, ftp(s), sftp, file, tel.
bool is_safe_link_target(std::string_view target);
// Whether a document's link target names a scheme: letters, then ":" (so neither a bookmark
// "#name" nor a relative path does).
bool has_uri_scheme(std::string_view target);
std::string escape_html_attribute(std::string_view text);
std::string escape_link_destination(std::string_view target);
std::string markdown_link(std::string_view text, const std::optional<std::string>& hyperlink);

// Puts one space between neighbouring slots that carry text; returns the positions that
// found no place for it.
std::vector<std::size_t> separate_inline_texts(std::vector<InlineSlot>& slots);

}  // namespace vellith
