// The WMF record walk: 16-bit words, sizes in words, objects in the first free slot.
#include "vellith/backend/metafile/device.h"

namespace vellith::metafile {

namespace {
// One record; a parameter beyond its declared size reads as 0.
struct Record {
  std::span<const std::uint8_t> b;  // the whole record
  std::uint32_t u16(std::size_t o) const {
    return o + 2 <= b.size() ? std::uint32_t(b[o]) | (std::uint32_t(b[o + 1]) << 8) : 0;
  }
  double s16(std::size_t o) const { return double(std::int16_t(std::uint16_t(u16(o)))); }
  std::uint32_t u32(std::size_t o) const { return u16(o) | (u16(o + 2) << 16); }
  std::size_t words() const { return b.size() / 2; }
  // Compares n with what is left after o, since adding the two could wrap around.
  bool holds(std::size_t o, std::size_t n) const { return o <= b.size() && n <= b.size() - o; }
};

// Reads x, y pairs and stops at the first that does not fit, so a count larger than the record
// yields a shorter list.
std::vector<Point> read_points(const Record& r, std::size_t at, std::uint64_t count) {
  std::vector<Point> p;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::size_t o = at + std::size_t(i) * 4;
    if (!r.holds(o, 4)) break;
    p.push_back({r.s16(o), r.s16(o + 2)});
  }
  return p;
}

void text_out(DeviceContext& dc, const Record& r) {
  // The string is padded to a whole word and the position follows it, y first: a length of 5 takes
  // 6 bytes, putting y at 14 and x at 16.
  std::uint32_t len = r.u16(6), even = len + (len & 1);
  std::span<const std::uint8_t> s;
  if (r.holds(8, len)) s = r.b.subspan(8, len);
  emit_text(dc, r.s16(10 + even), r.s16(8 + even), decode_wmf_text(s));
}

void ext_text_out(DeviceContext& dc, const Record& r) {
  std::uint32_t len = r.u16(10), options = r.u16(12);
  // Either option bit means a rectangle of four words stands before the string, moving it from
  // byte 14 to 22.
  std::size_t at = (options & 0x0006) ? 22 : 14;
  std::span<const std::uint8_t> s;
  if (r.holds(at, len)) s = r.b.subspan(at, len);
  emit_text(dc, r.s16(8), r.s16(6), decode_wmf_text(s));
}

std::span<const std::uint8_t> from(const Record& r, std::size_t o) {
  return o <= r.b.size() ? r.b.subspan(o) : std::span<const std::uint8_t>{};
}

void bitmap(DeviceContext& dc, const Record& r, std::uint32_t fn) {
  std::size_t words = r.words();
  switch (fn) {
    case 0x0940:  // META_DIBBITBLT
      // Exactly 12 words means the record carries no bitmap, so it is a plain fill. That form has
      // one extra word before the height, which is why its fields lie two bytes further on than in
      // the bitmap form below.
      if (words == 12) return rop_fill_rect(dc, r.s16(22), r.s16(20), r.s16(18), r.s16(16), r.u32(6));
      if (words < 11) return;
      return emit_dib_image(dc, {r.s16(20), r.s16(18), r.s16(16), r.s16(14)}, from(r, 22), {}, std::nullopt);
    case 0x0B41:  // META_DIBSTRETCHBLT
      // The same rule as above, with 14 words for the form without a bitmap. Here the source
      // rectangle is passed on as well.
      if (words == 14) return rop_fill_rect(dc, r.s16(26), r.s16(24), r.s16(22), r.s16(20), r.u32(6));
      if (words < 13) return;
      return emit_dib_image(dc, {r.s16(24), r.s16(22), r.s16(20), r.s16(18)}, from(r, 26), {},
                            SourceRect{std::int64_t(r.s16(16)), std::int64_t(r.s16(14)), std::int64_t(r.s16(12)),
                                       std::int64_t(r.s16(10))});
    case 0x0D33:  // META_SETDIBTODEV
      if (words < 12) return;
      return emit_dib_image(dc, {r.s16(22), r.s16(20), r.s16(18), r.s16(16)}, from(r, 24), {}, std::nullopt);
    case 0x0F43:  // META_STRETCHDIB
      if (words < 14) return;
      return emit_dib_image(dc, {r.s16(26), r.s16(24), r.s16(22), r.s16(20)}, from(r, 28), {},
                            SourceRect{std::int64_t(r.s16(18)), std::int64_t(r.s16(16)), std::int64_t(r.s16(14)),
                                       std::int64_t(r.s16(12))});
    default: return;
  }
}

// Style 1 paints nothing. Hatched brushes, style 2, become solid in their own colour, and other
// styles become the pattern grey.
GdiBrush brush_of_style(std::uint32_t style, GdiColor color) {
  if (style == 0 || style == 2) return {true, color};
  if (style == 1) return {false, color};
  return {true, kPatternGrey};
}

// Applies one record to the device context. Parameters begin at byte 6, after the size and
// function number, and usually come last argument first, so y is read from 6 and x from 8.
// Unlisted functions are ignored.
void act(DeviceContext& dc, const Record& r, std::uint32_t fn, std::optional<Point>& first_extent) {
  switch (fn) {
    case 0x001E: dc.save_context(); break;
    case 0x0103: dc.s.map_mode = r.u16(6); break;
    case 0x0106: dc.set_fill_mode(r.u16(6)); break;
    case 0x0127: dc.restore_context(std::int16_t(std::uint16_t(r.u16(6)))); break;
    case 0x012D: dc.select_object(r.u16(6)); break;
    case 0x012E: dc.s.text_align = r.u16(6); break;
    // The pattern itself is not read; a grey brush takes its slot.
    case 0x0142: dc.store_object_first_free(GdiBrush{true, kPatternGrey}); break;
    case 0x01F0: dc.delete_object(r.u16(6)); break;
    case 0x0209: dc.s.text_color = colorref(r.u32(6)); break;
    case 0x020B: dc.s.window_origin = {r.s16(8), r.s16(6)}; break;
    case 0x020C:
      dc.s.window_extent = {r.s16(8), r.s16(6)};
      // Kept apart from the current extent because the caller sizes the viewBox by the first one,
      // whatever later records set.
      if (!first_extent) first_extent = dc.s.window_extent;
      break;
    case 0x0213: line_to(dc, r.s16(8), r.s16(6)); break;
    case 0x0214: move_to(dc, r.s16(8), r.s16(6)); break;
    // The low four bits hold the pen style, where 5 is the null pen.
    case 0x02FA: dc.store_object_first_free(GdiPen{r.s16(8), colorref(r.u32(12)), (r.u16(6) & 0x000F) == 5}); break;
    case 0x02FB: {
      GdiFont f;
      f.height = r.s16(6);
      f.escapement = r.s16(10);
      f.weight = r.u16(14);
      f.italic = r.holds(16, 1) && r.b[16] != 0;
      // The face field is 32 bytes from byte 24, so a record under 28 words has no room for it and
      // the face keeps its default.
      if (r.words() >= 28) {
        // The name ends at a zero byte or after 32 bytes.
        std::size_t n = 0;
        while (n < 32 && r.holds(24 + n, 1) && r.b[24 + n] != 0) ++n;
        f.face = utf8_of(decode_wmf_text(r.b.subspan(24, n)));
      }
      dc.store_object_first_free(std::move(f));
      break;
    }
    case 0x02FC: dc.store_object_first_free(brush_of_style(r.u16(6), colorref(r.u32(8)))); break;
    case 0x0324: draw_polygon(dc, read_points(r, 8, r.u16(6))); break;
    case 0x0325: draw_polyline(dc, read_points(r, 8, r.u16(6))); break;
    case 0x0418: draw_ellipse(dc, r.s16(12), r.s16(10), r.s16(8), r.s16(6)); break;
    case 0x041B: draw_rectangle(dc, r.s16(12), r.s16(10), r.s16(8), r.s16(6)); break;
    case 0x0521: text_out(dc, r); break;
    case 0x0538: {
      std::uint32_t n = r.u16(6);
      std::vector<std::vector<Point>> lists;
      // The points follow the table of counts: with two polygons they start at byte 12.
      std::size_t at = 8 + 2 * std::size_t(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t count = r.u16(8 + 2 * std::size_t(i));
        lists.push_back(read_points(r, at, count));
        // Advances by the declared count, even if fewer points could be read, so the next polygon
        // is looked for at its own place.
        at += 4 * std::size_t(count);
      }
      draw_poly_polygon(dc, lists);
      break;
    }
    case 0x061C: draw_round_rect(dc, r.s16(16), r.s16(14), r.s16(12), r.s16(10), r.s16(8), r.s16(6)); break;
    case 0x00F7:
    case 0x01F9:
    // These objects are not drawn with, but they must take a slot, or the indices in later select
    // and delete records would point at the wrong objects.
    case 0x06FF: dc.store_object_first_free(GdiPlaceholder{}); break;
    case 0x0817:
    case 0x081A:
    case 0x0830: {
      // The three records share one layout and differ only in how the curve is closed: box first,
      // then the start and end points.
      ArcKind kind = fn == 0x0817 ? ArcKind::arc : fn == 0x081A ? ArcKind::pie : ArcKind::chord;
      draw_arc(dc, r.s16(20), r.s16(18), r.s16(16), r.s16(14), {r.s16(12), r.s16(10)}, {r.s16(8), r.s16(6)}, kind);
      break;
    }
    case 0x0A32: ext_text_out(dc, r); break;
    case 0x0940:
    case 0x0B41:
    case 0x0D33:
    case 0x0F43: bitmap(dc, r, fn); break;
    default: break;
  }
}
}  // namespace

void walk_wmf(DeviceContext& dc, std::span<const std::uint8_t> b, std::size_t base,
              std::optional<Point>& first_window_extent) {
  auto u16 = [&](std::size_t o) -> std::uint32_t {
    return o + 2 <= b.size() ? std::uint32_t(b[o]) | (std::uint32_t(b[o + 1]) << 8) : 0;
  };
  // Sizes are 64-bit so that doubling a word count into bytes cannot overflow.
  auto u32 = [&](std::size_t o) -> std::uint64_t { return u16(o) | (std::uint64_t(u16(o + 2)) << 16); };
  const std::size_t n = b.size();
  // The header states its own length in words: 9 puts the first record 18 bytes after base.
  std::size_t off = base + 2 * std::size_t(u16(base + 2));
  // Some writers count the header one word short; the record just before is then the first.
  bool fits = off + 4 <= n && u32(off) >= 3 && 2 * u32(off) <= n - off && u16(off + 4) != 0;
  if (!fits && off + 2 <= n && off >= 2) {
    std::uint64_t size = u32(off - 2);
    // Steps back two bytes only if a plausible record starts there: at least three words, inside
    // the data, with a nonzero function.
    if (size > 2 && 2 * size <= n - (off - 2) && u16(off + 2) != 0) off -= 2;
  }
  for (std::uint64_t number = 0;; ++number) {
    if (off > n || n - off < 6) return;
    std::uint64_t size = u32(off);
    // Three words are the size and function alone. Refusing less also guarantees that off moves
    // forward, so the loop ends.
    if (size < 3 || 2 * size > n - off || number > kMaxRecordNumber) return;
    std::uint32_t fn = u16(off + 4);
    // Function 0 marks the end of the metafile.
    if (fn == 0) return;
    act(dc, Record{b.subspan(off, std::size_t(2 * size))}, fn, first_window_extent);
    off += std::size_t(2 * size);
  }
}

}  // namespace vellith::metafile
