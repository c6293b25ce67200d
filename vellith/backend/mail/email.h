// E-mail messages (and Outlook message files, rewritten as MIME text first): the subject as
// title, the From, To, Cc and Date lines, the body (the HTML reader's nodes when it carries an
// inline picture, else paragraphs), the calendar parts and the optional attachment list.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/calendar/calendar.h"
#include "vellith/backend/mail/mime_view.h"
#include "vellith/backend/registry.h"
#include "vellith/options.h"

namespace vellith {

struct EmailOptions {
  ImageLimits image_limits;
  bool email_list_attachments = false;
  bool email_calendar_parts = true;
};

ReaderOutcome email_convert(const EmailOptions& options, const ConvertSource& source);
ReaderOutcome route_email(ReaderContext& c);

// ---- Outlook message files -----------------------------------------------------------------

struct MsgMime {
  std::string mime_text;
  std::vector<std::string> attachment_labels;
  std::optional<Bytes> html_body;
  std::optional<std::string> sender_by_name_only;
};

struct MsgAttachment {
  std::optional<std::string> name, mime_type;
  std::optional<Bytes> data;
  std::optional<std::string> content_id;
  std::uint32_t attach_method = 1;
  bool is_inline = false;
};

std::optional<MsgMime> msg_file_to_mime(std::string_view bytes);
std::optional<std::vector<MsgAttachment>> msg_attachments(std::string_view bytes);
// The date line of a FILETIME ("Thu, 1 Jan 1970 00:00:00 +0000").
std::string filetime_date_text(std::uint64_t filetime);
std::optional<std::string> codepage_encoding(std::uint32_t code_page);
std::optional<std::string> format_mailbox(std::optional<std::string_view> name,
                                          std::optional<std::string_view> address);
// A header value made safe for one header line: controls become spaces, and a value with
// characters outside ASCII becomes RFC 2047 encoded words.
std::string header_value(std::string_view value);

// ---- shared text rules ---------------------------------------------------------------------

std::string collapse_whitespace(std::string_view text);
std::string quote_mime_phrase(std::string_view text);
std::optional<std::string> format_email_address(const mail::Mailbox& address);
std::string mime_subtype(const mail::MimePart& part);
std::string content_type_param(const mail::MimePart& part, std::string_view name);
bool is_attachment_part(const mail::MimePart& part);
std::vector<std::string> attachment_labels(const mail::MimeMessage& message);

// ---- bodies --------------------------------------------------------------------------------

std::vector<std::string> split_email_paragraphs(std::string_view text);
enum class FlowMode : std::uint8_t { fixed, flowed, flowed_delsp };
std::string unflow_text(std::string_view text, bool delete_spaces);
std::optional<PictureImage> picture_from_attachment(std::string mime_type, Bytes bytes);

// ---- calendar parts ------------------------------------------------------------------------

using CalendarPart = std::vector<CalendarComponent>;
struct CalendarSelection {
  std::vector<CalendarPart> kept;
  std::vector<CalendarComponent> selected;
};
std::vector<CalendarPart> find_calendar_parts(const mail::MimeMessage& message);
CalendarSelection select_calendar_components(const std::vector<CalendarPart>& parts);
bool matches_calendar_part(std::string_view text, const std::vector<CalendarPart>& kept);
// A DESCRIPTION is left out when it is empty or, white space collapsed, equals one body paragraph
// or a run of consecutive ones: a description that only occurs inside a paragraph stays.
std::vector<CalendarComponent> drop_body_descriptions(const std::vector<CalendarComponent>& components,
                                                      const std::vector<std::string>& body_paragraphs);
std::vector<DocNode> render_email_calendar(const std::vector<CalendarComponent>& selected,
                                           const std::vector<std::string>& body_paragraphs);

}  // namespace vellith
