// The e-mail reader's entry: header block, section order, attachments.
#include "vellith/backend/mail/email.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith {

namespace detail_mail {
// Defined in bodies.cpp: appends the body nodes and gives the body's paragraphs.
std::vector<std::string> append_bodies(VellithDocument& doc, const EmailOptions& options,
                                       const mail::MimeMessage& message, const std::optional<MsgMime>& msg,
                                       std::string_view source_bytes,
                                       const std::vector<CalendarPart>& kept_calendar_parts);
}  // namespace detail_mail

std::string collapse_whitespace(std::string_view text) { return collapse_spaces(text); }

// A name with one of these characters would be misread in an address list, so `Doe, Jane` becomes
// `"Doe, Jane"`. Quotes and backslashes inside get a backslash; other names stay bare.
std::string quote_mime_phrase(std::string_view text) {
  if (text.find_first_of("\"\\(),:;<>@[]") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Gives "name <address>", or the bare address if the name is missing or blank. A name without an
// address gives nothing; header_block has a separate fallback for such a sender.
std::optional<std::string> format_email_address(const mail::Mailbox& a) {
  std::optional<std::string> name;
  if (a.name) {
    std::string n = collapse_whitespace(*a.name);
    if (!n.empty()) name = std::move(n);
  }
  std::optional<std::string> address;
  if (a.address) address = std::string(base::trim_unicode_space(*a.address));
  if (!name) {
    if (address && !address->empty()) return address;
    return std::nullopt;
  }
  if (address && !address->empty()) return quote_mime_phrase(*name) + " <" + *address + ">";
  return std::nullopt;
}

// A part without a content type counts as "plain", while a type without a subtype gives an empty
// string and so matches neither "plain" nor "html".
std::string mime_subtype(const mail::MimePart& part) {
  if (!part.content_type) return "plain";
  return base::ascii_lower(part.content_type->subtype.value_or(""));
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower_ascii_trimmed(std::string_view v) { return base::ascii_lower(base::trim_unicode_space(v)); }

const std::string* file_name_of(const mail::MimePart& part) {
  if (part.disposition)
    if (const auto* f = part.disposition->param("filename")) return f;
  if (part.content_type)
    if (const auto* n = part.content_type->param("name")) return n;
  return nullptr;
}

}  // namespace

// Gives the value trimmed and in lower case, so callers can compare it with words such as
// "flowed". The plain parameter comes first, then the extended form with a trailing "*":
// "utf-8''flow%65d" loses the part up to the second quote mark and its %65 becomes "e", giving
// "flowed". A missing parameter gives an empty string.
std::string content_type_param(const mail::MimePart& part, std::string_view name) {
  if (!part.content_type) return {};
  if (const auto* v = part.content_type->param(name)) return lower_ascii_trimmed(*v);
  if (const auto* v = part.content_type->param(std::string(name) + "*")) {
    std::string_view value = *v;
    std::size_t first = value.find('\'');
    std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    // With fewer than two quote marks there is no charset and language prefix to cut, so the whole
    // value is decoded.
    if (second != std::string_view::npos) value = value.substr(second + 1);
    std::string bytes;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%' && i + 2 < value.size()) {
        int hi = hex_value(value[i + 1]);
        int lo = hex_value(value[i + 2]);
        if (hi >= 0 && lo >= 0) {
          bytes.push_back(static_cast<char>(hi * 16 + lo));
          i += 2;
          continue;
        }
      }
      // A "%" without two hex digits after it is kept as an ordinary character.
      bytes.push_back(value[i]);
    }
    return lower_ascii_trimmed(base::utf8::replace_invalid(bytes));
  }
  return {};
}

// A non-empty file name settles it. Otherwise the subtype and content id decide, so an unnamed
// image with a content id is an attachment, and one without an id is so only if its disposition
// says "attachment". append_bodies uses this same test to pick body parts, so a change here also
// moves text between body and attachment list.
bool is_attachment_part(const mail::MimePart& part) {
  const std::string* filename = part.disposition ? part.disposition->param("filename") : nullptr;
  if (filename) {
    // An empty "filename" does not lead on to the content type's "name"; the part goes to the
    // rules below.
    if (!filename->empty()) return true;
  } else if (part.content_type) {
    if (const auto* n = part.content_type->param("name"); n && !n->empty()) return true;
  }
  std::string s = mime_subtype(part);
  bool has_id = part.content_id.has_value();
  // Parts with no content id, RTF aside, and HTML or plain parts with one need an explicit
  // "attachment" disposition. What remains, RTF without an id or another subtype with one, counts
  // as an attachment without it.
  if ((!has_id && s != "rtf") || (has_id && (s == "html" || s == "plain")))
    return part.disposition && base::ascii_lower(part.disposition->type) == "attachment";
  return true;
}

std::vector<std::string> attachment_labels(const mail::MimeMessage& message) {
  std::vector<std::string> labels;
  std::size_t n = 0;
  for (std::size_t i : message.attachments) {
    const auto& part = message.parts[i];
    if (!is_attachment_part(part)) continue;
    // The number counts named attachments as well, so an unnamed part after one named file is
    // called "attachment-2".
    ++n;
    const std::string* f = file_name_of(part);
    std::string name = f ? collapse_whitespace(*f) : std::string();
    if (name.empty()) name = fmt::format("attachment-{}", n);
    if (part.content_type) {
      std::string type = part.content_type->subtype ? part.content_type->type + "/" + *part.content_type->subtype
                                                    : part.content_type->type;
      labels.push_back(name + " (" + collapse_whitespace(type) + ")");
    } else {
      labels.push_back(name);
    }
  }
  return labels;
}

namespace {

// Adds the subject as a level 1 heading, then From, To, Cc and Date as paragraphs, leaving out
// blank ones. The text is escaped here because the nodes hold Markdown.
void header_block(VellithDocument& doc, const mail::MimeMessage& m, const std::optional<MsgMime>& msg) {
  if (m.subject)
    if (std::string s = collapse_whitespace(*m.subject); !s.empty())
      push_node(doc, node::Heading{escape_markdown_text(s), 1});
  // The entries hold references into the message, so the lists are not copied and the array must
  // not outlive `m`.
  struct Header {
    const std::optional<std::vector<mail::Mailbox>>& list;
    std::string_view label;
  } headers[] = {{m.from, "From"}, {m.to, "To"}, {m.cc, "Cc"}};
  for (const auto& h : headers) {
    std::vector<std::string> shown;
    if (h.list)
      for (const auto& a : *h.list)
        if (auto t = format_email_address(a)) shown.push_back(std::move(*t));
    std::string joined = fmt::format("{}", fmt::join(shown, ", "));
    // A sender known only by name yields no formatted address, so the name kept in `msg` is shown
    // instead.
    if (h.label == "From" && joined.empty() && msg && msg->sender_by_name_only) joined = *msg->sender_by_name_only;
    if (!joined.empty()) push_node(doc, node::Paragraph{escape_markdown_text(fmt::format("{}: {}", h.label, joined))});
  }
  if (m.date) {
    std::string date = *m.date;
    std::string fixed;
    for (char c : date) {
      // Writes the UTC mark as an offset: "10:00:00Z" becomes "10:00:00+00:00".
      if (c == 'Z')
        fixed += "+00:00";
      else
        fixed.push_back(c);
    }
    push_node(doc, node::Paragraph{escape_markdown_text("Date: " + fixed)});
  }
}

}  // namespace

// The order of steps matters. Calendars are selected before the body is built, because
// append_bodies must know which calendar texts to leave out, and they are rendered after it,
// because their descriptions are compared with the body's paragraphs. A message that cannot be
// parsed is the one case that returns an error here.
ReaderOutcome email_convert(const EmailOptions& options, const ConvertSource& source) {
  std::string_view bytes = source.data();
  std::optional<MsgMime> msg;
  // The explicit length of 8 compares the full prefix, and the size test keeps shorter input out.
  // If the conversion gives nothing, `msg` stays empty and the bytes are parsed as an ordinary
  // message.
  if (bytes.size() > 7 && bytes.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
    msg = msg_file_to_mime(bytes);
  auto message = mail::parse_mime_message(msg ? std::string_view(msg->mime_text) : bytes);
  if (!message) return std::unexpected(ConvertError::parse("email: could not parse message"));
  VellithDocument doc = new_document(source.name);
  header_block(doc, *message, msg);
  CalendarSelection calendar;
  if (options.email_calendar_parts) calendar = select_calendar_components(find_calendar_parts(*message));
  std::vector<std::string> body = detail_mail::append_bodies(doc, options, *message, msg, bytes, calendar.kept);
  if (!calendar.selected.empty())
    for (auto& n : render_email_calendar(calendar.selected, body)) push_node(doc, std::move(n));
  if (options.email_list_attachments) {
    // A converted message brings its own labels, so the parsed parts are used only when there is
    // no `msg`.
    std::vector<std::string> labels = msg ? msg->attachment_labels : attachment_labels(*message);
    if (!labels.empty()) {
      push_node(doc, node::Heading{escape_markdown_text("Attachments"), 3});
      bool first = true;
      for (const auto& label : labels) {
        node::ListItem li;
        li.text = escape_markdown_text(label);
        // Only the first label opens a list; the others join it.
        li.starts_new_list = first;
        first = false;
        push_node(doc, std::move(li));
      }
    }
  }
  return doc;
}

ReaderOutcome route_email(ReaderContext& c) {
  // The values are matched by position, so their order must follow the field order of
  // EmailOptions.
  EmailOptions o{image_limits(c.options), c.options.reader_switches.email_a, c.options.reader_switches.email_b};
  return email_convert(o, c.source);
}

}  // namespace vellith
