#include "vellith-pdf/raster/image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <unordered_map>

#include "base/env.h"
#include "vellith-core/jpeg/jpeg.h"
#include "vellith-pdf/raster/ccitt.h"
#include "vellith-pdf/raster/codecs.h"
#include "vellith-pdf/raster/color.h"
#include "vellith-pdf/raster/filters.h"

namespace vellith::pdf::raster {

namespace {

std::string expand_key(const std::string& k) {
  static const std::pair<const char*, const char*> kKeys[] = {{"BPC", "BitsPerComponent"},
                                                              {"CS", "ColorSpace"},
                                                              {"D", "Decode"},
                                                              {"DP", "DecodeParms"},
                                                              {"F", "Filter"},
                                                              {"H", "Height"},
                                                              {"IM", "ImageMask"},
                                                              {"I", "Interpolate"},
                                                              {"W", "Width"},
                                                              {"L", "Length"}};
  for (auto [a, b] : kKeys)
    if (k == a) return b;
  return k;
}

std::string expand_name(const std::string& n) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"G", "DeviceGray"},       {"RGB", "DeviceRGB"},      {"CMYK", "DeviceCMYK"}, {"I", "Indexed"},
      {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"},   {"Fl", "FlateDecode"},
      {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"}};
  for (auto [a, b] : kNames)
    if (n == a) return b;
  return n;
}

Obj to_obj(const CObj& c) {
  switch (c.kind) {
    case CObj::Kind::Bool: return Obj::newBool(c.b);
    case CObj::Kind::Int: return Obj::newInteger(c.i);
    case CObj::Kind::Real: return Obj::newReal(c.r, 6);
    case CObj::Kind::Name: return Obj::newName("/" + expand_name(c.s));
    case CObj::Kind::String: return Obj::newString(c.s);
    case CObj::Kind::Array: {
      auto a = Obj::newArray();
      for (const auto& x : c.items) a.appendItem(to_obj(x));
      return a;
    }
    case CObj::Kind::Dict: {
      auto d = Obj::newDictionary();
      for (size_t i = 0; i + 1 < c.items.size(); i += 2)
        d.replaceKey("/" + expand_key(c.items[i].s), to_obj(c.items[i + 1]));
      return d;
    }
    default: return Obj::newNull();
  }
}

// Reads bit-packed samples of one row.
inline uint32_t sample_at(const uint8_t* row, size_t i, int bpc) {
  switch (bpc) {
    case 8: return row[i];
    case 16: return (uint32_t{row[2 * i]} << 8) | row[2 * i + 1];
    case 1: return (row[i >> 3] >> (7 - (i & 7))) & 1;
    case 2: return (row[i >> 2] >> (6 - 2 * (i & 3))) & 3;
    case 4: return (row[i >> 1] >> (4 - 4 * (i & 1))) & 15;
    default: return 0;
  }
}

std::vector<double> numbers(Obj o) {
  std::vector<double> v;
  for (Obj x : array_items(resolve(o))) v.push_back(object_number(resolve(x)).value_or(0));
  return v;
}

struct Samples {
  int w = 0, h = 0, comps = 1, bpc = 8;
  std::string data;
  std::optional<std::string> alpha;  // JPEG 2000 alpha channel, one byte a pixel
  bool adobe_marker = false;         // a four-component JPEG with an Adobe segment, samples as stored
};

bool flag(Obj d, const char* key) {
  Obj v = dict_get_resolved_value(d, key);
  return v.isBool() && v.getBoolValue();
}

void debug_line(const std::string& s) {
  static const bool on = base::env_flag("VELLITH_DEBUG");
  if (on) std::fprintf(stderr, "vellith-pdf render: %s\n", s.c_str());
}

// The decoder's planes of a JPEG stream within the pixel budget; none when it cannot be decoded.
std::optional<vellith::JpegPlanes> jpeg_planes(const std::string& data, int scale_denom, bool color_transform) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  auto size = jpeg_frame_size(bytes);
  if (!size || size->first * size->second > kMaxImagePixels) return std::nullopt;
  auto j = vellith::decode_jpeg_planes(bytes, color_transform, static_cast<uint32_t>(scale_denom));
  if (!j) return std::nullopt;
  return std::move(*j);
}

// The pixels written once, straight into the string, which is not cleared first: a full page is
// tens of megabytes.
JpegPixels jpeg_pixels(const vellith::JpegPlanes& planes, AdobeCmyk adobe) {
  const JpegLayout& layout = planes.layout();
  JpegPixels out;
  out.width = static_cast<int>(layout.width);
  out.height = static_cast<int>(layout.height);
  out.comps = static_cast<int>(layout.components);
  const std::size_t n = layout.bytes();
  out.samples.resize_and_overwrite(n, [&](char* p, std::size_t) {
    planes.write_pixels(reinterpret_cast<std::uint8_t*>(p));
    return n;
  });
  out.adobe_marker = layout.adobe_cmyk;
  if (layout.adobe_cmyk && adobe == AdobeCmyk::Invert)
    for (auto& c : out.samples) c = static_cast<char>(255 - static_cast<uint8_t>(c));
  return out;
}

// Where read_samples leaves a JPEG's decoded planes instead of its samples, for the caller to
// write as RGBA at once: three-component pictures when `rgb`, grey ones when `grey`.
struct RgbaPlanes {
  bool rgb = false, grey = false;
  std::optional<vellith::JpegPlanes> planes;
};

// The image's samples after its filters and codec; none when they cannot be had. With `rgba`, a
// JPEG of a component count it asks for gives its planes there and no samples.
std::optional<Samples> read_samples(Obj stream, Obj d, int comps, int bpc, int w, int h, bool& codec_failed, int max_w,
                                    int max_h, RgbaPlanes* rgba = nullptr) {
  size_t row = (static_cast<size_t>(w) * comps * bpc + 7) / 8;
  size_t need = row * h;
  auto f = filter_stream(stream, need + 1024 + (size_t{16} << 20));
  if (!f) {
    debug_line("image not drawn (filter " + f.error().debug() + ")");
    return std::nullopt;
  }
  Samples s{w, h, comps, bpc, {}};
  if (f->codec == ImageCodec::Dct) {
    // A frame larger than the dictionary says is what gets decoded: the reduction follows it, so
    // a hostile stream is decoded no larger than the drawing needs.
    int64_t fw = w, fh = h;
    const std::span<const uint8_t> stored(reinterpret_cast<const uint8_t*>(f->bytes.data()), f->bytes.size());
    if (auto frame = vellith::jpeg_frame_size(stored)) {
      fw = std::max<int64_t>(w, static_cast<int64_t>(std::min<uint64_t>(frame->first, kMaxImageSide)));
      fh = std::max<int64_t>(h, static_cast<int64_t>(std::min<uint64_t>(frame->second, kMaxImageSide)));
    }
    int denom = 1;
    if (max_w > 0 && max_h > 0)
      while (denom < 8 && fw / (denom * 2) >= max_w && fh / (denom * 2) >= max_h) denom *= 2;
    auto planes = jpeg_planes(f->bytes, denom, jpeg_color_transform(f->codec_parms));
    if (!planes) {
      codec_failed = true;
      return std::nullopt;
    }
    const JpegLayout& layout = planes->layout();
    s.w = static_cast<int>(layout.width);
    s.h = static_cast<int>(layout.height);
    s.comps = static_cast<int>(layout.components);
    s.bpc = 8;
    s.adobe_marker = layout.adobe_cmyk;
    if (rgba && ((layout.components == 3 && rgba->rgb) || (layout.components == 1 && rgba->grey))) {
      rgba->planes = std::move(planes);
      return s;
    }
    s.data = jpeg_pixels(*planes, AdobeCmyk::AsStored).samples;
    return s;
  }
  if (f->codec == ImageCodec::Ccitt) {
    Obj p = as_dict(f->codec_parms);
    auto num = [&](const char* k, int64_t def) { return object_int(dict_get_resolved_value(p, k)).value_or(def); };
    CcittOptions o;
    o.columns = static_cast<uint64_t>(std::clamp<int64_t>(num("Columns", 1728), 1, 65535));
    o.rows = static_cast<uint64_t>(std::max<int64_t>(num("Rows", 0), 0));
    o.k = static_cast<int32_t>(std::clamp<int64_t>(num("K", 0), -1, 1 << 20));
    o.end_of_line = flag(p, "EndOfLine");
    o.encoded_byte_align = flag(p, "EncodedByteAlign");
    o.black_is_1 = flag(p, "BlackIs1");
    auto rows = decode_ccitt_fax(f->bytes, o, static_cast<uint64_t>(h));
    size_t src = 4 * ((o.columns + 31) / 32);
    s.comps = 1;
    s.bpc = 1;
    // Rows are laid out at the image width; missing rows are white.
    char white = o.black_is_1 ? '\x00' : '\xFF';
    s.data.assign(need, white);
    size_t dst = (static_cast<size_t>(w) + 7) / 8;
    for (int y = 0; y < h; ++y)
      if (rows[y]) std::memcpy(&s.data[y * dst], rows[y]->data(), std::min(src, dst));
    return s;
  }
  if (f->codec == ImageCodec::Jbig2) {
    std::optional<std::string> globals;
    Obj g = dict_get_resolved_value(as_dict(f->codec_parms), "JBIG2Globals");
    if (is_stream(g)) {
      auto gd = filter_stream(g, size_t{64} << 20);
      if (gd && gd->codec == ImageCodec::None)
        globals = std::move(gd->bytes);
      else
        debug_line("JBIG2Globals not decoded, ignored");
    }
    auto r = decode_jbig2_image(f->bytes, globals, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    if (!r) {
      debug_line("JBIG2 not decoded (" + r.error() + ")");
      codec_failed = true;
      return std::nullopt;
    }
    s.comps = 1;
    s.bpc = 1;
    s.data = std::move(r->bytes);
    return s;
  }
  if (f->codec == ImageCodec::Jpx) {
    int reduce = 0;
    if (max_w > 0 && max_h > 0)
      while (reduce < 5 && (w >> (reduce + 1)) >= max_w && (h >> (reduce + 1)) >= max_h) ++reduce;
    Obj cs = dict_get_resolved_value(d, "ColorSpace");
    bool indexed = false;
    if (auto items = array_items(cs); !items.empty())
      if (auto n = name_of(resolve(items[0]))) indexed = *n == "Indexed" || *n == "I";
    auto r = decode_jpx_image(f->bytes, indexed, reduce);
    if (!r) {
      debug_line("JPX not decoded (" + r.error() + ")");
      codec_failed = true;
      return std::nullopt;
    }
    s.w = static_cast<int>(r->width);
    s.h = static_cast<int>(r->height);
    s.comps = static_cast<int>(r->components);
    s.bpc = 8;
    s.data = std::move(r->colour);
    s.alpha = std::move(r->alpha);
    return s;
  }
  if (f->codec != ImageCodec::None) {
    codec_failed = true;
    return std::nullopt;
  }
  s.data = std::move(f->bytes);
  // Short data is padded so the missing rows draw as zero samples.
  if (s.data.size() < need) s.data.resize(need, '\0');
  (void)d;
  return s;
}

}  // namespace

Obj inline_image_stream(QPDF& q, const CObj& dict, const std::string& data) {
  Obj d = to_obj(dict);
  Obj s = Obj::newStream(&q, data);
  for (auto& [k, v] : dict_items(d)) s.getDict().replaceKey("/" + k, v);
  return s;
}

bool jpeg_color_transform(Obj codec_parms) {
  Obj p = as_dict(codec_parms);
  if (!is_dict(p)) return true;
  Obj v = dict_get_resolved_value(p, "ColorTransform");
  return !v.isInteger() || v.getIntValue() != 0;
}

std::optional<JpegPixels> decode_jpeg(const std::string& data, int scale_denom, bool color_transform, AdobeCmyk adobe) {
  auto planes = jpeg_planes(data, scale_denom, color_transform);
  if (!planes) return std::nullopt;
  return jpeg_pixels(*planes, adobe);
}

namespace {
std::optional<DecodedImage> decode_image_at(Obj stream, Obj resources, int max_w, int max_h, int mask_depth);

// 8-bit CMYK through the ink model, memoised per colour on this thread (at most 65,536 kept).
uint32_t cmyk_bytes_packed(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  thread_local std::unordered_map<uint32_t, uint32_t> cache;
  uint32_t key = uint32_t{c} << 24 | uint32_t{m} << 16 | uint32_t{y} << 8 | k;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto rgb = cmyk_to_rgb(c / 255.0, m / 255.0, y / 255.0, k / 255.0);
  auto q = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  uint32_t packed = q(rgb.r) | q(rgb.g) << 8 | q(rgb.b) << 16;
  if (cache.size() < 65536) cache.emplace(key, packed);
  return packed;
}
}  // namespace

std::optional<DecodedImage> decode_image(Obj stream, Obj resources, int max_w, int max_h) {
  return decode_image_at(stream, resources, max_w, max_h, 0);
}

namespace {
std::optional<DecodedImage> decode_image_at(Obj stream, Obj resources, int max_w, int max_h, int mask_depth) {
  Obj d = as_dict(stream);
  if (!is_dict(d)) return std::nullopt;
  int64_t w = object_int(dict_get_resolved_value(d, "Width")).value_or(0);
  int64_t h = object_int(dict_get_resolved_value(d, "Height")).value_or(0);
  if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide || static_cast<uint64_t>(w * h) > kMaxImagePixels)
    return std::nullopt;
  DecodedImage img;
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  Obj interp = dict_get_resolved_value(d, "Interpolate");
  img.interpolate = interp.isBool() && interp.getBoolValue();
  bool mask = false;
  if (Obj im = dict_get_resolved_value(d, "ImageMask"); im.isBool()) mask = im.getBoolValue();
  auto decode = numbers(dict_get(d, "Decode"));
  bool codec_failed = false;

  if (mask) {
    auto s = read_samples(stream, d, 1, 1, img.width, img.height, codec_failed, 0, 0);
    if (!s) return std::nullopt;
    // Painted where the sample is 0, unless Decode [1 0] inverts it.
    bool inverted = decode.size() >= 2 && decode[0] > decode[1];
    img.stencil = true;
    img.width = s->w;
    img.height = s->h;
    img.coverage.resize(static_cast<size_t>(s->w) * s->h);
    size_t row = (static_cast<size_t>(s->w) * s->comps * s->bpc + 7) / 8;
    for (int y = 0; y < s->h; ++y) {
      const auto* r = reinterpret_cast<const uint8_t*>(s->data.data() + row * y);
      for (int x = 0; x < s->w; ++x) {
        uint32_t v = s->bpc == 8 && s->comps >= 1 ? (r[x * s->comps] >= 128) : sample_at(r, x, 1);
        bool painted = (v == 0) != inverted;
        img.coverage[static_cast<size_t>(y) * s->w + x] = painted ? 255 : 0;
      }
    }
    return img;
  }

  SharedSpace cs = read_color_space(dict_get(d, "ColorSpace"), resources);
  int bpc = static_cast<int>(object_int(dict_get_resolved_value(d, "BitsPerComponent")).value_or(8));
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) bpc = 8;
  int comps = cs ? static_cast<int>(cs->ncomp) : 3;
  if (cs && cs->kind == ColorSpace::Kind::Pattern) return std::nullopt;
  // An RGB or grey JPEG drawn as stored is written as RGBA by the decoder, with no samples in
  // between: what the loops below would make of its samples (a space of another component
  // count is replaced by the JPEG's own, DeviceGray's table is the identity).
  Obj m = dict_get_resolved_value(d, "Mask");
  RgbaPlanes direct;
  const bool as_stored = decode.empty() && !is_array(m);
  direct.rgb = as_stored && (!cs || cs->ncomp != 3 || cs->kind == ColorSpace::Kind::Rgb);
  direct.grey = as_stored && (!cs || cs->ncomp != 1 || cs->kind == ColorSpace::Kind::Gray);
  auto s = read_samples(stream, d, comps, bpc, img.width, img.height, codec_failed, max_w, max_h,
                        direct.rgb || direct.grey ? &direct : nullptr);
  if (!s) {
    if (!codec_failed) return std::nullopt;
    img.rgba.assign(static_cast<size_t>(img.width) * img.height * 4, 128);  // grey placeholder
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    img.placeholder = true;
    return img;
  }
  // A codec can give another number of components than the dictionary's space says. Four are
  // then drawn as DeviceCMYK, and an Adobe JPEG's samples, stored inverted, are inverted back
  // (no Decode array of the file was written for them).
  if (!cs || static_cast<int>(cs->ncomp) != s->comps) {
    if (s->comps == 4 && s->adobe_marker)
      for (auto& c : s->data) c = static_cast<char>(255 - static_cast<uint8_t>(c));
    cs = s->comps == 1 ? device_gray() : s->comps == 4 ? device_cmyk() : device_rgb();
  }
  if (cs->none) return std::nullopt;  // a /None separation paints nothing
  img.width = s->w;
  img.height = s->h;
  const int n = s->comps;
  const size_t npx = static_cast<size_t>(s->w) * s->h;
  img.rgba.resize(npx * 4);
  const bool decoder_wrote = direct.planes.has_value();
  if (decoder_wrote) {
    direct.planes->write_rgba(img.rgba.data());
    direct.planes.reset();
  }
  const uint32_t maxv = (1u << s->bpc) - 1;
  std::vector<double> dmin(n), dmax(n);
  for (int c = 0; c < n; ++c) {
    bool idx = cs->kind == ColorSpace::Kind::Indexed;
    dmin[c] = 2 * c + 1 < static_cast<int>(decode.size()) ? decode[2 * c] : 0;
    dmax[c] = 2 * c + 1 < static_cast<int>(decode.size()) ? decode[2 * c + 1] : (idx ? maxv : 1);
  }
  // One colour per sample value for single-component images: no per-pixel conversion.
  std::vector<uint8_t> lut;
  if (n == 1 && s->bpc <= 8) {
    lut.resize((maxv + 1) * 3);
    for (uint32_t v = 0; v <= maxv; ++v) {
      double x = dmin[0] + v * (dmax[0] - dmin[0]) / maxv;
      auto rgb = to_rgb(*cs, {x});
      lut[v * 3] = static_cast<uint8_t>(std::lround(std::clamp(rgb.r, 0.0, 1.0) * 255));
      lut[v * 3 + 1] = static_cast<uint8_t>(std::lround(std::clamp(rgb.g, 0.0, 1.0) * 255));
      lut[v * 3 + 2] = static_cast<uint8_t>(std::lround(std::clamp(rgb.b, 0.0, 1.0) * 255));
    }
  }
  bool plain =
      decode.empty() && s->bpc == 8 && (cs->kind == ColorSpace::Kind::Rgb || cs->kind == ColorSpace::Kind::Cmyk);
  size_t row = (static_cast<size_t>(s->w) * n * s->bpc + 7) / 8;
  std::vector<double> comp(n);
  bool memo_key = lut.empty() && !plain && s->bpc == 8 && n >= 1 && n <= 4;
  std::unordered_map<uint32_t, uint32_t> memo;
  // The common cases in loops of their own, without the per-pixel choice of the general loop:
  // 8-bit RGB as stored (every decoded colour JPEG), and 8-bit single components through the
  // table (grey JPEGs and scans).
  const bool rgb_pass = plain && n == 3;
  const bool grey_table = !lut.empty() && s->bpc == 8;
  for (int y = 0; !decoder_wrote && (rgb_pass || grey_table) && y < s->h; ++y) {
    const auto* r = reinterpret_cast<const uint8_t*>(s->data.data() + row * y);
    uint8_t* o = img.rgba.data() + static_cast<size_t>(y) * s->w * 4;
    if (rgb_pass) {
      for (int x = 0; x < s->w; ++x, o += 4, r += 3) o[0] = r[0], o[1] = r[1], o[2] = r[2], o[3] = 255;
    } else {
      for (int x = 0; x < s->w; ++x, o += 4) {
        const uint8_t* c = &lut[static_cast<size_t>(r[x]) * 3];
        o[0] = c[0], o[1] = c[1], o[2] = c[2], o[3] = 255;
      }
    }
  }
  for (int y = 0; !decoder_wrote && !rgb_pass && !grey_table && y < s->h; ++y) {
    const auto* r = reinterpret_cast<const uint8_t*>(s->data.data() + row * y);
    uint8_t* o = img.rgba.data() + static_cast<size_t>(y) * s->w * 4;
    for (int x = 0; x < s->w; ++x, o += 4) {
      o[3] = 255;
      if (!lut.empty()) {
        uint32_t v = sample_at(r, x, s->bpc);
        std::memcpy(o, &lut[v * 3], 3);
      } else if (plain && n == 3) {
        std::memcpy(o, r + x * 3, 3);
      } else if (plain && n == 4) {
        const uint8_t* p = r + x * 4;
        uint32_t rgb = cmyk_bytes_packed(p[0], p[1], p[2], p[3]);
        o[0] = static_cast<uint8_t>(rgb), o[1] = static_cast<uint8_t>(rgb >> 8), o[2] = static_cast<uint8_t>(rgb >> 16);
      } else if (memo_key) {
        // One conversion per distinct sample value: colour functions (DeviceN tints) are costly.
        uint32_t key = 0;
        for (int c = 0; c < n; ++c) key = key << 8 | r[static_cast<size_t>(x) * n + c];
        uint32_t packed;
        if (auto it = memo.find(key); it != memo.end()) {
          packed = it->second;
        } else {
          for (int c = 0; c < n; ++c)
            comp[c] = dmin[c] + r[static_cast<size_t>(x) * n + c] * (dmax[c] - dmin[c]) / maxv;
          auto rgb = to_rgb(*cs, comp);
          auto q = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
          packed = q(rgb.r) | q(rgb.g) << 8 | q(rgb.b) << 16;
          if (memo.size() < 65536) memo.emplace(key, packed);
        }
        o[0] = static_cast<uint8_t>(packed), o[1] = static_cast<uint8_t>(packed >> 8),
        o[2] = static_cast<uint8_t>(packed >> 16);
      } else {
        for (int c = 0; c < n; ++c)
          comp[c] = dmin[c] + sample_at(r, static_cast<size_t>(x) * n + c, s->bpc) * (dmax[c] - dmin[c]) / maxv;
        auto rgb = to_rgb(*cs, comp);
        o[0] = static_cast<uint8_t>(std::lround(std::clamp(rgb.r, 0.0, 1.0) * 255));
        o[1] = static_cast<uint8_t>(std::lround(std::clamp(rgb.g, 0.0, 1.0) * 255));
        o[2] = static_cast<uint8_t>(std::lround(std::clamp(rgb.b, 0.0, 1.0) * 255));
      }
    }
  }
  // Every pixel is opaque so far; only the masks below change that, and only then is there
  // anything to premultiply.
  bool opaque = true;
  // Colour-key mask: pixels whose every raw sample falls in the ranges are transparent.
  if (is_array(m) && s->comps == n && s->w == img.width) {
    auto ranges = numbers(m);
    if (ranges.size() >= static_cast<size_t>(2 * n)) {
      opaque = false;
      for (int y = 0; y < s->h; ++y) {
        const auto* r = reinterpret_cast<const uint8_t*>(s->data.data() + row * y);
        for (int x = 0; x < s->w; ++x) {
          bool in = true;
          for (int c = 0; c < n && in; ++c) {
            double v = sample_at(r, static_cast<size_t>(x) * n + c, s->bpc);
            in = v >= ranges[2 * c] && v <= ranges[2 * c + 1];
          }
          if (in) std::memset(&img.rgba[(static_cast<size_t>(y) * s->w + x) * 4], 0, 4);
        }
      }
    }
  }
  if (s->alpha && s->alpha->size() == npx && !is_stream(dict_get_resolved_value(d, "SMask"))) {
    opaque = false;
    for (size_t i = 0; i < npx; ++i) img.rgba[i * 4 + 3] = static_cast<uint8_t>((*s->alpha)[i]);
  }
  // Soft mask or stencil mask stream: an alpha plane, sampled to this image's grid.
  // A mask's own masks are not followed: a soft mask that names itself ends here.
  Obj smask = mask_depth < limits::kMaxImageMaskDepth ? dict_get_resolved_value(d, "SMask") : Obj();
  bool soft = is_stream(smask);
  Obj stencil = soft || mask_depth >= limits::kMaxImageMaskDepth ? Obj() : (is_stream(m) ? m : Obj());
  Obj alpha_src = soft ? smask : stencil;
  if (is_stream(alpha_src)) {
    std::optional<DecodedImage> a = decode_image_at(alpha_src, Obj(), 0, 0, mask_depth + 1);
    if (a && a->width > 0 && a->height > 0) {
      opaque = false;
      for (int y = 0; y < img.height; ++y) {
        int ay = static_cast<int>(static_cast<int64_t>(y) * a->height / img.height);
        for (int x = 0; x < img.width; ++x) {
          int ax = static_cast<int>(static_cast<int64_t>(x) * a->width / img.width);
          size_t ai = static_cast<size_t>(ay) * a->width + ax;
          // A stencil Mask paints where its sample is 0: the decoded coverage already says so.
          uint8_t alpha = a->stencil ? a->coverage[ai] : a->rgba[ai * 4];
          uint8_t* o = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
          o[3] = static_cast<uint8_t>(o[3] * alpha / 255);
        }
      }
    }
  }
  // Premultiply for the canvas.
  for (size_t i = 0; !opaque && i < npx; ++i) {
    uint8_t* o = &img.rgba[i * 4];
    if (o[3] == 255) continue;
    for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>((o[c] * o[3] + 127) / 255);
  }
  return img;
}
}  // namespace

}  // namespace vellith::pdf::raster
