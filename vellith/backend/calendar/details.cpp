// The single-line facts of a calendar component in their fixed order (times, recurrence,
// location, organizer, status ...), and the lines of its attendees, reminders and attachments.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tuple>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/calendar/calendar.h"

namespace vellith {

namespace {

// The view points into the property's own parameter, so it must not outlive the property. If TZID
// is repeated the last one counts, because param() searches from the right.
std::optional<std::string_view> tzid(const CalendarProperty& p) {
  if (const auto* t = p.param("TZID")) return std::string_view(t->value);
  return std::nullopt;
}

// Accepts null so that the result of property() can be passed straight in. An absent property and
// an unreadable value both come back as none; a caller that must tell them apart, as timing_lines
// does for DTEND, also checks the pointer.
std::optional<CalendarDateTime> read_property_datetime(const CalendarProperty* p) {
  if (!p) return std::nullopt;
  return parse_calendar_datetime(p->first_value(), tzid(*p));
}

// Repeated lines and comma lists end up in one list in file order. Each value is formatted with
// the property it came from, so its own parameters, such as TZID, apply to it.
std::vector<std::string> collect_date_values(const CalendarComponent& c, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& p : c.properties)
    if (p.name == name)
      for (const auto& v : p.values) out.push_back(value_datetime_text(v, p));
  return out;
}

// Empty items are dropped here because a value such as "A,,B" is split into three items, the
// middle one empty, and would otherwise print as a doubled comma.
std::vector<std::string> collect_nonempty_values(const CalendarComponent& c, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& p : c.properties)
    if (p.name == name)
      for (const auto& v : p.values)
        if (!v.empty()) out.push_back(v);
  return out;
}

// Picks one of four shapes: no DTSTART, a DTSTART that cannot be read, an all-day event, or a
// plain start with an end or a duration. Each of the first three returns early, so the later code
// may rely on a parsed start.
void timing_lines(const CalendarComponent& c, std::vector<std::string>& lines) {
  const auto* dtstart = c.property("DTSTART");
  const auto* dtend = c.property("DTEND");
  const auto* duration_property = c.property("DURATION");
  // Zero stands for an absent or unreadable DURATION: no rule below tells the two apart.
  std::int64_t duration = 0;
  if (duration_property) duration = parse_duration(duration_property->first_value()).value_or(0);
  std::string_view label = c.name == "VJOURNAL" ? "Date" : "Start";
  // Without a start only DTEND is worth a line; a DURATION has nothing to count from and is left
  // out.
  if (!dtstart) {
    if (dtend) lines.push_back("End: " + property_datetime_text(*dtend));
    return;
  }
  auto start = read_property_datetime(dtstart);
  // A start that cannot be parsed is shown as the file wrote it, rather than lost. DURATION is
  // ignored here too, but DTEND still gets its line.
  if (!start) {
    lines.push_back(fmt::format("{}: {}", label, dtstart->first_value()));
    if (dtend) lines.push_back("End: " + property_datetime_text(*dtend));
    return;
  }
  auto end = read_property_datetime(dtend);
  // Only an event whose start has no time of day counts as all-day. Tasks, journal entries and
  // free/busy blocks with a bare date fall through to the plain lines at the end.
  if (c.name == "VEVENT" && !start->time) {
    // A date-only start with a timed end is a mixed form, so the exclusive-end rule below is not
    // applied and both values are printed as given.
    if (end && end->time) {
      lines.push_back("Start: " + format_calendar_datetime(*start));
      lines.push_back("End: " + format_calendar_datetime(*end));
      return;
    }
    CalendarDate first{start->year, start->month, start->day};
    std::optional<CalendarDate> last;
    // DTEND of an all-day event is the first day after it, so one day is taken off: 20240105 to
    // 20240108 ends on 2024-01-07. A duration gives the same result by whole days: 259200 seconds
    // is 3 days, and 3 - 1 = 2 days after the 5th is the 7th. A part day is cut off by the
    // division, and anything under 86400 leaves no last day.
    if (end)
      last = add_days(CalendarDate{end->year, end->month, end->day}, -1);
    else if (duration >= 86400)
      last = add_days(first, duration / 86400 - 1);
    // Strictly later than the first day. An event from 20240105 to 20240106 has its last day equal
    // to its first, and one with DTEND equal to DTSTART has it a day earlier; both become a single
    // "Date" line.
    auto after = [&](const CalendarDate& d) {
      return std::tie(d.year, d.month, d.day) > std::tie(first.year, first.month, first.day);
    };
    if (last && after(*last)) {
      lines.push_back(fmt::format("Start: {} (all day)", format_calendar_datetime(*start)));
      lines.push_back(fmt::format("End: {:04}-{:02}-{:02} (all day)", last->year, last->month, last->day));
    } else {
      lines.push_back(fmt::format("Date: {} (all day)", format_calendar_datetime(*start)));
      // Reached with a DTEND that is present but could not be parsed; it still gets a line so the
      // reader sees that the file gave an end.
      if (dtend && !end) lines.push_back("End: " + property_datetime_text(*dtend));
    }
    return;
  }
  lines.push_back(fmt::format("{}: {}", label, format_calendar_datetime(*start)));
  // DTEND wins when both are present, so the two can never contradict each other in the output. A
  // zero duration adds no line.
  if (dtend)
    lines.push_back("End: " + property_datetime_text(*dtend));
  else if (duration != 0)
    lines.push_back("Duration: " + duration_words(duration));
}

// Line boundaries of a LOCATION value: LF, CR LF, CR and the other Unicode line separators.
std::string location_text(std::string_view value) {
  // Turns a multi-line address into one line: "Room 4", an empty line and " Main St 1 " become
  // "Room 4, Main St 1".
  std::vector<std::string> lines;
  std::string cur;
  // The trimmed view points into cur, so it has to be copied into the list before cur is cleared.
  auto flush = [&] {
    std::string_view t = base::trim_unicode_space(cur);
    if (!t.empty()) lines.emplace_back(t);
    cur.clear();
  };
  base::utf8::for_each_code_point(value, [&](char32_t cp, std::size_t off, std::size_t len) {
    if (cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D || cp == 0x1E || cp == 0x85 ||
        cp == 0x2028 || cp == 0x2029)
      flush();  // CR LF gives an empty line between, which is dropped
    else
      cur.append(value.substr(off, len));
  });
  // The last line has no separator after it and would be lost without this call.
  flush();
  return fmt::format("{}", fmt::join(lines, ", "));
}

void conference_lines(const std::vector<std::string>& entries, std::vector<std::string>& lines) {
  for (const auto& e : entries) lines.push_back("Conference: " + e);
}

// The names are tried in order and the first that yields an entry supplies the whole list; later
// names are then not looked at. An entry is "label (link)", or whichever of the two exists, and a
// repeated entry is kept once, at its first place.
std::vector<std::string> conference_entries(const CalendarComponent& c) {
  for (std::string_view name : {"CONFERENCE", "X-GOOGLE-CONFERENCE", "X-MICROSOFT-SKYPETEAMSMEETINGURL"}) {
    std::vector<std::string> entries;
    for (const auto& p : c.properties) {
      if (p.name != name) continue;
      std::string link(base::trim_unicode_space(p.first_value()));
      std::string label;
      if (const auto* l = p.param("LABEL")) label = collapse_spaces(l->value);
      std::string entry = !label.empty() && !link.empty() ? fmt::format("{} ({})", label, link)
                          : !link.empty()                 ? link
                                                          : label;
      if (entry.empty()) continue;
      bool seen = false;
      for (const auto& e : entries) seen = seen || e == entry;
      if (!seen) entries.push_back(std::move(entry));
    }
    if (!entries.empty()) return entries;
  }
  return {};
}

}  // namespace

// Lines come out in the order of the statements below, so moving a block changes the rendered
// text. Facts read with property() use only the first property of that name, while the loops and
// the collect helpers take in repeated ones.
std::vector<std::string> component_detail_lines(const CalendarComponent& c) {
  std::vector<std::string> lines;
  timing_lines(c, lines);
  if (const auto* due = c.property("DUE")) lines.push_back("Due: " + property_datetime_text(*due));
  // A rule that describe_rrule cannot put into words is shown in its raw form.
  for (const auto& p : c.properties)
    if (p.name == "RRULE") lines.push_back("Repeats: " + describe_rrule(p.first_value()).value_or(p.first_value()));
  if (auto except = collect_date_values(c, "EXDATE"); !except.empty())
    lines.push_back(fmt::format("Except: {}", fmt::join(except, ", ")));
  if (auto also = collect_date_values(c, "RDATE"); !also.empty())
    lines.push_back(fmt::format("Also on: {}", fmt::join(also, ", ")));
  if (const auto* rid = c.property("RECURRENCE-ID")) {
    // RANGE=THISANDFUTURE means the change applies to this occurrence and those after it, hence
    // the different wording; any other range is treated as a single occurrence.
    const auto* range = rid->param("RANGE");
    bool future = range && unicode_upper(range->value) == "THISANDFUTURE";
    lines.push_back(fmt::format("{}: {}", future ? "Changes occurrences from" : "Changes occurrence",
                                property_datetime_text(*rid)));
  }
  if (const auto* done = c.property("COMPLETED")) lines.push_back("Completed: " + property_datetime_text(*done));
  if (const auto* pc = c.property("PERCENT-COMPLETE"); pc && base::has_non_space(pc->first_value()))
    lines.push_back(fmt::format("Progress: {}%", base::trim_unicode_space(pc->first_value())));
  if (const auto* loc = c.property("LOCATION"); loc && !loc->first_value().empty())
    lines.push_back("Location: " + location_text(loc->first_value()));
  if (const auto* org = c.property("ORGANIZER")) lines.push_back("Organizer: " + person_text(*org));
  if (const auto* st = c.property("STATUS"); st && base::has_non_space(st->first_value()))
    lines.push_back("Status: " + enum_words(base::trim_unicode_space(st->first_value())));
  // PUBLIC is the default class in iCalendar, so stating it would tell the reader nothing.
  if (const auto* cl = c.property("CLASS")) {
    std::string_view v = base::trim_unicode_space(cl->first_value());
    if (!v.empty() && unicode_upper(v) != "PUBLIC") lines.push_back("Visibility: " + enum_words(v));
  }
  // iCalendar counts 1 as the highest priority: 1 to 4 is High, 5 Medium, 6 to 9 Low. Zero means
  // undefined there and gives no line, as do unreadable and out-of-range values.
  if (const auto* pr = c.property("PRIORITY")) {
    auto n = parse_integer_value(pr->first_value());
    if (n && *n >= 1 && *n <= 9)
      lines.push_back(fmt::format("Priority: {}", *n <= 4 ? "High" : *n == 5 ? "Medium" : "Low"));
  }
  if (auto cats = collect_nonempty_values(c, "CATEGORIES"); !cats.empty())
    lines.push_back(fmt::format("Categories: {}", fmt::join(cats, ", ")));
  if (auto res = collect_nonempty_values(c, "RESOURCES"); !res.empty())
    lines.push_back(fmt::format("Resources: {}", fmt::join(res, ", ")));
  if (const auto* url = c.property("URL"); url && base::has_non_space(url->first_value()))
    lines.push_back(fmt::format("URL: {}", base::trim_unicode_space(url->first_value())));
  conference_lines(conference_entries(c), lines);
  for (const auto& p : c.properties)
    if (p.name == "CONTACT") lines.push_back("Contact: " + collapse_spaces(p.first_value()));
  for (const auto& p : c.properties)
    if (p.name == "COMMENT") lines.push_back("Comment: " + collapse_spaces(p.first_value()));
  return lines;
}

// Notes follow the name in a fixed order: kind of attendee, role, response. A chair who has not
// replied gets "(chair, awaiting response)"; without notes the brackets are left out too.
std::string attendee_line(const CalendarProperty& p) {
  std::string person = person_text(p);
  std::vector<std::string> notes;
  // Parameter values are compared in upper case, so the spelling in the file does not matter.
  auto upper_param = [&](std::string_view name) -> std::optional<std::string> {
    if (const auto* v = p.param(name)) return unicode_upper(v->value);
    return std::nullopt;
  };
  // Other kinds, among them INDIVIDUAL, add no note, since a plain person needs none.
  if (auto cu = upper_param("CUTYPE")) {
    if (*cu == "ROOM") notes.emplace_back("room");
    if (*cu == "RESOURCE") notes.emplace_back("resource");
    if (*cu == "GROUP") notes.emplace_back("group");
  }
  // A role outside the four known ones is still shown, as lower-case words made from its name.
  if (auto role = upper_param("ROLE"); role && !role->empty()) {
    if (*role == "CHAIR")
      notes.emplace_back("chair");
    else if (*role == "REQ-PARTICIPANT")
      notes.emplace_back("required");
    else if (*role == "OPT-PARTICIPANT")
      notes.emplace_back("optional");
    else if (*role == "NON-PARTICIPANT")
      notes.emplace_back("for information");
    else
      notes.push_back(unicode_lower(enum_words(*role)));
  }
  if (auto ps = upper_param("PARTSTAT"); ps && !ps->empty())
    notes.push_back(*ps == "NEEDS-ACTION" ? std::string("awaiting response") : unicode_lower(enum_words(*ps)));
  if (notes.empty()) return person;
  return fmt::format("{} ({})", person, fmt::join(notes, ", "));
}

// None means that the alarm is not to be listed at all; reminder_lines skips it. The parent's name
// is needed only to word the anchor of a trigger tied to the end.
std::optional<std::string> alarm_line(const CalendarComponent& alarm, std::string_view parent_name) {
  std::string action;
  if (const auto* a = alarm.property("ACTION")) action = unicode_upper(base::trim_unicode_space(a->first_value()));
  if (action == "NONE") return std::nullopt;
  const auto* trigger = alarm.property("TRIGGER");
  // The comparison is on the trimmed text and not on a parsed time, so just this exact spelling
  // suppresses the alarm.
  if (trigger && base::trim_unicode_space(trigger->first_value()) == "19760401T005545Z") return std::nullopt;
  std::string line = action.empty()          ? std::string("Reminder")
                     : action == "AUDIO"     ? std::string("Sound")
                     : action == "EMAIL"     ? std::string("Email")
                     : action == "DISPLAY"   ? std::string("Display")
                     : action == "PROCEDURE" ? std::string("Procedure")
                                             : enum_words(action);
  if (trigger) {
    // A trigger is either an offset or a fixed moment. The offset form is tried first, and
    // whatever does not parse as a duration is printed as a date and time.
    auto d = parse_duration(trigger->first_value());
    if (!d) {
      line += ", at " + property_datetime_text(*trigger);
    } else {
      const auto* related = trigger->param("RELATED");
      std::string_view anchor = "start";
      // Offsets count from the start unless RELATED=END. A task ends at its due time, so the word
      // changes to "due" for VTODO.
      if (related && unicode_upper(related->value) == "END") anchor = parent_name == "VTODO" ? "due" : "end";
      // The sign chooses the word: -PT15M is -900 seconds and reads "before start". Zero is
      // handled apart because neither "before" nor "after" would fit.
      if (*d == 0)
        line += fmt::format(", at {}", anchor);
      else
        line += fmt::format(", {} {} {}", duration_words(*d), *d < 0 ? "before" : "after", anchor);
    }
  }
  std::int64_t count = 0;
  if (const auto* r = alarm.property("REPEAT")) count = parse_integer_value(r->first_value()).value_or(0);
  std::optional<std::int64_t> every;
  if (const auto* du = alarm.property("DURATION")) every = parse_duration(du->first_value());
  // Repetition needs both a REPEAT of at least 1 and a non-zero DURATION; with either missing the
  // alarm is described as a single one. REPEAT 1 reads "once", REPEAT 2 "2 times".
  if (every && *every != 0 && count >= 1)
    line += fmt::format(", repeated {} every {}", count == 1 ? std::string("once") : fmt::format("{} times", count),
                        duration_words(*every));
  return line;
}

std::string attachment_line(const CalendarProperty& p) {
  std::string file;
  // The first of these parameters with a non-empty value wins, so an empty FILENAME does not hide
  // a filled X-FILENAME.
  for (std::string_view name : {"FILENAME", "X-FILENAME", "X-APPLE-FILENAME", "X-ORACLE-FILENAME"})
    if (const auto* v = p.param(name); v && !v->value.empty()) {
      file = collapse_spaces(v->value);
      break;
    }
  std::string media;
  if (const auto* v = p.param("FMTTYPE")) media = std::string(base::trim_unicode_space(v->value));
  const auto* value_type = p.param("VALUE");
  const auto* encoding = p.param("ENCODING");
  // With embedded data the property value is the encoded content itself, so it must never reach
  // the output; such an attachment returns its label alone.
  bool inline_data = (value_type && unicode_upper(value_type->value) == "BINARY") ||
                     (encoding && unicode_upper(encoding->value) == "BASE64");
  if (inline_data && file.empty()) file = "Embedded attachment";
  // With a media type but no file name this label begins with a blank, yet it is not used then:
  // embedded data has been given a name above, and the URI forms below use the label only when
  // there is one.
  std::string label = media.empty() ? file : fmt::format("{} ({})", file, media);
  if (inline_data) return label;
  std::string uri(base::trim_unicode_space(p.first_value()));
  if (!file.empty()) return fmt::format("{}: {}", label, uri);
  if (!media.empty()) return fmt::format("{} ({})", uri, media);
  return uri;
}

std::vector<std::string> attendee_lines(const CalendarComponent& c) {
  std::vector<std::string> out;
  for (const auto& p : c.properties)
    if (p.name == "ATTENDEE") out.push_back(attendee_line(p));
  return out;
}

std::vector<std::string> reminder_lines(const CalendarComponent& c) {
  std::vector<std::string> out;
  for (const auto& sub : c.components)
    if (sub.name == "VALARM")
      if (auto line = alarm_line(sub, c.name); line && !line->empty()) out.push_back(std::move(*line));
  return out;
}

std::vector<std::string> attachment_lines(const CalendarComponent& c) {
  std::vector<std::string> out;
  for (const auto& p : c.properties)
    if (p.name == "ATTACH") out.push_back(attachment_line(p));
  return out;
}

}  // namespace vellith
