// Markup compatibility: every AlternateContent element of a part is replaced, in the text, by
// the content of the one branch this reader understands, before the part becomes a tree.
#pragma once
#include <string>
#include <string_view>

namespace vellith {

inline constexpr std::string_view kMarkupCompatibilityNs =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view kChartexNs = "http://schemas.microsoft.com/office/drawing/2014/chartex";

// The general rewrite: at most eight passes, outermost alternatives first; never fails (a text
// that does not parse comes back as it stands after the passes that did).
std::string resolve_alternate_content(std::string text);
// The slide variant: keeps the graphicFrame of an Office 2016 chart, marking the fallback
// picture's relationship id in a "vellith-chartex-fallback" attribute. One pass.
std::string resolve_alternate_content_charts(std::string text);

}  // namespace vellith
