#include "vellith-pdf/render/type1_charstring.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vellith-pdf/fonts/encodings.h"
#include "vellith-pdf/limits.h"

namespace vellith::pdf::render {

namespace {

constexpr unsigned kMaxCallDepth = limits::kMaxCharstringCallDepth;

// A charstring number as an integer: the fraction cut, NaN as 0, out-of-range values saturated.
int64_t to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::optional<std::string_view> standard_name(int64_t code) {
  if (code < 0 || code > 255) return std::nullopt;
  for (const auto& cn : standard_encoding_names())
    if (cn.code == code) return std::string_view(cn.name);
  return std::nullopt;
}

void append(raster::Path& to, const raster::Path& from, double dx = 0, double dy = 0) {
  to.ops.insert(to.ops.end(), from.ops.begin(), from.ops.end());
  for (size_t i = 0; i < from.pts.size(); i += 2) {
    to.pts.push_back(static_cast<float>(from.pts[i] + dx));
    to.pts.push_back(static_cast<float>(from.pts[i + 1] + dy));
  }
}

struct Run {
  const Type1Font& font;
  bool follow_seac = true;  // false in a glyph drawn for another glyph's seac
  raster::Path path;
  std::vector<double> st, results;
  std::optional<std::vector<std::pair<double, double>>> flex;
  double x = 0, y = 0, width = 0, sbx = 0;
  unsigned depth = 0;
  bool open = false;
  // Operators left for this glyph: subroutines that call each other twice at every level would
  // otherwise double the work (and the path) per level.
  uint64_t ops_left = limits::kMaxCharstringOps;

  double arg(size_t i) const { return i < st.size() ? st[i] : 0; }

  void close() {
    if (open) path.close();
    open = false;
  }
  void move() {
    if (flex) {
      flex->emplace_back(x, y);
      return;
    }
    close();
    path.move_to(static_cast<float>(x), static_cast<float>(y));
    open = true;
  }
  // Before a line or curve from the current point: a subpath starts there when none is open.
  void start_segment() {
    if (open) return;
    path.move_to(static_cast<float>(x), static_cast<float>(y));
    open = true;
  }
  void line(double nx, double ny) {
    start_segment();
    x = nx, y = ny;
    path.line_to(static_cast<float>(x), static_cast<float>(y));
  }
  void curve(double dx1, double dy1, double dx2, double dy2, double dx3, double dy3) {
    start_segment();
    double ax = x + dx1, ay = y + dy1, bx = ax + dx2, by = ay + dy2;
    x = bx + dx3, y = by + dy3;
    path.curve_to(static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(bx), static_cast<float>(by),
                  static_cast<float>(x), static_cast<float>(y));
  }

  void call_othersubr() {
    if (st.size() < 2) {
      st.clear();
      return;
    }
    int64_t number = to_int(st.back());
    st.pop_back();
    double nv = st.back();
    st.pop_back();
    size_t n = std::isnan(nv) || nv < 0 ? 0 : static_cast<size_t>(std::min<double>(nv, static_cast<double>(st.size())));
    std::vector<double> args(st.end() - static_cast<std::ptrdiff_t>(n), st.end());
    st.resize(st.size() - n);
    switch (number) {
      case 0: {  // flex end
        auto pts = flex ? std::move(*flex) : std::vector<std::pair<double, double>>{};
        flex.reset();
        if (pts.size() >= 7) {
          start_segment();
          path.curve_to(static_cast<float>(pts[1].first), static_cast<float>(pts[1].second),
                        static_cast<float>(pts[2].first), static_cast<float>(pts[2].second),
                        static_cast<float>(pts[3].first), static_cast<float>(pts[3].second));
          path.curve_to(static_cast<float>(pts[4].first), static_cast<float>(pts[4].second),
                        static_cast<float>(pts[5].first), static_cast<float>(pts[5].second),
                        static_cast<float>(pts[6].first), static_cast<float>(pts[6].second));
          x = pts[6].first, y = pts[6].second;
        } else if (!pts.empty()) {
          start_segment();
          x = pts.back().first, y = pts.back().second;
          path.line_to(static_cast<float>(x), static_cast<float>(y));
        }
        results = {y, x};  // two pops and setcurrentpoint keep the point
        break;
      }
      case 1: flex.emplace(); break;  // flex start
      case 2: break;                  // a flex point: the moves gather them
      case 3: results = {3}; break;   // hint replacement: pop then callsubr runs subroutine 3
      default: results.assign(args.rbegin(), args.rend());
    }
  }

  void compose_seac(double asb, double adx, double ady, double bchar, double achar) {
    auto bname = standard_name(to_int(bchar)), aname = standard_name(to_int(achar));
    if (!bname || !aname) return;
    Run base{font, false};
    if (auto it = font.charstrings.find(std::string(*bname)); it != font.charstrings.end()) {
      base.run(it->second);
      base.close();
      append(path, base.path);
    }
    if (auto it = font.charstrings.find(std::string(*aname)); it != font.charstrings.end()) {
      Run accent{font, false};
      accent.depth = 1;
      accent.run(it->second);
      accent.close();
      append(path, accent.path, adx - asb + sbx - accent.sbx, ady);
    }
    open = false;
  }

  // True to stop: the glyph is finished.
  bool run(std::string_view cs) {
    if (depth > kMaxCallDepth) return true;
    size_t i = 0;
    auto byte = [&](size_t k) -> int { return k < cs.size() ? static_cast<unsigned char>(cs[k]) : 0; };
    while (i < cs.size()) {
      if (ops_left == 0 || path.pts.size() > 2 * limits::kMaxGlyphPathPoints) return true;
      --ops_left;
      int v = static_cast<unsigned char>(cs[i++]);
      if (v >= 32) {
        if (v <= 246) {
          st.push_back(v - 139);
        } else if (v <= 250) {
          st.push_back((v - 247) * 256 + byte(i++) + 108);
        } else if (v <= 254) {
          st.push_back(-(v - 251) * 256 - byte(i++) - 108);
        } else {
          if (i + 4 > cs.size()) return true;
          auto n =
              static_cast<int32_t>(static_cast<uint32_t>(byte(i)) << 24 | static_cast<uint32_t>(byte(i + 1)) << 16 |
                                   static_cast<uint32_t>(byte(i + 2)) << 8 | static_cast<uint32_t>(byte(i + 3)));
          i += 4;
          st.push_back(n);
        }
        continue;
      }
      bool keep = false;  // operators that leave the stack as they found or made it
      switch (v) {
        case 4:
          y += arg(0);
          move();
          break;  // vmoveto
        case 5: line(x + arg(0), y + arg(1)); break;
        case 6: line(x + arg(0), y); break;
        case 7: line(x, y + arg(0)); break;
        case 8:
          if (st.size() >= 6) curve(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5));
          break;
        case 9: close(); break;
        case 10: {  // callsubr
          keep = true;
          if (st.empty()) break;
          int64_t n = to_int(st.back());
          st.pop_back();
          if (n < 0 || static_cast<uint64_t>(n) >= font.subrs.size()) break;  // the stack below stays
          ++depth;
          bool stop = run(font.subrs[static_cast<size_t>(n)]);
          --depth;
          if (stop) return true;
          break;
        }
        case 11: return false;  // return: the stack stays
        case 12: {
          int e = byte(i++);
          switch (e) {
            case 6:  // seac
              if (st.size() >= 5 && follow_seac) compose_seac(arg(0), arg(1), arg(2), arg(3), arg(4));
              st.clear();
              return true;
            case 7:  // sbw
              if (st.size() >= 4) sbx = arg(0), x = arg(0), y = arg(1), width = arg(2);
              break;
            case 12: {  // div
              keep = true;
              double b = 1, a = 0;
              if (!st.empty()) b = st.back(), st.pop_back();
              if (!st.empty()) a = st.back(), st.pop_back();
              st.push_back(b != 0 ? a / b : 0);
              break;
            }
            case 16:
              keep = true;
              call_othersubr();
              break;
            case 17:  // pop
              keep = true;
              if (results.empty()) {
                st.push_back(0);
              } else {
                st.push_back(results.back());
                results.pop_back();
              }
              break;
            case 33:  // setcurrentpoint
              if (st.size() >= 2) x = arg(0), y = arg(1);
              break;
            default: break;  // dotsection, vstem3, hstem3 and undefined ones
          }
          break;
        }
        case 13:  // hsbw
          if (st.size() >= 2) sbx = arg(0), width = arg(1), x = arg(0), y = 0;
          break;
        case 14:
          close();
          st.clear();
          return true;  // endchar
        case 21:
          x += arg(0), y += arg(1);
          move();
          break;
        case 22:
          x += arg(0);
          move();
          break;
        case 30:
          if (st.size() >= 4) curve(0, arg(0), arg(1), arg(2), arg(3), 0);
          break;
        case 31:
          if (st.size() >= 4) curve(arg(0), 0, arg(1), arg(2), 0, arg(3));
          break;
        default: break;  // hints and undefined operators
      }
      if (!keep) st.clear();
    }
    return false;
  }
};

}  // namespace

std::optional<Type1Glyph> type1_glyph_path(const Type1Font& font, std::string_view name) {
  auto it = font.charstrings.find(std::string(name));
  if (it == font.charstrings.end()) return std::nullopt;
  Run r{font};
  r.run(it->second);
  r.close();
  Type1Glyph g;
  g.advance = r.width;
  if (!r.path.empty()) g.path = std::move(r.path);
  return g;
}

}  // namespace vellith::pdf::render
