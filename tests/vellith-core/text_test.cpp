// Text forms, markers, the environment reader, the percentile and image data URIs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include <jpeglib.h>
#include <png.h>

#include "base/env.h"
#include "vellith-core/confidence.h"
#include "vellith-core/document.h"

using namespace vellith;

TEST(MarkdownText, EscapeThenUnescapeRoundTrips) {
  struct Case {
    std::string source, stored;
  } cases[] = {
      {"a_b", "a\\_b"},
      {"x & y < z > w", "x &amp; y &lt; z &gt; w"},
      {"\\_", "\\\\_"},  // a literal backslash-underscore survives
      {"&lt;", "&amp;lt;"},
      {"", ""},
      {"\xC3\xA9_", "\xC3\xA9\\_"},
  };
  // Each pair is checked both ways, so stored text has to decode to exactly its source. A literal
  // "&lt;" needs its ampersand escaped to "&amp;lt;", or reading it back would give "<".
  for (const auto& c : cases) {
    EXPECT_EQ(escape_markdown_text(c.source), c.stored) << c.source;
    EXPECT_EQ(unescape_markdown_text(c.stored), c.source) << c.stored;
  }
}

TEST(MarkdownText, UnescapeRunsEachReplacementOnceInOrder) {
  // Replacing &amp; before &lt; in successive passes would turn this into "<", so the ampersand
  // has to be decoded last.
  EXPECT_EQ(unescape_markdown_text("&amp;lt;"), "&lt;");
  EXPECT_EQ(unescape_markdown_text("a\\_b &lt;c&gt;"), "a_b <c>");
  // A backslash is dropped only in front of an underscore; before another character such as x it
  // stays.
  EXPECT_EQ(unescape_markdown_text("\\x"), "\\x");
}

TEST(InlineMarkers, StripRemovesOnlyTheSixPrivateCharacters) {
  // The literal is split after \x90 because a hex escape takes every hex digit that follows, and b
  // is one. The two inputs are the ends of the stripped range, U+FDD0 and U+FDD5.
  EXPECT_EQ(strip_inline_markers("a\xEF\xB7\x90"
                                 "b\xEF\xB7\x95"),
            "ab");
  // U+FDCF and U+FDD6 stay.
  EXPECT_EQ(strip_inline_markers("\xEF\xB7\x8F\xEF\xB7\x96"), "\xEF\xB7\x8F\xEF\xB7\x96");
  EXPECT_EQ(strip_inline_markers("plain"), "plain");
  EXPECT_EQ(strip_inline_markers("\xEF\xB7"), "\xEF\xB7");  // truncated sequence kept
}

TEST(InlineMarkers, FlagOnlyTurnsOn) {
  note_markers_emitted();
  EXPECT_TRUE(markers_emitted());
}

TEST(NewDocument, IsEmpty) {
  auto d = new_document("report.docx");
  EXPECT_EQ(d.name, "report.docx");
  EXPECT_TRUE(d.nodes.empty());
  EXPECT_FALSE(d.tree);
  EXPECT_TRUE(d.metadata.empty());
  EXPECT_FALSE(d.include_metadata);
  EXPECT_FALSE(d.source_file);
  push_node(d, node::Paragraph{"p"});
  EXPECT_EQ(d.nodes.size(), 1u);
}

TEST(Metadata, EmptyOnlyWhenEveryFieldIsDefault) {
  DocumentMetadata m;
  EXPECT_TRUE(m.empty());
  m.title = "";
  // A field counts as soon as it is set, whatever it holds: an empty title or a default GPS
  // position already makes the metadata non-empty.
  EXPECT_FALSE(m.empty());
  DocumentMetadata g;
  g.gps = GpsPosition{};
  EXPECT_FALSE(g.empty());
}

TEST(PackBox, QuantisesAndClamps) {
  // Each coordinate takes 16 bits, with the first pair in the low half. The far edge of the page
  // lands on 511, not 512, while half the page (306 of 612) lands on 256.
  PackedBox b = pack_box(0, 0, 612, 792, 612, 792);
  EXPECT_EQ(b & 0xFFFF, 0u);
  EXPECT_EQ((b >> 32) & 0xFFFF, 511u);
  EXPECT_EQ(b >> 48, 511u);
  EXPECT_EQ(pack_box(306, 396, 0, 0, 612, 792), (256ull) | (256ull << 16));
}

TEST(EnvU64, ParsesStrictly) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"12", 12},
      {" +7 ", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"1x", std::nullopt},
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    // Surrounding spaces and one leading plus are accepted, but a sign alone, trailing letters or
    // a value one above UINT64_MAX give no result rather than a partial or wrapped number.
    setenv("VELLITH_TEST_U64", c.value, 1);
    EXPECT_EQ(base::env_u64("VELLITH_TEST_U64"), c.want) << c.value;
  }
  // The variable belongs to the whole process, so it is removed after the loop; an unset variable
  // then reads as no value, as an empty one does.
  unsetenv("VELLITH_TEST_U64");
  EXPECT_FALSE(base::env_u64("VELLITH_TEST_U64"));
}

TEST(ConfidencePercentile, Interpolates) {
  using V = std::vector<std::optional<double>>;
  EXPECT_FALSE(confidence_percentile({}, 0.1));
  EXPECT_FALSE(confidence_percentile(V{std::nullopt}, 0.1));
  EXPECT_EQ(confidence_percentile(V{0.4}, 0.9), 0.4);
  // The missing score is dropped and the rest sorted to 0.5, 0.7, 0.9. Position 0.1 * 2 = 0.2 lies
  // between the first two, giving 0.5 + 0.2 * 0.2 = 0.54.
  EXPECT_NEAR(*confidence_percentile(V{0.9, std::nullopt, 0.5, 0.7}, 0.1), 0.54, 1e-12);
  const double pos = 0.1 * 3;  // 0.30000000000000004
  // The comparison is exact, so rewriting the interpolation in an algebraically equal form may
  // fail here through rounding alone.
  EXPECT_EQ(*confidence_percentile(V{1, 2, 3, 4}, 0.1), pos * 2 + (1 - pos) * 1);
  EXPECT_EQ(*confidence_percentile(V{3, 1, 2}, 0.5), 2.0);
  EXPECT_NEAR(*confidence_percentile(V{0.5, 1.0}, 0.1), 0.55, 1e-12);
  EXPECT_EQ(*confidence_percentile(V{3, 1, 2}, 0), 1.0);
  EXPECT_EQ(*confidence_percentile(V{3, 1, 2}, 1), 3.0);
  // Out of range q never reads past the scores.
  EXPECT_EQ(*confidence_percentile(V{3, 1, 2}, 7), 3.0);
  // A NaN q gives the lowest score; converting NaN directly to an index would be undefined
  // behaviour.
  EXPECT_EQ(*confidence_percentile(V{3, 1, 2}, std::nan("")), 1.0);
  // Total order: -0.0 before +0.0.
  auto r = confidence_percentile(V{0.0, -0.0}, 0);
  // The two zeros compare equal, so only the sign bit shows which one was sorted first.
  EXPECT_TRUE(std::signbit(*r));
}

namespace {

Bytes make_jpeg(int w, int h, int comps, J_COLOR_SPACE cs) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With a null buffer and zero size libjpeg allocates the memory itself, and the caller has to
  // free it.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = comps;
  c.in_color_space = cs;
  // The defaults depend on the input colour space, so that field is set first.
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * comps);
  for (int y = 0; y < h; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>((i + y) * 7);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The pointer and size are final only after jpeg_finish_compress. Destroying the compressor does
  // not release this buffer, so it is copied and then freed here.
  Bytes out(buf, buf + size);
  free(buf);
  return out;
}

Bytes decode_base64(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = val(c);
    // Padding is outside the alphabet, so the first '=' ends decoding and leftover bits are
    // discarded.
    if (v < 0) break;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For "R0", 17 and 52 combine to 1140 with 12 bits pending; shifting right by 4 gives 71,
      // the letter G. The cast drops older bits still held above the byte.
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

}  // namespace

TEST(ImageDataUri, PngAndUnknownBytesKeepTheirOwnType) {
  PictureImage png;
  png.mimetype = "image/png";
  png.data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 1};
  auto [type, uri] = image_data_uri(png);
  EXPECT_EQ(type, "image/png");
  EXPECT_EQ(uri, "data:image/png;base64,iVBORw0KGgoAAQ==");
  PictureImage gif;
  gif.mimetype = "image/gif";
  gif.data = {'G', 'I', 'F'};
  EXPECT_EQ(image_data_uri(gif).second, "data:image/gif;base64,R0lG");
  PictureImage broken;
  broken.mimetype = "image/jpeg";
  // The bytes begin like a JPEG but cannot be decoded, so they are passed through under their
  // original type.
  broken.data = {0xFF, 0xD8, 0x00};
  EXPECT_EQ(image_data_uri(broken), (std::pair<std::string, std::string>{"image/jpeg", "data:image/jpeg;base64,/9gA"}));
}

TEST(ImageDataUri, JpegBecomesPngOfTheSameSize) {
  for (auto [comps, cs, png_type] :
       {std::tuple{1, JCS_GRAYSCALE, PNG_COLOR_TYPE_GRAY}, std::tuple{3, JCS_RGB, PNG_COLOR_TYPE_RGB}}) {
    PictureImage img;
    img.mimetype = "image/jpeg";
    img.data = make_jpeg(17, 9, comps, cs);
    auto [type, uri] = image_data_uri(img);
    EXPECT_EQ(type, "image/png");
    const std::string prefix = "data:image/png;base64,";
    // This has to stop the test on failure, because the substr below throws when the URI is
    // shorter than the prefix.
    ASSERT_EQ(uri.substr(0, prefix.size()), prefix);
    Bytes png = decode_base64(std::string_view(uri).substr(prefix.size()));
    png_image pi{};
    // libpng's simplified API refuses an image whose version field is not set beforehand.
    pi.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&pi, png.data(), png.size()));
    EXPECT_EQ(pi.width, 17u);
    EXPECT_EQ(pi.height, 9u);
    // Only the header was read, with no finishing call to release the reader, so it is freed
    // explicitly.
    png_image_free(&pi);
    (void)png_type;
  }
}

TEST(ImageDataUri, CmykJpegKeepsItsBytes) {
  PictureImage img;
  img.mimetype = "image/jpeg";
  img.data = make_jpeg(4, 4, 4, JCS_CMYK);
  // PNG has no CMYK colour type, so a four-component JPEG is not converted.
  EXPECT_EQ(image_data_uri(img).first, "image/jpeg");
}
