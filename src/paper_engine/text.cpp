/*
 * Text helpers that classify and take apart lines of a paper: headings, captions, footnotes,
 * references, links and identifiers, plus some HTML rendering. Most work by trimming or
 * normalising a line, running one of the lazily compiled patterns over it and picking groups from
 * the match. Parsers that find no marker generally hand back the text without a label instead of
 * failing, while the find and match functions return an empty optional. Strings are UTF-8
 * throughout, and functions that judge characters decode to code points first.
 */
#include "paper_engine/text.h"

#include <charconv>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/base64.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace zelto::paper_engine {

using Pattern = base::Regex;

namespace {

// Each fixed pattern is compiled on first use; function-local statics give the once-only guard.
#define STATIC_PATTERN(name, text)                                         \
  const Pattern& name() {                                                  \
    static const Pattern pattern = Pattern::builtin(text, kPaperPatterns); \
    return pattern;                                                        \
  }

STATIC_PATTERN(punct_space, R"(\s+([,;]))")
STATIC_PATTERN(
    heading_number,
    R"(^\s*(?:(?P<num>\d+(?:\.\d+)*)\.?\s+(?P<num_title>\S.*)|(?P<num_only>\d+(?:\.\d+)*)\.?\s*$|(?P<letter>[A-Z]|[IVXLC]+)[.)]\s+(?P<letter_title>\S.*)|(?P<cn>[一二三四五六七八九十]+)、\s*(?P<cn_title>.*))$)")
STATIC_PATTERN(heading_bare, R"(^(?P<bare>[A-HJ-Z])\s+(?P<bare_title>[A-Z0-9].*)$)")
STATIC_PATTERN(number_label, R"(^\d{1,3}[a-z]?$)")
STATIC_PATTERN(caption,
               R"((?i)^\s*(?:fig(?:ure)?s?\.?|tables?|tab\.)\s*(\d{1,3}[a-z]?\.?|[ivxlcdm]{1,8})\s*[:.\-–]?\s*(.*)$)")
STATIC_PATTERN(footnote_main, R"(^\s*(?:(?P<number>\d{1,3})\s+|(?P<symbol>[∗*†‡§¶⋆※])\s*)(?P<body>\S.*)$)")
STATIC_PATTERN(footnote_url, R"(^\s*(?P<number>\d{1,3})(?P<body>https?://\S.*)$)")
STATIC_PATTERN(reference_number, R"(^\s*(?:\[(\d{1,4})\]|(\d{1,3})\.)\s*)")
STATIC_PATTERN(references_heading,
               R"(^(references|bibliography|works cited|literature cited|bibliographie|literaturverzeichnis|参考文献))")
STATIC_PATTERN(
    known_section,
    R"(^(?:introduction|related works?|background|preliminar(?:y|ies)|(?:proposed |our )?(?:method(?:s|ology)?|approach)|(?:model(?:ling)? )?architecture|experiments?(?: and results)?|experimental (?:setup|results|evaluation)|results(?: and discussion)?|evaluation|conclusions?|concluding remarks|discussion|problem (?:formulation|statement|setup|setting)|overview|system description|implementation|datasets?|analysis|proofs?|notation|definitions?|theory|applications?|simulations?|limitations|future work|materials and methods|setup|motivation|致谢|附录|引言|绪论|相关工作|研究背景|背景|方法|实验|结论|总结|讨论|参考文献|摘要)(?:\s*[:：].*)?$)")
STATIC_PATTERN(
    unnumbered_heading,
    R"(^(?:acknowledg(?:e)?ments?|appendix|supplement(?:al|ary)|authors?'? contributions?|declarations?|declaration of competing interests?|competing interests?|conflicts? of interests?|funding|financial support|data availability(?: statement)?|ethic(?:al)? (?:approval|statement)|code availability|致谢|附录|补充材料|补充信息|补充数据|作者贡献|利益冲突))")
STATIC_PATTERN(url, R"(https?://[^\s<>"']+)")
STATIC_PATTERN(run_in, R"((?i)^\s*(?P<label>acknowledge?ments?)\s*[:.]?\s+(?P<body>\S.*)$)")
STATIC_PATTERN(note_leading, R"(^\d{1,3}[A-Z][a-z])")
STATIC_PATTERN(note_trailing, R"(^(.*[a-z])(\d{1,2})([.,;:]?)$)")
STATIC_PATTERN(equation_number, R"(\((\d{1,3}[a-z]?)\)\s*$)")
STATIC_PATTERN(arxiv, R"((?i)arxiv[:\s]*(\d{4}\.\d{4,5}(?:v\d+)?)|arxiv\.org/abs/(\d{4}\.\d{4,5}(?:v\d+)?))")
STATIC_PATTERN(doi, R"(\b(10\.\d{4,9}/[^\s,;"'<>]+))")

std::string lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Trimmed, trailing ':' and '：' removed, lower-cased: the form the heading tests look at.
std::string heading_key(std::string_view text) {
  std::string t = trim(text);
  while (true) {
    if (!t.empty() && t.back() == ':') {
      t.pop_back();
    } else if (t.size() >= 3 && t.ends_with("：")) {
      // The full-width colon takes three bytes in UTF-8, so all three go at once.
      t.resize(t.size() - 3);
    } else {
      break;
    }
  }
  return lower(t);
}

}  // namespace

std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  base::utf8::for_each_code_point(s, [&](char32_t c, std::size_t, std::size_t) { out.push_back(c); });
  return out;
}

bool is_white_space(char32_t c) { return base::is_unicode_space(c); }

// Wider than letters and decimal digits: Chinese characters count as alphabetic, and number forms
// such as Ⅳ or ½ are accepted too.
bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(UChar32(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that do not continue a sequence (continuation bytes look like 10xxxxxx),
  // which for valid UTF-8 equals the number of code points: "é" is two bytes and counts once.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string trim_end(std::string_view s) { return std::string(base::trim_unicode_space_end(s)); }

std::string trim(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

// Works byte by byte, since these four ASCII characters never occur inside a multi-byte UTF-8
// sequence. The apostrophe is left alone, so the result is meant for text or double-quoted
// attributes.
std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string fix_punctuation_spacing(std::string_view s) {
  // Only the captured mark is put back, so "a , b" becomes "a, b".
  return punct_space().replace_all(s, [](const base::RegexMatch& m) { return m.group(1); });
}

namespace {
bool is_note_symbol(char32_t c) {
  return c == U'\u2217' || c == U'*' || c == U'\u2020' || c == U'\u2021' || c == U'\u00A7' || c == U'\u00B6' ||
         c == U'\u22C6' || c == U'\u203B';
}
}  // namespace

// Gives the text to put between two joined pieces: a space only when the first ends in a
// free-standing note symbol and the next starts with a letter or digit. "∗" followed by "Equal"
// gets a space; "Smith∗" followed by "and" does not, because the symbol is attached to a word.
std::string join_separator(std::string_view so_far, std::string_view next) {
  auto prev = decode_utf8(trim_end(so_far));
  if (prev.empty() || !is_note_symbol(prev.back())) return {};
  if (prev.size() >= 2 && is_alphanumeric(prev[prev.size() - 2])) return {};
  if (next.empty()) return {};
  // Four bytes hold the longest UTF-8 sequence, so the first code point is complete; only n[0] is
  // used, and a later character cut in half does not matter.
  auto n = decode_utf8(next.substr(0, std::min<size_t>(next.size(), 4)));
  return (!n.empty() && is_alphanumeric(n[0])) ? " " : "";
}

std::string truncate_chars(std::string_view s, size_t n) {
  auto cps = decode_utf8(s);
  if (cps.size() <= n) return std::string(s);
  std::string out;
  // Keeps n - 1 code points to leave room for the ellipsis: with n = 5, "abcdefg" becomes "abcd…".
  for (size_t i = 0; i + 1 < n; ++i) base::utf8::append(out, cps[i]);
  out += "…";
  return out;
}

// Splits a heading into title and number: "3.2 Results" gives "Results" and "3.2", while "3.2"
// alone gives an empty title. A letter normally needs a dot or bracket after it, as in "A.
// Proofs". With allow_bare_letters "A Proofs" is split too, but so is "A Note on Bounds", so the
// flag suits only places where lettered headings are expected.
HeadingNumber parse_heading_number(std::string_view text, bool allow_bare_letters) {
  std::string t = trim(text);
  if (auto m = heading_number().find(t)) {
    std::optional<std::string> number;
    // Only one alternative of the pattern takes part in a match, so at most one of these groups is
    // set; the same holds for the titles below.
    for (const char* g : {"num", "num_only", "letter", "cn"})
      if (!number) number = m->named(g);
    std::optional<std::string> title;
    for (const char* g : {"num_title", "letter_title", "cn_title"})
      if (!title) title = m->named(g);
    return {title ? trim(*title) : std::string(), number};
  }
  if (allow_bare_letters) {
    if (auto m = heading_bare().find(t)) return {trim(*m->named("bare_title")), m->named("bare")};
  }
  return {t, std::nullopt};
}

// Knows capitals only and leaves order unchecked; any other character fails the whole string, and
// an empty string gives an empty list, which the caller has to test for.
std::optional<std::vector<uint32_t>> roman_digit_values(std::string_view s) {
  std::vector<uint32_t> out;
  for (char32_t c : decode_utf8(s)) {
    switch (c) {
      case U'C': out.push_back(100); break;
      case U'D': out.push_back(500); break;
      case U'I': out.push_back(1); break;
      case U'L': out.push_back(50); break;
      case U'M': out.push_back(1000); break;
      case U'V': out.push_back(5); break;
      case U'X': out.push_back(10); break;
      default: return std::nullopt;
    }
  }
  return out;
}

// Brings a figure or table label to one spelling: "3A." becomes "3a" and "xiv." becomes "XIV".
// Anything that is neither a short number with an optional letter nor a properly written Roman
// numeral gives nothing.
std::optional<std::string> normalise_number_label(std::string_view s) {
  std::string t = trim(s);
  while (!t.empty() && t.back() == '.') t.pop_back();
  std::string low = lower(t);
  if (number_label().search(low)) return low;
  std::string up = upper_ascii(low);
  auto digits = roman_digit_values(up);
  if (!digits || digits->empty()) return std::nullopt;
  int64_t sum = 0;
  for (size_t i = 0; i < digits->size(); ++i) {
    int64_t v = (*digits)[i];
    // A digit before a larger one is subtracted: XIV is 10 - 1 + 5 = 14.
    if (i + 1 < digits->size() && (*digits)[i + 1] > (*digits)[i]) v = -v;
    sum += v;
  }
  if (sum < 1 || sum > 4294967295LL) return std::nullopt;
  static constexpr std::pair<int64_t, const char*> table[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  // The sum alone would accept malformed numerals, so the value is written out again and compared.
  // IIX adds up to 1 - 1 + 10 = 10, which is written X, so it is refused.
  std::string canon;
  int64_t rest = sum;
  for (auto [v, text] : table) {
    while (rest >= v) {
      canon += text;
      rest -= v;
      if (canon.size() > up.size()) return std::nullopt;  // cannot equal any more
    }
  }
  if (canon != up) return std::nullopt;
  return up;
}

Caption parse_caption(std::string_view text) {
  if (auto m = caption().find(text)) {
    // The pattern can mistake the start of a word for a Roman numeral. In "Figure divides the
    // space" it captures "divid", which the label check refuses, and the whole text is then
    // returned as an unlabelled caption.
    if (auto label = normalise_number_label(m->group(1))) return {trim(m->group(2)), label};
  }
  return {trim(text), std::nullopt};
}

// A number needs white space after it unless a web address follows directly; a symbol needs none.
// At most three digits count as a marker, so a note starting with "2023 data" keeps its full text
// and has no marker.
Footnote parse_footnote(std::string_view text) {
  auto m = footnote_main().find(text);
  if (!m) m = footnote_url().find(text);
  if (!m) return {std::nullopt, trim(text)};
  auto marker = m->named("number");
  if (!marker) marker = m->named("symbol");
  return {marker, m->named("body").value_or("")};
}

ReferenceNumber parse_reference_number(std::string_view text) {
  auto m = reference_number().find(text);
  if (!m) return {std::nullopt, trim(text)};
  // Group 1 is the bracketed form and group 2 the dotted one, so "[12] Smith" and "12. Smith" both
  // give label "12" and text "Smith".
  std::optional<std::string> label = m->has(1) ? m->group(1) : m->group(2);
  return {label, trim(text.substr(m->end()))};
}

bool is_abstract_heading(std::string_view text) {
  std::string k = heading_key(text);
  return k == "abstract" || k == "summary" || k == "摘要";
}

// These three patterns are written in lower case and depend on heading_key for matching. The
// references and unnumbered patterns test only the beginning, so "References and Notes" passes;
// the known-section pattern must cover the whole heading, apart from text after a colon: "Method:
// training" passes and "Methods for training" does not.
bool is_references_heading(std::string_view text) { return references_heading().search(heading_key(text)); }
bool is_known_section_heading(std::string_view text) { return known_section().search(heading_key(text)); }
bool is_unnumbered_heading(std::string_view text) { return unnumbered_heading().search(heading_key(text)); }

// A rough hint only: an ordinary short sentence with two commas also passes, so callers need other
// evidence, such as the line's position, before treating it as authors.
bool looks_like_author_line(std::string_view text) {
  std::string t = trim(text);
  if (char_count(t) > 300 || t.find("://") != std::string::npos) return false;
  if (t.find(" & ") != std::string::npos) return true;
  size_t commas = 0;
  for (char c : t)
    if (c == ',') ++commas;
  if (commas >= 2) return true;
  return t.find("∗") != std::string::npos || t.find("†") != std::string::npos || t.find("‡") != std::string::npos;
}

std::optional<std::string> first_url(std::string_view text) {
  auto m = url().find(text);
  if (!m) return std::nullopt;
  std::string u = m->group(0);
  // The pattern runs up to white space or a quote, so punctuation of the surrounding sentence is
  // caught with the address and is peeled off here.
  while (!u.empty() && (u.back() == ',' || u.back() == '.' || u.back() == ')' || u.back() == ';' || u.back() == ']'))
    u.pop_back();
  return u;
}

// Looks only at the end of the text: "x = y (3a)" gives "3a", while a bracketed number in the
// middle is ignored.
std::optional<std::string> find_equation_number(std::string_view text) {
  auto m = equation_number().find(text);
  if (!m) return std::nullopt;
  return m->group(1);
}

std::optional<std::string> find_arxiv_id(std::string_view text) {
  auto m = arxiv().find(text);
  if (!m) return std::nullopt;
  // Group 1 is set by the "arXiv:" form and group 2 by the abstract-page form. A version suffix
  // such as v2 stays part of the identifier.
  return m->has(1) ? m->group(1) : m->group(2);
}

std::optional<std::string> find_doi(std::string_view text) {
  auto m = doi().find(text);
  if (!m) return std::nullopt;
  std::string d = m->group(1);
  while (!d.empty() && (d.back() == '.' || d.back() == ')')) d.pop_back();
  return d;
}

// Separates a label from the paragraph that continues on the same line. A label with nothing after
// it does not match, since body needs at least one visible character.
std::optional<RunInHeading> split_run_in_heading(std::string_view text) {
  auto m = run_in().find(text);
  if (!m) return std::nullopt;
  return RunInHeading{*m->named("label"), *m->named("body")};
}

// Finds a note mark stuck to a word. A leading mark, as in "3See", is taken without consulting
// footnote_numbers. A trailing one must follow a lower-case letter and be a known footnote number,
// with one exception: a single digit before a full stop. So "results3." passes even if 3 is
// unknown, but "results3," and "results12." need their number in the list.
std::optional<InlineNote> match_inline_note(std::string_view text, const std::vector<std::string>& footnote_numbers) {
  if (note_leading().search(text)) {
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    InlineNote n{InlineNote::Kind::Leading, std::string(text.substr(0, i)), std::string(text.substr(i)), {}, {}};
    return n;
  }
  auto m = note_trailing().find(text);
  if (!m) return std::nullopt;
  std::string mark = m->group(2), after = m->group(3);
  bool known = false;
  for (const auto& f : footnote_numbers)
    if (f == mark) known = true;
  if (!known && !(mark.size() == 1 && after == ".")) return std::nullopt;
  return InlineNote{InlineNote::Kind::Trailing, mark, {}, m->group(1), after};
}

std::optional<DataUri> decode_data_uri(std::string_view uri) {
  size_t comma = uri.find(',');
  // 12 is the length of "data:" (5) plus ";base64" (7), so the subtraction that cuts out the media
  // type below cannot wrap around. At exactly 12 the type is empty.
  if (comma == std::string_view::npos || comma < 12) return std::nullopt;
  std::string_view head = uri.substr(0, comma);
  if (!head.starts_with("data:") || !head.ends_with(";base64")) return std::nullopt;
  std::string mime(head.substr(5, head.size() - 5 - 7));
  auto bytes = base::base64_decode(trim(uri.substr(comma + 1)));
  if (!bytes) return std::nullopt;
  return DataUri{std::move(mime), std::move(*bytes)};
}

// Only caption is escaped; tag_class and tag_text are copied as they are and must already be fit
// for HTML. An empty caption produces no element at all.
std::string render_float_caption(std::string_view tag_class, std::string_view tag_text, std::string_view caption) {
  if (caption.empty()) return {};
  std::string out = "<figcaption class=\"ltx_caption\"><span class=\"ltx_tag ";
  out += tag_class;
  out += "\">";
  out += tag_text;
  out += ": </span>";
  out += html_escape(caption);
  out += "</figcaption>\n";
  return out;
}

// Expects text that has already been escaped, because it is copied through; escaping the result
// instead would destroy the links added here.
std::string render_caption(std::string_view escaped) {
  return url().replace_all(escaped, [](const base::RegexMatch& m) {
    std::string u = m.group(0);
    std::string tail;
    while (!u.empty() && (u.back() == '.' || u.back() == ',' || u.back() == ';')) {
      // Characters are removed from the back and inserted at the front, so the tail keeps its
      // order and follows the link: an address ending in ".;" is linked without them and ".;" is
      // printed after it.
      tail.insert(tail.begin(), u.back());
      u.pop_back();
    }
    return "<a href=\"" + u + "\">" + u + "</a>" + tail;
  });
}

// Reduces a title to its letters and digits in lower case, so spacing and punctuation do not
// affect comparison: "2.1 Related Work" becomes "21relatedwork".
std::string heading_title_key(std::string_view text) {
  std::string out;
  for (char32_t c : decode_utf8(text)) {
    if (!is_alphanumeric(c)) continue;
    icu::UnicodeString u{static_cast<UChar32>(c)};
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
  }
  return out;
}

std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // from_chars stops quietly at the first non-digit, so without this check "12x" would be read as
  // 12. Values too large for 64 bits are caught by ec below, and a lone "+" was refused as empty.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || v > max) return std::nullopt;
  return v;
}

}  // namespace zelto::paper_engine
