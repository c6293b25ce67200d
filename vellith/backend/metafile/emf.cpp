// The EMF record walk: 32-bit fields, sizes in bytes, objects at the index the record names.
#include <bit>
#include <cstring>

#include "vellith/backend/metafile/device.h"

namespace vellith::metafile {

namespace {
// One record, with offsets counted from its start, so the type is at 0, the size at 4 and the
// first field at 8. Numeric reads past the end give 0, which lets act read the fields of a short
// record without checking each one.
struct Record {
  std::span<const std::uint8_t> b;
  std::uint32_t u16(std::size_t o) const {
    return o + 2 <= b.size() ? std::uint32_t(b[o]) | (std::uint32_t(b[o + 1]) << 8) : 0;
  }
  std::uint32_t u32(std::size_t o) const { return o + 4 <= b.size() ? u16(o) | (u16(o + 2) << 16) : 0; }
  double s32(std::size_t o) const { return double(std::int32_t(u32(o))); }
  double s16(std::size_t o) const { return double(std::int16_t(std::uint16_t(u16(o)))); }
  // The 32 bits are reinterpreted as an IEEE float, not converted from an integer.
  double f32(std::size_t o) const { return double(std::bit_cast<float>(u32(o))); }
  // The length is compared with what remains after o, so a huge o or n cannot wrap the sum.
  bool holds(std::uint64_t o, std::uint64_t n) const { return o <= b.size() && n <= b.size() - o; }
};

// Reads x, y pairs of 16-bit values when `small` is set and of 32-bit values otherwise. The result
// ends at the first point that does not fit in the record, so it may hold fewer than `count`.
std::vector<Point> read_points(const Record& r, std::size_t at, std::uint64_t count, bool small) {
  std::vector<Point> p;
  std::size_t step = small ? 4 : 8;
  // The reservation is bounded by the record size, so a false count cannot force a large
  // allocation.
  p.reserve(std::size_t(std::min<std::uint64_t>(count, r.b.size() / step)));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::size_t o = at + std::size_t(i) * step;
    if (!r.holds(o, step)) break;
    p.push_back(small ? Point{r.s16(o), r.s16(o + 2)} : Point{r.s32(o), r.s32(o + 4)});
  }
  return p;
}

std::vector<Point> single_list(const Record& r, bool small) {
  // No point takes less than four bytes, so a quarter of the record size is a ceiling for any
  // count.
  std::uint64_t count = std::min<std::uint64_t>(r.u32(24), r.b.size() / 4);
  return read_points(r, 28, count, small);
}

// The list count is at 24, the point total at 28, one length per list from 32, and then the points
// of all lists in a row. With two lists of 3 and 4 points, the points start at 32 + 8 = 40, and
// the lists take points 0 to 2 and 3 to 6.
std::vector<std::vector<Point>> poly_lists(const Record& r, bool small) {
  std::uint64_t n = std::min<std::uint64_t>(r.u32(24), r.b.size() / 4);
  std::uint64_t total = std::min<std::uint64_t>(r.u32(28), r.b.size() / 4);
  std::vector<Point> all = read_points(r, 32 + 4 * std::size_t(n), total, small);
  std::vector<std::vector<Point>> lists;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t count = r.u32(32 + 4 * std::size_t(i));
    // Clipped to the points left, so `at` never passes the end; once they run out, the remaining
    // lists are empty.
    std::size_t take = std::size_t(std::min<std::uint64_t>(count, all.size() - at));
    lists.emplace_back(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + take));
    at += take;
  }
  return lists;
}

// Styles 0 and 2, solid and hatched, are both painted in the plain colour, and style 1 paints
// nothing. Other styles are patterns and become grey.
GdiBrush brush_of_style(std::uint32_t style, GdiColor color) {
  if (style == 0 || style == 2) return {true, color};
  if (style == 1) return {false, color};
  return {true, kPatternGrey};
}

// Text whose range leaves the record is empty as a whole, not cut short; otherwise it ends at the
// first zero unit.
std::u32string utf16_text(const Record& r, std::uint64_t at, std::uint64_t bytes) {
  std::u32string s;
  if (r.holds(at, bytes)) append_utf16le(r.b.subspan(std::size_t(at), std::size_t(bytes)), s, true);
  return s;
}

void create_font(DeviceContext& dc, const Record& r) {
  GdiFont f;
  f.height = r.s32(12);
  f.escapement = r.s32(20);
  f.weight = r.u32(28);
  f.italic = r.holds(32, 1) && r.b[32] != 0;
  // The face name is a fixed field of 32 UTF-16 units, 64 bytes from offset 40, so it is read only
  // when the record reaches 104 bytes.
  if (r.b.size() >= 104) f.face = utf8_of(utf16_text(r, 40, 64));
  dc.store_object_at(r.u32(8), std::move(f));
}

void text_out(DeviceContext& dc, const Record& r, bool wide) {
  // The count is in characters and the offset starts at the record. Both are held in 64 bits, so
  // doubling the count for wide text cannot wrap.
  std::uint64_t count = r.u32(44), at = r.u32(48);
  std::u32string s;
  if (wide) {
    s = utf16_text(r, at, 2 * count);
  } else if (r.holds(at, count)) {
    // Narrow text maps each byte to the code point of the same value.
    for (std::uint64_t i = 0; i < count; ++i) s += char32_t(r.b[std::size_t(at + i)]);
  }
  emit_text(dc, r.s32(36), r.s32(40), s);
}

// A header and bits block inside the record, or none.
bool blocks(const Record& r, std::size_t at, std::span<const std::uint8_t>& header,
            std::span<const std::uint8_t>& bits) {
  // Four fields in a row: header offset and size, then bits offset and size. Both ranges must lie
  // inside the record, or neither span is set.
  std::uint64_t ho = r.u32(at), hs = r.u32(at + 4), bo = r.u32(at + 8), bs = r.u32(at + 12);
  if (!r.holds(ho, hs) || !r.holds(bo, bs)) return false;
  header = r.b.subspan(std::size_t(ho), std::size_t(hs));
  bits = r.b.subspan(std::size_t(bo), std::size_t(bs));
  return true;
}

// Draws a bitmap when the record carries one, and otherwise fills the destination using the raster
// operation at offset 40. The block fields start at 84, so offset 88 is the header size, and zero
// there means no bitmap.
void blit(DeviceContext& dc, const Record& r, bool stretch) {
  DestRect dest{r.s32(24), r.s32(28), r.s32(32), r.s32(36)};
  if (r.b.size() >= 92 && r.u32(88) != 0) {
    std::span<const std::uint8_t> header, bits;
    if (!blocks(r, 84, header, bits)) return;
    // Only the stretching form has a source size, at 100 and 104; the plain one passes no source
    // rectangle.
    std::optional<SourceRect> src;
    if (stretch)
      src = SourceRect{std::int32_t(r.u32(44)), std::int32_t(r.u32(48)), std::int32_t(r.u32(100)),
                       std::int32_t(r.u32(104))};
    // An empty bits block would read as a packed bitmap: a zero-sized one draws nothing.
    if (bits.empty()) return;
    return emit_dib_image(dc, dest, header, bits, src);
  }
  rop_fill_rect(dc, dest.x, dest.y, dest.width, dest.height, r.u32(40));
}

// Carries out one record by changing the state in `dc` or calling a drawing operation. The
// point-list types 2 to 8 have 16-bit twins 83 higher, so 3 and 86 both draw a polygon and the
// type comparison picks the point size.
void act(DeviceContext& dc, const Record& r, std::uint32_t type) {
  switch (type) {
    case 2:
    case 85: {
      auto p = single_list(r, type == 85);
      // The first point is the start of the curve and the rest are passed on as its points. The
      // check keeps p[0] and subspan(1) valid for an empty list.
      if (!p.empty()) draw_bezier(dc, p[0], std::span<const Point>(p).subspan(1), false);
      break;
    }
    case 3:
    case 86: draw_polygon(dc, single_list(r, type == 86)); break;
    case 4:
    case 87: draw_polyline(dc, single_list(r, type == 87)); break;
    case 5:
    // Unlike type 2, the curve starts at the current position, and every point in the record
    // belongs to it.
    case 88: draw_bezier(dc, dc.s.position, single_list(r, type == 88), true); break;
    case 6:
    case 89:
      for (Point p : single_list(r, type == 89)) line_to(dc, p.x, p.y);
      break;
    case 7:
    case 90: draw_poly_polyline(dc, poly_lists(r, type == 90)); break;
    case 8:
    case 91: draw_poly_polygon(dc, poly_lists(r, type == 91)); break;
    case 9: dc.s.window_extent = {r.s32(8), r.s32(12)}; break;
    case 10: dc.s.window_origin = {r.s32(8), r.s32(12)}; break;
    case 11: dc.s.viewport_extent = {r.s32(8), r.s32(12)}; break;
    case 12: dc.s.viewport_origin = {r.s32(8), r.s32(12)}; break;
    case 17: dc.s.map_mode = r.u32(8); break;
    case 19: dc.set_fill_mode(r.u32(8)); break;
    case 22: dc.s.text_align = r.u32(8); break;
    case 24: dc.s.text_color = colorref(r.u32(8)); break;
    case 27: move_to(dc, r.s32(8), r.s32(12)); break;
    case 33: dc.save_context(); break;
    // A record too short to hold the argument restores the newest save.
    case 34: dc.restore_context(r.b.size() < 12 ? -1 : std::int32_t(r.u32(8))); break;
    case 35: dc.s.world = {r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28)}; break;
    case 36:
      if (r.b.size() >= 36)
        dc.modify_world_transform({r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28)}, r.u32(32));
      break;
    case 37: dc.select_object(r.u32(8)); break;
    // The low four bits of the style select the line kind, and 5 is the invisible pen. Only the x
    // part of the width, at 16, is used.
    case 38: dc.store_object_at(r.u32(8), GdiPen{r.s32(16), colorref(r.u32(24)), (r.u32(12) & 0x0F) == 5}); break;
    case 39: dc.store_object_at(r.u32(8), brush_of_style(r.u32(12), colorref(r.u32(16)))); break;
    case 40: dc.delete_object(r.u32(8)); break;
    case 42: draw_ellipse(dc, r.s32(8), r.s32(12), r.s32(16), r.s32(20)); break;
    case 43: draw_rectangle(dc, r.s32(8), r.s32(12), r.s32(16), r.s32(20)); break;
    case 44: draw_round_rect(dc, r.s32(8), r.s32(12), r.s32(16), r.s32(20), r.s32(24), r.s32(28)); break;
    case 45:
    case 46:
    case 47: {
      ArcKind kind = type == 45 ? ArcKind::arc : type == 46 ? ArcKind::chord : ArcKind::pie;
      draw_arc(dc, r.s32(8), r.s32(12), r.s32(16), r.s32(20), {r.s32(24), r.s32(28)}, {r.s32(32), r.s32(36)}, kind);
      break;
    }
    case 48:
    case 49:
    case 93:
    case 94: dc.store_object_at(r.u32(8), GdiBrush{true, kPatternGrey}); break;
    case 54: line_to(dc, r.s32(8), r.s32(12)); break;
    case 59: begin_path(dc); break;
    case 60: end_path(dc); break;
    case 61: close_figure(dc); break;
    case 62: paint_path(dc, true, false); break;
    case 63: paint_path(dc, true, true); break;
    case 64: paint_path(dc, false, true); break;
    case 68: abort_path(dc); break;
    case 76: blit(dc, r, false); break;
    case 77: blit(dc, r, true); break;
    case 80: {
      std::span<const std::uint8_t> header, bits;
      // This record's size fields at 40 and 44 serve as the destination size, and no source
      // rectangle is passed.
      if (blocks(r, 48, header, bits) && !bits.empty())
        emit_dib_image(dc, {r.s32(24), r.s32(28), r.s32(40), r.s32(44)}, header, bits, std::nullopt);
      break;
    }
    case 81: {
      std::span<const std::uint8_t> header, bits;
      // Here the source rectangle is at 32 to 44 and the destination size comes separately at 72
      // and 76.
      if (blocks(r, 48, header, bits) && !bits.empty())
        emit_dib_image(dc, {r.s32(24), r.s32(28), r.s32(72), r.s32(76)}, header, bits,
                       SourceRect{std::int32_t(r.u32(32)), std::int32_t(r.u32(36)), std::int32_t(r.u32(40)),
                                  std::int32_t(r.u32(44))});
      break;
    }
    case 82: create_font(dc, r); break;
    case 83:
    case 84: text_out(dc, r, type == 84); break;
    case 95:
      // The extended pen has its style at 28, width at 32 and colour at 40, with the same test for
      // the invisible pen.
      dc.store_object_at(r.u32(8), GdiPen{double(r.u32(32)), colorref(r.u32(40)), (r.u32(28) & 0x0F) == 5});
      break;
    // Types not listed are skipped, so an unfamiliar record does not stop the drawing.
    default: break;
  }
}
}  // namespace

// Hands the records to act in file order, so each one sees the state left by those before it. What
// was drawn before a malformed record is kept, as the walk simply stops there.
void walk_emf(DeviceContext& dc, std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  std::size_t off = 0;
  for (std::uint64_t number = 0;; ++number) {
    // `off` never exceeds n, because each size is checked against the remainder before it is
    // added, so this subtraction cannot wrap.
    if (n - off < 8) return;
    Record head{b.subspan(off, 8)};
    std::uint32_t type = head.u32(0), size = head.u32(4);
    // A size of at least 8 makes each step advance, so a zero size cannot loop forever. Sizes must
    // also be multiples of four and fit in the remaining bytes.
    if (size < 8 || size % 4 != 0 || size > n - off || number > kMaxRecordNumber) return;
    act(dc, Record{b.subspan(off, size)}, type);
    // Type 14 is the end-of-file record, and bytes after it are not read.
    if (type == 14) return;
    off += size;
  }
}

}  // namespace vellith::metafile
