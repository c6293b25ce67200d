// The JPEG decoder: sample for sample against libjpeg-turbo (djpeg, and the library itself for
// the colour spaces djpeg cannot write), on JPEGs made from a real page of the PDF corpus, and
// the stream rules on hand-edited streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "../support/corpus.h"
#include "vellith-core/jpeg/decoder.h"
#include "vellith-core/jpeg/jpeg.h"

using namespace vellith;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// libjpeg-turbo's SIMD inverse DCT saturates samples far out of range where its C code (and
// ours) wraps them; damaged streams reach such values, so the peer, in process and as djpeg, runs
// its C code. Set before the library's first call, which reads it once.
[[maybe_unused]] const bool kPeerWithoutSimd = [] { return setenv("JSIMD_FORCENONE", "1", 1) == 0; }();

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch folder for one test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("ZELTO_TEST_TMP");
    dir_ = (tmp ? fs::path(tmp) : fs::temp_directory_path()) /
           ("jpeg-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

bool have(const char* program) {
  return vellith::test::shell_output(std::string("command -v ") + program + " 2>/dev/null").size() > 0;
}

// The samples of a binary PGM or PPM (djpeg's output).
struct Pnm {
  std::uint64_t width = 0, height = 0, components = 0;
  std::string samples;
};
Pnm read_pnm(const std::string& bytes) {
  Pnm p;
  std::istringstream in(bytes);
  std::string magic;
  unsigned maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  p.components = magic == "P6" ? 3 : 1;
  p.samples = bytes.substr(static_cast<std::size_t>(in.tellg()));
  return p;
}

// Largest difference between two sample strings of the same length (256 when lengths differ).
int largest_difference(const std::vector<std::uint8_t>& a, const std::string& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(static_cast<std::uint8_t>(b[i]))));
  return worst;
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---------------------------------------------------------------------------------------------
// libjpeg as encoder and as the peer for CMYK, YCCK and undone colour conversion

struct Encode {
  int width = 24, height = 16, components = 3;
  J_COLOR_SPACE in_space = JCS_RGB;
  std::optional<J_COLOR_SPACE> jpeg_space;  // jpeg_set_colorspace
  bool jfif = true, adobe = false, progressive = false;
  unsigned restart_rows = 0;
  int quality = 75;
  std::vector<std::pair<int, int>> sampling;  // per component (h, v)
};

Bytes pattern(int w, int h, int n) {
  Bytes b(static_cast<std::size_t>(w * h * n));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * n; ++x) b[std::size_t(y * w * n + x)] = std::uint8_t((x * 7 + y * 13 + (x * y) % 31) & 255);
  return b;
}

Bytes encode(const Encode& e) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(e.width);
  c.image_height = JDIMENSION(e.height);
  c.input_components = e.components;
  c.in_color_space = e.in_space;
  jpeg_set_defaults(&c);
  if (e.jpeg_space) jpeg_set_colorspace(&c, *e.jpeg_space);
  c.write_JFIF_header = e.jfif ? TRUE : FALSE;
  c.write_Adobe_marker = e.adobe ? TRUE : FALSE;
  c.restart_in_rows = int(e.restart_rows);
  for (std::size_t i = 0; i < e.sampling.size(); ++i) {
    c.comp_info[i].h_samp_factor = e.sampling[i].first;
    c.comp_info[i].v_samp_factor = e.sampling[i].second;
  }
  jpeg_set_quality(&c, e.quality, TRUE);
  if (e.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  Bytes px = pattern(e.width, e.height, e.components);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = px.data() + std::size_t(c.next_scanline) * std::size_t(e.width * e.components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes b(out, out + size);
  std::free(out);
  return b;
}

// libjpeg's decode with accurate integer IDCT and fancy upsampling; `raw` keeps the stored
// planes of a three-component image; `smoothing` is its guess at the coefficients a progressive
// image has not received yet (ours leaves them zero).
struct Peer {
  Bytes pixels;
  unsigned width = 0, height = 0, components = 0;
};
Peer libjpeg_decode(const Bytes& data, unsigned scale, bool raw, bool smoothing = true) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&d, TRUE);
  d.scale_num = 1;
  d.scale_denom = scale;
  d.dct_method = JDCT_ISLOW;
  d.do_block_smoothing = smoothing ? TRUE : FALSE;
  if (raw && d.num_components == 3) d.jpeg_color_space = JCS_RGB;
  d.out_color_space = d.num_components == 4 ? JCS_CMYK : d.num_components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_start_decompress(&d);
  Peer p;
  p.width = d.output_width;
  p.height = d.output_height;
  p.components = unsigned(d.output_components);
  p.pixels.resize(std::size_t(p.width) * p.height * p.components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = p.pixels.data() + std::size_t(d.output_scanline) * p.width * p.components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Stream editing: segments of a stream, the entropy-coded data kept with the scan before it.

struct Segment {
  std::uint8_t marker = 0;
  Bytes body;  // everything after the marker (length, payload and for SOS its entropy data)
};

std::vector<Segment> split(const Bytes& j) {
  std::vector<Segment> out;
  std::size_t i = 2;  // after SOI
  while (i + 1 < j.size()) {
    const std::uint8_t m = j[i + 1];
    std::size_t end = i + 2;
    if (m == 0xD9) {
      out.push_back({m, {}});
      break;
    }
    const std::size_t len = (std::size_t(j[end]) << 8) | j[end + 1];
    end += len;
    if (m == 0xDA)  // entropy data up to the next marker that is no stuffing and no restart
      while (end + 1 < j.size() && !(j[end] == 0xFF && j[end + 1] != 0 && (j[end + 1] < 0xD0 || j[end + 1] > 0xD7)))
        ++end;
    out.push_back({m, Bytes(j.begin() + std::ptrdiff_t(i + 2), j.begin() + std::ptrdiff_t(end))});
    i = end;
  }
  return out;
}

Bytes join(const std::vector<Segment>& segs) {
  Bytes j = {0xFF, 0xD8};
  for (const auto& s : segs) {
    j.push_back(0xFF);
    j.push_back(s.marker);
    j.insert(j.end(), s.body.begin(), s.body.end());
  }
  return j;
}

Segment* find(std::vector<Segment>& segs, std::uint8_t marker) {
  for (auto& s : segs)
    if (s.marker == marker) return &s;
  return nullptr;
}

std::expected<DecodedJpeg, JpegError> decode(const Bytes& b, bool colour_transform = true, unsigned scale = 1) {
  return decode_jpeg(std::span<const std::uint8_t>(b.data(), b.size()), colour_transform, scale);
}

void expect_error(const std::expected<DecodedJpeg, JpegError>& r, JpegErrorKind kind, const char* message) {
  ASSERT_FALSE(r) << "decoded, expected " << message;
  EXPECT_EQ(r.error().kind, kind) << r.error().message;
  EXPECT_STREQ(r.error().message, message);
}

// A page of the PDF corpus as a PPM at a low resolution (pdftoppm), optionally cropped.
std::string corpus_page_ppm(const Scratch& s, const std::string& name, const std::string& crop = "") {
  const std::string& dir = vellith::test::pdf_corpus_dir();
  if (dir.empty() || !have("pdftoppm")) return "";
  const fs::path out = s / name;
  const std::string line = "pdftoppm -r 40 -f 1 -l 1 -singlefile " + crop + " '" + dir + "/sample-sigconf.pdf' '" +
                           out.string() + "' 2>/dev/null";
  vellith::test::shell_output(line);
  return fs::exists(out.string() + ".ppm") ? out.string() + ".ppm" : "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Against djpeg

TEST(JpegPeer, CjpegVariantsOfARealPageDecodeLikeDjpegAtEveryScale) {
  if (!have("cjpeg") || !have("djpeg")) GTEST_SKIP() << "cjpeg and djpeg are not installed (libjpeg-turbo-progs)";
  Scratch s;
  const std::string page = corpus_page_ppm(s, "page");
  if (page.empty()) GTEST_SKIP() << "the PDF corpus or pdftoppm is not available";
  // An odd-sized piece of the same page: partial MCUs at the right and bottom edges.
  const std::string piece = corpus_page_ppm(s, "piece", "-x 37 -y 61 -W 53 -H 29");
  ASSERT_FALSE(piece.empty());
  const std::vector<std::string> variants = {
      "-sample 1x1",
      "-sample 2x1",
      "-sample 2x2",
      "-sample 1x2",
      "-sample 4x1",
      "-sample 1x4",
      "-sample 4x2",
      "-sample 3x1",
      "-sample 2x2,2x1,1x1",
      "-sample 1x1,2x2,1x1",
      "-grayscale",
      "-rgb",
      "-progressive",
      "-progressive -sample 2x2",
      "-progressive -grayscale",
      "-restart 2",
      "-restart 1B -sample 2x2",
      "-restart 1 -progressive",
      "-optimize -quality 95",
      "-quality 100",
      "-quality 3 -baseline",
  };
  for (const std::string& input : {page, piece}) {
    for (const std::string& v : variants) {
      const fs::path jpg = s / "t.jpg";
      vellith::test::shell_output("cjpeg " + v + " '" + input + "' > '" + jpg.string() + "' 2>/dev/null");
      const std::string data = slurp(jpg);
      ASSERT_GT(data.size(), 100u) << v;
      for (unsigned scale : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(input + " " + v + " 1/" + std::to_string(scale));
        const Pnm want = read_pnm(vellith::test::shell_output("djpeg -dct int -scale 1/" + std::to_string(scale) +
                                                              " '" + jpg.string() + "'"));
        auto got = decode_jpeg(data, true, scale);
        ASSERT_TRUE(got) << jpeg_error_text(got.error());
        EXPECT_EQ(got->width, want.width);
        EXPECT_EQ(got->height, want.height);
        EXPECT_EQ(got->components, want.components);
        EXPECT_EQ(largest_difference(got->pixels, want.samples), 0);
      }
    }
  }
}

TEST(JpegPeer, ProgressivePageFromPdftoppmDecodesLikeDjpeg) {
  if (!have("djpeg") || !have("pdftoppm")) GTEST_SKIP() << "djpeg or pdftoppm is not installed";
  const std::string& dir = vellith::test::pdf_corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "the PDF corpus could not be fetched";
  Scratch s;
  for (const char* opt : {"progressive=y", "quality=90"}) {
    SCOPED_TRACE(opt);
    vellith::test::shell_output("pdftoppm -r 100 -f 2 -l 2 -singlefile -jpeg -jpegopt " + std::string(opt) + " '" +
                                dir + "/sample-sigconf.pdf' '" + (s / "p").string() + "' 2>/dev/null");
    const std::string data = slurp(s / "p.jpg");
    ASSERT_GT(data.size(), 1000u);
    for (unsigned scale : {1u, 8u}) {
      const Pnm want = read_pnm(
          vellith::test::shell_output("djpeg -scale 1/" + std::to_string(scale) + " '" + (s / "p.jpg").string() + "'"));
      auto got = decode_jpeg(data, true, scale);
      ASSERT_TRUE(got) << jpeg_error_text(got.error());
      EXPECT_EQ(got->width, want.width);
      EXPECT_EQ(largest_difference(got->pixels, want.samples), 0) << "scale 1/" << scale;
    }
  }
}

// Files cut short inside their entropy-coded data (a partial download, a damaged PDF stream):
// what the data holds is decoded, the rest of each restart interval is left mid-grey as the
// reference decoder leaves it, so a short stream never costs the decode of the image it declares.
TEST(JpegPeer, TruncatedStreamsDecodeLikeDjpeg) {
  if (!have("cjpeg") || !have("djpeg")) GTEST_SKIP() << "cjpeg and djpeg are not installed (libjpeg-turbo-progs)";
  Scratch s;
  const std::string page = corpus_page_ppm(s, "page");
  if (page.empty()) GTEST_SKIP() << "the PDF corpus or pdftoppm is not available";
  for (const char* v : {"-sample 2x2", "-sample 1x1 -restart 2", "-restart 1B -sample 2x1", "-grayscale"}) {
    const fs::path jpg = s / "t.jpg";
    vellith::test::shell_output("cjpeg " + std::string(v) + " '" + page + "' > '" + jpg.string() + "' 2>/dev/null");
    const std::string whole = slurp(jpg);
    ASSERT_GT(whole.size(), 1000u) << v;
    const std::size_t scan = whole.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    for (double at : {0.05, 0.31, 0.5, 0.77, 0.999}) {
      const std::size_t cut = scan + 20 + std::size_t(double(whole.size() - scan - 22) * at);
      const fs::path part = s / "cut.jpg";
      std::ofstream(part, std::ios::binary) << whole.substr(0, cut);
      for (unsigned scale : {1u, 4u}) {
        SCOPED_TRACE(std::string(v) + " cut at " + std::to_string(cut) + " 1/" + std::to_string(scale));
        const Pnm want = read_pnm(vellith::test::shell_output("djpeg -dct int -scale 1/" + std::to_string(scale) +
                                                              " '" + part.string() + "' 2>/dev/null"));
        auto got = decode_jpeg(whole.substr(0, cut), true, scale);
        ASSERT_TRUE(got) << jpeg_error_text(got.error());
        EXPECT_EQ(got->width, want.width);
        EXPECT_EQ(got->height, want.height);
        EXPECT_EQ(largest_difference(got->pixels, want.samples), 0);
      }
    }
  }
}

// The same for progressive files, against the library with its block smoothing off: the scans
// that arrived are applied, each cut scan keeps what it decoded, the later ones are missing.
TEST(JpegPeer, TruncatedProgressiveStreamsDecodeLikeTheLibrary) {
  for (bool grey : {false, true}) {
    Encode e;
    e.width = 96;
    e.height = 72;
    e.progressive = true;
    if (grey) {
      e.components = 1;
      e.in_space = JCS_GRAYSCALE;
    }
    const Bytes j = encode(e);
    // Cuts a quarter and half way into each scan's entropy-coded data.
    std::vector<std::size_t> cuts;
    std::size_t at = 2;
    for (const Segment& seg : split(j)) {
      if (seg.marker == 0xDA) {
        const std::size_t data = at + 2 + ((std::size_t(seg.body[0]) << 8) | seg.body[1]);
        const std::size_t end = at + 2 + seg.body.size();
        cuts.push_back(data + (end - data) / 4);
        cuts.push_back(data + (end - data) / 2);
      }
      at += 2 + seg.body.size();
    }
    ASSERT_GE(cuts.size(), 6u);
    for (std::size_t cut : cuts) {
      SCOPED_TRACE(std::to_string(cut) + (grey ? " grey" : " colour"));
      const Bytes part(j.begin(), j.begin() + std::ptrdiff_t(cut));
      for (unsigned scale : {1u, 2u}) {
        const Peer want = libjpeg_decode(part, scale, false, false);
        auto got = decode(part, true, scale);
        ASSERT_TRUE(got) << jpeg_error_text(got.error());
        EXPECT_EQ(largest_difference(got->pixels, as_string(want.pixels)), 0) << "scale 1/" << scale;
      }
    }
  }
}

// A few hundred bytes declaring 2056 x 32776 samples: the rows the data holds, then mid-grey.
// Decoding the declared size from zero bits once took ten seconds under the sanitizers.
TEST(JpegStream, AShortStreamDeclaringAHugeImageLeavesTheRestGrey) {
  Encode g;
  g.components = 1;
  g.in_space = JCS_GRAYSCALE;
  g.width = 2056;
  g.height = 16;
  auto segs = split(encode(g));
  Bytes& sof = find(segs, 0xC0)->body;
  sof[3] = 0x80;  // height 32776
  sof[4] = 0x08;
  for (bool restarts : {false, true}) {
    SCOPED_TRACE(restarts ? "with a restart interval" : "without restarts");
    auto s = segs;
    if (restarts) s.insert(s.begin(), Segment{0xDD, {0x00, 0x04, 0x00, 0x01}});
    auto r = decode(join(s));
    ASSERT_TRUE(r) << jpeg_error_text(r.error());
    ASSERT_EQ(r->width, 2056u);
    ASSERT_EQ(r->height, 32776u);
    // The first rows hold the pattern; every row from the third block row on is mid-grey.
    EXPECT_NE(std::count(r->pixels.begin(), r->pixels.begin() + 2056, std::uint8_t(128)), 2056);
    EXPECT_TRUE(std::all_of(r->pixels.begin() + 2056 * 24, r->pixels.end(), [](std::uint8_t x) { return x == 128; }));
  }
}

// ---------------------------------------------------------------------------------------------
// Against the library: CMYK, YCCK and the stored planes of an unconverted image

TEST(JpegPeer, CmykYcckAndStoredPlanesMatchTheLibrary) {
  struct Case {
    const char* name;
    Encode e;
    bool colour_transform, raw_peer, adobe_cmyk;
  };
  Encode cmyk;
  cmyk.components = 4;
  cmyk.in_space = JCS_CMYK;
  cmyk.width = 61;
  cmyk.height = 37;
  cmyk.jfif = false;
  cmyk.adobe = true;
  Encode ycck = cmyk;
  ycck.jpeg_space = JCS_YCCK;
  Encode ycck_sub = ycck;
  ycck_sub.sampling = {{2, 2}, {1, 1}, {1, 1}, {2, 2}};
  Encode jfif;  // JFIF, YCbCr, 4:2:0 by default
  jfif.width = 45;
  jfif.height = 27;
  Encode adobe_ycc = jfif;
  adobe_ycc.jfif = false;
  adobe_ycc.adobe = true;
  const std::vector<Case> cases = {
      {"Adobe CMYK comes back as stored", cmyk, true, false, true},
      {"Adobe YCCK is converted to CMYK", ycck, true, false, true},
      {"subsampled YCCK", ycck_sub, true, false, true},
      {"JFIF YCbCr with the colour transform off keeps its planes", jfif, false, true, false},
      {"an Adobe segment converts even with the transform off", adobe_ycc, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = encode(c.e);
    for (unsigned scale : {1u, 2u, 4u, 8u}) {
      const Peer want = libjpeg_decode(data, scale, c.raw_peer);
      auto got = decode(data, c.colour_transform, scale);
      ASSERT_TRUE(got) << jpeg_error_text(got.error());
      EXPECT_EQ(got->width, want.width);
      EXPECT_EQ(got->height, want.height);
      EXPECT_EQ(got->components, want.components);
      EXPECT_EQ(got->adobe_cmyk, c.adobe_cmyk);
      EXPECT_EQ(largest_difference(got->pixels, as_string(want.pixels)), 0) << "scale 1/" << scale;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The stream rules on hand-edited streams

TEST(JpegStream, StartJunkTruncationAndSizes) {
  Encode e;
  e.width = 17;
  e.height = 9;
  const Bytes j = encode(e);
  auto base = decode(j);
  ASSERT_TRUE(base) << jpeg_error_text(base.error());

  // Leading junk, as in a PDF stream, is passed over.
  Bytes junk = {'%', 'P', 'D', 'F', 0xFF, 0x00, 0x12};
  junk.insert(junk.end(), j.begin(), j.end());
  auto with_junk = decode(junk);
  ASSERT_TRUE(with_junk);
  EXPECT_EQ(with_junk->pixels, base->pixels);

  // Cut inside the entropy-coded data: the full size, what was cut off mid-grey (below).
  Bytes cut(j.begin(), j.end() - 40);
  auto truncated = decode(cut);
  ASSERT_TRUE(truncated) << jpeg_error_text(truncated.error());
  EXPECT_EQ(truncated->width, 17u);
  EXPECT_EQ(truncated->height, 9u);
  EXPECT_EQ(truncated->pixels.size(), base->pixels.size());

  // Output sizes round up: 1/8 of 17 x 9 is 3 x 2.
  auto eighth = decode(j, true, 8);
  ASSERT_TRUE(eighth);
  EXPECT_EQ(eighth->width, 3u);
  EXPECT_EQ(eighth->height, 2u);
  for (unsigned bad : {0u, 3u, 16u}) expect_error(decode(j, true, bad), JpegErrorKind::Unsupported, "DCT scale");
}

TEST(JpegStream, RefusedAndMalformedStreams) {
  Encode e;
  const Bytes j = encode(e);
  auto sof_payload = [](std::vector<Segment>& s) -> Bytes& { return find(s, 0xC0)->body; };
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    JpegErrorKind kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no SOI",
       [] {
         return Bytes{1, 2, 3, 0xFF, 0xD9};
       },
       JpegErrorKind::Corrupt, "no SOI"},
      {"one byte", [] { return Bytes{0xFF}; }, JpegErrorKind::Corrupt, "no SOI"},
      {"no frame",
       [] {
         return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
       },
       JpegErrorKind::Corrupt, "no frame"},
      {"marker without its length",
       [] {
         return Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0x00};
       },
       JpegErrorKind::Corrupt, "truncated"},
      {"segment length 1", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01}; }, JpegErrorKind::Corrupt,
       "segment length"},
      {"segment past the data", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x09, 1}; }, JpegErrorKind::Corrupt,
       "truncated segment"},
      {"two components",
       [&] {
         auto s = split(j);
         sof_payload(s)[7] = 2;
         return join(s);
       },
       JpegErrorKind::Unsupported, "component count"},
      {"12-bit samples",
       [&] {
         auto s = split(j);
         sof_payload(s)[2] = 12;
         return join(s);
       },
       JpegErrorKind::Unsupported, "sample precision other than 8"},
      {"height from DNL",
       [&] {
         auto s = split(j);
         sof_payload(s)[3] = 0;
         sof_payload(s)[4] = 0;
         return join(s);
       },
       JpegErrorKind::Unsupported, "DNL-defined height"},
      {"arithmetic coding",
       [&] {
         auto s = split(j);
         find(s, 0xC0)->marker = 0xC9;
         return join(s);
       },
       JpegErrorKind::Unsupported, "lossless, hierarchical or arithmetic JPEG"},
      {"sampling factor 5",
       [&] {
         auto s = split(j);
         sof_payload(s)[9] = 0x51;
         return join(s);
       },
       JpegErrorKind::Corrupt, "sampling factors"},
      {"scan before the frame",
       [&] {
         auto s = split(j);
         std::erase_if(s, [](const Segment& x) { return x.marker == 0xC0; });
         return join(s);
       },
       JpegErrorKind::Corrupt, "SOS before SOF"},
      {"scan of an unknown component",
       [&] {
         auto s = split(j);
         find(s, 0xDA)->body[3] = 0x77;
         return join(s);
       },
       JpegErrorKind::Corrupt, "SOS component"},
      {"no Huffman tables",
       [&] {
         auto s = split(j);
         std::erase_if(s, [](const Segment& x) { return x.marker == 0xC4; });
         return join(s);
       },
       JpegErrorKind::Corrupt, "missing Huffman table"},
      {"no quantization tables",
       [&] {
         auto s = split(j);
         std::erase_if(s, [](const Segment& x) { return x.marker == 0xDB; });
         return join(s);
       },
       JpegErrorKind::Corrupt, "missing quantization table"},
      {"DNL marker",
       [&] {
         auto s = split(j);
         s.insert(s.begin(), Segment{0xDC, {0x00, 0x04, 0x00, 0x10}});
         return join(s);
       },
       JpegErrorKind::Unsupported, "DNL"},
      {"short DRI",
       [&] {
         auto s = split(j);
         s.insert(s.begin(), Segment{0xDD, {0x00, 0x02}});
         return join(s);
       },
       JpegErrorKind::Corrupt, "DRI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(decode(c.make()), c.kind, c.message);
  }
  EXPECT_EQ(jpeg_error_text(JpegError{JpegErrorKind::Corrupt, "no SOI"}), "Corrupt(\"no SOI\")");
  EXPECT_EQ(jpeg_error_text(JpegError{JpegErrorKind::Unsupported, "DCT scale"}), "Unsupported(\"DCT scale\")");
}

// A header that declares more than a decode may allocate fails before anything is allocated;
// 65535 x 65535 x 3 passes the block-count limit, so only the budget stops it.
TEST(JpegStream, AHeaderDeclaringAHugeImageFailsAtOnce) {
  for (std::uint8_t sof : {0xC0, 0xC2}) {
    SCOPED_TRACE(sof);
    Bytes j = {0xFF, 0xD8, 0xFF, sof, 0x00, 17, 8, 0xFF, 0xFF, 0xFF, 0xFF, 3};
    for (std::uint8_t id = 1; id <= 3; ++id) j.insert(j.end(), {id, 0x11, 0x00});
    j.insert(j.end(), 160, 0x00);  // the rest of a 200-byte file
    expect_error(decode(j), JpegErrorKind::Unsupported, "image too large");
  }
  // Within the budget the same kind of header decodes (nothing but zero planes).
  Bytes small = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 67, 0x00};
  small.insert(small.end(), 64, 1);
  small.insert(small.end(), {0xFF, 0xC0, 0x00, 11, 8, 0x00, 0x10, 0x00, 0x10, 1, 1, 0x11, 0x00, 0xFF, 0xD9});
  auto r = decode(small);
  ASSERT_TRUE(r) << jpeg_error_text(r.error());
  EXPECT_EQ(r->width, 16u);
  EXPECT_EQ(r->pixels, Bytes(256, 0));  // a frame without a scan leaves its plane zero
}

TEST(JpegStream, RestartsTablesAndLateQuantization) {
  Encode e;
  e.width = 40;
  e.height = 24;
  e.restart_rows = 1;
  const Bytes j = encode(e);
  auto in_order = decode(j);
  ASSERT_TRUE(in_order) << jpeg_error_text(in_order.error());
  EXPECT_EQ(largest_difference(in_order->pixels, as_string(libjpeg_decode(j, 1, false).pixels)), 0);

  // Every restart marker renamed RST0: decoded the same.
  Bytes renamed = j;
  for (std::size_t i = 0; i + 1 < renamed.size(); ++i)
    if (renamed[i] == 0xFF && renamed[i + 1] >= 0xD1 && renamed[i + 1] <= 0xD7) renamed[i + 1] = 0xD0;
  auto out_of_order = decode(renamed);
  ASSERT_TRUE(out_of_order);
  EXPECT_EQ(out_of_order->pixels, in_order->pixels);

  // A quantization table defined only after the scan passes the final check; the sequential
  // blocks decoded before it used an all-zero table and are mid-grey.
  Encode g;
  g.components = 1;
  g.in_space = JCS_GRAYSCALE;
  auto s = split(encode(g));
  Segment dqt = *find(s, 0xDB);
  std::erase_if(s, [](const Segment& x) { return x.marker == 0xDB; });
  s.insert(s.end() - 1, dqt);  // before EOI, after the scan
  auto late = decode(join(s));
  ASSERT_TRUE(late) << jpeg_error_text(late.error());
  EXPECT_EQ(late->pixels, Bytes(late->pixels.size(), 128));

  // The same in a progressive frame uses the late table: the image is the normal one.
  Encode gp = g;
  gp.progressive = true;
  const Bytes pj = encode(gp);
  auto ps = split(pj);
  Segment pdqt = *find(ps, 0xDB);
  std::erase_if(ps, [](const Segment& x) { return x.marker == 0xDB; });
  ps.insert(ps.end() - 1, pdqt);
  auto plate = decode(join(ps));
  ASSERT_TRUE(plate) << jpeg_error_text(plate.error());
  EXPECT_EQ(plate->pixels, decode(pj)->pixels);
}

TEST(JpegStream, ColourDecisions) {
  // Three components without JFIF or Adobe segments; the identifiers decide.
  Encode plain;
  plain.jfif = false;
  const Bytes ycc = encode(plain);
  Encode rgb = plain;
  rgb.jpeg_space = JCS_RGB;  // identifiers 'R', 'G', 'B', samples stored as RGB
  const Bytes rgb_ids = encode(rgb);
  auto with_jfif = [](Bytes j) {
    auto s = split(j);
    s.insert(s.begin(), Segment{0xE0, {0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 1, 1, 0, 0, 1, 0, 1, 0, 0}});
    return join(s);
  };
  const Peer stored = libjpeg_decode(rgb_ids, 1, true);
  auto r = decode(rgb_ids);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pixels, stored.pixels) << "RGB identifiers: not converted";
  auto rj = decode(with_jfif(rgb_ids));
  ASSERT_TRUE(rj);
  EXPECT_NE(rj->pixels, stored.pixels) << "the same with a JFIF segment is converted";
  EXPECT_EQ(rj->pixels, libjpeg_decode(with_jfif(rgb_ids), 1, false).pixels);

  auto converted = decode(ycc, true);
  auto kept = decode(ycc, false);
  ASSERT_TRUE(converted && kept);
  EXPECT_EQ(converted->pixels, libjpeg_decode(ycc, 1, false).pixels);
  EXPECT_EQ(kept->pixels, libjpeg_decode(ycc, 1, true).pixels);
}

// The reduced inverse DCTs on blocks worked by hand.
TEST(JpegReconstruction, ReducedBlocksWorkedByHand) {
  std::int16_t coef[64] = {};
  std::uint16_t ones[64];
  std::fill(ones, ones + 64, std::uint16_t(1));
  std::uint8_t plane[64];
  // All zero: 128 at every size.
  for (unsigned r : {8u, 4u, 2u, 1u}) {
    std::memset(plane, 0, sizeof plane);
    jpeg_idct(r, coef, ones, plane, 0, 1);
    for (unsigned i = 0; i < r * r; ++i) EXPECT_EQ(plane[i], 128) << "r " << r;
  }
  // DC 80: (80 x 4 + 16) >> 5 = 10 above mid-grey at 8 x 8, (80 + 4) >> 3 = 10 at 1 x 1.
  coef[0] = 80;
  jpeg_idct(8, coef, ones, plane, 0, 1);
  EXPECT_EQ(plane[0], 138);
  EXPECT_EQ(plane[63], 138);
  jpeg_idct(1, coef, ones, plane, 0, 1);
  EXPECT_EQ(plane[0], 138);
  // One horizontal frequency, 64 at row 0 column 1: the column keeps 256 (64 << 2) in every row;
  // the row pass of the 4-point form gives (20995 x 256 + 2^18) >> 19 = 10 and
  // (8697 x 256 + 2^18) >> 19 = 4 with their mirrors -10 and -4, the 2-point form
  // (29692 x 256 + 2^19) >> 20 = 7 and its mirror -7.
  coef[0] = 0;
  coef[1] = 64;
  jpeg_idct(4, coef, ones, plane, 0, 1);
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(plane[row * 4 + 0], 138);
    EXPECT_EQ(plane[row * 4 + 1], 132);
    EXPECT_EQ(plane[row * 4 + 2], 124);
    EXPECT_EQ(plane[row * 4 + 3], 118);
  }
  jpeg_idct(2, coef, ones, plane, 0, 1);
  EXPECT_EQ(plane[0], 135);
  EXPECT_EQ(plane[1], 121);
  EXPECT_EQ(plane[2], 135);
  EXPECT_EQ(plane[3], 121);
  // The block's place in a plane two blocks wide.
  std::uint8_t wide[2 * 2 * 2] = {};
  jpeg_idct(2, coef, ones, wide, 1, 2);
  EXPECT_EQ(wide[2], 135);
  EXPECT_EQ(wide[3], 121);
  EXPECT_EQ(wide[6], 135);
  EXPECT_EQ(wide[0], 0);
}

// The 8x8 transform the decoder picks for this processor (a vector form where it has one) and
// the portable one give the same samples: dense, sparse and one-coefficient blocks, flat rows
// and columns, and coefficients and steps large enough that the products wrap.
TEST(JpegReconstruction, BothFormsOfTheTransformAgree) {
  struct Kind {
    const char* name;
    int nonzero;       // coefficients set out of 64 (at random places past the first)
    int magnitude;     // largest coefficient
    int step;          // largest quantizer step
    bool flat_column;  // only row 0 set
    bool flat_row;     // only column 0 set
  };
  const Kind kinds[] = {
      {"dense", 64, 1024, 40, false, false},
      {"sparse", 6, 300, 16, false, false},
      {"first only", 0, 2047, 8, false, false},
      {"first row", 8, 500, 20, true, false},
      {"first column", 8, 500, 20, false, true},
      {"wrapping", 64, 32767, 65535, false, false},
      {"wrapping first", 0, 32767, 65535, false, false},
  };
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const Kind& k : kinds) {
    for (int round = 0; round < 200; ++round) {
      std::int16_t coef[64] = {};
      std::uint16_t quant[64];
      for (auto& q : quant) q = static_cast<std::uint16_t>(1 + next() % std::uint32_t(k.step));
      auto value = [&] {
        return static_cast<std::int16_t>(int(next() % std::uint32_t(2 * k.magnitude + 1)) - k.magnitude);
      };
      coef[0] = value();
      for (int i = 0; i < k.nonzero; ++i) {
        int at = int(next() % 64);
        if (k.flat_column) at %= 8;
        if (k.flat_row) at = (at % 8) * 8;
        coef[at] = value();
      }
      std::uint8_t picked[8 * 16], portable[8 * 16];
      std::memset(picked, 1, sizeof picked);
      std::memset(portable, 1, sizeof portable);
      jpeg_detail::idct_block(8, coef, quant, picked + 8, 16);
      jpeg_detail::idct_block_portable(8, coef, quant, portable + 8, 16);
      ASSERT_EQ(std::memcmp(picked, portable, sizeof picked), 0) << k.name << " round " << round;
    }
  }
}

// The two-step decode writes the bytes the one-step decode gives, for each sampling and scale.
TEST(JpegReconstruction, PlanesWriteWhatTheDecodeGives) {
  const std::vector<std::vector<std::pair<int, int>>> samplings = {
      {}, {{2, 2}, {1, 1}, {1, 1}}, {{2, 1}, {1, 1}, {1, 1}}};
  for (const auto& sampling : samplings) {
    Encode e;
    e.width = 61;
    e.height = 37;
    e.sampling = sampling;
    const Bytes j = encode(e);
    for (unsigned scale : {1u, 2u, 4u, 8u}) {
      auto whole = decode(j, true, scale);
      ASSERT_TRUE(whole.has_value());
      auto planes = decode_jpeg_planes(j, true, scale);
      ASSERT_TRUE(planes.has_value());
      EXPECT_EQ(planes->layout().width, whole->width);
      EXPECT_EQ(planes->layout().height, whole->height);
      EXPECT_EQ(planes->layout().components, whole->components);
      std::vector<std::uint8_t> out(planes->layout().bytes() + 1, 7);
      planes->write_pixels(out.data());
      EXPECT_EQ(out.back(), 7) << "written past the end";
      out.pop_back();
      EXPECT_EQ(out, whole->pixels) << "scale 1/" << scale;
    }
  }
}

// Bits that match no code of up to 16 bits: the decode takes 17 of them and ends the block, as
// taking bit after bit does. One grey 8x8 block, a DC table with one 1-bit code and an AC table
// with one 16-bit code (all zeros), then a zero DC bit and nothing but one bits.
TEST(JpegStream, BitsMatchingNoCodeEndTheBlock) {
  Bytes j = {0xFF, 0xD8,
             // DQT: table 0, every step 1
             0xFF, 0xDB, 0x00, 0x43, 0x00};
  j.insert(j.end(), 64, 1);
  const Bytes rest = {// SOF0: 8 bits, 8 x 8, one component 1x1 with table 0
                      0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,
                      // DHT DC 0: one code of length 1, category 0
                      0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                      // DHT AC 0: one code of length 16, symbol 0x11
                      0xFF, 0xC4, 0x00, 0x14, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x11,
                      // SOS, then 0 and 23 one bits
                      0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x7F, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
                      0xD9};
  j.insert(j.end(), rest.begin(), rest.end());
  auto r = decode(j);
  ASSERT_TRUE(r.has_value()) << jpeg_error_text(r.error());
  ASSERT_EQ(r->pixels.size(), 64u);
  for (std::uint8_t p : r->pixels) EXPECT_EQ(p, 128);
}

// Damaged copies of a real stream end in an image or an error, never a crash (the sanitizer
// build runs this too).
TEST(JpegStream, DamagedCopiesNeverAbort) {
  for (bool progressive : {false, true}) {
    Encode e;
    e.width = 33;
    e.height = 21;
    e.progressive = progressive;
    e.restart_rows = progressive ? 0 : 1;
    const Bytes j = encode(e);
    for (std::size_t at = 2; at < j.size(); at += 3) {
      for (std::uint8_t value : {std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(j[at] ^ 0x5A)}) {
        Bytes d = j;
        d[at] = value;
        auto r = decode(d, true, 1 + (at % 4 == 0 ? 1 : 0));
        if (r) {
          EXPECT_EQ(r->pixels.size(), r->width * r->height * r->components);
        }
      }
      Bytes cut(j.begin(), j.begin() + std::ptrdiff_t(at));
      (void)decode(cut);
    }
  }
}
