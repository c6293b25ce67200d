// Reading iCalendar text: decoding with the fold rule placed on the right side of it, content
// lines by a lenient grammar (a line that does not fit is dropped), and the component tree with
// made-up END lines where a file leaves them out.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cstdio>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "vellith/backend/calendar/calendar.h"

namespace vellith {

// Searches from the end, so the last of several equal parameters wins, whereas
// CalendarComponent::property returns the first match.
const CalendarParameter* CalendarProperty::param(std::string_view wanted) const {
  for (auto it = params.rbegin(); it != params.rend(); ++it)
    if (it->name == wanted) return &*it;
  return nullptr;
}

// The static string gives the reference something lasting to point at if a property was built by
// hand without values; those from parse_calendar have at least one.
const std::string& CalendarProperty::first_value() const {
  static const std::string empty;
  return values.empty() ? empty : values.front();
}

// Looks only at the component's own properties, so the DURATION or DESCRIPTION of a nested alarm
// is not mistaken for that of the event.
const CalendarProperty* CalendarComponent::property(std::string_view wanted) const {
  for (const auto& p : properties)
    if (p.name == wanted) return &p;
  return nullptr;
}

bool is_calendar_event_kind(std::string_view name) {
  return name == "VEVENT" || name == "VTODO" || name == "VJOURNAL" || name == "VFREEBUSY";
}

// A line break followed by a space or a tab is a fold: the break and that one character go.
// Empty lines between a line and its continuation are dropped with the fold (some writers
// leave them there, and an empty line holds nothing the grammar would keep).
std::string unfold_content_lines(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  for (std::size_t i = 0; i < b.size();) {
    if (b[i] != '\n' && b[i] != '\r') {
      out.push_back(b[i++]);
      continue;
    }
    // Takes the whole run of breaks at once, so that empty lines in front of a continuation vanish
    // together with the fold.
    std::size_t j = i;
    while (j < b.size() && (b[j] == '\n' || b[j] == '\r')) ++j;
    // Just one blank is removed: "Hel", a break and " lo" become "Hello", while a second blank
    // belongs to the text and stays. A run not followed by a blank, or at the end of the input, is
    // copied unchanged.
    if (j < b.size() && (b[j] == ' ' || b[j] == '\t')) {
      i = j + 1;
    } else {
      out.append(b.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

// Folding may cut a line between the bytes of one character, so for most encodings the bytes are
// unfolded first and the halves of, say, C3 A9 are joined again before decoding. The other
// encodings are decoded first.
Decoded decode_calendar_text(std::string_view bytes, std::optional<std::string_view> label) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  // The four-byte marks contain zero bytes, so their length has to be passed explicitly; a plain
  // literal would end at the first zero.
  bool wide_mark = (bytes.size() >= 4 && (starts(std::string_view("\xFF\xFE\x00\x00", 4)) ||
                                          starts(std::string_view("\x00\x00\xFE\xFF", 4)))) ||
                   (bytes.size() >= 2 && (starts("\xFF\xFE") || starts("\xFE\xFF")));
  bool unfold_first;
  std::optional<Encoding> known = label ? lookup_encoding_label(*label) : std::nullopt;
  if (known) {
    // In UTF-16 a break is not a single byte and 0A may be half of another character, so unfolding
    // bytes would damage the text. A recognised label decides alone; with no label, or an unknown
    // one, the byte order mark does.
    std::string_view n = known->name;
    unfold_first = n != "UTF-16LE" && n != "UTF-16BE" && n != "ISO-2022-JP" && n != "replacement";
  } else {
    unfold_first = !wide_mark;
  }
  auto decode = [&](std::string_view b) { return label ? decode_text_input(b, *label) : decode_source_text(b); };
  if (unfold_first) {
    std::string unfolded = unfold_content_lines(bytes);
    auto d = decode(unfolded);
    if (!d) return d;
    // The unfolded string is local to this block, so the result must own its text.
    return DecodedText::owned(std::move(*d).into_string());
  }
  auto d = decode(bytes);
  if (!d) return d;
  return DecodedText::owned(unfold_calendar_text(d->text()));
}

// Undoes the caret escapes of parameter values, where a quote or line break cannot be written
// directly. Both characters of a pair are consumed, so "^^n" gives "^n" and not a line break; a
// caret before any other character stays as it is.
std::string decode_parameter_value(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '^' && i + 1 < t.size()) {
      char n = t[i + 1];
      if (n == '\'') {
        out.push_back('"');
        ++i;
        continue;
      }
      if (n == '^') {
        out.push_back('^');
        ++i;
        continue;
      }
      if (n == 'n') {
        out.push_back('\n');
        ++i;
        continue;
      }
    }
    out.push_back(t[i]);
  }
  return out;
}

// With both switches on, "a\,b,c" gives "a,b" and "c": the escape is consumed before the comma
// test sees it. An empty text yields one empty item, which keeps the values of a property from
// ever being empty.
std::vector<std::string> split_property_value(std::string_view t, bool unescape, bool split) {
  std::vector<std::string> items;
  std::string cur;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    // An unknown escape, or a backslash at the very end, falls through and is kept literally.
    if (unescape && c == '\\' && i + 1 < t.size()) {
      char n = t[i + 1];
      if (n == ',' || n == ';' || n == '\\') {
        cur.push_back(n);
        ++i;
        continue;
      }
      if (n == 'n' || n == 'N') {
        cur.push_back('\n');
        ++i;
        continue;
      }
    }
    if (split && c == ',') {
      items.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is cleared before the next item is
      // collected.
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  items.push_back(std::move(cur));
  // Blanks around list items are noise, but a single value keeps its own.
  if (split)
    for (auto& item : items) item = std::string(base::trim_unicode_space(item));
  return items;
}

namespace {

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// raw is a view into the calendar text, so a ContentLine must not outlive that text;
// property_values makes the copies that go into the tree.
struct ContentLine {
  std::string name;
  std::vector<CalendarParameter> params;
  std::string_view raw;
};

// Walks the line once with a shared position: name, then ";NAME=value" parts, then ":" and the
// rest. "DTSTART;TZID=Europe/Paris:20240105T090000" gives one parameter and the raw value after
// the colon. None means the line does not fit, and parse_calendar then drops it whole.
std::optional<ContentLine> read_content_line(std::string_view line) {
  std::size_t i = 0;
  auto name_run = [&]() {
    std::size_t start = i;
    while (i < line.size() && name_char(line[i])) ++i;
    return line.substr(start, i - start);
  };
  ContentLine out;
  std::string_view name = name_run();
  if (name.empty()) return std::nullopt;
  out.name = ascii_upper(name);
  while (i < line.size() && line[i] == ';') {
    ++i;
    std::string_view pname = name_run();
    if (pname.empty()) return std::nullopt;
    CalendarParameter p{ascii_upper(pname), {}};
    // A parameter without "=" is kept with an empty value.
    if (i < line.size() && line[i] == '=') {
      ++i;
      std::vector<std::string> values;
      do {
        // On later passes the position stands on the comma that kept the loop going.
        if (!values.empty()) ++i;  // the ","
        std::string_view value;
        // Quotes allow colons, semicolons and commas inside a value, as in a mailto address. The
        // closing quote must be followed by a delimiter; an end of line passes here but fails the
        // colon check below.
        if (i < line.size() && line[i] == '"') {
          std::size_t close = line.find('"', i + 1);
          if (close == std::string_view::npos) return std::nullopt;
          value = line.substr(i + 1, close - i - 1);
          i = close + 1;
          if (i < line.size() && line[i] != ',' && line[i] != ';' && line[i] != ':') return std::nullopt;
        } else {
          // A stray quote stops the scan as well, and since no delimiter is then found the line is
          // refused.
          std::size_t start = i;
          while (i < line.size() && line[i] != ':' && line[i] != ';' && line[i] != ',' && line[i] != '"') ++i;
          value = line.substr(start, i - start);
        }
        values.push_back(decode_parameter_value(value));
      } while (i < line.size() && line[i] == ',');
      p.value = fmt::format("{}", fmt::join(values, ","));
    }
    out.params.push_back(std::move(p));
  }
  if (i >= line.size() || line[i] != ':') return std::nullopt;
  out.raw = line.substr(i + 1);
  return out;
}

// Which properties are lists, and which are unescaped (see the table of value kinds).
std::vector<std::string> property_values(const ContentLine& line) {
  std::string_view n = line.name;
  bool typed_text = false;
  // The last VALUE counts, in step with CalendarProperty::param.
  for (auto it = line.params.rbegin(); it != line.params.rend(); ++it)
    if (it->name == "VALUE") {
      typed_text = unicode_upper(it->value) == "TEXT";
      break;
    }
  // These two are text lists whatever VALUE says. The date and period lists below are unescaped
  // only when VALUE is TEXT.
  if (n == "CATEGORIES" || n == "RESOURCES") return split_property_value(line.raw, true, true);
  if (n == "RDATE" || n == "EXDATE" || n == "FREEBUSY") return split_property_value(line.raw, typed_text, true);
  static constexpr std::array<std::string_view, 18> kText = {
      "SUMMARY",    "DESCRIPTION", "LOCATION", "COMMENT",      "CONTACT",      "CLASS",
      "STATUS",     "TRANSP",      "ACTION",   "METHOD",       "UID",          "NAME",
      "RELATED-TO", "TZID",        "TZNAME",   "X-WR-CALNAME", "X-WR-CALDESC", "X-WR-TIMEZONE"};
  // Commas do not split these texts, so a SUMMARY with a comma stays one value.
  for (auto t : kText)
    if (n == t) return split_property_value(line.raw, true, false);
  if (typed_text) return split_property_value(line.raw, true, false);
  // Everything else stays raw, so "FREQ=WEEKLY;BYDAY=MO,WE" remains one string and a backslash in
  // a URL survives.
  return {std::string(line.raw)};
}

// The sub-component names a known kind may hold; none for a kind outside the table.
const std::vector<std::string_view>* nesting_of(std::string_view name) {
  // An empty list and a null result differ: kNothing marks a known kind that holds no known kind,
  // null an unknown kind, which begin() lets hold anything except the top kinds. The lists are
  // static because callers receive pointers to them.
  static const std::vector<std::string_view> kCalendar = {"VAVAILABILITY", "VEVENT",    "VFREEBUSY",
                                                          "VJOURNAL",      "VTIMEZONE", "VTODO"};
  static const std::vector<std::string_view> kEvent = {"VALARM", "PARTICIPANT", "VLOCATION", "VRESOURCE"};
  static const std::vector<std::string_view> kJournal = {"PARTICIPANT", "VLOCATION", "VRESOURCE"};
  static const std::vector<std::string_view> kZone = {"DAYLIGHT", "STANDARD"};
  static const std::vector<std::string_view> kAvailability = {"AVAILABLE"};
  static const std::vector<std::string_view> kParticipant = {"VLOCATION", "VRESOURCE"};
  static const std::vector<std::string_view> kNothing = {};
  if (name == "VCALENDAR") return &kCalendar;
  if (name == "VEVENT" || name == "VTODO") return &kEvent;
  if (name == "VJOURNAL" || name == "VFREEBUSY") return &kJournal;
  if (name == "VTIMEZONE") return &kZone;
  if (name == "VAVAILABILITY") return &kAvailability;
  if (name == "PARTICIPANT") return &kParticipant;
  if (name == "VALARM" || name == "STANDARD" || name == "DAYLIGHT" || name == "AVAILABLE" || name == "VLOCATION" ||
      name == "VRESOURCE")
    return &kNothing;
  return nullptr;
}

// The same six names as kCalendar, used to end an unknown component that was left open; a new top
// kind has to be added to both.
bool is_top_kind(std::string_view x) {
  return x == "VEVENT" || x == "VTODO" || x == "VJOURNAL" || x == "VFREEBUSY" || x == "VTIMEZONE" ||
         x == "VAVAILABILITY";
}

// The stack holds the open components from outermost to innermost, each by value. Closing one
// moves it into its parent, or into roots if it has none, so a component becomes part of the tree
// only when it is closed.
struct TreeBuilder {
  std::vector<CalendarComponent> stack;
  std::vector<CalendarComponent> roots;
  std::size_t skipped_depth = 0;  // BEGIN lines left out beyond the nesting cap, still open
  bool warned = false;

  // The stack must not be empty. The component is taken off first, so that back() then means its
  // parent.
  void close_component() {
    CalendarComponent c = std::move(stack.back());
    stack.pop_back();
    if (stack.empty())
      roots.push_back(std::move(c));
    else
      stack.back().components.push_back(std::move(c));
  }

  // Closes open components until the new one has a fitting parent. With VCALENDAR and VEVENT open,
  // another BEGIN:VEVENT closes the first event, because an event cannot hold one, and becomes its
  // sibling.
  void begin(const std::string& x) {
    while (!stack.empty()) {
      // This reference dies when the component is closed, so each close is followed at once by
      // continue.
      const std::string& t = stack.back().name;
      if (x == "VCALENDAR") {
        close_component();
        continue;
      }
      if (const auto* allowed = nesting_of(t)) {
        bool nests = false;
        for (auto a : *allowed) nests = nests || a == x;
        // Unknown kinds are accepted inside any known one, so vendor extensions stay where the
        // file put them.
        if (nests || !nesting_of(x)) break;
        close_component();
        continue;
      }
      if (is_top_kind(x)) {
        close_component();
        continue;
      }
      break;
    }
    // Tested after the closing above, since that may already have made room.
    if (stack.size() >= kMaxCalendarNesting) {
      ++skipped_depth;
      if (!warned) {
        std::fprintf(stderr,
                     "vellith: calendar components nested deeper than %zu levels; the deeper ones are left out\n",
                     kMaxCalendarNesting);
        warned = true;
      }
      return;
    }
    stack.push_back(CalendarComponent{x, {}, {}});
  }

  void end(const std::string& x) {
    // Left-out components are matched with their END lines by count alone, as their names were not
    // kept.
    if (skipped_depth > 0) {
      --skipped_depth;
      return;
    }
    // An END that matches nothing open is ignored; without this check the loop below would close
    // the whole stack.
    bool open = false;
    for (const auto& c : stack) open = open || c.name == x;
    if (!open) return;
    while (!stack.empty()) {
      // Compared before closing, which moves the name away. Inner components lacking an END are
      // closed on the way: END:VEVENT with a VALARM still open closes both.
      bool last = stack.back().name == x;
      close_component();
      if (last) break;
    }
  }
};

void for_each_line(std::string_view text, auto&& fn) {
  std::size_t start = 0;
  // Runs one step past the text so that a last line without a break is delivered too. A text
  // ending in a break gives an extra empty line, which read_content_line refuses.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      fn(text.substr(start, i - start));
      if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
}

}  // namespace

// Expects text that is already unfolded, since each physical line is read on its own. Components
// still open at the end of the text are closed as if their END lines were there.
std::vector<CalendarComponent> parse_calendar(std::string_view text) {
  TreeBuilder b;
  for_each_line(text, [&](std::string_view raw) {
    auto line = read_content_line(raw);
    if (!line) return;
    if (line->name == "BEGIN" || line->name == "END") {
      std::string name = unicode_upper(base::trim_unicode_space(line->raw));
      if (name.empty()) return;
      if (line->name == "BEGIN")
        b.begin(name);
      else
        b.end(name);
      return;
    }
    // Properties outside any component have no owner, and those of a component beyond the nesting
    // cap would otherwise land on its nearest kept ancestor.
    if (b.stack.empty() || b.skipped_depth > 0) return;
    // Has to run before the parameters are moved out below, because it looks for VALUE among them.
    std::vector<std::string> values = property_values(*line);
    b.stack.back().properties.push_back(CalendarProperty{line->name, std::move(line->params), std::move(values)});
  });
  while (!b.stack.empty()) b.close_component();
  return std::move(b.roots);
}

}  // namespace vellith
