// iCalendar input: content lines, the component tree, value wording, recurrence phrases,
// detail lines, alarms, attendees, attachments and the rendered document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/calendar/calendar.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// Runs unfolding and parsing on text that is already decoded. Cases that depend on the file's
// bytes, such as UTF-16 input or a fold inside a multi-byte character, go through convert_text
// instead.
std::vector<CalendarComponent> parse(const std::string& text) { return parse_calendar(unfold_calendar_text(text)); }

// Wraps the lines in one BEGIN/END pair and hands back the single root. The count is checked with
// EXPECT because gtest's ASSERT macros work only in functions that return void; the empty
// component returned on failure keeps roots[0] from being read out of range.
CalendarComponent event(const std::string& lines, const std::string& kind = "VEVENT") {
  auto roots = parse("BEGIN:" + kind + "\n" + lines + "\nEND:" + kind + "\n");
  EXPECT_EQ(roots.size(), 1u);
  return roots.empty() ? CalendarComponent{} : roots[0];
}

// Returns the property by value, since the component that holds it is local. The temporary lives
// to the end of the full expression, so chains such as property(...).param("CN")->value read it in
// time.
CalendarProperty property(const std::string& line) {
  auto c = event(line);
  EXPECT_EQ(c.properties.size(), 1u) << line;
  return c.properties.empty() ? CalendarProperty{} : c.properties[0];
}

// The flat node texts of a document, one per node, with a kind prefix.
std::vector<std::string> flat(const VellithDocument& doc) {
  // Only headings, paragraphs and list items give an entry; a node of another kind adds nothing to
  // the result.
  std::vector<std::string> out;
  for (const auto& n : doc.nodes) {
    if (auto* h = n.get<node::Heading>()) out.push_back("H" + std::to_string(h->level) + " " + h->text);
    if (auto* p = n.get<node::Paragraph>()) out.push_back(p->text);
    // The "* " mark shows where a new list begins, so a comparison also catches two lists that run
    // together or one list that breaks in the middle.
    if (auto* l = n.get<node::ListItem>()) out.push_back(std::string(l->starts_new_list ? "* " : "- ") + l->text);
  }
  return out;
}

// Takes the whole path from raw bytes to document: decoding, unfolding, parsing and rendering.
ReaderOutcome convert_text(const std::string& text) {
  return calendar_convert(from_bytes("cal.ics", InputFormat::calendar, text));
}

}  // namespace

TEST(CalendarLines, NamesParametersAndValues) {
  // Property and parameter names come back in upper case whatever the input used, while the
  // parameter value keeps its case.
  auto c = event("dtstart;tzid=Europe/Paris:20240105T090000");
  ASSERT_EQ(c.properties.size(), 1u);
  EXPECT_EQ(c.properties[0].name, "DTSTART");
  ASSERT_EQ(c.properties[0].params.size(), 1u);
  EXPECT_EQ(c.properties[0].params[0].name, "TZID");
  EXPECT_EQ(c.properties[0].params[0].value, "Europe/Paris");
  // BEGIN and END are matched without regard to case, and the component name is stored in upper
  // case.
  EXPECT_EQ(parse("begin:VEvent\nend:vevent\n").at(0).name, "VEVENT");

  // Inside quotes, ; and : belong to the parameter value, so the property value starts only at the
  // colon after the closing quote. If the quote is never closed, as in the next case, the whole
  // line gives no property.
  EXPECT_EQ(property("ATTENDEE;CN=\"Doe; J: x\":mailto:j@x").param("CN")->value, "Doe; J: x");
  EXPECT_TRUE(event("ATTENDEE;CN=\"Doe; J:mailto:j@x").properties.empty());
  // A parameter without "=" is kept with an empty value, but one without a name drops the whole
  // line, and so does a line without a colon.
  EXPECT_EQ(property("X;Y:v").param("Y")->value, "");
  EXPECT_TRUE(event("X;:v").properties.empty());
  EXPECT_TRUE(event("X-FOO").properties.empty());
  // Several quoted values of one parameter lose their quotes and are joined with a comma into one
  // string.
  EXPECT_EQ(property("ATTENDEE;MEMBER=\"a\",\"b\":x").param("MEMBER")->value, "a,b");
  // Caret escapes in parameter values: ^' becomes a double quote, ^n a line break and ^^ a single
  // caret. An unknown pair such as ^x stays as it is, so ^^^x reads as ^^ and then ^x, which gives
  // ^^x.
  EXPECT_EQ(property("X;P=^'q^'^n^^^x:v").param("P")->value, "\"q\"\n^^x");
  // The rightmost parameter of a name wins.
  EXPECT_EQ(property("X;A=1;A=2:v").param("A")->value, "2");
}

TEST(CalendarLines, ValueLists) {
  // The property name, or a VALUE parameter, decides how a value is read. CATEGORIES, EXDATE and
  // RDATE split at commas that are not escaped, and the space after a comma goes; DESCRIPTION and
  // SUMMARY stay one value with their padding. Unknown X-FOO stays raw unless VALUE=TEXT asks for
  // unescaping. An unknown escape (\q) and a lone backslash at the end are kept, and an empty
  // value still counts as one value.
  struct Case {
    std::string line;
    std::vector<std::string> values;
  } cases[] = {
      {"CATEGORIES:a\\,b, c", {"a,b", "c"}},
      {"EXDATE:20240101, 20240102", {"20240101", "20240102"}},
      {"X-FOO:a\\,b", {"a\\,b"}},
      {"X-FOO;VALUE=TEXT:a\\,b", {"a,b"}},
      {"DESCRIPTION:one\\ntwo", {"one\ntwo"}},
      {"SUMMARY:  padded  ", {"  padded  "}},
      {"SUMMARY:", {""}},
      {"SUMMARY:a\\qb\\", {"a\\qb\\"}},
      {"RDATE;VALUE=TEXT:a\\,b,c", {"a,b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(property(c.line).values, c.values) << c.line;
}

TEST(CalendarLines, Unfolding) {
  // A fold is a line break plus one space or tab, and all of it is removed, so the halves join
  // without a gap. CR LF, a lone LF and a lone CR all count as the break.
  for (std::string fold : {"\r\n\t", "\n\t", "\r\t", "\r\n ", "\n "})
    EXPECT_EQ(property("DESCRIPTION:Hel" + fold + "lo").first_value(), "Hello") << fold.size();
  // A fold that splits a multi-byte character is joined before decoding.
  auto doc = convert_text("BEGIN:VEVENT\r\nSUMMARY:caf\xC3\r\n \xA9\r\nEND:VEVENT\r\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(flat(*doc).at(0), "H2 caf\xC3\xA9");
}

// In UTF-16 each character of a fold takes two bytes, so a search for the fold in the raw bytes
// would not find it. Decoding has to come first.
TEST(CalendarLines, Utf16WithMarkDecodesBeforeUnfolding) {
  std::string utf8 = "BEGIN:VEVENT\r\nSUMMARY:Lun\r\n ch\r\nEND:VEVENT\r\n";
  // FF FE is the little-endian byte order mark. The text below is plain ASCII, so each character
  // followed by a zero byte is its UTF-16 code unit.
  std::string bytes = "\xFF\xFE";
  for (char c : utf8) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  auto doc = convert_text(bytes);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(flat(*doc).at(0), "H2 Lunch");
}

TEST(CalendarTree, NestingRules) {
  // A component still open at the end of the input is kept, with the properties read so far.
  auto roots = parse("BEGIN:VEVENT\nSUMMARY:Lunch\n");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].properties.at(0).first_value(), "Lunch");

  // An event cannot hold another event: the second BEGIN:VEVENT closes the open one and starts a
  // sibling.
  roots = parse("BEGIN:VEVENT\nBEGIN:VEVENT\nEND:VEVENT\n");
  EXPECT_EQ(roots.size(), 2u);

  // END:VEVENT also closes the alarm left open inside the event. The SUMMARY after it belongs to
  // no component and is dropped.
  roots = parse("BEGIN:VEVENT\nBEGIN:VALARM\nACTION:AUDIO\nEND:VEVENT\nSUMMARY:after\n");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].components.at(0).name, "VALARM");
  EXPECT_EQ(roots[0].properties.size(), 0u);

  // An END that matches no open component is ignored, so the event stays open and still takes the
  // SUMMARY.
  roots = parse("BEGIN:VEVENT\nEND:VTODO\nSUMMARY:kept\nEND:VEVENT\n");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].properties.size(), 1u);

  // The rule against nested events looks through the components in between: the inner BEGIN:VEVENT
  // closes both X-THING and the outer event. The last END:VEVENT then has nothing left to close.
  roots = parse("BEGIN:VEVENT\nBEGIN:X-THING\nBEGIN:VEVENT\nEND:VEVENT\nEND:VEVENT\n");
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].components.at(0).name, "X-THING");

  // BEGIN:VCALENDAR closes everything that is open, here an event and its calendar, and starts a
  // new root. The event stays with the first calendar.
  roots = parse("BEGIN:VCALENDAR\nBEGIN:VEVENT\nBEGIN:VCALENDAR\nEND:VCALENDAR\n");
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].components.size(), 1u);

  // A property before the first BEGIN is dropped and not carried over to the component that
  // follows.
  roots = parse("SUMMARY:stray\nBEGIN:VTODO\nEND:VTODO\n");
  EXPECT_TRUE(roots.at(0).properties.empty());
}

TEST(CalendarTree, DeepNestingIsCappedAndFreed) {
  std::string text = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Top\n";
  // The depth is far above kMaxCalendarNesting. Without the cap, code that walks or frees such a
  // tree recursively could run out of stack.
  for (int i = 0; i < 100000; ++i) text += "BEGIN:X-A\n";
  text += "SUMMARY:deep\n";
  for (int i = 0; i < 100000; ++i) text += "END:X-A\n";
  text += "LOCATION:after\nEND:VEVENT\nEND:VCALENDAR\n";
  auto doc = convert_text(text);
  ASSERT_TRUE(doc.has_value());
  auto lines = flat(*doc);
  // The END lines of the left-out components pair with their BEGIN lines, so the event's own
  // later lines still land in the event.
  EXPECT_EQ(lines, (std::vector<std::string>{"H2 Top", "Location: after"}));
  // Counts the steps down from the root along the first child, so the number of levels is depth +
  // 1. The test wants the cap to be reached exactly: a tree cut one level too early fails as well.
  std::size_t depth = 0;
  const auto tree = parse(text);
  const CalendarComponent* c = &tree.at(0);
  while (!c->components.empty()) {
    c = &c->components[0];
    ++depth;
  }
  EXPECT_EQ(depth + 1, kMaxCalendarNesting);
}

TEST(CalendarValues, DateTimes) {
  // An empty shown means the text is refused. Impossible dates, year 0, hour 24 and second 60 are
  // refused rather than rolled over. A Z wins over the given zone, and a date without a time shows
  // no zone. Hyphens are accepted but slashes are not. Fractions of a second are dropped, and
  // seconds appear only when they are not zero.
  struct Case {
    std::string text;
    std::optional<std::string> zone;
    std::optional<std::string> shown;
  } cases[] = {
      {"20240229", {}, "2024-02-29"},
      {"20230229", {}, {}},
      {"20240431", {}, {}},
      {"20241301", {}, {}},
      {"20240100", {}, {}},
      {"00000101", {}, {}},
      {"20240305T240000", {}, {}},
      {"20240305T235960", {}, {}},
      {"20240305T2359", {}, "2024-03-05 23:59"},
      {"20240305T093000Z", "Europe/Berlin", "2024-03-05 09:30 UTC"},
      {"20240305T093000", "Europe/Berlin", "2024-03-05 09:30 Europe/Berlin"},
      {"20240305T093000", "", "2024-03-05 09:30"},
      {" 20240305 ", "Europe/Berlin", "2024-03-05"},
      {"2024-0305", {}, "2024-03-05"},
      {"2024/03/05", {}, {}},
      {"2024-03-05T09:30:15.250z", {}, "2024-03-05 09:30:15 UTC"},
      {"20240305T000000", {}, "2024-03-05 00:00"},
      {"00990101", {}, "0099-01-01"},
  };
  for (const auto& c : cases) {
    // A missing zone and an empty one are separate inputs, so the optional is passed on as such
    // and not flattened to an empty string.
    auto v = parse_calendar_datetime(c.text, c.zone ? std::optional<std::string_view>(*c.zone) : std::nullopt);
    // Has to be an ASSERT: it guarantees that c.shown holds a value whenever v does, and the
    // comparison below dereferences it.
    ASSERT_EQ(v.has_value(), c.shown.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(format_calendar_datetime(*v), *c.shown) << c.text;
    }
  }
  // Dates run from year 1 to year 9999, and a step beyond either end gives no value. The next two
  // lines cross 29 February of a leap year in both directions.
  EXPECT_FALSE(add_days({9999, 12, 31}, 1));
  EXPECT_FALSE(add_days({1, 1, 1}, -1));
  EXPECT_EQ(add_days({2024, 2, 28}, 1), (CalendarDate{2024, 2, 29}));
  EXPECT_EQ(add_days({2024, 3, 1}, -1), (CalendarDate{2024, 2, 29}));
}

TEST(CalendarValues, Durations) {
  // The parts are added up: P1W2D is 604800 + 172800 = 777600. Bare P and PT count as zero, while
  // a missing P, a fraction or an overflow gives no value. The last two cases sit on either side
  // of the 64-bit limit: 10^13 weeks are about 6.05 * 10^18 seconds and fit, twice as many do not.
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  } cases[] = {{"-PT15M", -900},
               {"P1W", 604800},
               {"p1dt2h", 93600},
               {"P", 0},
               {"PT", 0},
               {"P1W2D", 777600},
               {"", {}},
               {"15M", {}},
               {"P1.5D", {}},
               {"P99999999999999999999D", {}},
               {"P20000000000000W", {}},
               {"P10000000000000W", 6048000000000000000}};
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.seconds) << c.text;
  // Weeks are used only when the length is a whole number of them: 694800 seconds is a week and
  // 90000 seconds more, so it reads as 8 days 1 hour. The sign is dropped, because the caller
  // words the direction ("before" or "after"), and zero gives no words at all.
  struct Words {
    std::int64_t seconds;
    std::string words;
  } words[] = {{900, "15 minutes"},       {86400, "1 day"},
               {604800, "1 week"},        {1209600, "2 weeks"},
               {694800, "8 days 1 hour"}, {90061, "1 day 1 hour 1 minute 1 second"},
               {-3600, "1 hour"},         {0, ""}};
  for (const auto& w : words) EXPECT_EQ(duration_words(w.seconds), w.words) << w.seconds;
}

TEST(CalendarValues, PeriodsWordsNumbersPeople) {
  // An end time reads as "to" and a duration as "for". If either half cannot be read, or the
  // duration is zero, the original text comes back unchanged.
  EXPECT_EQ(period_text("20240105T090000Z/20240105T100000Z", {}), "2024-01-05 09:00 UTC to 2024-01-05 10:00 UTC");
  EXPECT_EQ(period_text("20240105T090000Z/PT1H", {}), "2024-01-05 09:00 UTC for 1 hour");
  EXPECT_EQ(period_text("20240105T090000Z/PT0S", {}), "20240105T090000Z/PT0S");
  EXPECT_EQ(period_text("20240105T090000Z/soon", {}), "20240105T090000Z/soon");
  EXPECT_EQ(period_text("later/PT1H", {}), "later/PT1H");
  // VALUE=PERIOD decides the reading here, so a text without a slash is no valid period and stays
  // raw, although it would be a readable date. The property supplies only its parameters; its own
  // value x plays no part.
  EXPECT_EQ(value_datetime_text("20240105", property("RDATE;VALUE=PERIOD:x")), "20240105");

  EXPECT_EQ(enum_words("CONFIDENTIAL"), "Confidential");
  EXPECT_EQ(enum_words("NEEDS-ACTION"), "Needs action");
  EXPECT_EQ(enum_words("X-CUSTOM-THING"), "X custom thing");
  EXPECT_EQ(enum_words(""), "");
  // Case changes reach beyond ASCII: the accented first letter is raised and the accented last one
  // lowered, each two bytes in UTF-8.
  EXPECT_EQ(enum_words("\xC3\xA9T\xC3\x89"), "\xC3\x89t\xC3\xA9");

  // One leading sign is accepted, and underscores only between digits. A number too large for 64
  // bits gives no value instead of wrapping.
  struct Int {
    std::string text;
    std::optional<std::int64_t> value;
  } ints[] = {{"3", 3},   {"+3", 3},  {"1_000", 1000},
              {"_1", {}}, {"1_", {}}, {"-", {}},
              {"+", {}},  {"", {}},   {"99999999999999999999", {}}};
  for (const auto& i : ints) EXPECT_EQ(parse_integer_value(i.text), i.value) << i.text;

  // A name with a comma is quoted so that it still reads as one name. When the name equals the
  // address apart from case, it is shown once, as the name spells it. The mailto: prefix is
  // removed in any case.
  EXPECT_EQ(person_text(property("ORGANIZER;CN=Jane Doe:mailto:jane@x.org")), "Jane Doe <jane@x.org>");
  EXPECT_EQ(person_text(property("ORGANIZER;CN=\"Doe, Jane\":mailto:jane@x.org")), "\"Doe, Jane\" <jane@x.org>");
  EXPECT_EQ(person_text(property("ORGANIZER;CN=JANE@X.ORG:mailto:jane@x.org")), "JANE@X.ORG");
  EXPECT_EQ(person_text(property("ORGANIZER:MAILTO:jane@x.org")), "jane@x.org");
  EXPECT_EQ(collapse_spaces(" a\t b\n\nc  "), "a b c");
  EXPECT_EQ(collapse_spaces("   "), "");
}

TEST(CalendarRrule, Phrases) {
  // An empty phrase means the rule is not put into words, and the detail line then shows the rule
  // itself. A rule is worded completely or not at all, because a phrase that silently left out a
  // part such as BYSETPOS would name the wrong days.
  struct Case {
    std::string rule;
    std::optional<std::string> phrase;
  } cases[] = {
      {"FREQ=DAILY", "Daily"},
      {"FREQ=DAILY;INTERVAL=3", "Every 3 days"},
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "Weekly on Monday, Wednesday and Friday"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;COUNT=10", "Every 2 weeks on Tuesday and Thursday, 10 times"},
      {"FREQ=MONTHLY;BYDAY=MO", "Monthly on every Monday"},
      {"FREQ=MONTHLY;BYDAY=-1FR", "Monthly on the last Friday"},
      {"FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13", "Monthly on Friday on the 13th"},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15,-1", "Monthly on the 1st, 15th and last day"},
      {"FREQ=YEARLY;BYMONTH=11;BYDAY=4TH", "Yearly in November on the fourth Thursday"},
      {"FREQ=YEARLY;BYMONTHDAY=1", "Yearly on the 1st of every month"},
      {"FREQ=MINUTELY;INTERVAL=15;COUNT=1", "Every 15 minutes, once"},
      {"FREQ=WEEKLY;UNTIL=20241231T235959Z", "Weekly, until 2024-12-31 23:59:59 UTC"},
      {"FREQ=WEEKLY;UNTIL=20250630", "Weekly, until 2025-06-30"},
      {"freq=weekly;byday=mo", "Weekly on Monday"},
      {"FREQ = WEEKLY ; BYDAY = MO;;", "Weekly on Monday"},
      {"FREQ=DAILY;FREQ=WEEKLY", "Weekly"},
      {"FREQ=DAILY;INTERVAL=1", "Daily"},
      {"FREQ=WEEKLY;WKST=SU;BYDAY=TU", "Weekly on Tuesday"},
      {"FREQ=DAILY;INTERVAL=2;WKST=SU", "Every 2 days"},
      {"FREQ=MONTHLY;BYDAY=+2MO", "Monthly on the second Monday"},
      {"FREQ=MONTHLY;BYDAY=-2SU", "Monthly on the second-to-last Sunday"},
      {"FREQ=MONTHLY;BYDAY=-6SU", "Monthly on the 6th-to-last Sunday"},
      {"FREQ=YEARLY;BYDAY=10TU,11WE,21TH,22FR,23SA",
       "Yearly on the 10th Tuesday, the 11th Wednesday, the 21st "
       "Thursday, the 22nd Friday and the 23rd Saturday"},
      {"FREQ=YEARLY;BYMONTH=1,1", "Yearly in January and January"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "Monthly on the last day"},
      {"FREQ=MONTHLY;BYMONTHDAY=-2,-3,-11", "Monthly on the 2nd-to-last day, 3rd-to-last day and 11th-to-last day"},
      {"FREQ=DAILY;COUNT=0", "Daily, 0 times"},
      {"FREQ=DAILY;COUNT=-3", "Daily, -3 times"},
      {"FREQ=DAILY;COUNT=2;UNTIL=20240101", "Daily, 2 times, until 2024-01-01"},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", {}},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=TU", {}},
      {"FREQ=MONTHLY;BYDAY=0MO", {}},
      {"FREQ=FORTNIGHTLY", {}},
      {"INTERVAL=2", {}},
      {"FREQ=DAILY;COUNT=", {}},
      {"FREQ=DAILY;INTERVAL=0", {}},
      {"FREQ=DAILY;INTERVAL=-1", {}},
      {"FREQ=DAILY;INTERVAL=x", {}},
      {"FREQ=YEARLY;BYMONTH=13", {}},
      {"FREQ=YEARLY;BYMONTH=0", {}},
      {"FREQ=YEARLY;BYMONTH=1,,3", {}},
      {"FREQ=MONTHLY;BYDAY=100MO", {}},
      {"FREQ=MONTHLY;BYDAY=XX", {}},
      {"FREQ=MONTHLY;BYMONTHDAY=0", {}},
      {"FREQ=MONTHLY;BYMONTHDAY=32", {}},
      {"FREQ=MONTHLY;BYMONTHDAY=-32", {}},
      {"FREQ=DAILY;UNTIL=20240230", {}},
      {"FREQ=DAILY;X-NAME=1", {}},
      {"FREQ", {}},
  };
  // WKST is ignored where it cannot change the dates, but with WEEKLY, INTERVAL=2 and BYDAY it
  // decides which days share a week, so that rule gets no phrase. BYDAY together with BYMONTHDAY
  // narrows the result, hence "on Friday on the 13th" without "every". Of a repeated part the last
  // one counts. INTERVAL must be at least 1, while COUNT is shown even when zero or negative.
  for (const auto& c : cases) EXPECT_EQ(describe_rrule(c.rule), c.phrase) << c.rule;
  // Numbers ending in 11, 12 or 13 take "th", so 112 is not "112nd", while 21, 22 and 23 in the
  // table above take st, nd and rd.
  EXPECT_EQ(ordinal_word(112), "112th");
  EXPECT_EQ(ordinal_word(0), "0th");
  EXPECT_EQ(join_with_and({}), "");
  EXPECT_EQ(join_with_and({"A", "B"}), "A and B");
}

TEST(CalendarDetails, LinesInOrder) {
  // DTEND of an all-day event is the first day after it, so an end of 8 January shows as 7
  // January, and P3D from the 5th gives the same: 5 + 3 - 1 = 7. If that leaves a single day, one
  // Date line replaces Start and End. An end with a time of day turns the all-day wording off.
  struct Case {
    std::string kind, lines;
    // The order of the lines is fixed by component_detail_lines and not by the input: PRIORITY,
    // CLASS, STATUS come out as Status, Visibility, Priority. Values that say nothing, such as
    // CLASS:public or PRIORITY:0, give no line.
    std::vector<std::string> expected;
  } cases[] = {
      {"VEVENT", "DTSTART;VALUE=DATE:20240105\nDTEND;VALUE=DATE:20240106", {"Date: 2024-01-05 (all day)"}},
      {"VEVENT",
       "DTSTART;VALUE=DATE:20240105\nDTEND;VALUE=DATE:20240108",
       {"Start: 2024-01-05 (all day)", "End: 2024-01-07 (all day)"}},
      {"VEVENT",
       "DTSTART;VALUE=DATE:20240105\nDURATION:P3D",
       {"Start: 2024-01-05 (all day)", "End: 2024-01-07 (all day)"}},
      {"VEVENT", "DTSTART;VALUE=DATE:20240105\nDURATION:PT5H", {"Date: 2024-01-05 (all day)"}},
      {"VEVENT", "DTSTART;VALUE=DATE:20240105\nDTEND:20240105", {"Date: 2024-01-05 (all day)"}},
      {"VEVENT", "DTSTART;VALUE=DATE:20240105\nDTEND:soon", {"Date: 2024-01-05 (all day)", "End: soon"}},
      {"VEVENT", "DTSTART;VALUE=DATE:20240105\nDTEND:20240105T120000", {"Start: 2024-01-05", "End: 2024-01-05 12:00"}},
      {"VEVENT",
       "DTSTART:20240105T090000Z\nDTEND:20240105T100000Z",
       {"Start: 2024-01-05 09:00 UTC", "End: 2024-01-05 10:00 UTC"}},
      {"VJOURNAL", "DTSTART;VALUE=DATE:20240105", {"Date: 2024-01-05"}},
      {"VTODO", "DTSTART;VALUE=DATE:20240105\nDURATION:P2D", {"Start: 2024-01-05", "Duration: 2 days"}},
      {"VTODO",
       "DTSTART:20240105T090000\nDURATION:PT1H30M",
       {"Start: 2024-01-05 09:00", "Duration: 1 hour 30 minutes"}},
      {"VTODO", "DTSTART:20240105T090000\nDURATION:PT0S", {"Start: 2024-01-05 09:00"}},
      {"VEVENT",
       "DTSTART;TZID=Europe/Berlin:20240105T093015\nRRULE:FREQ=WEEKLY;COUNT=4",
       {"Start: 2024-01-05 09:30:15 Europe/Berlin", "Repeats: Weekly, 4 times"}},
      {"VEVENT", "DTSTART:tomorrow\nDTEND:20240101", {"Start: tomorrow", "End: 2024-01-01"}},
      {"VEVENT", "DTEND:20240101", {"End: 2024-01-01"}},
      {"VEVENT",
       "PRIORITY:1\nCLASS:CONFIDENTIAL\nSTATUS:TENTATIVE",
       {"Status: Tentative", "Visibility: Confidential", "Priority: High"}},
      {"VEVENT", "CLASS:public\nPRIORITY:0", {}},
      {"VEVENT", "CLASS:PRIVATE\nPRIORITY:5", {"Visibility: Private", "Priority: Medium"}},
      {"VEVENT", "PRIORITY:10", {}},
      {"VEVENT", "PRIORITY:7", {"Priority: Low"}},
      {"VEVENT",
       "CONFERENCE;LABEL=Join  call:https://m/1\nCONFERENCE;LABEL=Join call:https://m/1\n"
       "X-GOOGLE-CONFERENCE:https://g/2",
       {"Conference: Join call (https://m/1)"}},
      {"VEVENT", "CONFERENCE:\nX-GOOGLE-CONFERENCE:https://g/2", {"Conference: https://g/2"}},
      {"VEVENT", "RRULE:FREQ=DAILY\nRRULE:FREQ=SOMETIMES", {"Repeats: Daily", "Repeats: FREQ=SOMETIMES"}},
      {"VEVENT",
       "EXDATE:20240101,20240102\nEXDATE:20240103,20240104\nEXDATE:20240105,20240106",
       {"Except: 2024-01-01, 2024-01-02, 2024-01-03, 2024-01-04, 2024-01-05, 2024-01-06"}},
      {"VEVENT", "RDATE;VALUE=PERIOD:20240105T090000Z/PT1H", {"Also on: 2024-01-05 09:00 UTC for 1 hour"}},
      {"VEVENT", "RECURRENCE-ID;RANGE=thisandfuture:20240105", {"Changes occurrences from: 2024-01-05"}},
      {"VEVENT", "RECURRENCE-ID:20240105", {"Changes occurrence: 2024-01-05"}},
      {"VEVENT", "PERCENT-COMPLETE:abc", {"Progress: abc%"}},
      {"VEVENT", "PERCENT-COMPLETE: ", {}},
      {"VEVENT", "LOCATION:Room 1\\n\\nBuilding B", {"Location: Room 1, Building B"}},
      {"VEVENT", "LOCATION: ", {"Location: "}},
      {"VEVENT", "CATEGORIES:a,,b\nCATEGORIES:c\nRESOURCES:", {"Categories: a, b, c"}},
      {"VEVENT",
       "URL: https://x/ \nCONTACT:a  b\nCOMMENT:c\nCOMMENT:d",
       {"URL: https://x/", "Contact: a b", "Comment: c", "Comment: d"}},
      {"VTODO", "DUE:20240105\nCOMPLETED:20240104T100000Z", {"Due: 2024-01-05", "Completed: 2024-01-04 10:00 UTC"}},
      {"VEVENT", "ORGANIZER;CN=Ann:mailto:ann@x", {"Organizer: Ann <ann@x>"}},
  };
  // The kind matters because the same properties read differently: with a DURATION an all-day
  // event gets a computed end, while a task gets a Duration line. Several EXDATE lines merge into
  // one, but each COMMENT keeps its own.
  for (const auto& c : cases) EXPECT_EQ(component_detail_lines(event(c.lines, c.kind)), c.expected) << c.lines;
}

TEST(CalendarDetails, AttendeesRemindersAttachments) {
  // The notes in brackets follow a fixed order of type, role and status, whatever the order of the
  // parameters. An INDIVIDUAL type is left out, and an unknown role is worded from its own name.
  struct Line {
    std::string line, text;
  } attendees[] = {
      {"ATTENDEE;CN=Jane Doe;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:jane@x",
       "Jane Doe <jane@x> (required, accepted)"},
      {"ATTENDEE;CUTYPE=ROOM;ROLE=CHAIR;PARTSTAT=NEEDS-ACTION:mailto:r@x", "r@x (room, chair, awaiting response)"},
      {"ATTENDEE;CUTYPE=INDIVIDUAL:mailto:a@x", "a@x"},
      {"ATTENDEE;PARTSTAT=needs-action;ROLE=non-participant:mailto:a@x", "a@x (for information, awaiting response)"},
      {"ATTENDEE;PARTSTAT=IN-PROCESS;ROLE=X-OBSERVER:mailto:a@x", "a@x (x observer, in process)"},
  };
  for (const auto& a : attendees) EXPECT_EQ(attendee_line(property(a.line)), a.text) << a.line;

  // An empty text means that no reminder is listed, as for ACTION:NONE. REPEAT is worded only
  // together with a DURATION and only when it is above zero.
  struct Alarm {
    std::string parent, lines;
    std::optional<std::string> text;
  } alarms[] = {
      {"VEVENT", "ACTION:DISPLAY\nTRIGGER:-PT15M", "Display, 15 minutes before start"},
      {"VEVENT", "ACTION:DISPLAY\nTRIGGER;RELATED=END:PT0S", "Display, at end"},
      {"VTODO", "ACTION:DISPLAY\nTRIGGER;RELATED=END:PT0S", "Display, at due"},
      {"VEVENT", "ACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240501T090000Z", "Display, at 2024-05-01 09:00 UTC"},
      {"VEVENT", "ACTION:AUDIO\nTRIGGER:-P1D\nREPEAT:3\nDURATION:PT5M",
       "Sound, 1 day before start, repeated 3 times every 5 minutes"},
      {"VEVENT", "ACTION:AUDIO\nTRIGGER:-P1D\nREPEAT:1\nDURATION:PT5M",
       "Sound, 1 day before start, repeated once every 5 minutes"},
      {"VEVENT", "ACTION:AUDIO\nTRIGGER:-P1D\nREPEAT:0\nDURATION:PT5M", "Sound, 1 day before start"},
      {"VEVENT", "ACTION:EMAIL\nTRIGGER:PT1H\nREPEAT:2", "Email, 1 hour after start"},
      {"VEVENT", "X-NOTHING:1", "Reminder"},
      {"VEVENT", "ACTION:NONE", {}},
      {"VEVENT", "TRIGGER;VALUE=DATE-TIME:19760401T005545Z", {}},
      {"VEVENT", "ACTION:X-SPEAK-ALOUD", "X speak aloud"},
  };
  for (const auto& a : alarms) {
    auto parent = parse("BEGIN:" + a.parent + "\nBEGIN:VALARM\n" + a.lines + "\nEND:VALARM\nEND:" + a.parent + "\n");
    ASSERT_EQ(parent.size(), 1u);
    ASSERT_EQ(parent[0].components.size(), 1u);
    // The parent's kind is passed in because it changes the words: RELATED=END reads "at end" for
    // an event but "at due" for a task.
    EXPECT_EQ(alarm_line(parent[0].components[0], a.parent), a.text) << a.lines;
  }

  // Embedded data is not printed; the file name stands for it, or a general phrase if there is
  // none. An empty FILENAME does not count, so X-FILENAME is used next. With a link, the name
  // comes first and the link follows the colon.
  Line attachments[] = {
      {"ATTACH;FMTTYPE=application/pdf;ENCODING=BASE64;VALUE=BINARY:AAAA", "Embedded attachment (application/pdf)"},
      {"ATTACH;FMTTYPE=application/pdf;ENCODING=BASE64;VALUE=BINARY;FILENAME=a.pdf:AAAA", "a.pdf (application/pdf)"},
      {"ATTACH;FMTTYPE=application/pdf:https://x/r.pdf", "https://x/r.pdf (application/pdf)"},
      {"ATTACH;FMTTYPE=application/pdf;X-APPLE-FILENAME=Report.pdf:https://x/r.pdf",
       "Report.pdf (application/pdf): https://x/r.pdf"},
      {"ATTACH:https://x/r.pdf", "https://x/r.pdf"},
      {"ATTACH;FILENAME=;X-FILENAME=b.txt:https://x/b", "b.txt: https://x/b"},
  };
  for (const auto& a : attachments) EXPECT_EQ(attachment_line(property(a.line)), a.text) << a.line;
}

TEST(CalendarDocument, CalendarFileRendering) {
  // X-WR-CALNAME wins over NAME, and the time zone block leaves no trace. Blank lines in
  // descriptions give no paragraphs, and a SUMMARY of spaces counts as untitled. Each period of a
  // FREEBUSY list becomes its own item, all in one list across both properties, and a missing
  // FBTYPE reads as Busy.
  auto doc = convert_text(
      "BEGIN:VCALENDAR\r\nX-WR-CALNAME:Team\r\nNAME:Other\r\nX-WR-CALDESC:First\\n \\nSecond\r\nMETHOD:request\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nSUMMARY:Plan  a_b <x>\r\nDTSTART:20240105T090000Z\r\nDESCRIPTION:\\n\\nOne\\n\\nTwo\\n\r\n"
      "ATTENDEE;CN=Ann:mailto:ann@x\r\nATTENDEE:mailto:bob@x\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
      "BEGIN:VTODO\r\nEND:VTODO\r\nBEGIN:VJOURNAL\r\nSUMMARY:  \r\nEND:VJOURNAL\r\n"
      "BEGIN:VFREEBUSY\r\nFREEBUSY;FBTYPE=BUSY-TENTATIVE:20240105T090000Z/PT1H,20240106T090000Z/PT1H\r\n"
      "FREEBUSY:20240107T090000Z/20240107T100000Z\r\nEND:VFREEBUSY\r\nEND:VCALENDAR\r\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(flat(*doc), (std::vector<std::string>{
                            "H1 Team",
                            "First",
                            "Second",
                            "Message type: Invitation",
                            "H2 Plan a\\_b <x>",
                            "Start: 2024-01-05 09:00 UTC",
                            "One",
                            "Two",
                            "H3 Attendees",
                            "* Ann <ann@x>",
                            "- bob@x",
                            "H3 Reminders",
                            "* Display, 15 minutes before start",
                            "H2 Untitled task",
                            "H2 Untitled journal entry",
                            "H2 Free/busy",
                            "H3 Free/busy periods",
                            "* Tentative: 2024-01-05 09:00 UTC for 1 hour",
                            "- Tentative: 2024-01-06 09:00 UTC for 1 hour",
                            "- Busy: 2024-01-07 09:00 UTC to 2024-01-07 10:00 UTC",
                        }));
  ASSERT_TRUE(doc->tree.has_value());
  const auto& tree = *doc->tree;
  auto* title = std::get_if<item::Text>(&tree.nodes.at(0).item);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->label, "title");
  auto* heading = std::get_if<item::Text>(&tree.nodes.at(4).item);
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->label, "section_header");
  // The tree keeps the plain text, while the flat node above carries the escaped a\_b. Its level
  // is 1 where the flat heading has 2, because the title is not counted as a section header.
  EXPECT_EQ(heading->text, "Plan a_b <x>");
  EXPECT_EQ(heading->level, 1);
  // The group has no flat node of its own, so from here on the tree indexes run ahead of the flat
  // list: Ann is entry 9 there but node 10 here, with the group as parent.
  auto* group = std::get_if<item::Group>(&tree.nodes.at(9).item);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name, "attendees");
  EXPECT_EQ(tree.nodes.at(10).parent, NodeIndex{9});
  // The JSON writer takes the tree.
  EXPECT_NE(document_to_json(*doc).find("\"Plan a_b <x>\""), std::string::npos);
}

TEST(CalendarDocument, EscapingFollowsTheRendererSwitch) {
  auto c = event("SUMMARY:a_b <c>");
  for (bool html : {false, true}) {
    VellithDocument doc = new_document("x");
    // The renderer writes its nodes into doc, so doc must outlive it, but the tree stays in r. The
    // last value, 3, moves the event's heading down to level 4. The html switch affects only < and
    // >; the underscore is escaped either way, and the tree text never is.
    CalendarRenderer r{doc, ItemTree{}, false, html, 3};
    render_calendar_component(r, c);
    ASSERT_EQ(doc.nodes.size(), 1u);
    auto* h = doc.nodes[0].get<node::Heading>();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->level, 4);
    EXPECT_EQ(h->text, html ? "a\\_b &lt;c&gt;" : "a\\_b <c>");
    EXPECT_EQ(std::get<item::Text>(r.tree.nodes.at(0).item).text, "a_b <c>");
  }
}

TEST(CalendarDocument, TwoNamedCalendarsGiveTwoTitles) {
  // An empty X-WR-CALNAME counts as missing, so the second calendar falls back to NAME. Each
  // calendar keeps its own title even though both are in one file.
  auto doc =
      convert_text("BEGIN:VCALENDAR\nNAME:A\nEND:VCALENDAR\nBEGIN:VCALENDAR\nX-WR-CALNAME:\nNAME:B\nEND:VCALENDAR\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(flat(*doc), (std::vector<std::string>{"H1 A", "H1 B"}));
}

TEST(CalendarDocument, Failures) {
  const std::string message =
      "The document holds no calendar component (BEGIN:VCALENDAR or BEGIN:VEVENT, VTODO, VJOURNAL, VFREEBUSY).";
  // Time zones and unknown components do not count as calendar content, so a file with nothing
  // else is refused just like an empty one.
  for (std::string text : {"", "hello\n", "BEGIN:VTIMEZONE\nTZID:x\nEND:VTIMEZONE\n", "BEGIN:X-A\nEND:X-A\n"}) {
    auto doc = convert_text(text);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_EQ(doc.error().text, message);
  }
  // The content itself would convert, so only the encoding name can cause the failure. This shows
  // that an unknown encoding is reported and not replaced by a guess.
  auto bad = calendar_convert([] {
    auto s = from_bytes("c.ics", InputFormat::calendar, std::string_view("BEGIN:VEVENT\nEND:VEVENT\n"));
    s.encoding = "no-such-encoding";
    return s;
  }());
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text.find("unknown character encoding no-such-encoding"), std::string::npos);
}

TEST(CalendarLines, EmptyLinesInsideAFoldAreDropped) {
  // Empty lines vanish only if the next line with content starts with a space or tab, because then
  // they lie inside a fold. Those between X:1 and Y:2 stay, and so does a line break at the end of
  // the text.
  EXPECT_EQ(unfold_content_lines("SUMMARY\n\n :Christmas Day\nX:1\n\nY:2"), "SUMMARY:Christmas Day\nX:1\n\nY:2");
  EXPECT_EQ(unfold_content_lines("A:1\r\n\r\n\tb"), "A:1b");
  EXPECT_EQ(unfold_content_lines("A:1\r\n"), "A:1\r\n");
}
