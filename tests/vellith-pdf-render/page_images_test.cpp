// Embedded page images: which placements are listed, which keep their own pixels, and which
// image stands for a picture cluster; on fixtures written here and on a real PDF of the corpus.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "codec_fixtures.h"
#include "pdf_writer.h"
#include "vellith-pdf/render/page_images.h"

using namespace vellith::pdf;
using namespace vellith::pdf::render;
using render_test::PdfWriter;

namespace {

// A 2 x 2 RGB image: red, green / blue, white.
const std::string kRgb2 = std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
// Matches the 12 bytes of kRgb2: 2 x 2 samples of 3 components at 8 bits each. Change the two
// together. Tests append a filter or mask entry to this text, and add_stream adds the /Length.
const std::string kImageDict =
    "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8";

// Builds a one-page PDF around the 2 x 2 image and returns what extract_page_images lists for it.
// The extra strings are pasted as they are into the image dictionary, the page resources and the
// page dictionary. A non-empty form_content also adds a form /F that paints the same image through
// its own resources.
std::vector<EmbeddedPageImage> images_of(const std::string& content, const std::string& image_extra = "",
                                         const std::string& resources_extra = "",
                                         const std::string& page_extra = "/MediaBox [0 0 100 100]",
                                         const std::string& form_content = "") {
  PdfWriter w;
  // The image has to be the first object added: it then gets number 3, which the soft mask case
  // below names as "/SMask 3 0 R".
  int im = w.add_stream(kImageDict + " " + image_extra, kRgb2);
  std::string xobjects = "/Im " + std::to_string(im) + " 0 R";
  if (!form_content.empty()) {
    int form = w.add_stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 5 5] /Resources << /XObject << /Im " +
            std::to_string(im) + " 0 R >> >>",
        form_content);
    xobjects += " /F " + std::to_string(form) + " 0 R";
  }
  w.add_page(content, "<< /XObject << " + xobjects + " >> " + resources_extra + " >>", page_extra);
  auto doc = open_render_document(w.build());
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function. The empty list
  // returned after a failure makes a caller's size check fail without reading past the end.
  EXPECT_TRUE(doc.has_value());
  return doc ? extract_page_images(**doc, 0) : std::vector<EmbeddedPageImage>{};
}

// PDF space has y pointing up and the listed boxes have y pointing down from the page top. The
// image spans y 20 to 60 on a page 100 high, so its top is 100 - 60 = 40 and its bottom 100 - 20 =
// 80.
const std::string kPlace = "q 50 0 0 40 10 20 cm /Im Do Q";  // box l 10, t 40, r 60, b 80

TEST(PageImages, UprightOpaqueUncoveredImagesKeepTheirPixels) {
  auto v = images_of(kPlace);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].box, (std::array<float, 4>{10, 40, 60, 80}));
  ASSERT_TRUE(v[0].pixels.has_value());
  // The pixels are the stored samples, not a rendering at the placed size: 2 wide although the box
  // is 50 points wide.
  EXPECT_EQ(v[0].pixels->width, 2u);
  EXPECT_EQ(v[0].pixels->rgb, std::vector<uint8_t>(kRgb2.begin(), kRgb2.end()));
}

TEST(PageImages, AUniformGreyPictureIsAPictureNotAFailedCodec) {
  // Only a codec that failed gives the decoder's grey stand-in; a JPEG that is grey all over
  // keeps its own pixels.
  PdfWriter w;
  // Grey 128 in all 8 x 8 x 3 = 192 bytes, encoded as a real JPEG so that the decoder succeeds.
  std::string jpeg = render_test::make_jpeg(8, 8, 3, std::vector<uint8_t>(8 * 8 * 3, 128));
  int im = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
      jpeg);
  w.add_page(kPlace, "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>", "/MediaBox [0 0 100 100]");
  auto doc = open_render_document(w.build());
  ASSERT_TRUE(doc.has_value());
  auto v = extract_page_images(**doc, 0);
  ASSERT_EQ(v.size(), 1u);
  ASSERT_TRUE(v[0].pixels.has_value());
  EXPECT_EQ(v[0].pixels->width, 8u);
  // JPEG is lossy, so the sample may come back a step or two away from 128.
  EXPECT_NEAR(v[0].pixels->rgb[0], 128, 2);
}

// Every case keeps the image in the list with its box but withholds the pixels, since what shows
// on the page differs from the stored samples or the samples cannot be decoded.
TEST(PageImages, ListedButNotDecodedWhenTheReaderSeesSomethingElse) {
  struct Case {
    const char* name;
    // The strings follow the parameter order of images_of. Only page_extra has a default, so a
    // case that replaces it must repeat the /MediaBox.
    std::string content, image_extra, resources_extra, page_extra = "/MediaBox [0 0 100 100]";
  };
  const std::vector<Case> cases = {
      {"painted over later", kPlace + " 0 0 1 rg 30 30 5 5 re f"},
      {"stroked over later", kPlace + " 0 0 m 100 50 l S"},
      {"soft mask on the image", kPlace, "/SMask 3 0 R"},
      {"colour-key mask", kPlace, "/Mask [0 10 0 10 0 10]"},
      {"JPEG data that does not decode", kPlace, "/Filter /DCTDecode"},
      {"fill alpha below one", "/A gs " + kPlace, "", "/ExtGState << /A << /ca 0.5 >> >>"},
      {"blend mode", "/A gs " + kPlace, "", "/ExtGState << /A << /BM /Multiply >> >>"},
      {"mirrored", "q -50 0 0 40 60 20 cm /Im Do Q"},
      {"upside down", "q 50 0 0 -40 10 60 cm /Im Do Q"},
      {"half clipped", "0 0 35 100 re W n " + kPlace},
      {"non-rectangular clip", "0 0 m 100 0 l 50 100 l h W n " + kPlace},
      {"text clip", "BT 7 Tr (x) Tj ET " + kPlace},
      {"a widget over the page", kPlace, "", "",
       "/MediaBox [0 0 100 100] /Annots [<< /Subtype /Widget /AP << >> /Rect [0 0 100 100] >>]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = images_of(c.content, c.image_extra, c.resources_extra, c.page_extra);
    ASSERT_EQ(v.size(), 1u);
    // One box fits all cases. The mirrored matrix runs x from 60 down to 10 and the upside-down
    // one runs y from 60 down to 20, which cover the same area. The half clip ends at x 35, yet
    // the right edge stays 60: the box is that of the placement, not of its visible part.
    EXPECT_EQ(v[0].box, (std::array<float, 4>{10, 40, 60, 80}));
    EXPECT_FALSE(v[0].pixels.has_value());
  }
}

TEST(PageImages, FormsInlineImagesAndWhatIsNotListed) {
  // A form moves its image by (5, 5); an unclipped form keeps the pixels.
  auto form = images_of("/F Do", "", "", "/MediaBox [0 0 100 100]", kPlace);
  ASSERT_EQ(form.size(), 1u);
  // With the form's matrix the image spans x 15 to 65 and y 25 to 65, so the top is 100 - 65 = 35
  // and the bottom 100 - 25 = 75.
  EXPECT_EQ(form[0].box, (std::array<float, 4>{15, 35, 65, 75}));
  EXPECT_TRUE(form[0].pixels.has_value());
  // An inline image, cut out by the prepass; a later one over it takes the pixels away from it.
  std::string inline_img = "q 20 0 0 20 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q";
  // Both inline images lie on the same 20 x 20 corner, so the second hides the first. The third
  // image, at 50 to 70, touches neither and must not cost the second its pixels.
  auto two = images_of(inline_img + " " + inline_img + " q 20 0 0 20 50 50 cm /Im Do Q");
  ASSERT_EQ(two.size(), 3u);
  EXPECT_FALSE(two[0].pixels.has_value());
  ASSERT_TRUE(two[1].pixels.has_value());
  // The single grey byte 0x80 is widened to three equal RGB bytes.
  EXPECT_EQ(two[1].pixels->rgb, (std::vector<uint8_t>{128, 128, 128}));
  EXPECT_EQ(two[1].box, (std::array<float, 4>{0, 80, 20, 100}));
  // Nothing visible, a rotated page, a page past the end.
  EXPECT_TRUE(images_of("0 0 1 1 re W n q 50 0 0 40 10 20 cm /Im Do Q").empty());
  // Rotation empties the whole list, unlike the cases above that only lose their pixels.
  EXPECT_TRUE(images_of(kPlace, "", "", "/MediaBox [0 0 100 100] /Rotate 90").empty());
  PdfWriter w;
  w.add_page(kPlace);
  auto doc = open_render_document(w.build());
  // Page indexes start at 0, so index 3 is past this one-page document. The result is an empty
  // list, not an error.
  EXPECT_TRUE(extract_page_images(**doc, 3).empty());
  // A crop box moves the origin to its top-left corner.
  auto cropped = images_of(kPlace, "", "", "/MediaBox [0 0 100 100] /CropBox [10 10 90 90]");
  ASSERT_EQ(cropped.size(), 1u);
  // The crop box spans 10 to 90 both ways: left is 10 - 10 = 0, top is 90 - 60 = 30, right is 60 -
  // 10 = 50 and bottom is 90 - 20 = 70.
  EXPECT_EQ(cropped[0].box, (std::array<float, 4>{0, 30, 50, 70}));
}

// The result points into the vector passed in, so it is compared by address and is usable only
// while that vector lives unchanged. A null pointer means that no single image can stand for the
// cluster.
TEST(PageImages, PictureClusterTakesTheOneImageThatCoversIt) {
  EmbeddedPageImage a, b, noisy;
  a.box = {10, 10, 50, 50};
  // An empty PageImage is enough here: the choice depends on whether pixels are present, not on
  // what they hold.
  a.pixels = PageImage{};
  b.box = {60, 60, 90, 90};
  b.pixels = PageImage{};
  // Same box as b but without pixels, as for an image that was listed and not decoded.
  noisy.box = {60, 60, 90, 90};
  std::vector<EmbeddedPageImage> imgs{a, b};
  std::vector<TextCell> none;
  EXPECT_EQ(picture_covers_cluster(imgs, none, {12, 12, 50, 50}), &imgs[0]);
  // The first image covers 40 x 40 = 1600 of the cluster's 10000 square points and the second 30 x
  // 30 = 900.
  EXPECT_EQ(picture_covers_cluster(imgs, none, {0, 0, 100, 100}), nullptr);  // covers too little of the cluster
  EXPECT_EQ(picture_covers_cluster(imgs, none, {20, 20, 20, 40}), nullptr);  // empty cluster
  // The second cell holds only spaces and a no-break space (C2 A0 in UTF-8). Visible text inside
  // the cluster rules the image out, blank text does not.
  std::vector<TextCell> text{{"caption", 20, 20, 30, 25}}, spaces{{" \xC2\xA0 ", 20, 20, 30, 25}};
  EXPECT_EQ(picture_covers_cluster(imgs, text, {10, 10, 50, 50}), nullptr);
  EXPECT_EQ(picture_covers_cluster(imgs, spaces, {10, 10, 50, 50}), &imgs[0]);
  std::vector<EmbeddedPageImage> twice{b, b};
  EXPECT_EQ(picture_covers_cluster(twice, none, {60, 60, 90, 90}), nullptr);  // two candidates
  std::vector<EmbeddedPageImage> undecoded{noisy};
  EXPECT_EQ(picture_covers_cluster(undecoded, none, {60, 60, 90, 90}), nullptr);
  EmbeddedPageImage under;
  under.box = {70, 70, 80, 80};
  // List order is paint order, so the small image at index 0 lies beneath b. It covers only 100 of
  // the 900 square points and has no pixels, yet its presence is enough to refuse b.
  std::vector<EmbeddedPageImage> stacked{under, b};
  EXPECT_EQ(picture_covers_cluster(stacked, none, {60, 60, 90, 90}), nullptr);  // an earlier image beneath it
}

TEST(PageImages, ProbePrintsOneJsonLinePerImage) {
#ifndef VELLITH_PROBE_PATH
  GTEST_SKIP() << "vellith_probe is not part of this build";
#else
  PdfWriter w;
  int im = w.add_stream(kImageDict, kRgb2);
  // The same image object is placed twice and gives two lines. The stroke from (0, 0) to (5, 5)
  // crosses only the second placement, whose pixels are therefore reported as null.
  w.add_page(kPlace + " q 10 0 0 10 0 0 cm /Im Do Q 0 0 m 5 5 l S",
             "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>");
  std::string dir = std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp";
  std::filesystem::create_directories(dir);
  std::string file = dir + "/page-images.pdf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the probe opens it.
  std::ofstream(file, std::ios::binary) << w.build();
  // Returns the exit code and the standard output of a shell command. The code is -1 when the
  // command could not be started or did not exit normally.
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    // pclose gives a wait status, not an exit code, hence the macros on the next line.
    int rc = p ? pclose(p) : -1;
    return std::pair{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
  };
  auto [rc, out] = run(std::string(VELLITH_PROBE_PATH) + " pdf images " + file + " 1");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out,
            "{\"box\":[10,40,60,80],\"decoded\":{\"width\":2,\"height\":2}}\n"
            "{\"box\":[0,90,10,100],\"decoded\":null}\n");
  // The probe counts pages from 1, so page 2 is past the end and exits with 1.
  EXPECT_EQ(run(std::string(VELLITH_PROBE_PATH) + " pdf images " + file + " 2 2>/dev/null").first, 1);
  // Here the 2 belongs to the redirection, so no page number is passed at all; that exits with 2.
  EXPECT_EQ(run(std::string(VELLITH_PROBE_PATH) + " pdf images " + file + " 2>/dev/null").first, 2);
  std::filesystem::remove(file);
#endif
}

TEST(PageImages, RealPaperFigureIsDecoded) {
  std::string path = std::string(ZELTO_SOURCE_DIR) + "/.cache/corpus/vellith-pdf/files/sample-sigconf.pdf";
  // The result of the fetch script is not used. The second existence check decides, so a host
  // without network skips the test instead of failing it.
  if (!std::filesystem::exists(path))
    std::system(("sh " + std::string(ZELTO_SOURCE_DIR) + "/tests/vellith-pdf/fetch_corpus.sh >/dev/null 2>&1").c_str());
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file sample-sigconf.pdf could not be fetched";
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = open_render_document(bytes);
  ASSERT_TRUE(doc.has_value());
  auto v = extract_page_images(**doc, 0);  // the teaser figure under the title
  ASSERT_EQ(v.size(), 1u);
  ASSERT_TRUE(v[0].pixels.has_value());
  // The stored size again, while the box is only about 504 points wide.
  EXPECT_EQ(v[0].pixels->width, 2048u);
  EXPECT_EQ(v[0].pixels->height, 510u);
  EXPECT_NEAR(v[0].box[0], 53.8, 0.1);
  EXPECT_NEAR(v[0].box[2], 558.2, 0.1);
  // The aspect of the box is the image's.
  EXPECT_NEAR((v[0].box[2] - v[0].box[0]) / (v[0].box[3] - v[0].box[1]), 2048.0 / 510.0, 0.05);
  // On every page a listed box must have its edges in order; a box of zero width or height is
  // allowed.
  for (size_t p = 0; p < (*doc)->pages.size(); ++p)
    for (const auto& e : extract_page_images(**doc, p)) {
      EXPECT_LE(e.box[0], e.box[2]);
      EXPECT_LE(e.box[1], e.box[3]);
    }
}

}  // namespace
