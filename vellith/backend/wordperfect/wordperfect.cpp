// The header checks and the builder through which both function-code parsers make the document.
#include "vellith/backend/wordperfect/wordperfect.h"

#include <algorithm>
#include <utility>

#include "base/unicode_space.h"
#include "vellith/backend/encrypted_document.h"
#include "vellith/backend/styled_text.h"
#include "vellith/backend/works/works.h"

namespace vellith {

namespace {

// Checks a header of at least 16 bytes, then hands the document area and one WpBuilder to the
// parser chosen by the major version, and flushes what is left at the end. Text gathers in pending
// as runs. Outside a table, wp_end_paragraph turns them into a styled text node; inside one,
// wp_close_cell renders them to a string in the current row. Rows collect until wp_end_table
// pushes a single node. Markdown comes from the Works renderer, so the runs are first copied into
// its format.
std::vector<WorksRun> as_works_runs(const std::vector<WpRun>& runs) {
  std::vector<WorksRun> out;
  out.reserve(runs.size());
  for (const WpRun& r : runs) {
    WorksFormat f;
    f.bold = r.attributes.bold;
    f.italic = r.attributes.italic;
    f.underline = r.attributes.underline;
    f.strike = r.attributes.strike;
    f.script = r.attributes.script;
    out.push_back(WorksRun{r.text, f});
  }
  return out;
}

// Clears the row, span and skip that an earlier table may have left in the builder.
void start_table(WpBuilder& b) {
  b.table.emplace();
  b.row.clear();
  b.span = 1;
  b.skip = false;
}

std::unexpected<ConvertError> wpd_error(std::string text) {
  return std::unexpected(ConvertError::parse("wpd: " + std::move(text)));
}

}  // namespace

// Adjacent text with equal attributes joins the last run, so one formatted phrase gets one pair of
// Markdown marks instead of several. While suppressed is set the text is dropped.
void append_wp_text(WpBuilder& b, std::string_view text) {
  if (b.suppressed) return;
  if (!b.pending.empty() && b.pending.back().attributes == b.attributes) {
    b.pending.back().text.append(text);
    return;
  }
  b.pending.push_back(WpRun{std::string(text), b.attributes});
}

// Adds a space only after text that does not already end in one, so repeated breaks never double
// it. The space carries the current attributes and may therefore start a new run.
void wp_soft_break(WpBuilder& b) {
  if (b.pending.empty()) return;
  std::string_view t = b.pending.back().text;
  if (t.empty() || base::trim_unicode_space_end(t).size() != t.size()) return;
  append_wp_text(b, " ");
}

// A cell is a single string, and a paragraph node pushed now would land ahead of the unfinished
// table, so inside a table the break becomes a space.
void wp_hard_break(WpBuilder& b) {
  if (b.table)
    wp_soft_break(b);
  else
    wp_end_paragraph(b);
}

std::string render_wp_runs(const std::vector<WpRun>& runs) {
  return std::string(base::trim_unicode_space(render_runs_markdown(as_works_runs(runs))));
}

void wp_end_paragraph(WpBuilder& b) {
  // Taking the runs first empties pending even when they render to nothing, so a blank paragraph
  // leaves neither a node nor residue.
  std::vector<WpRun> runs = std::exchange(b.pending, {});
  std::string text = render_wp_runs(runs);
  if (text.empty()) return;
  std::vector<StyledSpan> spans;
  for (const WpRun& r : runs) {
    if (!base::has_non_space(r.text)) continue;
    StyledSpan s;
    s.text = r.text;
    std::ranges::replace(s.text, '\t', ' ');
    s.bold = r.attributes.bold != 0;
    s.italic = r.attributes.italic != 0;
    s.underline = r.attributes.underline != 0;
    s.strikethrough = r.attributes.strike != 0;
    s.script = r.attributes.script;
    spans.push_back(std::move(s));
  }
  push_node(b.document, styled_text_fragment(std::move(text), std::move(spans), false));
}

// The span and skip arguments describe the next cell; the one being closed uses the values stored
// earlier. If the stored skip is set, an empty cell is added and the pending text is dropped.
void wp_close_cell(WpBuilder& b, std::uint64_t span, bool skip) {
  std::string cell = render_wp_runs(std::exchange(b.pending, {}));
  if (!b.table) {
    start_table(b);
    b.row.push_back(std::move(cell));
  } else if (b.skip) {
    b.row.emplace_back();
  } else {
    // A spanning cell is repeated across its columns: span 3 pushes two copies and then the
    // original, and span 0 counts as 1.
    for (std::uint64_t i = 1; i < std::max<std::uint64_t>(b.span, 1); ++i) b.row.push_back(cell);
    b.row.push_back(std::move(cell));
  }
  b.cell_open = false;
  b.span = span;
  b.skip = skip;
}

void wp_cell_start(WpBuilder& b, std::uint64_t span, bool skip) {
  if (!b.table) {
    wp_end_paragraph(b);
    start_table(b);
    b.span = span;
    b.skip = skip;
  } else if (b.cell_open) {
    wp_close_cell(b, span, skip);
  } else {
    b.span = span;
    b.skip = skip;
  }
  // Set last, because wp_close_cell clears it.
  b.cell_open = true;
}

void wp_row_end(WpBuilder& b) {
  if (!b.table) {
    wp_end_paragraph(b);
    start_table(b);
    return;
  }
  if (b.cell_open) wp_close_cell(b, 1, false);
  if (!b.row.empty()) b.table->push_back(std::exchange(b.row, {}));
}

void wp_row_break(WpBuilder& b, std::uint64_t span, bool skip) {
  if (!b.table) {
    wp_end_paragraph(b);
    return;
  }
  // Runs even with no open cell, so the pushed row has at least one entry; span and skip pass to
  // the next row's first cell.
  wp_close_cell(b, span, skip);
  b.table->push_back(std::exchange(b.row, {}));
}

void wp_end_table(WpBuilder& b) {
  if (!b.table) return;
  // Pending text is closed into the last row here, otherwise it would leak into the paragraph
  // after the table.
  if (b.cell_open || !b.pending.empty()) wp_close_cell(b, 1, false);
  if (!b.row.empty()) b.table->push_back(std::exchange(b.row, {}));
  std::vector<std::vector<std::string>> rows = std::move(*b.table);
  b.table.reset();
  b.cell_open = false;
  bool any = std::ranges::any_of(
      rows, [](const auto& r) { return std::ranges::any_of(r, [](const std::string& c) { return !c.empty(); }); });
  if (!any) return;
  std::size_t columns = 0;
  for (const auto& r : rows) columns = std::max(columns, r.size());
  // Pads short rows with empty cells: rows of 2 and 3 cells both end up with 3.
  for (auto& r : rows) r.resize(columns);
  node::Table t;
  t.table.rows = std::move(rows);
  push_node(b.document, std::move(t));
}

void finish_wp_document(WpBuilder& b) {
  // The table goes first, since closing it takes the pending text that wp_end_paragraph would
  // otherwise push ahead of it.
  wp_end_table(b);
  wp_end_paragraph(b);
}

ReaderOutcome wordperfect_convert(const ConvertSource& source) {
  std::string_view s = source.data();
  if (s.size() < 16 || !s.starts_with("\xFFWPC"))
    return wpd_error(
        "not a WordPerfect document (no \u00FFWPC prefix; WordPerfect 4.2 and older files have no header and are not "
        "supported)");
  auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(s[at])); };
  // Little-endian: bytes 10 02 00 00 give 0x210, so the document area starts at offset 528.
  std::uint64_t pointer = byte(4) | (byte(5) << 8) | (byte(6) << 16) | (static_cast<std::uint64_t>(byte(7)) << 24);
  unsigned product = byte(8), file_type = byte(9), major = byte(10), minor = byte(11);
  unsigned key = byte(12) | (byte(13) << 8);
  if (product != 1)
    return wpd_error("not a WordPerfect document (product type " + std::to_string(product) +
                     "; only WordPerfect's own files are supported)");
  if (file_type != 10)
    return wpd_error("unsupported WordPerfect file type " + std::to_string(file_type) +
                     " (only documents are supported" +
                     (file_type == 44 ? "; this is a WordPerfect for Macintosh 3.x file" : "") + ")");
  if (key != 0)
    return std::unexpected(new_backend_error(
        "wpd", EncryptedDocument{{EncryptionError::Kind::NotDecryptable, "WordPerfect encryption"},
                                 "password-protected WordPerfect document (encrypted documents are not supported)"}));
  // A pointer equal to the size is allowed and gives an empty area; a larger one would make substr
  // throw.
  if (pointer > s.size())
    return wpd_error("document area pointer " + std::to_string(pointer) + " beyond the file (" +
                     std::to_string(s.size()) + " bytes)");
  WpBuilder b{.document = new_document(source.name)};
  std::string_view area = s.substr(pointer);
  if (major == 0)
    parse_wp5_document(area, b);
  else if (major == 2)
    parse_wp6_document(area, b);
  else
    return wpd_error("unsupported WordPerfect version " + std::to_string(major) + "." + std::to_string(minor) +
                     " (5.x and 6.x+ documents are supported)");
  finish_wp_document(b);
  return std::move(b.document);
}

ReaderOutcome route_wordperfect(ReaderContext& c) { return wordperfect_convert(c.source); }

}  // namespace vellith
