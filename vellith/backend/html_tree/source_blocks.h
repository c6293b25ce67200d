// Where each item of an HTML page's tree came from: one source block per element that
// produced items or holds text (with the reason when it produced none), an anchor for every
// other element with an id or class. Blocks are stored as the tree's element records.
#pragma once
#include <cstdint>
#include <map>

#include "vellith-core/document.h"
#include "vellith/backend/html_dom.h"

namespace vellith::html {

// Record kinds of a source block: why an element's text has no item of its own. Kinds 2 and
// 3 carry a node index and a block index as the document model reads them.
enum SourceReason : std::uint64_t {
  kReasonEmpty = 0,
  kReasonHidden = 1,
  kReasonPlainCell = 2,    // target: the table item that holds the text
  kReasonInsideBlock = 3,  // target: the enclosing element's block
  kReasonLoose = 4,
  kReasonProducedItems = 5,
};

// Fills tree.elements and tree.tags and points every item at its element's block.
void build_source_blocks(const Dom& dom, ItemTree& tree, const std::map<NodeIndex, std::uint32_t>& node_sources);

}  // namespace vellith::html
