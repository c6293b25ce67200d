// Pictures in Markdown (placeholder, data URI or picture file) and file paths as link targets.

#include <cstdio>
#include <string>

#include "base/base64.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/detail/export_text.h"
#include "vellith-core/markdown.h"

namespace vellith {
namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Description text takes the same two steps as body text: preparation first, then hard line
// breaks, which plain text skips.
std::string description_block(const MarkdownSettings& s, const std::string& text) {
  return markdown_text_block(s.plain_text, prepare_markdown_text(s, text));
}

}  // namespace

std::string encode_base64(const Bytes& bytes) { return base::base64_encode(std::span<const std::uint8_t>(bytes)); }

// Works byte by byte, so a multi-byte UTF-8 character becomes one escape per byte: é, stored as C3
// A9, gives %C3%A9. Spaces and parentheses are escaped as well, so a path cannot end a Markdown
// link target early.
std::string percent_encode_path(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // '%' is in the kept set, so an existing escape such as %20 passes through instead of turning
    // into %2520. '#' and '?' are not, so a caller that needs them as separators must split them
    // off first.
    const bool keep = (c < 0x80 && (ascii_alpha(ch) || (ch >= '0' && ch <= '9'))) ||
                      std::string_view("-._~!$%&'*+,/:;=@").find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string path_to_uri(std::string_view input) {
  std::string path(input);
  // Backslashes are turned first because every later test looks only for '/'.
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.starts_with("//")) {
    std::size_t i = path.find_first_not_of('/');
    if (i == std::string::npos) return "file:///";
    std::size_t slash = path.find('/', i);
    std::string host = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    return "file://" + host + "/" + percent_encode_path(rest);
  }
  if (path.size() > 2 && ascii_alpha(path[0]) && path[1] == ':' && path[2] == '/')
    return "file:///" + percent_encode_path(path);
  std::size_t colon = path.find(':');
  // A colon at index 1 may belong to a drive letter, so a scheme needs at least two characters
  // before its colon.
  if (colon != std::string::npos && colon >= 2 && ascii_alpha(path[0])) {
    bool scheme = true;
    for (std::size_t k = 1; k < colon; ++k) {
      const char c = path[k];
      if (!(ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) scheme = false;
    }
    if (scheme) {
      std::string out = path.substr(0, colon + 1);
      std::string rest = path.substr(colon + 1);
      if (rest.starts_with("//")) {
        std::size_t end = rest.find_first_of("/?#", 2);
        if (end == std::string::npos) end = rest.size();
        out += rest.substr(0, end);
        rest = rest.substr(end);
      }
      // The fragment is cut off before the query because a '?' after '#' belongs to the fragment.
      // "/a b?q=1#x" gives "/a%20b?q=1#x"; an empty query or fragment loses its separator too.
      std::string fragment, query;
      if (std::size_t h = rest.find('#'); h != std::string::npos) {
        fragment = rest.substr(h + 1);
        rest.resize(h);
      }
      if (std::size_t q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.resize(q);
      }
      out += percent_encode_path(rest);
      if (!query.empty()) out += "?" + percent_encode_path(query);
      if (!fragment.empty()) out += "#" + percent_encode_path(fragment);
      return out;
    }
  }
  return percent_encode_path(path);
}

// No alt text at all gives "Image", while a present but blank one gives an empty string. Runs of
// Unicode white space shrink to one space, which also removes newlines, and then backslash and ']'
// are escaped so the text cannot close the brackets around it.
std::string picture_alt_text(const std::optional<std::string>& alt) {
  if (!alt) return "Image";
  std::string joined;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
    word.clear();
  };
  base::utf8::for_each_code_point(*alt, [&](char32_t c, std::size_t off, std::size_t len) {
    if (base::is_unicode_space(c))
      flush();
    else
      word.append(*alt, off, len);
  });
  flush();
  std::string out;
  for (char c : joined) {
    if (c == '\\')
      out += "\\\\";
    else if (c == ']')
      out += "\\]";
    else
      out += c;
  }
  return out;
}

std::string markdown_picture(const PictureImage* image, MarkdownSettings& s, const std::optional<std::string>& alt) {
  if (s.image_mode == ImageMode::Placeholder || !image) return s.image_placeholder;
  if (s.image_mode == ImageMode::Embedded)
    return "![" + picture_alt_text(alt) + "](" + image_data_uri(*image).second + ")";
  char number[32];
  std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(s.image_counter));
  // The counter moves on for each picture written out, so file names within one settings object
  // stay distinct: 7 gives image_000007, the next image_000008.
  ++s.image_counter;
  std::string name =
      s.artifacts_dir + "/image_" + number + "." + std::string(detail::picture_extension(image->mimetype));
  // The artifact keeps the raw path, while the link below uses its encoded form.
  s.artifacts.push_back(MarkdownArtifact{name, image->data});
  return "![" + picture_alt_text(alt) + "](" + path_to_uri(name) + ")";
}

void markdown_picture_blocks(const node::Picture& p, std::vector<std::string>& out, MarkdownSettings& s) {
  if (p.caption && !p.caption->empty()) out.push_back(prepare_caption_text(s, *p.caption));
  std::optional<std::string> alt;
  if (p.description && p.description->created_by == "alt_text" && s.alt_text && !p.description->text.empty())
    alt = p.description->text;
  // Called once, before the block order is chosen, because in file mode each call advances the
  // counter and records an artifact.
  std::string pic = markdown_picture(p.image ? &*p.image : nullptr, s, alt);
  if (!p.description) {
    out.push_back(std::move(pic));
    return;
  }
  const auto& d = *p.description;
  if (d.created_by == "alt_text") {
    // Alt text already sits inside the brackets of a picture link, so it gets its own block only
    // when a placeholder was returned.
    if (s.alt_text && !pic.starts_with("![") && !d.text.empty()) out.push_back(description_block(s, d.text));
    out.push_back(std::move(pic));
  } else if (!d.created_by.empty()) {
    // A description with a named creator goes before the picture; one without goes after it.
    if (!d.text.empty()) out.push_back(description_block(s, d.text));
    out.push_back(std::move(pic));
  } else {
    out.push_back(std::move(pic));
    if (!d.text.empty()) out.push_back(description_block(s, d.text));
  }
}

void markdown_chart_blocks(const node::ChartPicture& c, std::vector<std::string>& out, MarkdownSettings& s) {
  if (c.caption && !c.caption->empty()) out.push_back(prepare_caption_text(s, *c.caption));
  // A chart is written as the placeholder whatever the image mode, followed by its class name and,
  // if present, its data as a padded table; the compact setting is not consulted.
  out.push_back(s.image_placeholder);
  std::string name = c.class_name;
  for (char& ch : name)
    if (ch == '_') ch = ' ';
  out.push_back(detail::upper_first(name));
  if (!c.chart) return;
  std::string table = s.plain_text ? render_markdown_table(plain_table_copy(s, *c.chart), false)
                                   : render_markdown_table(*c.chart, false);
  if (!table.empty()) out.push_back(std::move(table));
}

}  // namespace vellith
