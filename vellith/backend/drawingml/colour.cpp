// DrawingML colours into hexadecimal text: the base colour of its kind, then its modifiers in
// document order on fractional channels, limited only at the end.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith/backend/drawingml/drawingml.h"

namespace vellith::drawingml {

namespace {

using detail::XmlDocument;
using detail::XmlNodeKind;

// Names match exactly, case included, and an unlisted one gives nothing, which leaves the caller
// without a colour. The table is built on the first call, and its views stay valid because they
// point at string literals.
std::optional<std::string> preset_colour(std::string_view n) {
  static const std::map<std::string_view, std::string_view> table = {
      {"red", "FF0000"},    {"lime", "00FF00"},      {"blue", "0000FF"},    {"gray", "808080"},
      {"grey", "808080"},   {"navy", "000080"},      {"teal", "008080"},    {"aqua", "00FFFF"},
      {"cyan", "00FFFF"},   {"black", "000000"},     {"white", "FFFFFF"},   {"green", "008000"},
      {"olive", "808000"},  {"yellow", "FFFF00"},    {"silver", "C0C0C0"},  {"orange", "FFA500"},
      {"purple", "800080"}, {"maroon", "800000"},    {"dkGray", "A9A9A9"},  {"darkGray", "A9A9A9"},
      {"ltGray", "D3D3D3"}, {"lightGray", "D3D3D3"}, {"fuchsia", "FF00FF"}, {"magenta", "FF00FF"},
  };
  auto it = table.find(n);
  if (it == table.end()) return std::nullopt;
  return std::string(it->second);
}

// Changes ASCII letters only, whatever the locale. Characters that are not hexadecimal digits pass
// through and are refused later by hex_digit.
std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::optional<double> number(const std::string& v) {
  // Ordinary decimal notation only: no surrounding space, no hexadecimal, no infinity or NaN.
  if (v.empty() || v.find_first_of("xXnN \t\r\n\v\f") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double x = std::strtod(v.c_str(), &end);
  // The whole text must be consumed, so "50%" is refused rather than read as 50.
  if (end != v.c_str() + v.size()) return std::nullopt;
  return x;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One channel of the HSL to RGB conversion: over a full turn of t it climbs from p to q in the
// first sixth, holds q until one half, falls back by two thirds and then stays at p. The wrap
// corrects a single turn, enough for a hue in 0 to 1 shifted by a third.
double hue_to_channel(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

// Goes through HSL so that hue and saturation survive while lightness is scaled or shifted. Pure
// red (1, 0, 0) multiplied by 0.5 has l = 0.5, s = 1 and nl = 0.25, so q = 0.5, p = 0 and the
// result is (0.5, 0, 0).
void change_lightness(double rgb[3], double v, bool multiply) {
  const double mx = std::max({rgb[0], rgb[1], rgb[2]}), mn = std::min({rgb[0], rgb[1], rgb[2]});
  const double l = (mx + mn) / 2, d = mx - mn;
  const double nl = std::clamp(multiply ? l * v : l + v, 0.0, 1.0);
  // A grey has no hue, and going on would divide by a d of zero; for black or white the saturation
  // divisor would be zero too.
  if (d < 1e-9) {
    rgb[0] = rgb[1] = rgb[2] = nl;
    return;
  }
  double h;
  // Exact comparison is sound here because mx is a copy of one of the channels. Adding 6 keeps the
  // hue from going negative when blue exceeds green.
  if (mx == rgb[0])
    h = (rgb[1] - rgb[2]) / d + (rgb[1] < rgb[2] ? 6 : 0);
  else if (mx == rgb[1])
    h = (rgb[2] - rgb[0]) / d + 2;
  else
    h = (rgb[0] - rgb[1]) / d + 4;
  h /= 6;
  const double s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  if (s < 1e-9) {
    rgb[0] = rgb[1] = rgb[2] = nl;
    return;
  }
  const double q = nl < 0.5 ? nl * (1 + s) : nl + s - nl * s;
  const double p = 2 * nl - q;
  rgb[0] = hue_to_channel(p, q, h + 1.0 / 3);
  rgb[1] = hue_to_channel(p, q, h);
  rgb[2] = hue_to_channel(p, q, h - 1.0 / 3);
}

}  // namespace

std::optional<std::string> resolve_drawing_colour(const std::map<std::string, std::string>& scheme,
                                                  const XmlDocument& d, uint32_t element,
                                                  std::optional<std::string> placeholder) {
  if (element >= d.nodes.size()) return std::nullopt;
  std::optional<uint32_t> colour;
  // Stepping to subtree_end skips descendants, so only direct children are considered and the
  // first recognised one wins.
  for (uint32_t c = element + 1; c < d.nodes[element].subtree_end; c = d.nodes[c].subtree_end) {
    const auto& n = d.nodes[c];
    if (n.kind != XmlNodeKind::element) continue;
    if (n.local == "sysClr" || n.local == "srgbClr" || n.local == "prstClr" || n.local == "scrgbClr" ||
        n.local == "schemeClr") {
      colour = c;
      break;
    }
  }
  if (!colour) return std::nullopt;
  const auto& ce = d.nodes[*colour];
  auto get = [&](std::string_view a) -> const detail::XmlAttrValue* {
    const auto* x = ce.attr(a);
    return x ? &x->value : nullptr;
  };
  std::optional<std::string> base;
  if (ce.local == "srgbClr") {
    if (const auto* v = get("val")) base = upper(*v);
  } else if (ce.local == "sysClr") {
    if (const auto* v = get("lastClr")) base = upper(*v);
  } else if (ce.local == "prstClr") {
    if (const auto* v = get("val")) base = preset_colour(*v);
  } else if (ce.local == "schemeClr") {
    if (const auto* v = get("val")) {
      if (*v == "phClr") {
        // Without a placeholder from the caller, base stays empty and the result is nothing.
        base = std::move(placeholder);
      } else {
        // Four names are translated to the scheme's keys, so "tx1" is looked up as "dk1"; others
        // are looked up unchanged.
        std::string name = *v == "tx1"   ? "dk1"
                           : *v == "bg1" ? "lt1"
                           : *v == "tx2" ? "dk2"
                           : *v == "bg2" ? "lt2"
                                         : std::string(*v);
        if (auto it = scheme.find(name); it != scheme.end()) base = it->second;
      }
    }
  }
  if (!base) return std::nullopt;
  // A view into base, which must therefore stay unmodified while the digits are read.
  std::string_view hex = *base;
  while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() != 6) return std::nullopt;
  double rgb[3];
  for (int k = 0; k < 3; ++k) {
    const int hi = hex_digit(hex[static_cast<size_t>(2 * k)]), lo = hex_digit(hex[static_cast<size_t>(2 * k + 1)]);
    if (hi < 0 || lo < 0) return std::nullopt;
    rgb[k] = (hi * 16 + lo) / 255.0;
  }
  // A modifier with a missing or unreadable val is skipped and the colour survives, whereas a bad
  // base colour gives nothing. Order matters, as each step works on the channels left by the one
  // before.
  for (uint32_t c = *colour + 1; c < ce.subtree_end; c = d.nodes[c].subtree_end) {
    const auto& m = d.nodes[c];
    if (m.kind != XmlNodeKind::element) continue;
    const auto* val = m.attr("val");
    if (!val) continue;
    auto num = number(val->value);
    if (!num) continue;
    // 100000 stands for the whole, so 75000 becomes 0.75.
    const double v = *num / 100000;
    if (m.local == "shade") {
      for (double& ch : rgb) ch *= v;
    } else if (m.local == "tint") {
      // Blends towards white: with v = 0.4 a channel of 0 becomes 0.6, and one of 1 stays 1.
      for (double& ch : rgb) ch = ch * v + (1 - v);
    } else if (m.local == "lumMod") {
      change_lightness(rgb, v, true);
    } else if (m.local == "lumOff") {
      change_lightness(rgb, v, false);
    }
  }
  std::string out;
  for (double ch : rgb) {
    // NaN is replaced first because clamp would let it through and converting it to int is
    // undefined. A channel of 0.5 gives 127.5, rounded to 128 and written as 80.
    double x = std::round(std::clamp(std::isnan(ch) ? 0.0 : ch, 0.0, 1.0) * 255);
    out += fmt::format("{:02X}", static_cast<int>(std::clamp(x, 0.0, 255.0)));
  }
  return out;
}

}  // namespace vellith::drawingml
