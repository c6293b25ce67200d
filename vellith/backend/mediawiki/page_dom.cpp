// A rendered page is read into the element tree directly when it keeps to the subset the shared
// direct reader takes with no extra syntax: the renderer writes double-quoted attributes, no
// comments and no closing slashes, so a page holding one of these came from elsewhere and goes
// to the parser.
#include "vellith/backend/mediawiki/page_dom.h"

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

}  // namespace vellith::mediawiki
