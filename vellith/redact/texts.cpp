/*
 * Turns raw detector hits into ordered, non-overlapping spans and rewrites text with them. A plain
 * text, or the joined text of several runs, goes through span finding; each span then gets its
 * replacement, and the pieces between spans are copied unchanged. The context carries counts,
 * pseudonym numbers and the mapping from one call to the next, so texts that should share
 * numbering need the same context, and the order of calls decides which value gets which number.
 */
#include "vellith/redact/texts.h"

#include <algorithm>

#include <fmt/format.h>

#include "vellith/detail/utf8.h"
#include "vellith/env.h"

namespace vellith::redact {

namespace {
bool boundary(std::string_view t, size_t i) {
  return i == 0 || i >= t.size() || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
}
}  // namespace

std::vector<RedactionSpan> find_redaction_spans(const RedactionContext& c, std::string_view text) {
  std::vector<RedactionSpan> kept;
  if (!c.detector) return kept;
  for (auto& s : builtin_pii_detectors(*c.detector, text)) {
    // Detector offsets are checked before use: empty spans, spans past the end and spans that cut
    // a UTF-8 character in half are dropped, so the later substr calls stay in range.
    if (s.start >= s.end || s.end > text.size() || !boundary(text, s.start) || !boundary(text, s.end)) continue;
    if (!c.entities.empty() && std::find(c.entities.begin(), c.entities.end(), s.entity) == c.entities.end()) continue;
    const auto e = static_cast<uint8_t>(s.entity);
    // The score threshold applies just to entity values 7 to 10; the others pass whatever their
    // score.
    if (e >= 7 && e <= 10 && s.score < c.min_score) continue;
    if (redact_allows(c.detector->allow, text.substr(s.start, s.end - s.start))) continue;
    kept.push_back(std::move(s));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const RedactionSpan& a, const RedactionSpan& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
    return a.entity < b.entity;
  });
  std::vector<RedactionSpan> out;
  for (auto& s : kept) {
    // Spans arrive sorted by start, so comparing with the last kept one is enough. On overlap the
    // strictly longer span wins and equal lengths keep the earlier: [0,9) followed by [4,7) leaves
    // [0,9).
    if (!out.empty() && s.start < out.back().end) {
      if (s.end - s.start > out.back().end - out.back().start) out.back() = std::move(s);
      continue;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Spellings of one value share a pseudonym through this key: it is lowercased and loses spaces,
// parentheses, hyphens and dots, so "(555) 010-1234" and "555.010.1234" both give "5550101234".
std::string normalize_pseudonym_key(std::string_view covered) {
  std::string low = detail::unicode_lower(covered), out;
  for (size_t i = 0; i < low.size();) {
    size_t at = i;
    auto c = detail::next_scalar(low, i);
    if (!c) {
      ++i;
      continue;
    }
    if (is_unicode_space(*c) || *c == '(' || *c == ')' || *c == '-' || *c == '.') continue;
    out.append(low, at, i - at);
  }
  return out;
}

std::string span_replacement(RedactionContext& c, const RedactionSpan& s, std::string_view covered) {
  const std::string label = s.label ? *s.label : std::string(entity_label(s.entity));
  if (c.counting) {
    ++c.counts[label];
    ++c.total;
  }
  std::string out;
  switch (c.replacement.kind) {
    case RedactionReplacement::Kind::Label: out = fmt::format("[{}]", label); break;
    case RedactionReplacement::Kind::Numbered: {
      std::string key = label + '\x1F' + normalize_pseudonym_key(covered);
      auto it = c.pseudonyms.find(key);
      uint64_t n;
      if (it != c.pseudonyms.end()) {
        n = it->second;
      } else {
        // Each label numbers its own values from 1, so a first email and a first phone both end in
        // _1.
        n = ++c.last_numbers[label];
        c.pseudonyms.emplace(std::move(key), n);
      }
      out = fmt::format("[{}_{}]", label, n);
      break;
    }
    case RedactionReplacement::Kind::Fixed: out = c.replacement.fixed; break;
  }
  if (c.mapping &&
      std::none_of(c.mapping->begin(), c.mapping->end(), [&](const auto& p) { return p.first == covered; }))
    c.mapping->emplace_back(std::string(covered), out);
  return out;
}

void redact_text(RedactionContext& c, std::string& text) {
  auto spans = find_redaction_spans(c, text);
  if (spans.empty()) return;
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const auto& s : spans) {
    out.append(text, at, s.start - at);
    out += span_replacement(c, s, std::string_view(text).substr(s.start, s.end - s.start));
    at = s.end;
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

void redact_runs(RedactionContext& c, std::vector<StyledSpan>& runs) {
  std::string joined;
  std::vector<size_t> starts;
  for (const auto& r : runs) {
    starts.push_back(joined.size());
    joined += r.text;
  }
  auto spans = find_redaction_spans(c, joined);
  if (spans.empty()) return;
  std::vector<std::string> repl;
  for (const auto& s : spans)
    repl.push_back(span_replacement(c, s, std::string_view(joined).substr(s.start, s.end - s.start)));
  size_t next = 0;  // the first span that may still touch a run
  for (size_t r = 0; r < runs.size(); ++r) {
    const size_t rs = starts[r], re = rs + runs[r].text.size();
    std::string out;
    size_t at = rs;
    while (next < spans.size() && spans[next].end <= rs) ++next;
    for (size_t k = next; k < spans.size() && spans[k].start < re; ++k) {
      const auto& s = spans[k];
      // The replacement goes into the run where the span starts; later runs just lose their
      // covered part. With runs "ab" and "cd" and a span [1,3), the results are "a[X]" and "d".
      if (s.start >= at) {
        out.append(joined, at, s.start - at);
        out += repl[k];
      }
      at = std::min(std::max(at, s.end), re);
    }
    if (at < re) out.append(joined, at, re - at);
    runs[r].text = std::move(out);
  }
}

bool text_has_redaction(const RedactionContext& c, std::string_view text) {
  return !find_redaction_spans(c, text).empty();
}

}  // namespace vellith::redact
