// What DrawingML shapes take from a package's theme and its styles: the scheme colours by name,
// the line widths of the theme's line styles and the document's default font size.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vellith {

struct DrawingTheme {
  std::vector<double> line_widths;                    // EMU, in theme order
  std::map<std::string, std::string> scheme_colours;  // dk1, accent1, hlink, ... -> value as written
  double default_font_size = 10.0;                    // points
};

// The first colour scheme and the first line-style list of a theme part; text that does not
// parse gives the defaults.
DrawingTheme read_drawing_theme(std::string_view theme_xml);

// The size of the first "sz" under the styles part's first "docDefaults" (half-points), when it
// is positive; the theme comes back unchanged otherwise, an empty text included.
DrawingTheme apply_document_font_size(DrawingTheme theme, std::string_view styles_xml);

}  // namespace vellith
