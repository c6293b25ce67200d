/*
 * Turns the merged Markdown event list into a flat list of document nodes. A Walker goes through
 * the blocks and hands their inline content to a Serializer, which writes it back as Markdown
 * string pieces that are then joined. Both advance one shared position in the event list, so each
 * routine must leave it where its caller expects, or the events after it are misread. Quotes add
 * no node of their own, and nested lists become items with a level. A separate pass reads only the
 * raw HTML blocks, for a caller that needs their warnings but not the nodes.
 */
#include "vellith/backend/markdown/flat.h"

#include <algorithm>

#include "base/unicode_space.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/href.h"

namespace vellith::md {

namespace {

// Bounds the recursion through quotes and lists. The block walk skips a quote or list at this
// depth together with its content.
constexpr std::size_t kMaxBlockDepth = 100;
// Spans nested deeper than this are read as their content alone: the serialiser recurses once
// per span, and a source of thousands of nested emphasis markers must not exhaust the stack.
constexpr std::size_t kMaxSpanDepth = 200;

// The core of a text between its outer white space gets "\\" before each underscore not escaped
// already and "&", "<", ">" as references, in one pass that copies the plain stretches whole.
std::string escape_text(std::string_view t) {
  OuterSplit s = split_outer_whitespace(t);
  std::string_view core = s.core;
  std::string out;
  out.reserve(t.size() + 8);
  out += s.leading;
  std::size_t from = 0;
  for (std::size_t i = 0; i < core.size(); ++i) {
    char c = core[i];
    if (c != '_' && c != '&' && c != '<' && c != '>') continue;
    out.append(core.substr(from, i - from));
    if (c == '_') {
      // An underscore that already follows a backslash is left as it is, so escaped source does
      // not gain a second one.
      if (i == 0 || core[i - 1] != '\\') out += '\\';
      out += '_';
    } else {
      out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
    }
    from = i + 1;
  }
  out.append(core.substr(from));
  out += s.trailing;
  return out;
}

// Markers go inside the outer white space, since Markdown does not read "** a **" as strong: " a "
// with "**" gives " **a** ". A text of white space alone gets no markers.
std::string wrap_outside_whitespace(std::string_view text, std::string_view marker) {
  OuterSplit s = split_outer_whitespace(text);
  if (s.core.empty()) return std::string(text);
  std::string out(s.leading);
  out += marker;
  out += s.core;
  out += marker;
  out += s.trailing;
  return out;
}

// Cell pieces arrive trimmed, so one space is put between them and empty ones are left out.
// Elsewhere the pieces carry their own spacing and are joined as they are.
std::string join_pieces(const std::vector<std::string>& pieces, bool cell) {
  std::string out;
  for (const auto& p : pieces) {
    if (cell) {
      if (p.empty()) continue;
      if (!out.empty()) out += ' ';
    }
    out += p;
  }
  return out;
}

// "**" "~~" "*" when the piece is wrapped in one, else empty.
std::string_view span_marker(std::string_view p) {
  // The two-character markers come first, because "**a**" also starts and ends with "*". The
  // minimum sizes, 5 and 3, leave at least one character between the markers.
  if (p.size() >= 5 && p.starts_with("**") && p.ends_with("**")) return "**";
  if (p.size() >= 5 && p.starts_with("~~") && p.ends_with("~~")) return "~~";
  if (p.size() >= 3 && p.starts_with("*") && p.ends_with("*")) return "*";
  return {};
}

bool is_inline_start(Tag t) {
  return t == Tag::emphasis || t == Tag::strong || t == Tag::strikethrough || t == Tag::link || t == Tag::image;
}

// Writes inline events as pieces. A line break is not written at once but held in brk until the
// next piece that has text, so a break at the end of the content leaves nothing behind.
struct Serializer {
  const MdOptions& o;
  const Events& ev;
  std::size_t& pos;
  bool cell;
  std::size_t depth;
  enum { none, soft, hard } brk = none;
  std::size_t hard_n = 0;
  std::size_t transparent = 0;  // span starts read as content only
  std::vector<std::string> pieces;

  void add(std::string p) {
    // An empty piece must not use up the pending break, which still applies to the next real one.
    if (p.empty()) return;
    pieces.push_back(std::move(p));
    if (brk != none && !o.keep_source_text && !cell) join_across();
    brk = none;
    hard_n = 0;
  }

  void join_across() {
    // A break before the first piece has nothing to join and is lost.
    if (pieces.size() < 2) return;
    std::string q = std::move(pieces.back());
    pieces.pop_back();
    std::string& p = pieces.back();
    std::string sep = brk == hard ? std::string(hard_n, '\n') : std::string(" ");
    std::string_view mp = span_marker(p), mq = span_marker(q);
    // Two spans of the same kind across a break become one: "**a**" and "**b**" over a soft break
    // give "**a b**".
    if (!mp.empty() && mp == mq) {
      std::string m(mp);
      std::string joined = m;
      joined += std::string_view(p).substr(m.size(), p.size() - 2 * m.size());
      joined += sep;
      joined += std::string_view(q).substr(m.size(), q.size() - 2 * m.size());
      joined += m;
      p = std::move(joined);
      return;
    }
    // A piece that begins with one of these characters may be markup, so it is not merged into
    // plain text.
    auto opens = [](std::string_view s) {
      return !s.empty() && std::string_view("!*[`~").find(s[0]) != std::string_view::npos;
    };
    if (mp.empty() && mq.empty() && !opens(p) && !opens(q)) {
      p += sep;
      p += q;
      return;
    }
    // The separator goes to the front of the new piece, so a later join no longer takes that piece
    // for a span: "a", "**b**" and "**c**" over soft breaks give "a **b** **c**".
    pieces.push_back(sep + q);
  }

  // Hard breaks in a row add up, one newline each. A pending soft break is replaced, not counted.
  void hard_break() {
    hard_n = brk == hard ? hard_n + 1 : 1;
    brk = hard;
  }

  // The content of a span (its start consumed) up to its end, which is consumed.
  std::string span_content() {
    // The inner serializer moves the same position but has its own pieces and pending break, so a
    // break just before the span's end is dropped with it.
    Serializer inner{o, ev, pos, cell, depth + 1};
    inner.run();
    if (pos < ev.size() && ev[pos].kind == Ev::end) ++pos;
    return join_pieces(inner.pieces, cell);
  }

  void run() {
    while (pos < ev.size()) {
      const Event& e = ev[pos];
      switch (e.kind) {
        case Ev::start: {
          // A block's start ends the inline content and is left for the caller.
          if (!is_inline_start(e.tag)) return;
          // At the limit a span's start is passed over and only counted. Its end is then matched
          // against that count, so it does not close the span around it.
          if (depth >= kMaxSpanDepth) {
            ++transparent;
            ++pos;
            break;
          }
          ++pos;
          if (e.tag == Tag::emphasis || e.tag == Tag::strong || e.tag == Tag::strikethrough) {
            std::string_view m = e.tag == Tag::emphasis ? "*" : e.tag == Tag::strong ? "**" : "~~";
            add(wrap_outside_whitespace(span_content(), m));
          } else if (e.tag == Tag::link) {
            std::string target = e.link_type == LinkType::email ? "mailto:" + std::string(e.text) : std::string(e.text);
            std::string text = span_content();
            // A target that the link policy refuses leaves only the link's text.
            add(normalize_href(target) ? resolve_link_target(text, target) : text);
          } else {
            std::string url(e.text), title(e.title);
            // The alt text must be read in a cell too, though it is not used there, because
            // reading it moves the position past the image.
            std::string alt = span_content();
            if (!cell)
              add("![" + alt + "](" + url + ")");
            else
              add(title.empty() ? std::string("<!-- image -->") : title + "  <!-- image -->");
          }
          break;
        }
        case Ev::end:
          if (transparent > 0) {
            --transparent;
            ++pos;
            break;
          }
          return;
        case Ev::text: {
          ++pos;
          // Cell text is trimmed because join_pieces puts the spaces between pieces. Only the last
          // case, outside cells and without the keep-source option, escapes the text.
          if (cell)
            add(std::string(base::trim_unicode_space(e.text)));
          else if (o.keep_source_text)
            add(std::string(e.text));
          else
            add(escape_text(e.text));
          break;
        }
        case Ev::code: {
          ++pos;
          add(markdown_code_span(base::trim_unicode_space(e.text)));
          break;
        }
        case Ev::inline_html:
          ++pos;
          // Only a break tag outside a cell has an effect; other inline tags are passed over.
          if (!cell && is_break_tag(e.text)) {
            if (o.keep_source_text)
              add("\n");
            else
              hard_break();
          }
          break;
        case Ev::soft_break:
        case Ev::hard_break:
          ++pos;
          if (cell) break;
          if (o.keep_source_text) {
            add(e.kind == Ev::soft_break ? " " : "\n");
          } else if (brk == none) {
            // With a break already pending, a soft one changes nothing and a hard one counts. A
            // "<br>" followed by a line end thus gives one newline, not a newline and a space.
            brk = e.kind == Ev::soft_break ? soft : hard;
            hard_n = 1;
          } else if (e.kind == Ev::hard_break) {
            hard_break();
          }
          break;
        case Ev::html: ++pos; break;
        // An event of another kind stops the run without being consumed.
        default: return;
      }
    }
  }
};

// Skips a container from its start to its matching end (both consumed).
void skip_container(const Events& ev, std::size_t& pos) {
  // The position must be on the container's start, which brings the count to 1. Only the same tag
  // is counted, so a quote inside a quote does not end the skip early; without a matching end the
  // skip runs to the end of the list.
  Tag t = ev[pos].tag;
  std::size_t depth = 0;
  for (; pos < ev.size(); ++pos) {
    if (ev[pos].is_start(t)) ++depth;
    if (ev[pos].is_end(t) && --depth == 0) {
      ++pos;
      return;
    }
  }
}

// A raw HTML block from its start (consumed up to and with its end) read as HTML onto `nodes`;
// a block the HTML reader reads as flat text at its nesting limit adds one notice.
void read_html_block(const Events& ev, std::size_t& pos, std::vector<DocNode>& nodes, ImageResolver& resolver,
                     std::vector<DocWarning>& notices) {
  ++pos;
  std::string html;
  while (pos < ev.size() && !ev[pos].is_end(Tag::html_block)) {
    if (ev[pos].kind == Ev::html || ev[pos].kind == Ev::text) html += ev[pos].text;
    ++pos;
  }
  if (pos < ev.size()) ++pos;
  // Leading furniture stays off, as on the tree side: a block before the page's first
  // heading is body text of the Markdown document.
  HtmlParseVerdict v = parse_html_document(html, nodes, resolver, HtmlSwitches{false, true});
  if (!v.parsed) {
    std::string msg = html_flat_text_notice(v.limit);
    // The same message is given once, however many blocks cause it.
    bool seen = std::any_of(notices.begin(), notices.end(), [&](const DocWarning& w) { return w.message == msg; });
    if (!seen) notices.push_back(DocWarning{std::move(msg), std::string("html")});
  }
}

// Tells a walk which end event stops it. A top walk runs to the end of the list.
enum class Context { top, quote, item };

struct Walker {
  const MdOptions& o;
  const Events& ev;
  std::vector<DocNode>& nodes;
  ImageResolver& resolver;
  std::vector<DocWarning>& notices;
  std::size_t pos = 0;

  // Leaves the position on the event that stopped the inline content, usually the block's own end.
  std::string inline_text(bool cell = false) {
    auto pieces = serialize_markdown_inline(o, ev, pos, cell);
    return cell ? join_pieces(pieces, true) : finish_block_text(pieces, o.keep_source_text);
  }

  // If inline reading stopped early, the position is not on this end and stays put; the caller's
  // loop then goes on from there.
  void consume_end(Tag t) {
    if (pos < ev.size() && ev[pos].is_end(t)) ++pos;
  }

  bool at(std::size_t i, Ev k) const { return i < ev.size() && ev[i].kind == k; }
  bool at_end(std::size_t i, Tag t) const { return i < ev.size() && ev[i].is_end(t); }

  void paragraph() {
    std::size_t p = pos + 1;
    // A paragraph holding nothing but display math becomes a formula. Start, math and end are
    // three events, hence the jump to p + 2, which is made even when the math is blank.
    if (at(p, Ev::display_math) && at_end(p + 1, Tag::paragraph)) {
      std::string t(base::trim_unicode_space(ev[p].text));
      if (!t.empty()) nodes.push_back(node::Formula{t, t, {}});
      pos = p + 2;
      return;
    }
    // Likewise a paragraph that is a single code span becomes a code block, unless the source text
    // is to be kept.
    if (!o.keep_source_text && at(p, Ev::code) && at_end(p + 1, Tag::paragraph)) {
      std::string t(base::trim_unicode_space(ev[p].text));
      if (!t.empty()) nodes.push_back(node::CodeBlock{t, std::nullopt, std::nullopt, std::nullopt});
      pos = p + 2;
      return;
    }
    if (p < ev.size() && ev[p].is_start(Tag::image)) {
      // Finds the end that matches this image, counting images nested in its alt text. Only if the
      // paragraph ends right after it does the image become a picture; otherwise it is written
      // inline.
      std::size_t q = p, depth = 0;
      for (; q < ev.size(); ++q) {
        if (ev[q].is_start(Tag::image)) ++depth;
        if (ev[q].is_end(Tag::image) && --depth == 0) break;
      }
      if (at_end(q + 1, Tag::paragraph)) {
        const Event& img = ev[p];
        node::Picture pic;
        pic.image = resolver.resolve_image(img.text);
        std::string cap = escape_html_text(escape_underscores(img.title));
        if (!cap.empty()) pic.caption = std::move(cap);
        nodes.push_back(std::move(pic));
        // Starting inside the image, the serializer stops at the image's end, so this reads just
        // the alt text, which becomes a paragraph of its own after the picture. The title is the
        // caption.
        pos = p + 1;
        std::string alt = inline_text();
        if (!alt.empty()) nodes.push_back(node::Paragraph{std::move(alt)});
        pos = q + 2;
        return;
      }
    }
    pos = p;
    std::string t = inline_text();
    consume_end(Tag::paragraph);
    if (!t.empty()) nodes.push_back(node::Paragraph{std::move(t)});
  }

  void code_block() {
    const Event& s = ev[pos++];
    std::optional<std::string> lang;
    // Only a fenced block with a non-empty info text has a language.
    if (s.fenced && !s.text.empty()) lang = std::string(s.text);
    std::string t;
    while (pos < ev.size() && !ev[pos].is_end(Tag::code_block)) {
      if (ev[pos].kind == Ev::text) t += ev[pos].text;
      ++pos;
    }
    consume_end(Tag::code_block);
    // Code is literal: "&lt;" in a code block is those four characters, as every CommonMark
    // reader (and this reader's item tree) keeps it.
    if (!t.empty()) nodes.push_back(node::CodeBlock{std::move(t), std::move(lang), std::nullopt, std::nullopt});
  }

  void html_block() { read_html_block(ev, pos, nodes, resolver, notices); }

  void table() {
    ++pos;
    TableRecord rec;
    std::optional<std::vector<std::string>> row;
    while (pos < ev.size() && !ev[pos].is_end(Tag::table)) {
      const Event& e = ev[pos];
      if (e.is_start(Tag::table_head) || e.is_start(Tag::table_row)) {
        // Head and body rows go into the same list in source order. A row still open when another
        // starts, or when the table ends, is kept as well.
        if (row) rec.rows.push_back(std::move(*row));
        row.emplace();
        ++pos;
      } else if (e.is_start(Tag::table_cell)) {
        ++pos;
        // The cell is read even when no row is open, so that the position moves past its content;
        // its text is then dropped.
        std::string t = inline_text(true);
        consume_end(Tag::table_cell);
        if (row) row->push_back(std::move(t));
      } else if (e.is_end(Tag::table_head) || e.is_end(Tag::table_row)) {
        if (row) rec.rows.push_back(std::move(*row));
        row.reset();
        ++pos;
      } else {
        ++pos;
      }
    }
    consume_end(Tag::table);
    if (row) rec.rows.push_back(std::move(*row));
    if (!rec.rows.empty()) nodes.push_back(node::Table{std::move(rec)});
  }

  void list(std::uint8_t level, std::size_t depth) {
    const Event& s = ev[pos++];
    bool ordered = s.list_start.has_value();
    // Numbers count up from the list's start, so one that starts at 3 gives 3, 4, 5. An item that
    // yields no node still uses up its number.
    std::uint64_t number = s.list_start.value_or(1);
    bool first = true;
    while (pos < ev.size() && !ev[pos].is_end(Tag::list)) {
      if (ev[pos].is_start(Tag::item)) {
        ++pos;
        list_item(level, ordered, number, first, depth + 1);
        ++number;
        first = false;
      } else {
        ++pos;
      }
    }
    consume_end(Tag::list);
  }

  // The first inline text that is not empty becomes the list item. Blocks after it become nodes of
  // their own, one level deeper.
  void list_item(std::uint8_t level, bool ordered, std::uint64_t number, bool first, std::size_t depth) {
    bool has_node = false;
    auto make = [&](std::string t) {
      node::ListItem li;
      li.text = std::move(t);
      li.number = number;
      li.enumerated = ordered;
      li.starts_new_list = first;
      li.level = level;
      nodes.push_back(std::move(li));
      has_node = true;
    };
    // Clamped, since 255 + 1 would wrap round to level 0.
    std::uint8_t deeper = static_cast<std::uint8_t>(std::min<int>(level + 1, 255));
    while (pos < ev.size() && !ev[pos].is_end(Tag::item)) {
      const Event& e = ev[pos];
      if (e.is_start(Tag::paragraph) && !has_node) {
        ++pos;
        std::string t = inline_text();
        consume_end(Tag::paragraph);
        if (!t.empty()) make(std::move(t));
      } else if (e.is_start(Tag::paragraph) || e.is_start(Tag::heading) || e.is_start(Tag::code_block) ||
                 e.is_start(Tag::html_block) || e.is_start(Tag::table) ||
                 (e.is_start(Tag::block_quote) && depth < kMaxBlockDepth)) {
        // This walk runs up to the item's end, so it also reads the blocks that follow this one,
        // not just the one that led here.
        walk(deeper, Context::item, depth + 1);
      } else if (e.is_start(Tag::list) && depth < kMaxBlockDepth) {
        // Passes depth on unchanged, as list() adds one itself for its items.
        list(deeper, depth);
      } else if (e.kind == Ev::text || e.kind == Ev::code || e.kind == Ev::inline_html || e.kind == Ev::soft_break ||
                 e.kind == Ev::hard_break || (e.kind == Ev::start && is_inline_start(e.tag))) {
        // In a tight list the text stands directly in the item, with no paragraph around it.
        std::size_t from = pos;
        std::string t = inline_text();
        if (!has_node && !t.empty()) make(std::move(t));
        // Makes sure the loop moves on even if the serializer consumed nothing.
        if (pos == from) ++pos;
      } else {
        ++pos;
      }
    }
    consume_end(Tag::item);
  }

  void walk(std::uint8_t level, Context ctx, std::size_t depth) {
    while (pos < ev.size()) {
      const Event& e = ev[pos];
      if (e.kind == Ev::start) {
        switch (e.tag) {
          case Tag::paragraph: paragraph(); continue;
          case Tag::heading: {
            std::uint8_t lv = e.level;
            ++pos;
            std::string t = inline_text();
            consume_end(Tag::heading);
            if (!t.empty()) nodes.push_back(node::Heading{std::move(t), lv});
            continue;
          }
          case Tag::block_quote:
            if (depth >= kMaxBlockDepth) {
              // The whole quote is dropped here, inner quotes included, so the recursion goes no
              // deeper.
              skip_container(ev, pos);
            } else {
              ++pos;
              walk(level, Context::quote, depth + 1);
            }
            continue;
          case Tag::code_block: code_block(); continue;
          case Tag::html_block: html_block(); continue;
          case Tag::list:
            if (depth >= kMaxBlockDepth)
              skip_container(ev, pos);
            else
              list(level, depth);
            continue;
          case Tag::table: table(); continue;
          default: ++pos; continue;
        }
      }
      if (e.kind == Ev::end) {
        // A quote's end is consumed here, because the caller has moved only past its start. An
        // item's end is left in place, since the loop in list_item needs it to stop.
        if (ctx == Context::quote && e.tag == Tag::block_quote) {
          ++pos;
          return;
        }
        if (ctx == Context::item && e.tag == Tag::item) return;
      }
      // Whatever is neither a block start nor the awaited end, such as a rule or a stray end, is
      // stepped over without a node.
      ++pos;
    }
  }
};

}  // namespace

// The character after "br" must end the tag name: "<br>", "<BR/>" and "<br class=x>" count, while
// "<brx>" and "</br>" do not.
bool is_break_tag(std::string_view h) {
  if (h.size() < 4 || h[0] != '<' || (h[1] != 'b' && h[1] != 'B') || (h[2] != 'r' && h[2] != 'R')) return false;
  return std::string_view("\t\n\f\r />").find(h[3]) != std::string_view::npos;
}

// On return the position is on the event that ended the inline content, which the caller must
// consume.
std::vector<std::string> serialize_markdown_inline(const MdOptions& options, const Events& events, std::size_t& pos,
                                                   bool cell_mode) {
  Serializer s{options, events, pos, cell_mode, 0};
  s.run();
  return std::move(s.pieces);
}

std::string finish_block_text(const std::vector<std::string>& pieces, bool keep_source_text) {
  std::string out = join_pieces(pieces, false);
  if (keep_source_text) return out;
  // Trimming waits until the pieces are joined, so the spaces between them survive.
  return std::string(base::trim_unicode_space(out));
}

std::string resolve_link_target(std::string_view text, std::string_view target) {
  OuterSplit s = split_outer_whitespace(text);
  // Without visible text there is nothing to carry a link, so the white space is returned alone.
  if (s.core.empty()) return std::string(text);
  std::size_t i = 0;
  while (i < target.size() && ((target[i] >= 'a' && target[i] <= 'z') || (target[i] >= 'A' && target[i] <= 'Z'))) ++i;
  // Only a target with a scheme that the link policy accepts is written as a link.
  bool scheme = i > 0 && i < target.size() && target[i] == ':';
  // A scheme here is letters followed by ":". In "page.html" the letters stop at ".", so a
  // relative target is written as its text alone.
  if (!scheme || !normalize_href(target)) return std::string(text);
  // Outer white space stays outside the brackets, as it does with the span markers.
  std::string out(s.leading);
  out += '[';
  out += s.core;
  out += "](";
  out += escape_link_destination(target);
  out += ')';
  out += s.trailing;
  return out;
}

bool walk_markdown_notices(const Events& events, ImageResolver& resolver, std::vector<DocWarning>& notices) {
  // The walk goes down at most two levels of its depth per container, and passes over what lies
  // past its limit: within half of it every raw block is reached.
  std::size_t depth = 0, deepest = 0;
  for (const Event& e : events) {
    if (e.kind == Ev::start) deepest = std::max(deepest, ++depth);
    if (e.kind == Ev::end && depth > 0) --depth;
  }
  // False is returned before any notice is added, so the caller can run the full walk without
  // giving one twice. A resolver that may load images needs that walk too.
  if (deepest >= kMaxBlockDepth / 2 || resolver.may_resolve_images()) return false;
  std::vector<DocNode> dropped;
  for (std::size_t pos = 0; pos < events.size();) {
    if (events[pos].is_start(Tag::html_block)) {
      read_html_block(events, pos, dropped, resolver, notices);
      // The nodes are only a by-product here; clearing them after each block keeps the list from
      // growing.
      dropped.clear();
    } else {
      ++pos;
    }
  }
  return true;
}

void walk_markdown_events(const MdOptions& options, const Events& events, std::vector<DocNode>& nodes,
                          ImageResolver& resolver, std::vector<DocWarning>& notices) {
  // About one node per block: room for them up front spares the list its regrowth.
  std::size_t blocks = 0;
  for (const Event& e : events)
    if (e.kind == Ev::start && (e.tag == Tag::paragraph || e.tag == Tag::heading || e.tag == Tag::code_block ||
                                e.tag == Tag::html_block || e.tag == Tag::item || e.tag == Tag::table))
      ++blocks;
  nodes.reserve(nodes.size() + blocks);
  Walker w{options, events, nodes, resolver, notices};
  w.walk(0, Context::top, 0);
}

}  // namespace vellith::md
