// What every Pages, Numbers and Keynote reader hands over, whichever storage form it read: text as
// paragraphs of runs, tables as cell lists, charts as series, and one model per application. The
// builders alone write the document; the readers never touch it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vellith-core/document.h"

namespace vellith::iwork {

struct CharFormat {
  bool bold = false, italic = false, underline = false, strikethrough = false;
  uint8_t script = 0;  // 0 none, 1 subscript, 2 superscript
  bool operator==(const CharFormat&) const = default;
};

// Points in the page, slide or sheet, y downwards.
struct FrameRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct IworkRun {
  std::string text;  // as read, not escaped
  std::optional<std::string> link;
  std::optional<CharFormat> format;
};

struct ListMarker {
  std::string marker;  // the label shown; empty for a numbered list
  uint64_t level = 0;  // 0 outermost
  bool ordered = false;
};

struct IworkParagraph {
  std::vector<IworkRun> runs;
  std::vector<std::string> anchors;  // comment anchors of a Pages body paragraph
  std::optional<ListMarker> list;
  uint8_t heading_kind = 0;  // 0 body, 1 title, 2 heading
  uint8_t heading_level = 0;
};

// Numbering of one document or slide; reset at every block that is not a list item.
struct ListState {
  std::vector<uint64_t> counters;
  bool in_list = false;
  void reset() {
    counters.clear();
    in_list = false;
  }
};

struct IworkChartSeries {
  std::string name;
  std::vector<std::optional<double>> values;
};

struct IworkChart {
  std::string kind = "other_chart";  // bar_chart, line_chart, pie_chart, scatter_chart, other_chart
  std::vector<std::string> categories;
  std::vector<IworkChartSeries> series;
  std::optional<std::string> title;  // never empty
  std::optional<FrameRect> frame;
};

struct IworkPicture {
  std::string name;  // its extension decides the MIME type
  std::optional<Bytes> data;
};

struct IworkBlock {
  std::variant<IworkParagraph, IworkPicture, TableRecord, IworkChart> value;
};

struct IworkComment {
  std::string text;    // author and text together
  std::string anchor;  // what a body paragraph lists among its anchors
};

struct PagesModel {
  std::vector<IworkBlock> body;
  std::vector<IworkParagraph> headers, footers, footnotes;
  std::vector<IworkComment> annotations;
};

struct SlideItem {
  std::optional<FrameRect> frame;
  IworkBlock block;
};

struct KeynoteSlide {
  std::vector<SlideItem> items;
  std::vector<IworkParagraph> notes;
  std::vector<IworkComment> comments;
};

struct KeynoteShow {
  std::vector<KeynoteSlide> slides;
  double width = 1024, height = 768;
};

struct CellImage {
  std::string path;
  std::optional<Bytes> data;
};

struct NumbersCell {
  std::string text;  // empty when the cell shows only an image
  std::optional<CellImage> image;
  uint64_t row = 0, column = 0;
  uint64_t column_span = 1;  // 0 counts as 1
};

struct NumbersTable {
  std::optional<FrameRect> frame;
  std::optional<std::string> name;
  std::vector<NumbersCell> cells;
  uint64_t rows = 0, columns = 0;
  uint64_t header_rows = 0, header_columns = 0;
};

struct NumbersPicture {
  std::string path;
  std::optional<Bytes> data;
  std::optional<FrameRect> frame;
};

struct NumbersComment {
  std::optional<FrameRect> frame;
  std::string text;
  std::string author;
  std::optional<std::string> time;
};

struct NumbersSheet {
  std::string name;
  std::vector<NumbersTable> tables;
  std::vector<IworkChart> charts;
  std::vector<NumbersPicture> pictures;
  std::vector<NumbersComment> comments;
};

// Which sheets to build: with `active`, only the 1-based numbers in [first, last].
struct PageSelection {
  bool active = false;
  uint64_t first = 1, last = UINT64_MAX;
};

// One code per list level (0 no list, 3 numbered, anything else labelled) and the labels.
struct ListStyle {
  std::vector<uint64_t> kinds;
  std::vector<std::string> labels;  // may be shorter than `kinds`
};

// A table declaring more cells than this is skipped.
inline constexpr uint64_t kMaxTableCells = 4'000'000;

// ---- paragraphs

// Markdown-escaped node text: backslash before "_", then the three HTML entities.
std::string escape_text(std::string_view text);
// The target when it may be linked: it has a scheme, and a safe one (javascript: and data: never).
std::optional<std::string> linkable(const std::optional<std::string>& link);
// The first non-empty run and whether every non-empty run shares its link and format.
std::pair<const IworkRun*, bool> uniform_run_format(const std::vector<IworkRun>& runs);
std::string decorate_text(std::string_view text, const std::optional<CharFormat>& format,
                          const std::optional<std::string>& link);
std::string decorate_run(const IworkRun& run);
std::string paragraph_text(const IworkParagraph& paragraph);  // the run texts joined, raw
DocNode paragraph_node(const IworkParagraph& paragraph);
DocNode list_item_node(ListState& state, const IworkParagraph& paragraph, const ListMarker& marker);
TextFormatting text_formatting(const CharFormat& format);

// Drops empty runs and trims the white space at the two ends of the run list.
std::vector<IworkRun> finish_runs(std::vector<IworkRun> runs);
// (kind, level): "title" 1; "subtitle", "subheading" (2, 2); "heading" + digits (2, min(n, 6)).
std::pair<uint8_t, uint8_t> heading_role_from_style_name(const std::optional<std::string>& name);
std::optional<ListMarker> list_label_for_level(const ListStyle& style, uint64_t level);

// ---- cell values

// "nan", "inf", "-inf", else the shortest decimal that reads back, never with an exponent.
std::string cell_number_text(double v);
// Seconds since 2001-01-01 00:00:00 UTC as "YYYY-MM-DD HH:MM:SS", years 1 to 9999 only.
std::optional<std::string> cell_date_text(double seconds);
// "1 day, 12:00:00", "0:01:30", "0:00:00.250000".
std::optional<std::string> cell_duration_text(double seconds);
std::string cell_bool_text(double v);  // "True" above 0
// A comment time stamp: "YYYY-MM-DDTHH:MM:SS.mmm+00:00".
std::optional<std::string> format_comment_time(double seconds);

// ---- tables and charts

TableRecord table_from_cells(uint64_t rows, uint64_t columns, std::vector<ExplicitCell> cells);
std::optional<TableRecord> chart_to_table(const IworkChart& chart);
// Integers below 10^15 plainly, anything else as the shortest round-trip decimal without exponent.
std::string chart_value_text(double v);

// ---- placement

// Four values on the 0..511 grid packed as left | top << 16 | right << 32 | bottom << 48.
PackedBox grid_location(const FrameRect& frame, double width, double height);
// Top to bottom by rows (a gap above 3.6 starts a row), left to right in a row, unframed last.
std::vector<size_t> slide_reading_order(const std::vector<std::optional<FrameRect>>& frames);

// ---- builders

// One body block as the Pages builder emits it (the list state reset at every non-list block).
DocNode block_node(const IworkBlock& block, ListState& lists);
void build_pages_document(PagesModel model, VellithDocument& doc);
NodeItem text_item(std::string label, std::string text, std::optional<TextFormatting> format = {},
                   std::optional<std::string> hyperlink = {}, std::optional<uint8_t> level = {});
// A paragraph in the item tree: one text item when its runs agree, else an inline group of them.
void add_runs_text(ItemTree& tree, const std::vector<IworkRun>& runs, ContentLayer layer, NodeIndex parent,
                   const std::optional<ProvenanceItem>& prov);
void build_keynote_document(KeynoteShow show, VellithDocument& doc);
// "[author: A, time: T]: text", or the bare text with neither.
std::string numbers_comment_text(const NumbersComment& comment);
void numbers_build_document(std::vector<NumbersSheet> workbook, const PageSelection& selection, VellithDocument& doc);

}  // namespace vellith::iwork
