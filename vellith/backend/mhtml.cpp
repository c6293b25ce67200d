// MHTML web archives: the multipart/related root, its start part and HTML representation, the
// page's base URL, and an image source that answers the page's references from the archive.
#include <fmt/format.h>
#include <gmime/gmime.h>

#include <map>
#include <mutex>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/html.h"
#include "vellith/backend/images.h"
#include "vellith/backend/mhtml_urls.h"

namespace vellith {

namespace {

// Turns a web archive into a document by flattening its MIME tree into a vector of parts, where
// children are indices into that vector. mhtml_convert finds the multipart/related root, its start
// part and the HTML within it, and decodes the page to text. It then files the archive's images by
// location and content ID in an MhtmlImageSource, which answers the references html_convert meets
// in the page. Failures come back as parse errors with an mhtml prefix, apart from the web browser
// check, which passes on its own error.
ConvertError mhtml_error(std::string_view text) { return ConvertError::parse(fmt::format("mhtml: {}", text)); }

struct MimePart {
  std::optional<std::string> content_type;  // type/subtype, lower-cased
  std::string main_type, sub_type;          // as the parser gives them
  std::optional<std::string> start;
  std::optional<std::string> location, content_id;
  std::optional<std::string> charset;
  bool multipart = false;
  std::vector<std::size_t> children;
  std::string bytes;  // decoded body of a leaf part
};

std::string decoded_content(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  GMimeStream* mem = g_mime_stream_mem_new();
  // Writing through the wrapper undoes the transfer encoding, such as base64.
  g_mime_data_wrapper_write_to_stream(content, mem);
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  // The byte array belongs to the stream, so it is copied before the stream is released.
  std::string out(reinterpret_cast<const char*>(arr->data), arr->len);
  g_object_unref(mem);
  return out;
}

std::optional<std::string> header(GMimeObject* o, const char* name) {
  const char* v = g_mime_object_get_header(o, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Adds this part and then its descendants. The slot is taken before recursing, so a parent comes
// before its children and the top part is index 0.
void collect(GMimeObject* o, std::vector<MimePart>& parts, int depth) {
  std::size_t index = parts.size();
  parts.emplace_back();
  MimePart p;
  // GMime can supply a default type for a part without the header, so the header itself is
  // checked; content_type stays empty when none was written.
  if (GMimeContentType* ct = g_mime_object_get_content_type(o); ct && header(o, "Content-Type")) {
    const char* mt = g_mime_content_type_get_media_type(ct);
    const char* st = g_mime_content_type_get_media_subtype(ct);
    p.main_type = mt ? mt : "";
    p.sub_type = st ? st : "";
    p.content_type = base::ascii_lower(p.sub_type.empty() ? p.main_type : p.main_type + "/" + p.sub_type);
    if (const char* s = g_mime_content_type_get_parameter(ct, "start")) p.start = s;
    if (const char* s = g_mime_content_type_get_parameter(ct, "charset")) p.charset = s;
  }
  p.location = header(o, "Content-Location");
  p.content_id = header(o, "Content-ID");
  if (GMIME_IS_MULTIPART(o)) {
    p.multipart = true;
    // Stored before the recursion, which may reallocate the vector; from here the part is reached
    // by index, never by reference.
    parts[index] = std::move(p);
    // Nesting beyond this is no archive a browser writes; deeper parts are left out.
    if (depth < 64) {
      int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
      for (int i = 0; i < n; ++i) {
        // The child takes the next free slot as its first act, so the current size is its index.
        parts[index].children.push_back(parts.size());
        collect(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), parts, depth + 1);
      }
    }
    return;
  }
  if (GMIME_IS_PART(o)) p.bytes = decoded_content(GMIME_PART(o));
  parts[index] = std::move(p);
}

// Lists a part and its descendants in document order without recursion. Children are pushed in
// reverse so the first is popped first: if 0 holds 1 and 4, and 1 holds 2 and 3, the result is 0,
// 1, 2, 3, 4.
std::vector<std::size_t> part_tree(const std::vector<MimePart>& parts, std::size_t root) {
  std::vector<std::size_t> out, stack{root};
  while (!stack.empty()) {
    std::size_t i = stack.back();
    stack.pop_back();
    out.push_back(i);
    for (auto it = parts[i].children.rbegin(); it != parts[i].children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// The alternatives are tried from last to first, since MIME puts the preferred one last. Other
// multipart types are not searched.
std::optional<std::size_t> find_html_part(const std::vector<MimePart>& parts, std::size_t i) {
  if (parts[i].content_type == "text/html") return i;
  if (parts[i].content_type == "multipart/alternative")
    for (auto it = parts[i].children.rbegin(); it != parts[i].children.rend(); ++it)
      if (auto f = find_html_part(parts, *it)) return f;
  return std::nullopt;
}

std::optional<PictureImage> picture_from_attachment(std::string mime, const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  // Bytes whose image size cannot be read give no picture.
  auto size = sniff_image_size(mime, bytes);
  if (!size) return std::nullopt;
  PictureImage p;
  p.mimetype = std::move(mime);
  p.data.assign(bytes.begin(), bytes.end());
  p.width = size->first;
  p.height = size->second;
  p.dpi = 72;
  return p;
}

class MhtmlImageSource final : public ImageResolver {
 public:
  MhtmlImageSource(std::shared_ptr<ImageBudget> b, std::string base, bool enabled)
      : budget_(std::move(b)), base_(std::move(base)), enabled_(enabled) {}
  // One map holds both content IDs without their prefix and locations. An empty value is a part
  // that was found but could not be used as a picture.
  std::map<std::string, std::optional<PictureImage>> pictures;

  std::optional<PictureImage> resolve_image(std::string_view reference) override {
    if (!enabled_) return std::nullopt;
    std::string_view ref = base::trim_unicode_space(reference);
    auto answer = [&](const std::optional<PictureImage>& p) -> std::optional<PictureImage> {
      // The budget is charged for each answer, so a picture used twice counts twice, and one that
      // no longer fits is left out.
      if (!p || !admit_image(*budget_, p->data.size())) return std::nullopt;
      return p;
    };
    // A cid reference is looked up by its ID alone and never tried as a location.
    if (ref.size() >= 4 && base::iequals_ascii(ref.substr(0, 4), "cid:")) {
      auto it = pictures.find(strip_cid_prefix(ref));
      return it == pictures.end() ? std::nullopt : answer(it->second);
    }
    // The reference is made absolute against the page's base first, matching the resolved keys
    // filed by mhtml_convert. The archive is asked before a data URI is decoded, and other
    // references stay unanswered.
    if (auto it = pictures.find(mhtml::resolve_reference(base_, ref)); it != pictures.end()) return answer(it->second);
    if (ref.starts_with("data:")) return answer(decode_data_uri_image(ref));
    return std::nullopt;
  }

 private:
  std::shared_ptr<ImageBudget> budget_;
  std::string base_;
  bool enabled_;
};

}  // namespace

ReaderOutcome mhtml_convert(ReaderContext& c) {
  static std::once_flag once;
  // GMime needs its setup once per process, even when several conversions start together.
  std::call_once(once, [] { g_mime_init(); });
  std::string_view data = c.source.data();
  std::vector<MimePart> parts;
  {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data.data(), data.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    if (msg) {
      GMimeObject* top = g_mime_message_get_mime_part(msg);
      // Without a Content-Type on the message or its top part nothing is collected, and the empty
      // vector leads to the error below.
      if (top && (g_mime_object_get_header(GMIME_OBJECT(msg), "Content-Type") ||
                  g_mime_object_get_header(top, "Content-Type")))
        collect(top, parts, 0);
      g_object_unref(msg);
    }
    g_object_unref(parser);
    g_object_unref(stream);
  }
  if (parts.empty() || !parts[0].content_type)
    return std::unexpected(mhtml_error("MHTML input has no MIME Content-Type header."));
  std::optional<std::size_t> root, html_part;
  // The root is the first multipart/related part in document order, so it may sit inside another
  // multipart.
  for (std::size_t i : part_tree(parts, 0))
    if (parts[i].content_type == "multipart/related") {
      root = i;
      break;
    }
  if (root) {
    const MimePart& r = parts[*root];
    if (r.children.empty()) return std::unexpected(mhtml_error("The MHTML multipart/related root is empty."));
    std::optional<std::size_t> start;
    if (r.start) {
      // The start parameter names a Content-ID among the root's direct children, and both sides
      // are normalised before comparing. A name that matches nothing is an error rather than a
      // reason to use the first child.
      std::string key = strip_cid_prefix(*r.start);
      for (std::size_t k : r.children)
        if (parts[k].content_id && strip_cid_prefix(*parts[k].content_id) == key) {
          start = k;
          break;
        }
      if (!start) return std::unexpected(mhtml_error("The MHTML start part was not found."));
    } else {
      start = r.children.front();
    }
    html_part = find_html_part(parts, *start);
    if (!html_part) return std::unexpected(mhtml_error("The MHTML root entity has no HTML representation."));
  } else if (parts[0].content_type == "text/html") {
    // A lone HTML part serves as its own root.
    html_part = 0;
    root = 0;
  } else {
    return std::unexpected(mhtml_error("MHTML input has no multipart/related root."));
  }
  const MimePart& hp = parts[*html_part];
  std::string html;
  // Three decodings are tried in turn, each only while the text is still empty: the declared
  // charset, the bytes as they stand if they are valid UTF-8, then the HTML decoder's own choice.
  if (hp.charset) {
    auto d = decode_text_input(hp.bytes, *hp.charset);
    if (d) html = std::move(*d).into_string();
  }
  if (html.empty() && base::utf8::is_valid(hp.bytes)) html = hp.bytes;
  if (html.empty() && !hp.bytes.empty()) html = std::string(decode_html_bytes(hp.bytes).text());
  if (base::trim_unicode_space(html).empty()) return std::unexpected(mhtml_error("The MHTML HTML root part is empty."));
  std::string base = mhtml::base_of_location(hp.location);
  if (auto ok = web_browser_unavailable(c.options.web_browser); !ok) return std::unexpected(std::move(ok.error()));
  const bool enabled = c.options.image_sources != 0;
  MhtmlImageSource source(make_image_budget(image_limits(c.options)), base, enabled);
  if (enabled)
    for (std::size_t i : part_tree(parts, *root)) {
      const MimePart& p = parts[i];
      if (!p.content_type || p.multipart || p.bytes.empty() || !base::iequals_ascii(p.main_type, "image")) continue;
      // A part whose picture cannot be read is still filed, as an empty entry.
      auto pic = picture_from_attachment(p.main_type + "/" + p.sub_type, p.bytes);
      if (p.location) {
        std::string loc(base::trim_unicode_space(*p.location));
        // Filed under the location as written and as resolved against the base. Since emplace
        // keeps an existing entry, the earlier part wins when two share a key.
        source.pictures.emplace(loc, pic);
        source.pictures.emplace(mhtml::resolve_reference(base, loc), pic);
      }
      if (p.content_id) source.pictures.emplace(strip_cid_prefix(*p.content_id), pic);
    }
  HtmlSwitches switches;
  switches.source_blocks = c.options.source_blocks;
  return html_convert(c.source.name, html, source, switches);
}

ReaderOutcome route_mhtml(ReaderContext& c) { return mhtml_convert(c); }

}  // namespace vellith
