// HTML to Markdown text for captured articles, over gumbo's HTML5 parser.
//
// Paragraphs are wrapped at `width` characters on spaces; links and images are never split
// across lines, so their Markdown stays whole. Scripts, styles and other non-content elements
// are dropped. Headings become "#" lines, lists "* " or "1. " items, block quotes "> " lines,
// preformatted text a fenced block, emphasis "_" and strong "**".
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zelto::bridge {

inline constexpr std::size_t kMaxHtmlNesting = 1000;

// Fails only for a page whose elements nest deeper than kMaxHtmlNesting.
std::expected<std::string, std::string> html_to_markdown(std::string_view html, std::size_t width = 120);

}  // namespace zelto::bridge
