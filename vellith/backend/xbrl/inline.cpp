// Inline reports: the byte sniff, the parsed-root test, and the facts of an XHTML page with their
// format transforms, scales, signs, continuation chains and escaped text blocks.
#include <fmt/format.h>

#include "base/ascii.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/xbrl/xbrl.h"

namespace vellith::xbrl {

using detail::XmlNodeKind;

namespace {

// A scale moves the point by this many places at most: beyond it a hostile `scale` would ask for
// gigabytes of zeros, and no reported quantity needs it.
constexpr int64_t kMaxScale = 1000;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string trimmed(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

// Finds only attributes without a namespace. The pointer looks into the document, and null means
// absent, which callers keep apart from an empty value.
const detail::XmlAttrValue* plain_attr(const XmlDocument& x, Node n, std::string_view local) {
  const auto* a = x.nodes[n].attr("", local);
  return a ? &a->value : nullptr;
}

bool is_ix_ns(std::string_view ns) { return ns == kInline2013Ns || ns == kInline2008Ns; }

// Splits at Unicode white space and at each of `extra`, dropping empty pieces.
std::vector<std::string_view> split_words(std::string_view text, std::string_view extra) {
  // The pieces are views into text, so the caller must keep that text alive.
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    auto d = base::utf8::decode(text, i);
    size_t len = d.length ? d.length : 1;
    // The length test confines extra to one-byte characters, so its characters are never compared
    // with part of a longer sequence.
    bool sep = (d.valid && base::is_unicode_space(d.code_point)) ||
               (len == 1 && extra.find(text[i]) != std::string_view::npos);
    if (sep) {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Allows one leading plus and otherwise digits only. The range is tested after each digit, so v is
// at most UINT32_MAX before the next multiplication and the 64-bit sum cannot wrap.
std::optional<uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Trailing letters are dropped so that ordinals work: "31st" reads as 31. A day outside 1 to 31
// fails.
std::optional<uint32_t> read_day(std::string_view w) {
  while (!w.empty() && ((w.back() >= 'a' && w.back() <= 'z') || (w.back() >= 'A' && w.back() <= 'Z')))
    w.remove_suffix(1);
  auto d = read_u32(w);
  if (!d || *d < 1 || *d > 31) return std::nullopt;
  return d;
}

// The comma separates words as white space does, so "December 31, 2023" has three words and gives
// "2023-12-31". The forms without a year need exactly two, and "March 5" gives "--03-05".
std::optional<std::string> date_value(std::string_view text, std::string_view transform) {
  auto words = split_words(text, ",");
  if (transform == "datemonthdayen" || transform == "date-monthname-day-en") {
    if (words.size() != 2) return std::nullopt;
    auto m = parse_month_name(words[0]);
    auto d = read_day(words[1]);
    if (!m || !d) return std::nullopt;
    return fmt::format("--{:02}-{:02}", *m, *d);
  }
  if (words.size() != 3) return std::nullopt;
  std::optional<int> m;
  std::optional<uint32_t> d;
  if (transform == "datedaymonthyearen" || transform == "date-day-monthname-year-en") {
    d = read_day(words[0]);
    m = parse_month_name(words[1]);
  } else {
    m = parse_month_name(words[0]);
    d = read_day(words[1]);
  }
  auto y = read_u32(words[2]);
  // One unreadable part fails the whole date; no partial date is returned.
  if (!m || !d || !y) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", *y, *m, *d);
}

// The value of a textual fact under its transform; none when the transform fails.
std::optional<std::string> textual_value(const std::string& text, std::string_view transform) {
  if (transform == "fixed-true" || transform == "booleantrue") return std::string("true");
  if (transform == "fixed-false" || transform == "booleanfalse") return std::string("false");
  if (transform == "fixed-empty") return std::string();
  if (transform == "boolballotbox") {
    // The trimmed text must be exactly one of the known marks; a mark with other text beside it
    // fails.
    std::string_view t = base::trim_unicode_space(text);
    if (t == "\xE2\x98\x92" || t == "\xE2\x98\x91") return std::string("true");
    if (t == "\xE2\x98\x90") return std::string("false");
    return std::nullopt;
  }
  if (transform == "datemonthdayen" || transform == "date-monthname-day-en" || transform == "datemonthdayyearen" ||
      transform == "date-monthname-day-year-en" || transform == "datedaymonthyearen" ||
      transform == "date-day-monthname-year-en")
    return date_value(text, transform);
  // A transform not listed above leaves the text as it is, whereas numeric_raw treats an unknown
  // transform as a failure.
  return text;
}

// Compiled once, on the first call, and shared by later ones.
const base::Regex& digit_runs() {
  static const base::Regex re = base::Regex::builtin("\\d+");
  return re;
}

// Reads an amount whose whole and fractional parts are separate digit runs with words around them:
// "5 dollars and 7 cents" gives "5.07". The zero is put in front because 7 cents is seven
// hundredths. A single run is returned as it stands.
std::optional<std::string> unit_decimal(std::string_view text) {
  std::vector<std::string_view> runs;
  size_t pos = 0;
  // Three runs are enough to know that the text does not fit, so the search stops there; three
  // runs and none both fail.
  while (runs.size() < 3) {
    auto m = digit_runs().find(text, pos);
    if (!m) break;
    runs.push_back(m->view(0));
    pos = m->end();
  }
  if (runs.size() == 1) return std::string(runs[0]);
  if (runs.size() != 2) return std::nullopt;
  std::string cents(runs[1]);
  if (cents.size() < 2) cents.insert(0, 2 - cents.size(), '0');
  return std::string(runs[0]) + "." + cents;
}

// Returns digits with at most one point, or none on failure. Without a transform the text must
// already have that shape, so "1,234" fails unless a grouping transform is named.
std::optional<std::string> numeric_raw(const std::string& text, const std::optional<std::string>& transform) {
  if (!transform) return is_plain_decimal(text) ? std::optional<std::string>(text) : std::nullopt;
  const std::string& t = *transform;
  // These transforms give zero whatever the text says, so a dash or a blank is accepted.
  if (t == "numdash" || t == "zerodash" || t == "fixed-zero") return std::string("0");
  if (t == "numcommadot" || t == "numspacedot" || t == "numdotdecimal" || t == "num-dot-decimal")
    return normalize_grouped_number(text, '.');
  if (t == "numdotcomma" || t == "numspacecomma" || t == "numcommadecimal" || t == "num-comma-decimal")
    return normalize_grouped_number(text, ',');
  if (t == "numunitdecimal" || t == "num-unit-decimal") return unit_decimal(text);
  if (t == "numwordsen") return number_words_value(text);
  return std::nullopt;
}

// Expects a plain decimal. Strips outer zeros but keeps at least one whole digit: "007.50" gives
// "7.5", ".50" gives "0.5" and "0.0" gives "0". scale_number receives this form.
std::string normalize_number(std::string_view raw) {
  size_t dot = raw.find('.');
  // find returns npos when there is no point, and min turns that into the full length.
  std::string_view i = raw.substr(0, std::min(dot, raw.size()));
  std::string_view f = dot == std::string_view::npos ? std::string_view() : raw.substr(dot + 1);
  while (!i.empty() && i.front() == '0') i.remove_prefix(1);
  while (!f.empty() && f.back() == '0') f.remove_suffix(1);
  std::string out = i.empty() ? std::string("0") : std::string(i);
  if (!f.empty()) out += "." + std::string(f);
  return out;
}

// An absent attribute counts as false, and the match is case-sensitive.
bool is_true_flag(const detail::XmlAttrValue* v) {
  if (!v) return false;
  std::string_view t = base::trim_unicode_space(*v);
  return t == "1" || t == "true";
}

// Declared ahead because node_html and content_html call each other, one level of the tree at a
// time.
void content_html(const XmlDocument& x, Node element, std::string& out);

// quote is set for attribute values, which are written between double quotes; in running text a
// quote needs no escape.
void escape_into(std::string_view text, std::string& out, bool quote) {
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (quote && c == '"')
      out += "&quot;";
    else
      out += c;
  }
}

bool is_void_name(std::string_view n) {
  for (std::string_view v :
       {"br", "hr", "col", "img", "wbr", "area", "base", "link", "meta", "embed", "input", "track", "source"})
    if (n == v) return true;
  return false;
}

// Writes one node back as HTML. Node kinds other than text and element write nothing.
void node_html(const XmlDocument& x, Node c, std::string& out) {
  const auto& n = x.nodes[c];
  if (n.kind == XmlNodeKind::text) {
    escape_into(n.text, out, false);
    return;
  }
  if (n.kind != XmlNodeKind::element) return;
  if (is_ix_ns(n.ns)) {
    // Inline XBRL elements lose their tags but keep their content, which is how a nested fact
    // stays readable inside a text block; an excluded part goes with everything in it.
    if (n.local != "exclude") content_html(x, c, out);
    return;
  }
  out += '<';
  // Only local names are written, for elements and attributes alike, so the markup does not depend
  // on the page's namespace prefixes.
  out += n.local;
  for (const auto& a : n.attrs) {
    out += ' ';
    out += a.local;
    out += "=\"";
    escape_into(a.value, out, true);
    out += '"';
  }
  // Elements of this kind take no end tag in HTML, so they are closed at once and no content is
  // written for them.
  if (is_void_name(n.local)) {
    out += "/>";
    return;
  }
  out += '>';
  content_html(x, c, out);
  out += "</";
  out += n.local;
  out += '>';
}

void content_html(const XmlDocument& x, Node element, std::string& out) {
  // Nodes lie in document order and subtree_end is the index just past a node's descendants, so
  // jumping there goes from one child to the next. When it does not lie beyond c the step is one,
  // so the loop always advances.
  for (Node c = element + 1;
       c<x.nodes[element].subtree_end; c = x.nodes[c].subtree_end> c ? x.nodes[c].subtree_end : c + 1)
    node_html(x, c, out);
}

// The contributions of an element and the continuations its chain reaches, joined.
template <typename Piece>
std::string chain(const XmlDocument& x, Node element, const ContinuationMap& continuations, Piece piece) {
  std::string out;
  // Remembers the ids already followed, so a chain that points back into itself stops instead of
  // looping forever.
  std::vector<std::string> visited;
  Node current = element;
  for (;;) {
    piece(current, out);
    // Read from the current node, not the first one, because each continuation names the next. An
    // id that leads nowhere ends the chain and keeps what was gathered.
    const detail::XmlAttrValue* at = plain_attr(x, current, "continuedAt");
    if (!at || continuations.empty()) break;
    std::string id = trimmed(*at);
    if (std::find(visited.begin(), visited.end(), id) != visited.end()) break;
    visited.push_back(id);
    auto it = continuations.find(id);
    if (it == continuations.end()) break;
    current = it->second;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Detection

bool is_inline_xbrl(std::string_view bytes) {
  // Comments, processing instructions and the doctype are removed first, so an html tag inside a
  // comment is not taken for the root.
  static const base::Regex strip = base::Regex::builtin("(?is)<!--.*?-->|<\\?.*?\\?>|<!DOCTYPE[^>]*>");
  static const base::Regex root = base::Regex::builtin("(?i)<(?:[\\w.-]+:)?(?:html|xhtml)\\b[^>]*>");
  // Accepts only a prefixed declaration of either inline namespace, and it is searched for within
  // the html tag alone.
  static const base::Regex decl = base::Regex::builtin(
      "\\bxmlns:[\\w.-]+\\s*=\\s*[\"'](?:http://www\\.xbrl\\.org/2008/inlineXBRL|http://www\\.xbrl\\.org/2013/"
      "inlineXBRL)[\"']");
  // Looks at no more than the first 8192 bytes, which keeps the sniff cheap on large input. The
  // cut can fall inside a multi-byte character, so invalid sequences are replaced before the
  // expressions run. A root tag not complete within the window gives false.
  std::string window = base::utf8::replace_invalid(bytes.substr(0, std::min<size_t>(bytes.size(), 8192)));
  std::string rest = strip.replace_all(window, [](const base::RegexMatch&) { return std::string(); });
  auto tag = root.find(rest);
  if (!tag) return false;
  return decl.search(tag->view(0));
}

bool is_inline_xbrl_root(const XmlDocument& x, Node root) {
  // The bounds test also covers an empty document. The name is compared without case, but at least
  // one inline namespace must be in scope at the root, under whatever prefix.
  if (root >= x.nodes.size() || !base::iequals_ascii(x.nodes[root].local, "html")) return false;
  for (const auto& d : x.namespaces_in_scope(root))
    if (is_ix_ns(d.uri)) return true;
  return false;
}

bool is_ix_element(const XmlDocument& x, Node n, std::string_view local) {
  return n < x.nodes.size() && x.nodes[n].kind == XmlNodeKind::element && x.nodes[n].local == local &&
         is_ix_ns(x.nodes[n].ns);
}

// ---------------------------------------------------------------------------------------------
// Values

bool is_plain_decimal(std::string_view text) {
  // Either side of the point may be empty, but not both: "5." and ".5" pass, while an empty string
  // and "." do not. Signs fail, and so does a second point, because it lands in the fraction,
  // where only digits are allowed.
  size_t dot = text.find('.');
  std::string_view a = text.substr(0, std::min(dot, text.size()));
  std::string_view b = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (a.empty() && b.empty()) return false;
  for (char c : a)
    if (!is_digit(c)) return false;
  for (char c : b)
    if (!is_digit(c)) return false;
  return true;
}

std::optional<std::string> normalize_grouped_number(std::string_view text, char decimal_separator) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto d = base::utf8::decode(text, i);
    size_t len = d.length ? d.length : 1;
    // An undecodable byte becomes a character that no branch below accepts, so it fails the whole
    // number.
    char32_t cp = d.valid ? d.code_point : 0xFFFD;
    i += len;
    if (cp < 0x80 && is_digit(static_cast<char>(cp)))
      out += static_cast<char>(cp);
    else if (cp == static_cast<unsigned char>(decimal_separator))
      out += '.';
    else if (cp == ' ' || cp == '\'' || cp == ',' || cp == '.' || cp == 0xA0 || cp == 0x2009)
      continue;
    else
      return std::nullopt;
  }
  // Catches what the loop lets through: no digits at all, or two decimal separators, which leave
  // two points in out.
  if (!is_plain_decimal(out)) return std::nullopt;
  return out;
}

std::optional<int> parse_month_name(std::string_view word) {
  while (!word.empty() && word.back() == '.') word.remove_suffix(1);
  // Any beginning of an English month name with three letters or more is accepted, in either case
  // and with trailing points: "Sept." gives 9 and "Dec" gives 12. Three letters are the fewest
  // that tell June from July and March from May.
  std::string w = base::ascii_lower(word);
  // Nine letters is the length of "september", the longest name.
  if (w.size() < 3 || w.size() > 9) return std::nullopt;
  static constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                                 "july",    "august",   "september", "october", "november", "december"};
  for (int m = 0; m < 12; ++m) {
    if (kMonths[m] == "may" && w != "may") continue;
    if (w.size() <= kMonths[m].size() && kMonths[m].substr(0, w.size()) == w) return m + 1;
  }
  return std::nullopt;
}

std::optional<std::string> number_words_value(std::string_view text) {
  // Works on a lowered copy, and the words split from it below are views into that copy.
  std::string t = base::ascii_lower(base::trim_unicode_space(text));
  if (t == "no" || t == "none" || t == "zero") return std::string("0");
  static const std::pair<std::string_view, uint64_t> kWords[] = {
      {"zero", 0},      {"one", 1},       {"two", 2},       {"three", 3},    {"four", 4},     {"five", 5},
      {"six", 6},       {"seven", 7},     {"eight", 8},     {"nine", 9},     {"ten", 10},     {"eleven", 11},
      {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17},
      {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},   {"thirty", 30},  {"forty", 40},   {"fifty", 50},
      {"sixty", 60},    {"seventy", 70},  {"eighty", 80},   {"ninety", 90}};
  // group gathers the part below the next scale word and total holds the parts already closed.
  // "two million three hundred forty-five thousand and six" closes 2 as 2,000,000, builds 3, 300,
  // 340 and 345 in group, closes that to reach 2,345,000, and ends with 6 in group for 2,345,006.
  uint64_t total = 0, group = 0;
  bool seen = false;
  // Every step is checked: a total past the 64-bit range is a failed transform, not a wrapped one.
  auto add = [](uint64_t& a, uint64_t b) { return !__builtin_add_overflow(a, b, &a); };
  auto mul = [](uint64_t a, uint64_t b, uint64_t& r) { return !__builtin_mul_overflow(a, b, &r); };
  // The hyphen separates words too, so "forty-five" adds 40 and then 5.
  for (std::string_view w : split_words(t, ",-")) {
    if (w == "and") continue;
    bool matched = false;
    for (const auto& [word, value] : kWords)
      if (w == word) {
        if (!add(group, value)) return std::nullopt;
        matched = seen = true;
        break;
      }
    if (matched) continue;
    if (w == "hundred") {
      // A bare "hundred" counts as one hundred because an empty group is taken as 1; the scale
      // words below do the same.
      if (!mul(std::max<uint64_t>(group, 1), 100, group)) return std::nullopt;
      seen = true;
      continue;
    }
    uint64_t scale = w == "thousand" ? 1'000 : w == "million" ? 1'000'000 : w == "billion" ? 1'000'000'000 : 0;
    // Zero marks a word that is no scale either. One unknown word fails the whole text rather than
    // being skipped.
    if (!scale) return std::nullopt;
    uint64_t part = 0;
    if (!mul(std::max<uint64_t>(group, 1), scale, part) || !add(total, part)) return std::nullopt;
    // Cleared so that the words after a scale word start a new group and are not multiplied again.
    group = 0;
    seen = true;
  }
  // seen tells a written zero from text with no number in it: a blank, or "and" alone, fails.
  if (!seen || !add(total, group)) return std::nullopt;
  return std::to_string(total);
}

// Multiplies by a power of ten by moving the point in the digit string, so no precision is lost to
// floating point. Expects an unsigned plain decimal.
std::optional<std::string> scale_number(std::string_view normalized, std::string_view scale_attr) {
  int64_t s = 0;
  {
    std::string_view t = base::trim_unicode_space(scale_attr);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
      negative = t[0] == '-';
      t.remove_prefix(1);
    }
    // An empty or non-numeric scale leaves s at 0 and the number unscaled; read_inline_fact passes
    // an empty view when the attribute is absent.
    bool valid = !t.empty();
    uint64_t v = 0;
    for (char c : t) {
      if (!is_digit(c) || v > (uint64_t{1} << 62)) {
        valid = false;
        break;
      }
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // A readable scale past the limit fails the transform in either direction, before any zeros
    // are allocated.
    if (valid && v > static_cast<uint64_t>(kMaxScale)) return std::nullopt;
    if (valid) s = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  }
  size_t dot = normalized.find('.');
  std::string_view ip = normalized.substr(0, std::min(dot, normalized.size()));
  std::string_view fp = dot == std::string_view::npos ? std::string_view() : normalized.substr(dot + 1);
  // From here the value is the digits in d times ten to the power e. For "1.5" with scale 3, d
  // grows from "15" to "15000" and e is -1, so the point falls after four digits and the result is
  // "1500".
  std::string d = std::string(ip) + std::string(fp);
  const int64_t f = static_cast<int64_t>(fp.size());
  int64_t e;
  if (s >= 0) {
    d.append(static_cast<size_t>(s), '0');
    e = -f;
  } else {
    e = s - f;
  }
  std::string new_int, new_frac;
  if (e >= 0) {
    new_int = d + std::string(static_cast<size_t>(e), '0');
  } else {
    // p is how many digits of d stand before the point. For "5" with scale -2 it is -1, so one
    // zero goes in front of the digit and the fraction "05" gives "0.05".
    int64_t p = static_cast<int64_t>(d.size()) + e;
    if (p > 0) {
      new_int = d.substr(0, static_cast<size_t>(p));
      new_frac = d.substr(static_cast<size_t>(p));
    } else {
      new_frac = std::string(static_cast<size_t>(-p), '0') + d;
    }
  }
  // A fraction of zeros is dropped unless the input itself had ".0" in it: "1.5" with scale 3
  // gives "1500", but "1.05" gives "1050.00".
  if (new_frac.find_first_not_of('0') == std::string::npos && normalized.find(".0") == std::string_view::npos)
    new_frac.clear();
  // Joining the parts can leave zeros in front, as when "0.5" with scale 2 gives "050" before the
  // point; this reduces it to "50".
  size_t nz = new_int.find_first_not_of('0');
  new_int = nz == std::string::npos ? std::string("0") : new_int.substr(nz);
  return new_frac.empty() ? new_int : new_int + "." + new_frac;
}

// Returns views into text, valid only as long as the caller's string.
std::vector<std::string_view> split_token_list(std::string_view text) { return split_words(text, ","); }

// ---------------------------------------------------------------------------------------------
// Facts

void ix_visible_text(const XmlDocument& x, Node element, std::string& out) {
  // Scans the subtree as one flat range, so text at any depth comes out in document order without
  // recursion, and an excluded element is jumped over whole. Text is appended to out, which lets
  // chain collect several pieces in one string.
  for (Node i = element + 1; i < x.nodes[element].subtree_end;) {
    if (is_ix_element(x, i, "exclude")) {
      i = x.nodes[i].subtree_end;
      continue;
    }
    if (x.nodes[i].kind == XmlNodeKind::text) out += x.nodes[i].text;
    ++i;
  }
}

void ix_content_html(const XmlDocument& x, Node element, std::string& out) { content_html(x, element, out); }

// Joins the pieces with nothing between them, so a word split across a continuation stays whole.
std::string ix_chain_text(const XmlDocument& x, Node element, const ContinuationMap& continuations) {
  return chain(x, element, continuations, [&](Node n, std::string& out) { ix_visible_text(x, n, out); });
}

// Returns none only when the name attribute is missing. A value that fails its transform still
// yields a fact, with kTransformError as its value, so the failure remains visible in the result.
std::optional<XbrlFact> read_inline_fact(const XmlSource& s, Node element, const ContinuationMap& continuations) {
  const XmlDocument& x = s.x;
  const detail::XmlAttrValue* name_attr = plain_attr(x, element, "name");
  if (!name_attr) return std::nullopt;
  std::string name = trimmed(*name_attr);
  XbrlFact f;
  std::string_view prefix;
  if (size_t colon = name.find(':'); colon != std::string::npos) {
    prefix = std::string_view(name).substr(0, colon);
    f.prefix = std::string(prefix);
    f.name = name.substr(colon + 1);
  } else {
    f.name = name;
  }
  // An unprefixed name is looked up with an empty prefix. prefix is a view into name, so name must
  // stay unchanged until here.
  if (auto ns = x.lookup_prefix(element, prefix)) f.ns = std::string(*ns);
  const auto* nil_attr = x.nodes[element].attr(kSchemaInstanceNs, "nil");
  const bool nil = nil_attr && is_true_flag(&nil_attr->value);
  const bool numeric = x.nodes[element].local == "nonFraction";
  std::optional<std::string> transform;
  if (const detail::XmlAttrValue* format = plain_attr(x, element, "format")) {
    std::string t = trimmed(*format);
    // Transforms are matched by local name alone, whatever prefix the page gives them:
    // "x:num-dot-decimal" is read as "num-dot-decimal".
    size_t colon = t.rfind(':');
    transform = colon == std::string::npos ? t : t.substr(colon + 1);
  }
  // Tested first, so a nil fact gets an empty value and can never become a transform error.
  if (nil) {
    f.value.clear();
  } else if (numeric) {
    std::string text;
    // A number is read from the element's own subtree; continuations are followed for textual
    // facts only.
    ix_visible_text(x, element, text);
    text = trimmed(text);
    std::optional<std::string> number;
    if (auto raw = numeric_raw(text, transform)) {
      const detail::XmlAttrValue* scale = plain_attr(x, element, "scale");
      // Normalized before scaling: "1,234.50" under num-dot-decimal becomes "1234.50", then
      // "1234.5", and with scale 3 "1234500".
      number = scale_number(normalize_number(*raw), scale ? std::string_view(*scale) : std::string_view());
    }
    if (!number) {
      f.value = std::string(kTransformError);
    } else {
      const detail::XmlAttrValue* sign = plain_attr(x, element, "sign");
      // The minus comes only from the sign attribute, since numeric_raw never returns a signed
      // number. It is added last because scale_number handles digits and a point only.
      f.value = (sign && base::trim_unicode_space(*sign) == "-") ? "-" + *number : *number;
    }
  } else if (is_true_flag(plain_attr(x, element, "escape"))) {
    // An escaped fact keeps its markup, and a format attribute on it has no effect.
    f.value = trimmed(chain(x, element, continuations, [&](Node n, std::string& out) { ix_content_html(x, n, out); }));
  } else {
    std::string text = trimmed(ix_chain_text(x, element, continuations));
    if (!transform)
      f.value = std::move(text);
    else
      f.value = textual_value(text, *transform).value_or(std::string(kTransformError));
  }
  if (const detail::XmlAttrValue* a = plain_attr(x, element, "contextRef")) f.context_ref = *a;
  if (numeric)
    if (const detail::XmlAttrValue* a = plain_attr(x, element, "unitRef")) f.unit_ref = *a;
  if (const detail::XmlAttrValue* a = plain_attr(x, element, "decimals")) f.decimals = *a;
  return f;
}

XbrlInstance read_inline_xbrl(const XmlSource& s) {
  const XmlDocument& x = s.x;
  XbrlInstance out;
  ContinuationMap continuations;
  // Must come before the root is read, since an empty document has no node 0.
  if (x.nodes.empty()) return out;
  const Node end = x.nodes[0].subtree_end;
  // The first of two passes gathers references, contexts, units and continuations. It must finish
  // before facts are read, because a fact may continue in an element that comes later in the page.
  for (Node i = 0; i < end; ++i) {
    if (is_ix_element(x, i, "references")) {
      for (Node k = i; k < x.nodes[i].subtree_end; ++k)
        if (x.nodes[k].is(kLinkbaseNs, "schemaRef"))
          if (const auto* href = x.nodes[k].attr(kXlinkNs, "href")) out.schema_refs.push_back(href->value);
    } else if (is_ix_element(x, i, "resources")) {
      // A page may hold several resources elements; their entries are merged, and for a repeated
      // id the later one wins.
      for (auto& [id, period] : context_period_map(x, i)) out.contexts[id] = std::move(period);
      for (auto& [id, unit] : unit_text_map(x, i)) out.units[id] = std::move(unit);
    } else if (is_ix_element(x, i, "continuation")) {
      if (const detail::XmlAttrValue* id = plain_attr(x, i, "id")) continuations[*id] = i;
    }
  }
  // Visits every node, so a fact nested in another is also read as a fact of its own, and the
  // results keep document order.
  for (Node i = 0; i < end; ++i)
    if (is_ix_element(x, i, "nonFraction") || is_ix_element(x, i, "nonNumeric"))
      if (auto f = read_inline_fact(s, i, continuations)) out.facts.push_back(std::move(*f));
  return out;
}

}  // namespace vellith::xbrl
