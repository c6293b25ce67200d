// A parsed e-mail message as plain records: the part list in message order (the message's own
// entity first), the headers the reader shows, and the body lists of the JMAP body-structure
// rule (RFC 8621, section 4.1.4). GMime parses; nothing of it leaks past this header.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellith::mail {

struct MimeParams {
  std::string type;  // main type of a content type, or the disposition type
  std::optional<std::string> subtype;
  std::vector<std::pair<std::string, std::string>> params;  // as written; names compared ASCII-case-insensitively
  const std::string* param(std::string_view name) const;
};

enum class BodyKind : std::uint8_t { text, html, bytes, inline_bytes, message, multipart };
enum class TransferEncoding : std::uint8_t { none, quoted_printable, base64 };

struct MimePart {
  std::optional<MimeParams> content_type;
  std::optional<MimeParams> disposition;
  std::optional<std::string> content_id;
  BodyKind kind = BodyKind::bytes;
  std::string text;   // text and HTML parts: the body as UTF-8
  std::string bytes;  // byte parts: decoded bytes; nested messages: their raw bytes
  std::string raw;    // the body as written in the message (still transfer-encoded)
  TransferEncoding encoding = TransferEncoding::none;
  std::vector<std::size_t> children;  // multipart: positions of the direct child parts
};

struct Mailbox {
  std::optional<std::string> name;
  std::optional<std::string> address;
};

struct MimeMessage {
  std::vector<MimePart> parts;
  std::optional<std::string> subject;
  // Absent when the header is absent; groups are flattened into their addresses.
  std::optional<std::vector<Mailbox>> from, to, cc;
  std::optional<std::string> date;  // RFC 3339 with the offset written in the message
  std::vector<std::string> html_bodies;
  std::vector<std::size_t> attachments;
};

// Nothing when the parser gives no message.
std::optional<MimeMessage> parse_mime_message(std::string_view bytes);

// The transfer decoders of the parser; none when the decoder gives nothing.
std::optional<std::string> decode_transfer(std::string_view raw, TransferEncoding encoding);

// A plain text as HTML: "&", "<" and ">" escaped, paragraphs at blank lines, "<br/>" at single
// line breaks.
std::string text_to_html(std::string_view text);

}  // namespace vellith::mail
