/*
 * Keeps the drawing state of a metafile replay and turns it into coordinates, numbers and text for
 * SVG. Objects go into numbered slots, and select_object copies a pen, brush or font from its slot
 * into the current state `s`. logical_to_output builds its matrix from `s` on each call, so a
 * state change affects only points mapped afterwards. save_context and restore_context copy `s` as
 * a whole, while the object table and the body stay outside the saved states. The text decoders
 * produce UTF-32, which utf8_of turns into UTF-8.
 */
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/utf8.h"
#include "vellith/backend/metafile/device.h"

namespace vellith::metafile {

// NaN and infinities are written as 0, since SVG has no number syntax for them. With three
// decimals, -0.0004 is formatted as "-0.000" and comes out as "0.000".
void put_number(std::string& out, double v, int decimals) {
  if (!std::isfinite(v)) v = 0;
  char buf[400];
  auto r = fmt::format_to_n(buf, sizeof buf, "{:.{}f}", v, decimals);
  // format_to_n reports the length the full text would have had, so it is clamped to the buffer
  // before it is used as a view length.
  std::string_view text(buf, r.size > sizeof buf ? sizeof buf : r.size);
  // A value that rounds to zero is written without its sign.
  if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string_view::npos) text.remove_prefix(1);
  out += text;
}

std::string number_text(double v, int decimals) {
  std::string s;
  put_number(s, v, decimals);
  return s;
}

std::string color_text(GdiColor c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

// Takes the lowest empty slot, so an index freed by delete_object is reused before the table
// grows. A placeholder counts as occupied, and once the table is full the object is dropped.
void DeviceContext::store_object_first_free(GdiObject object) {
  for (auto& slot : objects)
    if (std::holds_alternative<std::monostate>(slot)) {
      slot = std::move(object);
      return;
    }
  if (objects.size() < kMaxWmfObjects) objects.push_back(std::move(object));
}

void DeviceContext::store_object_at(std::uint32_t index, GdiObject object) {
  if (index > kMaxEmfObjectIndex) return;
  // Growing leaves the slots in between empty: storing at index 5 in an empty table creates slots
  // 0 to 4 as monostate.
  if (objects.size() < std::size_t(index) + 1) objects.resize(std::size_t(index) + 1);
  objects[index] = std::move(object);
}

void DeviceContext::delete_object(std::uint32_t index) {
  // The slot is emptied, not erased, so the other objects keep their indices. A selected pen,
  // brush or font stays in force because `s` holds its own copy.
  if (index < objects.size()) objects[index] = std::monostate{};
}

void DeviceContext::select_object(std::uint32_t index) {
  // The top bit marks a built-in object, with its number in the low 31 bits: 0x80000007 selects
  // the solid black pen without looking at the table.
  if (index & 0x8000'0000u) {
    switch (index & 0x7FFF'FFFFu) {
      case 0: s.brush = {true, {255, 255, 255}}; break;
      case 1: s.brush = {true, {0xC0, 0xC0, 0xC0}}; break;
      case 2: s.brush = {true, {0x80, 0x80, 0x80}}; break;
      case 3: s.brush = {true, {0x40, 0x40, 0x40}}; break;
      case 4: s.brush = {true, {0, 0, 0}}; break;
      case 5: s.brush.solid = false; break;
      case 6: s.pen = {0, {255, 255, 255}, false}; break;
      case 7: s.pen = {0, {0, 0, 0}, false}; break;
      case 8: s.pen.null = true; break;
      default: break;
    }
    return;
  }
  if (index >= objects.size()) return;
  const GdiObject& o = objects[index];
  // Empty slots and placeholders match none of the three types, so selecting one leaves the state
  // as it was.
  if (auto* pen = std::get_if<GdiPen>(&o))
    s.pen = *pen;
  else if (auto* brush = std::get_if<GdiBrush>(&o))
    s.brush = *brush;
  else if (auto* font = std::get_if<GdiFont>(&o))
    s.font = *font;
}

void DeviceContext::save_context() {
  if (saved.size() >= kMaxSavedStates) return;
  saved.push_back(s);
}

// A negative n counts back from the newest save, and a positive n is a 1-based position from the
// oldest. With three saves, -2 gives index 1: that state is restored, and it and the newer one are
// dropped, leaving one. Zero or a position that does not exist changes nothing.
void DeviceContext::restore_context(std::int32_t n) {
  std::size_t index;
  if (n < 0) {
    // Widened before negation, because -INT32_MIN does not fit in 32 bits.
    std::uint64_t back = std::uint64_t(-std::int64_t(n));
    if (saved.size() < back) return;
    index = saved.size() - std::size_t(back);
  } else if (n > 0) {
    index = std::size_t(n) - 1;
  } else {
    return;
  }
  if (index >= saved.size()) return;
  s = saved[index];
  saved.resize(index);
}

void DeviceContext::modify_world_transform(const Matrix& m, std::uint32_t mode) {
  switch (mode) {
    case 1: s.world = {1, 0, 0, 1, 0, 0}; break;
    // Modes 2 and 3 differ only in operand order, which matters because matrix products do not
    // commute.
    case 2: s.world = matrix_concat(m, s.world); break;
    case 3: s.world = matrix_concat(s.world, m); break;
    case 4: s.world = m; break;
    default: break;
  }
}

// Applies the world matrix, subtracts the window origin, scales by k and adds t. With mode 8,
// window extent 200, viewport extent 100 and origin 10, a world x of 50 becomes (50 - 10) * 0.5 =
// 20 plus the viewport origin.
Matrix DeviceContext::logical_to_output() const {
  const Point o = s.window_origin, e = s.window_extent;
  Point k{1, 1}, t{0, 0};
  if (wmf) {
    // For a WMF only the signs of the window extent count here, to mirror an axis; its size and
    // the viewport are not used.
    k = {e.x < 0 ? -1.0 : 1.0, e.y < 0 ? -1.0 : 1.0};
  } else {
    switch (s.map_mode) {
      case 7:
      case 8: {
        // A zero extent is replaced by 1 to avoid dividing by zero.
        double ex = std::abs(e.x) < 1e-12 ? 1 : e.x, ey = std::abs(e.y) < 1e-12 ? 1 : e.y;
        k = {s.viewport_extent.x / ex, s.viewport_extent.y / ey};
        if (s.map_mode == 7) {
          // Mode 7 keeps the aspect ratio: both axes take the smaller scale, each with its own
          // sign, so scales of 2 and -0.5 become 0.5 and -0.5.
          double m = std::min(std::abs(k.x), std::abs(k.y));
          k = {std::copysign(m, k.x), std::copysign(m, k.y)};
        }
        break;
      }
      case 2:
      case 3:
      case 4:
      case 5:
      case 6: {
        // Millimetres per logical unit for modes 2 to 6. In mode 2, 100 units are 10 mm, about
        // 37.8 pixels at the default px_per_mm; y is negated because these modes count upwards.
        static constexpr double kUnit[] = {0.1, 0.01, 0.254, 0.0254, 0.017638888888888888};
        double u = kUnit[s.map_mode - 2];
        k = {u * px_per_mm.x, -u * px_per_mm.y};
        break;
      }
      default: break;
    }
    t = s.viewport_origin;
  }
  const Matrix& w = s.world;
  return {k.x * w[0], k.y * w[1], k.x * w[2], k.y * w[3], k.x * (w[4] - o.x) + t.x, k.y * (w[5] - o.y) + t.y};
}

Point DeviceContext::map_point(double x, double y) const {
  Matrix m = logical_to_output();
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

void DeviceContext::append_element(std::string_view element) {
  body += element;
  body += '\n';
  ++elements;
}

// Joins surrogate pairs, so D83D DE00 becomes U+1F600, and turns an unpaired surrogate into
// U+FFFD. An odd last byte is ignored.
void append_utf16le(std::span<const std::uint8_t> b, std::u32string& out, bool stop_at_zero) {
  std::size_t n = b.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = char32_t(b[2 * i]) | (char32_t(b[2 * i + 1]) << 8);
    if (u == 0 && stop_at_zero) return;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t v = char32_t(b[2 * i + 2]) | (char32_t(b[2 * i + 3]) << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out += char32_t(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    out += (u >= 0xD800 && u <= 0xDFFF) ? char32_t(0xFFFD) : u;
  }
}

namespace {
// Windows-1252 as the WHATWG table has it: its five holes keep their byte values.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

// A byte order mark decides the encoding and is left out of the result; without one, each byte is
// one Windows-1252 character.
std::u32string decode_wmf_text(std::span<const std::uint8_t> b) {
  std::u32string out;
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    std::string_view rest(reinterpret_cast<const char*>(b.data()) + 3, b.size() - 3);
    base::utf8::for_each_code_point(rest, [&](char32_t c, std::size_t, std::size_t) { out += c; });
    return out;
  }
  if (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    std::vector<std::uint8_t> units(b.begin() + 2, b.end());
    if (b[0] == 0xFE)
      for (std::size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
    append_utf16le(units, out, false);
    // append_utf16le skips an incomplete last unit, so it is marked here.
    if (units.size() % 2) out += char32_t(0xFFFD);
    return out;
  }
  for (std::uint8_t c : b) out += (c >= 0x80 && c < 0xA0) ? char32_t(kCp1252High[c - 0x80]) : char32_t(c);
  return out;
}

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) base::utf8::append(out, c);
  return out;
}

}  // namespace vellith::metafile
