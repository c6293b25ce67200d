// The one place that chooses between a plain text node and a formatted text node for the runs
// of a paragraph or cell line; every reader that keeps inline formatting calls it.
#pragma once
#include <string>
#include <vector>

#include "vellith-core/document.h"

namespace vellith {

// No spans, or one span without any style: a text node of `text` (a span's own text is never
// used). Otherwise a formatted text node; its inline-group flag needs two or more spans.
DocNode styled_text_fragment(std::string text, std::vector<StyledSpan> spans, bool inline_group);

}  // namespace vellith
