// The formula tokenizer: cuts one formula into token texts for the tree builder.
#include <array>

#include "base/utf8.h"
#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

using Chars = std::vector<char32_t>;

// Cuts a formula into the token strings that the tree builder consumes. tokenize_formula decodes
// the text to code points and moves one index through them, trying the special forms of a
// backslash before the plain control word. Scanner answers bounded look-ahead questions, and
// nearly every match passes through finish_one or finish_batch, which normalise tokens, replace
// known \math forms by symbol references, or reject the formula. parse_formula then hands the
// finished list to the parser.
bool is_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Wider than the ASCII whitespace test in the main loop: it also covers the Unicode spaces and
// 0x1C to 0x1F. The look-ahead after commands and numbers uses this set.
bool is_formula_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control_symbol_char(char32_t c) {
  switch (c) {
    case '\\':
    case '[':
    case ']':
    case '{':
    case '}':
    case '!':
    case ',':
    case ':':
    case '>':
    case ';':
    case '|':
    case '_':
    case '%':
    case '#':
    case '$':
    case '&': return true;
    default: return false;
  }
}

// Each unit must be exactly two ASCII characters, because unit_at returns i + 2 and is_unit_suffix
// compares the last two bytes.
constexpr std::string_view kUnits[] = {"in", "mm", "cm", "pt", "em", "ex", "pc", "bp", "dd", "cc", "sp", "mu"};

// Names are stored without the backslash. "tag*" can match only because tokenize_formula adds the
// star itself, since letters_end stops before it.
constexpr std::string_view kVerbatimCommands[] = {"tag",    "tag*",   "text",   "textbf", "textit",     "textmd",
                                                  "textrm", "textsf", "texttt", "textup", "textnormal", "textcolor",
                                                  "mbox",   "hbox",   "fbox",   "emph",   "href",       "clap",
                                                  "llap",   "rlap",   "class",  "color",  "style",      "underbar"};

// Tested as prefixes of what follows "\math", to keep these commands out of the styled-letter
// form.
constexpr std::string_view kClassSuffixes[] = {"ring", "bin", "close", "inner", "op",
                                               "open", "ord", "punct", "rel",   "strut"};

// Compared as whole tokens, backslash included. These commands skip the symbol lookup in
// finish_one and finish_batch.
constexpr std::string_view kMathClassCommands[] = {"\\mathop",    "\\mathbin",   "\\mathord",   "\\mathrel",
                                                   "\\mathring",  "\\mathopen",  "\\mathclose", "\\mathinner",
                                                   "\\mathpunct", "\\mathstrut", "\\mathchoice"};

constexpr SortedNames kVerbatimCommandSet(kVerbatimCommands);

template <std::size_t N>
bool among(std::string_view s, const std::string_view (&list)[N]) {
  for (std::string_view x : list)
    if (x == s) return true;
  return false;
}

// Holds a reference to the code points, so the vector must outlive the scanner and keep its size.
// at, digit and word_at return false past the end, which lets callers probe ahead without checking
// bounds first.
struct Scanner {
  const Chars& c;
  std::size_t n;

  bool at(std::size_t i, char32_t ch) const { return i < n && c[i] == ch; }
  bool digit(std::size_t i) const { return i < n && is_decimal_digit(c[i]); }
  // True when the ASCII text `word` stands at position i.
  bool word_at(std::size_t i, std::string_view word) const {
    if (i + word.size() > n) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if (c[i + k] != static_cast<unsigned char>(word[k])) return false;
    return true;
  }
  std::size_t skip_spaces(std::size_t i) const {
    while (i < n && is_formula_space(c[i])) ++i;
    return i;
  }
  std::size_t letters_end(std::size_t i) const {
    while (i < n && is_letter(c[i])) ++i;
    return i;
  }
  std::size_t digits_end(std::size_t i) const {
    while (i < n && is_decimal_digit(c[i])) ++i;
    return i;
  }
  // The digit run from i, extended over "." and its digits when a digit follows the point.
  std::size_t number_end(std::size_t i) const {
    std::size_t j = digits_end(i);
    if (at(j, '.') && digit(j + 1)) j = digits_end(j + 1);
    return j;
  }
  // to is clamped to the input length, and an empty or reversed range gives an empty string.
  std::string text(std::size_t from, std::size_t to) const {
    std::string out;
    if (to > n) to = n;
    if (from < to) out.reserve(to - from);
    for (std::size_t k = from; k < to; ++k) {
      if (c[k] < 0x80)
        out += static_cast<char>(c[k]);
      else
        base::utf8::append(out, c[k]);
    }
    return out;
  }
  // Returns the position just after the unit, not the unit itself.
  std::optional<std::size_t> unit_at(std::size_t i) const {
    for (std::string_view u : kUnits)
      if (word_at(i, u)) return i + 2;
    return std::nullopt;
  }
};

bool is_unit_suffix(std::string_view t) {
  if (t.size() < 2) return false;
  return among(t.substr(t.size() - 2), kUnits);
}

// Removes only U+0020; tabs and other spaces stay in the token.
std::string without_spaces(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char ch : t)
    if (ch != ' ') out += ch;
  return out;
}

// Appends one token of a batch as the tree builder reads it; false at a comment, which ends the
// batch.
bool push_batch_token(std::string& t, std::vector<std::string>& out) {
  if (!t.empty() && t.front() == '%') return false;
  // Empty tokens are kept, so \text{} still yields "\text" followed by an empty argument.
  if (t.size() <= 1) {
    out.push_back(std::move(t));
  } else if (starts_with_decimal_digit(t) && is_unit_suffix(t)) {
    out.push_back(without_spaces(t));
  } else if ((t.size() >= 6 && t.starts_with("\\begin")) || (t.size() >= 4 && t.starts_with("\\end")) ||
             (t.size() >= 13 && t.starts_with("\\operatorname"))) {
    out.push_back(without_spaces(t));
  } else {
    out.push_back(std::move(t));
  }
  return true;
}

// Batch post-processing; false when the formula is rejected.
bool finish_batch(std::vector<std::string> batch, std::vector<std::string>& out) {
  // first refers into batch, so it must not be read once the loop at the end has started moving
  // the strings out.
  if (batch.empty()) return true;
  const std::string& first = batch.front();
  if (first.size() >= 5 && first.starts_with("\\verb")) return false;
  if (first.size() >= 5 && first.starts_with("\\math") && !among(std::string_view(first), kMathClassCommands)) {
    // The lookup key is the whole form: "\mathbb", "{", "R", "}" is looked up as "\mathbb{R}". A
    // hit replaces all four tokens by one symbol reference; a miss passes them on separately.
    std::string joined;
    for (const std::string& t : batch) joined += t;
    if (auto code = lookup_symbol(joined)) {
      out.push_back(symbol_reference(*code));
      return true;
    }
  }
  for (std::string& t : batch)
    if (!push_batch_token(t, out)) break;
  return true;
}

// finish_batch for a batch of one token, without building the batch.
bool finish_one(std::string t, std::vector<std::string>& out) {
  if (t.size() >= 5 && t.starts_with("\\verb")) return false;
  if (t.size() >= 5 && t.starts_with("\\math") && !among(std::string_view(t), kMathClassCommands)) {
    if (auto code = lookup_symbol(t)) {
      out.push_back(symbol_reference(*code));
      return true;
    }
  }
  // The result can be ignored: false would only stop later tokens of a batch, and here there are
  // none.
  push_batch_token(t, out);
  return true;
}

}  // namespace

// Every branch that matches moves i forward and continues, while a form that does not fit falls
// through to the next one. The order of the branches is therefore part of the grammar.
Result<std::vector<std::string>> tokenize_formula(std::string_view formula) {
  Chars chars;
  // The size is in bytes, which is room enough for one code point per byte.
  chars.reserve(formula.size());
  base::utf8::for_each_code_point(formula, [&](char32_t cp, std::size_t, std::size_t) { chars.push_back(cp); });
  const Scanner s{chars, chars.size()};
  const std::size_t n = chars.size();
  std::vector<std::string> out;
  std::size_t i = 0;
  auto batch = [&](std::vector<std::string> b) { return finish_batch(std::move(b), out); };
  auto one = [&](std::string t) { return finish_one(std::move(t), out); };
  while (i < n) {
    const char32_t ch = chars[i];
    // Comment to the end of the line.
    if (ch == '%' && i + 1 < n && chars[i + 1] != '\n') {
      while (i < n && chars[i] != '\n') ++i;
      // i rests on the newline, which the whitespace branch then skips.
      continue;
    }
    if (is_letter(ch)) {
      if (!one(s.text(i, i + 1))) return fail_named("IndexError");
      ++i;
      continue;
    }
    // A script takes just one bare digit: "x^12" becomes "x", "^", "1", "2". Without this branch
    // the number branch would read "12" as a single token.
    if ((ch == '^' || ch == '_') && s.digit(i + 1)) {
      if (!batch({s.text(i, i + 1), s.text(i + 1, i + 2)})) return fail_named("IndexError");
      i += 2;
      continue;
    }
    // A minus sign joins the number only when a unit follows. "-3em" is one token, but "-3x" falls
    // through and gives "-", "3", "x".
    if (ch == '-' || is_decimal_digit(ch)) {
      const std::size_t start = ch == '-' ? i + 1 : i;
      if (s.digit(start)) {
        const std::size_t j = s.skip_spaces(s.number_end(start));
        if (auto end = s.unit_at(j)) {
          if (!one(s.text(i, *end))) return fail_named("IndexError");
          i = *end;
          continue;
        }
      }
    }
    if (is_decimal_digit(ch)) {
      const std::size_t j = s.number_end(i);
      if (!one(s.text(i, j))) return fail_named("IndexError");
      i = j;
      continue;
    }
    if ((ch >= 0x09 && ch <= 0x0D) || ch == 0x20) {
      ++i;
      continue;
    }
    // The point takes any digits after it, so ".5" is one token and "..." is three. In "1.2.3"
    // number_end stops after "1.2", and ".3" is read here.
    if (ch == '.') {
      const std::size_t j = s.digits_end(i + 1);
      if (!one(s.text(i, j))) return fail_named("IndexError");
      i = j;
      continue;
    }
    if (ch == '\\') {
      const std::size_t j = i + 1;
      // Control symbol.
      if (j < n && (is_control_symbol_char(chars[j]) || is_formula_space(chars[j]))) {
        // A backslash before a space character is a token too, with the space kept in it.
        if (!one(s.text(i, j + 1))) return fail_named("IndexError");
        i = j + 1;
        continue;
      }
      // \begin{name} and \end{name} as one token.
      {
        // npos means neither word matched. If the brace, the letters or the closing brace are not
        // found, the control word branch emits the command alone. In "\begin {cases}" the space is
        // inside the token and push_batch_token removes it.
        std::size_t k = std::string::npos;
        if (s.word_at(j, "begin"))
          k = j + 5;
        else if (s.word_at(j, "end"))
          k = j + 3;
        if (k != std::string::npos) {
          k = s.skip_spaces(k);
          if (s.at(k, '{')) {
            const std::size_t le = s.letters_end(k + 1);
            if (le > k + 1) {
              std::size_t e = le;
              if (s.at(e, '*')) ++e;
              if (s.at(e, '}')) {
                if (!one(s.text(i, e + 1))) return fail_named("IndexError");
                i = e + 1;
                continue;
              }
            }
          }
        }
      }
      // \operatorname{...} as one token.
      if (s.word_at(j, "operatorname")) {
        // 12 and 10 are the lengths of "operatorname" and "withlimits". "\operatorname*{arg max}"
        // is taken whole and leaves push_batch_token as "\operatorname*{argmax}". Empty braces, or
        // a character other than a letter, star or space, make it fall through.
        std::size_t k = j + 12;
        if (s.word_at(k, "withlimits"))
          k += 10;
        else if (s.at(k, '*'))
          ++k;
        k = s.skip_spaces(k);
        if (s.at(k, '{')) {
          std::size_t e = k + 1;
          while (e < n && (is_letter(chars[e]) || chars[e] == '*' || is_formula_space(chars[e]))) ++e;
          if (e > k + 1 && s.at(e, '}')) {
            if (!one(s.text(i, e + 1))) return fail_named("IndexError");
            i = e + 1;
            continue;
          }
        }
      }
      // Commands whose first braced argument is raw text.
      {
        const std::size_t le = s.letters_end(j);
        std::string name = s.text(j, le);
        std::size_t after = le;
        if (name == "tag" && s.at(le, '*')) {
          name = "tag*";
          after = le + 1;
        }
        if (kVerbatimCommandSet.contains(name)) {
          const std::size_t k = s.skip_spaces(after);
          if (s.at(k, '{')) {
            // The first "}" ends the argument; nested braces are not counted. "\text{a b}" gives
            // "\text" and "a b" with its space kept. If no "}" follows, the command is read as an
            // ordinary control word.
            std::size_t close = k + 1;
            while (close < n && chars[close] != '}') ++close;
            if (close < n) {
              if (!batch({"\\" + name, s.text(k + 1, close)})) return fail_named("IndexError");
              i = close + 1;
              continue;
            }
          }
        }
      }
      // \frac with bare digits: \frac12.
      {
        // Each argument is one character, so "\frac12" gives "\frac", "1", "2" where the number
        // branch would have produced "12". In "\frac1x" only the "1" is taken and x is scanned
        // next. f marks where "frac" starts, after an optional c, d or t.
        std::size_t f = std::string::npos;
        if (s.word_at(j, "frac"))
          f = j;
        else if (j < n && (chars[j] == 'c' || chars[j] == 'd' || chars[j] == 't') && s.word_at(j + 1, "frac"))
          f = j + 1;
        if (f != std::string::npos) {
          const std::size_t cmd_end = f + 4;
          std::size_t k = s.skip_spaces(cmd_end);
          auto digit_or_point = [&](std::size_t p) { return p < n && (chars[p] == '.' || is_decimal_digit(chars[p])); };
          if (digit_or_point(k)) {
            std::vector<std::string> b = {s.text(i, cmd_end), s.text(k, k + 1)};
            std::size_t next = k + 1;
            const std::size_t third = s.skip_spaces(next);
            if (digit_or_point(third)) {
              b.push_back(s.text(third, third + 1));
              next = third + 1;
            }
            if (!batch(std::move(b))) return fail_named("IndexError");
            i = next;
            continue;
          }
        }
      }
      // \verb|text| (no post-processing).
      if (s.word_at(j, "verb") && j + 4 < n && chars[j + 4] != '\n') {
        const char32_t delim = chars[j + 4];
        std::size_t e = j + 5;
        while (e < n && chars[e] != delim && chars[e] != '\n') ++e;
        if (e < n && chars[e] == delim) {
          // Written straight to out because finish_one and finish_batch reject a first token that
          // starts with "\verb".
          out.push_back("\\verb");
          out.push_back(s.text(j + 5, e));
          i = e + 1;
          continue;
        }
      }
      // Styled letter: \mathbb{R}.
      if (s.word_at(j, "math")) {
        // Accepts exactly one letter between the braces. For "\mathbb{R}" at i = 0, m is 5, e is 7
        // and scanning resumes at 10. "\mathbb{AB}" fails the test for "}" at e + 2 and is split
        // into ordinary tokens.
        const std::size_t m = j + 4;
        bool suffix = false;
        for (std::string_view x : kClassSuffixes)
          if (s.word_at(m, x)) suffix = true;
        std::size_t e = m;
        while (e < n && chars[e] >= 'a' && chars[e] <= 'z') ++e;
        if (!suffix && e > m && s.at(e, '{') && e + 1 < n && is_letter(chars[e + 1]) && s.at(e + 2, '}')) {
          if (!batch({s.text(i, e), "{", s.text(e + 1, e + 2), "}"})) return fail_named("IndexError");
          i = e + 3;
          continue;
        }
      }
      // Control word.
      const std::size_t le = s.letters_end(j);
      if (le > j) {
        // An unclosed "\verb|x" arrives here as the token "\verb" and is rejected with the
        // IndexError. The other calls in this loop pass texts that do not begin with "\verb".
        if (!one(s.text(i, le))) return fail_named("IndexError");
        i = le;
        continue;
      }
      // The backslash is followed by something no form accepts, such as a digit, or by the end of
      // input. It becomes a token by itself and the next character is scanned afresh.
      if (!one("\\")) return fail_named("IndexError");
      i = j;
      continue;
    }
    if (is_formula_space(ch)) {
      ++i;
      continue;
    }
    // A "%" at the end of the input or directly before a newline gets past the comment test above
    // and reaches this call, where push_batch_token drops it.
    if (!one(s.text(i, i + 1))) return fail_named("IndexError");
    ++i;
  }
  return out;
}

// A tokenizer error is returned before any parsing starts. The token list is moved into the
// source, so tokens must not be read after that.
Result<Nodes> parse_formula(std::string_view formula, bool display, FormulaMacroTable& macros) {
  auto tokens = tokenize_formula(formula);
  if (!tokens) return std::unexpected(tokens.error());
  TokenSource source(std::move(*tokens));
  ParseContext ctx{1, macros};
  return parse_latex_math(ctx, source, nullptr, 0, display, 0);
}

}  // namespace vellith::mathml
