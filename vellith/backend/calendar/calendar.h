// iCalendar files: a lenient content-line reader into a component tree, and the renderer that
// writes calendars, events, tasks, journal entries and free/busy blocks as headings, detail
// lines, description paragraphs and titled lists (both as flat nodes and as tree items). The
// e-mail reader renders the calendar parts of messages with the same code.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/registry.h"
#include "vellith/source.h"

namespace vellith {

struct CalendarParameter {
  std::string name;   // upper-cased
  std::string value;  // caret-decoded values joined by ","
  bool operator==(const CalendarParameter&) const = default;
};

struct CalendarProperty {
  std::string name;  // upper-cased
  std::vector<CalendarParameter> params;
  std::vector<std::string> values;  // never empty
  bool operator==(const CalendarProperty&) const = default;

  // The rightmost parameter of that name, or none.
  const CalendarParameter* param(std::string_view name) const;
  const std::string& first_value() const;
};

struct CalendarComponent {
  std::string name;  // upper-cased
  std::vector<CalendarProperty> properties;
  std::vector<CalendarComponent> components;  // in closing order
  bool operator==(const CalendarComponent&) const = default;

  // The first own property of that name in file order, or none.
  const CalendarProperty* property(std::string_view name) const;
};

// How deep components may nest; deeper BEGIN lines (and their END lines) are left out with one
// warning, so a hostile file cannot make rendering or freeing the tree recurse without bound.
inline constexpr std::size_t kMaxCalendarNesting = 64;

Decoded decode_calendar_text(std::string_view bytes, std::optional<std::string_view> label);
std::string unfold_content_lines(std::string_view bytes);
inline std::string unfold_calendar_text(std::string_view text) { return unfold_content_lines(text); }
std::vector<CalendarComponent> parse_calendar(std::string_view text);
std::vector<std::string> split_property_value(std::string_view text, bool unescape, bool split_at_commas);
std::string decode_parameter_value(std::string_view text);

bool is_calendar_event_kind(std::string_view name);

// ---- values --------------------------------------------------------------------------------

struct CalendarTime {
  std::uint32_t hour = 0, minute = 0, second = 0;
  bool operator==(const CalendarTime&) const = default;
};
struct CalendarDateTime {
  std::int32_t year = 1;
  std::uint32_t month = 1, day = 1;
  std::optional<CalendarTime> time;
  std::optional<std::string> zone;  // "UTC" or a TZID name
  bool operator==(const CalendarDateTime&) const = default;
};
struct CalendarDate {
  std::int32_t year = 1;
  std::uint32_t month = 1, day = 1;
  bool operator==(const CalendarDate&) const = default;
};

std::optional<CalendarDateTime> parse_calendar_datetime(std::string_view text, std::optional<std::string_view> zone);
std::string format_calendar_datetime(const CalendarDateTime& value);
std::optional<CalendarDate> add_days(const CalendarDate& date, std::int64_t days);

std::optional<std::int64_t> parse_duration(std::string_view text);
std::string duration_words(std::int64_t seconds);
std::string property_datetime_text(const CalendarProperty& property);
std::string value_datetime_text(std::string_view value, const CalendarProperty& property);
std::string period_text(std::string_view value, std::optional<std::string_view> zone);
std::string enum_words(std::string_view text);
std::optional<std::int64_t> parse_integer_value(std::string_view text);
std::string person_text(const CalendarProperty& property);
std::string collapse_spaces(std::string_view text);
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// ---- words ---------------------------------------------------------------------------------

std::optional<std::string> describe_rrule(std::string_view rule);
std::string ordinal_word(std::int64_t n);
std::string join_with_and(const std::vector<std::string>& items);

std::vector<std::string> component_detail_lines(const CalendarComponent& component);
std::vector<std::string> attendee_lines(const CalendarComponent& component);
std::vector<std::string> reminder_lines(const CalendarComponent& component);
std::vector<std::string> attachment_lines(const CalendarComponent& component);
std::string attendee_line(const CalendarProperty& property);
std::optional<std::string> alarm_line(const CalendarComponent& alarm, std::string_view parent_name);
std::string attachment_line(const CalendarProperty& property);

// ---- rendering -----------------------------------------------------------------------------

struct CalendarRenderer {
  VellithDocument& document;
  ItemTree tree;
  bool title_from_name = true;
  bool escape_html = false;
  std::uint8_t base_level = 1;
};

void render_calendar_header(CalendarRenderer& renderer, const CalendarComponent& calendar);
void render_calendar_component(CalendarRenderer& renderer, const CalendarComponent& component);
void add_titled_list(CalendarRenderer& renderer, std::string_view title, const std::vector<std::string>& lines);
std::vector<std::string> split_paragraphs(std::string_view text);

ReaderOutcome calendar_convert(const ConvertSource& source);
ReaderOutcome route_calendar(ReaderContext& c);

}  // namespace vellith
