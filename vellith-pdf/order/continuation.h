// Column continuation: a paragraph the layout model cut at the foot of a column goes on in a
// text item of the next column. For each item in reading order that starts such a chain, the
// later items that continue it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "vellith-pdf/order/reading_order.h"

namespace vellith::pdf::order {

// The piece must stop mid-sentence (a lower-case letter, ",", "-" or a soft hyphen), the next
// one (figures, captions, footnotes and furniture passed over) start with a Latin letter and
// stand right of the piece before it (`compare_with_last`) or of the chain's first piece.
std::vector<std::vector<size_t>> find_continuation_chains(std::span<const ItemBox> boxes,
                                                          std::span<const std::string> texts,
                                                          const std::vector<bool>& eligible,
                                                          const std::vector<bool>& passover, bool compare_with_last);

}  // namespace vellith::pdf::order
