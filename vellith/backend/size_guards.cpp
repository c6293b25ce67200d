/*
 * Limits nesting depth, part size and table cells, with defaults that environment variables
 * override. A part is read under the byte cap, checked as UTF-8 and then scanned for depth by a
 * small tokenizer that builds no tree. Table cells are charged to a budget that the caller keeps
 * between tables, and a refused charge carries what limit_exceeded_text needs for its message.
 */
#include "vellith/backend/size_guards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "vellith/detail/utf8.h"
#include "vellith/env.h"
#include "vellith/zip_archive.h"

namespace vellith {

uint64_t max_xml_depth() {
  static const uint64_t v = [] {
    auto e = base::env_u64("VELLITH_MAX_XML_DEPTH");
    // Zero counts as unset, since a limit of 0 would refuse the first element that opens.
    return e && *e != 0 ? *e : uint64_t{512};
  }();
  return v;
}

uint64_t ods_max_repeated_cells() {
  static const uint64_t v = base::env_u64("VELLITH_ODS_MAX_REPEATED_CELLS").value_or(100'000);
  return v;
}

uint64_t max_part_bytes() { return base::env_u64("VELLITH_MAX_PART_BYTES").value_or(536'870'912); }

std::expected<void, ConvertError> xml_depth_guard(std::string_view t, std::string_view name) {
  return xml_depth_guard(t, name, max_xml_depth());
}

std::expected<void, ConvertError> xml_depth_guard(std::string_view t, std::string_view name, uint64_t limit) {
  uint64_t depth = 0;
  return xml_depth_guard(t, name, limit, depth);
}

std::expected<void, ConvertError> xml_depth_guard(std::string_view t, std::string_view name, uint64_t limit,
                                                  uint64_t& depth) {
  size_t i = 0;
  const size_t n = t.size();
  auto skip_to = [&](std::string_view close, size_t from) -> bool {
    size_t p = t.find(close, from);
    if (p == std::string_view::npos) return false;
    i = p + close.size();
    return true;
  };
  while (i < n) {
    if (t[i] != '<') {
      const void* next = std::memchr(t.data() + i, '<', n - i);
      if (!next) break;
      i = static_cast<size_t>(static_cast<const char*>(next) - t.data());
    }
    std::string_view rest = t.substr(i);
    if (rest.starts_with("<!--")) {
      // Unterminated markup leaves nothing more to count, so the scan ends with success: it judges
      // depth, not well-formedness.
      if (!skip_to("-->", i + 4)) return {};
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skip_to("]]>", i + 9)) return {};
    } else if (rest.starts_with("<?")) {
      if (!skip_to("?>", i + 2)) return {};
    } else if (rest.starts_with("<!")) {
      // A document type declaration: its internal subset may hold ">" inside brackets.
      int64_t brackets = 0;
      size_t k = i + 2;
      for (; k < n; ++k) {
        if (t[k] == '[')
          ++brackets;
        else if (t[k] == ']')
          brackets = std::max<int64_t>(0, brackets - 1);
        else if (t[k] == '>' && brackets == 0)
          break;
      }
      if (k >= n) return {};
      i = k + 1;
    } else if (rest.starts_with("</")) {
      if (!skip_to(">", i + 2)) return {};
      // A surplus closing tag leaves the depth at 0; the unsigned counter would otherwise wrap to
      // a huge value.
      if (depth > 0) --depth;
    } else {
      size_t k = i + 1;
      // Quotes are tracked because an attribute value may contain the character that ends a tag.
      char quote = 0;
      for (; k < n; ++k) {
        char c = t[k];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      bool opened;
      if (k >= n) {
        // A tag cut off by the end of the text counts as opened unless the last character is a
        // slash.
        opened = t.back() != '/';
        i = n;
      } else {
        opened = !(k > i + 1 && t[k - 1] == '/');
        i = k + 1;
      }
      // Self-closing elements are not counted. With a limit of 512, the 512th open element passes
      // and the 513th fails.
      if (opened && ++depth > limit)
        return std::unexpected(ConvertError::parse(
            fmt::format("{}: XML nested deeper than {} elements (VELLITH_MAX_XML_DEPTH)", name, limit)));
    }
  }
  return {};
}

std::optional<std::string> read_part_limited(const ZipArchive& pkg, std::string_view part) {
  auto bytes = pkg.read(part, max_part_bytes());
  // An unreadable, oversized or non-UTF-8 part is skipped silently; only one that is nested too
  // deep prints a message.
  if (!bytes || !detail::valid_utf8(*bytes)) return std::nullopt;
  if (auto g = xml_depth_guard(*bytes, part); !g) {
    std::fputs(fmt::format("\tvellith: {}; part skipped\n", display(g.error())).c_str(), stderr);
    return std::nullopt;
  }
  return bytes;
}

std::string limit_exceeded_text(const LimitExceeded& e) {
  // The unit comes from the suffix of the variable's name, so a limit whose name ends in neither
  // suffix is reported in cells.
  std::string_view unit = e.variable.ends_with("_MB")        ? "bytes"
                          : e.variable.ends_with("_MEMBERS") ? "members"
                                                             : "cells";
  return fmt::format("{}: {} {} exceeds the limit of {} ({})", e.message, e.value, unit, e.limit, e.variable);
}

TableCellBudget table_cell_budget() {
  TableCellBudget b;
  b.per_table = base::env_u64("VELLITH_MAX_TABLE_CELLS").value_or(1'000'000);
  b.total = base::env_u64("VELLITH_MAX_TOTAL_TABLE_CELLS").value_or(5'000'000);
  return b;
}

std::expected<void, LimitExceeded> charge_table_cells(TableCellBudget& b, std::string_view label, uint64_t rows,
                                                      uint64_t cols) {
  // Saturates, because a wrapped product could be small enough to pass the limit. Testing cols
  // first avoids a division by zero.
  uint64_t cells = (cols != 0 && rows > UINT64_MAX / cols) ? UINT64_MAX : rows * cols;
  // Rows and columns are also tested alone: 2,000,000 rows of 0 columns make 0 cells but still
  // exceed the default of 1,000,000.
  if (cells > b.per_table || rows > b.per_table || cols > b.per_table)
    return std::unexpected(LimitExceeded{fmt::format("{} of {}x{}", label, rows, cols), "VELLITH_MAX_TABLE_CELLS",
                                         b.per_table, std::max({cells, rows, cols})});
  // A table refused above is not charged, while one that breaks the total stays charged, so later
  // charges to the same budget fail as well.
  b.used = b.used > UINT64_MAX - cells ? UINT64_MAX : b.used + cells;
  if (b.used > b.total)
    return std::unexpected(LimitExceeded{fmt::format("{}: the document's tables together", label),
                                         "VELLITH_MAX_TOTAL_TABLE_CELLS", b.total, b.used});
  return {};
}

}  // namespace vellith
