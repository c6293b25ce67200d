// Message bodies: the HTML reader's nodes when an HTML body really shows an inline picture,
// else plain paragraphs (flowed text read per RFC 3676), else the HTML bodies as Markdown
// paragraphs, else every body text joined.
#include <fmt/format.h>

#include <map>

#include "base/ascii.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/html.h"
#include "vellith/backend/images.h"
#include "vellith/backend/mail/email.h"
#include "vellith/image_meta.h"

namespace vellith {

namespace {

// Matches a newline, optional whitespace and at least one more newline, so "a\n \nb" splits and
// "a\nb" does not. The pattern knows only "\n" as a line end, so the text has to go through
// normalise_breaks first. The static local compiles the pattern on the first call and reuses it.
const base::Regex& paragraph_break() {
  static const base::Regex re = base::Regex::builtin("\\n\\s*\\n+");
  return re;
}

// Turns CRLF and a lone CR into one "\n". Skipping the LF after a CR matters: if both became
// newlines, every CRLF line end would look like a blank line and split a paragraph.
std::string normalise_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

class ContentIdResolver final : public ImageResolver {
 public:
  explicit ContentIdResolver(InlineImageContext context) : context_(std::move(context)) {}
  std::optional<PictureImage> resolve_image(std::string_view source) override {
    return resolve_inline_image(context_, base::trim_unicode_space(source));
  }

 private:
  InlineImageContext context_;
};

// A picture node without image data does not count, so HTML whose pictures all failed to resolve
// falls through to the text paths of append_bodies.
bool has_picture_with_data(const VellithDocument& doc) {
  for (const auto& n : doc.nodes)
    if (const auto* p = n.get<node::Picture>(); p && p->image) return true;
  return false;
}

std::string render_body_markdown(const VellithDocument& doc) {
  MarkdownExportOptions o = markdown_export_defaults();
  o.image_placeholder = "";
  o.keep_entity_escapes = false;
  o.keep_underscore_escapes = false;
  std::string text = render_markdown_blocks(doc, doc.markdown_tidy, o).text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The disposition's "filename" wins over the content type's "name" even when it is empty, because
// only its presence is tested here. has_file_name checks for emptiness afterwards.
const std::string* file_name_of(const mail::MimePart& part) {
  if (part.disposition)
    if (const auto* f = part.disposition->param("filename")) return f;
  if (part.content_type)
    if (const auto* n = part.content_type->param("name")) return n;
  return nullptr;
}

bool has_file_name(const mail::MimePart& part) {
  const std::string* f = file_name_of(part);
  return f && !f->empty();
}

// One paragraph waiting to be added to the document. Entries with `furniture` set become
// FurnitureText nodes and are left out of the paragraphs append_bodies returns.
struct BodyEntry {
  std::string text;
  bool furniture = false;
};

}  // namespace

// Walks from one paragraph break to the next and keeps the trimmed piece between them, dropping
// blank pieces. A match holds at least two newlines, so `pos` moves forward each round. Blank text
// gives an empty vector, which append_bodies uses as the sign to try its next source.
std::vector<std::string> split_email_paragraphs(std::string_view text) {
  std::string t(base::trim_unicode_space(normalise_breaks(text)));
  std::vector<std::string> out;
  auto take = [&](std::string_view piece) {
    std::string_view p = base::trim_unicode_space(piece);
    if (!p.empty()) out.emplace_back(p);
  };
  std::size_t pos = 0;
  // The subject's UTF-8 is checked once: a check on every search made long bodies quadratic.
  const bool checked = base::Regex::is_valid_subject(t);
  bool limit_hit = false;
  while (pos <= t.size()) {
    auto m = checked ? paragraph_break().find(t, pos, limit_hit, true) : paragraph_break().find(t, pos);
    if (!m) break;
    take(std::string_view(t).substr(pos, m->begin() - pos));
    pos = m->end();
  }
  // The text after the last break is a paragraph too. Without any break this is the whole text.
  if (pos <= t.size()) take(std::string_view(t).substr(pos));
  return out;
}

// Joins soft-broken lines, those ending in a space, with the line after them. `buffer` holds the
// paragraph being built and `output` the finished lines. For example ">a \n>b" gives "> a b": the
// first line starts the buffer with its quote marks, the second adds only its content.
std::string unflow_text(std::string_view text, bool delete_spaces) {
  std::string t = normalise_breaks(text);
  std::vector<std::string> output;
  std::string buffer;
  bool prev_soft = false;
  std::size_t prev_depth = 0;
  std::size_t start = 0;
  // The `<=` lets a text that ends in a newline yield one last empty line, so "a\n" comes out as
  // "a\n" and not as "a".
  while (start <= t.size()) {
    std::size_t end = t.find('\n', start);
    std::string_view line =
        std::string_view(t).substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? t.size() + 1 : end + 1;
    std::size_t depth = 0;
    while (depth < line.size() && line[depth] == '>') ++depth;
    std::string_view content = line.substr(depth);
    // One leading space is removed before the soft test, so a line holding a single space becomes
    // empty and counts as a hard break.
    if (!content.empty() && content.front() == ' ') content.remove_prefix(1);
    // The signature separator "-- " ends in a space but must stay on its own line, so it is
    // neither soft nor, in the next test, a continuation.
    bool soft = !content.empty() && content.back() == ' ' && content != "-- ";
    bool continues = prev_soft && depth == prev_depth && !content.empty() && content != "-- ";
    std::string piece;
    if (continues) {
      piece = std::string(content);
    } else {
      // The previous line was soft but this one cannot continue it, because the quote depth
      // changed or it is empty or a separator. The unfinished buffer is closed as its own line
      // first, or two quote levels would run together.
      if (prev_soft) {
        output.push_back(std::move(buffer));
        buffer.clear();
      }
      piece = std::string(depth, '>') + (depth > 0 ? " " : "") + std::string(content);
    }
    if (soft) {
      // With `delete_spaces` the space that marked the soft break goes too: "foo \nbar" gives
      // "foobar" instead of "foo bar".
      if (delete_spaces && !piece.empty()) piece.pop_back();
      buffer += piece;
    } else {
      buffer += piece;
      output.push_back(std::move(buffer));
      buffer.clear();
    }
    prev_soft = soft;
    prev_depth = depth;
  }
  // A text whose last line is soft still has its paragraph in the buffer.
  if (prev_soft) output.push_back(std::move(buffer));
  std::string out;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i) out.push_back('\n');
    out += output[i];
  }
  return out;
}

// Only the image header is read, for width and height. Empty bytes or a header without a readable
// size give nothing, so the caller treats the part as no picture.
std::optional<PictureImage> picture_from_attachment(std::string mime_type, Bytes bytes) {
  if (bytes.empty()) return std::nullopt;
  auto size = image_header_size(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!size) return std::nullopt;
  PictureImage p;
  p.mimetype = std::move(mime_type);
  p.data = std::move(bytes);
  p.width = size->first;
  p.height = size->second;
  p.dpi = 72;
  return p;
}

namespace detail_mail {

// Adds body nodes to `doc` and returns the body paragraphs unescaped, for render_email_calendar to
// compare descriptions with. `msg` is set when the source was converted by msg_file_to_mime;
// pictures and HTML then come from the source file and `msg`, not from the parsed parts.
// `kept_calendar_parts` matters only in the last fallback.
std::vector<std::string> append_bodies(VellithDocument& doc, const EmailOptions& options,
                                       const mail::MimeMessage& message, const std::optional<MsgMime>& msg,
                                       std::string_view source_bytes,
                                       const std::vector<CalendarPart>& kept_calendar_parts) {
  const auto& parts = message.parts;
  auto to_bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };

  // A limit of zero sources skips the picture path as a whole, and the body is then chosen from
  // the text parts below.
  if (options.image_limits.image_sources > 0) {
    std::map<std::string, AttachedPart> cids;
    // The first usable picture for a content id wins. An unreadable one returns before the key is
    // stored, so a later part with the same id can still fill it.
    auto insert = [&](std::string_view content_id, std::optional<PictureImage> pic) {
      if (!pic) return;
      std::string key = strip_cid_prefix(content_id);
      if (cids.contains(key)) return;
      // Read before `pic->data` is moved into the map on the next line.
      std::uint64_t size = pic->data.size();
      cids.emplace(std::move(key), AttachedPart{std::move(pic->data), std::move(pic->mimetype), size});
    };
    if (!msg) {
      for (const auto& p : parts) {
        if (p.kind == mail::BodyKind::multipart || !p.content_type || !p.content_id) continue;
        if (!base::iequals_ascii(p.content_type->type, "image")) continue;
        std::string type = base::ascii_lower(p.content_type->type + "/" + p.content_type->subtype.value_or(""));
        // Parts classed as text or HTML keep their content in `text`, the others in `bytes`, even
        // when the declared type is an image.
        std::string_view data = p.kind == mail::BodyKind::text || p.kind == mail::BodyKind::html
                                    ? std::string_view(p.text)
                                    : std::string_view(p.bytes);
        insert(*p.content_id, picture_from_attachment(type, to_bytes(data)));
      }
    } else {
      for (auto& a : msg_attachments(source_bytes).value_or(std::vector<MsgAttachment>{})) {
        if (!a.data || !a.content_id) continue;
        if (a.mime_type && a.mime_type->starts_with("image/"))
          insert(*a.content_id, picture_from_attachment(base::ascii_lower(*a.mime_type), std::move(*a.data)));
        else
          insert(*a.content_id, normalize_embedded_image(a.name.value_or(""), *a.data));
      }
    }
    std::vector<std::string> html_bodies;
    if (!msg) {
      html_bodies = message.html_bodies;
    } else if (msg->html_body) {
      std::string_view raw(reinterpret_cast<const char*>(msg->html_body->data()), msg->html_body->size());
      std::string decoded(decode_html_bytes(raw).text());
      if (base::has_non_space(decoded)) html_bodies.push_back(std::move(decoded));
    }
    for (const auto& html : html_bodies) {
      // Each HTML body gets a new budget and its own copy of the picture map, so a body that is
      // passed over takes nothing from the next one.
      InlineImageContext context{make_image_budget(options.image_limits), cids, true};
      ContentIdResolver resolver(std::move(context));
      VellithDocument body = html_convert("email-body.html", html, resolver, HtmlSwitches{false, false});
      // The first HTML body that shows a picture with data supplies the whole message body, and
      // the return below leaves out the other bodies.
      if (!has_picture_with_data(body)) continue;
      // The text must be rendered before the loop below moves the nodes out of `body`.
      std::string text = render_body_markdown(body);
      for (auto& n : body.nodes) push_node(doc, std::move(n));
      return split_email_paragraphs(text);
    }
  }

  // Parts inside a multipart that is itself an attachment (or named like one) are marked.
  std::vector<bool> marked(parts.size(), false);
  // One forward pass carries a mark down through nested multiparts, which relies on a multipart
  // standing before its children in `parts`.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    if (p.kind != mail::BodyKind::multipart) continue;
    bool mark = marked[i] || (p.disposition && base::ascii_lower(p.disposition->type) != "inline") ||
                (!p.disposition && has_file_name(p));
    if (mark)
      for (std::size_t c : p.children) marked[c] = true;
  }
  struct Plain {
    std::string text;
    FlowMode mode;
  };
  std::vector<Plain> plain;
  std::vector<std::string> html_list, others;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    if (p.kind == mail::BodyKind::message || p.kind == mail::BodyKind::multipart) continue;
    std::string text = p.kind == mail::BodyKind::text || p.kind == mail::BodyKind::html
                           ? p.text
                           : base::utf8::replace_invalid(p.bytes);
    std::string s = mime_subtype(p);
    bool body;
    // An inline text part counts as body even with a file name: an inline text/plain named
    // "note.txt" is shown as text. Inside a marked multipart the same part is left to the
    // attachments.
    if ((!p.content_type || base::iequals_ascii(p.content_type->type, "text")) && (s == "html" || s == "plain") &&
        p.disposition && base::iequals_ascii(p.disposition->type, "inline"))
      body = !(marked[i] && has_file_name(p) && is_attachment_part(p));
    else
      body = !is_attachment_part(p);
    if (!body || text.empty()) continue;
    if (s == "plain") {
      FlowMode mode = FlowMode::fixed;
      if (content_type_param(p, "format") == "flowed")
        mode = content_type_param(p, "delsp") == "yes" ? FlowMode::flowed_delsp : FlowMode::flowed;
      plain.push_back({std::move(text), mode});
    } else if (s == "html") {
      html_list.push_back(std::move(text));
    } else {
      others.push_back(std::move(text));
    }
  }

  std::vector<BodyEntry> entries;
  // Flowed parts are unwrapped before splitting. A plain part holding only whitespace adds no
  // entry, so the HTML bodies still get their turn.
  for (const auto& p : plain) {
    std::string text = p.mode == FlowMode::fixed ? p.text : unflow_text(p.text, p.mode == FlowMode::flowed_delsp);
    for (auto& para : split_email_paragraphs(text)) entries.push_back({std::move(para), false});
  }
  if (entries.empty()) {
    for (const auto& html : html_list) {
      EmptyImageResolver none;
      VellithDocument body = html_convert("email-body.html", html, none, HtmlSwitches{false, false});
      MarkdownExportOptions o = markdown_export_defaults();
      o.keep_entity_escapes = false;
      o.keep_underscore_escapes = false;
      // The HTML is rendered twice, once for body and once for furniture, so that each paragraph
      // can carry its flag. The furniture of one HTML body follows that body's own text.
      o.include_body = true;
      o.include_furniture = false;
      std::string main_text = render_markdown_blocks(body, body.markdown_tidy, o).text;
      o.include_body = false;
      o.include_furniture = true;
      std::string furniture_text = render_markdown_blocks(body, body.markdown_tidy, o).text;
      for (auto& para : split_email_paragraphs(main_text)) entries.push_back({std::move(para), false});
      for (auto& para : split_email_paragraphs(furniture_text)) entries.push_back({std::move(para), true});
    }
  }
  if (entries.empty()) {
    std::vector<std::string> texts;
    for (const auto& p : plain) texts.push_back(p.text);
    for (const auto& h : html_list) texts.push_back(h);
    // Calendar text that will appear in the "Calendar" section is left out here, or it would show
    // twice, once as raw source.
    for (const auto& o : others)
      if (!matches_calendar_part(o, kept_calendar_parts)) texts.push_back(o);
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The separator has single newlines around it and so makes no paragraph break: "a" and "b"
      // become one paragraph of three lines.
      if (i) joined += "\n--- mail_boundary ---\n";
      joined += texts[i];
    }
    for (auto& para : split_email_paragraphs(joined)) entries.push_back({std::move(para), false});
  }
  std::vector<std::string> body_paragraphs;
  for (auto& e : entries) {
    if (e.furniture) {
      push_node(doc, node::FurnitureText{"text", escape_markdown_text(e.text)});
    } else {
      push_node(doc, node::Paragraph{escape_markdown_text(e.text)});
      body_paragraphs.push_back(std::move(e.text));
    }
  }
  return body_paragraphs;
}

}  // namespace detail_mail

}  // namespace vellith
