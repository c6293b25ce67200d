// Microsoft Works word-processor documents: the chunk form (a compound file whose CONTENTS
// stream holds UTF-16 text zones) and the legacy form (a 256-byte header and single-byte
// text, alone or as the MN0 stream of a compound file). Look-alikes are refused by name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/registry.h"

namespace vellith {

struct WorksFormat {
  std::uint8_t bold = 0, italic = 0, underline = 0, strike = 0;
  std::uint8_t special = 0;  // "#" marks a field in the chunk form, not text
  std::uint8_t script = 0;   // 0 baseline, 1 subscript, 2 superscript
  bool operator==(const WorksFormat&) const = default;
};

struct WorksRun {
  std::string text;
  WorksFormat format;
};

struct WorksBuilder {
  VellithDocument document;
  std::vector<WorksRun> pending;  // neighbouring runs never share a format
};

// A formatting change at a text position; sorted, equal positions in reading order.
struct WorksMark {
  std::uint64_t position = 0;
  WorksFormat format;
};
// The format of the last mark at or before `pos`; plain before the first.
WorksFormat works_format_at(const std::vector<WorksMark>& marks, std::uint64_t pos);

void append_works_text(WorksBuilder& b, std::string_view text, const WorksFormat& f);
void works_soft_space(WorksBuilder& b, const WorksFormat& f);
void finish_works_paragraph(WorksBuilder& b);
// Bold, italic and strike marks around each run's escaped core; nothing is merged.
std::string render_runs_markdown(const std::vector<WorksRun>& runs);

// The chunk form: the CONTENTS stream.
struct WorksIndexEntry {
  std::uint64_t offset = 0, end = 0;
  std::string name, tag;  // four bytes each
};
struct WorksPlc {
  std::vector<std::uint32_t> positions;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> items;  // byte ranges of the stream
};
struct WorksProp {
  std::uint8_t id = 0, type = 0;
  std::uint64_t value = 0;
};
std::vector<WorksIndexEntry> read_works_index(std::string_view contents);
std::vector<WorksIndexEntry> find_works_entries(const std::vector<WorksIndexEntry>& index, std::string_view name,
                                                std::optional<std::string_view> tag = std::nullopt);
std::optional<WorksPlc> read_works_plc(std::string_view stream, std::uint64_t s, std::uint64_t e);
std::vector<WorksProp> parse_works_props(std::string_view bytes);
std::expected<void, ConvertError> read_works_contents(std::string_view contents, WorksBuilder& b);

// The legacy form.
std::expected<void, ConvertError> convert_works_legacy(std::string_view stream, WorksBuilder& b);

ReaderOutcome wps_convert(const ConvertSource& source);
ReaderOutcome route_works(ReaderContext& c);

}  // namespace vellith
