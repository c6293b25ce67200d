/*
 * Reads the numbering style off the start of a heading text, then settles doubtful cases with
 * evidence from the whole document. classify_numbering handles one text and tries keyword, section
 * sign, dotted, arabic and letter forms in that order, so the first form that fits wins. The two
 * passes over the document then edit the infos in place: one relies on the token and the ambiguous
 * flag left by classification, the other pairs texts and infos by index. Neither pass needs the
 * other's results.
 */
#include "vellith-pdf/order/numbering_styles.h"

#include <charconv>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::order {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Malformed UTF-8 and positions past the end count as no space.
bool space_at(std::string_view s, size_t pos) {
  if (pos >= s.size()) return false;
  auto d = base::utf8::decode(s, pos);
  return d.valid && base::is_unicode_space(d.code_point);
}

size_t digits_end(std::string_view s, size_t pos) {
  while (pos < s.size() && digit(s[pos])) ++pos;
  return pos;
}

NumberingInfo numbered(std::string style, size_t depth = 1) {
  NumberingInfo n;
  n.numbered = true;
  n.style = std::move(style);
  n.depth = depth;
  return n;
}

// A value too large for 64 bits gives none, just like a text without leading digits; "12abc" gives
// 12.
std::optional<uint64_t> leading_value(std::string_view t) {
  const size_t e = digits_end(t, 0);
  if (e == 0) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + e, v);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

bool is_number_terminator(std::string_view rest) {
  if (rest.empty()) return false;
  if (rest[0] == ')' || rest[0] == ']') return true;
  size_t n = 0;
  if (rest[0] == '-' || rest[0] == ':')
    n = 1;
  else if (rest.starts_with("\xE2\x80\x93") || rest.starts_with("\xE2\x80\x94"))
    n = 3;
  else
    return false;
  // A dash inside a token does not end the number: for "-2" the byte after the dash is a digit, so
  // "1-2" is refused.
  return n == rest.size() || space_at(rest, n);
}

NumberingInfo classify_numbering(std::string_view text, const NumberingLexicon& lexicon) {
  const std::string_view t = base::trim_unicode_space(text);
  if (t.empty()) return {};
  if (auto family = parse_numbering_token(lexicon, t)) return numbered(std::string(*family));
  if (t.starts_with("\xC2\xA7")) {
    std::string_view s = t;
    while (s.starts_with("\xC2\xA7")) s.remove_prefix(2);
    s = base::trim_unicode_space_start(s);
    if (!s.empty() && digit(s[0])) return numbered("article");
  }
  std::string_view u = t;
  if (u.starts_with("(")) u = base::trim_unicode_space_start(u.substr(1));
  // Dotted: "2.3.1", "1.2.".
  {
    // A dot counts only when a digit follows. "2.3.1 Results" ends with three components at byte
    // 5, while "1.2." stops at two with its last dot left in the remainder.
    size_t pos = digits_end(u, 0), components = pos > 0 ? 1 : 0;
    while (components > 0 && pos + 1 < u.size() && u[pos] == '.' && digit(u[pos + 1])) {
      pos = digits_end(u, pos + 1);
      ++components;
    }
    if (components >= 2) {
      const std::string_view after = u.substr(pos);
      if (after.empty() || after[0] == '.' || space_at(u, pos) || after[0] == ')' || after[0] == ']' ||
          is_number_terminator(after))
        return numbered("dotted", components);
    }
  }
  // Arabic: "3. Methods", "3.Results", "(4) Data", "5) Notes".
  if (const size_t e = digits_end(u, 0); e > 0) {
    const std::string_view r = base::trim_unicode_space_start(u.substr(e));
    // The digit test after the dot keeps a text such as "1.2abc", which the dotted branch refused,
    // from passing as arabic 1.
    if (r == "." || (r.size() >= 2 && r[0] == '.' && !digit(r[1])) || is_number_terminator(r))
      return numbered("arabic");
  }
  // Letters: "B. Proofs", "ii) Setup", "IV. Discussion".
  size_t e = 0;
  while (e < u.size() && letter(u[e])) ++e;
  if (e == 0) return {};
  const std::string_view run = u.substr(0, e);
  const std::string_view r = base::trim_unicode_space_start(u.substr(e));
  if (!(r.starts_with(".") || is_number_terminator(r))) return {};
  bool upper = true;
  for (char c : run) upper = upper && c >= 'A' && c <= 'Z';
  NumberingInfo n;
  if (run.size() == 1) {
    // Roman is only provisional here; the flag leaves the decision to resolve_ambiguous_numbering.
    if (std::string_view("IVXLCDMivxlcdm").find(run[0]) != std::string_view::npos) {
      n = numbered(upper ? "roman_u" : "roman_l");
      n.ambiguous = true;
    } else {
      n = numbered(upper ? "alpha_u" : "alpha_l");
    }
  } else if (is_valid_roman(run)) {
    n = numbered(upper ? "roman_u" : "roman_l");
  } else {
    return {};
  }
  n.token = std::string(run);
  return n;
}

void resolve_ambiguous_numbering(std::vector<NumberingInfo>& infos) {
  // Ambiguous entries are no evidence, so lone letters cannot vouch for each other. All four
  // answers are taken before the loop below changes an entry.
  auto present = [&](std::string_view style) {
    for (const auto& i : infos)
      if (i.numbered && !i.ambiguous && i.style == style) return true;
    return false;
  };
  const bool roman_u = present("roman_u"), alpha_u = present("alpha_u");
  const bool roman_l = present("roman_l"), alpha_l = present("alpha_l");
  for (auto& i : infos) {
    if (!i.ambiguous) continue;
    const char c = i.token && !i.token->empty() ? (*i.token)[0] : 'I';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool R = upper ? roman_u : roman_l, A = upper ? alpha_u : alpha_l;
    bool roman;
    // A style found alone in this case wins. With both or neither present, "I" becomes Roman and
    // other letters alphabetic, so a lone "C." turns into alpha_u.
    if (R != A)
      roman = R;
    else
      roman = c == 'I' || c == 'i';
    i.style = std::string(roman ? "roman_" : "alpha_") + (upper ? "u" : "l");
    i.ambiguous = false;
  }
}

void number_bare_sequences(std::span<const std::string> texts, std::vector<NumberingInfo>& infos) {
  std::vector<size_t> run;
  // Zero means that no sequence is open; whenever it is not zero, run holds at least one index.
  uint64_t last = 0;
  for (size_t k = 0; k < infos.size() && k < texts.size(); ++k) {
    std::string_view t = base::trim_unicode_space(texts[k]);
    std::optional<uint64_t> value;
    if (!infos[k].numbered) {
      const size_t e = digits_end(t, 0);
      // A bare number needs white space and more text after it, so a heading that is just "2023"
      // takes no part.
      if (e > 0 && space_at(t, e) && base::has_non_space(t.substr(e))) value = leading_value(t);
    } else if (infos[k].style == "arabic") {
      if (t.starts_with("(")) t = base::trim_unicode_space_start(t.substr(1));
      value = leading_value(t);
    }
    // Headings without a value are passed over and do not break the count.
    if (!value) continue;
    if (*value == 1) {
      run = {k};
      last = 1;
    } else if (last != 0 && *value == last + 1) {
      // A 1 is marked only once its 2 turns up, hence the look back at the previous member. A
      // solitary "1 Introduction" stays unnumbered.
      for (size_t m : {run.back(), k})
        if (!infos[m].numbered) infos[m] = numbered("arabic");
      run.push_back(k);
      last = *value;
    } else {
      // A gap closes the sequence: after 1, 2, 4 nothing counts until the next 1.
      run.clear();
      last = 0;
    }
  }
}

}  // namespace vellith::pdf::order
