// Metafile text stays text in the SVG: placed at its mapped anchor, sized from the font height
// under the mapping, with a font-family list whose fallbacks are picked by words in the face.
#include <cmath>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/metafile/device.h"

namespace vellith::metafile {

namespace {
// Writes a metafile string as one SVG text element. emit_text drops control characters, finds the
// anchor, size and baseline from the graphics state, and escapes the content for XML. font_family
// supplies the font list, putting the cleaned face name before a fallback stack.
bool is_removed(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

std::string ascii_lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}
}  // namespace

std::string font_family(std::string_view face) {
  static constexpr std::string_view kMono = "'Liberation Mono', 'DejaVu Sans Mono', monospace";
  static constexpr std::string_view kSerif = "'Liberation Serif', 'DejaVu Serif', serif";
  static constexpr std::string_view kSans = "Arial, 'Liberation Sans', 'DejaVu Sans', sans-serif";
  std::string low = ascii_lower(face);
  auto has = [&](std::string_view w) { return low.find(w) != std::string::npos; };
  std::string_view stack = kSans;
  // The order matters: monospace words are tried first, and a name with both sans and serif, such
  // as MS Sans Serif, stays with the sans stack.
  if (has("courier") || has("mono") || has("consol"))
    stack = kMono;
  else if (has("times") || has("roman") || (has("serif") && !has("sans")) || has("georgia") || has("garamond"))
    stack = kSerif;
  std::u32string name;
  base::utf8::for_each_code_point(face, [&](char32_t c, std::size_t, std::size_t) {
    // The name goes between single quotes inside a double-quoted attribute, so characters that
    // would break either are dropped.
    if (!is_removed(c) && c != '"' && c != '&' && c != '\'' && c != '<') name += c;
  });
  std::string trimmed(base::trim_unicode_space(utf8_of(name)));
  if (trimmed.empty()) return std::string(stack);
  return "'" + trimmed + "', " + std::string(stack);
}

void emit_text(DeviceContext& dc, double x, double y, std::u32string_view text) {
  std::u32string clean;
  clean.reserve(text.size());
  for (char32_t c : text)
    if (!is_removed(c)) clean += c;
  std::string content = utf8_of(clean);
  if (!base::has_non_space(content)) return;
  const GraphicsState& s = dc.s;
  // With this bit set the text starts at the current position, and the coordinates passed in are
  // ignored.
  if (s.text_align & 0x0001) {
    x = s.position.x;
    y = s.position.y;
  }
  Point anchor = dc.map_point(x, y);
  Matrix m = dc.logical_to_output();
  double unit = std::sqrt(m[2] * m[2] + m[3] * m[3]);
  double size = std::abs(s.font.height) * unit;
  // A positive height measures the whole character cell, so it is reduced: 20 gives 16, while -20
  // gives 20.
  if (s.font.height > 0) size *= 0.8;
  // A zero or tiny height falls back to 12 logical units.
  if (!(size >= 0.5)) size = std::max(unit, 0.001) * 12;
  double baseline = anchor.y;
  switch (s.text_align & 0x18) {
    case 0x08: baseline -= 0.22 * size; break;
    case 0x18: break;
    // Text hangs below its reference point by default, so the baseline moves down: 8.8 for a size
    // of 10.
    default: baseline += 0.88 * size; break;
  }
  std::string_view anchor_name = "start";
  if ((s.text_align & 0x06) == 0x02)
    anchor_name = "end";
  else if ((s.text_align & 0x06) == 0x06)
    anchor_name = "middle";

  std::string e = "<text x=\"";
  put_number(e, anchor.x);
  e += "\" y=\"";
  put_number(e, baseline);
  e += "\" font-size=\"";
  put_number(e, size);
  e += "\" font-family=\"" + font_family(s.font.face) + "\" fill=\"" + color_text(s.text_color) + "\" text-anchor=\"" +
       std::string(anchor_name) + "\"";
  if (s.font.weight >= 600) e += " font-weight=\"bold\"";
  if (s.font.italic) e += " font-style=\"italic\"";
  if (std::abs(s.font.escapement) > 0.5) {
    e += " transform=\"rotate(";
    // Escapement is in tenths of a degree counterclockwise, while SVG turns clockwise: 900 becomes
    // -90. Turning about the anchor rather than the baseline point carries the baseline shift
    // round too.
    put_number(e, s.font.escapement / -10, 2);
    e += ' ';
    put_number(e, anchor.x);
    e += ' ';
    put_number(e, anchor.y);
    e += ")\"";
  }
  e += '>';
  // Going byte by byte is sound because no byte of a multi-byte UTF-8 character equals an ASCII
  // one.
  for (char c : content) {
    switch (c) {
      case '&': e += "&amp;"; break;
      case '<': e += "&lt;"; break;
      case '>': e += "&gt;"; break;
      case '"': e += "&quot;"; break;
      default: e += c;
    }
  }
  e += "</text>";
  dc.append_element(e);
}

}  // namespace vellith::metafile
