/*
 * Turns raw text into the small pieces that readers put into Markdown: escaped underscores, code
 * spans, heading identifiers and text wrapped in marker characters. Most functions stand alone,
 * but the marker group shares one per-thread switch. mark_underline and mark_script ask that
 * switch first and return the text unchanged while it is off; otherwise they go through
 * wrap_format_markers, which also reports that markers were emitted.
 */
#include "vellith/backend/escapes.h"
#include "base/unicode_space.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "vellith-core/document.h"
#include "vellith-core/html_export.h"
#include "vellith/detail/utf8.h"
#include "vellith/env.h"

namespace vellith {

namespace {
thread_local bool t_inline_markers = false;
}

bool inline_markers_enabled() { return t_inline_markers; }
void set_inline_markers_enabled(bool on) { t_inline_markers = on; }

std::string escape_underscores(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  // The text between underscores is copied as it stands.
  size_t from = 0;
  for (size_t i = t.find('_'); i != std::string_view::npos; i = t.find('_', i + 1)) {
    out.append(t.substr(from, i - from));
    // Only the byte just before decides: "a_b" becomes "a\_b", while an underscore that already
    // follows a backslash gets no second one.
    if (i == 0 || t[i - 1] != '\\') out.push_back('\\');
    // The underscore stays in the pending piece, so it is copied after the backslash just added.
    from = i;
  }
  out.append(t.substr(from));
  return out;
}

std::string escape_html_text(std::string_view text) { return escape_html(text, false); }

std::string markdown_code_span(std::string_view t) {
  if (t.empty()) return "``";
  size_t longest = 0, run = 0;
  for (char c : t) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // One backtick more than the longest run inside, so no run in the text can close the span:
  // "a``b" gets a fence of three.
  std::string fence(longest + 1, '`');
  bool pad = t.front() == '`' || t.back() == '`';
  if (!pad) {
    // The span as a parser sees it: each CR LF, CR or LF reads as one space.
    std::string view;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\r') {
        if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
        view.push_back(' ');
      } else if (t[i] == '\n') {
        view.push_back(' ');
      } else {
        view.push_back(t[i]);
      }
    }
    bool all_spaces = view.find_first_not_of(' ') == std::string::npos;
    // A Markdown parser strips one space from each end when both ends are spaces and something
    // else is between them. The extra pad is what it strips, so the text's own spaces survive.
    pad = !all_spaces && view.front() == ' ' && view.back() == ' ';
  }
  std::string p = pad ? " " : "";
  return fence + p + std::string(t) + p + fence;
}

std::string normalize_whitespace(std::string_view t) {
  std::string kept;
  size_t i = 0;
  while (i < t.size()) {
    size_t j = i;
    auto c = detail::next_scalar(t, j);
    if (!c) {
      ++i;
      continue;
    }
    if (detail::is_alnum_unicode(*c) || base::is_unicode_space(*c) || *c == '-' || *c == '.' || *c == '_')
      kept.append(t.substr(i, j - i));
    i = j;
  }
  kept = detail::unicode_lower(kept);
  std::string joined;
  i = 0;
  bool in_word = false;
  while (i < kept.size()) {
    size_t j = i;
    auto c = detail::next_scalar(kept, j);
    if (!c) {
      ++i;
      continue;
    }
    if (base::is_unicode_space(*c)) {
      in_word = false;
    } else {
      if (!in_word && !joined.empty()) joined.push_back('-');
      in_word = true;
      joined.append(kept.substr(i, j - i));
    }
    i = j;
  }
  // Drops everything before the first letter: "2.1 Data Model!" is "2.1-data-model" at this point
  // and leaves "data-model". Without a letter, i reaches the end and the result is empty.
  i = 0;
  while (i < joined.size()) {
    size_t j = i;
    auto c = detail::next_scalar(joined, j);
    if (!c) {
      ++i;
      continue;
    }
    if (u_hasBinaryProperty(static_cast<UChar32>(*c), UCHAR_ALPHABETIC)) break;
    i = j;
  }
  std::string out = joined.substr(i);
  return out.empty() ? "section" : out;
}

std::string wrap_format_markers(std::string_view t, std::string_view open, std::string_view close) {
  if (t.empty()) return std::string();
  // Comes after the empty check, so an empty text neither emits a marker pair nor counts as one.
  note_markers_emitted();
  std::string out(open);
  out += t;
  out += close;
  return out;
}

std::string mark_underline(std::string_view t, bool flag) {
  if (flag && inline_markers_enabled()) return wrap_format_markers(t, "\xEF\xB7\x90", "\xEF\xB7\x91");
  return std::string(t);
}

std::string mark_script(std::string_view t, int position) {
  if (position == 0 || !inline_markers_enabled()) return std::string(t);
  if (position == 1) return wrap_format_markers(t, "\xEF\xB7\x92", "\xEF\xB7\x93");
  return wrap_format_markers(t, "\xEF\xB7\x94", "\xEF\xB7\x95");
}

}  // namespace vellith
