#pragma once
// Text heuristics of the paper reader: recognising the conventions of scientific papers
// (headings, captions, footnotes, references, equation numbers, links) from plain text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.h"

namespace zelto::paper_engine {

// The reader output's fixed patterns: "$" matches only at the very end, under a lower limit.
inline constexpr base::RegexOptions kPaperPatterns{1'000'000, std::nullopt, true};

// Unicode-aware helpers over UTF-8 text.
std::string trim(std::string_view s);
std::string trim_end(std::string_view s);
// The code points of a text; each maximal ill-formed subpart becomes one U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view s);
bool is_white_space(char32_t c);
bool is_alphanumeric(char32_t c);
size_t char_count(std::string_view s);

std::string html_escape(std::string_view s);
std::string fix_punctuation_spacing(std::string_view s);
std::string join_separator(std::string_view so_far, std::string_view next);
std::string truncate_chars(std::string_view s, size_t n);

struct HeadingNumber {
  std::string title;
  std::optional<std::string> number;
};
HeadingNumber parse_heading_number(std::string_view text, bool allow_bare_letters);

std::optional<std::vector<uint32_t>> roman_digit_values(std::string_view s);
std::optional<std::string> normalise_number_label(std::string_view s);

struct Caption {
  std::string rest;
  std::optional<std::string> label;
};
Caption parse_caption(std::string_view text);

struct Footnote {
  std::optional<std::string> marker;
  std::string body;
};
Footnote parse_footnote(std::string_view text);

struct ReferenceNumber {
  std::optional<std::string> label;
  std::string rest;
};
ReferenceNumber parse_reference_number(std::string_view text);

bool is_abstract_heading(std::string_view text);
bool is_references_heading(std::string_view text);
bool is_known_section_heading(std::string_view text);
bool is_unnumbered_heading(std::string_view text);
bool looks_like_author_line(std::string_view text);

std::optional<std::string> first_url(std::string_view text);
std::optional<std::string> find_equation_number(std::string_view text);
std::optional<std::string> find_arxiv_id(std::string_view text);
std::optional<std::string> find_doi(std::string_view text);

struct RunInHeading {
  std::string label, body;
};
std::optional<RunInHeading> split_run_in_heading(std::string_view text);

struct InlineNote {
  enum class Kind { Leading, Trailing } kind;
  std::string marker;         // leading: the digits; trailing: the mark
  std::string body;           // leading: the rest
  std::string before, after;  // trailing
};
std::optional<InlineNote> match_inline_note(std::string_view text, const std::vector<std::string>& footnote_numbers);

struct DataUri {
  std::string mime;
  std::string bytes;
};
std::optional<DataUri> decode_data_uri(std::string_view uri);

std::string render_float_caption(std::string_view tag_class, std::string_view tag_text, std::string_view caption);
std::string render_caption(std::string_view escaped);

std::string heading_title_key(std::string_view text);
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max);  // optional '+', digits only

}  // namespace zelto::paper_engine
