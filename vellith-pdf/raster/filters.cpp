/*
 * Turns the stored bytes of a PDF stream into the bytes its filters stand for. filter_stream reads
 * the filter names and parameters from the stream's dictionary, and filter_bytes runs the decoders
 * in the listed order, each taking the previous one's output. Flate and LZW results also pass
 * through apply_predictor, which undoes row differencing. An image codec ends the chain: its data
 * is handed on still encoded, with its parameters. The text, LZW and run-length decoders keep what
 * they have when data is damaged or cut short, while bad predictors and unknown filters return an
 * error.
 */
#include "vellith-pdf/raster/filters.h"

#include <algorithm>
#include <cstdlib>

#include "base/hex.h"
#include "vellith-pdf/limits.h"

namespace vellith::pdf::raster {

// Stops at code 257, at the end of input, at an impossible code or at cap; in each case what was
// decoded so far is returned.
std::string lzw_decode(std::string_view in, bool early_change, size_t cap) {
  std::string out;
  // Each table entry is (prefix index, last byte, length) so no string is stored per code.
  struct Entry {
    // -1 marks a single-byte entry, which is where the walks back through prefixes end.
    int32_t prefix;
    uint8_t byte;
    // Lets emit size its buffer first and fill it from the back, since a chain yields its last
    // byte first.
    uint32_t len;
  };
  std::vector<Entry> table(4096);
  for (int i = 0; i < 256; ++i) table[i] = {-1, static_cast<uint8_t>(i), 1};
  // New entries start at 258 because 256 (clear) and 257 (end) are reserved. A prev of -1 means no
  // code has been read since the start or the last clear.
  int next = 258, width = 9, prev = -1;
  uint32_t bitbuf = 0;
  int bits = 0;
  size_t pos = 0;
  std::string tmp;
  auto emit = [&](int code) {
    tmp.resize(table[code].len);
    int c = code;
    for (size_t i = tmp.size(); i-- > 0;) {
      tmp[i] = static_cast<char>(table[c].byte);
      c = table[c].prefix;
    }
    out += tmp;
  };
  while (true) {
    // At most 11 bits are waiting before a byte is added, so at most 19 are live and 32 bits
    // suffice; used bits just shift out at the top.
    while (bits < width && pos < in.size()) {
      bitbuf = (bitbuf << 8) | static_cast<uint8_t>(in[pos++]);
      bits += 8;
    }
    if (bits < width) break;
    int code = static_cast<int>((bitbuf >> (bits - width)) & ((1u << width) - 1));
    bits -= width;
    // The table is not wiped: lowering next is enough, because codes at or above it are not looked
    // up until they are written again.
    if (code == 256) {
      next = 258;
      width = 9;
      prev = -1;
      continue;
    }
    if (code == 257) break;
    if (prev < 0) {
      // The first code after a clear must be a plain byte, as no longer entry exists yet.
      if (code > 255) break;
      emit(code);
    } else if (code < next) {
      emit(code);
      // The new entry is the previous string plus the first byte of this one: after "A" then "B",
      // entry 258 is "AB". A full table stays in use without growing.
      if (next < 4096) {
        int first = code;
        while (table[first].prefix >= 0) first = table[first].prefix;
        table[next] = {prev, table[first].byte, table[prev].len + 1};
        ++next;
      }
    } else if (code == next && next < 4096) {
      int first = prev;
      while (table[first].prefix >= 0) first = table[first].prefix;
      table[next] = {prev, table[first].byte, table[prev].len + 1};
      ++next;
      emit(code);
    } else {
      break;  // damaged data: keep what was decoded
    }
    prev = code;
    // With early change the width grows one entry sooner: to 10 bits when next is 511 instead of
    // 512.
    int limit = next + (early_change ? 1 : 0);
    if (limit >= 512 && width == 9) width = 10;
    if (limit >= 1024 && width == 10) width = 11;
    if (limit >= 2048 && width == 11) width = 12;
    if (out.size() >= cap) {
      out.resize(cap);
      break;
    }
  }
  return out;
}

// Characters that are not hex digits are skipped, so whitespace may fall even between the two
// digits of a byte.
std::string ascii_hex_decode(std::string_view in) {
  std::string out;
  int hi = -1;
  for (char ch : in) {
    if (ch == '>') break;
    int v = base::hex_value(ch);
    if (v < 0) continue;
    if (hi < 0)
      hi = v;
    else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  // An odd last digit counts as the high half, so "4>" gives 0x40.
  if (hi >= 0) out.push_back(static_cast<char>(hi * 16));
  return out;
}

std::string ascii85_decode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char ch = in[i];
    if (ch == '~') break;
    // A 'z' is shorthand for four zero bytes only between groups; inside one it falls to the range
    // check below and is skipped.
    if (ch == 'z' && n == 0) {
      out.append(4, '\0');
      continue;
    }
    if (ch < '!' || ch > 'u') continue;
    acc = acc * 85 + static_cast<uint32_t>(ch - '!');
    if (++n == 5) {
      for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>((acc >> (8 * k)) & 0xFF));
      acc = 0;
      n = 0;
    }
  }
  // A short group of n characters gives n - 1 bytes, after padding with the highest digit, 84.
  // "5s" is digits 20 and 82, which pad out to 1094984874, whose top byte is 65, 'A'. A lone
  // character gives nothing.
  if (n > 1) {
    for (int k = n; k < 5; ++k) acc = acc * 85 + 84;
    for (int k = 0; k < n - 1; ++k) out.push_back(static_cast<char>((acc >> (8 * (3 - k))) & 0xFF));
  }
  return out;
}

// A length byte below 128 copies the next len + 1 bytes, one above 128 repeats the next byte 257 -
// len times (254 gives three), and 128 ends the data.
std::string run_length_decode(std::string_view in, size_t cap) {
  std::string out;
  size_t i = 0;
  while (i < in.size() && out.size() < cap) {
    int len = static_cast<uint8_t>(in[i++]);
    if (len == 128) break;
    if (len < 128) {
      // A literal run that claims more than is left is cut to the remaining input.
      size_t n = std::min<size_t>(len + 1, in.size() - i);
      out.append(in.substr(i, n));
      i += n;
    } else if (i < in.size()) {
      out.append(static_cast<size_t>(257 - len), in[i++]);
    }
  }
  // The loop tests cap only between runs, so the last run can overshoot it.
  if (out.size() > cap) out.resize(cap);
  return out;
}

std::string FilterError::debug() const {
  switch (kind) {
    case Kind::Filter: return "Filter(\"" + text + "\")";
    case Kind::Predictor: return "Predictor(" + std::to_string(predictor) + ")";
    case Kind::Corrupt: break;
  }
  return "Corrupt(\"" + text + "\")";
}

// Predictors up to 1 return the data unchanged, 2 adds each byte to the one a pixel before it, and
// 10 to 15 share the PNG path.
std::expected<std::string, FilterError> apply_predictor(std::string data, const PredictorParms& p) {
  if (p.predictor <= 1) return data;
  if (p.predictor != 2 && (p.predictor < 10 || p.predictor > 15))
    return std::unexpected(FilterError{FilterError::Kind::Predictor, {}, p.predictor});
  // Sizes in 64 bits, saturated: hostile Colors or Columns only make the row too long.
  auto sat = [](int64_t v) { return static_cast<uint64_t>(std::clamp<int64_t>(v, 1, int64_t{1} << 24)); };
  uint64_t colors = sat(p.colors), bits = sat(p.bits), columns = sat(p.columns);
  // Three 8-bit colours over 100 columns give 3 bytes per pixel and 300 per row. Pixels smaller
  // than a byte count as one byte.
  uint64_t bpp64 = std::max<uint64_t>(1, (colors * bits + 7) / 8);
  uint64_t row64 = (colors * bits * columns + 7) / 8;
  // bpp64 exceeds row64 only when the row product has wrapped: three values of 2^24 make 2^72,
  // which wraps to 0. Passing this test also means row is at least 1, which the loops below need
  // to advance.
  if (row64 > limits::kMaxPredictorRowBytes || bpp64 > row64)
    return std::unexpected(FilterError{FilterError::Kind::Corrupt, "predictor row too long", 0});
  auto bpp = static_cast<size_t>(bpp64), row = static_cast<size_t>(row64);
  if (p.predictor == 2) {
    if (p.bits != 8) return std::unexpected(FilterError{FilterError::Kind::Predictor, {}, 2});
    // Works in place from left to right, so each sum uses an already decoded neighbour: with one
    // colour, 10, 5, 5 becomes 10, 15, 20. A partial last row is left as it is.
    for (size_t r = 0; r + row <= data.size(); r += row)
      for (size_t i = bpp; i < row; ++i) data[r + i] = static_cast<char>(data[r + i] + data[r + i - bpp]);
    return data;
  }
  std::string out;
  out.reserve(data.size());
  // The row above the first one counts as zeros.
  std::vector<uint8_t> prev(row, 0), cur(row);
  size_t pos = 0;
  while (pos < data.size()) {
    // Each row starts with its own filter type, which is used whatever the predictor number from
    // 10 to 15 says.
    int type = static_cast<uint8_t>(data[pos++]);
    if (type > 4) return std::unexpected(FilterError{FilterError::Kind::Corrupt, "PNG predictor row filter", 0});
    size_t n = std::min(row, data.size() - pos);
    std::fill(cur.begin(), cur.end(), 0);
    std::copy_n(reinterpret_cast<const uint8_t*>(data.data() + pos), n, cur.begin());
    pos += n;
    for (size_t i = 0; i < row; ++i) {
      int left = i >= bpp ? cur[i - bpp] : 0, up = prev[i], ul = i >= bpp ? prev[i - bpp] : 0;
      switch (type) {
        case 1: cur[i] = static_cast<uint8_t>(cur[i] + left); break;
        case 2: cur[i] = static_cast<uint8_t>(cur[i] + up); break;
        case 3: cur[i] = static_cast<uint8_t>(cur[i] + (left + up) / 2); break;
        case 4: {
          // Picks the neighbour closest to left + up - ul, ties going to left, then up. For left
          // 10, up 20, ul 15 the estimate is 15, so ul is used.
          int pp = left + up - ul, pa = std::abs(pp - left), pb = std::abs(pp - up), pc = std::abs(pp - ul);
          int pred = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : ul);
          cur[i] = static_cast<uint8_t>(cur[i] + pred);
          break;
        }
        default: break;
      }
    }
    // A short last row is decoded as padded with zeros, and kept at full length.
    out.append(reinterpret_cast<const char*>(cur.data()), row);
    prev.swap(cur);
  }
  return out;
}

namespace {

// Without a dictionary the defaults stand, and predictor 1 makes apply_predictor a pass-through.
PredictorParms read_parms(Obj parms) {
  PredictorParms p;
  Obj d = as_dict(parms);
  if (!is_dict(d)) return p;
  // Integers only: a real (12.0) counts as absent.
  auto num = [&](const char* k, int64_t def) { return object_int(dict_get_resolved_value(d, k)).value_or(def); };
  p.predictor = num("Predictor", 1);
  p.colors = num("Colors", 1);
  p.bits = num("BitsPerComponent", 8);
  p.columns = num("Columns", 1);
  p.early_change = num("EarlyChange", 1) != 0;
  return p;
}

}  // namespace

std::expected<FilteredData, FilterError> filter_bytes(std::string data, const std::vector<std::string>& filters,
                                                      const std::vector<Obj>& parms, size_t cap) {
  FilteredData out;
  for (size_t i = 0; i < filters.size(); ++i) {
    const std::string& f = filters[i];
    // Parameters pair with filters by index; a filter beyond the end of the list gets an empty
    // object and so the defaults.
    Obj parm = i < parms.size() ? parms[i] : Obj();
    if (f == "FlateDecode" || f == "Fl") {
      auto r = apply_predictor(inflate_stream(data, cap), read_parms(parm));
      if (!r) return std::unexpected(r.error());
      data = std::move(*r);
    } else if (f == "LZWDecode" || f == "LZW") {
      auto p = read_parms(parm);
      auto r = apply_predictor(lzw_decode(data, p.early_change, cap), p);
      if (!r) return std::unexpected(r.error());
      data = std::move(*r);
    } else if (f == "ASCIIHexDecode" || f == "AHx") {
      data = ascii_hex_decode(data);
    } else if (f == "ASCII85Decode" || f == "A85") {
      data = ascii85_decode(data);
    } else if (f == "RunLengthDecode" || f == "RL") {
      data = run_length_decode(data, cap);
    } else if (f == "DCTDecode" || f == "DCT" || f == "JPXDecode" || f == "CCITTFaxDecode" || f == "CCF" ||
               f == "JBIG2Decode") {
      out.codec = (f == "DCTDecode" || f == "DCT")        ? ImageCodec::Dct
                  : f == "JPXDecode"                      ? ImageCodec::Jpx
                  : (f == "CCITTFaxDecode" || f == "CCF") ? ImageCodec::Ccitt
                                                          : ImageCodec::Jbig2;
      out.codec_parms = parm;
      break;  // the codec decodes what remains; later filters are not applied to images
    } else {
      return std::unexpected(FilterError{FilterError::Kind::Filter, f, 0});
    }
    // The ASCII decoders take no cap and a predictor may pad its last row, so the limit is applied
    // again before the next filter.
    if (data.size() > cap) data.resize(cap);
  }
  out.bytes = std::move(data);
  return out;
}

std::expected<FilteredData, FilterError> filter_stream(Obj stream, size_t cap) {
  const FilterError unreadable{FilterError::Kind::Corrupt, "stream data cannot be read", 0};
  if (!is_stream(stream)) return std::unexpected(unreadable);
  Obj d = as_dict(stream);
  std::vector<std::string> filters;
  std::vector<Obj> parms;
  // Filter, else F unless that names a file; DecodeParms, else DP. A single parameters
  // dictionary belongs to the first filter.
  Obj f = dict_get_resolved_value(d, "Filter");
  if (!is_present(f) && !is_string(dict_get_resolved_value(d, "F"))) f = dict_get_resolved_value(d, "F");
  Obj p = dict_get_resolved_value(d, "DecodeParms");
  if (!is_present(p)) p = dict_get_resolved_value(d, "DP");
  if (is_array(f)) {
    for (Obj x : array_items(f))
      if (auto n = name_of(resolve(x))) filters.push_back(*n);
  } else if (auto n = name_of(f)) {
    filters.push_back(*n);
  }
  if (is_array(p)) {
    // An entry that is not a dictionary, such as null, still takes a slot, so later parameters
    // keep their index.
    for (Obj x : array_items(p)) parms.push_back(is_dict(resolve(x)) ? resolve(x) : Obj());
  } else if (is_dict(p)) {
    parms.push_back(p);
  }
  // The object model decrypts but applies no filter at this level.
  auto raw = stream_data_raw(stream);
  if (!raw) return std::unexpected(unreadable);
  return filter_bytes(std::move(*raw), filters, parms, cap);
}

}  // namespace vellith::pdf::raster
