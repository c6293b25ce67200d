/*
 * Text helpers for the search code: lowercasing, conversion between UTF-8 and code points, query
 * splitting, character filtering, concept detection and snippet trimming. Lengths and limits count
 * code points, not bytes. The functions share no mutable state and can be called in any order, but
 * concept detection expects text that has already been through lowercase.
 */
#include "search/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace zelto::search {
namespace {

// The double quote must stay here: match_expression wraps each term in quotes without escaping, so
// a term holding one would break the full-text syntax.
constexpr std::u32string_view kSeparators = U",.;:!?()[]{}\"'/-_\\";

bool is_separator(char32_t c) { return base::is_unicode_space(c) || kSeparators.find(c) != std::u32string_view::npos; }

struct BuiltInConcept {
  std::string_view label;
  std::array<std::string_view, 6> keywords;  // empty entries end the list
};

constexpr std::array<BuiltInConcept, 7> kBuiltInConcepts{{
    {"concept:transformer-attention", {"transformer", "attention", "self-attention", "注意力", "注意力机制", ""}},
    {"concept:local-first-hub",
     {"本地优先", "local-first", "local first", "知识中枢", "knowledge hub", "私人知识引擎"}},
    {"concept:annotation-layer", {"批注", "annotation", "annotations", "highlight", "高亮", ""}},
    {"concept:paper-source", {"论文", "paper", "papers", "arxiv", "doi", ""}},
    {"concept:book-source", {"图书", "book", "books", "isbn", "douban", "amazon"}},
    {"concept:clip-ingest", {"剪藏", "clip", "clips", "capture", "", ""}},
    {"concept:memory-engine", {"flashcard", "flashcards", "闪卡", "记忆引擎", "", ""}},
}};

}  // namespace

std::string lowercase(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // The root locale keeps the result the same on every machine. The byte length can change here,
  // so offsets into the result may not fit the input.
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::u32string to_u32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  base::utf8::for_each_code_point(text, [&](char32_t cp, std::size_t, std::size_t) { out.push_back(cp); });
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) base::utf8::append(out, c);
  return out;
}

// Splits at separators and keeps runs of two or more code points, in order, with case and
// duplicates intact: "self-attention a" gives "self" and "attention".
std::vector<std::string> split_query_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::size_t start = 0, count = 0;
  auto flush = [&](std::size_t end) {
    if (count >= 2) terms.emplace_back(text.substr(start, end - start));
    count = 0;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = base::utf8::decode(text, i);
    if (is_separator(d.code_point)) {
      flush(i);
      start = i + d.length;
    } else {
      ++count;
    }
    i += d.length;
  }
  // The last term has no separator after it, so it is closed here.
  flush(text.size());
  return terms;
}

// Dropped characters leave no gap, so their neighbours become adjacent: "A-b 1" gives "ab1".
std::u32string ngram_chars(std::string_view text) {
  std::u32string out;
  for (char32_t c : to_u32(lowercase(text))) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 0x4E00 && c <= 0x9FA5);
    if (keep) out.push_back(c);
  }
  return out;
}

std::vector<std::pair<std::string, float>> detect_builtin_concepts(std::string_view lower) {
  std::vector<std::pair<std::string, float>> found;
  for (const auto& concept_row : kBuiltInConcepts) {
    for (auto keyword : concept_row.keywords) {
      // An empty keyword would be found in any text, so the list must end before the search.
      if (keyword.empty()) break;
      // A plain substring test: "newspaper" matches "paper". The first match ends the list, so a
      // label appears at most once.
      if (lower.find(keyword) != std::string::npos) {
        found.emplace_back(std::string(concept_row.label), 2.4f);
        break;
      }
    }
  }
  return found;
}

std::string collapse_snippet(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min(text.size(), max_chars * 4));
  std::size_t chars = 0;
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size() && chars < max_chars) {
    auto d = base::utf8::decode(text, i);
    if (d.valid && base::is_unicode_space(d.code_point)) {
      // Whitespace is only noted, then written before the next visible character; leading and
      // trailing runs vanish. The written space counts towards max_chars.
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out.push_back(' ');
        ++chars;
        pending_space = false;
        if (chars >= max_chars) break;
      }
      out.append(text.substr(i, d.length));
      ++chars;
    }
    i += d.length;
  }
  return out;
}

// Includes kana and Hangul, unlike the narrower range in ngram_chars. full_text_hits uses it to
// choose which two-character terms get the substring lookup.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

}  // namespace zelto::search
