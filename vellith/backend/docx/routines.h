// Small pure routines over a WordprocessingML element tree that both Word readers (the item-tree
// walk and the flat block renderer) share: the texts of runs, paragraphs and cells, the
// collectors of formulas, drawings and pictures, and the yes/no tests about paragraphs, cells
// and run properties. Element and attribute names are compared by local name in any namespace.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith/detail/xml_tree.h"

namespace vellith::docx {

using detail::XmlDocument;

// ----- Element texts

// An element whose namespace names the Office math vocabulary; one without a namespace never is.
bool is_math_element(const XmlDocument& d, uint32_t node);
// The character of a "sym": its hexadecimal code through the symbol font's table, else the code
// itself when it is a printable character; empty otherwise.
std::string symbol_character(const XmlDocument& d, uint32_t sym);
// The text of a "t": in a run set in a symbol font, the characters the font draws.
std::string run_element_text(const XmlDocument& d, uint32_t t);
// The text one child element of a run stands for: "t" and "delText" their text, "tab" and
// "ptab" a tab, a line break ("br" without a type or of type textWrapping, "cr") a line feed,
// "sym" its character, "noBreakHyphen" a hyphen-minus; anything else nothing.
std::string element_text(const XmlDocument& d, uint32_t node);
// The text of a "t", "sym" or "noBreakHyphen" element; none for any other node.
std::optional<std::string> node_text_piece(const XmlDocument& d, uint32_t node);

// The run's child elements' texts, joined.
std::string run_text(const XmlDocument& d, uint32_t run);
std::string runs_text(const XmlDocument& d, const std::vector<uint32_t>& runs);
// The plain text of a paragraph or of anything that holds runs as a paragraph does. Only its own
// runs and its hyperlinks' runs unless `nested`; nested, the revision containers (by `mode`:
// 0 accept, 1 reject, 2 all), content controls, smart tags, custom XML and simple fields are
// entered too. Formulas give nothing here.
std::string paragraph_text(const XmlDocument& d, uint32_t element, bool nested, uint8_t mode);

// The LaTeX of one math element, trimmed; the caller's converter.
using MathToLatex = std::string (*)(const XmlDocument& d, uint32_t node);

struct TextWithFormulas {
  std::string text;
  std::vector<std::string> formulas;  // "<eq>LaTeX</eq>" each, in document order
};
// The caller's plain text of a container with its formulas written in place as
// "<eq>LaTeX</eq>"; the text unchanged (and no formulas) when the container holds none, or when
// its runs do not account for the text.
TextWithFormulas text_with_formulas(const XmlDocument& d, uint32_t container, std::string_view text, MathToLatex latex);

// ----- Collectors (over the element's descendants, in document order)

// Every "oMath" element of the math vocabulary, nested ones included; "oMathPara" itself is not
// listed, the formulas inside it are.
std::vector<uint32_t> collect_math_elements(const XmlDocument& d, uint32_t element);

struct DrawingFilter {
  bool skip_text_boxes = false;                      // refuse what lies in "textbox" or "txbxContent"
  const std::set<std::string>* chart_ids = nullptr;  // refuse a drawing holding one of these charts
};
std::vector<uint32_t> collect_filtered_drawings(const XmlDocument& d, uint32_t element, const DrawingFilter& filter);
std::vector<uint32_t> collect_filtered_blips(const XmlDocument& d, uint32_t element, const DrawingFilter& filter);
// Appends the text of each "t" (outside math) whose nearest content-control content
// ("sdtContent") lies strictly inside the element.
void tagged_text_runs(const XmlDocument& d, uint32_t element, std::string& out);

// ----- Paragraph and cell tests

// The "numPr" of the paragraph's first "pPr"; a second "pPr" is never looked at.
std::optional<uint32_t> paragraph_numbering_properties(const XmlDocument& d, uint32_t p);
// Bold, italic, underline, strikethrough or a vertical alignment switched on in the run's own
// properties.
bool run_has_direct_formatting(const XmlDocument& d, uint32_t r);
// Two or more paragraphs, any other block, a picture anywhere, or a run with direct formatting.
bool cell_needs_rich_content(const XmlDocument& d, uint32_t tc);
bool inside_table_cell(const XmlDocument& d, uint32_t node);
// A character that Unicode calls alphabetic or numeric.
bool has_alphanumeric(std::string_view text);
// An on/off property: the first child of that name; no "val" is on, "false" off, a single
// character on unless it is "0", any other value on.
bool toggle_property(const XmlDocument& d, uint32_t element, std::string_view child);
bool contains_title_word(std::string_view text);

// ----- Runs and tables

// The runs ("r" of the WordprocessingML vocabularies or of none) that hold a "t".
std::vector<uint32_t> text_runs_in(const XmlDocument& d, uint32_t element);
// The pieces of every "t", "sym" and "noBreakHyphen" of the range, joined with nothing between.
std::string range_text(const XmlDocument& d, uint32_t element);
// An unsigned decimal with an optional "+", digits only; none for anything else or past 64 bits.
std::optional<uint64_t> unsigned_decimal(std::string_view text);
// "gridBefore" or "gridAfter" of a row's properties; 0 when missing or unreadable.
uint64_t row_property_value(const XmlDocument& d, uint32_t tr, std::string_view name);
// The first "gridSpan" in the cell's subtree: 1 when there is none or it does not read, 0 for
// "0" (such a cell takes no column). Column counts use it on both paths.
uint64_t cell_grid_span(const XmlDocument& d, uint32_t tc);
// A child of the cell's own "tcPr" ("gridSpan", "vMerge").
std::optional<uint32_t> cell_property_element(const XmlDocument& d, uint32_t tc, std::string_view name);
// The cell's own span, from its "tcPr", read as `cell_grid_span` reads one; a span in a nested
// table is not the cell's.
uint64_t cell_own_span(const XmlDocument& d, uint32_t tc);
// The widest row: its "gridBefore" and "gridAfter" and its cells' spans, saturating; at least
// `start`.
uint64_t max_row_width(const XmlDocument& d, const std::vector<uint32_t>& rows, uint64_t start);
// The widest row (the sum of its cells' spans), at least `start`.
uint64_t table_column_count(const XmlDocument& d, const std::vector<uint32_t>& rows, uint64_t start);
// One text per paragraph child of the cell, empty ones included (`paragraph_text`, nested).
std::vector<std::string> cell_paragraph_texts(const XmlDocument& d, uint32_t tc, uint8_t mode);

}  // namespace vellith::docx
