// The flat block list of an HTML page: paragraphs and headings as Markdown-formatted inline
// text with their styled spans, code with languages, pictures with captions, tables as grids
// with header and continuation flags and rich cells, lists with numbers and markers,
// description lists, check boxes, form regions, and footers as page furniture.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/html.h"
#include "vellith/backend/html_dom.h"

namespace vellith::html {

// The inline style handed down the element tree. `verbatim` leaves text unescaped; the table
// builder sets it while a cell's content is read (cell mode).
struct InlineStyle {
  std::uint8_t bold = 0, italic = 0, strikethrough = 0, code = 0, underline = 0, verbatim = 0;
  std::uint8_t script = 0;  // 0 none, 1 subscript, 2 superscript
  bool operator==(const InlineStyle&) const = default;
};

// The style of an element's content: the tag's field switched on (script replaced for sub/sup).
InlineStyle style_for_tag(std::string_view name, InlineStyle style);

// One run of text in one style as Markdown: code span or escaped text, then bold, italic,
// underline marker, strikethrough, script marker and link.
std::string format_inline_run(std::string_view text, const InlineStyle& style, const std::optional<std::string>& link);

// One line of text for a table met inside a table cell: the cells laid out on their grid with
// spans and read back row by row.
std::string table_text(const Dom& dom, std::uint32_t table);

// The numbered fields of an element with the class `form_region`; none when it is no form
// region or has no field.
std::optional<std::vector<FieldEntry>> form_region_fields(const Dom& dom, std::uint32_t element);

// Appends the flat blocks of the body's children.
void emit_html_flat_blocks(const Dom& dom, std::uint32_t body, std::vector<DocNode>& nodes, ImageResolver& resolver);

}  // namespace vellith::html
