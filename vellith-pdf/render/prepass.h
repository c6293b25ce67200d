// The content prepass: before a content stream is parsed, every inline image (BI ... ID data EI)
// is cut out into a stream object and replaced by " /I<n> BIX ", and the Type 3 metrics
// operators d0 and d1 become dZero and dOne. Finding where the image data ends is the hard part:
// the declared length, then the length the dimensions give, then a scan with plausibility checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf::render {

struct PrepassResult {
  std::vector<Obj> inline_images;  // entry n is the image of the placeholder /I<n>
  std::string rewritten;           // the rewritten copy, when there was anything to rewrite
  std::string_view original;       // the caller's bytes otherwise
  bool was_rewritten = false;
  std::string_view content() const { return was_rewritten ? std::string_view(rewritten) : original; }
};

// Never fails. `q` makes the image streams (no images are cut out without it); `resources`
// resolves named colour spaces for the computed-length rule. The result may view `content`.
PrepassResult prepass_page(QPDF* q, std::string_view content, Obj resources);

}  // namespace vellith::pdf::render
