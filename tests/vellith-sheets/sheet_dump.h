// One worksheet's cells, styles, pictures and merged regions as text, for comparing two readings.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "vellith/backend/sheets/xlsx.h"

namespace vellith::sheets {

// Turns a reading into text so that two can be compared with one string comparison and a mismatch
// can be read in the test output. A refused sheet becomes "none", which differs from a sheet with
// an empty range. Cells and merged regions keep their given order, so a change of order counts as
// a difference.
inline std::string dump_sheet(const std::optional<SheetXml>& s) {
  if (!s) return "none";
  const ValueRange& r = s->range;
  std::string out = "range " + std::to_string(r.first_row) + "," + std::to_string(r.first_col) + ":" +
                    std::to_string(r.last_row) + "," + std::to_string(r.last_col) + "\n";
  for (std::size_t i = 0; i < r.cells.size(); ++i) {
    // The variant index keeps types apart whose text is equal: true and the integer 1 both print
    // as "1". An alternative not handled below shows its index alone.
    out += std::to_string(i) + " #" + std::to_string(r.cells[i].index()) + " ";
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double> || std::is_same_v<T, bool>)
            out += std::to_string(v);
          else if constexpr (std::is_same_v<T, CellText> || std::is_same_v<T, CellIsoDateTime> ||
                             std::is_same_v<T, CellIsoDuration>)
            out += v.text;
          else if constexpr (std::is_same_v<T, CellDateSerial>)
            out += std::to_string(v.serial) + (v.duration ? " elapsed" : "");
          else if constexpr (std::is_same_v<T, CellErrorValue>)
            out += std::to_string(static_cast<int>(v.kind)) + v.text;
        },
        r.cells[i]);
    out += "\n";
  }
  // Copied into an ordered map so that the output does not depend on the iteration order of the
  // source.
  std::map<uint64_t, uint32_t> styles(s->lookup.styles.begin(), s->lookup.styles.end());
  for (auto [k, v] : styles) out += "style " + std::to_string(k) + "=" + std::to_string(v) + "\n";
  std::map<uint64_t, std::string> images;
  // "null" is an entry without a picture, "-" a picture without text.
  for (const auto& [k, v] : s->lookup.images) images[k] = v ? v->text.value_or("-") : "null";
  for (const auto& [k, v] : images) out += "image " + std::to_string(k) + "=" + v + "\n";
  for (const auto& m : s->merged)
    out += "merge " + std::to_string(m.first_row) + "," + std::to_string(m.first_col) + ":" +
           std::to_string(m.last_row) + "," + std::to_string(m.last_col) + "\n";
  return out;
}

}  // namespace vellith::sheets
