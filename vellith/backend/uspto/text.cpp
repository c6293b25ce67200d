// USPTO text work: the two reference passes before the parse, the item builder with its level
// parents, flat element text (Unicode sub- and superscripts, mathematical italics) and claims.
#include <algorithm>
#include <array>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/uspto/uspto.h"
#include "vellith/backend/webvtt/char_refs.h"

namespace vellith::uspto {

using detail::XmlNodeKind;

namespace {

constexpr size_t kReferenceReach = 64;  // bytes searched for the ";" after an "&"

// XML itself defines these five, so the parser needs no declaration for them. Both passes treat
// them apart from names that need a DTD.
bool is_predefined(std::string_view n) { return n == "lt" || n == "gt" || n == "amp" || n == "quot" || n == "apos"; }

bool block_start_at(std::string_view t, size_t p) { return p == 0 || t[p - 1] == '\n'; }

// The next "<table " that starts the text or a line, from `from` on.
size_t next_block_start(std::string_view t, size_t from) {
  // A "<table " in the middle of a line, or indented, does not open a block; the search steps past
  // it and goes on.
  for (size_t p = t.find("<table ", from); p != std::string_view::npos; p = t.find("<table ", p + 1))
    if (block_start_at(t, p)) return p;
  return std::string_view::npos;
}

void append_utf8(std::string& out, char32_t cp) { base::utf8::append(out, cp); }

// The ISO 8879 Greek letters (ISOgrk1): the names the patent DTDs use beside the HTML ones.
struct GreekName {
  std::string_view name;
  char32_t cp;
};
// Case matters in these names: "agr" is U+03B1 and "Agr" is U+0391. named_reference_text searches
// this list before the HTML names.
constexpr std::array<GreekName, 49> kGreek = {{
    {"Agr", 0x391},  {"Bgr", 0x392},  {"Ggr", 0x393},  {"Dgr", 0x394},  {"Egr", 0x395},  {"Zgr", 0x396},
    {"EEgr", 0x397}, {"THgr", 0x398}, {"Igr", 0x399},  {"Kgr", 0x39A},  {"Lgr", 0x39B},  {"Mgr", 0x39C},
    {"Ngr", 0x39D},  {"Xgr", 0x39E},  {"Ogr", 0x39F},  {"Pgr", 0x3A0},  {"Rgr", 0x3A1},  {"Sgr", 0x3A3},
    {"Tgr", 0x3A4},  {"Ugr", 0x3A5},  {"PHgr", 0x3A6}, {"KHgr", 0x3A7}, {"PSgr", 0x3A8}, {"OHgr", 0x3A9},
    {"agr", 0x3B1},  {"bgr", 0x3B2},  {"ggr", 0x3B3},  {"dgr", 0x3B4},  {"egr", 0x3B5},  {"zgr", 0x3B6},
    {"eegr", 0x3B7}, {"thgr", 0x3B8}, {"igr", 0x3B9},  {"kgr", 0x3BA},  {"lgr", 0x3BB},  {"mgr", 0x3BC},
    {"ngr", 0x3BD},  {"xgr", 0x3BE},  {"ogr", 0x3BF},  {"pgr", 0x3C0},  {"rgr", 0x3C1},  {"sfgr", 0x3C2},
    {"sgr", 0x3C3},  {"tgr", 0x3C4},  {"ugr", 0x3C5},  {"phgr", 0x3C6}, {"khgr", 0x3C7}, {"psgr", 0x3C8},
    {"ohgr", 0x3C9},
}};

bool ascii_alnum(std::string_view s) {
  for (char ch : s)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return false;
  return !s.empty();
}

// Markup characters and both quotes as references: a replacement never ends an attribute value.
void append_escaped(std::string& out, std::string_view s) {
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(ch);
    }
  }
}

}  // namespace

// Takes the name without "&" and ";". None means there is nothing to put in its place: the name is
// empty, has a character other than ASCII letters and digits, is predefined, or is in neither set.
std::optional<std::string> named_reference_text(std::string_view name) {
  if (!ascii_alnum(name) || is_predefined(name)) return std::nullopt;
  for (const auto& g : kGreek)
    if (g.name == name) {
      std::string s;
      append_utf8(s, g.cp);
      return s;
    }
  return named_reference(std::string(name) + ";");
}

// Has to run before resolve_named_references, which would otherwise turn the same names into
// characters and leave nothing to drop inside the tables.
std::string repair_table_blocks(std::string_view t) {
  if (t.find('&') == std::string_view::npos || t.find("<table ") == std::string_view::npos) return std::string(t);
  std::string out;
  out.reserve(t.size());
  size_t pos = 0;
  while (true) {
    size_t start = next_block_start(t, pos);
    if (start == std::string_view::npos) break;
    // The first closing tag ends the block, whatever was opened in between. A block that is never
    // closed ends the loop, and the rest of the text is copied unchanged.
    size_t close = t.find("</table>", start);
    if (close == std::string_view::npos) break;
    size_t end = close + 8;
    out.append(t.substr(pos, start - pos));
    // Set by an empty or undeclared reference and cleared by the next tag. While it is set,
    // predefined references are left out too, but plain characters and numeric references are
    // still copied: "a&foo;b&lt;c" becomes "abc".
    bool drop = false;
    size_t i = start;
    while (i < end) {
      char ch = t[i];
      if (ch == '<') {
        // A tag is copied whole, so references in its attribute values are not touched in this
        // pass. Without a ">" inside the block, the copy runs to the block's end.
        size_t gt = t.find('>', i);
        size_t stop = gt == std::string_view::npos || gt >= end ? end : gt + 1;
        out.append(t.substr(i, stop - i));
        i = stop;
        drop = false;
        continue;
      }
      if (ch == '&') {
        // The ";" must lie inside the block and within reach, which allows names of up to 63
        // bytes. Otherwise the "&" is copied as a plain character and reading goes on right after
        // it.
        size_t limit = std::min({end, i + 1 + kReferenceReach, t.size()});
        size_t semi = t.substr(0, limit).find(';', i + 1);
        if (semi == std::string_view::npos) {
          out.push_back('&');
          ++i;
          continue;
        }
        std::string_view name = t.substr(i + 1, semi - i - 1);
        if (name.empty()) {
          drop = true;
        } else if (name.front() == '#') {
          out.append(t.substr(i, semi - i + 1));
        } else if (is_predefined(name)) {
          if (!drop) out.append(t.substr(i, semi - i + 1));
        } else {
          drop = true;
        }
        i = semi + 1;
        continue;
      }
      out.push_back(ch);
      ++i;
    }
    pos = end;
  }
  out.append(t.substr(pos));
  return out;
}

std::string resolve_named_references(std::string_view t) {
  if (t.find('&') == std::string_view::npos) return std::string(t);
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    size_t amp = t.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(t.substr(i));
      break;
    }
    out.append(t.substr(i, amp - i));
    size_t limit = std::min(t.size(), amp + 1 + kReferenceReach);
    size_t semi = t.substr(0, limit).find(';', amp + 1);
    if (semi == std::string_view::npos) {
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    std::string_view name = t.substr(amp + 1, semi - amp - 1);
    if (!name.empty()) {
      // Numeric and predefined references stay for the parser. A resolved name is escaped again,
      // because it may itself stand for markup: "&AMP;" becomes "&amp;", not a bare "&". A name
      // that resolves to nothing disappears.
      if (name.front() == '#' || is_predefined(name))
        out.append(t.substr(amp, semi - amp + 1));
      else if (auto r = named_reference_text(name))
        append_escaped(out, *r);
    }
    i = semi + 1;
  }
  return out;
}

// --- builder ---

std::optional<NodeIndex> UsptoBuilder::current_parent() const {
  // None covers both a level without an entry and a level whose entry holds no item, and in either
  // case the new item goes in without a parent.
  auto it = level_parents.find(current_level);
  return it == level_parents.end() ? std::nullopt : it->second;
}

NodeIndex uspto_add_text(UsptoBuilder& b, std::optional<NodeIndex> parent, std::string label, const std::string& text,
                         std::optional<uint8_t> level) {
  item::Text t;
  t.label = std::move(label);
  t.text = text;
  t.orig = text;
  t.level = level;
  return add_tree_node(b.tree, parent, ContentLayer::Body, std::move(t));
}

void uspto_add_heading(UsptoBuilder& b, const std::string& text, int64_t raw) {
  // The clamp comes before the addition and the cast, so any 64-bit level fits: raw 0 gives 1, and
  // a negative raw level also gives 1.
  int32_t d = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(raw, 0), 1'048'576) + 1);
  // A level no heading has opened falls back to the lowest recorded one. A first heading with raw
  // level 1 asks for 2, gets 1 and opens 2; a second one like it then finds level 2 and becomes
  // its child.
  if (!b.level_parents.contains(d)) d = b.level_parents.empty() ? 1 : b.level_parents.begin()->first;
  b.current_level = d;
  auto it = b.level_parents.find(d);
  std::optional<NodeIndex> parent = it == b.level_parents.end() ? std::nullopt : it->second;
  NodeIndex item = uspto_add_text(b, parent, "section_header", text, static_cast<uint8_t>(std::min<int32_t>(d, 255)));
  // The heading becomes the parent for the level below and that level becomes current, so items
  // added through current_parent land under it.
  b.level_parents[d + 1] = item;
  b.current_level = d + 1;
}

// Anything but a plain number that fits gives 1: a missing or empty attribute, "2a", or a value
// past the 64-bit range. "0" does give 0.
int64_t level_number(const detail::XmlAttr* a) {
  if (!a || a->value.empty()) return 1;
  int64_t n = 0;
  for (char ch : a->value) {
    if (ch < '0' || ch > '9') return 1;
    int d = ch - '0';
    if (n > (INT64_MAX - d) / 10) return 1;
    n = n * 10 + d;
  }
  return n;
}

// A character without a form in the wanted script comes back unchanged, as "e" does for
// superscript and "n" for subscript. The hyphen and the minus sign U+2212 share one form.
char32_t script_map(char32_t ch, bool sup) {
  switch (ch) {
    case '(': return sup ? 0x207D : 0x208D;
    case ')': return sup ? 0x207E : 0x208E;
    case '+': return sup ? 0x207A : 0x208A;
    case '-':
    case 0x2212: return sup ? 0x207B : 0x208B;
    case '=': return sup ? 0x207C : 0x208C;
    case '0': return sup ? 0x2070 : 0x2080;
    case '1': return sup ? 0x00B9 : 0x2081;
    case '2': return sup ? 0x00B2 : 0x2082;
    case '3': return sup ? 0x00B3 : 0x2083;
    case 'a': return sup ? 0x00AA : 0x2090;
    case 'e': return sup ? ch : 0x2091;
    case 'i': return sup ? 0x2071 : ch;
    case 'n': return sup ? 0x207F : ch;
    case 'o': return sup ? 0x00BA : 0x2092;
    case 'x': return sup ? ch : 0x2093;
    default: break;
  }
  // The forms of 4 to 9 are consecutive in both scripts, so 7 gives U+2077 or U+2087. Superscript
  // 1, 2 and 3 sit in Latin-1, outside that row, and need their own cases above.
  if (ch >= '4' && ch <= '9') return (sup ? 0x2074 : 0x2084) + (ch - '4');
  return ch;
}

char32_t italic_letter_map(char32_t ch) {
  if (ch >= 'A' && ch <= 'Z' && ch != 'X') return 0x1D434 + (ch - 'A');
  // Unicode leaves the place of italic h in the mathematical block unassigned, because the letter
  // already exists as U+210E. The formula below would yield that empty place.
  if (ch == 'h') return 0x210E;
  if (ch >= 'a' && ch <= 'z') return 0x1D44E + (ch - 'a');
  return ch;
}

namespace {
template <class Map>
void append_mapped(std::string& out, std::string_view s, Map map) {
  for (size_t i = 0; i < s.size();) {
    auto d = base::utf8::decode(s, i);
    // A step of at least one byte keeps the loop moving on broken UTF-8, whose bytes are copied as
    // they are.
    size_t len = d.length ? d.length : 1;
    if (d.valid)
      append_utf8(out, map(d.code_point));
    else
      out.append(s.substr(i, len));
    i += len;
  }
}

// Elements whose whole subtree is kept out of flat text. The test applies to elements met on the
// way down, not to the node a caller starts from.
bool left_out(std::string_view n) {
  return n == "CWU" || n == "maths" || n == "table" || n == "tables" || n == "number" || n == "math-cwu";
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  size_t i = 0;
  bool pending = false;
  while (i < s.size()) {
    auto d = base::utf8::decode(s, i);
    size_t len = d.length ? d.length : 1;
    if (d.valid && base::is_unicode_space(d.code_point)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing white space vanish: "  a \n b " gives "a b".
      pending = !out.empty();
    } else {
      if (pending) out.push_back(' ');
      pending = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}
}  // namespace

void uspto_append_flat_text(const XmlDocument& x, Node n, std::string& out) {
  const auto& node = x.nodes[n];
  if (node.kind == XmlNodeKind::text) {
    for (char ch : node.text) out.push_back(ch == '\n' ? ' ' : ch);
    return;
  }
  if (node.kind != XmlNodeKind::element) return;
  const std::string& name = node.local;
  if (left_out(name)) return;
  bool sup = name == "SP" || name == "sup" || name == "superscript";
  bool sub = name == "SB" || name == "sub" || name == "subscript";
  if (sup || sub || name == "ITALIC") {
    // The children are gathered first and mapped afterwards, so the inner element wins: a letter
    // already made italic inside a subscript has no subscript form and stays italic.
    std::string inner;
    uspto_append_children_text(x, n, inner);
    if (name == "ITALIC")
      append_mapped(out, inner, italic_letter_map);
    else
      append_mapped(out, inner, [sup](char32_t c) { return script_map(c, sup); });
    return;
  }
  uspto_append_children_text(x, n, out);
}

void uspto_append_children_text(const XmlDocument& x, Node n, std::string& out) {
  // The first child follows its parent directly, and a child's subtree_end is the index of its
  // next sibling, so the loop visits direct children only.
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) uspto_append_flat_text(x, c, out);
}

std::string node_text_flat(const XmlDocument& x, Node n) {
  std::string buf;
  uspto_append_children_text(x, n, buf);
  return collapse_spaces(buf);
}

namespace {
// Only text inside a claim-text element counts; other wrappers are searched for one. Inside, a
// child that is not claim-text is added as flat text, with its scripts mapped.
void claim_visit(const XmlDocument& x, Node n, bool inside, std::string& buf, std::vector<std::string>& segments) {
  auto flush = [&] {
    std::string s = collapse_spaces(buf);
    if (!s.empty()) segments.push_back(std::move(s));
    buf.clear();
  };
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    const auto& node = x.nodes[c];
    if (node.kind == XmlNodeKind::text) {
      if (inside) buf += node.text;
    } else if (node.kind == XmlNodeKind::element) {
      if (node.local == "claim-text") {
        // Closing the segment before and after a nested claim-text keeps words apart: "A device",
        // the nested "a wheel" and the following "and a frame" become three segments, later joined
        // by single spaces.
        flush();
        claim_visit(x, c, true, buf, segments);
        flush();
      } else if (inside) {
        uspto_append_flat_text(x, c, buf);
      } else {
        claim_visit(x, c, false, buf, segments);
      }
    }
  }
}
}  // namespace

// A claim without any claim-text element gives an empty string, even if it holds text directly.
std::string uspto_claim_text(const XmlDocument& x, Node claim) {
  std::string buf;
  std::vector<std::string> segments;
  claim_visit(x, claim, false, buf, segments);
  std::string s = collapse_spaces(buf);
  if (!s.empty()) segments.push_back(std::move(s));
  std::string out;
  for (const auto& seg : segments) out += (out.empty() ? "" : " ") + seg;
  return out;
}

}  // namespace vellith::uspto
