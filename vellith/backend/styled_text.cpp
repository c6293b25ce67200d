/*
 * Picks the node type for a paragraph from its spans and moves the text, and any spans needed,
 * into it.
 */
#include "vellith/backend/styled_text.h"

namespace vellith {

DocNode styled_text_fragment(std::string text, std::vector<StyledSpan> spans, bool inline_group) {
  if (spans.empty() || (spans.size() == 1 && !spans[0].styled())) return node::Paragraph{std::move(text)};
  const bool group = inline_group && spans.size() >= 2;
  return node::StyledParagraph{std::move(spans), std::move(text), group};
}

}  // namespace vellith
