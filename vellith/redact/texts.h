// Redaction of document texts: raw detector spans made ordered and non-overlapping, the
// replacement of each span (bracketed labels, numbered pseudonyms or one fixed text), and the
// rewriting of plain texts and of formatted runs, where a span may cross run boundaries.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/redact/detectors.h"

namespace vellith::redact {

struct RedactionReplacement {
  enum class Kind : uint8_t { Label, Numbered, Fixed };
  Kind kind = Kind::Label;
  std::string fixed;  // Fixed
};

struct RedactionContext {
  const PatternDetector* detector = nullptr;
  std::vector<RedactionEntity> entities;  // empty: all
  float min_score = 0.5f;
  RedactionReplacement replacement;
  // (covered text, replacement) pairs, once per covered text; kept only when asked for, and
  // never written to any log: it holds the very texts the redaction removes.
  std::optional<std::vector<std::pair<std::string, std::string>>> mapping;
  std::map<std::string, uint64_t> counts;
  uint64_t total = 0;
  std::unordered_map<std::string, uint64_t> pseudonyms;  // label + "\x1F" + value key
  std::unordered_map<std::string, uint64_t> last_numbers;
  bool counting = true;
};

std::vector<RedactionSpan> find_redaction_spans(const RedactionContext& context, std::string_view text);
std::string span_replacement(RedactionContext& context, const RedactionSpan& span, std::string_view covered);
std::string normalize_pseudonym_key(std::string_view covered);
// Replaces every span in place; a text without spans is not touched.
void redact_text(RedactionContext& context, std::string& text);
// The runs redacted as one text; each run keeps its formatting.
void redact_runs(RedactionContext& context, std::vector<StyledSpan>& runs);
bool text_has_redaction(const RedactionContext& context, std::string_view text);

}  // namespace vellith::redact
