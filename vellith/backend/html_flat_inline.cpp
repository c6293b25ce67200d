// The flat reader's inline layer: styles, Markdown runs, the text collector, the inline element
// rules and the children walk that sorts content into paragraphs, blocks and pictures.
#include <algorithm>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/href.h"
#include "vellith/backend/html_flat_walk.h"
#include "vellith/backend/html_text.h"
#include "vellith/backend/links.h"
#include "vellith/backend/styled_text.h"

namespace vellith::html {

namespace {

// Turns the inline content of HTML elements into Markdown text with matching styled spans, and
// sorts an element's children into paragraphs, blocks and pictures. emit_range drives the walk
// with a TextCollector: text and inline elements feed it, while a block or picture first flushes
// it as a paragraph, so nodes come out in document order. In the collector, pieces hold formatted
// Markdown, separators tell whether a space goes before the piece at the same index, and spans
// hold unformatted text. White space and line breaks wait as pending flags for the next piece,
// which must be pushed before its span.
bool starts_with_space(std::string_view t) {
  return !t.empty() && base::trim_unicode_space_start(t).size() != t.size();
}
bool ends_with_space(std::string_view t) { return !t.empty() && base::trim_unicode_space_end(t).size() != t.size(); }

bool same_flags(const StyledSpan& a, const StyledSpan& b) {
  return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strikethrough == b.strikethrough &&
         a.code == b.code && a.formula == b.formula && a.script == b.script;
}

bool styles_differ(const std::vector<StyledSpan>& spans) {
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (!same_flags(spans[i - 1], spans[i])) return true;
  return false;
}

InlineStyle style_of_span(const StyledSpan& s) {
  InlineStyle st;
  st.bold = s.bold;
  st.italic = s.italic;
  st.underline = s.underline;
  st.strikethrough = s.strikethrough;
  st.code = s.code;
  st.verbatim = s.formula;
  st.script = s.script;
  return st;
}

// The `href` of an anchor as the link its content carries: inherit (no value), refuse, or a target.
enum class LinkKind { Inherit, None, Target };
LinkKind anchor_link_target(const Dom& dom, std::uint32_t a, std::string& target) {
  const std::string_view* href = dom[a].attr("href");
  // A missing or empty href keeps the outer link, whereas one that href_kept turns down ends in
  // None, which drops an inherited link too. The target string is written for Target alone.
  if (!href || href->empty()) return LinkKind::Inherit;
  if (!href_kept(*href)) return LinkKind::None;
  target = normalize_url(*href);
  return LinkKind::Target;
}

// The one `img` of a link that has no text of its own.
std::optional<std::uint32_t> linked_image(const Dom& dom, std::uint32_t a) {
  std::optional<std::uint32_t> img;
  for (std::uint32_t k = a + 1; k < dom[a].subtree_end; ++k) {
    if (dom[k].is("img")) {
      if (img) return std::nullopt;
      img = k;
    }
  }
  // White space does not count as text. With real text beside the image the result is none,
  // because emit_range emits just the picture for a linked image and the words would be lost.
  if (!img || !trim(dom.concat_text(a)).empty()) return std::nullopt;
  return img;
}

}  // namespace

InlineStyle style_for_tag(std::string_view n, InlineStyle s) {
  if (n == "b" || n == "strong") {
    s.bold = 1;
  } else if (n == "i" || n == "em" || n == "var") {
    s.italic = 1;
  } else if (n == "s" || n == "del" || n == "strike") {
    s.strikethrough = 1;
  } else if (n == "code" || n == "samp" || n == "kbd") {
    s.code = 1;
  } else if (n == "u" || n == "ins") {
    s.underline = 1;
  } else if (n == "sub") {
    s.script = 1;
  } else if (n == "sup") {
    s.script = 2;
  }
  return s;
}

std::string format_inline_run(std::string_view text, const InlineStyle& style, const std::optional<std::string>& link) {
  std::string s;
  if (style.code) {
    s = markdown_code_span(text);
  } else if (style.verbatim) {
    s = std::string(text);
  } else {
    // Escaping has to come before the markers below are added, or the markers themselves would be
    // escaped.
    s = escape_html_text(escape_underscores(text));
  }
  // Markers are put on from the inside out: bold sits inside italic, strikethrough goes around
  // both, and the link comes last with all of them in its label.
  if (style.bold) s = "**" + s + "**";
  if (style.italic) s = "*" + s + "*";
  s = mark_underline(s, style.underline && !style.code);
  if (style.strikethrough) s = "~~" + s + "~~";
  if (!style.code) s = mark_script(s, style.script);
  if (link) s = markdown_link(s, link);
  return s;
}

bool is_block_tag(std::string_view n) {
  static constexpr std::string_view names[] = {
      "p",     "h1",     "h2",     "h3",     "h4",     "h5",      "h6",      "ul",      "ol",        "hr",
      "dl",    "pre",    "div",    "nav",    "main",   "body",    "html",    "table",   "aside",     "input",
      "label", "figure", "header", "footer", "button", "section", "article", "details", "blockquote"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

std::optional<std::string> math_tex_source(const Dom& dom, std::uint32_t e) {
  const std::string_view* v = dom[e].attr("data-math-tex");
  if (!v) return std::nullopt;
  std::string_view t = trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool has_block_descendant(const Dom& dom, std::uint32_t e) {
  // Narrower than is_block_tag: p and div are absent, so a span around a p of plain text is still
  // collected as inline text by emit_range.
  static constexpr std::string_view names[] = {"ul", "ol", "dl",  "h1",    "h2",     "h3",        "h4",
                                               "h5", "h6", "pre", "table", "figure", "blockquote"};
  for (std::uint32_t k = e + 1; k < dom[e].subtree_end; ++k)
    if (dom[k].is_element() && std::find(std::begin(names), std::end(names), dom[k].name) != std::end(names))
      return true;
  return false;
}

std::string raw_element_text(const Dom& dom, std::uint32_t e) {
  std::string out;
  // Descendants follow their element in index order up to subtree_end, so one loop reads the whole
  // subtree. Text nodes are joined as they stand, with no space added and hidden elements
  // included.
  for (std::uint32_t k = e + 1; k < dom[e].subtree_end; ++k) {
    if (dom[k].kind == NodeKind::Text) out += dom[k].text;
    if (dom[k].is("br")) out += '\n';
  }
  return out;
}

std::optional<std::string> common_run_link(const std::vector<CollectedRun>& runs) {
  const CollectedRun* first = nullptr;
  for (const auto& r : runs) {
    // Blank runs have no say, so linked words with an unlinked space between them still share a
    // link. The first run with text sets the link that later ones must match.
    if (trim(r.text).empty()) continue;
    if (!first) {
      first = &r;
      if (!r.link) return std::nullopt;
      continue;
    }
    if (!r.link || *r.link != *first->link) return std::nullopt;
  }
  if (!first) return std::nullopt;
  return first->link;
}

// ---------------------------------------------------------------------------------------------
// The text collector

StyledSpan span_of(std::string text, const InlineStyle& style) {
  StyledSpan s;
  s.text = std::move(text);
  s.bold = style.bold;
  s.italic = style.italic;
  s.underline = style.underline;
  s.strikethrough = style.strikethrough;
  s.code = style.code;
  s.script = style.script;
  return s;
}

// Expects the new piece to be last already, with the break marker right before it. A lone marker
// is removed and a space takes its place: a, break, b becomes a, b with the separator of b set.
// Two markers in a row stay and become newlines in join_collected_text.
void collector_trim_break_marker(TextCollector& c) {
  if (c.keep_markers) return;
  const std::size_t n = c.pieces.size();
  if (n < 2 || c.pieces[n - 2] != kLineBreak) return;
  if (n >= 3 && c.pieces[n - 3] == kLineBreak) return;
  c.pieces.erase(c.pieces.begin() + static_cast<std::ptrdiff_t>(n - 2));
  if (c.separators.size() >= n) c.separators.erase(c.separators.begin() + static_cast<std::ptrdiff_t>(n - 2));
  if (c.separators.size() >= n - 1) c.separators[n - 2] = true;
}

// Returns true when the span became a new entry and false when its text was added to the last one;
// collector_add_text then fits its pieces to that. The matching piece must be pushed first,
// because the marker trimming looks at the end of the piece list.
bool collector_push_span(TextCollector& c, StyledSpan span) {
  if (c.line_break_pending) {
    c.line_break_pending = false;
    // A linked span is not extended, so text after the break stays apart from the link. Several
    // breaks in a row put one newline into the span, since the flag holds no count.
    if (!c.link_span && !c.spans.empty() && same_flags(c.spans.back(), span)) {
      c.spans.back().text += '\n';
      c.spans.back().text += span.text;
      return false;
    }
    collector_trim_break_marker(c);
  }
  c.spans.push_back(std::move(span));
  c.link_span = false;
  return true;
}

void collector_push_piece(TextCollector& c, std::string piece) {
  c.pieces.push_back(std::move(piece));
  // The pending space belongs to the piece just added and is used up here, which keeps separators
  // in step with pieces. A caller that wants a space after this piece sets the flag again
  // afterwards.
  c.separators.push_back(c.pending_space);
  c.pending_space = false;
}

void collector_push_formula(TextCollector& c, std::string_view tex) {
  collector_push_piece(c, "$" + std::string(tex) + "$");
  StyledSpan s;
  s.text = std::string(tex);
  s.formula = true;
  if (c.line_break_pending) {
    c.line_break_pending = false;
    collector_trim_break_marker(c);
  }
  c.spans.push_back(std::move(s));
  c.link_span = false;
  c.mergeable = false;
  ++c.segments;
}

// Takes text nodes met directly in the block walk and in list items. Unlike collector_add_text it
// records no runs and merges nothing. Blank text adds no piece but leaves the pending space set,
// so the next piece is kept apart from the previous one.
void collector_append_text(TextCollector& c, std::string_view t, const InlineStyle& style) {
  if (starts_with_space(t)) c.pending_space = true;
  std::string n = normalize_inline_text(t);
  if (!n.empty()) {
    collector_push_piece(c, format_inline_run(n, style, std::nullopt));
    collector_push_span(c, span_of(std::move(n), style));
  }
  if (ends_with_space(t)) c.pending_space = true;
}

void collector_add_text(TextCollector& c, std::string_view t, const InlineStyle& style,
                        const std::optional<std::string>& link) {
  if (starts_with_space(t)) c.pending_space = true;
  std::string n = normalize_inline_text(t);
  if (!n.empty()) {
    // Recorded before the pending space is used up below, because anchor_rule rebuilds its text
    // from the runs and their spaces.
    c.runs.push_back(CollectedRun{n, link, style, c.pending_space});
    // Text in the style of the last piece joins it: two adjacent bold elements with a and b become
    // one bold ab, not two runs whose markers touch. The index checks make sure that no piece or
    // span was added since the merge data was set.
    if (!link && !c.line_break_pending && c.mergeable && c.merge_style == style &&
        c.merge_piece + 1 == c.pieces.size() && c.merge_span_index + 1 == c.spans.size()) {
      std::string_view sep = c.pending_space ? " " : "";
      c.pending_space = false;
      c.merge_raw += sep;
      c.merge_raw += n;
      c.merge_span += sep;
      c.merge_span += n;
      c.pieces.back() = format_inline_run(c.merge_raw, style, std::nullopt);
      c.spans.back().text = c.merge_span;
      // A merge counts as a stretch too, so an anchor whose text came from two nodes takes the
      // longer path in anchor_rule.
      ++c.segments;
    } else {
      collector_push_piece(c, format_inline_run(n, style, link));
      if (link) {
        if (c.line_break_pending) {
          c.line_break_pending = false;
          collector_trim_break_marker(c);
        }
        c.spans.push_back(span_of(n, style));
        c.link_span = true;
        c.mergeable = false;
        ++c.segments;
      } else {
        const bool appended = collector_push_span(c, span_of(n, style));
        const std::size_t np = c.pieces.size();
        // For a, break, b the count np is 3: the list shrinks to one piece, rebuilt from the
        // span's text, which is a and b with a newline between them. With two breaks in a row the
        // pieces stay as they are, although the span was extended.
        if (!appended && np >= 3 && c.pieces[np - 2] == kLineBreak && c.pieces[np - 3] != kLineBreak &&
            (np == 3 || c.pieces[np - 4] != kLineBreak)) {
          // The text after a line break extended the last span: its three pieces become one.
          c.pieces.resize(np - 2);
          c.separators.resize(std::min(c.separators.size(), np - 2));
          c.pieces.back() = format_inline_run(c.spans.back().text, style, std::nullopt);
        }
        if (appended) {
          c.mergeable = true;
          c.merge_raw = n;
          c.merge_span = std::move(n);
          c.merge_piece = c.pieces.size() - 1;
          c.merge_span_index = c.spans.size() - 1;
          c.merge_style = style;
          ++c.segments;
        } else {
          c.mergeable = false;
        }
      }
    }
  }
  if (ends_with_space(t)) c.pending_space = true;
}

std::string join_collected_text(const TextCollector& c) {
  std::string out;
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    if (i > 0 && (i >= c.separators.size() || c.separators[i])) out += ' ';
    out += c.pieces[i];
  }
  if (out.find(kLineBreak) == std::string::npos) return out;
  std::string lines;
  std::size_t pos = 0;
  while (true) {
    std::size_t m = out.find(kLineBreak, pos);
    lines.append(out, pos, m == std::string::npos ? std::string::npos : m - pos);
    if (m == std::string::npos) break;
    lines += '\n';
    pos = m + kLineBreak.size();
  }
  // Trim the line ends that face a break: the first line's end, both ends of middle lines,
  // the last line's start.
  std::vector<std::string_view> parts;
  // Newlines that were already inside a piece split lines here as well. For a, two breaks, b the
  // result is a, an empty line and b.
  std::string_view rest = lines;
  while (true) {
    std::size_t nl = rest.find('\n');
    parts.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (i + 1 < parts.size()) p = base::trim_unicode_space_end(p);
    if (i > 0) p = base::trim_unicode_space_start(p);
    if (i > 0) joined += '\n';
    joined += p;
  }
  // Breaks at either end would leave empty lines, so they are cut. Text made of breaks alone gives
  // an empty string, which push_paragraph drops.
  std::size_t b = joined.find_first_not_of('\n');
  if (b == std::string::npos) return {};
  std::size_t e = joined.find_last_not_of('\n');
  return joined.substr(b, e - b + 1);
}

Sink::Sink(std::vector<DocNode>& n) : nodes(n) {
  // The list may already hold nodes when the sink is made, so earlier headings have to be found
  // first. After that push keeps the flag current, and nodes added around it would not be noticed.
  for (const auto& d : n)
    if (d.get<node::Heading>()) heading_seen = true;
}

void Sink::push(DocNode n) {
  if (n.get<node::Heading>()) heading_seen = true;
  nodes.push_back(std::move(n));
}

void FlatReader::push_paragraph(Sink& out, std::string text, std::vector<StyledSpan> spans) {
  if (text.empty()) return;
  if (spans.size() == 1 && spans[0].formula) {
    std::string tex = spans[0].text;
    out.push(node::Formula{tex, tex, {}});
    return;
  }
  out.push(styled_text_fragment(std::move(text), std::move(spans), out.heading_seen));
}

// ---------------------------------------------------------------------------------------------
// Inline elements

void FlatReader::collect_inline_text(std::uint32_t element, InlineStyle style, const std::optional<std::string>& link,
                                     std::string_view skip, TextCollector& c) {
  for (std::uint32_t k : dom_[element].children) {
    const Node& n = dom_[k];
    if (n.is_element()) {
      // The skip name applies to direct children alone, since the recursion through
      // collect_inline_element passes none on.
      if (!skip.empty() && n.name == skip) continue;
      collect_inline_element(k, style, link, c);
    } else if (n.kind == NodeKind::Text) {
      collector_add_text(c, n.text, style, link);
    }
  }
}

void FlatReader::collect_inline_element(std::uint32_t e, InlineStyle style, const std::optional<std::string>& link,
                                        TextCollector& c) {
  const Node& n = dom_[e];
  // Skipped elements (script, style, svg, template ...) never reach the text, inline or not.
  if (is_hidden_element(dom_, e) || is_skipped_element(n.name)) return;
  std::string_view name = n.name;
  if (name == "br") {
    collector_push_piece(c, std::string(kLineBreak));
    c.pending_space = true;
    c.line_break_pending = true;
    return;
  }
  if (name == "span")
    if (auto tex = math_tex_source(dom_, e)) {
      collector_push_formula(c, *tex);
      return;
    }
  if (name == "img") return;
  if (name == "a") {
    anchor_rule(e, style, link, c);
    return;
  }
  collect_inline_text(e, style_for_tag(name, style), link, {}, c);
}

void FlatReader::anchor_rule(std::uint32_t a, InlineStyle style, const std::optional<std::string>& inherited,
                             TextCollector& c) {
  std::string target;
  std::optional<std::string> link;
  switch (anchor_link_target(dom_, a, target)) {
    case LinkKind::Inherit: link = inherited; break;
    case LinkKind::None: break;
    case LinkKind::Target: link = std::move(target); break;
  }
  // An anchor around nothing or one text gives at most one stretch: no trial collection needed.
  const auto& kids = dom_[a].children;
  if (kids.empty() || (kids.size() == 1 && dom_[kids[0]].kind == NodeKind::Text)) {
    collect_inline_text(a, style, link, {}, c);
    return;
  }
  // The trial run hands down no link, so that text in one style can merge while the stretches are
  // counted. With one stretch or none it is thrown away and the anchor is read again into c.
  TextCollector t;
  collect_inline_text(a, style, std::nullopt, {}, t);
  if (t.segments <= 1 || t.spans.empty()) {
    collect_inline_text(a, style, link, {}, c);
    return;
  }
  // Several stretches: the anchor becomes one piece in one style.
  InlineStyle chosen = style;
  // Mixed styles fall back to the style around the anchor: x followed by a bold y in plain text
  // gives the plain link text x y. If the spans agree, their shared style is used, so an anchor
  // around bold parts stays bold.
  if (!styles_differ(t.spans)) {
    chosen = style_of_span(t.spans.front());
    chosen.verbatim = style.verbatim;
  }
  std::string text;
  for (std::size_t i = 0; i < t.runs.size(); ++i) {
    if (i > 0 && t.runs[i].space_before) text += ' ';
    text += t.runs[i].text;
  }
  // Space at the anchor's edges is moved outside the link: a leading one goes before the piece,
  // and a trailing one waits for whatever comes next.
  if (!t.runs.empty() && t.runs.front().space_before) c.pending_space = true;
  collector_push_piece(c, format_inline_run(text, chosen, link));
  c.pending_space = t.pending_space;
  std::string span_text;
  for (std::size_t i = 0; i < t.spans.size(); ++i) {
    if (i > 0) span_text += ' ';
    span_text += t.spans[i].text;
  }
  StyledSpan span = span_of(std::move(span_text), chosen);
  if (link) {
    if (c.line_break_pending) {
      c.line_break_pending = false;
      collector_trim_break_marker(c);
    }
    c.spans.push_back(std::move(span));
    c.link_span = true;
  } else {
    collector_push_span(c, std::move(span));
  }
  // Read back from the list, because pushing the piece cleared the pending flag and trimming a
  // break may have set the separator since.
  const bool sep = c.separators.empty() ? false : static_cast<bool>(c.separators.back());
  c.runs.push_back(CollectedRun{std::move(text), link, chosen, sep});
  ++c.segments;
  c.mergeable = false;
}

// ---------------------------------------------------------------------------------------------
// The children walk

void FlatReader::emit_html_children(std::uint32_t element, Sink& out, std::uint8_t depth, InlineStyle style) {
  const auto& kids = dom_[element].children;
  emit_range(kids, 0, kids.size(), out, depth, style);
}

void FlatReader::emit_range(std::span<const std::uint32_t> children, std::size_t from, std::size_t to, Sink& out,
                            std::uint8_t depth, InlineStyle style) {
  TextCollector c;
  auto flush = [&] {
    if (c.pieces.empty()) return;
    push_paragraph(out, join_collected_text(c), std::move(c.spans));
    // The spans were moved out, so the collector is replaced as a whole; no pending break or merge
    // data carries over into the next paragraph.
    c = TextCollector{};
  };
  for (std::size_t i = from; i < to; ++i) {
    const std::uint32_t k = children[i];
    const Node& n = dom_[k];
    if (n.kind == NodeKind::Text) {
      collector_append_text(c, n.text, style);
      continue;
    }
    if (!n.is_element()) continue;
    if (is_skipped_element(n.name) || is_hidden_element(dom_, k)) continue;
    std::string_view name = n.name;
    if (name == "signature" || name == "stamp") {
      flush();
      out.push(node::Picture{});
      out.push(node::Paragraph{name == "stamp" ? "Stamp" : "Signature"});
    } else if (name == "img") {
      flush();
      picture_block(k, out, std::nullopt);
    } else if (is_block_tag(name)) {
      flush();
      emit_html_block(k, out, depth, style);
    } else if (name == "a") {
      if (auto img = linked_image(dom_, k)) {
        flush();
        const std::string_view* alt = dom_[*img].attr("alt");
        const std::string_view* href = n.attr("href");
        std::optional<std::string> caption_link;
        // The link is attached to the caption, so an image without alt text gets none.
        if (alt && !alt->empty() && href && !href->empty()) caption_link = normalize_url(*href);
        picture_block(*img, out, std::move(caption_link));
      } else if (selector_img().any_below(dom_, k) || has_block_descendant(dom_, k)) {
        flush();
        // Marks where the anchor's own nodes begin, so that the link goes to captions added below
        // and not to earlier pictures. A caption that already has a link keeps it.
        const std::size_t mark = out.size();
        emit_html_children(k, out, depth, style);
        if (const std::string_view* href = n.attr("href"); href && !href->empty()) {
          std::string target = normalize_url(*href);
          for (std::size_t j = mark; j < out.nodes.size(); ++j)
            if (auto* p = out.nodes[j].get<node::Picture>(); p && p->caption && !p->caption_hyperlink)
              p->caption_hyperlink = target;
        }
      } else {
        collect_inline_element(k, style, std::nullopt, c);
      }
    } else if (selector_img().any_below(dom_, k) || has_block_descendant(dom_, k)) {
      // An inline element around an image or a block cannot stay in one paragraph, so its children
      // are walked like a block's, with the tag's style handed down.
      flush();
      emit_html_children(k, out, depth, style_for_tag(name, style));
    } else {
      collect_inline_element(k, style, std::nullopt, c);
    }
  }
  flush();
}

void FlatReader::picture_block(std::uint32_t img, Sink& out, std::optional<std::string> caption_link) {
  node::Picture p;
  if (const std::string_view* alt = dom_[img].attr("alt"); alt && !alt->empty()) p.caption = *alt;
  // A picture without a source, or one the resolver gives no image for, is still pushed, so its
  // place and caption remain.
  if (auto src = image_source(dom_, img))
    if (auto image = resolver_->resolve_image(*src)) p.image = std::move(*image);
  p.caption_hyperlink = std::move(caption_link);
  out.push(std::move(p));
}

}  // namespace vellith::html
