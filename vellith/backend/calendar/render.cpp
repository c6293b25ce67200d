// Calendar content in the document: every piece is written twice, as a flat node (escaped
// text) and as a tree item (plain text). Also the calendar file's entry.
#include "base/regex.h"
#include "base/unicode_space.h"
#include "vellith/backend/calendar/calendar.h"
#include "vellith/backend/escapes.h"

namespace vellith {

namespace {

// Matches a line break, optional white space, then at least one more line break. Because the white
// space part also takes line breaks, a run of several blank lines is one separator. The pattern is
// built on the first call and reused.
const base::Regex& blank_line_pattern() {
  static const base::Regex re = base::Regex::builtin("\\n\\s*\\n+");
  return re;
}

// Prepares text for the flat node alone: underscores first, then HTML when r.escape_html is set.
// Callers pass plain text, since text that was already escaped would be escaped again.
std::string flat_text(const CalendarRenderer& r, std::string_view text) {
  std::string t = escape_underscores(text);
  return r.escape_html ? escape_html_text(t) : t;
}

item::Text make_text_item(std::string label, std::string text, std::optional<std::uint8_t> level) {
  item::Text t;
  t.label = std::move(label);
  t.text = std::move(text);
  t.level = level;
  return t;
}

void text_line(CalendarRenderer& r, const std::string& text) {
  push_node(r.document, node::Paragraph{flat_text(r, text)});
  add_tree_node(r.tree, std::nullopt, ContentLayer::Body, make_text_item("text", text, std::nullopt));
}

// The flat heading sits one level deeper than the tree item: tree level 1 becomes flat level 2.
// That leaves flat level 1 to the calendar title written by render_calendar_header.
void heading(CalendarRenderer& r, const std::string& text, std::uint8_t tree_level) {
  push_node(r.document, node::Heading{flat_text(r, text), static_cast<std::uint8_t>(tree_level + 1)});
  add_tree_node(r.tree, std::nullopt, ContentLayer::Body, make_text_item("section_header", text, tree_level));
}

// The preferred property wins only with a non-empty first value; an empty one falls through to the
// other name. With neither property present the result is an empty string, which callers treat as
// nothing to show.
std::string first_nonempty_value(const CalendarComponent& c, std::string_view preferred, std::string_view other) {
  if (const auto* p = c.property(preferred); p && !p->values.empty() && !p->first_value().empty())
    return p->first_value();
  if (const auto* p = c.property(other)) return p->first_value();
  return {};
}

// Expects upper case, which render_calendar_header ensures before the call. An unlisted method is
// still worded, by enum_words: "X-NOTE" becomes "X note".
std::string method_word(const std::string& m) {
  if (m == "REQUEST") return "Invitation";
  if (m == "REPLY") return "Reply";
  if (m == "ADD") return "Added occurrences";
  if (m == "CANCEL") return "Cancellation";
  if (m == "REFRESH") return "Refresh request";
  if (m == "COUNTER") return "Counter-proposal";
  if (m == "DECLINECOUNTER") return "Declined counter-proposal";
  return enum_words(m);
}

// Gives one line per period, so a property with three values gives three lines with the same
// leading word. For example 20240101T090000Z/PT3H without a type becomes "Busy: 2024-01-01 09:00
// UTC for 3 hours".
std::vector<std::string> freebusy_period_lines(const CalendarComponent& c) {
  std::vector<std::string> lines;
  for (const auto& p : c.properties) {
    if (p.name != "FREEBUSY") continue;
    std::string type;
    if (const auto* t = p.param("FBTYPE")) type = unicode_upper(t->value);
    // A missing type and an empty one both count as BUSY.
    if (type.empty()) type = "BUSY";
    std::string word = type == "FREE"               ? "Free"
                       : type == "BUSY"             ? "Busy"
                       : type == "BUSY-UNAVAILABLE" ? "Unavailable"
                       : type == "BUSY-TENTATIVE"   ? "Tentative"
                                                    : enum_words(type);
    for (const auto& v : p.values) lines.push_back(word + ": " + period_text(v, std::nullopt));
  }
  return lines;
}

// A guess used only to reserve memory, so a wrong figure costs a reallocation or some spare room,
// not a wrong document. Roots start at depth 0 and the recursion stops at depth 2, which counts a
// calendar, its events and their direct children.
std::size_t planned_items(const CalendarComponent& c, std::size_t depth) {
  std::size_t n = c.properties.size() + 6;
  if (depth < 2)
    for (const auto& sub : c.components) n += planned_items(sub, depth + 1);
  return n;
}

}  // namespace

// Splits at blank lines only, so a single line break stays inside its paragraph: "a\n\nb\nc" gives
// "a" and "b\nc". Pieces are trimmed and empty ones dropped, so blank text gives an empty list.
std::vector<std::string> split_paragraphs(std::string_view text) {
  std::string_view t = base::trim_unicode_space(text);
  std::vector<std::string> out;
  std::size_t pos = 0;
  auto take = [&](std::string_view piece) {
    std::string_view p = base::trim_unicode_space(piece);
    if (!p.empty()) out.emplace_back(p);
  };
  // The subject's UTF-8 is checked once: a check on every search made long bodies quadratic.
  const bool checked = base::Regex::is_valid_subject(t);
  bool limit_hit = false;
  // A match covers at least two line breaks, so pos moves forward on each pass and the loop ends.
  // The text after the last separator is taken below the loop.
  while (pos <= t.size()) {
    auto m = checked ? blank_line_pattern().find(t, pos, limit_hit, true) : blank_line_pattern().find(t, pos);
    if (!m) break;
    take(t.substr(pos, m->begin() - pos));
    pos = m->end();
  }
  if (pos <= t.size()) take(t.substr(pos));
  return out;
}

// Writes a heading one level below the component's, then the lines as a list. An empty list
// returns before the heading, so no title stands without items.
void add_titled_list(CalendarRenderer& r, std::string_view title, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::uint8_t level = static_cast<std::uint8_t>(r.base_level + 1);
  heading(r, std::string(title), level);
  item::Group group;
  group.label = "list";
  group.name = unicode_lower(title);
  // In the tree the items hang under this group, so its index is needed before the loop starts.
  NodeIndex parent = add_tree_node(r.tree, std::nullopt, ContentLayer::Body, group);
  bool first = true;
  for (const auto& line : lines) {
    node::ListItem li;
    li.text = flat_text(r, line);
    // Flat nodes have no group above them, so this flag on the first item is what separates one
    // list from the one before it.
    li.starts_new_list = first;
    first = false;
    push_node(r.document, std::move(li));
    item::Text t = make_text_item("list_item", line, std::nullopt);
    t.marker = ListMarker{"", false};
    add_tree_node(r.tree, parent, ContentLayer::Body, std::move(t));
  }
}

void render_calendar_header(CalendarRenderer& r, const CalendarComponent& calendar) {
  std::string name = collapse_spaces(first_nonempty_value(calendar, "X-WR-CALNAME", "NAME"));
  if (!name.empty()) {
    // The name is a real title only when the renderer was set up for that; otherwise it is an
    // ordinary labelled line, so that it does not compete with another title.
    if (r.title_from_name) {
      push_node(r.document, node::Heading{flat_text(r, name), 1});
      add_tree_node(r.tree, std::nullopt, ContentLayer::Body, make_text_item("title", name, std::nullopt));
    } else {
      text_line(r, "Calendar name: " + name);
    }
  }
  for (const auto& para : split_paragraphs(first_nonempty_value(calendar, "X-WR-CALDESC", "DESCRIPTION")))
    text_line(r, para);
  if (const auto* m = calendar.property("METHOD")) {
    std::string method = unicode_upper(base::trim_unicode_space(m->first_value()));
    // PUBLISH gets no line, just like a missing or blank method.
    if (!method.empty() && method != "PUBLISH") text_line(r, "Message type: " + method_word(method));
  }
  // Only direct children of an event kind are rendered; other components in the calendar are
  // passed over.
  for (const auto& sub : calendar.components)
    if (is_calendar_event_kind(sub.name)) render_calendar_component(r, sub);
}

// Writes heading, detail lines, description and lists in that order, and the flat nodes and the
// tree both follow it. Each helper adds to both sides, so new content should go through them to
// keep the two in step.
void render_calendar_component(CalendarRenderer& r, const CalendarComponent& c) {
  std::string title;
  if (const auto* s = c.property("SUMMARY")) title = collapse_spaces(s->first_value());
  // Tested after the spaces are collapsed, so a summary of blanks also gets the substitute title.
  // A kind not named here is titled "Free/busy".
  if (title.empty())
    title = c.name == "VTODO"      ? "Untitled task"
            : c.name == "VJOURNAL" ? "Untitled journal entry"
            : c.name == "VEVENT"   ? "Untitled event"
                                   : "Free/busy";
  heading(r, title, r.base_level);
  for (const auto& line : component_detail_lines(c)) text_line(r, line);
  // Walks all properties instead of asking for one by name, because a component may carry several
  // descriptions and each is shown.
  for (const auto& p : c.properties)
    if (p.name == "DESCRIPTION")
      for (const auto& para : split_paragraphs(p.first_value())) text_line(r, para);
  if (c.name == "VFREEBUSY") add_titled_list(r, "Free/busy periods", freebusy_period_lines(c));
  add_titled_list(r, "Attendees", attendee_lines(c));
  add_titled_list(r, "Reminders", reminder_lines(c));
  add_titled_list(r, "Attachments", attachment_lines(c));
}

// Decodes, parses, checks that something can be shown, then renders. A decoding failure is handed
// on unchanged, and text without a calendar or event component at the top level is a parse error,
// not an empty document.
ReaderOutcome calendar_convert(const ConvertSource& source) {
  std::optional<std::string_view> label;
  if (source.encoding) label = *source.encoding;
  auto text = decode_calendar_text(source.data(), label);
  if (!text) return std::unexpected(text.error());
  std::vector<CalendarComponent> roots = parse_calendar(text->text());
  bool any = false;
  for (const auto& root : roots) any = any || root.name == "VCALENDAR" || is_calendar_event_kind(root.name);
  if (!any)
    return std::unexpected(ConvertError::parse(
        "The document holds no calendar component (BEGIN:VCALENDAR or BEGIN:VEVENT, VTODO, VJOURNAL, VFREEBUSY)."));
  VellithDocument doc = new_document(source.name);
  CalendarRenderer r{doc, ItemTree{}, true, false, 1};
  // About one item per property and a few per component: reserving them up front saves moving
  // every tree node (a large record) each time the arena grows on a big calendar.
  std::size_t estimate = 0;
  for (const auto& root : roots) estimate += planned_items(root, 0);
  r.tree.nodes.reserve(estimate);
  doc.nodes.reserve(estimate);
  for (const auto& root : roots) {
    // An event kind may also stand at the top level without a calendar around it, and is then
    // rendered directly.
    if (root.name == "VCALENDAR")
      render_calendar_header(r, root);
    else if (is_calendar_event_kind(root.name))
      render_calendar_component(r, root);
  }
  // The tree is built inside the renderer, so it has to be moved into the document after the last
  // render call.
  doc.tree = std::move(r.tree);
  return doc;
}

ReaderOutcome route_calendar(ReaderContext& c) { return calendar_convert(c.source); }

}  // namespace vellith
