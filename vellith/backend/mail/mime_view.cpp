// GMime behind the plain records of mime_view.h.
#include "vellith/backend/mail/mime_view.h"

#include <fmt/format.h>
#include <gmime/gmime.h>

#include <cstdio>
#include <mutex>

#include "base/ascii.h"
#include "base/utf8.h"

namespace vellith::mail {

// The first parameter with a matching name wins when a name is repeated. The pointer aims into
// params, so it is good until that vector changes or is destroyed.
const std::string* MimeParams::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (base::iequals_ascii(k, name)) return &v;
  return nullptr;
}

namespace {

// Nesting beyond this is no message a mail program writes; deeper parts are left out.
constexpr int kMaxPartDepth = 64;

// Copies the whole stream whatever its current position, since the reset rewinds it first. The
// byte array belongs to the memory stream, so its bytes go into the string before the unref.
std::string stream_bytes(GMimeStream* s) {
  GMimeStream* mem = g_mime_stream_mem_new();
  g_mime_stream_reset(s);
  g_mime_stream_write_to_stream(s, mem);
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  std::string out(reinterpret_cast<const char*>(arr->data), arr->len);
  g_object_unref(mem);
  return out;
}

void read_params(GMimeParamList* list, MimeParams& out) {
  if (!list) return;
  int n = g_mime_param_list_length(list);
  for (int i = 0; i < n; ++i) {
    GMimeParam* p = g_mime_param_list_get_parameter_at(list, i);
    const char* name = g_mime_param_get_name(p);
    const char* value = g_mime_param_get_value(p);
    out.params.emplace_back(name ? name : "", value ? base::utf8::replace_invalid(value) : "");
  }
}

// Flattens the GMime object tree into one vector in which a multipart refers to its children by
// index. Indexes stay valid while the vector grows, which references into it would not.
struct Walker {
  std::vector<MimePart>& parts;
  bool cut = false;  // parts below the nesting limit were left out

  // Claims its slot before it descends, so a parent stands ahead of its children: a multipart with
  // two text parts gets index 0 and children 1 and 2. The record is built in the local p, because
  // the recursion can reallocate parts.
  std::size_t add(GMimeObject* o, int depth) {
    std::size_t index = parts.size();
    parts.emplace_back();
    MimePart p;
    if (g_mime_object_get_header(o, "Content-Type")) {
      if (GMimeContentType* ct = g_mime_object_get_content_type(o)) {
        MimeParams t;
        const char* mt = g_mime_content_type_get_media_type(ct);
        const char* st = g_mime_content_type_get_media_subtype(ct);
        t.type = mt ? mt : "";
        if (st && *st) t.subtype = st;
        read_params(g_mime_content_type_get_parameters(ct), t);
        p.content_type = std::move(t);
      }
    }
    if (g_mime_object_get_header(o, "Content-Disposition")) {
      if (GMimeContentDisposition* cd = g_mime_object_get_content_disposition(o)) {
        MimeParams d;
        const char* type = g_mime_content_disposition_get_disposition(cd);
        d.type = type ? type : "";
        read_params(g_mime_content_disposition_get_parameters(cd), d);
        p.disposition = std::move(d);
      }
    }
    if (const char* id = g_mime_object_get_content_id(o)) p.content_id = base::utf8::replace_invalid(id);

    if (GMIME_IS_MULTIPART(o)) {
      p.kind = BodyKind::multipart;
      // Stored before the descent, because the loop adds child indexes to the stored record;
      // moving p in afterwards would wipe them.
      parts[index] = std::move(p);
      // The top entity has depth 0. A multipart at depth 64 is still listed, but without children,
      // and cut lets the caller report it.
      if (depth >= kMaxPartDepth) {
        cut = true;
      } else {
        int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
        for (int i = 0; i < n; ++i) {
          // The index goes into a local first: add can reallocate parts, so parts[index] must be
          // looked up after it returns.
          std::size_t child = add(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), depth + 1);
          parts[index].children.push_back(child);
        }
      }
      return index;
    }
    if (GMIME_IS_MESSAGE_PART(o)) {
      p.kind = BodyKind::message;
      if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o))) {
        char* s = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
        if (s) {
          p.bytes = s;
          g_free(s);
        }
      }
      parts[index] = std::move(p);
      return index;
    }
    if (GMIME_IS_PART(o)) {
      GMimePart* part = GMIME_PART(o);
      switch (g_mime_part_get_content_encoding(part)) {
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: p.encoding = TransferEncoding::quoted_printable; break;
        case GMIME_CONTENT_ENCODING_BASE64: p.encoding = TransferEncoding::base64; break;
        default: break;
      }
      std::string decoded;
      if (GMimeDataWrapper* content = g_mime_part_get_content(part)) {
        if (GMimeStream* raw = g_mime_data_wrapper_get_stream(content)) p.raw = stream_bytes(raw);
        GMimeStream* mem = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(content, mem);
        GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
        decoded.assign(reinterpret_cast<const char*>(arr->data), arr->len);
        g_object_unref(mem);
      }
      std::string main = p.content_type ? base::ascii_lower(p.content_type->type) : "text";
      std::string sub = p.content_type ? base::ascii_lower(p.content_type->subtype.value_or("")) : "plain";
      if (main == "text") {
        p.kind = sub == "html" ? BodyKind::html : BodyKind::text;
        // GMime converts the text from its declared charset to UTF-8. When it gives no text, the
        // decoded bytes are taken as UTF-8, with invalid sequences replaced.
        char* text = GMIME_IS_TEXT_PART(o) ? g_mime_text_part_get_text(GMIME_TEXT_PART(o)) : nullptr;
        if (text) {
          p.text = base::utf8::replace_invalid(text);
          g_free(text);
        } else {
          p.text = base::utf8::replace_invalid(decoded);
        }
      } else {
        bool is_inline = p.disposition && base::iequals_ascii(p.disposition->type, "inline");
        p.kind = is_inline ? BodyKind::inline_bytes : BodyKind::bytes;
        p.bytes = std::move(decoded);
      }
    }
    parts[index] = std::move(p);
    return index;
  }
};

// Flattens groups in place, so the order of addresses is kept. Groups met at depths 0 to 3 are
// opened and one at depth 4 is dropped, which bounds the recursion.
std::vector<Mailbox> mailboxes(InternetAddressList* list, int depth = 0) {
  std::vector<Mailbox> out;
  if (!list) return out;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      if (depth < 4)
        for (auto& m : mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), depth + 1))
          out.push_back(std::move(m));
      continue;
    }
    Mailbox m;
    if (const char* name = internet_address_get_name(ia)) m.name = base::utf8::replace_invalid(name);
    if (INTERNET_ADDRESS_IS_MAILBOX(ia))
      if (const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)); addr && *addr)
        m.address = base::utf8::replace_invalid(addr);
    out.push_back(std::move(m));
  }
  return out;
}

std::string lower_type(const MimePart& p) {
  if (!p.content_type) return "text/plain";
  return base::ascii_lower(p.content_type->type + "/" + p.content_type->subtype.value_or(""));
}

bool inline_media(const std::string& type) {
  return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
}

bool has_name(const MimePart& p) {
  const std::string* n = p.disposition ? p.disposition->param("filename") : nullptr;
  if (!n && p.content_type) n = p.content_type->param("name");
  return n && !n->empty();
}

// RFC 8621's parseStructure over our part list; a null list pointer stands for the "null" body.
void parse_structure(const std::vector<MimePart>& parts, const std::vector<std::size_t>& list,
                     const std::string& multipart_type, bool in_alternative, std::vector<std::size_t>* html,
                     std::vector<std::size_t>* text, std::vector<std::size_t>& attachments, int depth) {
  // Sizes at entry let the closing step see whether this multipart added to either list. The
  // maximum value stands for a null list and is not compared, since that step needs both lists.
  std::size_t text_length = text ? text->size() : static_cast<std::size_t>(-1);
  std::size_t html_length = html ? html->size() : static_cast<std::size_t>(-1);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const MimePart& part = parts[list[i]];
    std::string type = lower_type(part);
    bool is_multipart = part.kind == BodyKind::multipart;
    // A part belongs to the body when it is not marked as an attachment, has a displayable type,
    // and is first in its multipart or passes the sibling test. In a mixed multipart a second
    // text/plain named notes.txt becomes an attachment while a named image stays in the body; in a
    // related one, a picture after the first part becomes an attachment.
    bool is_inline = !(part.disposition && base::iequals_ascii(part.disposition->type, "attachment")) &&
                     (type == "text/plain" || type == "text/html" || inline_media(type)) &&
                     (i == 0 || (multipart_type != "related" && (inline_media(type) || !has_name(part))));
    if (is_multipart) {
      std::string sub = base::ascii_lower(part.content_type ? part.content_type->subtype.value_or("") : "");
      if (depth < kMaxPartDepth)
        parse_structure(parts, part.children, sub, in_alternative || sub == "alternative", html, text, attachments,
                        depth + 1);
    } else if (is_inline) {
      // Direct children of an alternative are versions of the same content, so plain and HTML text
      // go to the one list for their type; another type, such as an image, goes to the
      // attachments.
      if (multipart_type == "alternative") {
        if (type == "text/plain" && text)
          text->push_back(list[i]);
        else if (type == "text/html" && html)
          html->push_back(list[i]);
        else if (type != "text/plain" && type != "text/html")
          attachments.push_back(list[i]);
        continue;
      }
      if (in_alternative) {
        // Deeper inside an alternative, a text part settles which version this multipart belongs
        // to, and the other list is closed for the siblings that follow. The pointers are passed
        // by value, so the caller's lists stay open.
        if (type == "text/plain") html = nullptr;
        if (type == "text/html") text = nullptr;
      }
      if (text) text->push_back(list[i]);
      if (html) html->push_back(list[i]);
      // With one list closed, media is also listed as an attachment, so the other version does not
      // lose it. For HTML followed by a picture in a mixed multipart under an alternative, the
      // picture lands in html and in attachments.
      if ((!text || !html) && inline_media(type)) attachments.push_back(list[i]);
    } else {
      attachments.push_back(list[i]);
    }
  }
  // An alternative that offers one version fills the other list with it. If a text/plain child was
  // the sole find, text grew from 0 to 1 and html stayed at 0, so that part is copied into html
  // and still appears as body.
  if (multipart_type == "alternative" && text && html) {
    if (text_length == text->size() && html_length != html->size())
      for (std::size_t i = html_length; i < html->size(); ++i) text->push_back((*html)[i]);
    if (html_length == html->size() && text_length != text->size())
      for (std::size_t i = text_length; i < text->size(); ++i) html->push_back((*text)[i]);
  }
}

}  // namespace

std::string text_to_html(std::string_view text) {
  std::string body;
  // Dropping carriage returns here makes a blank line in CRLF text two adjacent line feeds, which
  // is what the paragraph search below looks for.
  for (char c : text) {
    if (c == '&')
      body += "&amp;";
    else if (c == '<')
      body += "&lt;";
    else if (c == '>')
      body += "&gt;";
    else if (c != '\r')
      body.push_back(c);
  }
  std::string out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find("\n\n", pos);
    std::string_view para =
        std::string_view(body).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? body.size() : end + 2;
    while (pos < body.size() && body[pos] == '\n') ++pos;
    if (para.empty()) continue;
    out += "<p>";
    for (char c : para) {
      if (c == '\n')
        out += "<br/>";
      else
        out.push_back(c);
    }
    out += "</p>\n";
  }
  return out;
}

std::optional<std::string> decode_transfer(std::string_view raw, TransferEncoding encoding) {
  if (encoding == TransferEncoding::none) return std::string(raw);
  GMimeEncoding state;
  g_mime_encoding_init_decode(&state, encoding == TransferEncoding::base64 ? GMIME_CONTENT_ENCODING_BASE64
                                                                           : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  // The buffer is sized from the decoder's own estimate plus 16 spare bytes. The flush call
  // decodes and finishes a last incomplete group, and its return value is the true length.
  std::string out(g_mime_encoding_outlen(&state, raw.size()) + 16, '\0');
  std::size_t n = g_mime_encoding_flush(&state, raw.data(), raw.size(), out.data());
  out.resize(n);
  if (out.empty() && !raw.empty()) return std::nullopt;
  return out;
}

std::optional<MimeMessage> parse_mime_message(std::string_view data) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  // An empty view may hold a null data pointer, so a real address with length 0 is passed instead.
  static const char kEmpty[1] = {0};
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data.empty() ? kEmpty : data.data(), data.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  std::optional<MimeMessage> result;
  if (msg) {
    MimeMessage m;
    GMimeObject* obj = GMIME_OBJECT(msg);
    if (const char* s = g_mime_message_get_subject(msg)) m.subject = base::utf8::replace_invalid(s);
    if (g_mime_object_get_header(obj, "From")) m.from = mailboxes(g_mime_message_get_from(msg));
    if (g_mime_object_get_header(obj, "To")) m.to = mailboxes(g_mime_message_get_to(msg));
    if (g_mime_object_get_header(obj, "Cc")) m.cc = mailboxes(g_mime_message_get_cc(msg));
    if (g_mime_object_get_header(obj, "Date"))
      if (GDateTime* dt = g_mime_message_get_date(msg)) {
        // The offset comes in microseconds and is reduced to minutes, with the sign split off
        // before hours and minutes are taken: 330 gives +05:30 and -210 gives -03:30.
        GTimeSpan offset = g_date_time_get_utc_offset(dt) / G_TIME_SPAN_MINUTE;
        std::string zone =
            offset == 0 ? std::string("Z")
                        : fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                                      (offset < 0 ? -offset : offset) % 60);
        m.date = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", g_date_time_get_year(dt),
                             g_date_time_get_month(dt), g_date_time_get_day_of_month(dt), g_date_time_get_hour(dt),
                             g_date_time_get_minute(dt), g_date_time_get_second(dt), zone);
      }
    if (GMimeObject* top = g_mime_message_get_mime_part(msg)) {
      Walker w{m.parts};
      w.add(top, 0);
      if (w.cut)
        std::fprintf(stderr, "vellith: e-mail parts nested deeper than %d multiparts are left out\n", kMaxPartDepth);
      std::vector<std::size_t> html, text;
      // The top entity is treated as the sole member of a mixed multipart, so a message that is a
      // single text part is first in its list and becomes the body. Index 0 is right because the
      // walker added top first.
      parse_structure(m.parts, {0}, "mixed", false, &html, &text, m.attachments, 0);
      for (std::size_t i : html) {
        const MimePart& p = m.parts[i];
        if (p.kind == BodyKind::html)
          m.html_bodies.push_back(p.text);
        else if (p.kind == BodyKind::text)
          m.html_bodies.push_back(text_to_html(p.text));
      }
    }
    result = std::move(m);
    // The GMime objects read above belong to msg, so their contents are copied into m before this
    // release.
    g_object_unref(msg);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return result;
}

}  // namespace vellith::mail
