// Charts of the archive form: the chart drawable's description (type number, series
// orientation, the data grid with its labels) and its title object.
#include <cmath>
#include <cstring>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/iwork/iwa_content.h"

namespace vellith::iwork {

namespace {

constexpr uint32_t kTitle = 5023;
// Bounds the padded rectangle of rows times the longest row, not the number of values present.
constexpr uint64_t kMaxChartValues = 100'000;

std::string label(std::string_view bytes) {
  return std::string(base::trim_unicode_space(base::utf8::replace_invalid(bytes)));
}

// An absent type number and an unlisted one both give "other_chart", so an unfamiliar chart is
// still kept.
const char* chart_kind(std::optional<uint64_t> type) {
  if (!type) return "other_chart";
  switch (*type) {
    case 1:
    case 2:
    case 6:
    case 7:
    case 12:
    case 13:
    case 17:
    case 18:
    case 20:
    case 21: return "bar_chart";
    case 3:
    case 14: return "line_chart";
    case 5:
    case 16:
    case 25:
    case 26: return "pie_chart";
    case 9:
    case 23: return "scatter_chart";
    default: return "other_chart";
  }
}

// The grid's values decide the size: surplus labels are cut and absent ones become empty strings,
// so indexing by row or column stays in range.
std::vector<std::string> fitted(std::vector<std::string> labels, size_t n) {
  labels.resize(n);
  return labels;
}

}  // namespace

// Reads the grid row by row into optional values, then turns it into series by rows or by columns.
// A chart without a usable grid still comes back with its kind and title.
std::optional<IworkChart> read_iwa_chart(std::string_view drawable, const ObjectIndex& objects) {
  auto description = find_bytes_field(drawable, 10000);
  if (!description) return std::nullopt;
  IworkChart chart;
  chart.kind = chart_kind(find_varint_field(*description, 1));
  // An absent field compares unequal to 1, so columns are the series by default.
  const bool rows_are_series = find_varint_field(*description, 5) == 1u;
  if (auto grid = find_bytes_field(*description, 7)) {
    std::vector<std::string> row_labels, column_labels;
    std::vector<std::vector<std::optional<double>>> rows;
    size_t longest = 0;
    bool dropped = false;
    std::string_view c = *grid;
    while (auto f = read_proto_field(c)) {
      if (f->kind != FieldKind::bytes) continue;
      if (f->number == 1) row_labels.push_back(label(f->bytes));
      if (f->number == 2) column_labels.push_back(label(f->bytes));
      if (f->number != 3) continue;
      std::vector<std::optional<double>> values;
      std::string_view r = f->bytes;
      while (auto v = read_proto_field(r)) {
        if (v->number != 1 || v->kind != FieldKind::bytes) continue;
        // Stays empty for a cell with no number or a non-finite one. It is pushed all the same, so
        // that later values keep their columns.
        std::optional<double> value;
        std::string_view m = v->bytes;
        while (auto x = read_proto_field(m))
          if (x->number == 1 && x->kind == FieldKind::fixed64) {
            double d;
            // The field reader delivers the eight bytes as an integer; copying the bits, unlike a
            // cast, restores the double they encode.
            std::memcpy(&d, &x->value, sizeof d);
            if (std::isfinite(d)) value = d;
            break;
          }
        values.push_back(value);
      }
      longest = std::max(longest, values.size());
      rows.push_back(std::move(values));
      // Short rows are padded to the longest one later, so the padded size is what counts. Two
      // rows, one with 50,001 values and one with a single value, make 100,002 and exceed the
      // limit. The whole grid is then dropped, labels included, rather than shown in part.
      if (longest * rows.size() > kMaxChartValues) {
        dropped = true;
        break;
      }
    }
    if (!dropped) {
      const size_t R = rows.size(), L = longest;
      // Columns as series means transposing. Rows {1, 2} and {3} become the series {1, 3} and {2,
      // none}, with row labels as categories and column labels as names.
      if (!rows_are_series) {
        chart.categories = fitted(std::move(row_labels), R);
        auto names = fitted(std::move(column_labels), L);
        for (size_t j = 0; j < L; ++j) {
          IworkChartSeries s{names[j], {}};
          for (const auto& row : rows) s.values.push_back(j < row.size() ? row[j] : std::nullopt);
          chart.series.push_back(std::move(s));
        }
      } else {
        chart.categories = fitted(std::move(column_labels), L);
        auto names = fitted(std::move(row_labels), R);
        for (size_t i = 0; i < R; ++i) {
          // Pads a short row with empty values, so each series has as many values as there are
          // categories.
          rows[i].resize(L);
          chart.series.push_back({names[i], std::move(rows[i])});
        }
      }
    }
  }
  auto title_ref = find_bytes_field(*description, 10);
  // The title is set only if each step succeeds: the reference leads to an object of type kTitle,
  // its field 10000 exists, field 21 in that is 1, and field 23 holds more than white space.
  if (const auto* title = objects.find(title_ref ? read_reference(*title_ref) : std::nullopt, kTitle))
    if (auto inner = find_bytes_field(title->payload, 10000))
      if (find_varint_field(*inner, 21) == 1u)
        if (auto text = find_bytes_field(*inner, 23))
          if (auto t = label(*text); !t.empty()) chart.title = std::move(t);
  return chart;
}

}  // namespace vellith::iwork
