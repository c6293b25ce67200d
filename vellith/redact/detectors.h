// Redaction detectors: the span and entity types, the built-in pattern detector (fifteen fixed
// patterns with their validations), the allow list, and the small text tests they use. Pure
// computation on one text; the fixed patterns are compiled once and shared between threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.h"

namespace vellith::redact {

enum class RedactionEntity : uint8_t {
  Email = 0,
  CreditCard = 1,
  Iban = 2,
  NationalId = 3,
  Ip = 4,
  Credentials = 5,
  Phone = 6,
  Person = 7,
  Org = 8,
  Location = 9,
  Address = 10,
  Redacted = 11,
};
std::string_view entity_label(RedactionEntity e);

struct RedactionSpan {
  std::optional<std::string> label;  // custom patterns; none: the entity's label
  size_t start = 0, end = 0;         // byte offsets on character boundaries, end exclusive
  float score = 1.0f;
  RedactionEntity entity = RedactionEntity::Redacted;
};

struct RedactionAllowList {
  std::vector<std::string> terms;     // trimmed, lower-cased
  std::vector<base::Regex> patterns;  // "^(?:...)$"
};

struct PatternDetector {
  std::vector<RedactionEntity> enabled;  // of 0..6, ascending
  std::vector<std::pair<std::string, base::Regex>> custom;
  std::vector<base::Regex> terms;
  RedactionAllowList allow;
  // Set once a custom pattern gave up at the match limit; that is warned about once.
  std::shared_ptr<std::atomic<bool>> limit_warned = std::make_shared<std::atomic<bool>>(false);
};

// Builds the detector from the options' parts; an invalid pattern gives its error text.
struct DetectorOptions {
  std::vector<RedactionEntity> entities;                      // empty: all
  std::vector<std::pair<std::string, std::string>> patterns;  // (label, pattern)
  std::vector<std::string> terms, allow_terms, allow_patterns;
};
std::expected<PatternDetector, std::string> compile_redact_patterns(const DetectorOptions& options);
std::expected<RedactionAllowList, std::string> compile_allow_patterns(const DetectorOptions& options);
std::string escape_redact_term(std::string_view term);

std::vector<RedactionSpan> builtin_pii_detectors(const PatternDetector& detector, std::string_view text);
bool redact_allows(const RedactionAllowList& allow, std::string_view text);

std::string remove_spaces(std::string_view text);
std::string digits_only(std::string_view text);
bool is_standalone_match(std::string_view text, size_t start, size_t end);
bool iban_is_valid(std::string_view compact);
bool verhoeff_is_valid(std::string_view digits);
bool luhn_is_valid(std::string_view digits);
std::vector<size_t> digit_run_lengths(std::string_view text);

}  // namespace vellith::redact
