#include "vellith/image_meta.h"
#include "base/unicode_space.h"

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "vellith/env.h"
#include "vellith/metadata.h"

namespace vellith {

namespace {
uint32_t be16(std::string_view b, size_t o) {
  return (uint32_t(static_cast<unsigned char>(b[o])) << 8) | static_cast<unsigned char>(b[o + 1]);
}
uint32_t be32(std::string_view b, size_t o) { return (be16(b, o) << 16) | be16(b, o + 2); }
uint32_t le16(std::string_view b, size_t o) {
  return uint32_t(static_cast<unsigned char>(b[o])) | (uint32_t(static_cast<unsigned char>(b[o + 1])) << 8);
}
uint32_t le32(std::string_view b, size_t o) { return le16(b, o) | (le16(b, o + 2) << 16); }

std::optional<std::pair<uint32_t, uint32_t>> jpeg_size(std::string_view b) {
  size_t p = 2;
  while (p + 9 < b.size()) {
    if (static_cast<unsigned char>(b[p]) != 0xFF) return std::nullopt;
    auto m = static_cast<unsigned char>(b[p + 1]);
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      uint32_t h = be16(b, p + 5), w = be16(b, p + 7);
      if (w == 0 || h == 0) return std::nullopt;
      return std::make_pair(w, h);
    }
    p += 2 + be16(b, p + 2);
  }
  return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> tiff_size(std::string_view b) {
  if (b.size() < 8) return std::nullopt;
  bool le = b[0] == 'I';
  auto r16 = [&](size_t o) { return le ? le16(b, o) : be16(b, o); };
  auto r32 = [&](size_t o) { return le ? le32(b, o) : be32(b, o); };
  uint64_t ifd = r32(4);
  if (ifd + 2 > b.size()) return std::nullopt;
  uint32_t n = r16(static_cast<size_t>(ifd));
  uint32_t w = 0, h = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t e = ifd + 2 + uint64_t(i) * 12;
    if (e + 12 > b.size()) break;
    uint32_t tag = r16(static_cast<size_t>(e)), type = r16(static_cast<size_t>(e + 2));
    uint32_t v = type == 3 ? r16(static_cast<size_t>(e + 8)) : r32(static_cast<size_t>(e + 8));
    if (tag == 256) w = v;
    if (tag == 257) h = v;
  }
  if (w == 0 || h == 0) return std::nullopt;
  return std::make_pair(w, h);
}

// The EXIF block of the container, as libexif reads it ("Exif\0\0" + TIFF data, or a JPEG).
std::optional<std::string> exif_block(std::string_view b) {
  static const std::string kExifHeader("Exif\0\0", 6);
  if (b.size() > 3 && b.starts_with("\xFF\xD8\xFF")) return std::string(b);
  if (b.size() > 8 && (b.starts_with("II*\0") || b.starts_with(std::string_view("MM\0*", 4))))
    return kExifHeader + std::string(b);
  if (b.size() > 8 && b.starts_with("\x89PNG\r\n\x1A\n")) {
    size_t p = 8;
    while (p + 12 <= b.size()) {
      uint32_t len = be32(b, p);
      std::string_view type = b.substr(p + 4, 4);
      if (p + 12 + uint64_t(len) > b.size()) return std::nullopt;
      if (type == "eXIf") return kExifHeader + std::string(b.substr(p + 8, len));
      if (type == "IEND") break;
      p += 12 + len;
    }
    return std::nullopt;
  }
  if (b.size() > 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
    size_t p = 12;
    while (p + 8 <= b.size()) {
      uint32_t len = le32(b, p + 4);
      if (p + 8 + uint64_t(len) > b.size()) return std::nullopt;
      if (b.substr(p, 4) == "EXIF") {
        std::string_view d = b.substr(p + 8, len);
        return d.starts_with(kExifHeader) ? std::string(d) : kExifHeader + std::string(d);
      }
      p += 8 + len + (len & 1);
    }
  }
  return std::nullopt;
}

std::optional<double> coordinate(ExifEntry* value, ExifEntry* ref, ExifByteOrder order) {
  if (!value || value->format != EXIF_FORMAT_RATIONAL || value->components < 1 || !value->data) return std::nullopt;
  auto comp = [&](unsigned i) {
    ExifRational r = exif_get_rational(value->data + 8 * i, order);
    return double(r.numerator) / double(r.denominator);
  };
  double v = value->components >= 3 ? comp(0) + comp(1) / 60.0 + comp(2) / 3600.0 : comp(0);
  if (ref) {
    char buf[64] = {0};
    exif_entry_get_value(ref, buf, sizeof buf);
    std::string_view t(buf);
    if (t.find('S') != std::string_view::npos || t.find('W') != std::string_view::npos) v = -v;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

double round_to(double v, double factor) { return std::round(v * factor) / factor; }

bool skipped_name(std::string_view n) {
  return n.ends_with("IFDPointer") || n.ends_with("Offset") || n.ends_with("ByteCount") ||
         n == "ComponentsConfiguration" || n == "ImageUniqueID" || n == "MakerNote";
}

std::string clean_value(std::string_view v) {
  std::string_view t = base::trim_unicode_space(v);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(base::trim_unicode_space(t));
}
}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> image_header_size(std::string_view b) {
  if (b.size() >= 24 && b.starts_with("\x89PNG\r\n\x1A\n")) return std::make_pair(be32(b, 16), be32(b, 20));
  if (b.size() >= 12 && b.starts_with("\xFF\xD8")) return jpeg_size(b);
  if (b.size() >= 10 && (b.starts_with("GIF87a") || b.starts_with("GIF89a")))
    return std::make_pair(le16(b, 6), le16(b, 8));
  if (b.size() >= 26 && b.starts_with("BM")) {
    auto w = static_cast<int32_t>(le32(b, 18)), h = static_cast<int32_t>(le32(b, 22));
    return std::make_pair(static_cast<uint32_t>(std::abs(w)), static_cast<uint32_t>(std::abs(h)));
  }
  if (b.size() >= 30 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
    std::string_view kind = b.substr(12, 4);
    auto le24 = [&](size_t o) { return le16(b, o) | (uint32_t(static_cast<unsigned char>(b[o + 2])) << 16); };
    if (kind == "VP8X") return std::make_pair(le24(24) + 1, le24(27) + 1);
    if (kind == "VP8L") {
      uint32_t v = le32(b, 21);
      return std::make_pair((v & 0x3FFF) + 1, ((v >> 14) & 0x3FFF) + 1);
    }
    if (kind == "VP8 ") return std::make_pair(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  }
  if (b.starts_with("II*\0") || b.starts_with(std::string_view("MM\0*", 4))) return tiff_size(b);
  return std::nullopt;
}

namespace {
// IFD 0 of the file's EXIF block, read by libexif; none without a block.
struct ExifIfd0 {
  ExifData* data = nullptr;
  ~ExifIfd0() {
    if (data) exif_data_unref(data);
  }
  ExifEntry* entry(ExifTag tag) const { return data ? exif_content_get_entry(data->ifd[EXIF_IFD_0], tag) : nullptr; }
};
bool load_ifd0(std::string_view bytes, ExifIfd0& out) {
  auto block = exif_block(bytes);
  if (!block) return false;
  out.data = exif_data_new();
  if (!out.data) return false;
  exif_data_unset_option(out.data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(out.data, reinterpret_cast<const unsigned char*>(block->data()),
                      static_cast<unsigned>(block->size()));
  return true;
}
std::optional<double> exif_rational(const ExifIfd0& x, ExifTag tag) {
  ExifEntry* e = x.entry(tag);
  if (!e || e->format != EXIF_FORMAT_RATIONAL || e->components < 1 || !e->data || e->size < 8) return std::nullopt;
  const ExifRational r = exif_get_rational(e->data, exif_data_get_byte_order(x.data));
  if (r.denominator == 0) return std::nullopt;
  return double(r.numerator) / double(r.denominator);
}
std::optional<unsigned> exif_short(const ExifIfd0& x, ExifTag tag) {
  ExifEntry* e = x.entry(tag);
  if (!e || e->format != EXIF_FORMAT_SHORT || e->components < 1 || !e->data || e->size < 2) return std::nullopt;
  return exif_get_short(e->data, exif_data_get_byte_order(x.data));
}
}  // namespace

std::optional<int> image_exif_orientation(std::string_view bytes) {
  ExifIfd0 x;
  if (!load_ifd0(bytes, x)) return std::nullopt;
  auto o = exif_short(x, EXIF_TAG_ORIENTATION);
  if (!o || *o < 1 || *o > 8) return std::nullopt;
  return int(*o);
}

std::optional<std::pair<double, double>> image_exif_resolution(std::string_view bytes) {
  ExifIfd0 x;
  if (!load_ifd0(bytes, x)) return std::nullopt;
  auto rx = exif_rational(x, EXIF_TAG_X_RESOLUTION), ry = exif_rational(x, EXIF_TAG_Y_RESOLUTION);
  if (!rx || !ry) return std::nullopt;
  const unsigned unit = exif_short(x, EXIF_TAG_RESOLUTION_UNIT).value_or(2);
  if (unit == 2) return std::pair{*rx, *ry};
  if (unit == 3) return std::pair{*rx * 2.54, *ry * 2.54};
  return std::nullopt;
}

DocumentMetadata image_metadata(std::string_view bytes) {
  DocumentMetadata m;
  if (auto sz = image_header_size(bytes)) m.properties["image_size"] = fmt::format("{}x{}", sz->first, sz->second);
  auto block = exif_block(bytes);
  if (!block) return m;
  ExifData* ed = exif_data_new();
  if (!ed) return m;
  // Read what is there: no made-up mandatory tags, no dropping of what libexif does not know.
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_unset_option(ed, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_load_data(ed, reinterpret_cast<const unsigned char*>(block->data()), static_cast<unsigned>(block->size()));
  ExifByteOrder order = exif_data_get_byte_order(ed);
  std::map<std::string, std::string> xp;
  static constexpr ExifIfd kIfds[] = {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_GPS, EXIF_IFD_INTEROPERABILITY};
  for (ExifIfd ifd : kIfds) {
    ExifContent* c = ed->ifd[ifd];
    if (!c) continue;
    for (unsigned i = 0; i < c->count; ++i) {
      ExifEntry* e = c->entries[i];
      if (!e) continue;
      unsigned tag = e->tag;
      std::string_view raw(reinterpret_cast<const char*>(e->data), e->data ? e->size : 0);
      if (tag >= 0x9C9B && tag <= 0x9C9F && (e->format == EXIF_FORMAT_BYTE || e->format == EXIF_FORMAT_UNDEFINED)) {
        static constexpr std::string_view kXp[] = {"XPTitle", "XPComment", "XPAuthor", "XPKeywords", "XPSubject"};
        std::string v(base::trim_unicode_space(decode_xp_tag(raw)));
        if (!v.empty()) {
          std::string name(kXp[tag - 0x9C9B]);
          m.exif[name] = v;
          xp[name] = v;
        }
        continue;
      }
      const char* nm = exif_tag_get_name_in_ifd(e->tag, ifd);
      if (!nm) continue;
      std::string_view name(nm);
      if (skipped_name(name)) continue;
      if (!exif_format_get_name(e->format)) continue;  // unknown value type
      if (e->format == EXIF_FORMAT_BYTE && e->size > 64) continue;
      if (e->format == EXIF_FORMAT_UNDEFINED &&
          !(ifd == EXIF_IFD_EXIF && (tag == 0x9000 || tag == 0x9286 || tag == 0xA000) && e->size <= 64))
        continue;
      char buf[1024] = {0};
      exif_entry_get_value(e, buf, sizeof buf - 1);
      std::string v = clean_value(buf);
      if (v.empty() || v.size() > 500 || v.find('\0') != std::string::npos) continue;
      m.exif[std::string(name)] = v;
    }
  }
  if (ExifContent* gps = ed->ifd[EXIF_IFD_GPS]) {
    auto entry = [&](unsigned t) { return exif_content_get_entry(gps, static_cast<ExifTag>(t)); };
    auto lat = coordinate(entry(2), entry(1), order);
    auto lon = coordinate(entry(4), entry(3), order);
    if (lat && lon) {
      GpsPosition g{round_to(*lat, 1e6), round_to(*lon, 1e6), std::nullopt};
      ExifEntry* alt = entry(6);
      if (alt && alt->format == EXIF_FORMAT_RATIONAL && alt->components >= 1 && alt->data) {
        ExifRational r = exif_get_rational(alt->data, order);
        double a = double(r.numerator) / double(r.denominator);
        ExifEntry* ref = entry(5);
        if (ref && ref->data && ref->components >= 1) {
          uint32_t first = 0;
          if (ref->format == EXIF_FORMAT_BYTE)
            first = ref->data[0];
          else if (ref->format == EXIF_FORMAT_SHORT)
            first = exif_get_short(ref->data, order);
          else if (ref->format == EXIF_FORMAT_LONG)
            first = exif_get_long(ref->data, order);
          if (first == 1) a = -a;
        }
        if (std::isfinite(a)) g.altitude = round_to(a, 100.0);
      }
      m.gps = g;
    }
  }
  exif_data_unref(ed);
  auto get = [&](const std::map<std::string, std::string>& mp, const char* k) -> std::optional<std::string> {
    auto it = mp.find(k);
    if (it == mp.end()) return std::nullopt;
    return it->second;
  };
  m.title = get(xp, "XPTitle");
  m.subject = get(xp, "XPSubject");
  m.description = get(m.exif, "ImageDescription");
  if (auto c = get(xp, "XPComment")) m.properties["comment"] = *c;
  if (auto a = get(m.exif, "Artist")) m.authors = name_list(*a);
  if (auto a = get(xp, "XPAuthor"))
    for (auto& p : name_list(*a))
      if (std::find(m.authors.begin(), m.authors.end(), p) == m.authors.end()) m.authors.push_back(p);
  if (auto k = get(xp, "XPKeywords")) m.keywords = name_list(*k);
  if (auto d = get(m.exif, "DateTimeOriginal")) m.date = normalize_exif_datetime(*d);
  if (auto d = get(m.exif, "DateTimeDigitized")) m.created = normalize_exif_datetime(*d);
  if (auto d = get(m.exif, "DateTime")) m.modified = normalize_exif_datetime(*d);
  m.creator_tool = get(m.exif, "Software");
  m.rights = get(m.exif, "Copyright");
  return m;
}

}  // namespace vellith
