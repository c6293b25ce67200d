// The steps of a start tag that the plain XML scans (the shared tree's and the sheet reader's)
// read alike: white space, the tag's end, and the "=" and quote that open an attribute's value.
// Each scan keeps its own rules for names and values.
#pragma once
#include <cstddef>
#include <string_view>

namespace vellith::xml_lex {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::size_t skip_space(std::string_view t, std::size_t k) {
  while (k < t.size() && is_space(t[k])) ++k;
  return k;
}

enum class TagStep {
  attribute,  // neither ">" nor "/": an attribute may start here
  open,       // ">": the element's content follows
  empty,      // "/>": the element has no content
  bad,        // the text ends, or "/" without ">"
};

// What stands at `s` (white space already skipped) inside a start tag; `next` is set past the
// tag's end when it ends there.
constexpr TagStep tag_step(std::string_view t, std::size_t s, std::size_t& next) {
  if (s >= t.size()) return TagStep::bad;
  if (t[s] == '>') {
    next = s + 1;
    return TagStep::open;
  }
  if (t[s] != '/') return TagStep::attribute;
  if (s + 1 >= t.size() || t[s + 1] != '>') return TagStep::bad;
  next = s + 2;
  return TagStep::empty;
}

// The offset of the quote that opens the value of the attribute whose name ends at `e`
// ("=" with white space either side), or npos.
constexpr std::size_t value_quote(std::string_view t, std::size_t e) {
  std::size_t q = skip_space(t, e);
  if (q >= t.size() || t[q] != '=') return std::string_view::npos;
  q = skip_space(t, q + 1);
  if (q >= t.size() || (t[q] != '"' && t[q] != '\'')) return std::string_view::npos;
  return q;
}

}  // namespace vellith::xml_lex
