// The classic CCITT fax test pages (Debian's jbigkit-testdata), wrapped as Group 4 and as JBIG2
// page images of a PDF: the fast path must take each page and agree with the full renderer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "codec_fixtures.h"
#include "image_compare.h"
#include "pdf_writer.h"
#include "tests/support/corpus.h"
#include "vellith-pdf/render/render.h"
#include "vellith-pdf/render/scan_raster.h"

using namespace vellith::pdf::render;

namespace {

// Returns the folder the fetch script provides. An empty string means the pages could not be had,
// and the caller then skips its test.
std::string scans_dir() {
  return vellith::test::fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-pdf-render/fetch_scans.sh");
}

// A binary PBM (P4): one byte a pixel, 1 = black.
bool read_pbm(const std::string& path, int& w, int& h, std::vector<uint8_t>& px) {
  // A file that cannot be opened reads as an empty string, so the check for P4 below turns it down
  // without a separate test.
  std::ifstream in(path, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t i = 0;
  // Returns the next header word, stepping over white space and over comments that run from # to
  // the end of the line. It stops on the white space after the word, which is why the raster needs
  // one more step.
  auto token = [&]() -> std::string {
    while (i < d.size()) {
      if (d[i] == '#') {
        while (i < d.size() && d[i] != '\n') ++i;
      } else if (isspace(static_cast<unsigned char>(d[i]))) {
        ++i;
      } else {
        break;
      }
    }
    size_t s = i;
    while (i < d.size() && !isspace(static_cast<unsigned char>(d[i]))) ++i;
    return d.substr(s, i - s);
  };
  if (token() != "P4") return false;
  w = std::atoi(token().c_str());
  h = std::atoi(token().c_str());
  ++i;  // the single whitespace before the raster
  // Rows are padded to whole bytes, so a row of 10 pixels takes 2 bytes. Within a byte the
  // leftmost pixel is the highest bit: x = 9 is bit 6 of the second byte.
  size_t row = (static_cast<size_t>(w) + 7) / 8;
  // Refuses an empty size or a short file before the loops run, since they index the raster
  // without further checks. The sign tests come first, so a row length made from a negative width
  // is not used.
  if (w <= 0 || h <= 0 || d.size() < i + row * h) return false;
  px.assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[static_cast<size_t>(y) * w + x] = (static_cast<uint8_t>(d[i + y * row + x / 8]) >> (7 - x % 8)) & 1;
  return true;
}

TEST(ScanCorpus, FaxPagesTakeTheFastPathAndAgreeWithTheRenderer) {
  std::string dir = scans_dir();
  if (dir.empty())
    GTEST_SKIP() << "jbigkit-testdata could not be fetched (apt-get download jbigkit-testdata jbigkit-bin)";
  int pages = 0;
  for (int n = 1; n <= 8; ++n) {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    std::string path = dir + "/ccitt" + std::to_string(n) + ".pbm";
    // A page that cannot be read is passed over so the others still run, but the count at the end
    // must be 8, so the test fails all the same.
    if (!read_pbm(path, w, h, px)) continue;
    ++pages;
    std::string g4 = render_test::fax_strip(px, w, h);
    const std::string size = "/Width " + std::to_string(w) + " /Height " + std::to_string(h);
    struct Coding {
      const char* name;
      std::string dict, data;
    };
    // Both codings carry the same Group 4 strip, once as a CCITT stream and once inside a JBIG2
    // wrapper, so a difference between the two points at the wrapper or its decoder.
    const Coding codings[] = {
        {"G4",
         size + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " +
             std::to_string(w) + " /Rows " + std::to_string(h) + " >>",
         g4},
        {"JBIG2", size + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
         render_test::jbig2_mmr(w, h, g4)},
    };
    for (const auto& c : codings) {
      SCOPED_TRACE(path + " " + c.name);
      render_test::PdfWriter pw;
      int im = pw.add_stream("/Type /XObject /Subtype /Image " + c.dict, c.data);
      // The matrix scales the unit square of the image to 612 x 842 points, exactly the MediaBox,
      // so the scan fills the page.
      pw.add_page("q 612 0 0 842 0 0 cm /Im Do Q", "<< /XObject << /Im " + std::to_string(im) + " 0 R >> >>",
                  "/MediaBox [0 0 612 842]");
      auto doc = open_render_document(pw.build());
      ASSERT_TRUE(doc.has_value());
      const uint32_t iw = 918, ih = 1263;  // 1.5 px per point
      auto fast = scan_raster_page_why(**doc, 0, iw, ih);
      ASSERT_TRUE(fast.has_value()) << fast.error();
      auto r = new_page_renderer(*doc, 0.0);
      auto full = rasterize_page(r, 0, iw, ih, 0.0);
      ASSERT_TRUE(full.has_value());
      // The two rasters need not match byte for byte. The error is measured over blocks, and a
      // value up to 3.0 passes.
      double err = render_test::block_mean_error(*fast, *full);
      std::printf("  ccitt%d %-6s block-mean error %.2f\n", n, c.name, err);
      EXPECT_LE(err, 3.0);
    }
  }
  EXPECT_EQ(pages, 8);
}

// Born-digital papers: every page declines (they hold visible text) without a failure, and the
// reasons name what stopped the proof.
TEST(ScanCorpus, BornDigitalPagesDecline) {
  // The script prints the corpus folder on its standard output; its messages on the error stream
  // are thrown away so they cannot end up in the path.
  std::string cmd = std::string("sh ") + ZELTO_SOURCE_DIR + "/tests/vellith-pdf/fetch_corpus.sh 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string dir;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) dir += buf;
  // The null test comes first, so pclose gets a pipe that was really opened. A failing script or
  // one that prints nothing skips the test.
  if (!p || pclose(p) != 0 || dir.empty()) GTEST_SKIP() << "the PDF corpus could not be fetched";
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
  for (const char* name : {"sample-sigconf.pdf", "testmath.pdf"}) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = open_render_document(bytes);
    ASSERT_TRUE(doc.has_value()) << name;
    std::map<std::string, int> reasons;
    for (size_t i = 0; i < (*doc)->pages.size(); ++i) {
      auto r = scan_raster_page_why(**doc, i, 612, 792);
      // One page drawn by the fast path is enough to fail: these pages hold text it cannot draw.
      // The reason is tallied below for each paper.
      ASSERT_FALSE(r.has_value()) << name << " page " << i + 1;
      ++reasons[r.error()];
    }
    std::printf("  %s:", name);
    for (auto& [k, v] : reasons) std::printf(" %s x%d;", k.c_str(), v);
    std::printf("\n");
    // Painted paths are matched by their start, because the reason goes on to name the operator,
    // as in "painted path (f)".
    for (auto& [k, v] : reasons)
      EXPECT_TRUE(k == "visible text" || k == "no image on the page" || k == "annotation" ||
                  k.rfind("painted path", 0) == 0)
          << k;
  }
}

}  // namespace
