// Scan images to plain rasters: the fast path's own small colour code (gray, RGB, indexed, the
// standard sRGB profile) and the codecs a scan uses. Anything else is a reason to decline.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "vellith-pdf/raster/ccitt.h"
#include "vellith-pdf/raster/codecs.h"
#include "vellith-pdf/raster/filters.h"
#include "vellith-pdf/raster/image.h"
#include "vellith-pdf/render/scan_raster.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::render {

namespace {

using Unexpected = std::unexpected<std::string>;

// The full key wins and the abbreviation is tried when the full key yields nothing. A null abbr
// means the key has no short form, as with the CCITT flags.
Obj entry(Obj d, const char* full, const char* abbr) {
  Obj v = dict_get_resolved_value(d, full);
  if (!is_present(v) && abbr) v = dict_get_resolved_value(d, abbr);
  return v;
}
std::optional<int64_t> int_entry(Obj d, const char* full, const char* abbr) { return object_int(entry(d, full, abbr)); }
// Takes a boolean as it stands and a number as true when nonzero; a value that is neither counts
// as false.
bool flag_entry(Obj d, const char* full, const char* abbr) {
  Obj v = entry(d, full, abbr);
  if (v.isBool()) return v.getBoolValue();
  auto n = object_number(v);
  return n && *n != 0;
}
// Elements that are not numbers are dropped, so the result can be shorter than the array. Callers
// check its size before they index it; nullopt means there was no array.
std::optional<std::vector<double>> decode_entry(Obj d) {
  Obj v = entry(d, "Decode", "D");
  if (!is_array(v)) return std::nullopt;
  std::vector<double> out;
  for (Obj x : array_items(v))
    if (auto n = object_number(resolve(x))) out.push_back(*n);
  return out;
}

// NaN becomes 0 first, because clamp passes it through and casting it to a byte is undefined.
// Halves round up: 0.5 gives 127.5 and then 128.
uint8_t to_byte(double v) {
  if (std::isnan(v)) v = 0;
  return static_cast<uint8_t>(std::round(std::clamp(v, 0.0, 1.0) * 255.0));
}

// Exact decoded length a profile must have before its description text is compared.
constexpr size_t kIccSrgbSize = 3144;

}  // namespace

// Returns a colour space the fast path can convert by itself, or the reason it cannot. Device and
// calibrated spaces collapse to Gray or Rgb. res1 is searched before res2 for named spaces.
std::expected<ScanColorSpace, std::string> parse_scan_color_space(Obj space, Obj res1, Obj res2) {
  // A std::function, because the lambda calls itself for resource names and for the base of an
  // Indexed space. With lookup false, a name outside the built-in ones is refused instead of being
  // searched for in the resources.
  std::function<std::expected<ScanColorSpace, std::string>(Obj, bool)> parse =
      [&](Obj o, bool lookup) -> std::expected<ScanColorSpace, std::string> {
    o = resolve(o);
    if (auto n = name_of(o)) {
      if (*n == "G" || *n == "DeviceGray" || *n == "CalGray") return ScanColorSpace{};
      if (*n == "RGB" || *n == "DeviceRGB" || *n == "CalRGB") return ScanColorSpace{ScanColorSpace::Kind::Rgb};
      // Indexed as a bare name lacks its base and table, so it is refused here before the
      // resources are searched. The same line turns away a resource entry that is just another
      // name.
      if (*n == "I" || *n == "Indexed" || *n == "CMYK" || *n == "DeviceCMYK" || *n == "Pattern" || !lookup)
        return Unexpected(fmt::format("colour space /{}", *n));
      for (Obj res : {res1, res2}) {
        Obj found = dict_get_resolved_value(as_dict(dict_get_resolved_value(as_dict(res), "ColorSpace")), *n);
        // The first dictionary that has the name decides, even if its entry then fails to parse;
        // res2 is not a second chance.
        if (is_present(found)) return parse(found, false);
      }
      return Unexpected(fmt::format("colour space /{}", *n));
    }
    if (is_array(o)) {
      auto items = array_items(o);
      auto first = items.empty() ? std::nullopt : name_of(resolve(items[0]));
      if (!first) return Unexpected("colour space");
      if (*first == "Indexed" || *first == "I") {
        if (items.size() < 4) return Unexpected("Indexed array");
        auto base = parse(items[1], true);
        // The base's own reason is passed up unchanged.
        if (!base) return base;
        // One lookup gives a final colour, so a table whose entries are themselves indexes has no
        // meaning here.
        if (base->kind == ScanColorSpace::Kind::Indexed) return Unexpected("Indexed over Indexed");
        ScanColorSpace cs{ScanColorSpace::Kind::Indexed};
        cs.base_rgb = base->kind == ScanColorSpace::Kind::Rgb;
        // The highest index is held to what an 8-bit sample can address: 300 becomes 255, and a
        // missing or non-integer value becomes 0, leaving one entry.
        cs.hival = static_cast<int>(std::clamp<int64_t>(object_int(resolve(items[2])).value_or(0), 0, 255));
        Obj lk = resolve(items[3]);
        // The table may be a string or a stream. Its length is not checked here; scan_color_lookup
        // tests each index against it.
        if (auto s = string_of(lk))
          cs.lookup = *s;
        else if (is_stream(lk)) {
          auto data = stream_data_decoded(lk);
          if (!data) return Unexpected("Indexed lookup: undecodable stream");
          cs.lookup = std::move(*data);
        } else {
          return Unexpected("Indexed lookup");
        }
        return cs;
      }
      if (*first == "CalRGB") {
        ScanColorSpace cs{ScanColorSpace::Kind::Rgb};
        Obj d = items.size() > 1 ? as_dict(resolve(items[1])) : Obj();
        // Gamma or Matrix is noted but not applied. The flag lets scan_fill_color_kind refuse such
        // a space for fill colours, while image decoding looks at the kind alone.
        cs.calibrated = is_dict(d) && (is_present(dict_get(d, "Gamma")) || is_present(dict_get(d, "Matrix")));
        return cs;
      }
      if (*first == "CalGray") return ScanColorSpace{};
      if (*first == "ICCBased") {
        Obj s = items.size() > 1 ? resolve(items[1]) : Obj();
        if (!is_stream(s)) return Unexpected("ICCBased stream");
        auto n = object_int(dict_get_resolved_value(as_dict(s), "N"));
        // A three-component profile counts as plain RGB when it is recognised as the standard sRGB
        // one; no profile is ever evaluated.
        if (n && *n == 3) {
          auto data = stream_data_decoded(s);
          // The size test must come first: it guarantees that the 17 bytes at offset 400 exist.
          // The 17 leaves out the terminating null.
          if (data && data->size() == kIccSrgbSize && std::memcmp(data->data() + 400, "sRGB IEC61966-2.1", 17) == 0)
            return ScanColorSpace{ScanColorSpace::Kind::Rgb};
        }
        // Wording for the reason only: N of 1 reads gray, 4 reads CMYK, and the rest, including a
        // missing N, reads RGB.
        const char* kind = n && *n == 1 ? "gray" : n && *n == 4 ? "CMYK" : "RGB";
        return Unexpected(fmt::format("ICC profile ({} to sRGB transform)", kind));
      }
      return Unexpected(fmt::format("colour space /{}", *first));
    }
    return Unexpected("colour space");
  };
  return parse(space, true);
}

// For an Indexed space the value is an index; otherwise it is a gray level from 0 to 1, repeated
// in the three channels. RGB samples do not come this way, they go through apply_rgb_decode.
std::array<uint8_t, 3> scan_color_lookup(const ScanColorSpace& cs, double value) {
  if (cs.kind != ScanColorSpace::Kind::Indexed) {
    uint8_t g = to_byte(value);
    return {g, g, g};
  }
  int64_t idx = std::isnan(value) ? 0 : trunc_i64(value);
  size_t per = cs.base_rgb ? 3 : 1;
  // An index outside the palette or past the end of a short table gives black instead of reading
  // beyond it. With an RGB base, index 2 needs bytes 6 to 8, so an 8-byte table yields black.
  if (idx < 0 || idx > cs.hival || static_cast<size_t>(idx) * per + per > cs.lookup.size()) return {0, 0, 0};
  const auto* p = reinterpret_cast<const uint8_t*>(cs.lookup.data()) + static_cast<size_t>(idx) * per;
  return cs.base_rgb ? std::array<uint8_t, 3>{p[0], p[1], p[2]} : std::array<uint8_t, 3>{p[0], p[0], p[0]};
}

// Builds the colour of each possible d-bit sample. An empty table is a success and means the
// samples already are what they should look like, so the caller can hand them on without
// expanding.
std::expected<std::vector<std::array<uint8_t, 3>>, std::string> scan_sample_colors(
    const ScanColorSpace& cs, int d, const std::optional<std::vector<double>>& dec) {
  if (dec && dec->size() < 2) return Unexpected("Decode array");
  // The largest sample value, for example 15 for 4 bits.
  const double m = std::ldexp(1.0, d) - 1;
  const bool indexed = cs.kind == ScanColorSpace::Kind::Indexed;
  // Decode maps 0..m linearly onto its first two numbers: with 2 bits and [1 0], sample 1 becomes
  // 1 - 1/3, about 0.67, which is byte 170. Without Decode, an index stays as it is and a gray
  // sample is scaled to 0..1.
  auto value = [&](double v) { return dec ? (*dec)[0] + v * ((*dec)[1] - (*dec)[0]) / m : (indexed ? v : v / m); };
  const bool starts01 = !dec || ((*dec)[0] == 0 && (*dec)[1] == 1);
  // Eight-bit gray with the default range needs no table.
  if (!indexed && d == 8 && starts01) return std::vector<std::array<uint8_t, 3>>{};
  if (d == 1) {
    if (!indexed && starts01) return std::vector<std::array<uint8_t, 3>>{};
    auto c0 = scan_color_lookup(cs, value(0));
    // With a single palette entry, sample 1 is black whatever Decode says. A Decode of [0 0] would
    // otherwise send it back to entry 0.
    auto c1 = indexed && cs.hival == 0 ? std::array<uint8_t, 3>{0, 0, 0} : scan_color_lookup(cs, value(1));
    // A palette of black then white equals plain 1-bit gray, so it takes the same cheap route.
    if (c0 == std::array<uint8_t, 3>{0, 0, 0} && c1 == std::array<uint8_t, 3>{255, 255, 255})
      return std::vector<std::array<uint8_t, 3>>{};
    return std::vector<std::array<uint8_t, 3>>{c0, c1};
  }
  // Holds 2^d entries, 4 for 2 bits, so a sample masked to d bits cannot index past the end.
  std::vector<std::array<uint8_t, 3>> table(static_cast<size_t>(m) + 1);
  for (size_t v = 0; v < table.size(); ++v) table[v] = scan_color_lookup(cs, value(static_cast<double>(v)));
  return table;
}

// Remaps interleaved RGB bytes in place, with one 256-entry table per channel so the arithmetic
// runs once per value and not once per pixel.
void apply_rgb_decode(std::string& rgb, const std::optional<std::vector<double>>& dec) {
  if (!dec) return;
  static const std::vector<double> kIdentity{0, 1, 0, 1, 0, 1};
  if (*dec == kIdentity) return;
  uint8_t tables[3][256];
  for (int i = 0; i < 3; ++i) {
    // A Decode array that is too short is completed with the default range 0 to 1 for the missing
    // numbers.
    double lo = static_cast<size_t>(2 * i) < dec->size() ? (*dec)[2 * i] : 0;
    double hi = static_cast<size_t>(2 * i + 1) < dec->size() ? (*dec)[2 * i + 1] : 1;
    for (int v = 0; v < 256; ++v) {
      // The result is cut off, not rounded as in to_byte: with a range of 0 to 0.5, byte 51 maps
      // to 25.5 and is stored as 25.
      double x = std::clamp(lo + v * (hi - lo) / 255.0, 0.0, 1.0) * 255.0;
      tables[i][v] = static_cast<uint8_t>(std::isnan(x) ? 0 : x);
    }
  }
  // The bound stops before an incomplete last pixel, which stays as it was.
  for (size_t k = 0; k + 2 < rgb.size(); k += 3)
    for (int i = 0; i < 3; ++i) rgb[k + i] = static_cast<char>(tables[i][static_cast<uint8_t>(rgb[k + i])]);
}

// Checks the dictionary, undoes the filters, brings the codec's output to packed rows, then picks
// the cheapest form that keeps the colours: mask bits, 1-bit rows, gray bytes or RGB. An error is
// a reason to decline the image, not necessarily a sign of damage.
std::expected<DecodedScanImage, std::string> decode_scan_image(Obj stream, Obj page_resources) {
  return time_stage(stage::kRasterDecode, [&]() -> std::expected<DecodedScanImage, std::string> {
    Obj d = as_dict(stream);
    auto w = int_entry(d, "Width", "W");
    if (!w) return Unexpected("Width");
    auto h = int_entry(d, "Height", "H");
    if (!h) return Unexpected("Height");
    // Runs before the values are narrowed to 32 bits and multiplied; with both sides at most 65536
    // the product fits easily in 64 bits.
    if (*w < 1 || *w > 65536 || *h < 1 || *h > 65536) return Unexpected("image size");
    // The renderer's bound on one image: a few bytes of fax data cannot expand to gigabytes.
    if (static_cast<uint64_t>(*w) * static_cast<uint64_t>(*h) > raster::kMaxImagePixels)
      return Unexpected("image size");
    if (is_present(dict_get(d, "SMask")) || is_present(dict_get(d, "Mask"))) return Unexpected("soft/colour-key mask");
    const bool mask = flag_entry(d, "ImageMask", "IM");
    DecodedScanImage out;
    out.width = static_cast<uint32_t>(*w);
    out.height = static_cast<uint32_t>(*h);
    out.interpolate = flag_entry(d, "Interpolate", "I");
    auto dec = decode_entry(d);
    // Bytes in a 1-bit row, padded to a whole byte: a width of 10 takes 2.
    const size_t W = out.width, H = out.height, bit_row = (W + 7) / 8;

    auto filtered = raster::filter_stream(stream, kMaxStreamBytes);
    if (!filtered) return Unexpected(fmt::format("filter {}", filtered.error().debug()));

    // What the codec step hands on: plain bytes (with their depth), fax rows, or JPEG samples.
    enum class Src { Plain, Fax, Jpeg } src = Src::Plain;
    std::string bytes;
    int depth = 0, jpeg_comps = 0;
    std::vector<std::optional<std::vector<uint8_t>>> fax;
    switch (filtered->codec) {
      case raster::ImageCodec::None:
        bytes = std::move(filtered->bytes);
        // A mask has one bit per sample by definition, so BitsPerComponent is not read for it and
        // depth stays 0; the mask branch below does not use depth.
        if (!mask) {
          depth = static_cast<int>(int_entry(d, "BitsPerComponent", "BPC").value_or(0));
          if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
            return Unexpected(fmt::format("{} bits per component", depth));
        }
        break;
      case raster::ImageCodec::Dct: {
        if (mask) return Unexpected("DCT image mask");
        auto j = raster::decode_jpeg(filtered->bytes, 1, raster::jpeg_color_transform(filtered->codec_parms));
        if (!j) return Unexpected("JPEG Corrupt (\"undecodable data\")");
        // Row sizes are later computed from the dictionary's width and height, so samples of
        // another size would be read with the wrong stride.
        if (static_cast<size_t>(j->width) != W || static_cast<size_t>(j->height) != H)
          return Unexpected("JPEG size differs from the dictionary");
        bytes = std::move(j->samples);
        jpeg_comps = j->comps;
        depth = 8;
        src = Src::Jpeg;
        break;
      }
      case raster::ImageCodec::Jbig2: {
        std::optional<std::string> globals;
        Obj g = dict_get_resolved_value(as_dict(filtered->codec_parms), "JBIG2Globals");
        // Globals that fail to decode, or that end in an image codec, are left out, and the image
        // is decoded without them.
        if (is_stream(g))
          if (auto gf = raster::filter_stream(g, kMaxStreamBytes); gf && gf->codec == raster::ImageCodec::None)
            globals = std::move(gf->bytes);
        auto r = raster::decode_jbig2_image(filtered->bytes, globals, out.width, out.height);
        if (!r) return Unexpected(fmt::format("JBIG2 {}", r.error()));
        // The copy below takes bit_row bytes from each decoded row, so a narrower row must be
        // turned away first.
        if (r->stride < bit_row) return Unexpected("truncated image data");
        // Repacks the rows from the decoder's stride to bit_row, the layout the later steps
        // expect. With a width of 10 and a stride of 4, the first 2 bytes of each row are kept.
        bytes.resize(bit_row * H);
        for (size_t y = 0; y < H && (y + 1) * r->stride <= r->bytes.size(); ++y)
          std::memcpy(&bytes[y * bit_row], &r->bytes[y * r->stride], bit_row);
        if (r->bytes.size() < r->stride * (H - 1) + bit_row) return Unexpected("truncated image data");
        depth = 1;
        break;
      }
      case raster::ImageCodec::Ccitt: {
        Obj p = as_dict(filtered->codec_parms);
        raster::CcittOptions o;
        o.k = static_cast<int32_t>(
            std::clamp<int64_t>(object_int(dict_get_resolved_value(p, "K")).value_or(0), INT32_MIN, INT32_MAX));
        int64_t rows = object_int(dict_get_resolved_value(p, "Rows")).value_or(0);
        // A row count outside 1 to 65535 is passed as 0; the image height goes to the decoder
        // separately.
        o.rows = rows >= 1 && rows <= 65535 ? static_cast<uint64_t>(rows) : 0;
        auto flag = [&](const char* k) { return flag_entry(p, k, nullptr); };
        o.end_of_line = flag("EndOfLine");
        o.encoded_byte_align = flag("EncodedByteAlign");
        o.black_is_1 = flag("BlackIs1");
        // 1728 is the PDF default for a missing Columns.
        int64_t cols = object_int(dict_get_resolved_value(p, "Columns")).value_or(1728);
        if (cols < 1 || cols > 65535) return Unexpected("CCITT columns");
        o.columns = static_cast<uint64_t>(cols);
        // The left side is the length of a fax row padded to 32 bits. 1728 columns give 216 bytes,
        // so an image 1730 wide, which needs 217, is declined.
        if (4 * ((o.columns + 31) / 32) < bit_row) return Unexpected("CCITT columns narrower than the image");
        fax = raster::decode_ccitt_fax(filtered->bytes, o, H);
        src = Src::Fax;
        depth = 1;
        break;
      }
      case raster::ImageCodec::Jpx: return Unexpected("codec JPXDecode");
    }

    if (mask) {
      // PDF paints sample 0 of a mask by default, so bits are flipped to make it 1. A Decode that
      // starts with 1 already has that sense and is copied unflipped.
      bool invert = !(dec && !dec->empty() && trunc_i64((*dec)[0]) != 0);
      // Starts at zero, so fax rows that were not delivered, or came out short, stay unset.
      std::string bits(bit_row * H, '\0');
      if (src == Src::Fax) {
        for (size_t y = 0; y < H && y < fax.size(); ++y)
          if (fax[y])
            for (size_t k = 0; k < bit_row && k < fax[y]->size(); ++k)
              bits[y * bit_row + k] = static_cast<char>(invert ? ~(*fax[y])[k] : (*fax[y])[k]);
      } else {
        if (bytes.size() < bit_row * H) return Unexpected("truncated image data");
        for (size_t k = 0; k < bit_row * H; ++k) bits[k] = static_cast<char>(invert ? ~bytes[k] : bytes[k]);
      }
      out.kind = DecodedScanImage::Kind::MaskBits;
      out.data = std::move(bits);
      out.stride = bit_row;
      return out;
    }

    Obj csobj = entry(d, "ColorSpace", "CS");
    if (!is_present(csobj)) return Unexpected("no ColorSpace");
    auto cs = parse_scan_color_space(csobj, page_resources, page_resources);
    if (!cs) return Unexpected(cs.error());
    const bool rgb = cs->kind == ScanColorSpace::Kind::Rgb;
    if (src == Src::Fax) {
      if (rgb) return Unexpected("CCITT with an RGB colour space");
      bytes.assign(bit_row * H, '\xFF');  // rows the decoder did not deliver stay blank (white)
      for (size_t y = 0; y < H && y < fax.size(); ++y)
        if (fax[y]) std::memcpy(&bytes[y * bit_row], fax[y]->data(), std::min(bit_row, fax[y]->size()));
    }
    // Gray and Indexed images need one JPEG component, RGB needs three; another count would shift
    // the samples against the pixels.
    if (src == Src::Jpeg && jpeg_comps != (rgb ? 3 : 1)) return Unexpected("JPEG components vs colour space");
    const size_t c = rgb ? 3 : 1;
    // Rows are padded to whole bytes: 5 gray pixels of 4 bits are 20 bits and take 3 bytes.
    const size_t row = (W * c * static_cast<size_t>(depth) + 7) / 8;
    // From here on the rows are read without further bounds checks. Extra bytes after the last row
    // are tolerated.
    if (bytes.size() < row * H) return Unexpected("truncated image data");
    if (rgb) {
      if (depth != 8) return Unexpected(fmt::format("{}-bit RGB", depth));
      apply_rgb_decode(bytes, dec);
      out.kind = DecodedScanImage::Kind::Rgb;
      out.data = std::move(bytes);
      out.stride = row;
      return out;
    }
    auto table = scan_sample_colors(*cs, depth, dec);
    if (!table) return Unexpected(table.error());
    if (depth == 1) {
      out.kind = DecodedScanImage::Kind::Bits;
      // Two entries mean the bits need their own colours; an empty table leaves has_colors unset
      // and the bits plain black and white.
      if (table->size() == 2) out.has_colors = true, out.colors = {(*table)[0], (*table)[1]};
      out.data = std::move(bytes);
      out.stride = row;
      return out;
    }
    // One-bit images have already returned, so an empty table here means 8-bit gray at one byte
    // per pixel.
    if (table->empty()) {
      out.kind = DecodedScanImage::Kind::Gray;
      out.data = std::move(bytes);
      out.stride = row;
      return out;
    }
    // What remains is a palette or a gray whose levels must be converted, so it is written out as
    // RGB.
    std::string px(W * H * 3, '\0');
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const unsigned mask_bits = (1u << depth) - 1;
    for (size_t y = 0; y < H; ++y) {
      const uint8_t* r = s + y * row;
      char* o = &px[y * W * 3];
      for (size_t x = 0; x < W; ++x) {
        size_t bit = x * static_cast<size_t>(depth);
        // Samples are packed from the high bit down. With 2 bits, pixel 5 starts at bit 10: byte
        // 1, shifted right by 8 - 2 - 2 = 4. Depths 1, 2, 4 and 8 keep a sample within one byte.
        unsigned v = (r[bit >> 3] >> (8 - depth - (bit & 7))) & mask_bits;
        const auto& e = (*table)[v];
        o[x * 3] = static_cast<char>(e[0]), o[x * 3 + 1] = static_cast<char>(e[1]),
              o[x * 3 + 2] = static_cast<char>(e[2]);
      }
    }
    out.kind = DecodedScanImage::Kind::Rgb;
    out.data = std::move(px);
    out.stride = W * 3;
    return out;
  });
}

}  // namespace vellith::pdf::render
