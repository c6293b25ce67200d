// Metafiles that LibreOffice writes from graphviz drawings: their texts equal those of
// LibreOffice's own SVG export of the same file, and the picture we draw lies on the drawing
// graphviz itself rasterises.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/corpus.h"
#include "vellith/backend/metafile/metafile.h"

using namespace vellith;
namespace fs = std::filesystem;
using vellith::test::read_file;
using vellith::test::run_program;
using vellith::test::shell_output;

namespace {

// Checks the metafile renderer against two outside references: the texts in LibreOffice's SVG
// export and the PNG that graphviz draws. Made::get() runs dot and soffice on the first call and
// keeps the resulting files in one directory, and both tests read from there or skip when ok is
// false. The text test compares ordered lists of normalised strings. The picture test reduces two
// PNGs to cropped masks of dark pixels and measures, in both directions, how much of one lies near
// the other.
bool have(const char* program) { return !shell_output(std::string("command -v ") + program + " 2>/dev/null").empty(); }

// Pairs of base name and dot source. The name becomes the stem of the files made from the graph,
// so it must be unique. The second graph carries umlauts, an ampersand, angle brackets and quotes,
// so its texts also test escaping.
const char* const kGraphs[][2] = {
    {"chain",
     "digraph G { rankdir=LR; node [shape=box]; Reader -> Parser [label=\"bytes\"]; "
     "Parser -> \"Device Context\" -> Renderer; Renderer -> Output [label=\"svg\"]; }"},
    {"shapes",
     "digraph G { a [label=\"Größe & Maß\", shape=ellipse, style=filled, fillcolor=\"#ffcc66\"]; "
     "b [label=\"café <noir>\", shape=diamond, color=blue, fontcolor=red]; "
     "c [label=\"x_1 \\\"quoted\\\"\", shape=record]; d [label=\"Courier\", fontname=Courier, shape=circle]; "
     "a -> b -> c; a -> d [style=dashed, label=\"dashed\"]; d -> c [color=green, penwidth=3]; }"},
};

// The files made once for all tests: for each graph its PDF and SVG from dot, the EMF and WMF
// LibreOffice makes of each, LibreOffice's SVG of each, and dot's own PNG.
class Made {
 public:
  static const Made& get() {
    // Built on the first call and reused afterwards, so the slow external programs run once per
    // process.
    static Made m;
    return m;
  }
  fs::path dir;
  // Set only as the constructor's last step. An early return, for a program not found or a run
  // that failed, leaves it false and the tests skip.
  bool ok = false;

 private:
  Made() {
    if (!have("dot") || !have("soffice") || !have("xmlstarlet")) return;
    const char* tmp = std::getenv("ZELTO_TEST_TMP");
    // The process id keeps parallel runs apart; remove_all then clears what an earlier process
    // with the same id may have left.
    dir = (tmp ? fs::path(tmp) : fs::temp_directory_path()) / ("metafile-corpus-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> pdfs, svgs;
    for (auto& g : kGraphs) {
      std::string base = (dir / g[0]).string();
      // The temporary stream closes at the end of this statement, so the source is on disk before
      // dot reads it.
      std::ofstream(base + ".dot") << g[1];
      if (!run_program({"dot", "-Tpdf", base + ".dot", "-o", base + ".pdf"}) ||
          !run_program({"dot", "-Tsvg", base + ".dot", "-o", base + ".svg"}) ||
          !run_program({"dot", "-Tpng", base + ".dot", "-o", base + ".png"}))
        return;
      pdfs.push_back(base + ".pdf");
      svgs.push_back(base + ".svg");
    }
    // A profile of our own, so that other LibreOffice runs on the machine do not meet it.
    std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    // Each format takes two soffice runs, one over the PDFs and one over the SVGs. Both routes
    // would write the same name, such as chain.emf, so they go to separate directories, pdf-emf
    // and svg-emf, and the tests rebuild these paths from route and kind.
    for (const char* to : {"emf", "wmf", "svg"}) {
      std::vector<std::string> a = {"soffice",      profile, "--headless", "--infilter=draw_pdf_import",
                                    "--convert-to", to,      "--outdir",   (dir / (std::string("pdf-") + to)).string()};
      a.insert(a.end(), pdfs.begin(), pdfs.end());
      if (!run_program(a)) return;
      std::vector<std::string> b = {"soffice",
                                    profile,
                                    "--headless",
                                    "--convert-to",
                                    to,
                                    "--outdir",
                                    (dir / (std::string("svg-") + to)).string()};
      b.insert(b.end(), svgs.begin(), svgs.end());
      if (!run_program(b)) return;
    }
    ok = true;
  }
};

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::string s = read_file(p.string());
  return {s.begin(), s.end()};
}

std::string unescape(std::string s) {
  // The ampersand must come last: an escaped "&amp;lt;" then ends as the literal "&lt;" instead of
  // being decoded twice.
  const std::pair<const char*, const char*> refs[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (auto [from, to] : refs)
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to))
      s.replace(at, std::strlen(from), to);
  return s;
}

// The contents of our text elements, in drawing order, white space collapsed.
std::vector<std::string> our_texts(const std::string& svg) {
  std::vector<std::string> out;
  for (std::size_t at = 0; (at = svg.find("<text ", at)) != std::string::npos;) {
    // Without a closing tag, close becomes npos, and the next search from there ends the loop.
    std::size_t open = svg.find('>', at) + 1, close = svg.find("</text>", open);
    std::string t = unescape(svg.substr(open, close - open));
    std::string norm;
    std::istringstream words(t);
    // Joining the words with single spaces gives what normalize-space gives in peer_texts, so the
    // two lists compare directly. Texts that come out empty are dropped on both sides.
    for (std::string w; words >> w;) norm += (norm.empty() ? "" : " ") + w;
    if (!norm.empty()) out.push_back(norm);
    at = close;
  }
  return out;
}

std::vector<std::string> peer_texts(const fs::path& svg) {
  // Matching by local-name ignores the SVG namespace. Normalised text holds no line break, so one
  // output line is one text element.
  std::string out = shell_output("xmlstarlet sel -T -t -m '//*[local-name()=\"text\"]' -v 'normalize-space(.)' -n '" +
                                 svg.string() + "' 2>/dev/null");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// Dark pixels of a PNG composited on white, cropped to their bounding box.
struct Ink {
  int w = 0, h = 0;
  std::vector<std::uint8_t> on;
  // Points outside the box count as not dark, which lets share_near probe past the edges without
  // checks of its own.
  bool at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && on[std::size_t(y) * w + x]; }
};
// Returns an Ink of width 0 when the PNG can't be read or has no dark pixel; the picture test
// asserts on the width before using the result.
Ink ink_of(const std::string& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  Ink ink;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return ink;
  // Must be set between the two read calls: it makes libpng deliver four bytes a pixel, whatever
  // the file stores, and PNG_IMAGE_SIZE depends on it.
  img.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return ink;
  // The box starts inside out, so the first dark pixel sets all four sides, and x1 still at -1
  // means there was none.
  int w = int(img.width), h = int(img.height), x0 = w, y0 = h, x1 = -1, y1 = -1;
  std::vector<std::uint8_t> dark(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      // A fully transparent pixel comes out as 255, white. With the limit of 160, pure green
      // (149.7) counts as ink while the fill #ffcc66 (about 208) does not, leaving outlines and
      // letters.
      double a = p[3] / 255.0, grey = (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) * a + 255 * (1 - a);
      if (grey < 160) {
        dark[std::size_t(y) * w + x] = 1;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  if (x1 < 0) return ink;
  ink.w = x1 - x0 + 1;
  ink.h = y1 - y0 + 1;
  ink.on.resize(std::size_t(ink.w) * ink.h);
  for (int y = 0; y < ink.h; ++y)
    for (int x = 0; x < ink.w; ++x) ink.on[std::size_t(y) * ink.w + x] = dark[std::size_t(y + y0) * w + x + x0];
  return ink;
}

// The share of a's dark pixels with a dark pixel of b within `reach` pixels, b scaled onto a.
double share_near(const Ink& a, const Ink& b, int reach) {
  std::uint64_t total = 0, near = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) {
      if (!a.at(x, y)) continue;
      ++total;
      // With a 200 wide and b 100 wide, x 50 looks at column 25 of b, so reach is measured in b's
      // pixels.
      int bx = int(double(x) * b.w / a.w), by = int(double(y) * b.h / a.h);
      bool hit = false;
      for (int dy = -reach; dy <= reach && !hit; ++dy)
        for (int dx = -reach; dx <= reach && !hit; ++dx) hit = b.at(bx + dx, by + dy);
      near += hit;
    }
  // An empty a gives 0, so a blank picture can't pass as a match.
  return total ? double(near) / double(total) : 0;
}

}  // namespace

TEST(MetafileCorpus, TextsEqualLibreOfficesOwnSvgExport) {
  const Made& m = Made::get();
  if (!m.ok) GTEST_SKIP() << "graphviz, LibreOffice or xmlstarlet is not installed";
  for (auto& g : kGraphs)
    for (const char* route : {"pdf", "svg"})
      for (const char* kind : {"emf", "wmf"}) {
        std::string name = std::string(g[0]) + " via " + route + " as " + kind;
        auto file = m.dir / (std::string(route) + "-" + kind) / (std::string(g[0]) + "." + kind);
        auto svg = render_metafile_svg(bytes_of(file), std::nullopt);
        ASSERT_TRUE(svg) << name;
        // The reference comes from the same route, PDF or SVG, as the metafile, so both sides went
        // through the same import.
        auto want = peer_texts(m.dir / (std::string(route) + "-svg") / (std::string(g[0]) + ".svg"));
        // Two empty lists would be equal and prove nothing.
        ASSERT_FALSE(want.empty()) << name;
        EXPECT_EQ(our_texts(svg->svg), want) << name;
      }
}

TEST(MetafileCorpus, PicturesLieOnGraphvizsOwnRaster) {
  const Made& m = Made::get();
  if (!m.ok) GTEST_SKIP() << "graphviz, LibreOffice or xmlstarlet is not installed";
  // The PDF route keeps the whole drawing inside the metafile's frame (the SVG route's frame
  // cuts it, in LibreOffice's own rendering of it too), so its pictures are compared.
  for (auto& g : kGraphs)
    for (const char* kind : {"emf", "wmf"}) {
      std::string name = std::string(g[0]) + " as " + kind;
      auto pic =
          metafile_to_svg_picture(bytes_of(m.dir / (std::string("pdf-") + kind) / (std::string(g[0]) + "." + kind)));
      ASSERT_TRUE(pic) << name;
      Ink ours = ink_of(std::string(pic->data.begin(), pic->data.end()));
      Ink peer = ink_of(read_file((m.dir / (std::string(g[0]) + ".png")).string()));
      // Both sizes are divided by below, so an empty mask has to stop the test here.
      ASSERT_GT(ours.w, 0) << name;
      ASSERT_GT(peer.w, 0) << name;
      // share_near scales one mask onto the other, which would hide a picture stretched in one
      // direction; the side ratios, within 5 percent, catch that.
      EXPECT_NEAR(double(ours.w) / ours.h, double(peer.w) / peer.h, 0.05 * double(peer.w) / peer.h) << name;
      // Ink that only we draw lowers the first share, and ink that we miss lowers the second, so
      // both directions are needed.
      EXPECT_GE(share_near(ours, peer, 2), 0.97) << name;
      EXPECT_GE(share_near(peer, ours, 2), 0.97) << name;
    }
}
