// The wikitext tokenizer: a backtracking recursive-descent reader over segments of the page
// text. Every construct that may be malformed is tried on a route of its own; a failed route
// is memoised by (position, context) and its opener falls back to plain text. Every look at the
// text charges work, so a hostile page ends in `work_exceeded` instead of running away.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellith::mediawiki {

enum class Tok : std::uint8_t {
  Text,
  TplStart,
  TplBar,
  TplEquals,
  TplEnd,
  ArgStart,
  ArgBar,
  ArgEnd,
  LinkStart,
  LinkBar,
  LinkEnd,
  UrlStart,
  UrlGap,
  UrlEnd,
  EntityStart,
  EntityHash,
  EntityHexMark,
  EntityEnd,
  HeadingOpenRun,
  HeadingCloseRun,
  CommentOpenMark,
  CommentCloseMark,
  TagOpenStart,
  TagAttrBegin,
  TagAttrAssign,
  TagAttrQuoteMark,
  TagCloseOpen,
  TagCloseSelfclose,
  TagEndStart,
  TagEndClose,
};

// Text and EntityHexMark carry `text`; HeadingOpenRun its `level`; TagOpenStart the wiki markup
// it came from in `text` when `has_markup` (absent for tags written with angle brackets).
struct Token {
  Tok kind = Tok::Text;
  std::string text;
  std::uint8_t level = 0;
  bool has_markup = false;
};

// A work budget shared by the pages of one conversion.
struct Budget {
  std::uint64_t limit = 0;
  std::uint64_t used = 0;
};

struct WorkExceeded {};
struct TokenizeOk {
  std::vector<Token> tokens;
  std::uint64_t work = 0;
};
// Tokens, the page's own budget ran out, or a message (the conversion-wide limit, a fault).
using TokenizeResult = std::variant<TokenizeOk, WorkExceeded, std::string>;

TokenizeResult wikitext_tokenize(std::string_view text, std::uint64_t work_per_char, Budget* shared);

// Lower case by the root locale's rules, as names and link prefixes compare; ASCII text, which
// most names are, is folded in place without the Unicode case mapper.
std::string fold_lower(std::string_view s);

}  // namespace vellith::mediawiki
