// The HTML reader's entry: the nesting guard (a raw scan before any tree, then a tree depth
// check), the flat block list, the item tree, and the file image resolver of `html` input.
#include "vellith/backend/html.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>

#include "base/ascii.h"
#include "base/utf8.h"
#include "vellith/backend/html_dom.h"
#include "vellith/backend/html_flat.h"
#include "vellith/backend/html_text.h"
#include "vellith/backend/html_tree/walk.h"
#include "vellith/backend/image_refs.h"
#include "vellith/backend/images.h"
#include "vellith/backend/xbrl/xbrl.h"
#include "vellith/env.h"

namespace vellith {

using namespace html;

std::uint64_t max_html_depth() { return env_usize("VELLITH_MAX_HTML_DEPTH").value_or(2000); }

std::string html_flat_text_notice(std::uint64_t limit) {
  return fmt::format(
      "{} nested deeper than {} elements ({}): read as flat text, without the item tree and the "
      "source blocks",
      "HTML", limit, "VELLITH_MAX_HTML_DEPTH");
}

namespace {

// A name of up to eight bytes packed into one number, its first byte lowest. Names hold no NUL
// byte, so names of different lengths never share a number.
constexpr std::uint64_t name_key(std::string_view n) {
  std::uint64_t k = 0;
  for (std::size_t i = 0; i < n.size(); ++i) k |= std::uint64_t{static_cast<unsigned char>(n[i])} << (8 * i);
  return k;
}

// Tags left out of the nesting depth, by their lower-case name's number (0: a name longer than
// eight letters, which is none of them).
bool depth_exempt_tag(std::uint64_t key) {
  switch (key) {
    case name_key("p"):
    case name_key("br"):
    case name_key("hr"):
    case name_key("li"):
    case name_key("dt"):
    case name_key("dd"):
    case name_key("tr"):
    case name_key("td"):
    case name_key("th"):
    case name_key("rt"):
    case name_key("rp"):
    case name_key("col"):
    case name_key("img"):
    case name_key("wbr"):
    case name_key("area"):
    case name_key("base"):
    case name_key("link"):
    case name_key("meta"):
    case name_key("html"):
    case name_key("head"):
    case name_key("body"):
    case name_key("embed"):
    case name_key("input"):
    case name_key("param"):
    case name_key("track"):
    case name_key("thead"):
    case name_key("tbody"):
    case name_key("tfoot"):
    case name_key("source"):
    case name_key("option"):
    case name_key("caption"):
    case name_key("optgroup"):
    case name_key("colgroup"): return true;
    default: return false;
  }
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-';
}

std::size_t find_icase(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.empty()) return from;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (hay[i] != needle[0]) continue;
    bool ok = true;
    for (std::size_t k = 1; k < needle.size() && ok; ++k) ok = base::ascii_lower(hay[i + k]) == needle[k];
    if (ok) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool raw_scan_too_deep(std::string_view s, std::uint64_t limit) {
  std::uint64_t depth = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (true) {
    i = s.find('<', i);
    if (i == std::string_view::npos) return false;
    if (s.substr(i).starts_with("<!--")) {
      if (n - i < 7) return false;
      std::size_t e = s.find("-->", i + 4);
      if (e == std::string_view::npos) return false;
      i = e + 3;
      continue;
    }
    if (s.substr(i).starts_with("<!") || s.substr(i).starts_with("<?")) {
      if (n - i < 3) return false;
      std::size_t e = s.find('>', i + 2);
      if (e == std::string_view::npos) return false;
      i = e + 1;
      continue;
    }
    bool closing = s.substr(i).starts_with("</");
    std::size_t b = i + (closing ? 2 : 1);
    std::size_t e = b;
    while (e < n && name_char(s[e])) ++e;
    if (e == b) {
      ++i;
      continue;
    }
    // Only names of up to eight letters matter below (the exempt names, style and script), so a
    // longer one keeps the number 0 instead of being lowered.
    std::uint64_t key = 0;
    // Every byte of a name is a letter, a digit, ':' or '-', and only the upper-case letters lack
    // the 0x20 bit, so setting it in each of the name's bytes lowers it.
    if (e - b <= 8) key = name_key(s.substr(b, e - b)) | (0x2020202020202020ULL >> (8 * (8 - (e - b))));
    std::size_t k = e;
    std::size_t gt = std::string_view::npos;
    while (k < n) {
      char c = s[k];
      if (c == '"' || c == '\'') {
        std::size_t q = s.find(c, k + 1);
        if (q == std::string_view::npos) {
          k = n;
          break;
        }
        k = q + 1;
        continue;
      }
      if (c == '>') {
        gt = k;
        break;
      }
      ++k;
    }
    bool self_closing;
    if (gt == std::string_view::npos) {
      self_closing = n > 0 && s[n - 1] == '/';
      i = n;
    } else {
      self_closing = gt > 0 && s[gt - 1] == '/';
      i = gt + 1;
    }
    if (closing) {
      if (!depth_exempt_tag(key) && depth > 0) --depth;
      continue;
    }
    if (key == name_key("style") || key == name_key("script")) {
      std::size_t end = find_icase(s, key == name_key("style") ? "</style" : "</script", i);
      if (end == std::string_view::npos) return false;
      std::size_t g = s.find('>', end);
      if (g == std::string_view::npos) return false;
      i = g + 1;
      continue;
    }
    if (self_closing || depth_exempt_tag(key)) continue;
    if (++depth > limit) return true;
  }
}

namespace {

std::optional<char32_t> char_reference(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name == "nbsp") return U'\u00A0';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view num = name.substr(1);
  int base = 10;
  if (num[0] == 'x' || num[0] == 'X') {
    base = 16;
    num.remove_prefix(1);
  }
  if (!num.empty() && num[0] == '+') num.remove_prefix(1);
  if (num.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v, base);
  if (ec != std::errc() || p != num.data() + num.size() || v > 0xFFFFFFFFull) return std::nullopt;
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

}  // namespace

std::string raw_flat_text(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 2);
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == '&') {
      std::size_t semi = s.substr(i + 1, 10).find(';');
      if (semi != std::string_view::npos)
        if (auto ch = char_reference(s.substr(i + 1, semi))) {
          base::utf8::append(out, *ch);
          i += semi + 2;
          continue;
        }
      out += '&';
      ++i;
      continue;
    }
    if (c == '<') {
      std::size_t end;
      if (s.substr(i).starts_with("<!--")) {
        std::size_t e = n - i < 7 ? std::string_view::npos : s.find("-->", i + 4);
        end = e == std::string_view::npos ? n : e + 3;
      } else if (n - i >= 7 && find_icase(s.substr(i + 1, 6), "script", 0) == 0) {
        std::size_t e = find_icase(s, "</script", i);
        std::size_t g = e == std::string_view::npos ? std::string_view::npos : s.find('>', e);
        end = g == std::string_view::npos ? n : g + 1;
      } else if (n - i >= 6 && find_icase(s.substr(i + 1, 5), "style", 0) == 0) {
        std::size_t e = find_icase(s, "</style", i);
        std::size_t g = e == std::string_view::npos ? std::string_view::npos : s.find('>', e);
        end = g == std::string_view::npos ? n : g + 1;
      } else {
        std::size_t g = s.find('>', i);
        end = g == std::string_view::npos ? n : g + 1;
      }
      out += ' ';
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

namespace {

void push_flat_text(std::vector<DocNode>& nodes, std::string_view raw) {
  std::string text = normalize_inline_text(raw);
  if (!text.empty()) nodes.push_back(node::Paragraph{escape_markdown_text(text)});
}

// The deepest node below and including `body` (body at depth 1), with an explicit stack.
bool tree_too_deep(const Dom& dom, std::uint32_t body, std::uint64_t limit) {
  std::uint32_t base = dom[body].depth;
  for (std::uint32_t k = body; k < dom[body].subtree_end; ++k)
    if (dom[k].depth - base + 1 > limit) return true;
  return false;
}

// Blocks before the first heading become furniture, unless the heading comes first.
DocNode furniture_wrapper(DocNode inner) {
  node::NotesNode w;
  w.inner = std::move(inner);
  w.mode = 0;
  return w;
}

bool is_furniture_wrapper(const DocNode& n) {
  const auto* w = n.get<node::NotesNode>();
  return w && w->mode == 0;
}

void move_leading_furniture(std::vector<DocNode>& nodes, std::size_t from) {
  std::size_t h = from;
  while (h < nodes.size() && !nodes[h].get<node::Heading>()) ++h;
  if (h >= nodes.size() || h == from) return;
  for (std::size_t i = from; i < h; ++i) {
    if (auto* li = nodes[i].get<node::ListItem>()) {
      li->mode_override = 0;  // list items keep their place in the list, in the furniture layer
    } else if (!is_furniture_wrapper(nodes[i])) {
      nodes[i] = furniture_wrapper(std::move(nodes[i]));
    }
  }
}

}  // namespace

// The flat blocks of a parsed page, unless its tree is nested deeper than `limit`.
static HtmlParseVerdict read_parsed_document(const Dom& dom, std::vector<DocNode>& nodes, ImageResolver& resolver,
                                             HtmlSwitches sw, std::uint64_t limit) {
  if (sw.with_title)
    if (auto title = dom.first_named("title")) {
      std::string t = normalize_inline_text(dom.concat_text(*title));
      if (!t.empty()) {
        nodes.push_back(furniture_wrapper(node::Heading{escape_markdown_text(t), 1}));
      }
    }
  std::size_t body_from = nodes.size();
  std::uint32_t body = dom.first_named("body").value_or(dom.root());
  HtmlParseVerdict verdict{true, limit};
  if (tree_too_deep(dom, body, limit)) {
    push_flat_text(nodes, dom.concat_text(body));
    verdict.parsed = false;
  } else {
    std::vector<std::string> sources;
    for (std::uint32_t img : selector_img().select(dom, body))
      if (auto s = image_source(dom, img)) sources.push_back(std::move(*s));
    if (!sources.empty()) resolver.note_image_sources(sources);
    // The flat walk's only effect beside its blocks is on the image budget, through the pictures
    // it resolves: where none can resolve and only the tree is read, it is left out.
    if (!sw.tree_only || (!sources.empty() && resolver.may_resolve_images()))
      emit_html_flat_blocks(dom, body, nodes, resolver);
  }
  if (sw.leading_furniture) move_leading_furniture(nodes, body_from);
  return verdict;
}

// `dom` receives the parsed page when the raw scan lets it be built.
static HtmlParseVerdict parse_html_document(std::string_view html, std::vector<DocNode>& nodes, ImageResolver& resolver,
                                            HtmlSwitches sw, Dom& dom) {
  const std::uint64_t limit = max_html_depth();
  if (raw_scan_too_deep(html, limit)) {
    push_flat_text(nodes, raw_flat_text(html));
    return {false, limit};
  }
  dom = parse_html_dom(html);
  return read_parsed_document(dom, nodes, resolver, sw, limit);
}

HtmlParseVerdict parse_html_document(std::string_view html, std::vector<DocNode>& nodes, ImageResolver& resolver,
                                     HtmlSwitches sw) {
  Dom dom;
  return parse_html_document(html, nodes, resolver, sw, dom);
}

VellithDocument html_convert(std::string_view name, std::string_view html, ImageResolver& resolver,
                             HtmlSwitches switches) {
  VellithDocument doc = new_document(name);
  Dom dom;
  HtmlParseVerdict v = parse_html_document(html, doc.nodes, resolver, switches, dom);
  if (!v.parsed) {
    doc.warnings.push_back(DocWarning{html_flat_text_notice(v.limit), std::string("html")});
    return doc;
  }
  // The walk reads the tree the flat blocks were read from: parsing the same text again would
  // build the very same tree.
  doc.tree = walk_html_dom(dom, resolver, switches);
  return doc;
}

VellithDocument html_convert_dom(std::string_view name, const Dom& dom, ImageResolver& resolver,
                                 HtmlSwitches switches) {
  VellithDocument doc = new_document(name);
  HtmlParseVerdict v = read_parsed_document(dom, doc.nodes, resolver, switches, max_html_depth());
  if (!v.parsed) {
    doc.warnings.push_back(DocWarning{html_flat_text_notice(v.limit), std::string("html")});
    return doc;
  }
  doc.tree = walk_html_dom(dom, resolver, switches);
  return doc;
}

std::expected<void, ConvertError> web_browser_unavailable(bool use_web_browser) {
  if (!use_web_browser) return {};
  return std::unexpected(
      ConvertError::browser_render("this build has no web-browser support; rebuild with -DVELLITH_WEB_BROWSER=ON"));
}

namespace {

class FileImageResolver final : public ImageResolver {
 public:
  FileImageResolver(const ConvertOptions& o, const ConvertSource& s) {
    state_.limits = image_limits(o);
    state_.budget = make_image_budget(state_.limits);
    if (s.path)
      state_.base_directory = s.path->parent_path().empty() ? std::filesystem::path(".") : s.path->parent_path();
    if (s.resources)
      for (const auto& r : *s.resources)
        if (r.bytes) state_.members.emplace(r.name, r.bytes);
  }

  std::optional<PictureImage> resolve_image(std::string_view source) override {
    return resolve_document_image(state_, source);
  }
  // Without members or a level of image sources, only addresses and data URIs could be asked
  // for, and neither resolves.
  bool may_resolve_images() const override { return state_.limits.image_sources != 0 || !state_.members.empty(); }

 private:
  DocumentImageSources state_;
};

}  // namespace

std::unique_ptr<ImageResolver> source_image_resolver(const ConvertOptions& options, const ConvertSource& source) {
  return std::make_unique<FileImageResolver>(options, source);
}

ReaderOutcome route_html(ReaderContext& c) {
  if (xbrl::is_inline_xbrl(c.source.data())) return route_xbrl(c);
  DecodedText text = decode_html_bytes(c.source.data());
  if (auto ok = web_browser_unavailable(c.options.web_browser); !ok) return std::unexpected(std::move(ok.error()));
  auto resolver = source_image_resolver(c.options, c.source);
  return html_convert(c.source.name, text.text(), *resolver,
                      HtmlSwitches{true, true, c.options.item_tree_only, c.options.source_blocks});
}

}  // namespace vellith
