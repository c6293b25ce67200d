// The SVG side of drawing DrawingML: the number form and the line-end markers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/unicode_space.h"

#include "vellith/backend/drawingml/drawingml.h"

namespace vellith::drawingml {

namespace {

// Longest number written: a sign, 13 digits, a point and 2 decimals.
constexpr size_t kSvgNumberRoom = 24;

// Writes `v` at `p` in the SVG number form and returns the end; `p` has kSvgNumberRoom bytes.
char* put_svg_number(char* p, double v) {
  if (!std::isfinite(v) || std::fabs(v) < 0.005) {
    *p = '0';
    return p + 1;
  }
  v = std::clamp(v, -kSvgNumberLimit, kSvgNumberLimit);
  // Correctly rounded like fmt's two-decimal form, and several times faster for the large
  // magnitudes that hostile extents saturate to.
  char* end = std::to_chars(p, p + kSvgNumberRoom, v, std::chars_format::fixed, 2).ptr;
  while (end > p && end[-1] == '0') --end;
  if (end > p && end[-1] == '.') --end;
  const std::string_view s(p, static_cast<size_t>(end - p));
  if (s.empty() || s == "-" || s == "-0") {
    *p = '0';
    return p + 1;
  }
  return end;
}

}  // namespace

void append_svg_number(std::string& out, double v) {
  char buf[kSvgNumberRoom];
  out.append(buf, put_svg_number(buf, v));
}

std::string format_svg_number(double v) {
  std::string s;
  append_svg_number(s, v);
  return s;
}

std::optional<double> read_drawing_number(std::string_view text) {
  // Ordinary decimal notation uses only these characters, so hexadecimal, infinity and NaN fail
  // here; the check and the parse need no copy of the text.
  const std::string_view t = base::trim_unicode_space(text);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
  std::string_view body = t;
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
  }
  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (p != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow is unreadable; a value too small for a double is read as the C library rounds it.
    const std::string copy(t);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<uint32_t> read_drawing_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

const detail::XmlAttrValue* drawing_attr(const detail::XmlDocument& d, uint32_t element, std::string_view local_name) {
  if (element >= d.nodes.size()) return nullptr;
  for (const auto& a : d.nodes[element].attrs)
    if (a.local == local_name) return &a.value;
  return nullptr;
}

LineEndKind line_end_kind(std::optional<std::string_view> type) {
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
  append_path_data(out, commands, left, top);
  return out;
}

void append_path_data(std::string& out, const std::vector<PathCommand>& commands, double left, double top) {
  const size_t start = out.size();
  out.reserve(start + commands.size() * 16);
  for (const auto& c : commands) append_path_command(out, c, left, top, out.size() == start);
}

void append_path_command(std::string& out, const PathCommand& c, double left, double top, bool first) {
  // One command is formatted on the stack and appended once: a path of a million commands
  // then costs a million appends, not a dozen per command.
  char buf[8 + 8 * kSvgNumberRoom];
  char* p = buf;
  auto put = [&](std::string_view s) {
    for (char ch : s) *p++ = ch;
  };
  auto pt = [&](Point q) {
    p = put_svg_number(p, q.x + left);
    *p++ = ' ';
    p = put_svg_number(p, q.y + top);
  };
  if (!first) *p++ = ' ';
  switch (c.kind) {
    case PathCommand::Kind::move:
      *p++ = 'M';
      pt(c.p1);
      break;
    case PathCommand::Kind::line:
      *p++ = 'L';
      pt(c.p1);
      break;
    case PathCommand::Kind::cubic:
      *p++ = 'C';
      pt(c.p1);
      *p++ = ' ';
      pt(c.p2);
      *p++ = ' ';
      pt(c.p3);
      break;
    case PathCommand::Kind::quadratic:
      *p++ = 'Q';
      pt(c.p1);
      *p++ = ' ';
      pt(c.p2);
      break;
    case PathCommand::Kind::arc:
      *p++ = 'A';
      p = put_svg_number(p, c.rx);
      *p++ = ' ';
      p = put_svg_number(p, c.ry);
      put(c.large_arc ? " 0 1 " : " 0 0 ");
      put(c.sweep ? "1 " : "0 ");
      pt(c.p1);
      break;
    case PathCommand::Kind::close: *p++ = 'Z'; break;
  }
  out.append(buf, p);
}

}  // namespace vellith::drawingml
