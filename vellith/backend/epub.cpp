// EPUB books: the container and package documents, the spine's chapters joined into one page
// in spine order (chapter links turned into in-page links, image sources into package paths),
// handed to the HTML reader with the book's pictures.
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <set>

#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/html.h"
#include "vellith/backend/images.h"
#include "vellith/backend/mhtml_urls.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/utf8.h"
#include "vellith/detail/xml_tree.h"

namespace vellith {

namespace {

constexpr std::string_view kPagePrefix = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"/></head><body>";
constexpr std::string_view kPageSuffix = "\n</body></html>";

ConvertError epub_error(std::string text) { return ConvertError::parse("epub: " + text); }

// Lazy up to the first closing tag, with the dot also matching line breaks; group 1 is the
// content. The static keeps one compiled regex for all calls, as in the functions below.
const base::Regex& epub_body_regex() {
  static const base::Regex r = base::Regex::builtin(R"re((?is)<body[^>]*>(.*?)</body>)re");
  return r;
}
// Quoted values are matched whole, so a ">" inside an attribute does not end the tag early.
const base::Regex& start_tag_regex() {
  static const base::Regex r = base::Regex::builtin(R"re(<[A-Za-z](?:[^<>"']|"[^"<]*"|'[^'<]*')*>)re");
  return r;
}
// Matches only links that carry a fragment. Groups 1 and 2 hold file and fragment in double
// quotes, 3 and 4 the same in single quotes.
const base::Regex& chapter_link_regex() {
  static const base::Regex r = base::Regex::builtin(
      R"re(href=(?:"([^"]*\.(?:xhtml|xht|html?))(#[^"]*)"|'([^']*\.(?:xhtml|xht|html?))(#[^']*)'))re");
  return r;
}
const base::Regex& img_tag_regex() {
  static const base::Regex r = base::Regex::builtin(R"re((?i)<img\b(?:[^<>"']|"[^"<]*"|'[^'<]*')*>)re");
  return r;
}
const base::Regex& img_src_regex() {
  static const base::Regex r = base::Regex::builtin(R"re((?is)\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
  return r;
}

// A scheme ("ftp:", "data:") or a network path: a link that leaves the book.
bool leaves_book(std::string_view v) {
  if (v.starts_with("//")) return true;
  // Scans the run of letters, digits and underscores at the start and asks whether a colon ends
  // it: in "mailto:x" it does, while "ch1.xhtml" stops at the dot and "img/a.png" at the slash.
  std::size_t i = 0;
  while (i < v.size() &&
         ((v[i] >= 'a' && v[i] <= 'z') || (v[i] >= 'A' && v[i] <= 'Z') || (v[i] >= '0' && v[i] <= '9') || v[i] == '_'))
    ++i;
  return i > 0 && i < v.size() && v[i] == ':';
}

// A path inside the package: never above its root, whatever ".." the value holds.
std::string resolve_package_path(std::string_view dir, std::string_view value) {
  std::vector<std::string_view> segs;
  auto add = [&](std::string_view p) {
    std::size_t pos = 0;
    while (pos <= p.size()) {
      std::size_t e = p.find('/', pos);
      std::string_view seg = p.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
      if (seg == "..") {
        if (!segs.empty()) segs.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segs.push_back(seg);
      }
      if (e == std::string_view::npos) break;
      pos = e + 1;
    }
  };
  if (value.starts_with("/")) {
    add(value.substr(1));
  } else {
    add(dir);
    add(value);
  }
  std::string out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

// A byte order mark selects UTF-16 in its byte order; without one the bytes must be valid UTF-8.
// Nothing is returned for broken input, and epub_convert then leaves the chapter out.
std::optional<std::string> decode_chapter(const std::string& bytes) {
  auto utf16 = [&](bool be) -> std::optional<std::string> {
    std::string out;
    std::size_t n = (bytes.size() - 2) / 2;
    for (std::size_t i = 0; i < n; ++i) {
      auto b0 = static_cast<unsigned char>(bytes[2 + 2 * i]), b1 = static_cast<unsigned char>(bytes[3 + 2 * i]);
      char32_t u = be ? (b0 << 8 | b1) : (b1 << 8 | b0);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 >= n) return std::nullopt;
        auto c0 = static_cast<unsigned char>(bytes[4 + 2 * i]), c1 = static_cast<unsigned char>(bytes[5 + 2 * i]);
        char32_t lo = be ? (c0 << 8 | c1) : (c1 << 8 | c0);
        if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of i passes over the low half.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return std::nullopt;
      }
      base::utf8::append(out, u);
    }
    return out;
  };
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
    return utf16(true);
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    return utf16(false);
  if (!base::utf8::is_valid(bytes)) return std::nullopt;
  return bytes;
}

std::string escape_attr(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

class MapImageResolver final : public ImageResolver {
 public:
  MapImageResolver(std::shared_ptr<ImageBudget> b, std::map<std::string, PictureImage> m)
      : budget_(std::move(b)), map_(std::move(m)) {}
  // Data URIs are decoded on the spot; any other source has to equal a key that epub_convert
  // stored, which is the resolved package path. An unknown source, or one the budget turns down,
  // gives no picture.
  std::optional<PictureImage> resolve_image(std::string_view source) override {
    std::string_view ref = base::trim_unicode_space(source);
    std::optional<PictureImage> pic;
    if (ref.size() > 4 && ref.starts_with("data:")) {
      pic = decode_data_uri_image(ref);
    } else if (auto it = map_.find(std::string(ref)); it != map_.end()) {
      // Copied and not moved, because the page may use the same picture again.
      pic = it->second;
    }
    if (!pic || !admit_image(*budget_, pic->data.size())) return std::nullopt;
    return image_to_png(std::move(*pic));
  }

 private:
  std::shared_ptr<ImageBudget> budget_;
  std::map<std::string, PictureImage> map_;
};

}  // namespace

// Only a % with two hex digits after it is decoded: "a%20b%2" gives "a b%2". Bytes are collected
// first and repaired as UTF-8 at the end, because one character may be spread over several
// escapes.
std::string percent_decode_lossy(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return base::utf8::replace_invalid(bytes);
}

// Goes from container.xml to the package document, then through its manifest and spine to the
// chapters. Faults in the container or package document end the conversion; a chapter that cannot
// be read or decoded is just left out.
ReaderOutcome epub_convert(ReaderContext& c) {
  auto pkg = open_zip_package(c.source.data());
  if (!pkg) return std::unexpected(epub_error("not a zip"));
  OoxmlLimits limits = ooxml_limits_from_env();
  if (auto ok = check_ooxml_member_limits(*pkg, limits); !ok)
    return std::unexpected(ConvertError::with_context("epub", InnerError{limit_exceeded_text(ok.error())}));
  auto container = read_xml_part(*pkg, "META-INF/container.xml");
  if (!container) return std::unexpected(epub_error("no container.xml"));
  std::optional<std::string> rootfile;
  // A container that does not parse leaves rootfile empty and ends in the same error as one
  // without a rootfile. Just the first rootfile element is looked at.
  if (auto doc = detail::parse_xml_document(*container))
    for (const auto& n : doc->nodes)
      if (n.kind == detail::XmlNodeKind::element && n.local == "rootfile") {
        if (const auto* a = n.attr("full-path"); a && a->ns.empty()) rootfile = a->value;
        break;
      }
  if (!rootfile) return std::unexpected(epub_error("no rootfile"));
  std::string opf_path = *rootfile;
  auto opf = read_xml_part(*pkg, opf_path);
  if (!opf) {
    // The name is tried as written first, since a member name may itself hold a percent sign; the
    // decoded form comes second. opf_path keeps whichever was used, and the base directory for the
    // chapters comes from it.
    opf_path = percent_decode_lossy(*rootfile);
    opf = read_xml_part(*pkg, opf_path);
  }
  if (!opf) return std::unexpected(epub_error(fmt::format("missing {}", opf_path)));
  std::size_t slash = opf_path.rfind('/');
  std::string package_dir = slash == std::string::npos ? std::string() : opf_path.substr(0, slash);
  auto doc = detail::parse_xml_document(*opf);
  if (!doc) return std::unexpected(epub_error(detail::xml_error_text(*opf)));
  // Maps item id to decoded href; a repeated id keeps the last one.
  std::map<std::string, std::string> manifest;
  for (const auto& n : doc->nodes)
    if (n.kind == detail::XmlNodeKind::element && n.local == "item") {
      const auto* id = n.attr("id");
      const auto* href = n.attr("href");
      if (id && href && id->ns.empty() && href->ns.empty()) manifest[id->value] = percent_decode_lossy(href->value);
    }
  // Follows the itemref order; a reference to an unknown id is passed over, and a chapter listed
  // twice appears twice.
  std::vector<std::string> chapters;
  for (const auto& n : doc->nodes)
    if (n.kind == detail::XmlNodeKind::element && n.local == "itemref")
      if (const auto* idref = n.attr("idref"); idref && idref->ns.empty())
        if (auto it = manifest.find(idref->value); it != manifest.end())
          chapters.push_back(mhtml::normalize_path(package_dir.empty() ? it->second : package_dir + "/" + it->second));
  if (auto ok = check_referenced_parts_total(*pkg, chapters, limits); !ok)
    return std::unexpected(ConvertError::with_context("epub", InnerError{limit_exceeded_text(ok.error())}));

  const bool images = c.options.image_sources != 0;
  std::map<std::string, PictureImage> pictures;
  // Holds failed paths too, so a picture is fetched at most once however many tags name it.
  std::set<std::string> looked_up;
  std::string page(kPagePrefix);
  for (const std::string& path : chapters) {
    auto bytes = read_package_member(*pkg, path, max_part_bytes());
    if (!bytes) continue;
    auto text = decode_chapter(*bytes);
    if (!text) continue;
    if (auto guard = xml_depth_guard(*text, path); !guard) {
      std::fputs(fmt::format("vellith: {}; part skipped\n", display(guard.error())).c_str(), stderr);
      continue;
    }
    // A view into text, which stays alive for this pass. Without a body element the whole chapter
    // text is used.
    std::string_view body = *text;
    if (auto m = epub_body_regex().find(body)) body = m->view(1);
    // The outer pass finds start tags and the inner one links within them, so prose that merely
    // contains href= stays as it is. "ch2.xhtml#n1" becomes "#n1", which can work because the
    // chapters share one page.
    std::string linked = start_tag_regex().replace_all(body, [](const base::RegexMatch& tag) {
      return chapter_link_regex().replace_all(tag.view(0), [](const base::RegexMatch& m) {
        bool dq = m.has(1);
        std::string_view target = dq ? m.view(1) : m.view(3);
        if (leaves_book(target)) return std::string(m.view(0));
        char q = dq ? '"' : '\'';
        return fmt::format("href={}{}{}", q, dq ? m.view(2) : m.view(4), q);
      });
    });
    if (images) {
      std::size_t cs = path.rfind('/');
      std::string chapter_dir = cs == std::string::npos ? std::string() : path.substr(0, cs);
      linked = img_tag_regex().replace_all(linked, [&](const base::RegexMatch& tag) {
        std::string_view t = tag.view(0);
        auto src = img_src_regex().find(t);
        if (!src) return std::string(t);
        std::string_view value = src->has(1) ? src->view(1) : src->view(2);
        if (leaves_book(value)) return std::string(t);
        // Cut before decoding, so an escaped %23 in a file name survives as a plain # and is not
        // taken for a fragment.
        value = value.substr(0, value.find_first_of("?#"));
        if (value.empty()) return std::string(t);
        std::string resolved = resolve_package_path(chapter_dir, percent_decode_lossy(value));
        if (looked_up.insert(resolved).second)
          if (auto img = read_part_bytes(*pkg, resolved); img && !img->empty())
            if (auto pic = normalize_embedded_image(resolved, Bytes(img->begin(), img->end())))
              pictures.emplace(resolved, std::move(*pic));
        // Only the src attribute is replaced; the rest of the tag stays. The path is written even
        // when the picture could not be loaded, and the resolver then finds nothing for it.
        std::string out(t.substr(0, src->begin()));
        out += "src=\"" + escape_attr(resolved) + "\"";
        out += t.substr(src->end());
        return out;
      });
    }
    page += '\n';
    page += linked;
  }
  page += kPageSuffix;
  if (auto ok = web_browser_unavailable(c.options.web_browser); !ok) return std::unexpected(std::move(ok.error()));
  std::unique_ptr<ImageResolver> resolver;
  if (images) {
    resolver = std::make_unique<MapImageResolver>(make_image_budget(image_limits(c.options)), std::move(pictures));
  } else {
    resolver = std::make_unique<EmptyImageResolver>();
  }
  HtmlSwitches switches;
  switches.source_blocks = c.options.source_blocks;
  // The resolver goes in by reference; the local pointer keeps it and its pictures alive until the
  // HTML reader has returned.
  return html_convert(c.source.name, page, *resolver, switches);
}

ReaderOutcome route_epub(ReaderContext& c) { return epub_convert(c); }

}  // namespace vellith
