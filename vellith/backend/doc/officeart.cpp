// Office Art drawing data of a Word file: the picture store, which store entry each shape
// shows, and the members of each shape group. Records are found by a resynchronising scan and
// nested containers are read to a bounded depth; compressed metafiles inflate under a cap.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "vellith/backend/doc/model.h"
#include "vellith/backend/images.h"
#include "vellith/backend/metafile/metafile.h"

namespace vellith::doc {

namespace {

constexpr uint64_t kMaxDepth = 16;
constexpr uint64_t kMaxInflated = uint64_t{256} << 20;

struct Record {
  uint16_t ver = 0, instance = 0, type = 0;
  std::string_view data;
  uint64_t size = 0;  // header and data
};

std::optional<Record> record_at(std::string_view b, uint64_t at) {
  if (at + 8 > b.size()) return std::nullopt;
  Record r;
  uint16_t vi = u16_at(b, at);
  r.ver = vi & 0xF;
  r.instance = vi >> 4;
  r.type = u16_at(b, at + 2);
  uint64_t len = u32_at(b, at + 4);
  if (len > b.size() - (at + 8)) return std::nullopt;
  r.data = b.substr(at + 8, len);
  r.size = 8 + len;
  return r;
}

// A record of the WordDocument stream (a picture that a shape names by its offset).
std::optional<Record> record_at(const CfbStreamView& b, uint64_t at) {
  if (at + 8 > b.size()) return std::nullopt;
  uint64_t len = b.u32(at + 4);
  if (len > b.size() - (at + 8)) return std::nullopt;
  return record_at(b.slice(at, 8 + len), 0);
}

bool is_picture_type(uint16_t t) { return (t >= 0xF01A && t <= 0xF01F) || t == 0xF029 || t == 0xF02A; }

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::optional<std::string> inflate_capped(std::string_view in, uint64_t cap) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  out.resize(std::min<uint64_t>(std::max<uint64_t>(cap, 1), uint64_t{64} << 20));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(std::min<uint64_t>(in.size(), 0xFFFFFFFFu));
  uint64_t produced = 0;
  int rc = Z_OK;
  while (produced < cap) {
    if (produced == out.size()) out.resize(std::min<uint64_t>(cap, out.size() * 2));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    uint64_t room = std::min<uint64_t>(out.size() - produced, 0x40000000u);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;
    if (z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END && rc != Z_OK) return std::nullopt;
  out.resize(produced);
  return out;
}

std::optional<PictureImage> raster_image(std::string mime, std::string_view bytes) {
  std::optional<std::pair<uint32_t, uint32_t>> size;
  if (mime == "image/tiff") {
    size = tiff_size(bytes);
  } else if (mime == "image/bmp") {
    if (bytes.size() >= 26) {
      int32_t w = static_cast<int32_t>(u32_at(bytes, 18)), h = static_cast<int32_t>(u32_at(bytes, 22));
      if (w > 0 && h != 0 && h != INT32_MIN) size = std::pair<uint32_t, uint32_t>{w, std::abs(h)};
    }
  } else {
    size = sniff_image_size(mime, bytes);
  }
  if (!size || bytes.empty()) return std::nullopt;
  PictureImage img;
  img.mimetype = std::move(mime);
  img.data.assign(bytes.begin(), bytes.end());
  img.width = size->first;
  img.height = size->second;
  return img;
}

std::optional<PictureImage> picture_record(const Record& r) {
  std::string_view d = r.data;
  if (r.type == 0xF01A || r.type == 0xF01B) {
    uint64_t head = (r.instance & 1) ? 32 : 16;
    if (d.size() < head + 34) return std::nullopt;
    uint64_t cb_size = u32_at(d, head);
    int32_t cx = static_cast<int32_t>(u32_at(d, head + 20)), cy = static_cast<int32_t>(u32_at(d, head + 24));
    uint64_t cb_save = u32_at(d, head + 28);
    uint8_t compression = u8_at(d, head + 32);
    std::string_view stored = d.substr(head + 34, std::min<uint64_t>(cb_save, d.size() - (head + 34)));
    std::string inflated;
    if (compression == 0) {
      auto z = inflate_capped(stored, std::min(cb_size, kMaxInflated));
      if (!z) return std::nullopt;
      inflated = std::move(*z);
      stored = inflated;
    }
    std::optional<std::pair<double, double>> size;
    if (cx >= 1 && cy >= 1) size = std::pair<double, double>{cx / 9525.0, cy / 9525.0};
    return metafile_to_svg_picture(bytes_of(stored), size);
  }
  if (r.type == 0xF01D || r.type == 0xF02A || r.type == 0xF01E || r.type == 0xF029) {
    std::string mime = r.type == 0xF01E ? "image/png" : r.type == 0xF029 ? "image/tiff" : "image/jpeg";
    if (d.size() > 17)
      if (auto img = raster_image(mime, d.substr(17))) return img;
    if (d.size() > 33) return raster_image(mime, d.substr(33));
    return std::nullopt;
  }
  if (r.type == 0xF01F) {
    for (uint64_t off : {17, 16, 33, 32}) {
      if (off >= d.size()) continue;
      std::string_view dib = d.substr(off);
      if (dib.size() < 40 || u32_at(dib, 0) < 40) continue;
      if (auto bmp = dib_to_bmp(dib)) return raster_image("image/bmp", *bmp);
    }
  }
  return std::nullopt;
}

// The first picture in a record list: store entries after their fixed part, containers inside.
std::optional<PictureImage> first_picture(std::string_view list, uint64_t depth) {
  if (depth > kMaxDepth) return std::nullopt;
  for (uint64_t at = 0; at + 8 <= list.size();) {
    auto r = record_at(list, at);
    if (!r) break;
    at += r->size;
    if (is_picture_type(r->type)) {
      if (auto p = picture_record(*r)) return p;
    } else if (r->type == 0xF007) {
      if (r->data.size() > 36)
        if (auto p = first_picture(r->data.substr(36), depth + 1)) return p;
    } else if (r->ver == 0xF) {
      if (auto p = first_picture(r->data, depth + 1)) return p;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> shape_id(std::string_view container) {
  for (uint64_t at = 0; at + 8 <= container.size();) {
    auto r = record_at(container, at);
    if (!r) break;
    at += r->size;
    if (r->type == 0xF00A && r->data.size() >= 4) return u32_at(r->data, 0);
  }
  return std::nullopt;
}

bool has_record(std::string_view container, uint16_t type) {
  for (uint64_t at = 0; at + 8 <= container.size();) {
    auto r = record_at(container, at);
    if (!r) break;
    at += r->size;
    if (r->type == type) return true;
  }
  return false;
}

void process_list(std::string_view list, const CfbStreamView& word, uint64_t depth, OfficeArt& art);

void store_entry(const Record& r, const CfbStreamView& word, OfficeArt& art) {
  std::optional<PictureImage> pic;
  if (r.data.size() > 35) pic = first_picture(r.data.substr(36), 1);
  if (!pic && r.data.size() > 31) {
    uint64_t delay = u32_at(r.data, 28);
    if (auto d = record_at(word, delay); d && is_picture_type(d->type)) pic = picture_record(*d);
  }
  art.pictures.push_back(std::move(pic));
}

void shape_container(const Record& r, OfficeArt& art) {
  std::optional<uint32_t> id, blip;
  for (uint64_t at = 0; at + 8 <= r.data.size();) {
    auto c = record_at(r.data, at);
    if (!c) break;
    at += c->size;
    if (c->type == 0xF00A && c->data.size() >= 4) id = u32_at(c->data, 0);
    if (c->type == 0xF00B) {
      uint64_t n = std::min<uint64_t>(c->instance, c->data.size() / 6);
      for (uint64_t k = 0; k < n; ++k)
        if ((u16_at(c->data, 6 * k) & 0x3FFF) == 0x0104) {
          blip = u32_at(c->data, 6 * k + 2);
          break;
        }
    }
  }
  if (id && blip) art.shape_blips[*id] = *blip;
}

void group_container(const Record& r, const CfbStreamView& word, uint64_t depth, OfficeArt& art) {
  std::optional<uint32_t> group_id;
  std::vector<uint32_t> members;
  bool own_found = false;
  for (uint64_t at = 0; at + 8 <= r.data.size();) {
    auto c = record_at(r.data, at);
    if (!c) break;
    at += c->size;
    if (c->type == 0xF004) {
      if (!own_found && has_record(c->data, 0xF009)) {
        own_found = true;
        group_id = shape_id(c->data);
      } else if (auto id = shape_id(c->data)) {
        members.push_back(*id);
      }
    } else if (c->type == 0xF003) {
      for (uint64_t k = 0; k + 8 <= c->data.size();) {
        auto s = record_at(c->data, k);
        if (!s) break;
        k += s->size;
        if (s->type == 0xF004) {
          if (auto id = shape_id(s->data)) members.push_back(*id);
          break;
        }
      }
    }
  }
  if (own_found && group_id) art.groups[*group_id] = std::move(members);
  process_list(r.data, word, depth + 1, art);
}

void process_list(std::string_view list, const CfbStreamView& word, uint64_t depth, OfficeArt& art) {
  if (depth > kMaxDepth) return;
  for (uint64_t at = 0; at + 8 <= list.size();) {
    auto r = record_at(list, at);
    if (!r) break;
    at += r->size;
    if (r->type == 0xF003)
      group_container(*r, word, depth, art);
    else if (r->type == 0xF007)
      store_entry(*r, word, art);
    else if (r->type == 0xF004)
      shape_container(*r, art);
    else if (r->ver == 0xF)
      process_list(r->data, word, depth + 1, art);
  }
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> tiff_size(std::string_view b) {
  if (b.size() < 8) return std::nullopt;
  bool le = b[0] == 'I' && b[1] == 'I';
  if (!le && !(b[0] == 'M' && b[1] == 'M')) return std::nullopt;
  auto r16 = [&](uint64_t o) -> uint32_t {
    if (o + 2 > b.size()) return 0;
    uint32_t x = u8_at(b, o), y = u8_at(b, o + 1);
    return le ? x | (y << 8) : (x << 8) | y;
  };
  auto r32 = [&](uint64_t o) -> uint32_t { return le ? r16(o) | (r16(o + 2) << 16) : (r16(o) << 16) | r16(o + 2); };
  uint64_t ifd = r32(4);
  uint64_t n = r16(ifd);
  uint32_t w = 0, h = 0;
  for (uint64_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= b.size(); ++i) {
    uint64_t e = ifd + 2 + 12 * i;
    uint32_t tag = r16(e), type = r16(e + 2);
    uint32_t v = type == 3 ? r16(e + 8) : r32(e + 8);
    if (tag == 256) w = v;
    if (tag == 257) h = v;
  }
  if (w == 0 || h == 0) return std::nullopt;
  return std::pair<uint32_t, uint32_t>{w, h};
}

// A BMP file around a device-independent bitmap. The pixel data follows the header, the colour
// table and, for a 40-byte header with bit fields, the three masks.
std::optional<std::string> dib_to_bmp(std::string_view dib) {
  if (dib.size() < 40) return std::nullopt;
  uint64_t header = u32_at(dib, 0);
  if (header < 40 || header > dib.size()) return std::nullopt;
  uint64_t bits = u16_at(dib, 14), compression = u32_at(dib, 16), used = u32_at(dib, 32);
  uint64_t palette = used != 0 ? used : (bits <= 8 ? uint64_t{1} << bits : 0);
  uint64_t offset = 14 + header + 4 * std::min<uint64_t>(palette, 1u << 16);
  if (header == 40 && (compression == 3 || compression == 6)) offset += compression == 6 ? 16 : 12;
  uint64_t total = dib.size() + 14;
  if (total > 0xFFFFFFFFu) return std::nullopt;
  std::string out = "BM";
  auto put32 = [&](uint64_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  };
  put32(total);
  put32(0);
  put32(offset);
  out.append(dib);
  return out;
}

std::optional<PictureImage> find_office_art_picture(std::string_view bytes) { return first_picture(bytes, 0); }

OfficeArt read_office_art(std::string_view dgg, const CfbStreamView& word) {
  OfficeArt art;
  for (uint64_t at = 0; at + 8 <= dgg.size();) {
    auto r = record_at(dgg, at);
    if (u8_at(dgg, at + 3) == 0xF0 && r) {
      process_list(dgg.substr(at, r->size), word, 0, art);
      at += r->size;
    } else {
      ++at;
    }
  }
  return art;
}

}  // namespace vellith::doc
