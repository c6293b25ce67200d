// LaTeX mathematics to MathML: one formula's source in, the text of one `math` element out.
//
// Contract: the result is compact MathML (no whitespace between elements) with the source as a
// TeX annotation; a display formula comes wrapped in a `div`. Any fault of the formula gives a
// ConversionError and no text at all. Nesting is bounded (400 levels of parsing and of
// conversion), and so is the work formula macros can cause; deep formulas need a deep stack
// (the HTML exporter runs conversions on its 256 MiB serializer thread).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vellith::mathml {

enum class ErrorKind : unsigned {
  MissingNumerator = 0,
  MissingDenominator = 1,
  UnmatchedRight = 2,
  MissingScript = 3,
  DoubleSubscript = 4,
  DoubleSuperscript = 5,
  NoTokens = 6,
  BadFractionStyle = 7,
  UnclosedEnvironment = 8,
  BadColumnSpec = 9,
  BadSkewAmount = 10,
  LimitsWithoutOperator = 11,
  Named = 12,
};

struct ConversionError {
  ErrorKind kind = ErrorKind::Named;
  std::string_view name;  // Named only: "RecursionError", "IndexError", "KeyError", ...

  // The kind's name ("MissingScript"), or for Named the carried name.
  std::string text() const;
  bool operator==(const ConversionError&) const = default;
};

inline ConversionError named_error(std::string_view name) { return {ErrorKind::Named, name}; }

// `inline_` chooses the display mode: true gives "inline", false "block" (wrapped in a div).
std::expected<std::string, ConversionError> latex_to_mathml(std::string_view formula, bool inline_);

}  // namespace vellith::mathml
