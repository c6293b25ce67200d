// Paragraph emission, tables from cell lists and the data tables of charts, shared by the
// Pages, Keynote and Numbers builders.
#include "vellith/backend/iwork/model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/unicode_space.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/styled_text.h"

namespace vellith::iwork {

std::string escape_text(std::string_view text) { return escape_html_text(escape_underscores(text)); }

std::optional<std::string> linkable(const std::optional<std::string>& link) {
  if (link && has_uri_scheme(*link) && is_safe_link_target(*link)) return link;
  return std::nullopt;
}

namespace {

bool same_link_and_format(const IworkRun& a, const IworkRun& b) { return a.link == b.link && a.format == b.format; }

StyledSpan span_of(std::string text, const std::optional<CharFormat>& format) {
  StyledSpan s;
  s.text = std::move(text);
  if (format) {
    s.bold = format->bold;
    s.italic = format->italic;
    s.underline = format->underline;
    s.strikethrough = format->strikethrough;
    s.script = format->script;
  }
  return s;
}

std::string heading_text(const IworkParagraph& p) { return escape_text(paragraph_text(p)); }

}  // namespace

std::pair<const IworkRun*, bool> uniform_run_format(const std::vector<IworkRun>& runs) {
  const IworkRun* rep = nullptr;
  for (const auto& r : runs) {
    if (r.text.empty()) continue;
    if (!rep) {
      rep = &r;
    } else if (!same_link_and_format(*rep, r)) {
      return {nullptr, false};
    }
  }
  return {rep, true};
}

std::string decorate_text(std::string_view text, const std::optional<CharFormat>& format,
                          const std::optional<std::string>& link) {
  std::string t = escape_text(text);
  if (format) {
    if (format->bold) t = "**" + t + "**";
    if (format->italic) t = "*" + t + "*";
    if (format->strikethrough) t = "~~" + t + "~~";
  }
  // Only targets with a scheme are links, and of those only the safe schemes: a javascript: or
  // data: target stays plain text.
  if (auto target = linkable(link)) t = markdown_link(t, target);
  return t;
}

std::string decorate_run(const IworkRun& run) {
  auto parts = split_outer_whitespace(run.text);
  if (parts.core.empty()) return run.text;
  return std::string(parts.leading) + decorate_text(parts.core, run.format, run.link) + std::string(parts.trailing);
}

std::string paragraph_text(const IworkParagraph& paragraph) {
  std::string text;
  for (const auto& r : paragraph.runs) text += r.text;
  return text;
}

TextFormatting text_formatting(const CharFormat& f) {
  TextFormatting t;
  t.bold = f.bold;
  t.italic = f.italic;
  t.underline = f.underline;
  t.strikethrough = f.strikethrough;
  t.script = f.script == 1 ? ScriptPosition::Sub : f.script == 2 ? ScriptPosition::Super : ScriptPosition::Baseline;
  return t;
}

DocNode paragraph_node(const IworkParagraph& paragraph) {
  if (paragraph.heading_kind == 1) return node::Heading{heading_text(paragraph), 1};
  if (paragraph.heading_kind != 0) {
    uint8_t level = paragraph.heading_level == 255 ? 255 : static_cast<uint8_t>(paragraph.heading_level + 1);
    return node::Heading{heading_text(paragraph), level};
  }
  auto [rep, uniform] = uniform_run_format(paragraph.runs);
  std::string text;
  std::vector<StyledSpan> spans;
  if (uniform) {
    std::string raw = paragraph_text(paragraph);
    if (rep) {
      text = decorate_text(raw, rep->format, rep->link);
      spans.push_back(span_of(std::move(raw), rep->format));
    } else {
      text = escape_text(raw);
    }
  } else {
    for (const auto& r : paragraph.runs) {
      if (r.text.empty()) continue;
      text += decorate_run(r);
      spans.push_back(span_of(r.text, r.format));
    }
    text = std::string(base::trim_unicode_space(text));
  }
  return styled_text_fragment(std::move(text), std::move(spans), false);
}

DocNode list_item_node(ListState& state, const IworkParagraph& paragraph, const ListMarker& marker) {
  const uint64_t level = marker.level;
  // A level too deep to index is numbered as the deepest level a vector can hold here.
  const size_t slot = level >= 4096 ? 4096 : static_cast<size_t>(level);
  if (state.counters.size() > slot + 1) state.counters.resize(slot + 1);
  while (state.counters.size() < slot + 1) state.counters.push_back(0);
  uint64_t number = ++state.counters[slot];
  bool first = !state.in_list;
  state.in_list = true;

  auto [rep, uniform] = uniform_run_format(paragraph.runs);
  node::ListItem item;
  std::string raw = paragraph_text(paragraph);
  if (uniform && rep) {
    item.text = decorate_text(raw, rep->format, std::nullopt);
  } else {
    item.text = escape_text(raw);
  }
  item.marker = marker.marker;
  item.enumerated = marker.ordered;
  item.number = number;
  item.starts_new_list = first;
  item.level = static_cast<uint8_t>(std::min<uint64_t>(level, 255));
  if (uniform && rep) item.hyperlink = linkable(rep->link);
  return item;
}

TableRecord table_from_cells(uint64_t rows, uint64_t columns, std::vector<ExplicitCell> cells) {
  TableRecord t;
  t.rows.assign(rows, std::vector<std::string>(columns));
  for (const auto& c : cells)
    if (c.start_row < rows && c.start_col < columns) t.rows[c.start_row][c.start_col] = c.text;
  t.explicit_cells = std::move(cells);
  return t;
}

std::string chart_value_text(double v) {
  if (std::isfinite(v) && std::fabs(v) < 1e15 && v == std::trunc(v)) {
    long long n = static_cast<long long>(v);
    return std::to_string(n);
  }
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::optional<TableRecord> chart_to_table(const IworkChart& chart) {
  size_t n = chart.categories.size();
  for (const auto& s : chart.series) n = std::max(n, s.values.size());
  if (n == 0) return std::nullopt;
  const size_t width = 1 + chart.series.size();
  TableRecord t;
  t.rows.assign(n + 1, std::vector<std::string>(width));
  for (size_t k = 0; k < chart.series.size(); ++k) t.rows[0][k + 1] = chart.series[k].name;
  for (size_t j = 0; j < n; ++j) {
    if (j < chart.categories.size()) t.rows[j + 1][0] = chart.categories[j];
    for (size_t k = 0; k < chart.series.size(); ++k) {
      const auto& values = chart.series[k].values;
      if (j < values.size() && values[j]) t.rows[j + 1][k + 1] = chart_value_text(*values[j]);
    }
  }
  std::vector<ExplicitCell> cells;
  cells.reserve((n + 1) * width);
  for (size_t r = 0; r <= n; ++r)
    for (size_t c = 0; c < width; ++c) {
      ExplicitCell cell;
      cell.text = t.rows[r][c];
      cell.start_row = r;
      cell.start_col = c;
      cell.column_header = r == 0;
      cell.row_header = c == 0 && r > 0;
      cells.push_back(std::move(cell));
    }
  t.explicit_cells = std::move(cells);
  return t;
}

PackedBox grid_location(const FrameRect& f, double width, double height) {
  auto grid = [](double v) -> uint64_t {
    double u = std::round(v * 511.0);  // halves away from zero
    if (!(u > 0)) return 0;
    return u > 511 ? 511 : static_cast<uint64_t>(u);
  };
  uint64_t l = 0, t = 0, r = 0, b = 0;
  if (width > 0) {
    l = grid(f.x / width);
    r = grid((f.x + f.width) / width);
  }
  if (height > 0) {
    t = grid(f.y / height);
    b = grid((f.y + f.height) / height);
  }
  return l | (t << 16) | (r << 32) | (b << 48);
}

namespace {

// IEEE 754 total order as a signed integer key.
int64_t total_order_key(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace

std::vector<size_t> slide_reading_order(const std::vector<std::optional<FrameRect>>& frames) {
  struct Entry {
    double x, y;
    size_t index;
  };
  std::vector<Entry> entries;
  entries.reserve(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i])
      entries.push_back({frames[i]->x, frames[i]->y, i});
    else
      entries.push_back({1e9, 1e9, i});
  }
  auto by_y = [](const Entry& a, const Entry& b) {
    auto ka = total_order_key(a.y), kb = total_order_key(b.y);
    return ka != kb ? ka < kb : a.index < b.index;
  };
  auto by_x = [](const Entry& a, const Entry& b) {
    auto ka = total_order_key(a.x), kb = total_order_key(b.x);
    return ka != kb ? ka < kb : a.index < b.index;
  };
  std::sort(entries.begin(), entries.end(), by_y);
  std::vector<size_t> order;
  order.reserve(entries.size());
  size_t start = 0;
  for (size_t i = 1; i <= entries.size(); ++i) {
    if (i == entries.size() || entries[i].y - entries[i - 1].y > 3.6) {
      std::sort(entries.begin() + static_cast<std::ptrdiff_t>(start), entries.begin() + static_cast<std::ptrdiff_t>(i),
                by_x);
      for (size_t k = start; k < i; ++k) order.push_back(entries[k].index);
      start = i;
    }
  }
  return order;
}

}  // namespace vellith::iwork
