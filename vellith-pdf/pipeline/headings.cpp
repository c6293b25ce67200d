/*
 * Checks the caller's numbering words and defines the key under which two spellings count as the
 * same word. The check walks the families, looks at each name and its words, and remembers the
 * family in which each key was first met, so that one word cannot belong to two families. It stops
 * at the first failure and returns its message.
 */
#include "vellith-pdf/pipeline/headings.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "base/unicode_space.h"

namespace vellith::pdf::pipeline {

namespace {
bool blank(std::string_view s) { return base::trim_unicode_space(s).empty(); }

// The comparison is exact, byte for byte: "Arabic" does not match "arabic".
template <size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// Runs of Unicode white space become one blank; the ends are trimmed.
std::string collapse_space(std::string_view s) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    std::string_view rest = s.substr(i);
    std::string_view trimmed = base::trim_unicode_space_start(rest);
    if (trimmed.size() != rest.size()) {
      gap = true;
      i += rest.size() - trimmed.size();
      continue;
    }
    // The blank waits for the next visible byte, so space at either end is dropped: "  Part   one
    // " gives "Part one".
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.push_back(s[i++]);
  }
  return out;
}
}  // namespace

std::string numbering_word_key(std::string_view word) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(collapse_space(word)));
  UErrorCode status = U_ZERO_ERROR;
  // If the normalizer is not available or fails, the word goes on with its spaces collapsed but
  // not normalized.
  if (const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status)) {
    icu::UnicodeString n = nfc->normalize(u, status);
    if (U_SUCCESS(status)) u = n;
  }
  // The root locale keeps the key independent of the system language; under Turkish rules "I"
  // would not become "i".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::string> validate_numbering_keywords(const std::map<std::string, std::vector<std::string>>& keywords,
                                                       const std::vector<std::string>& number_words,
                                                       const std::optional<std::vector<std::string>>& schemes) {
  std::unordered_map<std::string, std::string> seen;  // word key -> the family it was first met in
  // The map yields families in name order, so the order in which the caller added them does not
  // change which failure is reported.
  for (const auto& [family, words] : keywords) {
    if (blank(family)) return "numbering_keywords: a family name is empty";
    if (one_of(family, kNumeralSchemes))
      return fmt::format("numbering_keywords: `{}` is a numeral scheme, not a keyword family", family);
    if (words.empty()) return fmt::format("numbering_keywords: family `{}` has no words", family);
    for (const auto& w : words) {
      if (blank(w)) return fmt::format("numbering_keywords: family `{}` has an empty word", family);
      // "Teil" and " TEIL " share the key "teil". Repeating a word inside one family is accepted;
      // meeting it in a second family is an error.
      auto [it, fresh] = seen.try_emplace(numbering_word_key(w), family);
      if (!fresh && it->second != family)
        return fmt::format("numbering_keywords: `{}` is in the families `{}` and `{}`", w, it->second, family);
    }
    // An absent scheme list fails a new family just as a list without it does.
    if (!one_of(family, kBuiltinKeywordFamilies) &&
        (!schemes || std::find(schemes->begin(), schemes->end(), family) == schemes->end()))
      return fmt::format("numbering_keywords: the new family `{}` must be listed in numbering_schemes", family);
  }
  for (const auto& w : number_words)
    if (blank(w)) return "numbering_number_words: an empty word";
  return std::nullopt;
}

}  // namespace vellith::pdf::pipeline
