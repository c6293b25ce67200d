/*
 * Recognises headings such as "Section 12" or "Part IV" and reports which family of numbering they
 * belong to. The lexicon is built first, from the built-in phrases, the configured ones and the
 * number words, with longer phrases in front. Both lookups walk it in that order through the same
 * word matcher, which does not check what follows the phrase; each lookup adds its own boundary
 * test. One returns the family when the text after the keyword looks like a number or a bare
 * heading, the other returns how many bytes the keyword and its number take up.
 */
#include "vellith-pdf/order/numbering_lexicon.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <regex>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::order {

namespace {

// The first cell of a row is the family and the others are its phrases. Short rows are filled up
// with empty views, which end the loop in numbering_lexicon.
constexpr std::string_view kBuiltinFamilies[][8] = {
    {"part", "part", "title", "book"},
    {"chapter", "chapter"},
    {"division", "division"},
    {"subdivision", "subdivision"},
    {"article", "article", "section", "clause", "schedule", "annex", "appendix", "rule"},
};

constexpr std::string_view kNumberWords =
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen "
    "eighteen nineteen twenty thirty forty fifty sixty seventy eighty ninety first second third fourth fifth "
    "sixth seventh eighth ninth tenth eleventh twelfth thirteenth fourteenth fifteenth sixteenth seventeenth "
    "eighteenth nineteenth twentieth";

// Composed and decomposed accents become equal after this. If ICU fails, the text is used as it
// came.
std::string nfc(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return std::string(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  icu::UnicodeString out = n->normalize(u, err);
  if (U_FAILURE(err)) return std::string(s);
  std::string r;
  out.toUTF8String(r);
  return r;
}

std::string lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  // The root locale keeps the result independent of the machine's language; under Turkish rules
  // "I" would not become "i".
  u.toLower(icu::Locale::getRoot());
  std::string r;
  u.toUTF8String(r);
  return r;
}

// The character at `pos` and its byte length (0 at the end).
std::pair<char32_t, size_t> char_at(std::string_view s, size_t pos) {
  if (pos >= s.size()) return {0, 0};
  auto d = base::utf8::decode(s, pos);
  // Before the end the length is at least 1 even for malformed bytes, so every loop that advances
  // by it finishes.
  return {d.valid ? d.code_point : U'\uFFFD', d.length ? d.length : 1};
}

bool numeric(char32_t c) {
  if (c >= '0' && c <= '9') return true;
  const int8_t t = u_charType(UChar32(c));
  // Besides decimal digits this takes in characters such as the Roman numeral sign Ⅳ and the
  // circled ②.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool alphanumeric(char32_t c) { return numeric(c) || u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC); }
bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

size_t char_count(std::string_view s) { return base::utf8::count_code_points(s); }

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::vector<std::string> split_space(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t at = 0; at < s.size();) {
    auto [c, n] = char_at(s, at);
    if (base::is_unicode_space(c)) {
      // A moved-from string has no specified content, so it is cleared before the next word. Runs
      // of spaces give no empty words.
      if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
    } else {
      cur.append(s.substr(at, n));
    }
    at += n;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// One shared copy per configured family word for the life of the process.
std::string_view registered_family(const std::string& word) {
  // Built-in names are returned as views of the literals and need no copy.
  for (const auto& row : kBuiltinFamilies)
    if (row[0] == word) return row[0];
  static std::mutex mu;
  static std::set<std::string> words;
  std::lock_guard lock(mu);
  // A set never moves its elements and nothing is erased here, so the view stays valid for every
  // lexicon that stores it.
  return *words.insert(word).first;
}

size_t skip_space(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    auto [c, n] = char_at(s, pos);
    if (!base::is_unicode_space(c)) break;
    pos += n;
  }
  return pos;
}

}  // namespace

bool is_valid_roman(std::string_view text) {
  // Every part of the pattern below is optional, so it would match an empty text.
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  // "XIV" and "iv" match, "IIII" and "IC" do not. The expression is compiled once.
  static const std::regex roman("M{0,4}(CM|CD|D?C{0,3})(XC|XL|L?X{0,3})(IX|IV|V?I{0,3})", std::regex::icase);
  return std::regex_match(text.begin(), text.end(), roman);
}

NumberingLexicon numbering_lexicon(const std::map<std::string, std::vector<std::string>>& keywords,
                                   const std::vector<std::string>& number_words) {
  std::vector<std::string> keys;
  std::map<std::string, std::pair<std::vector<std::string>, std::string_view>> by_key;
  auto add = [&](std::string_view phrase, std::string_view family) {
    std::vector<std::string> words = split_space(nfc(phrase));
    if (words.empty()) return;
    std::string key = lower(nfc(joined(words)));
    // The key ignores case and spacing. A phrase added again keeps its place in keys but takes the
    // new words and family, so configuration can move a built-in phrase such as "schedule" to
    // another family.
    if (!by_key.contains(key)) keys.push_back(key);
    by_key[key] = {std::move(words), family};
  };
  for (const auto& row : kBuiltinFamilies)
    for (size_t k = 1; k < std::size(row) && !row[k].empty(); ++k) add(row[k], row[0]);
  for (const auto& [family, phrases] : keywords) {
    const std::string_view f = registered_family(family);
    for (const auto& p : phrases) add(p, f);
  }
  NumberingLexicon lex;
  for (const auto& key : keys) {
    const auto& [words, family] = by_key[key];
    const std::string j = joined(words);
    // The length counts code points of the joined phrase, not bytes, so accented phrases are not
    // sorted as longer than they look.
    lex.entries.push_back({words, family, char_count(j), !j.empty() && j.back() == '.'});
  }
  // A longer phrase has to be tried before a shorter one that begins it: with "part a" configured,
  // "Part A 3" must not stop at "part". Equal lengths keep the order in which they were added.
  std::stable_sort(lex.entries.begin(), lex.entries.end(),
                   [](const KeywordEntry& a, const KeywordEntry& b) { return a.length > b.length; });
  for (const auto& w : split_space(kNumberWords)) lex.number_words.insert(w);
  // Normalised and lower-cased like the token they are compared with in parse_numbering_token.
  for (const auto& w : number_words) lex.number_words.insert(lower(nfc(w)));
  return lex;
}

std::pair<bool, size_t> match_keyword_words(const std::vector<std::string>& words, std::string_view text) {
  size_t pos = 0;
  for (size_t w = 0; w < words.size(); ++w) {
    if (w > 0) {
      const size_t after = skip_space(text, pos);
      // No space between two words of the phrase means no match, while any run of Unicode spaces
      // will do.
      if (after == pos) return {false, 0};
      pos = after;
    }
    const std::string_view word = words[w];
    for (size_t at = 0; at < word.size();) {
      auto [wc, wn] = char_at(word, at);
      auto [tc, tn] = char_at(text, pos);
      if (!tn) return {false, 0};
      // Characters are compared one to one, and lower-casing is done only when they differ. The
      // returned position is a byte offset in text, just past the last matched character.
      if (wc != tc && lower(word.substr(at, wn)) != lower(text.substr(pos, tn))) return {false, 0};
      at += wn, pos += tn;
    }
  }
  return {true, pos};
}

std::optional<std::string_view> parse_numbering_token(const NumberingLexicon& lexicon, std::string_view text) {
  // The copy lives only for this call; what is returned is the entry's family, never a view into
  // it.
  const std::string s = nfc(text);
  const KeywordEntry* entry = nullptr;
  size_t end = 0;
  for (const auto& e : lexicon.entries) {
    auto [m, at] = match_keyword_words(e.words, s);
    if (!m) continue;
    auto [c, n] = char_at(s, at);
    // "Party" fails here because "y" follows "part", and the search goes on with shorter phrases.
    // A phrase that ends in a full stop needs no boundary, so "art." also accepts "Art.5".
    if (e.ends_with_full_stop || !n || base::is_unicode_space(c) || c == '-' || c == '.' || c == ':' || c == 0x2013 ||
        c == 0x2014) {
      entry = &e;
      end = at;
      break;
    }
  }
  if (!entry) return std::nullopt;
  const std::string_view rest = std::string_view(s).substr(end);
  const bool rest_spaced = !rest.empty() && base::is_unicode_space(char_at(rest, 0).first);
  // A number may follow after a space or directly after the phrase's own full stop: "Section 5"
  // and "Art.5" are separated, "Section-5" is not.
  const bool separated = rest_spaced || (end > 0 && s[end - 1] == '.');
  const std::string_view f = base::trim_unicode_space_start(rest);
  size_t token_end = 0;
  while (token_end < f.size()) {
    auto [c, n] = char_at(f, token_end);
    if (base::is_unicode_space(c)) break;
    token_end += n;
  }
  const std::string_view token = f.substr(0, token_end);
  std::vector<char32_t> chars;
  for (size_t at = 0; at < token.size();) {
    auto [c, n] = char_at(token, at);
    chars.push_back(c);
    at += n;
  }
  const std::string_view family = entry->family;
  // Has to come before the general rule, where the digit in the token would be enough to accept
  // it.
  if (family == "chapter" && rest_spaced && f.size() >= 3 && ascii_letter(char32_t(f[0])) && f[1] == '-' &&
      f[2] >= '0' && f[2] <= '9')
    return std::nullopt;  // "Chapter A-1" names a chapter, it does not number one
  // These two families are stricter: the whole token must be numeric, one ASCII letter or a valid
  // Roman numeral. "Division 2" passes, "Division 2A" does not, and a bare "Division" is refused.
  if (family == "division" || family == "subdivision") {
    if (!separated || token.empty()) return std::nullopt;
    if (std::all_of(chars.begin(), chars.end(), numeric)) return family;
    if (chars.size() == 1 && ascii_letter(chars[0])) return family;
    const bool roman_letters = std::all_of(chars.begin(), chars.end(), [](char32_t c) {
      return c < 0x80 && std::string_view("ivxlcdmIVXLCDM").find(char(c)) != std::string_view::npos;
    });
    if (roman_letters && is_valid_roman(token)) return family;
    return std::nullopt;
  }
  if (separated && !token.empty()) {
    // One numeric character anywhere is enough, so "12.3" and "4A" both pass. "Part of" falls
    // through all four tests and is refused.
    if (std::any_of(chars.begin(), chars.end(), numeric)) return family;
    if (lexicon.number_words.contains(lower(token))) return family;
    if (chars.size() == 1) return family;
    if (is_valid_roman(token)) return family;
    return std::nullopt;
  }
  // Reached when no token follows or nothing separates it from the keyword. "Schedule" alone and
  // "Appendix: Forms" are headings; a hyphen counts only with a space after it, so "Annex- Forms"
  // passes and "Part-time" does not.
  const std::string_view g = base::trim_unicode_space_start(rest);
  if (g.empty()) return family;
  auto [c0, n0] = char_at(g, 0);
  if (c0 == '.' || c0 == ':' || c0 == 0x2013 || c0 == 0x2014) return family;
  if (c0 == '-' && n0 < g.size() && base::is_unicode_space(char_at(g, n0).first)) return family;
  return std::nullopt;
}

std::pair<bool, size_t> match_keyword_prefix(const NumberingLexicon& lexicon, std::string_view text) {
  for (const auto& e : lexicon.entries) {
    // The text is matched as given, without normalising, so that the returned offset fits the
    // caller's own string.
    auto [m, at] = match_keyword_words(e.words, text);
    if (!m) continue;
    const std::string j = joined(e.words);
    char32_t last = 0;
    for (size_t p = 0; p < j.size();) {
      auto [c, n] = char_at(j, p);
      last = c;
      p += n;
    }
    auto [next, n] = char_at(text, at);
    // A keyword ending in a letter or digit must not run on into a word: "part" is refused in
    // "partial" and "part_2". One ending in punctuation may be followed by anything.
    if (alphanumeric(last) && n && (alphanumeric(next) || next == '_')) continue;
    size_t pos = at;
    while (pos < text.size() && std::string_view("\t\n\f\r .:").find(text[pos]) != std::string_view::npos) ++pos;
    if (pos == text.size()) return {true, pos};
    // Takes digits and Roman letters by character alone, without checking that they form a
    // numeral. In "Part IV: Scope" the keyword ends at 4, the space moves pos to 5 and the numeral
    // to 7, so the colon is not included.
    while (pos < text.size() && ((text[pos] >= '0' && text[pos] <= '9') ||
                                 std::string_view("CDILMVXcdilmvx").find(text[pos]) != std::string_view::npos))
      ++pos;
    return {true, pos};
  }
  return {false, 0};
}

}  // namespace vellith::pdf::order
