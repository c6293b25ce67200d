// Cell texts of workbooks: the values a cell can hold, the number-format engine that shows a
// number or date as its cell's format code asks (or declines, leaving a fixed default text),
// the date systems, and the number-format codes of a workbook's styles.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellith::sheets {

// ----- values -----

enum class CellError : uint8_t {
  div0,
  na,
  name,
  null,
  num,
  ref,
  value,
  data,
  spill,
  calc,
  blocked,
  unknown,
  field,
  connect,
  busy,
  python,
  other,
};

struct CellEmpty {};
struct CellText {
  std::string text;
};
struct CellDateSerial {
  double serial = 0;
  bool duration = false;
};
struct CellIsoDateTime {
  std::string text;
};
struct CellIsoDuration {
  std::string text;
};
struct CellErrorValue {
  CellError kind = CellError::other;
  std::string text;  // the kind `other` only
};

using CellValue = std::variant<CellEmpty, int64_t, double, CellText, bool, CellDateSerial, CellIsoDateTime,
                               CellIsoDuration, CellErrorValue>;

inline bool is_empty(const CellValue& v) { return std::holds_alternative<CellEmpty>(v); }

std::string cell_error_text(const CellErrorValue& e);
// "#DIV/0!" ... as written in a cell; none for a text that names no error kind.
std::optional<CellErrorValue> parse_cell_error(std::string_view text);

// ----- engine values -----

struct FvNumber {
  double value = 0;
};
struct FvDateTime {
  int64_t year = 1900;
  uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
};
struct FvTime {
  uint32_t hour = 0, minute = 0, second = 0, microsecond = 0;
};
struct FvDuration {
  int64_t microseconds = 0;
};
using FormatValue = std::variant<FvNumber, FvDateTime, FvTime, FvDuration>;

// The text the format code gives the value; none when the engine declines.
std::optional<std::string> format_cell_number(const FormatValue& value, std::string_view code);

FormatValue serial_to_format_value(double serial, bool is_duration, bool date1904);
std::string format_value_text(const FormatValue& value);
// Integers below 1e15 plainly, others shortest round-trip without exponent; "NaN", "inf", "-inf".
std::string plain_number_text(double x);
// The whole text as std::from_chars reads a general-format double; none when it reads less.
// Plain decimals of at most fifteen digits (the usual cell value) skip the general parse.
std::optional<double> parse_number_text(std::string_view text);

std::string default_cell_text(const CellValue& cell, bool date1904);
std::string cell_value_text(const CellValue& cell, const std::string* code, bool date1904);
// Dates in compact ISO form (2024-03-05, 2024-03-05T14:06:34).
std::string datetime_cell_text(const CellValue& cell, bool date1904);

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

// A code that shows a date or time (quoted texts, escapes, fills and bracketed parts ignored).
bool is_date_format(std::string_view code);
// An elapsed-time code ([h], [m] or [s] in brackets).
bool is_duration_format(std::string_view code);

// ----- styles -----

using CustomFormats = std::map<uint32_t, std::string>;
// One optional format code per cell style index.
using StyleFormats = std::vector<std::optional<std::string>>;

std::optional<std::string> builtin_format_code(uint32_t id, const CustomFormats& custom);
StyleFormats read_workbook_styles(std::string_view styles_xml);

}  // namespace vellith::sheets
