// Feed reading: dialect by the root element, the channel, the items, their content candidates.
#include "vellith/backend/feed/feed.h"

#include "base/regex.h"
#include "base/unicode_space.h"
#include "vellith/backend/html.h"
#include "vellith/backend/images.h"
#include "vellith/converter.h"
#include "vellith/detail/xml_tree.h"

namespace vellith {

namespace {

using detail::XmlDocument;
using detail::XmlNodeKind;

constexpr std::string_view kAtom = "http://www.w3.org/2005/Atom";
constexpr std::string_view kContent = "http://purl.org/rss/1.0/modules/content/";
constexpr std::string_view kDublinCore = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";

enum class FeedKind { rss2, atom, rdf };

// Compiled once, on the first call. rewrite_feed_links relies on the group numbers: 1 is the
// attribute name, 2 the opening quote, 3 the value, 4 the closing quote.
const base::Regex& feed_url_attribute_pattern() {
  static const base::Regex re = base::Regex::builtin("(?i)\\b(href|src)\\s*=\\s*([\"'])([^\"']*)([\"'])");
  return re;
}

// Gives the first match among the direct children. Without `ns` the local name alone decides,
// whatever the element's namespace.
std::optional<uint32_t> child_element(const XmlDocument& d, uint32_t parent, std::string_view local,
                                      std::optional<std::string_view> ns = std::nullopt) {
  for (uint32_t c : d.child_elements(parent))
    if (d.nodes[c].local == local && (!ns || d.nodes[c].ns == *ns)) return c;
  return std::nullopt;
}

// Reads the first child only, so text after a nested element is not included: "A<b>B</b>C" gives
// "A", and an element that starts with a nested element gives an empty string.
std::string leading_text(const XmlDocument& d, uint32_t element) {
  auto kids = d.children(element);
  if (kids.empty() || d.nodes[kids[0]].kind != XmlNodeKind::text) return {};
  return d.nodes[kids[0]].text;
}

// None means that the element is absent; an element that is present but has no leading text gives
// an empty string.
std::optional<std::string> child_element_text(const XmlDocument& d, uint32_t parent, std::string_view local,
                                              std::optional<std::string_view> ns = std::nullopt) {
  auto c = child_element(d, parent, local, ns);
  if (!c) return std::nullopt;
  return leading_text(d, *c);
}

// A relative xml:base counts as none, so callers go on to their next source for a base.
std::optional<std::string> xml_base(const XmlDocument& d, uint32_t element) {
  if (const auto* a = d.nodes[element].attr(kXml, "base"); a && a->value.find("://") != std::string::npos)
    return a->value;
  return std::nullopt;
}

// One piece of item content. With `html` set, feed_convert sends the text through the HTML reader;
// otherwise it becomes one paragraph of escaped text.
struct Candidate {
  bool html = false;
  std::string text;
};

// The type attribute chooses the form, and a missing one means "text". For xhtml the markup is cut
// from `source` as written, so `source` must be the very text the tree was parsed from: the node
// offsets index into it. None means the element adds no candidate.
std::optional<Candidate> atom_text_construct(const XmlDocument& d, uint32_t element, std::string_view source) {
  const auto* type_attr = d.nodes[element].attr("type");
  std::string type = type_attr ? std::string(base::trim_unicode_space(type_attr->value)) : std::string("text");
  if (type == "text") return Candidate{false, leading_text(d, element)};
  if (type == "html") return Candidate{true, leading_text(d, element)};
  if (type == "xhtml") {
    auto wrappers = d.child_elements(element);
    // The first child element is the wrapper that Atom asks for around xhtml content; only what is
    // inside it is taken.
    if (wrappers.empty()) return std::nullopt;
    auto kids = d.children(wrappers[0]);
    if (kids.empty()) return std::nullopt;
    const auto& first = d.nodes[kids.front()];
    const auto& last = d.nodes[kids.back()];
    // Text nodes carry no range of their own here: they run from the wrapper's content start
    // or from the end of the previous sibling.
    uint64_t begin = first.kind == XmlNodeKind::element ? first.begin : d.nodes[wrappers[0]].content_begin;
    uint64_t end = last.kind == XmlNodeKind::element ? last.end : 0;
    if (last.kind != XmlNodeKind::element) {
      // The wrapper's end tag starts at the last "<" before its end.
      uint64_t wrapper_end = d.nodes[wrappers[0]].end;
      // The search starts at the wrapper's last byte. For "<div>Hi</div>" at offset 0 the wrapper
      // ends at 13, the last "<" is at 7, and the bytes from 5 to 7 give "Hi".
      std::size_t lt = source.rfind('<', wrapper_end > 0 ? wrapper_end - 1 : 0);
      end = lt == std::string_view::npos ? wrapper_end : lt;
    }
    // A child element cannot begin at offset 0, since its wrapper's tag comes before it, so 0 is
    // taken as no position and the wrapper's content start is used.
    if (first.kind != XmlNodeKind::element || first.begin == 0) begin = d.nodes[wrappers[0]].content_begin;
    // Keeps the subtraction below from wrapping and the range within the source; an empty range
    // gives no candidate.
    if (end <= begin || end > source.size()) return std::nullopt;
    return Candidate{true, std::string(source.substr(begin, end - begin))};
  }
  // "text/html" has to be tested before the general "text/" prefix, which would make it plain
  // text.
  if (type.ends_with("+xml") || type == "text/html" || type == "application/xml")
    return Candidate{true, leading_text(d, element)};
  if (type.starts_with("text/")) return Candidate{false, leading_text(d, element)};
  return std::nullopt;
}

// Answers the HTML reader's image requests for one candidate. The context is built from the limits
// once and used for each image resolved through the same object.
class DataUriResolver final : public ImageResolver {
 public:
  explicit DataUriResolver(const ImageLimits& limits)
      : context_{make_image_budget(limits), {}, limits.image_sources > 0} {}
  std::optional<PictureImage> resolve_image(std::string_view source) override {
    return resolve_inline_image(context_, base::trim_unicode_space(source));
  }

 private:
  InlineImageContext context_;
};

}  // namespace

// Folds a text to one line: each line is trimmed, blank ones are dropped and the rest are joined
// by single spaces, so "a \r\n\r\n b" gives "a b". A text of white space alone gives an empty
// string, which callers use to skip the block.
std::string join_trimmed_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // One past the size ends the loop; a text ending in a line feed still yields a last empty
    // line, which is dropped below.
    start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::trim_unicode_space(line);
    if (line.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(line);
  }
  return out;
}

// `base` must contain "://", since the offsets below are taken from it without a check;
// rewrite_feed_links makes sure of that. With a base path of "blog/2024/post", the value
// "../img/a.png?x=1" starts from the segments blog and 2024, loses 2024 to "..", and ends as
// "/blog/img/a.png?x=1" on the base's host.
std::string resolve_feed_url(std::string_view raw, std::string_view base) {
  std::string_view value = base::trim_unicode_space(raw);
  // Fragments stay as they are, so they still point within the item; values holding "://" are
  // taken as absolute already.
  if (value.empty() || value.front() == '#' || value.find("://") != std::string_view::npos) return std::string(value);
  // These schemes have no "://" and would otherwise be read as relative paths below.
  for (std::string_view scheme : {"data:", "mailto:", "tel:", "javascript:"})
    if (value.starts_with(scheme)) return std::string(value);
  std::size_t sep = base.find("://");
  std::string_view scheme = base.substr(0, sep);
  std::string_view rest = base.substr(sep + 3);
  std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  std::string origin = std::string(scheme) + "://" + std::string(host);
  // Has to come before the single slash test, which would match too and put the base's host in
  // front of the value's own.
  if (value.starts_with("//")) return std::string(scheme) + "://" + std::string(value.substr(2));
  if (value.front() == '/') return origin + std::string(value);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  std::size_t last = path.rfind('/');
  // Keeps the base path up to its last slash, so the final name is dropped: "blog/post" leaves
  // "blog/", and "post" leaves nothing.
  std::string_view directory = last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
  std::vector<std::string> segments;
  auto split = [](std::string_view s, auto&& fn) {
    std::size_t start = 0;
    while (start <= s.size()) {
      std::size_t e = s.find('/', start);
      fn(s.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start));
      start = e == std::string_view::npos ? s.size() + 1 : e + 1;
    }
  };
  split(directory, [&](std::string_view seg) {
    if (!seg.empty()) segments.emplace_back(seg);
  });
  // The query and fragment are set aside first, so slashes and dots in them are not treated as
  // path segments.
  std::size_t cut = value.find_first_of("?#");
  std::string_view path_part = value.substr(0, cut);
  std::string_view suffix = cut == std::string_view::npos ? std::string_view() : value.substr(cut);
  split(path_part, [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return;
    if (seg == "..") {
      // A ".." with nothing left to remove is ignored, so the result cannot climb above the host.
      if (!segments.empty()) segments.pop_back();
      return;
    }
    segments.emplace_back(seg);
  });
  std::string out = origin + "/";
  for (std::size_t i = 0; i < segments.size(); ++i) out += (i ? "/" : "") + segments[i];
  // The split drops the empty segment after a final slash, so the slash is put back here. With no
  // segments left, the slash after the origin already serves.
  if (path_part.ends_with('/') && !segments.empty()) out += "/";
  return out + std::string(suffix);
}

std::string rewrite_feed_links(std::string_view html, std::string_view base) {
  // Any other base leaves the HTML unchanged; this test also meets the precondition of
  // resolve_feed_url.
  if (!base.starts_with("http://") && !base.starts_with("https://")) return std::string(html);
  return feed_url_attribute_pattern().replace_all(html, [&](const base::RegexMatch& m) {
    return m.group(1) + "=" + m.group(2) + resolve_feed_url(m.view(3), base) + m.group(4);
  });
}

// Decodes and parses the source, settles the dialect and a feed-wide base address, then appends
// blocks in reading order: feed title, description, and for each item its title, date and content.
// A decoding or parsing failure is returned as an error, while well-formed XML of another kind
// becomes a code block.
ReaderOutcome feed_convert(const ImageLimits& limits, const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(decoded.error());
  // A view into `decoded`, which has to stay alive: the xhtml branch of atom_text_construct cuts
  // its content from this text by node offsets.
  std::string_view text = decoded->text();
  auto parsed = detail::parse_xml_document_with_dtd(text);
  if (!parsed) return std::unexpected(ConvertError::parse("feed: not well-formed XML (" + parsed.error() + ")"));
  const XmlDocument& d = *parsed;
  const auto& root = d.nodes[0];
  FeedKind kind;
  std::optional<uint32_t> channel;
  // In Atom the root doubles as the channel. An rss or RDF root is accepted only when it has a
  // channel child, which the condition below stores as it tests.
  if (root.local == "feed" && root.ns == kAtom) {
    kind = FeedKind::atom;
    channel = 0;
  } else if ((root.local == "rss" || root.local == "RDF") && (channel = child_element(d, 0, "channel"))) {
    kind = root.local == "rss" ? FeedKind::rss2 : FeedKind::rdf;
  } else {
    return xml_fallback_code_block(source);
  }

  VellithDocument doc = new_document(source.name);
  // Sources of the feed's base, in order: xml:base on the root, the text of the channel's link if
  // it starts with "http", then the first link carrying an href. The text form serves RSS, the
  // href form Atom.
  std::optional<std::string> feed_base = xml_base(d, 0);
  if (!feed_base)
    if (auto link = child_element_text(d, *channel, "link"); link && link->size() >= 4 && link->starts_with("http"))
      feed_base = *link;
  if (!feed_base)
    for (uint32_t c : d.child_elements(*channel))
      if (d.nodes[c].local == "link")
        if (const auto* href = d.nodes[c].attr("href")) {
          feed_base = href->value;
          break;
        }

  if (auto title = child_element_text(d, *channel, "title"))
    if (std::string t = join_trimmed_lines(*title); !t.empty())
      push_node(doc, node::Heading{escape_markdown_text(t), 1});
  if (auto desc = child_element_text(d, *channel, kind == FeedKind::atom ? "subtitle" : "description"))
    if (std::string t = join_trimmed_lines(*desc); !t.empty()) push_node(doc, node::Paragraph{escape_markdown_text(t)});

  std::vector<uint32_t> items;
  // In RSS 1.0 the items are siblings of the channel, so they are looked up under the root
  // instead.
  for (uint32_t c : d.child_elements(kind == FeedKind::rdf ? 0 : *channel)) {
    std::string_view want = kind == FeedKind::atom ? "entry" : "item";
    if (d.nodes[c].local == want) items.push_back(c);
  }
  for (uint32_t item : items) {
    // An item's own xml:base wins, then its own link, and the feed's base is the last resort. It
    // may still be none, in which case links are left as written.
    std::optional<std::string> base = xml_base(d, item);
    if (!base && kind != FeedKind::atom) base = child_element_text(d, item, "link");
    if (!base && kind == FeedKind::atom)
      for (uint32_t c : d.child_elements(item)) {
        if (d.nodes[c].local != "link") continue;
        const auto* rel = d.nodes[c].attr("rel");
        // A link without rel counts as "alternate", as Atom defines it; links such as "self" or
        // "enclosure" are passed over.
        if (rel && rel->value != "alternate") continue;
        if (const auto* href = d.nodes[c].attr("href")) base = href->value;
        // The first alternate link settles the search even when it has no href.
        break;
      }
    if (!base) base = feed_base;

    if (auto title = child_element_text(d, item, "title"))
      if (std::string t = join_trimmed_lines(*title); !t.empty())
        push_node(doc, node::Heading{escape_markdown_text(t), 2});
    std::optional<std::string> date;
    std::string_view label = "Published on";
    if (kind == FeedKind::rss2)
      date = child_element_text(d, item, "pubDate");
    else if (kind == FeedKind::atom) {
      date = child_element_text(d, item, "updated");
      label = "Updated on";
    } else
      date = child_element_text(d, item, "date", kDublinCore);
    if (date)
      if (std::string t = join_trimmed_lines(*date); !t.empty())
        push_node(doc, node::Paragraph{escape_markdown_text(std::string(label) + ": " + t)});

    std::vector<Candidate> candidates;
    // Summary and content are both kept when present, in this order whatever their order in the
    // entry.
    if (kind == FeedKind::atom) {
      for (std::string_view name : {"summary", "content"})
        if (auto e = child_element(d, item, name))
          if (auto c = atom_text_construct(d, *e, text)) candidates.push_back(std::move(*c));
    } else {
      // RSS descriptions carry no type, so they are treated as HTML; plain text passes through the
      // same route.
      if (auto desc = child_element_text(d, item, "description")) candidates.push_back({true, *desc});
      if (kind == FeedKind::rss2)
        if (auto encoded = child_element_text(d, item, "encoded", kContent)) candidates.push_back({true, *encoded});
    }
    for (const auto& c : candidates) {
      if (!c.html) {
        std::string_view t = base::trim_unicode_space(c.text);
        if (!t.empty()) push_node(doc, node::Paragraph{escape_markdown_text(t)});
        continue;
      }
      if (!base::has_non_space(c.text)) continue;
      // Links are made absolute before the conversion because html_convert is given no base
      // address.
      std::string html = base ? rewrite_feed_links(c.text, *base) : c.text;
      DataUriResolver resolver(limits);
      VellithDocument item_doc = html_convert("item", html, resolver, HtmlSwitches{false, true});
      for (auto& n : item_doc.nodes) push_node(doc, std::move(n));
      // Text pairs are held outside the node list, so they have to be carried over on their own.
      for (auto& pair : item_doc.text_pairs) doc.text_pairs.push_back(std::move(pair));
    }
  }
  return doc;
}

ReaderOutcome route_feed(ReaderContext& c) { return feed_convert(image_limits(c.options), c.source); }

}  // namespace vellith
