// Calendar parts of messages: found by type or file name, read with the calendar reader, each
// invitation shown once across the message, and rendered as a "Calendar" section after the
// body without a description the body already shows.
#include <cstdio>
#include <set>
#include <tuple>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "vellith/backend/mail/email.h"

namespace vellith {

namespace {

using Key = std::tuple<std::string, std::string, std::string>;

// Tells whether this entry is new, and records it in `seen` if so. The key is UID, RECURRENCE-ID
// and SEQUENCE, so the same UID with SEQUENCE 0 and then 1 counts as two entries. An entry without
// a usable UID cannot be compared and is reported as new each time.
bool first_calendar_occurrence(const std::vector<CalendarProperty>& properties, std::set<Key>& seen) {
  auto first = [&](std::string_view name) -> const CalendarProperty* {
    for (const auto& p : properties)
      if (p.name == name) return &p;
    return nullptr;
  };
  const auto* uid = first("UID");
  if (!uid || uid->values.empty() || !base::has_non_space(uid->first_value())) return true;
  // A missing property and a blank one both become "", so they give the same key.
  auto trimmed = [&](std::string_view name) {
    const auto* p = first(name);
    return p && !p->values.empty() ? std::string(base::trim_unicode_space(p->first_value())) : std::string();
  };
  Key key{std::string(base::trim_unicode_space(uid->first_value())), trimmed("RECURRENCE-ID"), trimmed("SEQUENCE")};
  return seen.insert(std::move(key)).second;
}

// Looks only at the part after the last slash or backslash. "a.ICS" gives "ics", while ".ics" has
// no extension because its only dot comes first. "a." gives an empty extension, which is not the
// same as none.
std::optional<std::string> extension_of_name(std::string_view name) {
  std::size_t slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || (dot == 0 && last.find('.', 1) == std::string_view::npos)) return std::nullopt;
  return base::ascii_lower(last.substr(dot + 1));
}

// The declared type is trusted only for parts with content of their own, but a calendar file name
// counts for any kind of part. This finds calendars sent under a general type.
bool is_calendar_part(const mail::MimePart& p) {
  bool content_kind = p.kind == mail::BodyKind::text || p.kind == mail::BodyKind::html ||
                      p.kind == mail::BodyKind::bytes || p.kind == mail::BodyKind::inline_bytes;
  if (content_kind && p.content_type) {
    std::string type = base::ascii_lower(p.content_type->type + "/" + p.content_type->subtype.value_or(""));
    if (type == "text/calendar" || type == "application/ics") return true;
  }
  // A disposition "filename" decides even when it is empty. The content type's "name" is read only
  // if there is none.
  const std::string* name = p.disposition ? p.disposition->param("filename") : nullptr;
  if (!name && p.content_type) name = p.content_type->param("name");
  if (!name) return false;
  auto ext = extension_of_name(*name);
  return ext && (*ext == "icalendar" || *ext == "ical" || *ext == "ics" || *ext == "ifb");
}

// Gives nothing for a part that cannot be decoded, with a note on stderr, and for one that decodes
// but has neither a VCALENDAR nor an event kind among its roots. One bad part therefore does not
// stop the message from being read.
std::optional<CalendarPart> read_calendar_part(std::string_view bytes, std::optional<std::string_view> label) {
  auto text = decode_calendar_text(bytes, label);
  if (!text) {
    std::fprintf(stderr, "vellith: skipped a calendar part that cannot be decoded: %s\n", text.error().text.c_str());
    return std::nullopt;
  }
  CalendarPart roots = parse_calendar(text->text());
  for (const auto& r : roots)
    if (r.name == "VCALENDAR" || is_calendar_event_kind(r.name)) return roots;
  return std::nullopt;
}

}  // namespace

std::vector<CalendarPart> find_calendar_parts(const mail::MimeMessage& message) {
  std::vector<CalendarPart> out;
  for (const auto& p : message.parts) {
    if (!is_calendar_part(p)) continue;
    std::string bytes;
    if (p.kind == mail::BodyKind::multipart) continue;  // a multipart has no body of its own
    // Apart from embedded messages, the raw content is decoded again from its transfer encoding,
    // so that decode_calendar_text gets the bytes together with the charset label. If the transfer
    // decoding fails, the raw content is used as it is.
    if (p.kind == mail::BodyKind::message)
      bytes = p.bytes;
    else
      bytes = mail::decode_transfer(p.raw, p.encoding).value_or(p.raw);
    std::optional<std::string_view> label;
    if (p.content_type)
      if (const auto* c = p.content_type->param("charset")) label = *c;
    if (auto part = read_calendar_part(bytes, label)) out.push_back(std::move(*part));
  }
  return out;
}

// `seen` is shared by all parts, so an invitation sent both as a body alternative and as an
// attached file is selected once, from the earlier part. `selected` is what gets rendered; `kept`
// lists the whole parts that supplied something.
CalendarSelection select_calendar_components(const std::vector<CalendarPart>& parts) {
  CalendarSelection out;
  std::set<Key> seen;
  for (const auto& part : parts) {
    std::vector<CalendarComponent> selected;
    for (const auto& root : part) {
      if (is_calendar_event_kind(root.name)) {
        if (first_calendar_occurrence(root.properties, seen)) selected.push_back(root);
        continue;
      }
      if (root.name != "VCALENDAR") continue;
      bool has_events = false;
      for (const auto& sub : root.components) has_events = has_events || is_calendar_event_kind(sub.name);
      if (has_events) {
        // The copy starts without components and takes over the non-event ones as they are, plus
        // each event not met before.
        CalendarComponent copy{root.name, root.properties, {}};
        bool kept_event = false;
        for (const auto& sub : root.components) {
          if (!is_calendar_event_kind(sub.name)) {
            copy.components.push_back(sub);
          } else if (first_calendar_occurrence(sub.properties, seen)) {
            copy.components.push_back(sub);
            kept_event = true;
          }
        }
        // If all its events were repeats, the calendar is dropped together with its other
        // components, or an empty calendar header would be shown.
        if (kept_event) selected.push_back(std::move(copy));
        continue;
      }
      // A calendar without events is worth showing only if it has a name or description. The break
      // keeps it from being added once for each property that matches.
      for (std::string_view name : {"X-WR-CALNAME", "NAME", "X-WR-CALDESC", "DESCRIPTION"})
        if (const auto* p = root.property(name); p && base::has_non_space(p->first_value())) {
          selected.push_back(root);
          break;
        }
    }
    if (selected.empty()) continue;
    // The unreduced part is stored because matches_calendar_part compares complete parsed parts; a
    // copy with events removed would no longer equal its source text.
    out.kept.push_back(part);
    for (auto& c : selected) out.selected.push_back(std::move(c));
  }
  return out;
}

// Compares parsed components, not characters, so a different folding of long lines does not hide a
// match.
bool matches_calendar_part(std::string_view text, const std::vector<CalendarPart>& kept) {
  CalendarPart roots = parse_calendar(unfold_calendar_text(text));
  for (const auto& part : kept)
    if (part == roots) return true;
  return false;
}

namespace {

// True when `wanted` is the collapsed text of one paragraph or of consecutive paragraphs.
bool equals_paragraph_run(const std::string& wanted, const std::vector<std::string>& paragraphs) {
  // An empty description counts as already shown, so it is dropped too.
  if (wanted.empty()) return true;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    std::string run;
    // Joins paragraphs from `i` on with single spaces until the run equals the wanted text or
    // stops being its prefix. With "x", "a", "b c" and wanted "a b c", the run from "a" grows to
    // "a b c" and matches. A match must start and end at paragraph edges, and both sides must
    // already have their spaces collapsed.
    for (std::size_t j = i; j < paragraphs.size() && run.size() <= wanted.size(); ++j) {
      if (!paragraphs[j].empty()) run += (run.empty() ? "" : " ") + paragraphs[j];
      if (run == wanted) return true;
      if (!wanted.starts_with(run)) break;
    }
  }
  return false;
}

// Removes repeated descriptions from events only. A VCALENDAR keeps its own properties and passes
// its components through this method again; an event's nested components stay as they are.
std::vector<CalendarComponent> drop_descriptions(const std::vector<CalendarComponent>& components,
                                                 const std::vector<std::string>& paragraphs) {
  std::vector<CalendarComponent> out;
  for (const auto& c : components) {
    if (is_calendar_event_kind(c.name)) {
      CalendarComponent copy{c.name, {}, c.components};
      for (const auto& p : c.properties) {
        if (p.name == "DESCRIPTION" && equals_paragraph_run(collapse_spaces(p.first_value()), paragraphs)) continue;
        copy.properties.push_back(p);
      }
      out.push_back(std::move(copy));
    } else if (c.name == "VCALENDAR") {
      out.push_back(CalendarComponent{c.name, c.properties, drop_descriptions(c.components, paragraphs)});
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::vector<CalendarComponent> drop_body_descriptions(const std::vector<CalendarComponent>& components,
                                                      const std::vector<std::string>& body_paragraphs) {
  std::vector<std::string> collapsed;
  for (const auto& p : body_paragraphs) collapsed.push_back(collapse_spaces(p));
  return drop_descriptions(components, collapsed);
}

// Builds the section in a temporary document and hands back its nodes, which email_convert appends
// after the body. The heading is added twice, as a node and as an entry in the renderer's item
// tree, so both must change together.
std::vector<DocNode> render_email_calendar(const std::vector<CalendarComponent>& selected,
                                           const std::vector<std::string>& body_paragraphs) {
  std::vector<CalendarComponent> prepared = drop_body_descriptions(selected, body_paragraphs);
  VellithDocument temp = new_document("calendar");
  CalendarRenderer r{temp, ItemTree{}, false, true, 3};
  push_node(temp, node::Heading{escape_markdown_text("Calendar"), 3});
  item::Text heading;
  heading.label = "section_header";
  heading.text = "Calendar";
  heading.level = 2;
  add_tree_node(r.tree, std::nullopt, ContentLayer::Body, std::move(heading));
  for (const auto& c : prepared) {
    if (c.name == "VCALENDAR")
      render_calendar_header(r, c);
    else if (is_calendar_event_kind(c.name))
      render_calendar_component(r, c);
  }
  return std::move(temp.nodes);
}

}  // namespace vellith
