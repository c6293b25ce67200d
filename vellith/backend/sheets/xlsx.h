// XLSX and XLSM workbooks: each sheet a page and a "sheet" group of its tables (cell texts as
// their number formats show them), pictures and charts of its drawings.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/registry.h"
#include "vellith/backend/sheets/sheet_tables.h"
#include "vellith/backend/sheets/xlsx_richdata.h"

namespace vellith::sheets {

// One cell reference ("B7", "$B$7") as zero-based (row, column); none for "A0", more than
// three column letters, or a row beyond 2^20.
std::optional<std::pair<uint32_t, uint32_t>> parse_cell_reference(std::string_view ref);
// "A1:C2" (or one cell) as a region; none when malformed or when the end precedes the start.
std::optional<MergedRegion> parse_range_reference(std::string_view ref);
std::string column_letters(uint64_t col);

struct SheetXml {
  ValueRange range;
  std::vector<MergedRegion> merged;
  SheetCellLookup lookup;
};

// How a worksheet part is streamed: by expat alone, or with the rows of its sheetData read by a
// plain scan wherever they keep to the plain form (faster; the same result on every input).
enum class SheetStreaming { expat, plain_rows };

// The cells of one worksheet part: shared strings resolved, numbers with a date style as date
// serials; none (with a warning line) when the used area is over VELLITH_SHEET_MAX_CELLS, or
// when a document type declaration is met. A part damaged part-way keeps the cells before the
// damage.
std::optional<SheetXml> read_sheet_xml(std::string_view xml, std::string_view sheet_name,
                                       const std::vector<std::string>& shared_strings,
                                       const std::shared_ptr<const StyleFormats>& formats,
                                       const RichImageMap* images = nullptr,
                                       SheetStreaming how = SheetStreaming::plain_rows);

// The same from a worksheet part's bytes as the package holds them, with the package reader's
// checks on an XML part made on the way: none when the bytes are not UTF-8, and none with the
// line "vellith: {depth error}; part skipped" when elements nest deeper than `depth_limit`.
std::optional<SheetXml> read_sheet_part(std::string_view bytes, std::string_view part_name, uint64_t depth_limit,
                                        std::string_view sheet_name, const std::vector<std::string>& shared_strings,
                                        const std::shared_ptr<const StyleFormats>& formats,
                                        const RichImageMap* images = nullptr,
                                        SheetStreaming how = SheetStreaming::plain_rows);

std::vector<std::string> read_shared_strings(std::string_view xml);

}  // namespace vellith::sheets

namespace vellith {
ReaderOutcome xlsx_convert(const ConvertSource& source);
ReaderOutcome route_xlsx(ReaderContext& c);
}  // namespace vellith
