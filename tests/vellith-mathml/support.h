// Helpers of the converter tests: a compact text form of syntax trees, and conversions that run
// on a deep stack like the HTML exporter's.
#pragma once

#include <string>
#include <string_view>

#include "vellith-core/mathml/detail.h"

namespace mathml_test {

// token(children,...) with [t=text] [d=delimiter] [a=alignment] [k=v;k=v] [m=modifier].
std::string dump(const vellith::mathml::MathNode& node);
std::string dump(const vellith::mathml::Nodes& nodes);
// The tree of a formula, or the failure kind's text.
std::string tree(std::string_view formula, bool display = false);
// The tokens joined by a vertical bar, or the failure kind's text.
std::string tokens(std::string_view formula);
// The whole MathML text, or the failure kind's text.
std::string mathml(std::string_view formula, bool inline_ = true);
// What the converter put inside the formula's row (inline), or the failure kind's text.
std::string row(std::string_view formula);

}  // namespace mathml_test
