// A rendered page is read into the element tree directly when it keeps to the subset the shared
// direct reader takes with no extra syntax: the renderer writes double-quoted attributes, no
// comments and no closing slashes, so a page holding one of these came from elsewhere and goes
// to the parser.
#include "vellith/backend/mediawiki/page_dom.h"

#include <cstring>

#include "vellith/backend/html_direct.h"

namespace vellith::mediawiki {

std::optional<html::Dom> read_page_dom(std::string_view html, std::uint64_t depth_limit, bool known_valid_utf8) {
  constexpr std::string_view kHead = "<html><body>", kTail = "</body></html>";
  if (html.size() < kHead.size() + kTail.size() || !html.starts_with(kHead) || !html.ends_with(kTail))
    return std::nullopt;
  html::DirectSyntax syntax;
  syntax.known_valid_utf8 = known_valid_utf8;
  return html::read_direct_dom(html, depth_limit, syntax);
}

std::optional<html::Dom> read_rendered_page_dom(std::string_view heading, const RenderedBody& rendered, bool keep_bold,
                                                bool keep_italic, std::uint64_t depth_limit, bool known_valid_utf8) {
  html::DirectSyntax syntax;
  syntax.known_valid_utf8 = known_valid_utf8;
  const std::string_view text = rendered.html;
  // The frame's four tags and the page's own, as the direct reader counts them.
  std::size_t tags = 4;
  for (std::string_view part : {heading, text})
    for (const char *p = part.data(), *end = p + part.size();
         (p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
      ++tags;
  html::DirectBody body(depth_limit, tags, syntax);
  if (!body.read(heading)) return std::nullopt;
  // The balanced reading follows `balance_emphasis`.
  if (rendered.emphasis ? !body.read_balanced(text, {keep_bold, keep_italic}) : !body.read(text)) return std::nullopt;
  return body.finish();
}

}  // namespace vellith::mediawiki
