// The wikitext renderer: tree building, block layout, the node renderer (text, entities,
// headings, templates), tags and tables, links and figures, and references.
#include "vellith/backend/mediawiki/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/html_export.h"
#include "vellith/backend/webvtt/char_refs.h"

namespace vellith::mediawiki {

namespace {

using Result = std::expected<std::string, std::string>;
using Status = std::expected<void, std::string>;
using NodeList = std::vector<const WikiNode*>;

// Works for expressions whose success value is a string: on failure the enclosing function returns
// the error at once. It expands to several statements and leaves `var##_r` in scope, so it cannot
// be the lone body of an `if` or `for`.
#define WR_LET(var, expr)                                \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  std::string var = std::move(*var##_r)

// The `do … while (false)` shell makes this a single statement, so it can stand as the body of an
// unbraced `for` or `else`. The `return` inside leaves the enclosing function, which must itself
// return a `std::expected` with a string error.
#define WR_TRY(expr)                                                                \
  do {                                                                              \
    if (auto wr_s = (expr); !wr_s) return std::unexpected(std::move(wr_s.error())); \
  } while (false)

std::string_view trim(std::string_view s) { return base::trim_unicode_space(s); }
std::string trims(std::string_view s) { return std::string(trim(s)); }

// Trims white space off what `out` holds from `start` on, in place.
void trim_from(std::string& out, std::size_t start) {
  const std::string_view region = std::string_view(out).substr(start);
  const std::string_view kept = trim(region);
  if (kept.size() == region.size()) return;
  // Both numbers are taken before `out` is changed, because `region` and `kept` are views into it
  // and the erase moves the bytes under them.
  const std::size_t lead = static_cast<std::size_t>(kept.data() - region.data()), size = kept.size();
  if (lead > 0) out.erase(start, lead);
  out.resize(start + size);
}
std::string lower(std::string_view s) { return fold_lower(s); }

// Bytes a path keeps as they stand; every other byte is written as %XX.
constexpr auto kPathSafe = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  // The slash is kept so that subpage names keep their separators. `%`, `?`, `#` and `:` are not
  // in the table and get encoded, so text that is already encoded is encoded again: "a%20b"
  // becomes "a%2520b".
  for (unsigned char c : std::string_view("-./_~")) t[c] = true;
  return t;
}();

// Appends `text` percent-encoded; with `space_as_underscore` a space is written as "_" first, as
// page names are.
void append_percent_encoded(std::string& out, std::string_view text, bool space_as_underscore) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + text.size());
  // `run` is the start of the kept bytes not yet copied. With `space_as_underscore`, "a b" is
  // copied as "a", then "_", then "b" from the final append.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kPathSafe[c]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (c == ' ' && space_as_underscore) {
      out += '_';
    } else {
      // Works on single bytes, so a character of two UTF-8 bytes gives two escapes: "é" becomes
      // "%C3%A9".
      const char esc[] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 3);
    }
  }
  out.append(text.data() + run, text.size() - run);
}

// Pairs each opening kind with the tokens that end its branch. It must cover the same kinds as
// `opens`: a kind listed there without a case here would never leave the stack of
// `build_wiki_tree`, and the page would end as unclosed syntax.
bool closes(Tok open, Tok t) {
  switch (open) {
    case Tok::TplStart: return t == Tok::TplEnd;
    case Tok::ArgStart: return t == Tok::ArgEnd;
    case Tok::LinkStart: return t == Tok::LinkEnd;
    case Tok::UrlStart: return t == Tok::UrlEnd;
    case Tok::EntityStart: return t == Tok::EntityEnd;
    case Tok::HeadingOpenRun: return t == Tok::HeadingCloseRun;
    case Tok::CommentOpenMark: return t == Tok::CommentCloseMark;
    // A tag ends either at its self-closing mark or at the close of its end tag. `TagCloseOpen` is
    // no closer: it stays among the children as the border between attributes and content.
    case Tok::TagOpenStart: return t == Tok::TagCloseSelfclose || t == Tok::TagEndClose;
    default: return false;
  }
}
bool opens(Tok t) {
  return t == Tok::TplStart || t == Tok::ArgStart || t == Tok::LinkStart || t == Tok::UrlStart ||
         t == Tok::EntityStart || t == Tok::HeadingOpenRun || t == Tok::CommentOpenMark || t == Tok::TagOpenStart;
}

// The pointers refer to the elements of `v`, so the list is good only while that vector is neither
// moved nor resized. During rendering the tree is const, which keeps this true.
NodeList as_list(const std::vector<WikiNode>& v) {
  NodeList out;
  out.reserve(v.size());
  for (const auto& n : v) out.push_back(&n);
  return out;
}

// Returns one group more than there are markers, so `groups[0]` exists even for an empty list.
// Only marker leaves at this level split; one inside a branch belongs to that branch. The markers
// are dropped: a | b | | c gives four groups, the third empty.
std::vector<NodeList> split_at(const NodeList& nodes, Tok marker) {
  std::vector<NodeList> groups(1);
  for (const WikiNode* n : nodes) {
    if (!n->branch && n->kind == marker)
      groups.emplace_back();
    else
      groups.back().push_back(n);
  }
  return groups;
}
std::vector<NodeList> split_children(const WikiNode& n, Tok marker) { return split_at(as_list(n.children), marker); }

// ---- text helpers ----

std::string render_entity(const NodeList& children) {
  // `body` is rebuilt without the leading ampersand and with the final semicolon, the form
  // `decode_char_reference` is given here. The result is plain text, not HTML, so a caller writing
  // to the page must escape it.
  std::string body;
  for (const WikiNode* c : children) {
    if (c->branch) continue;
    if (c->kind == Tok::EntityHash)
      body += '#';
    else if (c->kind == Tok::EntityHexMark || c->kind == Tok::Text)
      body += c->text;
  }
  body += ';';
  CharReference r = decode_char_reference(body);
  // The decoder may take just the start of `body`; what it leaves is kept as text. The `min` keeps
  // `substr` from throwing if the count were past the end.
  if (r.consumed > 0) return r.replacement + body.substr(std::min(r.consumed, body.size()));
  return "&" + body;
}

// A run of sibling nodes as they stand in their parent's list.
using NodeSpan = std::span<const WikiNode>;

// Markup leaves add nothing, character references are decoded, and every other branch is walked
// for the text below it. The result is unescaped.
void plain_text_into(const WikiNode& n, std::string& out) {
  if (!n.branch) {
    if (n.kind == Tok::Text) out += n.text;
  } else if (n.kind == Tok::EntityStart) {
    out += render_entity(as_list(n.children));
  } else {
    for (const WikiNode& c : n.children) plain_text_into(c, out);
  }
}
std::string node_plain_text(const NodeList& nodes) {
  std::string out;
  for (const WikiNode* n : nodes) plain_text_into(*n, out);
  return out;
}
std::string node_plain_text(NodeSpan nodes) {
  std::string out;
  for (const WikiNode& n : nodes) plain_text_into(n, out);
  return out;
}

// The first two groups of `n`'s children that `split_children` would make at `marker` leaves,
// as runs of the children themselves; `second` is none when there is no marker.
struct FirstGroups {
  NodeSpan first;
  std::optional<NodeSpan> second;
};
// Does the work of `split_children` for callers that need no more than two groups, without
// building lists. For a link of three parts, "Page", "label" and "more", it gives the first two
// and leaves the third out. The spans point into `n.children`.
FirstGroups first_groups(const WikiNode& n, Tok marker) {
  const std::vector<WikiNode>& c = n.children;
  auto next_marker = [&](std::size_t i) {
    while (i < c.size() && (c[i].branch || c[i].kind != marker)) ++i;
    return i;
  };
  const std::size_t bar = next_marker(0);
  FirstGroups g{NodeSpan(c.data(), bar), std::nullopt};
  // No marker leaves `second` unset, while a marker with nothing behind it gives an empty span.
  // The link renderers treat the two cases differently, so they must stay distinct.
  if (bar == c.size()) return g;
  g.second = NodeSpan(c.data() + bar + 1, next_marker(bar + 1) - bar - 1);
  return g;
}

// Text with `&`, `<` and `>` written as references, appended a run at a time.
// The first position at or after `from` that holds `a`, `b` or `c`, or the size: eight bytes are
// tested at a time, each word for a zero byte after a comparison with every wanted byte.
std::size_t find_byte(std::string_view s, std::size_t from, char a, char b, char c) {
  // Comparing by XOR turns a wanted byte into zero, and the subtraction then sets that byte's high
  // bit. A borrow can also mark a byte above a real zero, but without a zero nothing is marked, so
  // the yes-or-no answer is exact.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto has = [](std::uint64_t w, char x) {
    const std::uint64_t d = w ^ (kOnes * static_cast<unsigned char>(x));
    return ((d - kOnes) & ~d & kHighs) != 0;
  };
  std::size_t i = from;
  // `from` must not exceed the size, since `s.size() - i` is unsigned and would wrap. Callers that
  // pass `i + 1` for a found position reach the size at most.
  for (; s.size() - i >= 8; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A hit just ends the word loop. The byte loop below then finds the exact position, so the
    // result does not depend on the machine's byte order.
    if (has(w, a) || has(w, b) || has(w, c)) break;
  }
  for (; i < s.size(); ++i)
    if (s[i] == a || s[i] == b || s[i] == c) return i;
  return s.size();
}

void append_escaped_text(std::string& out, std::string_view text) {
  std::size_t from = 0;
  // The search runs over the source, never over `out`, so the ampersands written here are not
  // escaped a second time.
  for (std::size_t i = find_byte(text, 0, '&', '<', '>'); i < text.size(); i = find_byte(text, i + 1, '&', '<', '>')) {
    const char c = text[i];
    out.append(text.substr(from, i - from));
    out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
    from = i + 1;
  }
  out.append(text.substr(from));
}

// Text with `"` and `'` also written as references, as in an attribute value (the same bytes as
// `escape_html(text, true)`), appended a run at a time.
void append_escaped_quoted(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view ref;
    switch (text[i]) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      case '\'': ref = "&#x27;"; break;
      // This `continue` belongs to the `for` loop: the byte stays in the current run, and the
      // three lines after the switch run just for escaped characters.
      default: continue;
    }
    out.append(text.substr(from, i - from));
    out.append(ref);
    from = i + 1;
  }
  out.append(text.substr(from));
}

// A text leaf as page HTML, without its behaviour switches, appended to `out`.
void append_text_leaf(std::string& out, std::string_view text) {
  // Matched with exact case and within one text leaf, so a switch divided between two leaves is
  // left alone.
  static constexpr std::string_view kSwitches[] = {"__NOTOC__",          "__FORCETOC__",        "__TOC__",
                                                   "__NOEDITSECTION__",  "__INDEX__",           "__NOINDEX__",
                                                   "__NEWSECTIONLINK__", "__NONEWSECTIONLINK__"};
  if (text.find("__") == std::string_view::npos) return append_escaped_text(out, text);
  std::string t(text);
  for (std::string_view sw : kSwitches) {
    // After an erase the search goes on at the same place, where the following text now lies;
    // "__TOC____TOC__" is therefore removed whole.
    for (std::size_t p = t.find(sw); p != std::string::npos; p = t.find(sw, p)) t.erase(p, sw.size());
  }
  append_escaped_text(out, t);
}

// The escaped address of an anchor to `href_in`, or none when the address is refused: only web,
// file-transfer, mail and telephone schemes are kept, and addresses without a scheme when
// `schemeless_allowed`.
std::optional<std::string> anchor_href(std::string_view href_in, bool schemeless_allowed) {
  // Browsers drop tab, line feed and carriage return anywhere in a URL, so they are dropped
  // before the scheme test: "java&#9;script:" is still a script URL.
  // Most addresses hold none and are read where they lie.
  std::string cleaned;
  // `href` is what will be returned: the input itself, or the copy without tabs and line ends.
  // `cleaned` is declared outside the `if` because `href` may point into it until the end.
  std::string_view href = href_in;
  if (std::size_t i = find_byte(href_in, 0, '\t', '\n', '\r'); i < href_in.size()) {
    cleaned.reserve(href_in.size());
    std::size_t from = 0;
    for (; i < href_in.size(); i = find_byte(href_in, i + 1, '\t', '\n', '\r')) {
      cleaned.append(href_in.substr(from, i - from));
      from = i + 1;
    }
    cleaned.append(href_in.substr(from));
    href = cleaned;
  }
  // Leading control characters and spaces are skipped for the tests only, as browsers skip them
  // too; without this, a space before the scheme would hide it and the address would pass as
  // schemeless.
  std::string_view probe = href;
  while (!probe.empty() && static_cast<unsigned char>(probe[0]) <= 0x20) probe.remove_prefix(1);
  std::string scheme;
  std::string_view rest = probe;
  if (std::size_t colon = probe.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view s = probe.substr(0, colon);
    // A scheme begins with a letter and holds letters, digits, "+", "-" and "."; any other text
    // before the colon means the colon is part of a schemeless address. So "a/b:c" has no scheme,
    // while "Talk:X" has the scheme "talk" and is refused below.
    bool ok = (s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z');
    for (char c : s)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
            c == '.'))
        ok = false;
    if (ok) {
      scheme = base::ascii_lower(s);
      rest = probe.substr(colon + 1);
    }
  }
  if (rest.starts_with("//")) {
    std::string_view auth = rest.substr(2);
    auth = auth.substr(0, auth.find_first_of("/?#"));
    bool open = auth.find('[') != std::string_view::npos, close = auth.find(']') != std::string_view::npos;
    if (open != close) return std::nullopt;
  }
  if (scheme.empty()) {
    if (!schemeless_allowed) return std::nullopt;
  } else if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "ftps" && scheme != "mailto" &&
             scheme != "tel") {
    return std::nullopt;
  }
  return escape_html(href, true);
}

// Writes the address as it is given, so it must come from `anchor_href`, which escapes it.
void open_anchor(std::string& out, std::string_view escaped_href) {
  out += "<a href=\"";
  out += escaped_href;
  out += "\">";
}

// The words are views into `s`, and runs of white space give no empty words between them.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    auto d = base::utf8::decode(s, i);
    // A byte that cannot be decoded counts as one non-space byte, so the loop moves on for any
    // input.
    std::size_t len = d.length ? d.length : 1;
    bool sp = d.valid && base::is_unicode_space(d.code_point);
    if (sp) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// The plain text of a node's children up to the first marker leaf `a` or `b`.
std::string plain_text_before(const WikiNode& n, Tok a, Tok b) {
  NodeList head;
  for (const WikiNode& c : n.children) {
    if (!c.branch && (c.kind == a || c.kind == b)) break;
    head.push_back(&c);
  }
  return node_plain_text(head);
}

// The normal form that the name tests expect: "Birth_date  and age" followed by a line feed
// becomes "birth date and age". Text from the first bar on is arguments and is not read.
std::string template_name(const WikiNode& tpl) {
  std::string raw = plain_text_before(tpl, Tok::TplBar, Tok::TplBar);
  std::replace(raw.begin(), raw.end(), '_', ' ');
  // The words from `split_words` point into `low`, so it has to be a named string that outlives
  // the loop; a temporary in the loop header could be gone before the first word is read.
  std::string low = lower(raw);
  std::string out;
  for (std::string_view w : split_words(low)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Takes a name from `template_name`. `is_block` and `render_template` both ask here, so a template
// laid out as a block is also one rendered as a table. The space in "infobox " keeps a name such
// as "infoboxes" out.
bool is_infobox_name(std::string_view n) {
  return n == "infobox" || n == "taxobox" || n == "speciesbox" || n == "subspeciesbox" || n == "automatic taxobox" ||
         n.starts_with("infobox ");
}

// Wider than ASCII digits: "²" and "Ⅳ" count as numeric, "1a" and the empty string do not. The
// caller sorts out afterwards which of these are usable as a position.
bool all_numeric(std::string_view s) {
  if (s.empty()) return false;
  bool ok = true;
  base::utf8::for_each_code_point(s, [&](char32_t c, std::size_t, std::size_t) {
    int8_t t = u_charType(static_cast<UChar32>(c));
    if (t != U_DECIMAL_DIGIT_NUMBER && t != U_LETTER_NUMBER && t != U_OTHER_NUMBER) ok = false;
  });
  return ok;
}

// Empty parts keep their separators, so "a", "" and "b" joined by "-" give "a--b"; callers that do
// not want this filter the list first.
std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// ---- tags ----

struct ParsedTag {
  std::string name;
  // Attribute names (lower case) and values in the order written. A repeated name counts with
  // its last value, so a name is looked up from the end; tags carry few attributes and each is
  // asked for a fixed few, so a list serves without a map's allocations.
  std::vector<std::pair<std::string, std::string>> attrs;
  // Null means the attribute is absent, which differs from an empty value. The pointer reaches
  // into `attrs`, so it lasts as long as this tag.
  const std::string* attr(std::string_view key) const {
    for (auto it = attrs.rbegin(); it != attrs.rend(); ++it)
      if (it->first == key) return &it->second;
    return nullptr;
  }
  NodeList content;
  // The wiki characters that stood for the tag, such as "|" for a table cell; empty when the node
  // carries no markup.
  std::string markup;
  const WikiNode* node = nullptr;
};

// Reads the children as head, content and end: the head lies before `TagCloseOpen`, the content
// runs from there to `TagEndStart`. A self-closing tag has no `TagCloseOpen`, so its content stays
// empty. `content` and `node` point into the tree, which must outlive the result.
ParsedTag parse_tag_node(const WikiNode& n) {
  ParsedTag t;
  t.node = &n;
  auto groups = split_children(n, Tok::TagCloseOpen);
  auto head = split_at(groups[0], Tok::TagAttrBegin);
  t.name = lower(trim(node_plain_text(head[0])));
  for (std::size_t i = 1; i < head.size(); ++i) {
    auto kv = split_at(head[i], Tok::TagAttrAssign);
    // An attribute without an assign mark is left out, so a lookup finds it absent rather than
    // empty.
    if (kv.size() < 2) continue;
    t.attrs.emplace_back(lower(node_plain_text(kv[0])), node_plain_text(kv[1]));
  }
  if (groups.size() > 1) t.content = split_at(groups[1], Tok::TagEndStart)[0];
  if (n.has_markup) t.markup = n.text;
  return t;
}

// A tag node's name, as `parse_tag_node` reads it, without reading its attributes and content.
std::string tag_node_name(const WikiNode& n) {
  return lower(trim(plain_text_before(n, Tok::TagCloseOpen, Tok::TagAttrBegin)));
}

// Distinguishes a list character at the start of a wiki line from a list tag written out in HTML,
// which does not carry one of these four markups. `render_blocks` joins the texts of such nodes
// into the list prefix, one character for each level.
bool is_list_marker(const WikiNode* n) {
  return n->branch && n->kind == Tok::TagOpenStart && n->has_markup &&
         (n->text == "#" || n->text == "*" || n->text == ":" || n->text == ";");
}

// ---- the page context ----

using RefKey = std::pair<std::string, std::string>;

// The state of one page. `collect_references` and `number_references` fill the reference tables
// before any rendering starts; the renderers then read them and add just to `inline_cache` and
// `listed_groups`.
struct Context {
  // Groups in the order first cited, each with its keys in the order first cited. This order
  // decides both the numbers and the rows of the printed list.
  std::vector<std::pair<std::string, std::vector<RefKey>>> reference_groups;
  std::optional<std::string> link_base;
  // Not owned, and shared by the pages of one conversion, so what one page spends is gone for the
  // next.
  Budget* budget = nullptr;
  std::map<RefKey, std::string> inline_cache;
  // Keyed by node number, which `build_wiki_tree` gives out from 1 in every tree, so the map makes
  // sense for this page alone. A ref tag missing from it prints nothing.
  std::unordered_map<std::uint64_t, RefKey> ref_tag_keys;
  // The first non-empty content found for each key, as pointers into the page's tree.
  std::map<RefKey, NodeList> reference_contents;
  std::set<RefKey> seen_keys;
  std::map<RefKey, std::uint64_t> reference_numbers;
  // Groups already printed. They keep the closing section of the page from repeating a list that
  // the wikitext placed itself.
  std::set<std::string> listed_groups;
  ReferenceMode mode = ReferenceMode::off;
};

// Each renderer appends its HTML to `out`; on failure the page is dropped whole, so what was
// appended before the failure does not matter.
Status render_wikitext(Context& cx, const WikiNode& n, std::string& out);

// The step of the recursion: a branch goes to `render_wikitext`, whose renderers come back here
// for their children. Of the leaves just text is printed; separators and stray marks vanish.
Status render_node(Context& cx, const WikiNode& n, std::string& out) {
  if (n.branch) return render_wikitext(cx, n, out);
  if (n.kind == Tok::Text) append_text_leaf(out, n.text);
  return {};
}

Status render_nodes(Context& cx, const NodeList& nodes, std::string& out) {
  for (const WikiNode* n : nodes) WR_TRY(render_node(cx, *n, out));
  return {};
}

Status render_nodes(Context& cx, NodeSpan nodes, std::string& out) {
  for (const WikiNode& n : nodes) WR_TRY(render_node(cx, n, out));
  return {};
}

// For callers that must hold the HTML before using it, to trim, cache or test it; the overloads
// above append straight to the output.
Result render_nodes(Context& cx, const NodeList& nodes) {
  std::string out;
  WR_TRY(render_nodes(cx, nodes, out));
  return out;
}

// ---- references ----

RefKey ref_key(const ParsedTag& t) {
  std::string group;
  if (const std::string* g = t.attr("group")) group = *g;
  const std::string* name = t.attr("name");
  if (name && !name->empty()) return {group, *name};
  return {group, fmt::format("anonymous:{}", t.node->node_id)};
}

// Walks the tree before rendering, because a citation may come before the tag that holds its text.
// `inside` is true within a `references` tag: refs there supply content but do not count as
// citations, so they get no place in the order.
void collect_references(Context& cx, const NodeList& nodes, bool inside) {
  for (const WikiNode* n : nodes) {
    if (!n->branch) continue;
    // Only references are read in full here; other tags are looked into as they stand.
    if (const std::string name = n->kind == Tok::TagOpenStart ? tag_node_name(*n) : std::string();
        name == "ref" || name == "references") {
      ParsedTag t = parse_tag_node(*n);
      if (t.name == "ref") {
        RefKey key = ref_key(t);
        // The first content wins: a later tag of the same name with other text does not replace
        // it, and an empty repeat such as a self-closing ref does not hide it.
        if (!t.content.empty() && !cx.reference_contents.contains(key)) cx.reference_contents[key] = t.content;
        if (!inside) {
          cx.ref_tag_keys[n->node_id] = key;
          auto g = std::find_if(cx.reference_groups.begin(), cx.reference_groups.end(),
                                [&](const auto& e) { return e.first == key.first; });
          if (g == cx.reference_groups.end()) {
            cx.reference_groups.push_back({key.first, {}});
            g = cx.reference_groups.end() - 1;
          }
          // The set decides whether the key is new, so a reference cited five times still takes
          // one place and one number.
          if (cx.seen_keys.insert(key).second) g->second.push_back(key);
        }
        // The content of a ref is not searched. A ref nested in it gets no entry in `ref_tag_keys`
        // and prints nothing, so a reference that cites itself cannot send the renderer round in a
        // circle.
        continue;
      }
      if (t.name == "references") {
        collect_references(cx, t.content, true);
        continue;
      }
    }
    collect_references(cx, as_list(n->children), inside);
  }
}

// Numbers start at 1 in each group and skip keys without content. `render_reference_list` leaves
// out the same keys, so "[3]" points at the third item of the printed list; the two rules must
// change together.
void number_references(Context& cx) {
  for (const auto& [group, keys] : cx.reference_groups) {
    std::uint64_t k = 0;
    for (const auto& key : keys)
      if (cx.reference_contents.contains(key)) cx.reference_numbers[key] = ++k;
  }
}

std::expected<void, std::string> charge_budget(Budget& b, std::uint64_t amount) {
  // Written as a subtraction so that `used + amount` cannot overflow. It relies on `used` not
  // exceeding `limit`, which holds because a refused amount is not added: with 90 of 100 used, 10
  // passes and 11 fails.
  if (b.limit - b.used < amount)
    return std::unexpected(fmt::format("MediaWiki inline references exceed max_inline_reference_bytes ({}).", b.limit));
  b.used += amount;
  return {};
}

// Prints a citation as its text or as its number, by the mode. A ref that was not collected as a
// citation, or whose key has no content anywhere on the page, prints nothing.
Status render_inline_reference(Context& cx, const WikiNode& n, std::string& out) {
  if (cx.mode == ReferenceMode::off || cx.ref_tag_keys.empty()) return {};
  auto k = cx.ref_tag_keys.find(n.node_id);
  if (k == cx.ref_tag_keys.end()) return {};
  const RefKey& key = k->second;
  auto content = cx.reference_contents.find(key);
  if (content == cx.reference_contents.end()) return {};
  if (cx.mode == ReferenceMode::inline_text) {
    auto c = cx.inline_cache.find(key);
    // The text is rendered at the first citation and reused later. An empty rendering is cached as
    // an empty string, so it leaves no bare `sup` element.
    if (c == cx.inline_cache.end()) {
      WR_LET(body, render_nodes(cx, content->second));
      c = cx.inline_cache.emplace(key, body.empty() ? std::string() : "<sup>" + body + "</sup>").first;
    }
    // Every use is charged, cached or not, because the output grows each time: one reference of
    // 100 bytes cited 30 times costs 3000. The charge comes before the append, and failing it
    // fails the whole page.
    if (auto ch = charge_budget(*cx.budget, c->second.size()); !ch) return std::unexpected(ch.error());
    out += c->second;
    return {};
  }
  std::uint64_t number = 0;
  if (auto it = cx.reference_numbers.find(key); it != cx.reference_numbers.end()) number = it->second;
  // A named group stands before the number, as in "[note 2]"; the unnamed group gives "[2]".
  std::string prefix = key.first.empty() ? std::string() : escape_html(key.first, true) + " ";
  fmt::format_to(std::back_inserter(out), "<sup>[{}{}]</sup>", prefix, number);
  return {};
}

// Called for a `references` tag, for the two list templates and at the page's end. The first call
// for a group that has content prints it; later ones return an empty string, as do the other
// modes.
Result render_reference_list(Context& cx, const std::string& group) {
  if (cx.mode != ReferenceMode::numbered || cx.listed_groups.contains(group)) return std::string();
  auto g = std::find_if(cx.reference_groups.begin(), cx.reference_groups.end(),
                        [&](const auto& e) { return e.first == group; });
  if (g == cx.reference_groups.end()) return std::string();
  std::vector<RefKey> kept;
  for (const auto& key : g->second)
    if (cx.reference_contents.contains(key)) kept.push_back(key);
  if (kept.empty()) return std::string();
  // Marked before the items are rendered, so a reference whose own text holds a list of the same
  // group gets an empty string there instead of recursing.
  cx.listed_groups.insert(group);
  std::string out = "<ol>";
  for (const auto& key : kept) {
    out += "<li>";
    WR_TRY(render_nodes(cx, cx.reference_contents[key], out));
    out += "</li>";
  }
  return out + "</ol>";
}

// ---- templates ----

Result render_template(Context& cx, const WikiNode& n) {
  std::string name = template_name(n);
  auto parts = split_children(n, Tok::TplBar);
  if (name == "references" || name == "reflist") {
    std::string group;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      auto kv = split_at(parts[i], Tok::TplEquals);
      if (kv.size() >= 2 && lower(trim(node_plain_text(kv[0]))) == "group") group = trims(node_plain_text(kv[1]));
    }
    return render_reference_list(cx, group);
  }
  bool infobox = is_infobox_name(name);
  bool lang = name == "lang" || name == "transl" || name == "in lang" || name == "transliteration";
  bool first = name.starts_with("lang-") || name == "small" || name == "mono" || name == "nowrap" || name == "nobr" ||
               name == "center";
  bool convert = name == "convert" || name == "cvt";
  bool sortname = name == "sortname";
  bool list = name == "ubl" || name == "unbulleted list" || name == "plainlist" || name == "hlist";
  bool date = name == "birth date" || name == "death date" || name == "start date" || name == "end date" ||
              name == "birth date and age" || name == "death date and age";
  bool cite = name == "citation" || name.starts_with("cite ");
  // Leaves before any argument is rendered, so a dropped template costs no work and charges no
  // reference bytes.
  if (!(infobox || lang || first || convert || sortname || list || date || cite)) return std::string();

  // Unnamed values are numbered 1, 2, ... in order; a value named by an ASCII number takes that
  // place, and a later value for the same number replaces the earlier one.
  std::map<std::uint64_t, std::string> numbered;
  std::vector<std::string> unnumbered;  // named by other numerals ("²"): after the numbered ones
  std::vector<std::pair<std::string, std::string>> named;
  std::uint64_t next_unnamed = 1;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const NodeList& part = parts[i];
    auto eq = std::find_if(part.begin(), part.end(),
                           [](const WikiNode* c) { return !c->branch && c->kind == Tok::TplEquals; });
    // A part without an equals leaf is an unnamed value. An equals sign inside a nested link or
    // template lies in another branch and does not make the part named.
    if (eq == part.end()) {
      WR_LET(v, render_nodes(cx, part));
      numbered[next_unnamed++] = trims(v);
      continue;
    }
    std::string pname = trims(node_plain_text(NodeList(part.begin(), eq)));
    WR_LET(v, render_nodes(cx, NodeList(eq + 1, part.end())));
    std::string value = trims(v);
    if (!all_numeric(pname)) {
      named.emplace_back(std::move(pname), std::move(value));
      continue;
    }
    std::uint64_t number = 0;
    auto [p, ec] = std::from_chars(pname.data(), pname.data() + pname.size(), number);
    // The bound of 1000 keeps one huge name from filling `positional` with empty entries below.
    // "07" counts as 7, while "0", "1001" and "²" go to `unnumbered`, behind the others.
    if (ec == std::errc() && p == pname.data() + pname.size() && number > 0 && number <= 1000)
      numbered[number] = std::move(value);
    else
      unnumbered.push_back(std::move(value));
  }
  std::vector<std::string> positional;
  std::uint64_t last = numbered.empty() ? 0 : numbered.rbegin()->first;
  // Gaps become empty strings so that an index keeps its meaning: values 1 and 3 alone give three
  // entries with an empty second one.
  for (std::uint64_t k = 1; k <= last; ++k) {
    auto it = numbered.find(k);
    positional.push_back(it == numbered.end() ? std::string() : it->second);
  }
  positional.insert(positional.end(), unnumbered.begin(), unnumbered.end());

  if (infobox) {
    std::string rows;
    for (const auto& [pn, value] : named) {
      if (value.empty()) continue;
      std::string key = lower(trim(pn));
      std::replace(key.begin(), key.end(), ' ', '_');
      std::size_t chars = base::utf8::count_code_points(key);
      // Parameters about looks are not data and give no row. The test uses the folded key, so
      // "Header style" is caught as "header_style", while the label below keeps the case in which
      // it was written.
      if ((chars >= 6 && (key.ends_with("_style") || key.ends_with("_class"))) || key == "image" ||
          key == "image_size" || key == "image_upright" || key == "width")
        continue;
      std::string label = pn;
      std::replace(label.begin(), label.end(), '_', ' ');
      // `value` is already HTML from `render_nodes` and must not be escaped again; the label is
      // plain text and must be.
      rows += "<tr><th>" + escape_html(label, false) + "</th><td>" + value + "</td></tr>";
    }
    return rows.empty() ? std::string() : "<table>" + rows + "</table>";
  }
  // The first value is the language code and the second the text, so "lang|fr|texte" gives
  // "texte".
  if (lang) return positional.size() >= 2 ? positional[1] : std::string();
  if (first) return positional.empty() ? std::string() : positional[0];
  // Keeps the number and the unit as written and converts nothing: "convert|5|km|mi" gives "5 km".
  if (convert) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < std::min<std::size_t>(2, positional.size()); ++i)
      if (!positional[i].empty()) v.push_back(positional[i]);
    return join(v, " ");
  }
  if (sortname)
    return join(std::vector<std::string>(
                    positional.begin(),
                    positional.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(positional.size()))),
                " ");
  if (list) {
    std::vector<std::string> v;
    for (const auto& p : positional)
      if (!p.empty()) v.push_back(p);
    return join(v, "; ");
  }
  if (date) {
    if (positional.size() < 3) return join(positional, " ");
    // The parts are joined as they stand, without padding: "2001|2|3" gives "2001-2-3". Values
    // after the third, such as display flags, are cut off.
    return join(std::vector<std::string>(positional.begin(), positional.begin() + 3), "-");
  }
  std::map<std::string, std::string> fields;
  // A name given twice keeps its last value. The loop below decides the order of the output,
  // whatever order the citation was written in.
  for (const auto& [pn, value] : named) fields[lower(trim(pn))] = value;
  std::vector<std::string> out;
  for (std::string_view f : {"author", "last", "first", "title", "work", "publisher", "date", "year"}) {
    auto it = fields.find(std::string(f));
    if (it != fields.end() && !it->second.empty()) out.push_back(it->second);
  }
  return join(out, ". ");
}

// ---- tags and tables ----

bool re_emitted(std::string_view n) {
  static const std::set<std::string_view> kNames = {
      "b",    "i",    "p",     "q",     "s",     "u",     "dd",     "dl",     "dt",      "h1",         "h2",
      "h3",   "h4",   "h5",    "h6",    "li",    "ol",    "ul",     "tt",     "tr",      "td",         "th",
      "big",  "del",  "div",   "ins",   "kbd",   "sub",   "sup",    "var",    "abbr",    "cite",       "code",
      "mark", "samp", "small", "thead", "tbody", "tfoot", "figure", "strike", "caption", "blockquote", "figcaption"};
  return kNames.contains(n);
}

// `pre` is the tag's content when the caller has already rendered it, or null to have it rendered
// here.
Status render_tag(Context& cx, const ParsedTag& t, const std::string* pre, std::string& out);

Status tag_content(Context& cx, const ParsedTag& t, const std::string* pre, std::string& out) {
  if (!pre) return render_nodes(cx, t.content, out);
  out += *pre;
  return {};
}

// Wiki tables may hold cells without an explicit row. Such cells gather in `row`, which is wrapped
// in a `tr` when another kind of child or the table's end comes. Children that are not tags are
// skipped.
Status render_table(Context& cx, const ParsedTag& t, std::string& out) {
  out += "<table>";
  std::string row, content;
  for (const WikiNode* c : t.content) {
    if (!c->branch || c->kind != Tok::TagOpenStart) continue;
    ParsedTag cell = parse_tag_node(*c);
    if (cell.name == "td" || cell.name == "th") {
      content.clear();
      WR_TRY(render_nodes(cx, cell.content, content));
      // A caption written "|+ Prices" arrives as a cell marked "|" whose content starts with "+".
      // It is recognised after rendering and written directly to `out`, ahead of any cells still
      // waiting in `row`.
      if (cell.markup == "|" && !content.empty() && content[0] == '+') {
        out += "<caption>";
        out += trim(std::string_view(content).substr(1));
        out += "</caption>";
        continue;
      }
      // The finished content is handed over, since rendering it again would repeat the work and
      // charge its inline references twice.
      WR_TRY(render_tag(cx, cell, &content, row));
      continue;
    }
    // The waiting cells go out before this child is written; otherwise an explicit row would come
    // ahead of cells that stood before it.
    if (!row.empty()) {
      out += "<tr>";
      out += row;
      out += "</tr>";
      row.clear();
    }
    WR_TRY(render_tag(cx, cell, nullptr, out));
  }
  if (!row.empty()) {
    out += "<tr>";
    out += row;
    out += "</tr>";
  }
  out += "</table>";
  return {};
}

// The order of the cases matters: dropped tags first, then renamed ones, then those with their own
// output, then the names written back. The last line keeps just the content of any other tag.
Status render_tag(Context& cx, const ParsedTag& t, const std::string* pre, std::string& out) {
  std::string_view name = t.name;
  if (name == "references" || name == "includeonly" || name == "categorytree" || name == "templatedata" ||
      name == "style" || name == "script")
    return {};
  // `balance_emphasis` and the `emphasis` flag know just the one-letter tags, so the long names
  // are changed here to be balanced with the rest.
  if (name == "strong") name = "b";
  if (name == "em") name = "i";
  if (name == "hr" || name == "br" || name == "wbr") {
    out += '<';
    out += name;
    out += '>';
    return {};
  }
  if (name == "math") {
    // The formula is read as plain text, so wiki markup in it prints no tags; it is written once
    // for the attribute and once as the visible text.
    std::string text = node_plain_text(t.content);
    out += "<span data-math-tex=\"";
    append_escaped_quoted(out, text);
    out += "\">";
    append_escaped_text(out, text);
    out += "</span>";
    return {};
  }
  if (name == "chem" || name == "ce") {
    out += "<code>";
    append_escaped_text(out, node_plain_text(t.content));
    out += "</code>";
    return {};
  }
  if (name == "pre" || name == "source" || name == "syntaxhighlight") {
    std::string text = escape_html(node_plain_text(t.content), false);
    std::string lang;
    if (const std::string* l = t.attr("lang")) lang = trims(*l);
    // The language class is for the two source tags; a plain `pre` keeps no class even when it has
    // a `lang` attribute.
    if (name != "pre" && !lang.empty()) {
      out += "<pre class=\"language-";
      out += escape_html(lang, true);
      out += "\">";
    } else {
      out += "<pre>";
    }
    out += text;
    out += "</pre>";
    return {};
  }
  if (name == "table") return render_table(cx, t, out);
  if (name == "a") {
    const std::string* h = t.attr("href");
    // A missing `href` is handled as an empty address. When the address is refused, the content is
    // still printed, without a link around it.
    const std::optional<std::string> href = anchor_href(h ? std::string_view(*h) : std::string_view(), true);
    if (href) open_anchor(out, *href);
    WR_TRY(tag_content(cx, t, pre, out));
    if (href) out += "</a>";
    return {};
  }
  if (name == "span") return tag_content(cx, t, pre, out);
  if (name == "ref") {
    const std::size_t start = out.size();
    out += "<sup>";
    WR_TRY(tag_content(cx, t, pre, out));
    // Five is the length of "<sup>": nothing was added after it, so the opening tag is taken back
    // rather than leaving an empty element.
    if (out.size() == start + 5)
      out.resize(start);
    else
      out += "</sup>";
    return {};
  }
  if (re_emitted(name)) {
    out += '<';
    out += name;
    if (name == "td" || name == "th") {
      // Of all attributes just these two are kept, because they change the shape of the table.
      for (std::string_view a : {"colspan", "rowspan"})
        if (const std::string* v = t.attr(a))
          fmt::format_to(std::back_inserter(out), " {}=\"{}\"", a, escape_html(*v, true));
    }
    out += '>';
    WR_TRY(tag_content(cx, t, pre, out));
    out += "</";
    out += name;
    out += '>';
    return {};
  }
  return tag_content(cx, t, pre, out);
}

// ---- links ----

// A text piece (no node) or a node piece of a link option.
struct Piece {
  std::string text;
  const WikiNode* node = nullptr;
};
using Option = std::vector<Piece>;

// Cuts the text leaves at each bar, while nodes go whole into the option being built.
// "thumb|200px|A ", a link and " view" give three options, the last made of text, node, text. An
// option with nothing in it stays as an empty list.
std::vector<Option> split_link_options(const NodeList& nodes) {
  std::vector<Option> opts(1);
  for (const WikiNode* n : nodes) {
    if (!n->branch && n->kind == Tok::Text) {
      std::string_view t = n->text;
      std::size_t bar = t.find('|');
      std::string_view first = t.substr(0, bar);
      if (!first.empty()) opts.back().push_back(Piece{std::string(first), nullptr});
      while (bar != std::string_view::npos) {
        t.remove_prefix(bar + 1);
        bar = t.find('|');
        std::string_view piece = t.substr(0, bar);
        opts.emplace_back();
        if (!piece.empty()) opts.back().push_back(Piece{std::string(piece), nullptr});
      }
    } else {
      opts.back().push_back(Piece{{}, n});
    }
  }
  return opts;
}

// Takes an option already trimmed and in lower case. Whatever is not recognised here becomes a
// candidate for the caption.
bool is_image_option(std::string_view o) {
  static constexpr std::string_view kWords[] = {
      "thumb",   "thumbnail", "frame", "frameless", "border", "left",     "right",  "center", "none",
      "upright", "baseline",  "sub",   "super",     "top",    "text-top", "middle", "bottom", "text-bottom"};
  for (auto w : kWords)
    if (o == w) return true;
  for (std::string_view p : {"alt=", "link=", "class=", "lang=", "page=", "upright="})
    if (o.starts_with(p)) return true;
  // ^(?:\d+(?:x\d+)?|x\d+)px$
  if (!o.ends_with("px")) return false;
  // Accepts "200px", "x100px" and "200x100px". The digits must be there: a bare "px" is no size
  // and is treated as caption text.
  std::string_view core = o.substr(0, o.size() - 2);
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::size_t x = core.find('x');
  if (x == std::string_view::npos) return digits(core);
  if (x == 0) return digits(core.substr(1));
  return digits(core.substr(0, x)) && digits(core.substr(x + 1));
}

// Writes a figure with the file name as alternative text. The caller has found a colon in
// `target`, so the part after it exists.
Status render_file_link(Context& cx, const std::string& target, const std::vector<NodeList>& groups, std::string& out) {
  std::string_view file = trim(std::string_view(target).substr(target.find(':') + 1));
  const Option* chosen = nullptr;
  std::vector<Option> opts;
  if (groups.size() > 1) opts = split_link_options(groups[1]);
  for (const Option& o : opts) {
    if (o.empty()) continue;
    bool has_node = std::any_of(o.begin(), o.end(), [](const Piece& p) { return p.node != nullptr; });
    if (!has_node) {
      std::string plain;
      for (const Piece& p : o) plain += p.text;
      // Only an option made purely of text can be an image option; one holding a node, such as a
      // link, can just be a caption.
      if (is_image_option(lower(trim(plain)))) continue;
    }
    // No `break` here: the last candidate wins, so "first|second" gives "second" as the caption.
    // The pointer stays good because `opts` is not changed after this loop starts.
    chosen = &o;
  }
  out += "<figure><img alt=\"";
  append_escaped_quoted(out, file);
  out += "\">";
  if (chosen) {
    const std::size_t open = out.size();
    out += "<figcaption>";
    const std::size_t start = out.size();
    for (const Piece& p : *chosen) {
      if (!p.node)
        append_text_leaf(out, p.text);
      else
        WR_TRY(render_node(cx, *p.node, out));
    }
    trim_from(out, start);
    // A caption that trims to nothing is removed together with its opening tag, which is why
    // `open` was noted before the tag and `start` after it.
    if (out.size() == start)
      out.resize(open);
    else
      out += "</figcaption>";
  }
  out += "</figure>";
  return {};
}

std::string encode_page(std::string_view s) {
  std::string out;
  append_percent_encoded(out, s, true);
  return out;
}

// Category links print nothing, file links go to `render_file_link`, and the rest become anchors.
// The page name is encoded, joined to the page's link base if there is one, and checked by
// `anchor_href`.
Status render_wikilink(Context& cx, const WikiNode& n, std::string& out) {
  const FirstGroups groups = first_groups(n, Tok::LinkBar);
  std::string target = node_plain_text(groups.first);
  if (std::string_view t = trim(target); t.size() != target.size()) target = std::string(t);
  if (std::size_t colon = target.find(':'); colon != std::string::npos) {
    std::string prefix = lower(std::string_view(target).substr(0, colon));
    if (prefix == "category") return {};
    if (prefix == "image" || prefix == "file")
      return render_file_link(cx, target, split_children(n, Tok::LinkBar), out);
  }
  // A leading colon asks for a plain link to a category or file. It is removed after the prefix
  // tests, which saw an empty prefix, so ":Category:X" is linked and shown as "Category:X".
  if (target.size() > 1 && target[0] == ':')
    target.erase(0, 1);
  else if (target == ":")
    target.clear();
  std::size_t hash = target.find('#');
  std::string_view page = std::string_view(target).substr(0, hash);
  // Encoding also hides colons from the scheme test: "Talk:X" becomes "Talk%3AX" and passes as a
  // schemeless address, while as written it would be refused.
  std::string href = encode_page(page);
  if (hash != std::string::npos) {
    href += '#';
    append_percent_encoded(href, std::string_view(target).substr(hash + 1), true);
  }
  // A link with just a fragment is not joined to the base, so "#Part one" stays "#Part_one" and
  // points into the same page.
  if (!page.empty() && cx.link_base && !cx.link_base->empty()) href = resolve_url(*cx.link_base, href);
  // An empty target has no address; it is printed as text without an anchor.
  const std::optional<std::string> escaped = href.empty() ? std::nullopt : anchor_href(href, true);
  if (escaped) open_anchor(out, *escaped);
  if (groups.second && !groups.second->empty())
    WR_TRY(render_nodes(cx, *groups.second, out));
  else
    append_escaped_quoted(out, target);
  if (escaped) out += "</a>";
  return {};
}

// The address ends at the gap and the label follows it; without a gap the address itself is shown.
// A schemeless address is allowed only in the "//host" form. A refused one loses the link but
// keeps its text.
Status render_url_link(Context& cx, const WikiNode& n, std::string& out) {
  const FirstGroups groups = first_groups(n, Tok::UrlGap);
  std::string url = trims(node_plain_text(groups.first));
  const std::optional<std::string> escaped = anchor_href(url, url.starts_with("//"));
  if (escaped) open_anchor(out, *escaped);
  if (groups.second) {
    const std::size_t start = out.size();
    WR_TRY(render_nodes(cx, *groups.second, out));
    trim_from(out, start);
  } else {
    append_escaped_quoted(out, url);
  }
  if (escaped) out += "</a>";
  return {};
}

Status append_result(Result r, std::string& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out += *r;
  return {};
}

// Chooses the renderer by the kind of the opening token. Leaves do not come here; `render_node`
// handles them.
Status render_wikitext(Context& cx, const WikiNode& n, std::string& out) {
  switch (n.kind) {
    case Tok::TplStart: return append_result(render_template(cx, n), out);
    case Tok::ArgStart: {
      // A template parameter has no value on a page rendered by itself, so its default is printed,
      // the part after the first bar, or nothing if there is none.
      auto g = split_children(n, Tok::ArgBar);
      if (g.size() >= 2) return render_nodes(cx, g[1], out);
      return {};
    }
    case Tok::LinkStart: return render_wikilink(cx, n, out);
    case Tok::UrlStart: return render_url_link(cx, n, out);
    // The reference is decoded and then escaped again, so "&lt;" passes through as "&lt;" and
    // cannot turn into a tag.
    case Tok::EntityStart: append_escaped_text(out, render_entity(as_list(n.children))); return {};
    case Tok::HeadingOpenRun: {
      const auto level = static_cast<unsigned>(n.level);
      fmt::format_to(std::back_inserter(out), "<h{}>", level);
      const std::size_t start = out.size();
      for (const WikiNode& c : n.children) WR_TRY(render_node(cx, c, out));
      trim_from(out, start);
      fmt::format_to(std::back_inserter(out), "</h{}>", level);
      return {};
    }
    case Tok::CommentOpenMark: return {};
    case Tok::TagOpenStart: {
      ParsedTag t = parse_tag_node(n);
      if (t.name == "references") {
        const std::string* group = t.attr("group");
        return append_result(render_reference_list(cx, group ? *group : std::string()), out);
      }
      // Takes the node and not the parsed tag, because the citation is looked up by node number
      // and its text may come from another tag.
      if (t.name == "ref") return render_inline_reference(cx, n, out);
      return render_tag(cx, t, nullptr, out);
    }
    default: return {};
  }
}

// ---- blocks ----

struct RunItem {
  std::string_view slice;
  const WikiNode* node = nullptr;  // null: a slice of text
};
using Line = std::vector<RunItem>;
// A line's runs where they lie.
using Runs = std::span<const RunItem>;

// `from` lets a list line leave out its leading markers, which have already been turned into the
// prefix.
Status render_node_runs(Context& cx, Runs runs, std::size_t from, std::string& out) {
  for (std::size_t i = from; i < runs.size(); ++i) {
    const RunItem& r = runs[i];
    if (!r.node)
      append_text_leaf(out, r.slice);
    else
      WR_TRY(render_node(cx, *r.node, out));
  }
  return {};
}

Result render_node_runs(Context& cx, Runs runs, std::size_t from = 0) {
  std::string out;
  WR_TRY(render_node_runs(cx, runs, from, out));
  return out;
}

bool is_block_tag_name(std::string_view n) {
  static const std::set<std::string_view> kNames = {
      "p",          "div", "pre", "table", "blockquote", "figcaption", "figure", "source", "syntaxhighlight",
      "references", "dd",  "dl",  "dt",    "li",         "ol",         "ul",     "hr",     "h1",
      "h2",         "h3",  "h4",  "h5",    "h6"};
  return kNames.contains(n);
}

// Decides whether a node stands by itself or flows with the text of its line. `line` holds the
// runs already placed on that line and matters just for file links.
bool is_block(const WikiNode& n, Runs line) {
  if (!n.branch) return false;
  switch (n.kind) {
    case Tok::HeadingOpenRun: return true;
    case Tok::TplStart: {
      std::string name = template_name(n);
      return is_infobox_name(name) || name == "references" || name == "reflist";
    }
    case Tok::LinkStart: {
      // The first text leaf decides, since it holds the start of the target.
      for (const auto& c : n.children) {
        if (c.branch || c.kind != Tok::Text) continue;
        // Lower-casing makes a colon of nothing but a colon, so a target without one is no file
        // and need not be lower-cased.
        if (c.text.find(':') == std::string::npos) return false;
        std::string t = lower(trim(c.text));
        if (!(t.starts_with("file:") || t.starts_with("image:"))) return false;
        // A file link on a line that begins with a list marker stays inline; as a block it would
        // end the list and tear the item apart.
        return !(!line.empty() && line[0].node && is_list_marker(line[0].node));
      }
      return false;
    }
    case Tok::TagOpenStart:
      // This test must come before the name test: a marker node is a tag node as well and could
      // carry a list name, yet it has to stay in its line to form the prefix.
      if (is_list_marker(&n)) return false;
      return is_block_tag_name(tag_node_name(n));
    default: return false;
  }
}

struct ListEntry {
  std::string list;
  std::string item;  // empty: no item open
};

// ";" and ":" both belong to a `dl`, so a term and its definition land in the same list.
std::string_view list_name(char c) { return c == '*' ? "ul" : c == '#' ? "ol" : "dl"; }
std::string_view item_name(char c) { return c == '*' || c == '#' ? "li" : c == ';' ? "dt" : "dd"; }

void close_entry(std::string& out, const ListEntry& e) {
  if (!e.item.empty())
    out += "</" + e.item + "></" + e.list + ">";
  else
    out += "</" + e.list + ">";
}

// `stack` is the path of open lists from the outermost in, and `prefix` the path wanted now. The
// part they share stays open. After "*a", the line "**b" opens a `ul` inside the open `li`; a
// following "*c" closes that inner list and starts a new `li`. `prefix` must not be empty.
void add_list_item(std::string& out, std::vector<ListEntry>& stack, std::string_view prefix, std::string_view content) {
  std::size_t k = 0;
  while (k < stack.size() && k < prefix.size() && stack[k].list == list_name(prefix[k])) ++k;
  while (stack.size() > k) {
    close_entry(out, stack.back());
    stack.pop_back();
  }
  for (std::size_t i = k; i < prefix.size(); ++i) {
    // The list opened just before has no item yet, and a list cannot stand directly in a list. A
    // page that starts with "**x" therefore gets "<ul><li><ul><li>x".
    if (!stack.empty() && stack.back().item.empty() && i > 0) {
      stack.back().item = std::string(item_name(prefix[i - 1]));
      out += "<" + stack.back().item + ">";
    }
    out += "<" + std::string(list_name(prefix[i])) + ">";
    stack.push_back({std::string(list_name(prefix[i])), {}});
  }
  ListEntry& e = stack.back();
  // An item open at this level is ended just now, because nested lists of later lines had to go
  // inside it.
  if (!e.item.empty()) out += "</" + e.item + ">";
  e.item = std::string(item_name(prefix.back()));
  out += "<" + e.item + ">";
  out.append(trim(content));
}

bool heading_block(std::string_view b, int& level) {
  // Nine is the length of "<h1></h1>", the shortest heading. The form tested is the one
  // `render_wikitext` writes, without attributes.
  if (b.size() < 9 || b[0] != '<' || b[1] != 'h' || b[2] < '1' || b[2] > '6' || b[3] != '>') return false;
  std::string close = fmt::format("</h{}>", b[2]);
  if (!b.ends_with(close)) return false;
  level = b[2] - '0';
  return true;
}

// Whether a block holds nothing but tags and white space.
bool blank_block(std::string_view b) {
  std::size_t i = 0;
  // Steps from tag to tag and tests the text between them. An opening "<" without a ">" is text,
  // so the block is not blank.
  while (i < b.size()) {
    std::size_t lt = b.find('<', i);
    // The text up to the next tag; tags start and end at ASCII bytes, so no character is cut.
    if (!trim(b.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i)).empty()) return false;
    if (lt == std::string_view::npos) return true;
    std::size_t gt = b.find('>', lt + 1);
    if (gt == std::string_view::npos) return trim(b.substr(lt)).empty();
    i = gt + 1;
  }
  return true;
}

// The rendered blocks of a page, one after another in one text: each ends where the next begins.
struct Blocks {
  std::string text;
  std::vector<std::size_t> ends;
  // Ends the block begun where the last one ended.
  void close() { ends.push_back(text.size()); }
  void add(std::string_view b) {
    text += b;
    close();
  }
};

// Drops the headings whose sections hold only blank blocks, moving the kept blocks down in the
// same text: a block is only ever moved towards the start, over blocks already copied or dropped.
std::string drop_empty_sections(Blocks blocks) {
  struct Span {
    std::size_t begin, end;
  };
  std::string& t = blocks.text;
  // The write position. It is never past the start of the block being kept, because spans are kept
  // in their original order and some are skipped.
  std::size_t w = 0;
  auto keep = [&](Span s) {
    if (s.begin != w) std::memmove(t.data() + w, t.data() + s.begin, s.end - s.begin);
    w += s.end - s.begin;
  };
  // The headings still waiting for content, outermost first, with levels strictly rising. `blanks`
  // holds the blank blocks seen since the last of them.
  std::vector<std::pair<int, Span>> headings;
  std::vector<Span> blanks;
  std::size_t begin = 0;
  for (std::size_t end : blocks.ends) {
    const Span span{begin, end};
    const std::string_view b = std::string_view(t).substr(begin, end - begin);
    begin = end;
    int level = 0;
    if (heading_block(b, level)) {
      // A new heading of the same or a higher rank ends the sections waiting above it, which had
      // no content, so they are dropped. With h2 A, h3 B, h2 C and a paragraph, A and B go and C
      // stays.
      blanks.clear();
      while (!headings.empty() && headings.back().first >= level) headings.pop_back();
      headings.emplace_back(level, span);
      continue;
    }
    // Either no heading has come yet or the current section has already shown content; from then
    // on even blank blocks are kept.
    if (headings.empty()) {
      keep(span);
      continue;
    }
    // A section holding only pictures or rules still has content.
    bool drawn = b.find("<img") != std::string::npos || b.find("<hr") != std::string::npos;
    if (!drawn && blank_block(b)) {
      blanks.push_back(span);
      continue;
    }
    // The block gives every waiting heading its content. Headings come before blanks because a new
    // heading clears the blanks, so this is their order in the text, as moving them down in place
    // requires.
    for (const auto& h : headings) keep(h.second);
    for (const Span& x : blanks) keep(x);
    keep(span);
    headings.clear();
    blanks.clear();
  }
  // Headings still waiting at the end of the page have no content and are cut off with the
  // leftover bytes.
  t.resize(w);
  // `t` is a reference, so a plain `return t` would copy the whole page; the move takes the text
  // out of the local `blocks`.
  return std::move(t);
}

// Works in two passes. The first cuts the nodes into lines and block nodes without rendering; the
// second renders them in order into paragraphs, preformatted text and lists. The reference lists
// follow, and empty sections are removed last.
Result render_blocks(Context& cx, const std::vector<WikiNode>& nodes) {
  // Every line's runs lie in one array, a line from where the one before it ended.
  struct Segment {
    std::size_t end = 0;  // one past the line's last run
    const WikiNode* block = nullptr;
  };
  std::vector<Segment> segments;
  std::vector<RunItem> runs;
  std::size_t line_start = 0;
  auto end_line = [&] {
    segments.push_back({runs.size(), nullptr});
    line_start = runs.size();
  };
  // Made anew at each call, since `runs` may move when it grows and a kept span would then point
  // at freed memory.
  auto current = [&] { return Runs(runs.data() + line_start, runs.size() - line_start); };
  for (const WikiNode& n : nodes) {
    // Only line feeds in top-level text end a line; one inside a template, link or tag does not.
    // "a", an empty line and "b" give a line with one run, a line with none, and a third still
    // open for the nodes that follow.
    if (!n.branch && n.kind == Tok::Text && n.text.find('\n') != std::string::npos) {
      std::string_view t = n.text;
      std::size_t nl = t.find('\n');
      if (nl > 0) runs.push_back({t.substr(0, nl), nullptr});
      while (nl != std::string_view::npos) {
        end_line();
        t.remove_prefix(nl + 1);
        nl = t.find('\n');
        std::string_view piece = t.substr(0, nl);
        if (!piece.empty()) runs.push_back({piece, nullptr});
      }
      continue;
    }
    if (is_block(n, current())) {
      if (!current().empty()) end_line();
      // A block adds no runs, so the next line begins at the same index; that is why the second
      // pass need not move `from` for it.
      segments.push_back({runs.size(), &n});
      continue;
    }
    runs.push_back({{}, &n});
  }
  if (!current().empty()) end_line();

  Blocks output;
  // The paragraph and preformatted lines so far, each joined by line feeds.
  std::string para, pre, line_html;
  // The counters, not the texts, tell whether something is open: a preformatted line made of a
  // single space adds no text but still counts as a line.
  std::size_t para_lines = 0, pre_lines = 0;
  std::vector<ListEntry> lists;
  std::string list_out;
  auto flush_para = [&] {
    if (para_lines == 0) return;
    output.text += "<p>";
    output.text += trim(para);
    output.text += "</p>";
    output.close();
    para.clear();
    para_lines = 0;
  };
  auto flush_pre = [&] {
    if (pre_lines == 0) return;
    output.text += "<pre>";
    output.text += pre;
    output.text += "</pre>";
    output.close();
    pre.clear();
    pre_lines = 0;
  };
  // A list is gathered whole and added as one block, so `drop_empty_sections` judges it as a unit
  // with its tags closed.
  auto close_lists = [&] {
    while (!lists.empty()) {
      close_entry(list_out, lists.back());
      lists.pop_back();
    }
    if (!list_out.empty()) {
      output.add(list_out);
      list_out.clear();
    }
  };
  std::size_t from = 0;
  for (const Segment& s : segments) {
    if (s.block) {
      // Starting a paragraph, a preformatted run or a list ends the other two, so at most one of
      // these three calls writes something and their order cannot disturb the order of the page.
      flush_para();
      flush_pre();
      close_lists();
      WR_TRY(render_wikitext(cx, *s.block, output.text));
      output.close();
      continue;
    }
    const Runs line(runs.data() + from, s.end - from);
    from = s.end;
    std::string prefix;
    std::size_t k = 0;
    while (k < line.size() && line[k].node && is_list_marker(line[k].node)) prefix += line[k++].node->text;
    if (!prefix.empty()) {
      flush_para();
      flush_pre();
      // A term line may carry its definitions after ":" markers. The first part becomes the `dt`,
      // each later part a `dd` at the same depth: for the prefix "*;" they use "*:".
      if (prefix.back() == ';') {
        std::vector<Line> parts(1);
        for (std::size_t i = k; i < line.size(); ++i) {
          if (line[i].node && is_list_marker(line[i].node) && line[i].node->text == ":")
            parts.emplace_back();
          else
            parts.back().push_back(line[i]);
        }
        std::vector<std::string> rendered;
        for (const Line& p : parts) {
          WR_LET(r, render_node_runs(cx, p));
          rendered.push_back(std::move(r));
        }
        add_list_item(list_out, lists, prefix, rendered[0]);
        std::string dd = prefix.substr(0, prefix.size() - 1) + ":";
        for (std::size_t i = 1; i < rendered.size(); ++i) add_list_item(list_out, lists, dd, rendered[i]);
      } else {
        line_html.clear();
        WR_TRY(render_node_runs(cx, line, k, line_html));
        add_list_item(list_out, lists, prefix, line_html);
      }
      continue;
    }
    // Any line without a list prefix ends the lists, an empty line included.
    close_lists();
    line_html.clear();
    WR_TRY(render_node_runs(cx, line, 0, line_html));
    bool pre_line = false;
    // Looks at the source and not at the HTML, so a space that comes out of a template does not
    // make a preformatted line. A text leaf without a line feed is stored as a node and a cut one
    // as a slice, hence the two cases.
    if (!line.empty()) {
      if (!line[0].node)
        pre_line = line[0].slice.starts_with(' ');
      else if (!line[0].node->branch && line[0].node->kind == Tok::Text)
        pre_line = line[0].node->text.starts_with(' ');
    }
    if (pre_line) {
      flush_para();
      std::string_view r = line_html;
      // One space is the mark of the preformatted line; further ones are indentation and are kept.
      if (r.starts_with(' ')) r.remove_prefix(1);
      if (pre_lines++ > 0) pre += '\n';
      pre += r;
    } else {
      flush_pre();
      // The rendered line is tested, so a line holding just a comment or a category link ends the
      // paragraph as an empty one does.
      if (!trim(line_html).empty()) {
        if (para_lines++ > 0) para += '\n';
        para += line_html;
      } else {
        flush_para();
      }
    }
  }
  close_lists();
  flush_pre();
  flush_para();

  if (cx.mode == ReferenceMode::numbered) {
    // Groups the wikitext has already listed return an empty string here and get no heading. This
    // runs before the empty sections are dropped, so each list serves as the content of its own
    // heading.
    for (std::size_t g = 0; g < cx.reference_groups.size(); ++g) {
      std::string group = cx.reference_groups[g].first;
      WR_LET(r, render_reference_list(cx, group));
      if (!r.empty()) {
        output.add("<h2>References</h2>");
        output.add(r);
      }
    }
  }
  return drop_empty_sections(std::move(output));
}

bool entity_at(std::string_view s, std::size_t i, std::size_t& len) {
  // ^&(?:[a-zA-Z][-.a-zA-Z0-9]*|#(?:[0-9]+|[xX][0-9a-fA-F]+));
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::size_t j = i + 1;
  if (j >= s.size()) return false;
  if (alpha(s[j])) {
    ++j;
    while (j < s.size() && (alpha(s[j]) || digit(s[j]) || s[j] == '-' || s[j] == '.')) ++j;
  } else if (s[j] == '#') {
    ++j;
    if (j < s.size() && (s[j] == 'x' || s[j] == 'X')) {
      std::size_t k = j + 1;
      while (k < s.size() && hex(s[k])) ++k;
      if (k > j + 1) {
        j = k;
      } else {
        std::size_t d = j;
        while (d < s.size() && digit(s[d])) ++d;
        if (d == j) return false;
        j = d;
      }
    } else {
      std::size_t d = j;
      while (d < s.size() && digit(s[d])) ++d;
      if (d == j) return false;
      j = d;
    }
  } else {
    return false;
  }
  if (j >= s.size() || s[j] != ';') return false;
  // The length counts both the ampersand and the semicolon, so "&amp;" gives 5. It is set on
  // success only.
  len = j + 1 - i;
  return true;
}

}  // namespace

std::string percent_encode_path(std::string_view text) {
  // Here a space becomes "%20", not an underscore: "a b/c" gives "a%20b/c".
  std::string out;
  append_percent_encoded(out, text, false);
  return out;
}

std::string render_anchor(std::string_view href, std::string_view text, bool schemeless_allowed) {
  const std::optional<std::string> escaped = anchor_href(href, schemeless_allowed);
  // `text` has to be HTML already, since it is written unescaped on both paths; `href` is raw and
  // is escaped by `anchor_href`.
  if (!escaped) return std::string(text);
  std::string out;
  // Fifteen is the length of the fixed parts: nine for the opening up to the quote, two for its
  // end and four for the closing tag.
  out.reserve(escaped->size() + text.size() + 15);
  open_anchor(out, *escaped);
  out += text;
  out += "</a>";
  return out;
}

std::string resolve_url(std::string_view base, std::string_view ref) {
  if (ref.empty()) return std::string(base);
  std::size_t sep = base.find("://");
  // A base without "://" gives nothing to resolve against, so the reference is returned unchanged.
  if (sep == std::string_view::npos) return std::string(ref);
  std::size_t auth_end = base.find_first_of("/?#", sep + 3);
  std::string_view origin = base.substr(0, auth_end);
  std::string_view base_path;
  if (auth_end != std::string_view::npos) {
    base_path = base.substr(auth_end);
    base_path = base_path.substr(0, base_path.find_first_of("?#"));
  }
  if (base_path.empty()) base_path = "/";
  // A fragment alone keeps the base's path and query and replaces just its fragment.
  if (ref[0] == '#') return std::string(base.substr(0, base.find('#'))) + "#" + std::string(ref.substr(1));
  std::size_t split = ref.find_first_of("?#");
  std::string_view path = ref.substr(0, split);
  std::string_view rest = split == std::string_view::npos ? std::string_view() : ref.substr(split);
  std::string merged;
  if (!path.empty() && path[0] == '/') {
    merged = path;
  } else {
    std::size_t slash = base_path.rfind('/');
    // The last segment of the base is replaced: "/wiki/Main" and "Other" give "/wiki/Other".
    if (slash != std::string_view::npos) merged = base_path.substr(0, slash + 1);
    merged += path;
  }
  // `merged` begins with a slash, so the first segment is empty; it stands for the root and gives
  // the slash back when the segments are joined.
  std::vector<std::string_view> segs, stack;
  std::string_view m = merged;
  for (;;) {
    std::size_t p = m.find('/');
    segs.push_back(m.substr(0, p));
    if (p == std::string_view::npos) break;
    m.remove_prefix(p + 1);
  }
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::string_view s = segs[i];
    bool last = i + 1 == segs.size();
    if (s == ".") {
      if (last) stack.push_back("");
    } else if (s == "..") {
      // The root segment is not popped, so ".." cannot climb above it: "/wiki/../../x" ends as
      // "/x". A final "." or ".." leaves an empty segment, which keeps the closing slash:
      // "/a/b/.." gives "/a/".
      if (stack.size() > 1) stack.pop_back();
      if (last) stack.push_back("");
    } else {
      stack.push_back(s);
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) joined += '/';
    joined += stack[i];
  }
  if (!joined.starts_with('/')) joined.insert(joined.begin(), '/');
  return std::string(origin) + joined + std::string(rest);
}

namespace {

constexpr bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The emphasis elements open at a point, outermost first: at most bold, then italic.
struct EmphasisMarks {
  char mark[2] = {};
  std::uint8_t size = 0;
  // Compares just the marks in use, because closing an element lowers `size` and leaves the old
  // letter behind in the array.
  bool operator==(const EmphasisMarks& o) const {
    return size == o.size && (size < 1 || mark[0] == o.mark[0]) && (size < 2 || mark[1] == o.mark[1]);
  }
};

}  // namespace

// Bold and italic tags are counted, not copied; the elements are written anew around the visible
// text, so they nest properly whatever the order of the input: "<b>x<i>y</b>z</i>" becomes
// "<b>x<i>y</i></b><i>z</i>".
std::string balance_emphasis(std::string_view body, bool keep_bold, bool keep_italic) {
  // Depths rather than flags, so bold opened twice ends with its second end tag.
  int count_b = 0, count_i = 0;
  EmphasisMarks open;
  // `pending` holds white space whose place is not settled until the next visible text or tag
  // shows whether the emphasis changes there.
  std::string pending, out;
  out.reserve(body.size() + body.size() / 8);
  auto wanted = [&] {
    EmphasisMarks w;
    if (count_b > 0 && keep_bold) w.mark[w.size++] = 'b';
    if (count_i > 0 && keep_italic) w.mark[w.size++] = 'i';
    return w;
  };
  // Closes from the inside out down to the part both states share, then opens what is missing.
  // From bold and italic to italic alone nothing is shared, as bold is the outer one, so both are
  // closed and italic is opened again.
  auto change_to = [&](const EmphasisMarks& target) {
    std::uint8_t common = 0;
    while (common < open.size && common < target.size && open.mark[common] == target.mark[common]) ++common;
    while (open.size > common) {
      const char close[] = {'<', '/', open.mark[open.size - 1], '>'};
      out.append(close, 4);
      --open.size;
    }
    for (std::uint8_t i = common; i < target.size; ++i) {
      const char start[] = {'<', target.mark[i], '>'};
      out.append(start, 3);
      open.mark[open.size++] = target.mark[i];
    }
  };
  // Most chunks begin with a visible ASCII character and so are not all white space.
  auto all_space = [](std::string_view c) {
    const auto first = static_cast<unsigned char>(c[0]);
    if (first < 0x80 && first != ' ' && (first < 0x09 || first > 0x0D)) return false;
    return !base::has_non_space(c);
  };
  auto chunk = [&](std::string_view c, bool may_be_space) {
    if (c.empty()) return;
    if (may_be_space && all_space(c)) {
      pending.append(c);
      return;
    }
    EmphasisMarks w = wanted();
    // If the emphasis changes, everything is closed first and the space falls outside the
    // elements. If it does not, the space stays inside, so "<b>a</b> <b>c</b>" becomes "<b>a
    // c</b>".
    if (!pending.empty() && !(w == open)) change_to({});
    out += pending;
    pending.clear();
    change_to(w);
    out.append(c);
  };
  std::size_t start = 0, i = 0;
  // `find_byte` takes three wanted bytes; the second "<" merely fills the last place.
  while ((i = find_byte(body, i, '&', '<', '<')) < body.size()) {
    char c = body[i];
    if (c == '&') {
      std::size_t len = 0;
      if (entity_at(body, i, len)) {
        chunk(body.substr(start, i - start), true);
        // A character reference counts as visible even if it stands for a space, so it is never
        // held back in `pending`.
        chunk(body.substr(i, len), false);
        i += len;
        start = i;
        continue;
      }
    } else if (c == '<') {
      // A "<" without a ">" after it is not a tag: the scan steps over it and it stays in the
      // current run of text, as does an ampersand that begins no reference.
      std::size_t gt = body.find('>', i + 1);
      if (gt != std::string_view::npos) {
        chunk(body.substr(start, i - start), true);
        std::string_view tag = body.substr(i, gt + 1 - i);
        bool closing = tag.starts_with("</");
        std::size_t n0 = closing ? 2 : 1, n1 = n0;
        while (n1 < tag.size() && ascii_alnum(tag[n1])) ++n1;
        std::string_view name = tag.substr(n0, n1 - n0);
        char one = name.size() == 1 ? base::ascii_lower(name[0]) : '\0';
        if (one == 'b' || one == 'i') {
          int& counter = one == 'b' ? count_b : count_i;
          counter += closing ? -1 : 1;
        } else {
          // Emphasis is closed before every other tag, so it cannot cross an element's border. The
          // counters stay as they are, and the next visible text opens it again: "<b>a<br>c</b>"
          // becomes "<b>a</b><br><b>c</b>".
          change_to({});
          out += pending;
          pending.clear();
          if (closing) {
            out += "</";
            for (char ch : name) out += base::ascii_lower(ch);
            out += '>';
          } else {
            out.append(tag);
          }
        }
        i = gt + 1;
        start = i;
        continue;
      }
    }
    ++i;
  }
  // The text after the last tag has not been written yet. The close must come before the remaining
  // white space, which belongs outside the elements.
  chunk(body.substr(start), true);
  change_to({});
  out += pending;
  return out;
}

// Turns the flat token list into nested nodes with a stack of open branches. A closing token that
// does not fit the innermost branch becomes a plain leaf. The caller keeps the page as text if
// this fails.
std::expected<std::vector<WikiNode>, std::string> build_wiki_tree(std::vector<Token> tokens) {
  // A first pass over the kinds counts the children of every branch (by its number; 0 for the
  // top level), so each list of children is allocated once at its size and never moved.
  std::vector<std::size_t> counts(1, 0);
  {
    // Follows the same rules as the second pass and numbers the branches in the same order, so a
    // count made here is found again through `node_id`. Both passes must change together. Text, a
    // link around one text, and text give `counts` 3 and 1.
    std::vector<std::pair<Tok, std::size_t>> open;
    for (const Token& t : tokens) {
      if (!open.empty() && closes(open.back().first, t.kind)) {
        open.pop_back();
        ++counts[open.empty() ? 0 : open.back().second];
      } else if (opens(t.kind)) {
        open.emplace_back(t.kind, counts.size());
        counts.push_back(0);
      } else {
        ++counts[open.empty() ? 0 : open.back().second];
      }
    }
  }
  std::vector<WikiNode> top;
  top.reserve(counts[0]);
  std::vector<WikiNode> stack;
  std::uint64_t next_id = 0;
  for (Token& t : tokens) {
    if (!stack.empty() && closes(stack.back().kind, t.kind)) {
      std::vector<WikiNode>& parent = stack.size() == 1 ? top : stack[stack.size() - 2].children;
      // A finished branch moves to its parent, and the closing token is dropped. `parent` is taken
      // first, while the branch is still on the stack.
      parent.push_back(std::move(stack.back()));
      stack.pop_back();
      continue;
    }
    const bool branch = opens(t.kind);
    // This reference is good for the current token only, as the next one may make the vector grow.
    WikiNode& n = branch ? stack.emplace_back() : (stack.empty() ? top : stack.back().children).emplace_back();
    n.kind = t.kind;
    n.text = std::move(t.text);
    n.level = t.level;
    n.has_markup = t.has_markup;
    if (branch) {
      n.branch = true;
      // Numbers start at 1, since 0 is the slot of the top level in `counts`. Reference keys are
      // built from them as well, so they must stay unique within a page.
      n.node_id = ++next_id;
      n.children.reserve(counts[n.node_id]);
    }
  }
  // A branch still open here has not been handed to its parent, so its content would be lost from
  // the result; the whole tree is refused instead.
  if (!stack.empty()) return std::unexpected(std::string("Unclosed wikitext syntax after tokenization."));
  return top;
}

// Gives the body with its emphasis as rendered, so a caller can balance it while building the
// element tree. References are collected and numbered first because rendering just looks them up;
// with references off both steps are skipped and every ref prints nothing.
std::expected<RenderedBody, std::string> render_page_body_unbalanced(const std::vector<WikiNode>& tree,
                                                                     const RenderSettings& settings,
                                                                     Budget& reference_budget) {
  Context cx;
  cx.link_base = settings.link_base;
  cx.budget = &reference_budget;
  cx.mode = settings.reference_mode;
  if (cx.mode != ReferenceMode::off) {
    collect_references(cx, as_list(tree), false);
    number_references(cx);
  }
  auto body = render_blocks(cx, tree);
  if (!body) return std::unexpected(std::move(body.error()));
  RenderedBody r;
  // Searching for the bare tags is enough: the renderer writes them without attributes, and a "<"
  // from page text is escaped and cannot match.
  r.emphasis = body->find("<b>") != std::string::npos || body->find("<i>") != std::string::npos;
  r.html = std::move(*body);
  return r;
}

// The same body with its emphasis balanced. A body without bold or italic tags is returned as it
// is, since balancing has nothing to count in it.
std::expected<std::string, std::string> render_page_body(const std::vector<WikiNode>& tree,
                                                         const RenderSettings& settings, Budget& reference_budget) {
  auto body = render_page_body_unbalanced(tree, settings, reference_budget);
  if (!body) return std::unexpected(std::move(body.error()));
  if (body->emphasis) return balance_emphasis(body->html, settings.keep_bold, settings.keep_italic);
  return std::move(body->html);
}

}  // namespace vellith::mediawiki
