// The SVG side of drawing DrawingML: the number form and the line-end markers.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vellith/backend/drawingml/drawingml.h"

namespace vellith::drawingml {

std::string format_svg_number(double v) {
  if (!std::isfinite(v) || std::fabs(v) < 0.005) return "0";
  v = std::clamp(v, -kSvgNumberLimit, kSvgNumberLimit);
  std::string s = fmt::format("{:.2f}", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") return "0";
  return s;
}

LineEndKind line_end_kind(const std::string* type) {
  if (!type) return LineEndKind::none;
  if (*type == "triangle" || *type == "arrow" || *type == "stealth") return LineEndKind::arrow;
  if (*type == "oval") return LineEndKind::oval;
  if (*type == "diamond") return LineEndKind::diamond;
  return LineEndKind::none;
}

void draw_line_end_marker(DrawingCanvas& canvas, LineEndKind kind, Point from, Point tip, double size,
                          const std::string& colour) {
  if (kind == LineEndKind::none) return;
  const double dx = tip.x - from.x, dy = tip.y - from.y;
  const double len = std::hypot(dx, dy);
  if (!(len >= 1e-6)) return;
  const Point u{dx / len, dy / len};
  const Point n{-u.y, u.x};
  auto f = [](double v) { return format_svg_number(v); };
  if (kind == LineEndKind::arrow) {
    const Point back{tip.x - size * u.x, tip.y - size * u.y};
    const double w = 0.45 * size;
    canvas.body +=
        fmt::format("    <path d=\"M{} {} L{} {} L{} {} Z\" fill=\"#{}\" stroke=\"none\"/>\n", f(tip.x), f(tip.y),
                    f(back.x + w * n.x), f(back.y + w * n.y), f(back.x - w * n.x), f(back.y - w * n.y), colour);
  } else if (kind == LineEndKind::oval) {
    const double r = 0.35 * size;
    canvas.body += fmt::format("    <circle cx=\"{}\" cy=\"{}\" r=\"{}\" fill=\"#{}\" stroke=\"none\"/>\n",
                               f(tip.x - r * u.x), f(tip.y - r * u.y), f(r), colour);
  } else {
    const double half = 0.5 * size, w = 0.6 * half;
    const Point mid{tip.x - half * u.x, tip.y - half * u.y};
    const Point back{tip.x - size * u.x, tip.y - size * u.y};
    canvas.body += fmt::format("    <path d=\"M{} {} L{} {} L{} {} L{} {} Z\" fill=\"#{}\" stroke=\"none\"/>\n",
                               f(tip.x), f(tip.y), f(mid.x + w * n.x), f(mid.y + w * n.y), f(back.x), f(back.y),
                               f(mid.x - w * n.x), f(mid.y - w * n.y), colour);
  }
}

std::string path_data(const std::vector<PathCommand>& commands, double left, double top) {
  std::string out;
  auto pt = [&](Point p) { return format_svg_number(p.x + left) + " " + format_svg_number(p.y + top); };
  for (const auto& c : commands) {
    if (!out.empty()) out += ' ';
    switch (c.kind) {
      case PathCommand::Kind::move: out += "M" + pt(c.p1); break;
      case PathCommand::Kind::line: out += "L" + pt(c.p1); break;
      case PathCommand::Kind::cubic: out += "C" + pt(c.p1) + " " + pt(c.p2) + " " + pt(c.p3); break;
      case PathCommand::Kind::quadratic: out += "Q" + pt(c.p1) + " " + pt(c.p2); break;
      case PathCommand::Kind::arc:
        out += "A" + format_svg_number(c.rx) + " " + format_svg_number(c.ry) + " 0 " + (c.large_arc ? "1" : "0") + " " +
               (c.sweep ? "1" : "0") + " " + pt(c.p1);
        break;
      case PathCommand::Kind::close: out += "Z"; break;
    }
  }
  return out;
}

}  // namespace vellith::drawingml
