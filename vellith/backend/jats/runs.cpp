// Tree queries, flattened texts, inline runs and the item builders the JATS walkers share.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/href.h"
#include "vellith/backend/jats/jats.h"
#include "vellith/backend/links.h"
#include "vellith/backend/styled_text.h"

namespace vellith::jats {

using detail::XmlNodeKind;

// The match is exact and case-sensitive. A new code needs both an enum entry and a row here:
// without the row its elements are silently tagged `other` and the walkers never see it.
Tag tag_of_name(std::string_view local) {
  static const std::unordered_map<std::string_view, Tag> kTags = {
      {"abstract", Tag::abstract_},
      {"ack", Tag::ack},
      {"alternatives", Tag::alternatives},
      {"article-meta", Tag::article_meta},
      {"back", Tag::back},
      {"body", Tag::body},
      {"bold", Tag::bold},
      {"boxed-text", Tag::boxed_text},
      {"caption", Tag::caption},
      {"code", Tag::code},
      {"disp-formula", Tag::disp_formula},
      {"element-citation", Tag::element_citation},
      {"ext-link", Tag::ext_link},
      {"fig", Tag::fig},
      {"fn", Tag::fn},
      {"fn-group", Tag::fn_group},
      {"front", Tag::front},
      {"front-stub", Tag::front_stub},
      {"graphic", Tag::graphic},
      {"inline-formula", Tag::inline_formula},
      {"italic", Tag::italic},
      {"label", Tag::label},
      {"list", Tag::list},
      {"list-item", Tag::list_item},
      {"math", Tag::math},
      {"mixed-citation", Tag::mixed_citation},
      {"p", Tag::p},
      {"preformat", Tag::preformat},
      {"ref-list", Tag::ref_list},
      {"response", Tag::response},
      {"sec", Tag::sec},
      {"strike", Tag::strike},
      {"sub", Tag::sub},
      {"sub-article", Tag::sub_article},
      {"sup", Tag::sup},
      {"supplementary-material", Tag::supplementary_material},
      {"table", Tag::table},
      {"table-wrap", Tag::table_wrap},
      {"table-wrap-foot", Tag::table_wrap_foot},
      {"tbody", Tag::tbody},
      {"td", Tag::td},
      {"tex-math", Tag::tex_math},
      {"th", Tag::th},
      {"thead", Tag::thead},
      {"title", Tag::title},
      {"title-group", Tag::title_group},
      {"tr", Tag::tr},
      {"underline", Tag::underline},
  };
  auto it = kTags.find(local);
  return it == kTags.end() ? Tag::other : it->second;
}

void tag_jats_elements(XmlDocument& x) {
  // A document interns each local name once, so a name's code is looked up once per distinct
  // name, by the address of its string.
  std::unordered_map<const std::string*, Tag> codes;
  const std::string* last = nullptr;
  Tag last_tag = Tag::other;
  for (auto& n : x.nodes) {
    if (n.kind != XmlNodeKind::element) continue;
    // Neighbouring elements often share a name, as the cells of a row do; remembering the last
    // string's address spares them the hash lookup.
    if (&n.local != last) {
      auto [it, fresh] = codes.try_emplace(&n.local, Tag::other);
      if (fresh) it->second = tag_of_name(n.local);
      last = &n.local;
      last_tag = it->second;
    }
    n.tag = static_cast<uint8_t>(last_tag);
  }
}

std::expected<XmlDocument, std::string> parse_jats_document(std::string_view text) {
  auto parsed = detail::parse_xml_document_checked(text, true, true);
  // Without this step the tag comparisons in the walkers would find no element they know, so trees
  // meant for them should come through here.
  if (parsed) tag_jats_elements(*parsed);
  return parsed;
}

// Only direct children are looked at. Text nodes carry `other`, so `t` must be one of the named
// codes for the answer to be sure to be an element.
std::optional<Node> first_child_tagged(const XmlDocument& x, Node n, Tag t) {
  if (n >= x.nodes.size()) return std::nullopt;
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end)
    if (tag_of(x, c) == t) return c;
  return std::nullopt;
}

bool is_named(const XmlDocument& x, Node n, std::string_view local) {
  return n < x.nodes.size() && x.nodes[n].kind == XmlNodeKind::element && x.nodes[n].local == local;
}

std::optional<Node> parent_element(const XmlDocument& x, Node n) {
  // A negative parent marks a node without one, which is what ends the climb in in_subarticle.
  if (n >= x.nodes.size() || x.nodes[n].parent < 0) return std::nullopt;
  return static_cast<Node>(x.nodes[n].parent);
}

std::optional<Node> first_child_named(const XmlDocument& x, Node n, std::string_view local) {
  return detail::xml::first_child(x, n, local);
}

const std::string* tail_text(const XmlDocument& x, Node n) {
  auto p = parent_element(x, n);
  if (!p) return nullptr;
  Node next = x.nodes[n].subtree_end;
  // The node at subtree_end is the next sibling only while it lies inside the parent's range. With
  // the parent ending at 9, a child ending at 7 has node 7 as its follower; a child ending at 9
  // has none. A comment in between also gives null, even if text comes after it.
  if (next >= x.nodes[*p].subtree_end || x.nodes[next].kind != XmlNodeKind::text) return nullptr;
  return &x.nodes[next].text;
}

const std::string* leading_text(const XmlDocument& x, Node n) {
  if (n >= x.nodes.size()) return nullptr;
  // A node that is not an element answers with its own text. The pointer returned leads into the
  // document and is good only as long as the document is.
  if (x.nodes[n].kind != XmlNodeKind::element) return &x.nodes[n].text;
  Node c = n + 1;
  if (c >= x.nodes[n].subtree_end || x.nodes[c].kind != XmlNodeKind::text) return nullptr;
  return &x.nodes[c].text;
}

bool in_subarticle(const XmlDocument& x, Node n) {
  // The climb starts at the parent, so a sub-article is not counted as lying within itself, only
  // within an outer one.
  for (auto p = parent_element(x, n); p; p = parent_element(x, *p))
    if (has_tag(x, *p, Tag::sub_article) || has_tag(x, *p, Tag::response)) return true;
  return false;
}

namespace {
// Each line break becomes one space and nothing is collapsed, so the length stays the same;
// callers that want single spaces collapse afterwards.
void append_spaced(std::string& out, std::string_view text) {
  for (char ch : text) out.push_back(ch == '\n' ? ' ' : ch);
}

bool is_ascii_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; }

std::string_view trim_spaces_tabs(std::string_view s, bool front, bool back) {
  while (front && !s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (back && !s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Line breaks inside a text become single spaces; blank inner lines go.
std::string fold_lines(std::string_view s) {
  if (s.find('\n') == std::string_view::npos) return std::string(s);
  // One pass over the lines, no list of them: this runs for every text node of an article.
  std::string out;
  out.reserve(s.size());
  bool first_out = true;
  size_t start = 0;
  // The start of the first line and the end of the last keep their spaces, because they may
  // separate this text from the run beside it. " a  \n\n  b " becomes " a b ", and a lone line
  // break becomes one space.
  for (bool first = true;; first = false) {
    size_t nl = s.find('\n', start);
    const bool last = nl == std::string_view::npos;
    std::string_view l = trim_spaces_tabs(s.substr(start, last ? std::string_view::npos : nl - start), !first, !last);
    // The first and last lines count even when empty: that is how a break at the very start or end
    // of a text still leaves a space there.
    if (first || last || !l.empty()) {
      if (!first_out) out.push_back(' ');
      out.append(l);
      first_out = false;
    }
    if (last) break;
    start = nl + 1;
  }
  return out;
}

// Decides whether neighbouring runs may be joined. A formatting property left out here would be
// lost when runs differing only in it are merged; is_plain has to cover the same set.
bool same_formatting(const TextFormatting& a, const TextFormatting& b) {
  return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strikethrough == b.strikethrough &&
         a.script == b.script;
}

bool is_plain(const TextFormatting& f) {
  return !f.bold && !f.italic && !f.underline && !f.strikethrough && f.script == ScriptPosition::Baseline;
}

char32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  return base::utf8::decode(s, 0).code_point;
}

// Steps back over UTF-8 continuation bytes (those of the form 10xxxxxx) to the start of the last
// character. For the bytes 61 C3 A9 it moves from index 2 to 1 and decodes the two-byte character
// there.
char32_t last_char(std::string_view s) {
  if (s.empty()) return 0;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return base::utf8::decode(s, i).code_point;
}

// The emptiness test matters: first_char and last_char return 0 for an empty text, which is no
// real character.
bool starts_space(std::string_view s) { return !s.empty() && base::is_unicode_space(first_char(s)); }
bool ends_space(std::string_view s) { return !s.empty() && base::is_unicode_space(last_char(s)); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Element children and every direct text child, in order: text after a comment or a processing
// instruction is part of the content too.
template <class OnText, class OnElement>
void each_child(const XmlDocument& x, Node n, OnText on_text, OnElement on_element) {
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    if (x.nodes[c].kind == XmlNodeKind::text)
      on_text(x.nodes[c].text);
    else if (x.nodes[c].kind == XmlNodeKind::element)
      on_element(c);
  }
}
}  // namespace

void jats_node_text(const XmlDocument& x, Node n, std::string& out) {
  if (n >= x.nodes.size()) return;
  // A node that is not an element gives its own text, whatever its kind; among descendants only
  // text nodes count.
  if (x.nodes[n].kind != XmlNodeKind::element) {
    append_spaced(out, x.nodes[n].text);
    return;
  }
  // Iterative: a deep tree must not deepen the stack more than the walkers already do.
  std::vector<std::pair<Node, Node>> stack{{n, n + 1}};
  while (!stack.empty()) {
    auto& [e, c] = stack.back();
    if (c >= x.nodes[e].subtree_end) {
      stack.pop_back();
      continue;
    }
    // The frame's cursor moves to the next sibling before a child is pushed: emplace_back may
    // reallocate the vector and leave the references `e` and `c` dangling.
    Node cur = c;
    c = x.nodes[cur].subtree_end;
    const auto& node = x.nodes[cur];
    if (node.kind == XmlNodeKind::text) {
      append_spaced(out, node.text);
    } else if (node.kind == XmlNodeKind::element && node.tag != static_cast<uint8_t>(Tag::inline_formula) &&
               node.tag != static_cast<uint8_t>(Tag::disp_formula)) {
      stack.emplace_back(cur, cur + 1);
    }
  }
}

std::string jats_node_text(const XmlDocument& x, Node n) {
  std::string out;
  jats_node_text(x, n, out);
  return out;
}

std::string collapse_ascii_whitespace(std::string_view text) {
  // The ends lose Unicode white space, but inside only ASCII white space is collapsed, so a
  // no-break space between two words stays as it is.
  text = base::trim_unicode_space(text);
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (char ch : text) {
    if (is_ascii_space(ch)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.push_back(ch);
      in_space = false;
    }
  }
  return out;
}

// Joins the title and label children in document order, skipping blank ones: a label "1." followed
// by a title "Intro" gives "1. Intro". The node must exist, as its index is not checked.
std::string jats_heading_text(const XmlDocument& x, Node n) {
  std::string out;
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    if (!has_tag(x, c, Tag::title) && !has_tag(x, c, Tag::label)) continue;
    std::string t = collapse_ascii_whitespace(jats_node_text(x, c));
    if (t.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += t;
  }
  return out;
}

// Only the first child of that name is considered: when it is blank or opens with an element,
// later ones of the same name are not tried.
std::optional<std::string> named_child_text(const XmlDocument& x, Node n, std::string_view local) {
  auto c = first_child_named(x, n, local);
  if (!c) return std::nullopt;
  const std::string* t = leading_text(x, *c);
  if (!t) return std::nullopt;
  std::string_view v = base::trim_unicode_space(*t);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> jats_tex_text(const XmlDocument& x, Node n) {
  const std::string* t = leading_text(x, n);
  if (!t) return std::nullopt;
  std::string_view v = base::trim_unicode_space(*t);
  if (v.empty()) return std::nullopt;
  // One pair of delimiters is taken off, the double one first, since runs_markdown puts its own
  // "$" around a formula. Both "$$x$$" and "$x$" give "x"; the size tests make sure something is
  // left between the delimiters.
  if (v.size() > 4 && v.starts_with("$$") && v.ends_with("$$"))
    v = v.substr(2, v.size() - 4);
  else if (v.size() >= 3 && v.starts_with("$") && v.ends_with("$"))
    v = v.substr(1, v.size() - 2);
  v = base::trim_unicode_space(v);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> ext_link_target(const XmlDocument& x, Node n) {
  if (n >= x.nodes.size()) return std::nullopt;
  const detail::XmlAttr* href = nullptr;
  // Matched by local name, so a prefixed attribute such as xlink:href is found as well; the first
  // match wins.
  for (const auto& a : x.nodes[n].attrs)
    if (a.local == "href") {
      href = &a;
      break;
    }
  if (!href) return std::nullopt;
  std::string_view v = base::trim_unicode_space(href->value);
  // normalize_href serves only as a test here; the address returned is built from normalize_url. A
  // target that fails it gives none, and the callers then decide which link applies.
  if (v.empty() || !normalize_href(v)) return std::nullopt;
  std::string u = normalize_url(v);
  size_t sep = u.find("://");
  if (sep == std::string::npos) return u;
  std::string scheme = lower_ascii(std::string_view(u).substr(0, sep));
  std::string_view rest = std::string_view(u).substr(sep + 3);
  // For other schemes only the scheme is lowered. The host is lowered for http and https alone,
  // where case carries no meaning.
  if (scheme != "http" && scheme != "https") return scheme + u.substr(sep);
  size_t cut = rest.find_first_of("#/?");
  std::string_view authority = rest.substr(0, cut);
  std::string_view remainder = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
  size_t at = authority.rfind('@');
  std::string_view user = at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return scheme + "://" + std::string(user) + lower_ascii(host) + std::string(remainder);
}

std::string jats_caption_text(const XmlDocument& x, Node caption) {
  std::string buf;
  // Only element children contribute; text directly in the caption is not taken.
  for (Node c : x.child_elements(caption)) {
    bool supplementary = false;
    // Stepping by one visits the child and every descendant, so supplementary material at any
    // depth drops the whole child from the caption.
    for (Node d = c; d < x.nodes[c].subtree_end && !supplementary; ++d)
      supplementary = has_tag(x, d, Tag::supplementary_material);
    if (supplementary) continue;
    buf += base::trim_unicode_space(jats_node_text(x, c));
    buf.push_back(' ');
  }
  return std::string(base::trim_unicode_space(buf));
}

// Adds one element's effect to the formatting inherited from outside, so nested marks add up.
// Script is a single value: a sup inside a sub ends as Super.
TextFormatting jats_element_formatting(TextFormatting f, Tag tag) {
  switch (tag) {
    case Tag::bold: f.bold = true; break;
    case Tag::italic: f.italic = true; break;
    case Tag::underline: f.underline = true; break;
    case Tag::strike: f.strikethrough = true; break;
    case Tag::sub: f.script = ScriptPosition::Sub; break;
    case Tag::sup: f.script = ScriptPosition::Super; break;
    default: break;
  }
  return f;
}

void append_text_run(Runs& runs, std::string_view text, const TextFormatting& f,
                     const std::optional<std::string>& link) {
  if (text.empty()) return;
  std::string s = fold_lines(text);
  if (s.empty()) return;
  if (!runs.empty()) {
    JatsRun& last = runs.back();
    // Equal neighbours join, so text split by a comment or an unformatted element stays one run
    // and one item. A formula never takes text in, as it would end up between the "$" signs.
    if (!last.formula && same_formatting(last.formatting, f) && last.link == link) {
      last.text += s;
      return;
    }
  }
  runs.push_back(JatsRun{std::move(s), link, false, f});
}

void append_runs(Runs& runs, Runs more) {
  for (auto& r : more) {
    // A formula moves over as it is, without folding or joining.
    if (r.formula) {
      runs.push_back(std::move(r));
      continue;
    }
    // Text runs are folded when they are made: only one still holding a line break is folded
    // again; the others move over whole, or join the last run.
    if (r.text.find('\n') != std::string::npos) {
      append_text_run(runs, r.text, r.formatting, r.link);
      continue;
    }
    if (r.text.empty()) continue;
    if (!runs.empty()) {
      JatsRun& last = runs.back();
      if (!last.formula && same_formatting(last.formatting, r.formatting) && last.link == r.link) {
        last.text += r.text;
        continue;
      }
    }
    runs.push_back(std::move(r));
  }
}

// Drops blank runs at both ends and trims the outer edges, while blank runs between others stay
// because they separate words: " ", " a", " ", "b " becomes "a", " ", "b".
Runs trim_runs(Runs runs) {
  size_t first = runs.size();
  for (size_t i = 0; i < runs.size(); ++i)
    if (base::has_non_space(runs[i].text)) {
      first = i;
      break;
    }
  if (first == runs.size()) return {};
  size_t last = first;
  for (size_t i = runs.size(); i-- > first;)
    if (base::has_non_space(runs[i].text)) {
      last = i;
      break;
    }
  // When only one run has content, first and last are the same run and both trims apply to it.
  runs[first].text = std::string(base::trim_unicode_space_start(runs[first].text));
  runs[last].text = std::string(base::trim_unicode_space_end(runs[last].text));
  Runs out;
  for (size_t i = first; i <= last; ++i)
    if (!runs[i].text.empty()) out.push_back(std::move(runs[i]));
  return out;
}

// Applies the formatting of `n` itself, and its link when follow_links is set, then gathers its
// content; the recursion hands each child the inherited values. An ext-link without a usable
// target keeps the link from outside, unlike in collect_inline_runs.
Runs jats_walk_inline(const XmlDocument& x, Node n, TextFormatting f, std::optional<std::string> link,
                      bool follow_links) {
  Runs runs;
  if (n >= x.nodes.size()) return runs;
  const auto& node = x.nodes[n];
  if (node.kind != XmlNodeKind::element) {
    append_text_run(runs, node.text, f, link);
    return runs;
  }
  const Tag tag = tag_of(x, n);
  f = jats_element_formatting(f, tag);
  if (follow_links && tag == Tag::ext_link)
    if (auto t = ext_link_target(x, n)) link = std::move(t);
  each_child(
      x, n, [&](const std::string& t) { append_text_run(runs, t, f, link); },
      [&](Node c) {
        const auto& e = x.nodes[c];
        const Tag t = tag_of(x, c);
        if (t == Tag::math && !e.ns.empty()) return;  // MathML: its TeX alternative stands for it
        if (t == Tag::tex_math) {
          // Formula runs take the link but not the surrounding formatting. A TeX element that is
          // blank adds nothing.
          if (auto t = jats_tex_text(x, c)) runs.push_back(JatsRun{std::move(*t), link, true, {}});
          return;
        }
        Runs sub = jats_walk_inline(x, c, f, link, follow_links);
        // Keeps the words of two paragraphs apart: "one" and "two" give "one two". Nothing is
        // added when either side already has a space there.
        if (t == Tag::p && !runs.empty() && !sub.empty() && !ends_space(runs.back().text) &&
            !starts_space(sub.front().text))
          runs.push_back(JatsRun{" ", std::nullopt, false, {}});
        append_runs(runs, std::move(sub));
      });
  return runs;
}

// Works on the content of `n` and leaves its own tag aside, so the caller passes formatting and
// link already set for it; children get theirs before the recursion.
Runs collect_inline_runs(const XmlDocument& x, Node n, TextFormatting f, const std::optional<std::string>& link) {
  Runs runs;
  // Looks at direct children only: other elements whose name ends in "math" are skipped just where
  // a TeX version stands beside them, so a formula without one still gives its text.
  bool has_tex = first_child_tagged(x, n, Tag::tex_math).has_value();
  each_child(
      x, n, [&](const std::string& t) { append_text_run(runs, t, f, link); },
      [&](Node c) {
        const auto& e = x.nodes[c];
        const Tag t = tag_of(x, c);
        if (t == Tag::tex_math) {
          if (auto tex = jats_tex_text(x, c)) runs.push_back(JatsRun{std::move(*tex), link, true, {}});
          return;
        }
        if (has_tex && e.local.ends_with("math")) return;
        // An ext-link replaces the outer link even when its target is unusable; its text then has
        // no link at all.
        std::optional<std::string> link2 = t == Tag::ext_link ? ext_link_target(x, c) : link;
        Runs sub = collect_inline_runs(x, c, jats_element_formatting(f, t), link2);
        if ((t == Tag::p || t == Tag::list_item) && !runs.empty() && !ends_space(runs.back().text) && !sub.empty() &&
            !starts_space(sub.front().text))
          append_text_run(runs, " ", f, link);
        append_runs(runs, std::move(sub));
      });
  return runs;
}

namespace {
// Whether any byte of the word is one of the four that escaping changes (the zero-byte test on
// the word xor each of them).
bool word_needs_escape(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  uint64_t found = 0;
  for (unsigned char c : {'_', '&', '<', '>'}) {
    uint64_t x = w ^ (ones * c);
    // The high bit of a byte is set when that byte of `x` is zero, that is, when it equals `c`. A
    // borrow can mark a higher byte wrongly, but only after a real zero below it, so the yes-or-no
    // answer for the word is exact.
    found |= (x - ones) & ~x & highs;
  }
  return found != 0;
}

// The text as escape_html_text(escape_underscores(t)) writes it, in one pass and with no copy
// between: an underscore not after a backslash gains one, and "&", "<" and ">" become references.
// Eight bytes at a time are passed over while none of them needs escaping.
void append_escaped(std::string& out, std::string_view t) {
  // `from` is the start of the text not yet written and `i` the place reached; unchanged stretches
  // are copied whole when an escape or the end is met.
  size_t from = 0, i = 0;
  while (i < t.size()) {
    if (t.size() - i >= 8) {
      uint64_t w;
      // memcpy reads the word at any alignment. Byte order does not matter, because only the
      // presence of a match is asked for.
      std::memcpy(&w, t.data() + i, 8);
      if (!word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    // Reached for a block with a hit and for a tail under eight bytes; after these bytes the quick
    // test resumes.
    const size_t stop = std::min(t.size(), i + 8);
    for (; i < stop; ++i) {
      std::string_view with;
      switch (t[i]) {
        case '_':
          // The byte before is read from the input, so this holds across block borders: "a_b\_c<"
          // becomes "a\_b\_c&lt;".
          if (i > 0 && t[i - 1] == '\\') continue;
          with = "\\_";
          break;
        case '&': with = "&amp;"; break;
        case '<': with = "&lt;"; break;
        case '>': with = "&gt;"; break;
        default: continue;
      }
      out.append(t.data() + from, i - from);
      out.append(with);
      from = i + 1;
    }
  }
  out.append(t.data() + from, t.size() - from);
}
}  // namespace

std::string run_markdown_core(const JatsRun& run, std::string_view core) {
  std::string s;
  s.reserve(core.size());
  // Escaping comes first, since the marks and the link added below must stay live Markdown. Each
  // mark wraps the ones before it and the link goes outermost: bold and italic "x" gives
  // "***x***".
  append_escaped(s, core);
  const auto& f = run.formatting;
  if (f.bold) s = "**" + s + "**";
  if (f.italic) s = "*" + s + "*";
  s = mark_underline(s, f.underline);
  if (f.strikethrough) s = "~~" + s + "~~";
  s = mark_script(s, static_cast<int>(f.script));
  if (run.link) s = markdown_link(s, run.link);
  return s;
}

std::string runs_markdown(const Runs& runs) {
  std::string out;
  for (const auto& r : runs) {
    if (r.formula) {
      // The TeX goes in unescaped, as a backslash before an underscore would change the formula. A
      // link on the run is not written here; it reaches only the tree item.
      out += "$" + r.text + "$";
      continue;
    }
    // White space is moved outside the marks because Markdown does not read "** a **" as bold: a
    // bold " a " is written " **a** ".
    OuterSplit sp = split_outer_whitespace(r.text);
    if (sp.core.empty()) {
      out += r.text;
      continue;
    }
    out += sp.leading;
    // A plain run without a link is its escaped text alone.
    if (!r.link && is_plain(r.formatting))
      append_escaped(out, sp.core);
    else
      out += run_markdown_core(r, sp.core);
    out += sp.trailing;
  }
  return out;
}

// The text is stored as given. Escaping belongs to the flat node list, so callers pass the plain
// text here, and the item gets the layer currently set in the state.
NodeIndex jats_add_text(JatsBuildState& s, std::optional<NodeIndex> parent, std::string label, std::string text,
                        std::optional<TextFormatting> formatting, std::optional<std::string> link,
                        std::optional<uint8_t> level, std::optional<ListMarker> marker) {
  item::Text t;
  t.label = std::move(label);
  t.text = std::move(text);
  t.formatting = formatting;
  t.hyperlink = std::move(link);
  t.level = level;
  t.marker = std::move(marker);
  return add_tree_node(s.tree, parent, s.layer, std::move(t));
}

NodeIndex jats_add_group(JatsBuildState& s, NodeIndex parent, std::string label, std::string name) {
  return add_tree_node(s.tree, parent, s.layer, item::Group{std::move(label), std::move(name)});
}

// Formatting is set on an item only when it differs from plain, so an item without it means
// unformatted text.
void add_run_items(JatsBuildState& s, NodeIndex parent, const Runs& runs, const std::string& label) {
  for (const auto& r : runs) {
    std::optional<TextFormatting> f;
    if (!is_plain(r.formatting)) f = r.formatting;
    jats_add_text(s, parent, r.formula ? "formula" : label, r.text, f, r.link);
  }
}

namespace {
// As above, for runs no longer needed: their texts and links move into the items.
void move_run_items(JatsBuildState& s, NodeIndex parent, Runs& runs, const std::string& label) {
  for (auto& r : runs) {
    std::optional<TextFormatting> f;
    if (!is_plain(r.formatting)) f = r.formatting;
    jats_add_text(s, parent, r.formula ? "formula" : label, std::move(r.text), f, std::move(r.link));
  }
}
}  // namespace

// Writes one paragraph's runs to both outputs: a single styled node in the flat list, then one
// item per run in the tree. Blank content adds to neither, and trimming first keeps the two in
// step.
void jats_add_runs(JatsBuildState& s, NodeIndex parent, Runs runs, const std::string& label) {
  runs = trim_runs(std::move(runs));
  if (runs.empty()) return;
  std::string md = runs_markdown(runs);
  std::vector<StyledSpan> spans;
  for (const auto& r : runs) {
    std::string_view t = base::trim_unicode_space(r.text);
    // A blank run gives no span, though it still has its place in the Markdown and as an item.
    if (t.empty()) continue;
    StyledSpan sp;
    sp.text = std::string(t);
    if (r.formula) {
      sp.formula = true;
    } else {
      sp.bold = r.formatting.bold;
      sp.italic = r.formatting.italic;
      sp.underline = r.formatting.underline;
      sp.strikethrough = r.formatting.strikethrough;
      sp.script = static_cast<uint8_t>(r.formatting.script);
    }
    spans.push_back(std::move(sp));
  }
  push_node(s.doc, styled_text_fragment(std::move(md), std::move(spans), true));
  NodeIndex container = parent;
  // Several runs are held together by an inline group so they read as one paragraph; a single run
  // sits directly under the parent.
  if (runs.size() > 1) container = jats_add_group(s, parent, "inline", "group");
  // Has to stay last: it moves the texts and links out of the runs, which the Markdown and the
  // spans above still read.
  move_run_items(s, container, runs, label);
}

}  // namespace vellith::jats
