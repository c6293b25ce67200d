/*
 * Builds one flat text with collapsed white space and records which byte ranges came from which
 * elements. White space is not written when met but kept as pending_space in the builder, and goes
 * out as one space just before the next text or element. Callers append text and open and close
 * spans in document order, then finish with trim_trailing_space, which takes the builder over. The
 * name tests decide which elements the walkers in the header enter.
 */
#include "vellith-core/inline.h"

#include <charconv>
#include <initializer_list>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith {
namespace {

void flush_space(InlineTextBuilder& b) {
  // Nothing is written at the start of the text or after a space, so leading white space
  // disappears.
  if (b.pending_space && !b.text.empty() && b.text.back() != ' ') b.text += ' ';
  b.pending_space = false;
}

bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

}  // namespace

void append_collapsed_text(InlineTextBuilder& b, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // ASCII is its own code point: a space sets the pending space, and a stretch that stays as
      // it stands goes in whole.
      if (ascii_space(c)) {
        b.pending_space = true;
        ++i;
        continue;
      }
      std::size_t start = i;
      // Lone spaces inside the stretch go along with it: for "a b  c" it ends at 3, and the double
      // space is left to the pending flag.
      i = plain_ascii_stretch_end(text, i);
      flush_space(b);
      b.text.append(text.substr(start, i - start));
      continue;
    }
    std::size_t start = i;
    base::utf8::Decoded d = base::utf8::decode(text, i);
    i += d.length;
    if (base::is_unicode_space(d.code_point)) {
      b.pending_space = true;
      continue;
    }
    flush_space(b);
    b.text.append(text.substr(start, i - start));
  }
}

std::size_t plain_ascii_stretch_end(std::string_view text, std::size_t from) {
  std::size_t i = from + 1;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) break;
    if (c == ' ') {
      if (i + 1 >= text.size()) break;
      const auto d = static_cast<unsigned char>(text[i + 1]);
      // A non-ASCII character after the space may itself be white space, so the space is left to
      // the caller's loop.
      if (d >= 0x80 || ascii_space(d)) break;
      i += 2;  // the space and the character after it
      continue;
    }
    if (ascii_space(c)) break;
    ++i;
  }
  return i;
}

void open_element_span(InlineTextBuilder& b, std::string_view name, Attributes attributes, std::string path) {
  // Writing the space first keeps it outside the element: after "a " the span starts at 2, not 1.
  flush_space(b);
  // An index is stored because spans may reallocate as it grows.
  b.open.push_back(b.spans.size());
  ElementSpan s;
  s.name = std::string(name);
  s.attributes = std::move(attributes);
  s.path = std::move(path);
  s.start = s.end = b.text.size();
  b.spans.push_back(std::move(s));
}

void close_element_span(InlineTextBuilder& b) {
  if (b.open.empty()) return;
  // A space still pending here is not counted, so white space before a closing tag falls outside
  // the span.
  b.spans[b.open.back()].end = b.text.size();
  b.open.pop_back();
}

std::pair<std::string, std::vector<ElementSpan>> trim_trailing_space(InlineTextBuilder b) {
  // Elements never closed end where the text ends.
  for (auto it = b.open.rbegin(); it != b.open.rend(); ++it) b.spans[*it].end = b.text.size();
  b.open.clear();
  // A final space can remain when an element opened after it stayed empty: "a " with a span 2..2
  // becomes "a" with 1..1.
  if (!b.text.empty() && b.text.back() == ' ') {
    b.text.pop_back();
    std::uint64_t n = b.text.size();
    for (ElementSpan& s : b.spans) {
      if (s.start > n) s.start = n;
      if (s.end > n) s.end = n;
    }
  }
  return {std::move(b.text), std::move(b.spans)};
}

bool is_html_inline_element(std::string_view name) {
  // a abbr b bdi bdo br cite code data del dfn em i ins kbd label mark q s samp small span
  // strong sub sup u var, looked up among the names of the same length.
  auto any = [&](std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
      if (n == name) return true;
    return false;
  };
  switch (name.size()) {
    case 1: return any({"a", "b", "i", "q", "s", "u"});
    case 2: return any({"br", "em"});
    case 3: return any({"bdi", "bdo", "del", "dfn", "ins", "kbd", "sub", "sup", "var"});
    case 4: return any({"abbr", "cite", "code", "data", "mark", "samp", "span"});
    case 5: return any({"label", "small"});
    case 6: return name == "strong";
    default: return false;
  }
}

bool is_inline_markup_element(std::string_view name) {
  static constexpr std::string_view names[] = {"b",   "i",   "s",   "u",    "br",   "aw",    "sub",
                                               "sup", "tab", "amp", "span", "feld", "strike"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

namespace detail {

std::string child_element_path(std::string_view parent, std::string_view name, std::uint64_t position) {
  // A 64-bit number has at most 20 digits, so the buffer suffices and to_chars cannot fail.
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, position).ptr;
  std::string path;
  path.reserve(parent.size() + name.size() + static_cast<std::size_t>(end - digits) + 3);
  path += parent;
  path += '/';
  path += name;
  path += '[';
  path.append(digits, end);
  path += ']';
  return path;
}

}  // namespace detail

Attributes normalise_attributes(Attributes attrs) {
  std::sort(attrs.begin(), attrs.end());
  // unique drops only neighbouring equals, so the sort must come first; one name with two
  // different values keeps both.
  attrs.erase(std::unique(attrs.begin(), attrs.end()), attrs.end());
  return attrs;
}

}  // namespace vellith
