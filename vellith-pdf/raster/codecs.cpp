/*
 * Turns JBIG2 and JPEG 2000 data into plain pixel buffers through jbig2dec and OpenJPEG. The JBIG2
 * path first walks the segment headers of the image and its globals, then decodes with an
 * allocator that counts against a fixed cap, and copies the page, inverted, into a buffer of the
 * size the caller asked for. The JPEG 2000 path feeds the library from a string through callbacks,
 * checks the header's size before decoding, and brings the components to 8 bits on the first one's
 * grid. Both return failures as text, preferring the library's first kept message.
 */
#include "vellith-pdf/raster/codecs.h"

#include <fmt/format.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

extern "C" {
#include <jbig2.h>
}

#include "vellith-pdf/raster/image.h"

namespace vellith::pdf::raster {

namespace {

// The decoder's memory goes through a budget: a hostile page size fails an allocation instead
// of taking the machine's memory. Each block carries its size in front.
struct CappedAllocator {
  // Has to stay the first member: the callbacks receive a pointer to this base and cast it back to
  // the whole struct.
  Jbig2Allocator base;
  // Sum of the sizes requested for live blocks; the 16 header bytes of each are not counted.
  size_t used = 0;
  size_t cap = 0;
};
// Wider than the stored size_t so that the pointer handed out keeps a 16-byte alignment when
// malloc gives one.
constexpr size_t kHeader = 16;
void* capped_alloc(Jbig2Allocator* a, size_t n) {
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  // Testing n alone first keeps the sum from wrapping, since used stays within cap. With cap 100
  // and used 90, a request for 10 passes and one for 11 gets null.
  if (n > c->cap || c->used + n > c->cap) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  c->used += n;
  return p + kHeader;
}
void capped_free(Jbig2Allocator* a, void* q) {
  if (!q) return;
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  size_t n;
  std::memcpy(&n, p, sizeof n);
  c->used -= n;
  std::free(p);
}
void* capped_realloc(Jbig2Allocator* a, void* q, size_t n) {
  if (!q) return capped_alloc(a, n);
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  size_t old;
  std::memcpy(&old, p, sizeof old);
  // Growth alone is tested, by the difference: with cap 100 and used 90, a block going from 20 to
  // 30 just fits. On refusal the old block, its stored size and the total stay as they were, as
  // callers of a realloc expect.
  if (n > old && (n - old > c->cap || c->used + (n - old) > c->cap)) return nullptr;
  auto* r = static_cast<unsigned char*>(std::realloc(p, n + kHeader));
  if (!r) return nullptr;
  std::memcpy(r, &n, sizeof n);
  c->used = c->used - old + n;
  return r + kHeader;
}

// The data pointer is the std::string given to jbig2_ctx_new. The first fatal message is kept and
// later ones are ignored.
void jbig2_error(void* data, const char* msg, Jbig2Severity severity, uint32_t) {
  if (severity == JBIG2_SEVERITY_FATAL && data && msg) {
    auto* s = static_cast<std::string*>(data);
    if (s->empty()) *s = msg;
  }
}

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The decoder's time is not bounded by its memory: a text region can declare hundreds of millions
// of symbol instances and the decoder loops over each of them. Before decoding, the segment headers
// are walked and a text region declaring more instances than `max_instances` refuses the stream.
// A header that does not parse ends the walk; the decoder then reports it in its own words.
std::optional<std::string> jbig2_instances_error(const std::string& data, uint64_t max_instances) {
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size(), p = 0;
  // Six bytes cover the segment number, the flags and the first byte of the reference count, which
  // is read right after the advance by 5.
  while (p + 6 <= n) {
    uint32_t number = be32(d + p);
    uint8_t flags = d[p + 4];
    p += 5;
    uint64_t refs = d[p] >> 5;
    // A value of 7 marks the long form: a 29-bit count, then one bit per referred segment and one
    // more, rounded up to bytes. For 8 references that is (8 + 8) / 8 = 2 bytes.
    if (refs == 7) {
      if (p + 4 > n) break;
      refs = be32(d + p) & 0x1FFFFFFF;
      p += 4 + (refs + 8) / 8;
    } else {
      p += 1;
    }
    // The segment's own number sets how wide its references are: segment 300 with 3 references
    // skips 6 bytes.
    p += refs * (number <= 256 ? 1 : number <= 65536 ? 2 : 4);
    p += (flags & 0x40) ? 4 : 1;
    if (p + 4 > n) break;
    uint32_t length = be32(d + p);
    p += 4;
    uint8_t type = flags & 0x3F;
    if (type == 4 || type == 6 || type == 7) {
      // Region information (17 bytes), the text region flags, then the optional Huffman flags and
      // refinement positions, then the instance count.
      size_t q = p + 17;
      if (q + 2 > n) break;
      uint16_t tf = static_cast<uint16_t>((d[q] << 8) | d[q + 1]);
      q += 2;
      // With tf = 0x0002 the count lies 17 + 2 + 4 = 23 bytes into the segment data; with 0x8002
      // there are no refinement positions and it lies at 19.
      if (tf & 1) q += 2;
      if ((tf & 2) && !(tf & 0x8000)) q += 4;
      if (q + 4 > n) break;
      uint64_t instances = be32(d + q);
      if (instances > max_instances)
        return fmt::format("JBIG2 text region declares {} symbol instances (at most {} for this image)", instances,
                           max_instances);
    }
    if (length == 0xFFFFFFFF) break;  // an immediate region of unknown length runs to the end
    p += length;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Jbig2Result, std::string> decode_jbig2_image(const std::string& data,
                                                           const std::optional<std::string>& globals, uint32_t width,
                                                           uint32_t height) {
  if (width == 0 || height == 0) return std::unexpected("empty image");
  // A placed symbol covers at least one pixel of the image, with room for small images whose
  // symbols overlap.
  const uint64_t max_instances = std::max<uint64_t>(uint64_t{width} * height, 1 << 16);
  // The limit holds for each text region separately; counts are not added up. A 100 × 100 image
  // still allows 65536 instances, a 1000 × 1000 one allows 1000000.
  if (auto e = jbig2_instances_error(data, max_instances)) return std::unexpected(*e);
  if (globals)
    if (auto e = jbig2_instances_error(*globals, max_instances)) return std::unexpected(*e);
  std::string err;
  // Room for a page of the largest allowed size plus the decoder's working state.
  CappedAllocator alloc{{capped_alloc, capped_free, capped_realloc}, 0, kMaxImagePixels / 8 * 3 + (size_t{64} << 20)};
  // Both contexts draw on this one budget, so memory held by the globals leaves less for the page.
  Jbig2Allocator* al = &alloc.base;
  Jbig2GlobalCtx* gctx = nullptr;
  if (globals && !globals->empty()) {
    Jbig2Ctx* g = jbig2_ctx_new(al, JBIG2_OPTIONS_EMBEDDED, nullptr, jbig2_error, &err);
    if (g) {
      jbig2_data_in(g, reinterpret_cast<const unsigned char*>(globals->data()), globals->size());
      // The context itself becomes the global one, so g is not freed separately.
      gctx = jbig2_make_global_ctx(g);
    }
    // Trouble in the globals is not reported. Without the clear, their message would keep the
    // image's own from being stored.
    err.clear();
  }
  Jbig2Ctx* ctx = jbig2_ctx_new(al, JBIG2_OPTIONS_EMBEDDED, gctx, jbig2_error, &err);
  if (!ctx) {
    if (gctx) jbig2_global_ctx_free(gctx);
    return std::unexpected("JBIG2 decoder could not start");
  }
  jbig2_data_in(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Streams embedded in a PDF carry no end-of-page segment, so the page is closed by hand before
  // it is asked for.
  jbig2_complete_page(ctx);
  Jbig2Image* page = jbig2_page_out(ctx);
  // Order matters: the page goes back to its context first, and the globals go last because ctx
  // refers to them.
  auto done = [&] {
    if (page) jbig2_release_page(ctx, page);
    jbig2_ctx_free(ctx);
    if (gctx) jbig2_global_ctx_free(gctx);
  };
  if (!page) {
    std::string e = err.empty() ? "no page decoded" : err;
    done();
    return std::unexpected(e);
  }
  // Copied because the messages below are built after done() has released the page.
  uint64_t pw = page->width, ph = page->height;
  if (pw == 0 || ph == 0) {
    done();
    return std::unexpected(fmt::format("JBIG2 image is {} × {}", pw, ph));
  }
  if (pw * ph > kMaxImagePixels || uint64_t{width} * height > kMaxImagePixels) {
    done();
    return std::unexpected(fmt::format("JBIG2 image too large ({} × {})", pw, ph));
  }
  Jbig2Result out;
  out.stride = (width + 7) / 8;
  // Starts all white, so whatever the page does not cover stays white.
  out.bytes.assign(out.stride * height, '\xFF');
  // The page sits at the image's top-left corner; 1 bits of the page are black.
  size_t page_bytes = (pw + 7) / 8;
  for (uint64_t y = 0; y < ph && y < height; ++y) {
    const uint8_t* src = page->data + y * page->stride;
    auto* dst = reinterpret_cast<uint8_t*>(out.bytes.data() + y * out.stride);
    for (size_t b = 0; b < page_bytes && b < out.stride; ++b) {
      uint8_t v = src[b];
      uint64_t left = pw - b * 8;
      // Clears the padding bits of the page's last byte, which then turn white when inverted. For
      // pw = 10 the second byte has left = 2 and the mask is 0xC0.
      if (left < 8) v &= static_cast<uint8_t>(0xFF << (8 - left));
      dst[b] = static_cast<uint8_t>(~v);
    }
  }
  done();
  return out;
}

namespace {

// The string is borrowed and must outlive the stream. The callbacks keep pos between 0 and the
// data size, which the subtractions in them rely on.
struct MemStream {
  const std::string* data;
  size_t pos = 0;
};

OPJ_SIZE_T mem_read(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemStream*>(user);
  // OpenJPEG takes -1, not 0, as the end of the stream.
  if (m->pos >= m->data->size()) return static_cast<OPJ_SIZE_T>(-1);
  size_t k = std::min<size_t>(n, m->data->size() - m->pos);
  std::memcpy(buf, m->data->data() + m->pos, k);
  m->pos += k;
  return k;
}
OPJ_OFF_T mem_skip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemStream*>(user);
  if (n < 0) return -1;
  // A skip past the end stops there and reports the distance really covered: 30 asked at position
  // 90 of 100 gives 10.
  size_t k = std::min<size_t>(static_cast<size_t>(n), m->data->size() - m->pos);
  m->pos += k;
  return static_cast<OPJ_OFF_T>(k);
}
OPJ_BOOL mem_seek(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemStream*>(user);
  if (n < 0 || static_cast<size_t>(n) > m->data->size()) return OPJ_FALSE;
  m->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}
void opj_quiet(const char*, void*) {}
void opj_keep(const char* msg, void* user) {
  auto* s = static_cast<std::string*>(user);
  if (s->empty() && msg) {
    *s = msg;
    while (!s->empty() && (s->back() == '\n' || s->back() == '\r')) s->pop_back();
  }
}

}  // namespace

std::expected<JpxResult, std::string> decode_jpx_image(const std::string& data, bool indexed, int reduce) {
  // Also guarantees the bytes that the signature comparison below reads.
  if (data.size() < 12) return std::unexpected("jpx: data too short");
  static const unsigned char kJp2Sig[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
  bool jp2 = std::memcmp(data.data(), kJp2Sig, 8) == 0;
  opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  std::string err;
  opj_set_info_handler(codec, opj_quiet, nullptr);
  opj_set_warning_handler(codec, opj_quiet, nullptr);
  opj_set_error_handler(codec, opj_keep, &err);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  // Each dropped level halves both sides, so 2 turns 1000 pixels into 250.
  params.cp_reduce = static_cast<OPJ_UINT32>(std::clamp(reduce, 0, 8));
  if (indexed) params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  opj_image_t* image = nullptr;
  MemStream ms{&data};
  opj_stream_t* stream = opj_stream_create(65536, OPJ_TRUE);
  // No free callback is given: ms is a local that outlives the stream.
  opj_stream_set_user_data(stream, &ms, nullptr);
  opj_stream_set_user_data_length(stream, data.size());
  opj_stream_set_read_function(stream, mem_read);
  opj_stream_set_skip_function(stream, mem_skip);
  opj_stream_set_seek_function(stream, mem_seek);
  auto cleanup = [&] {
    if (image) opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
  };
  bool ok = opj_setup_decoder(codec, &params) && opj_read_header(stream, codec, &image) && image;
  // The header's size is checked before the samples are allocated.
  if (ok && static_cast<uint64_t>(image->x1 - image->x0) * (image->y1 - image->y0) > kMaxImagePixels) {
    cleanup();
    return std::unexpected("jpx: image too large");
  }
  ok = ok && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
  if (!ok) {
    std::string e = err.empty() ? "decode failed" : err;
    cleanup();
    return std::unexpected("jpx: " + e);
  }
  uint32_t nc = image->numcomps;
  if (nc == 0 || !image->comps[0].data || image->comps[0].w == 0 || image->comps[0].h == 0) {
    cleanup();
    return std::unexpected("jpx: empty image");
  }
  uint32_t w = image->comps[0].w, h = image->comps[0].h;
  bool has_alpha = nc >= 2 && image->comps[nc - 1].alpha;
  JpxResult out;
  out.width = w;
  out.height = h;
  out.components = has_alpha ? nc - 1 : nc;
  out.colour.resize(static_cast<size_t>(w) * h * out.components);
  // Opaque by default, which also holds when the alpha component comes without data.
  if (has_alpha) out.alpha = std::string(static_cast<size_t>(w) * h, '\xFF');
  for (uint32_t c = 0; c < nc; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (!comp.data) continue;
    int shift = static_cast<int>(comp.prec) - 8;
    // Moves signed samples to start at zero: -128..127 becomes 0..255 at 8 bits.
    int bias = comp.sgnd ? (1 << (comp.prec - 1)) : 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Subsampled components are read at their own grid.
        uint32_t cx = comp.w ? std::min(comp.w - 1, static_cast<uint32_t>(static_cast<uint64_t>(x) * comp.w / w)) : 0;
        // Nearest sample, no blending: with h = 100 and comp.h = 50, row 99 reads row 49.
        uint32_t cy = comp.h ? std::min(comp.h - 1, static_cast<uint32_t>(static_cast<uint64_t>(y) * comp.h / h)) : 0;
        int v = comp.data[static_cast<size_t>(cy) * comp.w + cx] + bias;
        // Palette indices must keep their value, so depth scaling is for real colours: a 12-bit
        // 4095 becomes 255.
        if (!indexed) v = shift > 0 ? v >> shift : v << -shift;
        uint8_t b = static_cast<uint8_t>(std::clamp(v, 0, 255));
        size_t px = static_cast<size_t>(y) * w + x;
        // Alpha is the last component, so c is a valid colour position for the others.
        if (has_alpha && c == nc - 1)
          (*out.alpha)[px] = static_cast<char>(b);
        else
          out.colour[px * out.components + c] = static_cast<char>(b);
      }
  }
  cleanup();
  return out;
}

}  // namespace vellith::pdf::raster
