// The AsciiDoc reader: a first pass that groups source lines into segments (lines, fenced
// listings, comments), a second pass that reads them into sections, paragraphs, lists, code,
// tables and pictures in both forms of the document, and the inline layer of links, code,
// strong and emphasis. Attribute references, passthroughs and the rest of the inline syntax
// stay literal text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/html.h"
#include "vellith/backend/registry.h"

namespace vellith::adoc {

// One run of inline text; code runs never carry bold or italic.
struct InlineRun {
  std::string text;
  std::optional<std::string> hyperlink;
  bool bold = false, italic = false, code = false;
};

std::vector<InlineRun> parse_asciidoc_inline(std::string_view text, bool bold, bool italic,
                                             const std::optional<std::string>& link);
// The link text of a macro's bracket text, or none when it shows no text of its own.
std::optional<std::string> asciidoc_link_text(std::string_view raw);

struct Segment {
  enum class Kind : std::uint8_t { line, code, comment };
  Kind kind = Kind::line;
  std::string text;                     // the raw line, the listing's text or the comment
  std::optional<std::string> language;  // declared by a [source,LANG] line
};

std::vector<std::string_view> split_source_lines(std::string_view text);
// The first pass: comments and fenced literal, listing and source blocks lifted out, the
// delimiter lines of example, sidebar, quote, passthrough and open blocks dropped.
std::vector<Segment> segment_lines(const std::vector<std::string_view>& lines);

struct TableSourceCell {
  std::string text;
  std::uint64_t col_span = 1;  // 1 to 1000
  std::uint64_t row_span = 1;  // 1 to 65534
  std::uint64_t dup = 1;       // 1 to 1000
};

// True when the line starts with a cell specifier (possibly empty) directly followed by "|".
bool is_table_row(std::string_view line);
std::vector<TableSourceCell> split_table_row(std::string_view line);
// Byte positions of every "|" not preceded by "\\".
std::vector<std::size_t> find_cell_separators(std::string_view line);
// The i-th specifier with the i-th text.
std::vector<TableSourceCell> build_table_cells(const std::vector<std::string_view>& specifiers,
                                               const std::vector<std::string_view>& texts);
TableSourceCell parse_table_cell(std::string_view specifier, std::string_view text);

}  // namespace vellith::adoc

namespace vellith {

VellithDocument asciidoc_parse(std::string_view text, std::string_view name, ImageResolver& resolver);
// Decodes the source, takes its picture resolver (or none) and parses; only decoding fails.
ReaderOutcome asciidoc_convert(const ConvertSource& source, const ConvertOptions& options);
ReaderOutcome route_asciidoc(ReaderContext& c);

}  // namespace vellith
