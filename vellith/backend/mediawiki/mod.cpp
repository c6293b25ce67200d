// MediaWiki input: gzip, the refusal of tar archives, the size limits, the export-or-wikitext
// decision, the page loop with its two shared budgets, and the join of the page documents.
#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"
#include "vellith-core/html_export.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/html.h"
#include "vellith/backend/mediawiki/mediawiki.h"
#include "vellith/backend/mediawiki/page_dom.h"
#include "vellith/options.h"
#include "vellith/source.h"

namespace vellith::mediawiki {

namespace {

constexpr std::size_t kSniffBytes = 8192;
constexpr std::size_t kSniffCompressed = 65536;
constexpr std::uint64_t kWorkPerChar = 64;
constexpr std::string_view kNotOneFile = "Expected one MediaWiki XML export or wikitext file.";

struct Inflated {
  std::string data;
  bool failed = false;  // the stream broke; `data` holds what came before
  std::string error;
  bool over = false;  // more than the cap
};

// Inflates gzip members one after another, stopping once the output would pass `cap` bytes.
Inflated inflate_gzip(std::string_view in, std::uint64_t cap, std::size_t chunk) {
  Inflated r;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    r.failed = true;
    r.error = "zlib could not start";
    return r;
  }
  std::string buf(64 * 1024, '\0');
  std::size_t pos = 0;
  for (;;) {
    if (z.avail_in == 0 && pos < in.size()) {
      std::size_t n = std::min(chunk, in.size() - pos);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
      z.avail_in = static_cast<uInt>(n);
      pos += n;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    std::size_t produced = buf.size() - z.avail_out;
    // Byte cap + 1 is never stored: the text stays within the cap's own allocation.
    if (produced > cap - r.data.size()) {
      r.data.append(buf.data(), static_cast<std::size_t>(cap - r.data.size()));
      r.over = true;
      break;
    }
    r.data.append(buf.data(), produced);
    if (rc == Z_STREAM_END) {
      // Another member may follow, as `gzip -d` reads concatenated files.
      if (z.avail_in == 0 && pos >= in.size()) break;
      if (z.avail_in > 0 && z.next_in[0] != 0x1F) break;
      inflateReset(&z);
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && pos >= in.size()) {
      r.failed = true;
      r.error = "unexpected end of file";
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      r.failed = true;
      r.error = z.msg ? z.msg : "corrupt deflate stream";
      break;
    }
  }
  inflateEnd(&z);
  return r;
}

std::size_t count_chars(std::string_view s) { return base::utf8::count_code_points(s); }

// Carriage returns become line feeds (a CR LF pair one line feed). A text without them is used as it
// stands, and `out` is left empty.
std::string_view normalise_line_ends(std::string_view s, std::string& out) {
  std::size_t first = s.find('\r');
  if (first == std::string_view::npos) return s;
  out.reserve(s.size());
  out.append(s.substr(0, first));
  for (std::size_t i = first; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

HtmlSwitches page_switches(const MediaWikiOptions& options) {
  HtmlSwitches s;
  s.leading_furniture = false;
  s.tree_only = options.tree_only;
  s.source_blocks = options.source_blocks;
  return s;
}

// The renderer's pages mostly keep to plain nesting, whose tree is read directly; the others go
// through the HTML parser. The renderer cuts its input only at ASCII bytes and adds only ASCII
// and whole characters, so a page made from valid UTF-8 is valid UTF-8 (`valid_utf8`).
VellithDocument html_page(std::string_view html, bool valid_utf8, const MediaWikiOptions& options) {
  EmptyImageResolver none;
  if (auto dom = read_page_dom(html, max_html_depth(), valid_utf8))
    return html_convert_dom("wiki-page", *dom, none, page_switches(options));
  return html_convert("wiki-page", html, none, page_switches(options));
}

VellithDocument plain_text_page(std::string_view title, std::string_view text, bool valid_utf8,
                                const MediaWikiOptions& options) {
  VellithDocument doc;
  if (!title.empty()) {
    doc = html_page("<html><body><h1>" + escape_html(title, true) + "</h1></body></html>", valid_utf8, options);
  } else {
    doc = new_document("wiki-page");
    doc.tree = ItemTree{};
  }
  if (!options.tree_only) push_node(doc, node::Paragraph{escape_html_text(escape_underscores(text))});
  if (!doc.tree) doc.tree = ItemTree{};
  item::Text t;
  t.label = "text";
  t.text = std::string(text);
  add_tree_node(*doc.tree, std::nullopt, ContentLayer::Body, std::move(t));
  return doc;
}

void drop_emphasis(VellithDocument& doc, bool keep_bold, bool keep_italic) {
  if (!keep_bold) {
    for (DocNode& n : doc.nodes) {
      auto* li = n.get<node::ListItem>();
      if (!li) continue;
      std::string_view t = li->text;
      if (t.size() > 4 && t.starts_with("**") && t.ends_with("**") &&
          t.substr(2, t.size() - 4).find("**") == std::string_view::npos)
        li->text = std::string(t.substr(2, t.size() - 4));
    }
  }
  if (!doc.tree) return;
  for (TreeNode& n : doc.tree->nodes) {
    auto* t = std::get_if<item::Text>(&n.item);
    if (!t || !t->formatting) continue;
    t->formatting->bold = t->formatting->bold && keep_bold;
    t->formatting->italic = t->formatting->italic && keep_italic;
    const auto& f = *t->formatting;
    if (!f.bold && !f.italic && !f.underline && !f.strikethrough && f.script == ScriptPosition::Baseline)
      t->formatting.reset();
  }
}

// Joins the page documents in order. The joined arrays are moved whole when they grow, and while
// one grows the old and the new copy are both alive: with the item arena most of a long export's
// document, a growth late in the run sets the peak. So the first pages, up to a sixteenth of the
// input, are held apart until their sizes predict the whole (and a tenth more); the joined arrays
// are sized once from them, and later pages join each as soon as it is made.
class PageJoiner {
 public:
  // Each page weighs its wikitext bytes and a fixed share, so empty pages count too.
  PageJoiner(std::size_t total_bytes, std::size_t pages) : total_(total_bytes + kPageWeight * pages) {}

  void add(VellithDocument page, std::size_t page_bytes) {
    done_ += page_bytes + kPageWeight;
    if (!out_) {
      held_.push_back(std::move(page));
      if (done_ < total_ / kSampleShare) return;
      join_held();
      return;
    }
    join(std::move(page));
  }

  // The last page's `add` joins whatever is still held: its bytes complete the input.
  VellithDocument take() { return std::move(*out_); }

 private:
  // The held pages' sizes, summed, are what the joined arrays reserve room for first.
  void join_held() {
    std::size_t nodes = 0, tree_nodes = 0, roots = 0, elements = 0, tags = 0;
    bool trees = true;
    for (const VellithDocument& d : held_) {
      nodes += d.nodes.size();
      if (!d.tree) {
        trees = false;
        continue;
      }
      tree_nodes += d.tree->nodes.size();
      roots += d.tree->roots.size();
      elements += d.tree->elements.size();
      tags += d.tree->tags.size();
    }
    out_ = std::move(held_.front());
    ahead(out_->nodes, nodes - out_->nodes.size());
    if (out_->tree && trees) {
      ahead(out_->tree->nodes, tree_nodes - out_->tree->nodes.size());
      ahead(out_->tree->roots, roots - out_->tree->roots.size());
      ahead(out_->tree->elements, elements - out_->tree->elements.size());
      ahead(out_->tree->tags, tags - out_->tree->tags.size());
    }
    for (std::size_t i = 1; i < held_.size(); ++i) join(std::move(held_[i]));
    std::vector<VellithDocument>().swap(held_);
  }

  void join(VellithDocument page) {
    ahead(out_->nodes, page.nodes.size());
    for (auto& n : page.nodes) out_->nodes.push_back(std::move(n));
    for (auto& n : page.page_items) out_->page_items.push_back(std::move(n));
    for (auto& w : page.warnings) out_->warnings.push_back(std::move(w));
    if (out_->tree && page.tree) {
      ahead(out_->tree->nodes, page.tree->nodes.size());
      ahead(out_->tree->roots, page.tree->roots.size());
      ahead(out_->tree->elements, page.tree->elements.size());
      ahead(out_->tree->tags, page.tree->tags.size());
      append_tree(*out_->tree, std::move(*page.tree));
    } else {
      out_->tree.reset();
    }
  }

  // Room for `extra` more elements; when the array must grow, it grows to the size the share of
  // the input read so far predicts (at most 64 times what it holds), never less than it needs.
  // Once every page is read, the need itself is the size.
  template <class T>
  void ahead(std::vector<T>& v, std::size_t extra) {
    const std::size_t need = v.size() + extra;
    if (need <= v.capacity()) return;
    if (done_ >= total_) {
      v.reserve(need);
      return;
    }
    const long double predicted = static_cast<long double>(need) * static_cast<long double>(total_) /
                                  static_cast<long double>(std::max(done_, total_ / 64 + 1)) * 1.1L;
    const long double cap = static_cast<long double>(v.max_size() / 2);
    const std::size_t want = static_cast<std::size_t>(std::min(predicted, cap));
    v.reserve(std::max(need, want));
  }

  static constexpr std::size_t kPageWeight = 64;
  static constexpr std::size_t kSampleShare = 16;
  std::size_t total_;
  std::size_t done_ = 0;
  std::vector<VellithDocument> held_;
  std::optional<VellithDocument> out_;
};

bool utf8_prefix_ok(std::string_view b) {
  std::size_t valid = base::utf8::valid_prefix(b);
  if (valid == b.size()) return true;
  // The window may end inside a character: only an incomplete tail is forgiven.
  return base::utf8::complete_prefix(b) == valid && b.size() - valid < 4;
}

}  // namespace

std::string quote_name(std::string_view text) {
  if (text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos)
    return "\"" + std::string(text) + "\"";
  std::string out = "'";
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\'')
      out += "\\'";
    else
      out += c;
  }
  return out + "'";
}

bool is_tar_header(std::string_view b) {
  if (b.size() < 512) return false;
  std::string_view h = b.substr(0, 512);
  if (h.find_first_not_of('\0') == std::string_view::npos) return false;
  std::string field;
  for (std::size_t i = 148; i < 156 && h[i] != '\0'; ++i) field += h[i];
  std::string_view f = field;
  while (!f.empty() && (f.front() == ' ' || f.front() == '\t' || f.front() == '\n' || f.front() == '\r'))
    f.remove_prefix(1);
  while (!f.empty() && (f.back() == ' ' || f.back() == '\t' || f.back() == '\n' || f.back() == '\r'))
    f.remove_suffix(1);
  bool neg = false;
  if (!f.empty() && (f[0] == '+' || f[0] == '-')) {
    neg = f[0] == '-';
    f.remove_prefix(1);
  }
  if (f.empty()) return false;
  std::int64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '7') return false;
    if (v > (std::int64_t{1} << 40)) return false;
    v = v * 8 + (c - '0');
  }
  if (neg) v = -v;
  std::int64_t u = 0, s = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    bool chk = i >= 148 && i < 156;
    u += chk ? 32 : static_cast<unsigned char>(h[i]);
    s += chk ? 32 : static_cast<signed char>(h[i]);
  }
  return v == u || v == s;
}

bool sniff_export(std::string_view bytes) {
  if (bytes.find('<') == std::string_view::npos) return false;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!utf8_prefix_ok(bytes)) return false;
  bytes = bytes.substr(0, base::utf8::valid_prefix(bytes));
  struct Sniff {
    XML_Parser p = nullptr;
    int verdict = -1;  // -1 undecided, 0 no, 1 yes
    std::vector<std::pair<std::string, std::string>> bindings;
    void decide(bool v) {
      if (verdict < 0) verdict = v ? 1 : 0;
      XML_StopParser(p, XML_FALSE);
    }
  } s;
  s.p = XML_ParserCreate("UTF-8");
  if (!s.p) return false;
  XML_SetUserData(s.p, &s);
  XML_SetStartElementHandler(s.p, [](void* u, const XML_Char* name, const XML_Char** attrs) {
    auto& st = *static_cast<Sniff*>(u);
    if (st.verdict >= 0) return;
    std::vector<std::pair<std::string, std::string>> b;
    for (const char** a = attrs; *a; a += 2) {
      std::string_view an = a[0];
      if (an == "xmlns") b.emplace_back("", a[1]);
      if (an.starts_with("xmlns:")) b.emplace_back(std::string(an.substr(6)), a[1]);
    }
    std::string_view q = name;
    std::size_t c = q.find(':');
    std::string prefix(c == std::string_view::npos ? std::string_view() : q.substr(0, c));
    std::string_view local = c == std::string_view::npos ? q : q.substr(c + 1);
    const std::string* ns = nullptr;
    for (auto it = b.rbegin(); it != b.rend(); ++it)
      if (it->first == prefix) {
        ns = &it->second;
        break;
      }
    if (!ns && !prefix.empty()) return st.decide(false);
    bool ok = local == "mediawiki" && (!ns || ns->empty() || ns->starts_with("http://www.mediawiki.org/xml/export-") ||
                                       ns->starts_with("https://www.mediawiki.org/xml/export-"));
    st.decide(ok);
  });
  XML_SetEndElementHandler(s.p, [](void* u, const XML_Char*) { static_cast<Sniff*>(u)->decide(false); });
  XML_SetCharacterDataHandler(s.p, [](void* u, const XML_Char* t, int len) {
    auto& st = *static_cast<Sniff*>(u);
    for (int i = 0; i < len; ++i)
      if (t[i] != ' ' && t[i] != '\t' && t[i] != '\n' && t[i] != '\r' && t[i] != '\f') return st.decide(false);
  });
  XML_SetStartCdataSectionHandler(s.p, [](void* u) { static_cast<Sniff*>(u)->decide(false); });
  XML_SetStartDoctypeDeclHandler(s.p, [](void* u, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
    std::string_view n = name ? name : "";
    static_cast<Sniff*>(u)->decide(n == "mediawiki" || n.ends_with(":mediawiki"));
  });
  XML_SetSkippedEntityHandler(s.p, [](void* u, const XML_Char*, int) { static_cast<Sniff*>(u)->decide(false); });
  XML_Parse(s.p, bytes.data(), static_cast<int>(bytes.size()), XML_FALSE);
  XML_ParserFree(s.p);
  return s.verdict == 1;
}

MediaWikiOptions options_from(const ConvertOptions& o) {
  const MediawikiLimits& m = o.mediawiki_limits;
  MediaWikiOptions w;
  w.max_total_bytes = m.total_bytes;
  w.max_file_bytes = m.file_bytes;
  w.max_page_chars = m.page_chars;
  w.max_total_tokenizer_work = m.total_tokenizer_work;
  w.max_inline_reference_bytes = m.inline_reference_bytes;
  w.reference_mode = static_cast<ReferenceMode>(std::min<std::uint8_t>(m.reference_mode, 2));
  w.keep_bold = m.keep_bold;
  w.keep_italic = m.keep_italic;
  w.tree_only = o.item_tree_only;
  w.source_blocks = o.source_blocks;
  return w;
}

namespace {

// `quiet`: a page already read once in this conversion says nothing of its fallback again.
std::expected<VellithDocument, std::string> render_page(const MediaWikiOptions& options, std::string_view wikitext,
                                                        std::string_view title,
                                                        const std::optional<std::string>& link_base,
                                                        std::string_view display_name, Budget& work_budget,
                                                        Budget& reference_budget, bool valid_utf8, bool quiet) {
  // A text has no more characters than bytes: only a longer one is counted.
  if (wikitext.size() > options.max_page_chars && count_chars(wikitext) > options.max_page_chars)
    return std::unexpected(
        fmt::format("Wikitext page {} exceeds max_page_chars ({}).", quote_name(title), options.max_page_chars));
  std::string normalised;
  std::string_view text = normalise_line_ends(wikitext, normalised);
  std::string who = quote_name(title.empty() ? display_name : title);
  auto fallback = [&](std::string_view why) {
    if (!quiet)
      std::fputs(fmt::format("vellith: MediaWiki page {} {}. Keeping the page as plain text.\n", who, why).c_str(),
                 stderr);
    return plain_text_page(title, wikitext, valid_utf8, options);
  };
  TokenizeResult tr = wikitext_tokenize(text, kWorkPerChar, &work_budget);
  if (std::holds_alternative<WorkExceeded>(tr)) return fallback("exceeded the tokenizer work limit");
  if (auto* msg = std::get_if<std::string>(&tr)) {
    if (msg->starts_with("MediaWiki input exceeds max_total_tokenizer_work")) return std::unexpected(*msg);
    // A page the tokenizer cannot finish is kept as text; the rest of the export goes on.
    return fallback(fmt::format("could not be tokenized ({})", *msg));
  }
  auto tree = build_wiki_tree(std::move(std::get<TokenizeOk>(tr).tokens));
  if (!tree) return fallback(fmt::format("could not be read ({})", tree.error()));
  RenderSettings settings{link_base, options.reference_mode, options.keep_bold, options.keep_italic};
  auto body = render_page_body_unbalanced(*tree, settings, reference_budget);
  if (!body) return std::unexpected(body.error());
  std::string heading;
  if (!title.empty()) heading = "<h1>" + escape_html(title, true) + "</h1>";
  VellithDocument doc;
  EmptyImageResolver none;
  if (auto dom = read_rendered_page_dom(heading, *body, options.keep_bold, options.keep_italic, max_html_depth(),
                                        valid_utf8)) {
    doc = html_convert_dom("wiki-page", *dom, none, page_switches(options));
  } else {
    // The page as text, for the direct reader (a tag the balancing cut may still read whole) or
    // else the parser.
    std::string html = "<html><body>";
    html += heading;
    html += body->emphasis ? balance_emphasis(body->html, options.keep_bold, options.keep_italic) : body->html;
    html += "</body></html>";
    doc = html_page(html, valid_utf8, options);
  }
  if (!options.keep_bold || !options.keep_italic) drop_emphasis(doc, options.keep_bold, options.keep_italic);
  return doc;
}

// One reading of the input. Pages before `quiet_pages` were read before and say nothing again.
// Reading only the tree, the first page that comes out without one stops the reading and is
// given in `treeless`: the joined document then has no tree, and every page's flat blocks count.
std::expected<VellithDocument, std::string> convert_pages(const MediaWikiOptions& options, const ConvertSource& source,
                                                          std::size_t quiet_pages,
                                                          std::optional<std::size_t>& treeless) {
  std::string shown = source.name;
  std::string_view bytes = source.data();
  std::string data;
  bool is_export = false;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    if (shown.ends_with(".gz") || shown.ends_with(".GZ")) shown.resize(shown.size() - 3);
    Inflated head =
        inflate_gzip(bytes.substr(0, std::min(bytes.size(), kSniffCompressed)), kSniffBytes, kSniffCompressed);
    if (head.failed && head.data.empty()) return std::unexpected(std::string(kNotOneFile));
    std::string_view prefix = head.data;
    if (is_tar_header(prefix)) return std::unexpected(std::string(kNotOneFile));
    is_export = sniff_export(prefix);
    Inflated all = inflate_gzip(bytes, options.max_total_bytes, 32768);
    if (all.over)
      return std::unexpected(fmt::format("MediaWiki input exceeds max_total_bytes ({}).", options.max_total_bytes));
    if (all.failed) return std::unexpected("Could not read MediaWiki input: " + all.error);
    data = std::move(all.data);
  } else {
    std::string_view prefix = bytes.substr(0, std::min(bytes.size(), kSniffBytes));
    if (is_tar_header(prefix)) return std::unexpected(std::string(kNotOneFile));
    is_export = sniff_export(prefix);
    if (bytes.size() > options.max_total_bytes)
      return std::unexpected(fmt::format("MediaWiki input exceeds max_total_bytes ({}).", options.max_total_bytes));
    data.assign(bytes);
  }
  Budget work{options.max_total_tokenizer_work, 0};
  Budget refs{options.max_inline_reference_bytes, 0};
  std::optional<VellithDocument> doc;
  if (!is_export) {
    if (data.size() > options.max_file_bytes)
      return std::unexpected(
          fmt::format("Wikitext input {} exceeds max_file_bytes ({}).", quote_name(shown), options.max_file_bytes));
    auto text = decode_source_text(data);
    if (!text) return std::unexpected(vellith::display(text.error()));
    auto page = render_page(options, text->text(), "", std::nullopt, shown, work, refs, true, quiet_pages > 0);
    if (!page) return std::unexpected(page.error());
    if (options.tree_only && !page->tree) {
      treeless = 0;
      return std::unexpected(std::string());
    }
    doc = std::move(*page);
  } else {
    auto pages = read_export(decode_html_bytes(data).text(), options.max_page_chars);
    if (!pages) return std::unexpected(pages.error());
    if (pages->empty()) return std::unexpected(fmt::format("No MediaWiki content found in {}.", quote_name(shown)));
    std::string().swap(data);
    std::size_t total = 0;
    for (const WikiPage& p : *pages) total += p.wikitext.size();
    PageJoiner joined(total, pages->size());
    for (std::size_t i = 0; i < pages->size(); ++i) {
      WikiPage& p = (*pages)[i];
      auto page = render_page(options, p.wikitext, p.title, p.link_base, shown, work, refs, true, i < quiet_pages);
      if (!page) return std::unexpected(page.error());
      if (options.tree_only && !page->tree) {
        treeless = i;
        return std::unexpected(std::string());
      }
      const std::size_t page_bytes = p.wikitext.size();
      std::string().swap(p.wikitext);
      joined.add(std::move(*page), page_bytes);
    }
    doc = joined.take();
  }
  doc->name = source.name.empty() ? "MediaWiki" : source.name;
  return std::move(*doc);
}

}  // namespace

std::expected<VellithDocument, std::string> render_wiki_page(const MediaWikiOptions& options, std::string_view wikitext,
                                                             std::string_view title,
                                                             const std::optional<std::string>& link_base,
                                                             std::string_view display_name, Budget& work_budget,
                                                             Budget& reference_budget, bool valid_utf8) {
  return render_page(options, wikitext, title, link_base, display_name, work_budget, reference_budget, valid_utf8,
                     false);
}

std::expected<VellithDocument, std::string> mediawiki_convert(const MediaWikiOptions& options,
                                                              const ConvertSource& source) {
  std::optional<std::size_t> treeless;
  auto doc = convert_pages(options, source, 0, treeless);
  if (!treeless) return doc;
  // A page too deep for its tree: the document is its pages' flat blocks, so it is read again
  // with them, the pages already read keeping quiet.
  doc = std::unexpected(std::string());
  MediaWikiOptions flat = options;
  flat.tree_only = false;
  return convert_pages(flat, source, *treeless, treeless);
}

}  // namespace vellith::mediawiki

namespace vellith {

ReaderOutcome route_mediawiki(ReaderContext& c) {
  auto doc = mediawiki::mediawiki_convert(mediawiki::options_from(c.options), c.source);
  if (!doc) return std::unexpected(ConvertError::message(std::move(doc.error())));
  return std::move(*doc);
}

}  // namespace vellith
