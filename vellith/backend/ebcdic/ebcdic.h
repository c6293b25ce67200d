// Fixed-record data files written on EBCDIC systems, read through a copybook-like JSON layout
// that the user supplies: one table per record schema, one row per record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/registry.h"

namespace vellith::ebcdic {

enum class FieldType : std::uint8_t { string, integer, unsigned_integer, packed_decimal, zoned_decimal, skip };

struct FieldDef {
  std::string name;
  std::uint64_t size = 0;
  FieldType type = FieldType::string;
  std::uint32_t scale = 0;  // decimal places of the numeric types
};

struct RecordLayout {
  std::vector<FieldDef> fields;
  std::string name = "record";
  std::optional<std::string> selector;  // the record type value that picks this schema
};

struct Layout {
  std::vector<RecordLayout> records;
  std::string description;
  std::uint64_t header_size = 0, footer_size = 0;
  std::optional<FieldDef> record_length_field, record_type_field;
  std::string encoding = "cp037";
};

// The table of "cp037", "cp500" or "cp1140" (exact spelling), else none.
const char32_t* code_page_named(std::string_view name);

// Bytes through the table, control characters dropped.
std::string decode_ebcdic_text(std::string_view bytes, const char32_t* table);
// ASCII digits and a sign to text with `scale` decimal places; zero never carries a sign.
std::string format_scaled_digits(std::string_view digits, bool negative, std::uint32_t scale);
// One field window to text; the error is the "cannot decode field" message.
std::expected<std::string, std::string> decode_field(const FieldDef& field, std::string_view window,
                                                     const char32_t* table);
std::string field_decode_error(const FieldDef& field, std::string_view window);

// The layout's JSON text to a validated layout, or the "ebcdic layout: ..." message.
std::expected<Layout, std::string> parse_layout(std::string_view text);
// The layout text from the option (inline JSON or a path) or from the file beside the source.
std::expected<std::string, std::string> layout_text(const std::optional<std::string>& option,
                                                    const ConvertSource& source);

}  // namespace vellith::ebcdic

namespace vellith {

ReaderOutcome ebcdic_convert(const std::optional<std::string>& layout_option, const ConvertSource& source);
ReaderOutcome route_ebcdic(ReaderContext& context);

}  // namespace vellith
