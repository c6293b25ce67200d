// Where each item of an HTML page's tree came from: one source block per element that
// produced items or holds text (with the reason when it produced none), an anchor for every
// other element with an id or class. Blocks are stored as the tree's element records.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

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

// Item -> the element that produced it, kept by item index (the walk numbers items densely).
// The first element given for an item stays.
class NodeSources {
 public:
  void emplace(NodeIndex item, std::uint32_t element) {
    if (item >= of_.size()) of_.resize(item + 1, kNone);
    if (of_[item] == kNone) of_[item] = element;
  }
  std::optional<std::uint32_t> find(NodeIndex item) const {
    if (item >= of_.size() || of_[item] == kNone) return std::nullopt;
    return of_[item];
  }
  // Calls f(item, element) for every item that has an element, in item order.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < of_.size(); ++i)
      if (of_[i] != kNone) f(static_cast<NodeIndex>(i), of_[i]);
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> of_;
};

// Fills tree.elements and tree.tags and points every item at its element's block.
void build_source_blocks(const Dom& dom, ItemTree& tree, const NodeSources& node_sources);

}  // namespace vellith::html
