// Passes over a PDF document's whole node list, after its pages were assembled:
// texts that a column or page break split are joined again, and section headers
// get their levels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/doc/document_objects.h"

namespace vellith::pdf::assembly {

// A paragraph that stops mid-sentence at the end of a column or page and goes
// on in the next text (which starts in lower case) becomes one item: the later
// part is appended and its place is recorded as a second provenance entry of
// the first.
void join_continued_texts(std::vector<DocNode>& nodes);

struct HeadingLevelOptions {
  bool use_outline = true, use_numbering = true;
  uint8_t max_level = 6;
  float outline_match = 0.8f;
};

// Section header levels: from the outline (bookmarks) where a heading matches
// an entry, else from its numbering ("2" level 1, "2.1" level 2, ...); a
// heading neither places keeps level 1.
void build_heading_hierarchy(std::vector<DocNode>& nodes, std::span<const OutlineEntry> outline,
                             const HeadingLevelOptions& options);

}  // namespace vellith::pdf::assembly
