// The inline layer: URL macros, URLs in angle brackets, bare URLs, link: and mailto: macros,
// doubled and single code, strong and emphasis markers. A construct is decided from the
// character before the position and the text after it; everything else stays literal.
#include <unicode/uchar.h>

#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/asciidoc/asciidoc.h"

namespace vellith::adoc {
namespace {

bool is_ws(char32_t c) {
  return base::is_unicode_space(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Outside ASCII, letters and characters with a numeric type count, so "é" and "²" are word
// characters. The marker rules use this to leave text such as a_b_c literal.
bool is_word(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

char32_t at(std::string_view s, std::size_t i) { return base::utf8::decode(s, i).code_point; }
std::size_t len_at(std::string_view s, std::size_t i) {
  std::size_t n = base::utf8::decode(s, i).length;
  // At least 1, so that loops stepping by it always advance.
  return n == 0 ? 1 : n;
}

// The character before byte offset i, none at the start.
std::optional<char32_t> before(std::string_view s, std::size_t i) {
  if (i == 0) return std::nullopt;
  // Steps back over UTF-8 continuation bytes to the lead byte of the previous character.
  std::size_t j = i - 1;
  while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
  return at(s, j);
}

// Length of "scheme://" when one of the known schemes starts at i (case-sensitive).
std::size_t url_scheme(std::string_view s, std::size_t i) {
  for (std::string_view p : {"https://", "http://", "file://", "ftp://", "irc://"})
    if (s.substr(i).starts_with(p)) return p.size();
  return 0;
}

bool is_url_boundary(std::optional<char32_t> prev) {
  if (!prev) return true;
  char32_t c = *prev;
  return is_ws(c) || c == '>' || c == '(' || c == ')' || c == '[' || c == ']' || c == ';' || c == '"' || c == '\'';
}

// Index of the first character at or after i for which stop() holds, or the end.
template <class Stop>
std::size_t scan_until(std::string_view s, std::size_t i, Stop stop) {
  while (i < s.size()) {
    if (stop(at(s, i))) return i;
    i += len_at(s, i);
  }
  return s.size();
}

struct Bracket {
  std::string_view content;
  // Offset just past the "]", in the whole string.
  std::size_t end = 0;
};

// The text up to the unescaped "]" after `start`; none for a nested "[", a trailing "\" or no "]".
std::optional<Bracket> read_bracket_text(std::string_view s, std::size_t start) {
  std::size_t i = start;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      // The escaped character is skipped whole, and the backslash stays in the content: `a\]b]`
      // gives `a\]b`, which asciidoc_link_text unescapes later.
      i += 1 + len_at(s, i + 1);
      continue;
    }
    if (c == '[') return std::nullopt;
    if (c == ']') return Bracket{s.substr(start, i - start), i + 1};
    i += len_at(s, i);
  }
  return std::nullopt;
}

enum class Kind : std::uint8_t { code, strong, emphasis, link };

// One recognised construct. `end` is an offset in the whole scanned string, where reading resumes.
// For links, `raw` is the bracket text as written, and `text` is unset when that shows nothing, so
// `display` stands in.
struct Match {
  std::size_t end = 0;
  Kind kind = Kind::code;
  std::string content;  // code, strong, emphasis
  std::string target, display, raw;
  std::optional<std::string> text;
};

Match link(std::size_t end, std::string target, std::string display, std::string_view raw) {
  Match m;
  m.end = end;
  m.kind = Kind::link;
  m.target = std::move(target);
  m.display = std::move(display);
  m.raw = std::string(raw);
  if (!raw.empty()) m.text = asciidoc_link_text(raw);
  return m;
}

// Tests for a construct starting exactly at `pos`, which must be inside the text and at the start
// of a character. The first rule that fits wins, so the order matters: a URL with brackets must
// come before the bare URL, and doubled markers before single ones. A match always ends after
// `pos`, which keeps parse_into moving.
std::optional<Match> scan_asciidoc_inline(std::string_view s, std::size_t pos) {
  const auto prev = before(s, pos);
  const std::size_t n = s.size() - pos;
  const bool boundary = is_url_boundary(prev);
  // 1. URL macro with link text.
  if (std::size_t sch = boundary ? url_scheme(s, pos) : 0) {
    std::size_t t_end = scan_until(s, pos + sch, [](char32_t c) { return is_ws(c) || c == '[' || c == ']'; });
    if (t_end > pos + sch && t_end < s.size() && s[t_end] == '[')
      if (auto b = read_bracket_text(s, t_end + 1)) {
        std::string t(s.substr(pos, t_end - pos));
        return link(b->end, t, t, b->content);
      }
  }
  // 2. URL in angle brackets.
  if (s[pos] == '<')
    if (std::size_t sch = url_scheme(s, pos + 1)) {
      std::size_t t_end = scan_until(
          s, pos + 1 + sch, [](char32_t c) { return is_ws(c) || c == '<' || c == '>' || c == '[' || c == ']'; });
      if (t_end > pos + 1 + sch && t_end < s.size() && s[t_end] == '>') {
        std::string t(s.substr(pos + 1, t_end - pos - 1));
        return link(t_end + 1, t, t, {});
      }
    }
  // 3. Bare URL; trailing punctuation stays text.
  if (std::size_t sch = boundary ? url_scheme(s, pos) : 0) {
    std::size_t t_end =
        scan_until(s, pos + sch, [](char32_t c) { return is_ws(c) || c == '<' || c == '[' || c == ']'; });
    while (t_end > pos + sch && std::string_view(",.?!)").find(s[t_end - 1]) != std::string_view::npos) --t_end;
    if (t_end > pos + sch) {
      std::string t(s.substr(pos, t_end - pos));
      return link(t_end, t, t, {});
    }
  }
  // 4. link: and mailto: macros.
  if (!prev || (!is_word(*prev) && *prev != '\\')) {
    std::size_t prefix = 0;
    bool mailto = false;
    if (n >= 5 && s.substr(pos, 5) == "link:") {
      prefix = 5;
    } else if (n >= 7 && s.substr(pos, 7) == "mailto:") {
      prefix = 7;
      mailto = true;
    }
    std::size_t t0 = pos + prefix;
    if (prefix && t0 < s.size()) {
      char32_t first = at(s, t0);
      // Leaves "link::x[y]" and a macro without a target as text.
      if (first != ':' && first != '[' && !is_ws(first)) {
        std::size_t t_end = scan_until(s, t0, [](char32_t c) { return is_ws(c) || c == '['; });
        if (t_end < s.size() && s[t_end] == '[')
          if (auto b = read_bracket_text(s, t_end + 1)) {
            std::string written(s.substr(t0, t_end - t0));
            // Only the target keeps the scheme: "mailto:desk[]" points to "mailto:desk" and shows
            // "desk".
            return link(b->end, mailto ? "mailto:" + written : written, written, b->content);
          }
      }
    }
  }
  // 5. Doubled markers, never across a line feed.
  if (n >= 2) {
    for (auto [pair, kind] :
         {std::pair<std::string_view, Kind>{"``", Kind::code}, {"**", Kind::strong}, {"__", Kind::emphasis}}) {
      if (s.substr(pos, 2) != pair) continue;
      std::string_view rest = s.substr(pos + 2);
      std::string_view area = rest.substr(0, rest.find('\n'));
      if (!area.empty()) {
        // The search starts after the first character, so the content is never empty: "****" finds
        // no close, while "*****" gives a strong "*".
        std::size_t close = area.find(pair, len_at(area, 0));
        if (close != std::string_view::npos) {
          Match m;
          m.kind = kind;
          m.content = std::string(area.substr(0, close));
          m.end = pos + 2 + close + 2;
          return m;
        }
      }
      // No other pair can fit here, so an unclosed one goes on to the single markers.
      break;
    }
  }
  // 6. Single markers, not after a word character.
  if (!prev || !is_word(*prev)) {
    for (auto [marker, kind] : {std::pair<char, Kind>{'`', Kind::code}, {'*', Kind::strong}, {'_', Kind::emphasis}}) {
      if (s[pos] != marker) continue;
      if (pos + 1 >= s.size()) break;
      char32_t next = at(s, pos + 1);
      if (next == static_cast<char32_t>(marker) || is_ws(next)) break;
      // Only the nearest marker is tried as the close. In "*a *b*" it follows a space, so the
      // first "*" stays literal and the second opens a strong "b".
      std::size_t close = s.find(marker, pos + 1);
      if (close == std::string_view::npos) break;
      auto last = before(s, close);
      if (last && is_ws(*last)) break;
      // A close that runs into a word does not count, so "*a*b" stays literal.
      if (close + 1 < s.size() && is_word(at(s, close + 1))) break;
      Match m;
      m.kind = kind;
      m.content = std::string(s.substr(pos + 1, close - pos - 1));
      m.end = close + 1;
      return m;
    }
  }
  return std::nullopt;
}

void emit(std::vector<InlineRun>& out, std::string_view text, const std::optional<std::string>& link, bool bold,
          bool italic, bool code = false) {
  if (text.empty()) return;
  InlineRun r;
  r.text = std::string(text);
  r.hyperlink = link;
  // Clears both flags for code whatever the caller passes, which keeps the rule stated for
  // InlineRun.
  r.bold = code ? false : bold;
  r.italic = code ? false : italic;
  r.code = code;
  out.push_back(std::move(r));
}

// Appends the runs of `s` in order, with `start` marking where the pending literal text begins.
// Nested content is parsed again with the outer formatting: "a *b _c_*" gives plain "a ", bold "b
// " and bold italic "c". The recursion ends because the content is always shorter than its match.
void parse_into(std::vector<InlineRun>& out, std::string_view s, bool bold, bool italic,
                const std::optional<std::string>& link) {
  std::size_t start = 0, p = 0;
  while (p < s.size()) {
    auto m = scan_asciidoc_inline(s, p);
    if (!m) {
      p += len_at(s, p);
      continue;
    }
    if (start < p) emit(out, s.substr(start, p - start), link, bold, italic);
    switch (m->kind) {
      // Code content is not parsed again, so markers inside it stay literal.
      case Kind::code: emit(out, m->content, link, false, false, true); break;
      case Kind::strong: parse_into(out, m->content, true, italic, link); break;
      case Kind::emphasis: parse_into(out, m->content, bold, true, link); break;
      case Kind::link:
        if (link) {
          emit(out, s.substr(p, m->end - p), link, bold, italic);  // links never nest
        } else if (!m->text) {
          emit(out, m->display, m->target, bold, italic);
          if (!m->raw.empty() && base::trim_unicode_space(m->raw).empty())
            emit(out, m->raw, std::nullopt, bold, italic);
        } else {
          parse_into(out, *m->text, bold, italic, m->target);
        }
        break;
    }
    start = p = m->end;
  }
  if (start < s.size()) emit(out, s.substr(start), link, bold, italic);
}

}  // namespace

// Unescapes brackets first, then looks for attributes only if there is a "=". So "A, B" stays
// whole, "Docs,window=_blank" gives "Docs", "role=x" gives none, and a quoted first part may hold
// commas.
std::optional<std::string> asciidoc_link_text(std::string_view raw) {
  static const base::Regex escaped_bracket = base::Regex::builtin(R"re(\\([\[\]]))re");
  static const base::Regex quoted_first = base::Regex::builtin(R"re(^\s*"((?:[^"\\]|\\.)*)"\s*(?:,|$))re");
  static const base::Regex named_attribute = base::Regex::builtin(R"re(^[A-Za-z_][\w-]*\s*=)re");
  std::string t = escaped_bracket.replace_all(raw, [](const base::RegexMatch& m) { return m.group(1); });
  if (t.find('=') != std::string::npos) {
    if (auto q = quoted_first.find(t)) {
      std::string content;
      std::string_view c = q->view(1);
      for (std::size_t i = 0; i < c.size(); ++i) {
        // Drops only a backslash that stands before a quote; others stay.
        if (c[i] == '\\' && i + 1 < c.size() && c[i + 1] == '"') continue;
        content += c[i];
      }
      t = std::move(content);
    } else {
      std::string first(base::trim_unicode_space(std::string_view(t).substr(0, t.find(','))));
      t = named_attribute.search(first) ? std::string() : std::move(first);
    }
  }
  // One trailing "^" is not shown, so a text of "^" alone counts as none.
  if (!t.empty() && t.back() == '^') t.pop_back();
  if (base::trim_unicode_space(t).empty()) return std::nullopt;
  return t;
}

// The given formatting and link apply to the whole text. Empty text gives no runs.
std::vector<InlineRun> parse_asciidoc_inline(std::string_view text, bool bold, bool italic,
                                             const std::optional<std::string>& link) {
  std::vector<InlineRun> out;
  parse_into(out, text, bold, italic, link);
  return out;
}

}  // namespace vellith::adoc
