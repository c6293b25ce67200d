/*
 * Gives each text cell the index of the smallest picture box that holds the cell's centre, trying
 * every picture for every cell.
 */
#include "vellith-pdf/order/picture_membership.h"

#include <bit>
#include <cstdint>

namespace vellith::pdf::order {

namespace {

int32_t total_key(float v) {
  int32_t i = std::bit_cast<int32_t>(v);
  // Flipping the lower 31 bits of negatives makes integer comparison follow float order.
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}

}  // namespace

std::vector<std::optional<size_t>> assign_cells_to_pictures(std::span<const TextCell> cells,
                                                            std::span<const pipeline::LayoutCluster> pictures) {
  std::vector<std::optional<size_t>> out;
  out.reserve(cells.size());
  for (const auto& cell : cells) {
    const float cx = (cell.left + cell.right) * 0.5f, cy = (cell.top + cell.bottom) * 0.5f;
    std::optional<size_t> choice;
    float choice_area = 0;
    for (size_t p = 0; p < pictures.size(); ++p) {
      const auto& pic = pictures[p];
      if (!(pic.left <= cx && cx <= pic.right && pic.top <= cy && cy <= pic.bottom)) continue;
      const float a = (pic.right - pic.left) * (pic.bottom - pic.top);
      // Only a smaller area replaces the choice: in a 20x20 box nested in a 100x100 one, 400 beats
      // 10000.
      if (!choice || total_key(a) < total_key(choice_area)) choice = p, choice_area = a;
    }
    out.push_back(choice);
  }
  return out;
}

}  // namespace vellith::pdf::order
