// DjVu inputs: pdf2djvu's files of corpus PDFs read against djvutxt, hand-set text layers
// (djvused) for the paragraph positions, page ranges and sizes, a text-less cjb2 page, and
// the rendered pages.
#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/corpus.h"
#include "vellith/backend/djvu/djvu.h"
#include "vellith/converter.h"
#include "vellith/options.h"

using namespace vellith;
namespace fs = std::filesystem;
using vellith::test::read_file;
using vellith::test::run_program;
using vellith::test::shell_output;

namespace {

// "command -v" prints something only when the shell finds the program, so empty output means it is
// absent.
bool have(const char* p) { return !shell_output(std::string("command -v ") + p + " 2>/dev/null").empty(); }

// The process id keeps test processes that run side by side apart, and remove_all clears what an
// earlier process with the same id may have left. The caller removes the directory when it is
// done.
fs::path scratch(const std::string& name) {
  const char* tmp = std::getenv("ZELTO_TEST_TMP");
  fs::path d = (tmp ? fs::path(tmp) : fs::temp_directory_path()) / (name + "-" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

ConvertSource source_of(const fs::path& p) {
  // The source gets the bare file name and the bytes, so the reader works from memory and not from
  // the path.
  return from_bytes(p.filename().string(), InputFormat::djvu, read_file(p.string()));
}

struct Para {
  std::string text;
  // Left, top, right and bottom on the page grid, counted from the top left corner. It is empty
  // for a paragraph that came without a position.
  std::optional<std::array<std::uint32_t, 4>> grid;
};
struct Page {
  std::uint64_t number = 0;
  float w = 0, h = 0;
  std::vector<Para> paras;
};
// Flattens the node list into pages: a PageInfo node opens a page, and the paragraphs after it
// belong to that page until the next one. Bare paragraphs and paragraphs wrapped in PagePlaced are
// both collected, so a test need not know which form the reader chose.
std::vector<Page> pages_of(const VellithDocument& d) {
  std::vector<Page> out;
  for (const auto& n : d.nodes) {
    if (auto* info = n.get<node::PageInfo>()) out.push_back({info->page_no, info->width, info->height, {}});
    // A node before the first PageInfo has no page to go to, and out.back() on an empty vector
    // would be undefined.
    if (out.empty()) continue;
    if (auto* p = n.get<node::Paragraph>()) out.back().paras.push_back({p->text, std::nullopt});
    if (auto* placed = n.get<node::PagePlaced>())
      if (auto* p = placed->inner->get<node::Paragraph>()) {
        // The box holds four 16-bit fields, left in the lowest bits, then top, right and bottom.
        // The grid {51, 0, 256, 47} is 51 | 0 << 16 | 256 << 32 | 47 << 48.
        PackedBox b = placed->box;
        out.back().paras.push_back(
            {p->text, std::array<std::uint32_t, 4>{std::uint32_t(b & 0xFFFF), std::uint32_t((b >> 16) & 0xFFFF),
                                                   std::uint32_t((b >> 32) & 0xFFFF), std::uint32_t(b >> 48)}});
      }
  }
  return out;
}

// Splitting at any white space, form feeds included, lets two texts compare equal when they differ
// only in line, paragraph or page breaks.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A one-page DjVu of a white 2550 x 3300 bitmap at 300 dpi with the given hidden text set by
// djvused (its s-expression, y counted from the bottom as DjVu keeps it).
fs::path page_with_text(const fs::path& dir, const std::string& name, const std::string& text_sexp, int dpi = 300,
                        int rotation = 0) {
  fs::path pbm = dir / (name + ".pbm"), djvu = dir / (name + ".djvu"), txt = dir / (name + ".txt");
  {
    // The block closes the stream before cjb2 opens the file. A row of 2550 one-bit pixels takes
    // 319 bytes, and a zero bit is white in this format.
    std::ofstream o(pbm, std::ios::binary);
    o << "P4\n2550 3300\n";
    std::string row((2550 + 7) / 8, '\0');
    for (int y = 0; y < 3300; ++y) o << row;
  }
  EXPECT_TRUE(run_program({"cjb2", "-dpi", std::to_string(dpi), pbm.string(), djvu.string()}));
  std::ofstream(txt) << text_sexp;
  // The script edits the file in place, and only "save" writes the changes back, so it has to come
  // after set-txt and the optional set-rotation.
  std::string script = "select 1; set-txt " + txt.string() + ";";
  if (rotation) script += " set-rotation " + std::to_string(rotation) + ";";
  script += " save";
  EXPECT_TRUE(run_program({"djvused", djvu.string(), "-e", script}));
  return djvu;
}

}  // namespace

TEST(DjvuText, PdfToDjvuFilesGiveDjvutxtsWordsInOrder) {
  const std::string& corpus = vellith::test::pdf_corpus_dir();
  if (corpus.empty() || !have("pdf2djvu") || !have("djvutxt"))
    GTEST_SKIP() << "pdf2djvu, djvutxt or the corpus is missing";
  fs::path dir = scratch("djvu-corpus");
  for (auto [pdf, pages] : {std::pair{"sample-sigconf.pdf", ""}, std::pair{"testmath.pdf", "1-12"}}) {
    fs::path djvu = dir / (std::string(pdf) + ".djvu");
    std::vector<std::string> argv = {"pdf2djvu", "-q", "-o", djvu.string(), corpus + "/" + pdf};
    // An empty page list means the whole PDF. Otherwise "-p" and the list go in right after the
    // program name, ahead of the input file.
    if (*pages) argv.insert(argv.begin() + 1, {"-p", pages});
    ASSERT_TRUE(run_program(argv)) << pdf;
    auto doc = djvu_extract_text(source_of(djvu), std::nullopt);
    ASSERT_TRUE(doc) << display(doc.error());
    std::string ours;
    // The line break after each paragraph keeps its last word from running into the first word of
    // the next one.
    for (const auto& p : pages_of(*doc))
      for (const auto& q : p.paras) ours += q.text + "\n";
    auto want = words(shell_output("djvutxt '" + djvu.string() + "'"));
    // Two empty lists would compare equal, so without this check a file with no text layer would
    // pass unnoticed.
    ASSERT_FALSE(want.empty()) << pdf;
    // The comparison covers the whole word sequence, so a lost, doubled or reordered word fails
    // it.
    EXPECT_EQ(words(ours), want) << pdf;
  }
  fs::remove_all(dir);
}

TEST(DjvuText, PagesRangesAndSizes) {
  if (!have("cjb2") || !have("djvused") || !have("djvm")) GTEST_SKIP() << "djvulibre-bin is not installed";
  fs::path dir = scratch("djvu-pages");
  std::vector<std::string> files;
  // Each page holds one word with its own number, so the text alone shows which page was read.
  for (int i = 1; i <= 3; ++i)
    files.push_back(page_with_text(dir, "p" + std::to_string(i),
                                   "(page 0 0 2550 3300 (word 100 3000 400 3100 \"page" + std::to_string(i) + "\"))")
                        .string());
  fs::path three = dir / "three.djvu";
  std::vector<std::string> argv = {"djvm", "-c", three.string()};
  argv.insert(argv.end(), files.begin(), files.end());
  ASSERT_TRUE(run_program(argv));
  auto all = djvu_extract_text(source_of(three), std::nullopt);
  ASSERT_TRUE(all) << display(all.error());
  int breaks = 0;
  for (const auto& n : all->nodes) breaks += n.get<node::PageBreak>() != nullptr;
  // Breaks stand between pages, so three pages have two.
  EXPECT_EQ(breaks, 2);
  auto pages = pages_of(*all);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_FLOAT_EQ(pages[0].w, 612);  // 2550 pixels at 300 dpi
  EXPECT_FLOAT_EQ(pages[0].h, 792);
  // The range may run past the end: 2-10 on three pages gives pages 2 and 3. The page numbers stay
  // those of the document and do not restart at 1.
  auto tail = djvu_extract_text(source_of(three), std::pair{2ull, 10ull});
  ASSERT_TRUE(tail);
  pages = pages_of(*tail);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].number, 2u);
  EXPECT_EQ(pages[0].paras.at(0).text, "page2");
  struct Bad {
    std::uint64_t first, last;
    const char* error;
  };
  // A range that starts past the last page is told apart from a malformed one. 5-6 is well formed
  // but has no page to give, while 0-2 and 3-2 break the numbering rule itself.
  for (auto b : {Bad{5, 6, "parse error: djvu: page range 5-6 is outside the document (3 page(s))"},
                 Bad{0, 2, "parse error: djvu: invalid page range 0-2 (pages are 1-based, first <= last)"},
                 Bad{3, 2, "parse error: djvu: invalid page range 3-2 (pages are 1-based, first <= last)"}}) {
    auto r = djvu_extract_text(source_of(three), std::pair{b.first, b.last});
    ASSERT_FALSE(r);
    EXPECT_EQ(display(r.error()), b.error);
  }
  // The same range rule through the front, on a two-page file.
  fs::path two = dir / "two.djvu";
  ASSERT_TRUE(run_program({"djvm", "-c", two.string(), files[0], files[1]}));
  ConvertOptions o = default_convert_options();
  o.page_range = std::pair{4ull, 9ull};
  auto front = convert_file(Converter{}, file_bytes("two.djvu", read_file(two.string()), InputFormat::djvu), o);
  ASSERT_FALSE(front);
  EXPECT_EQ(display(front.error()), "parse error: djvu: page range 4-9 is outside the document (2 page(s))");
  // Resolution 0 is 0.24 points a pixel: the same 612 x 792. cjb2 writes no resolution 0, so
  // the page's INFO chunk is patched (its resolution is the little-endian word at data byte 6).
  {
    fs::path zero = page_with_text(dir, "dpi0", "(page 0 0 2550 3300 \"x\")");
    std::string bytes = read_file(zero.string());
    std::size_t info = bytes.find("INFO");
    ASSERT_NE(info, std::string::npos);
    // A chunk starts with a 4-byte id and a 4-byte size, so its data begins 8 bytes after the id.
    // Clearing data bytes 6 and 7 sets the resolution to 0.
    bytes[info + 8 + 6] = 0;
    bytes[info + 8 + 7] = 0;
    auto z = djvu_extract_text(from_bytes("dpi0.djvu", InputFormat::djvu, bytes), std::nullopt);
    ASSERT_TRUE(z) << display(z.error());
    auto zp = pages_of(*z);
    ASSERT_EQ(zp.size(), 1u);
    // The tolerance is there because 0.24 has no exact binary value, so 2550 x 0.24 may miss 612
    // by a rounding error.
    EXPECT_NEAR(zp[0].w, 612, 0.01);
    EXPECT_NEAR(zp[0].h, 792, 0.01);
  }
  // A quarter turn (djvused rotation 1) reports width and height swapped.
  auto turned =
      djvu_extract_text(source_of(page_with_text(dir, "rot", "(page 0 0 2550 3300 \"x\")", 300, 1)), std::nullopt);
  ASSERT_TRUE(turned) << display(turned.error());
  auto t = pages_of(*turned);
  ASSERT_EQ(t.size(), 1u);
  // The bitmap is still 2550 x 3300 at 300 dpi; after the turn its 3300 pixels give the width,
  // 3300 x 72 / 300 = 792.
  EXPECT_FLOAT_EQ(t[0].w, 792);
  EXPECT_FLOAT_EQ(t[0].h, 612);
  fs::remove_all(dir);
}

TEST(DjvuText, ParagraphPositionsFromTheMatchingZoneLevel) {
  if (!have("cjb2") || !have("djvused")) GTEST_SKIP() << "djvulibre-bin is not installed";
  fs::path dir = scratch("djvu-zones");
  // Two paragraphs, "alpha beta" then "gamma", with exactly three word zones: the first takes
  // the union of the first two word boxes, the second the third; y is flipped to the top.
  auto d = djvu_extract_text(
      source_of(page_with_text(dir, "z3",
                               "(page 0 0 2550 3300"
                               " (para 0 2000 2550 3300 (line 255 3000 1275 3300"
                               "  (word 255 3100 510 3300 \"alpha\") (word 600 3000 1275 3200 \"beta\")))"
                               " (para 0 0 2550 1650 (line 1275 0 2550 1650"
                               "  (word 1275 0 2550 1650 \"gamma\"))))")),
      std::nullopt);
  ASSERT_TRUE(d) << display(d.error());
  auto p = pages_of(*d);
  ASSERT_EQ(p.size(), 1u);
  // The count is asserted because the lines below index both paragraphs.
  ASSERT_EQ(p[0].paras.size(), 2u);
  EXPECT_EQ(p[0].paras[0].text, "alpha beta");
  ASSERT_TRUE(p[0].paras[0].grid);
  // x 255..1275 of 2550, y from the top 0..300 of 3300.
  EXPECT_EQ(*p[0].paras[0].grid, (std::array<std::uint32_t, 4>{51, 0, 256, 47}));
  ASSERT_TRUE(p[0].paras[1].grid);
  // The right edge and the bottom of the page are 511, not 512.
  EXPECT_EQ(*p[0].paras[1].grid, (std::array<std::uint32_t, 4>{256, 256, 511, 511}));
  fs::remove_all(dir);
}

TEST(DjvuText, APageWithoutTextAndOcrOffWarnsAndIsEmpty) {
  if (!have("cjb2") || !have("jbgtopbm")) GTEST_SKIP() << "djvulibre-bin or jbigkit-bin is not installed";
  const char* jbg = "/usr/share/jbigkit-testdata/ccitt1.jbg";
  if (!fs::exists(jbg)) GTEST_SKIP() << "jbigkit-testdata is not installed";
  fs::path dir = scratch("djvu-ccitt");
  fs::path pbm = dir / "ccitt1.pbm", djvu = dir / "ccitt1.djvu";
  ASSERT_TRUE(run_program({"jbgtopbm", jbg, pbm.string()}));
  // The page is made without page_with_text(), so it carries no hidden text.
  ASSERT_TRUE(run_program({"cjb2", pbm.string(), djvu.string()}));
  ConvertOptions o = default_convert_options();
  o.no_ocr = true;
  testing::internal::CaptureStderr();
  auto r = convert_file(Converter{}, file_bytes("ccitt1.djvu", read_file(djvu.string()), InputFormat::djvu), o);
  // The capture ends before the first assert, so that a failure message is not swallowed and the
  // captured text can be printed with it.
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_NE(err.find("vellith: warning: DjVu 'ccitt1.djvu' has no text layer and OCR is unavailable/disabled; the "
                     "document is empty"),
            std::string::npos)
      << err;
  for (const auto& n : r->document.nodes) EXPECT_FALSE(n.get<node::Paragraph>());

  // Rendered for OCR: the page fits the render box, which the environment can shrink but not
  // grow without bound.
  auto rendered = [&](const char* px) {
    if (px)
      setenv("VELLITH_DJVU_RENDER_PX", px, 1);
    else
      unsetenv("VELLITH_DJVU_RENDER_PX");
    // The variable is set just before the call and removed right after, so the value does not leak
    // into later calls or tests.
    auto pages = djvu_render_page(read_file(djvu.string()), std::nullopt);
    unsetenv("VELLITH_DJVU_RENDER_PX");
    EXPECT_TRUE(pages) << (pages ? "" : display(pages.error()));
    png_image img{};
    // libpng wants the structure zeroed and its version set before the read begins. Beginning the
    // read parses only the header, which is enough for the width and height.
    img.version = PNG_IMAGE_VERSION;
    if (!pages || pages->empty() ||
        !png_image_begin_read_from_memory(&img, (*pages)[0].png.data(), (*pages)[0].png.size()))
      return std::pair<std::uint32_t, std::uint32_t>{0, 0};
    // The pixels are never read, so the read state has to be released by hand. The width and
    // height stay valid afterwards.
    png_image_free(&img);
    return std::pair{img.width, img.height};
  };
  auto [w1, h1] = rendered("1000");
  EXPECT_EQ(h1, 1000u);  // a portrait fax page
  EXPECT_LT(w1, 1000u);
  EXPECT_EQ(rendered(nullptr).second, 2500u);
  // 4294967296 is 2 to the 32nd and would become 0 if cut to 32 bits. The expected result is the
  // upper limit, while text that is no number falls back to the default of 2500.
  EXPECT_EQ(rendered("4294967296").second, std::uint32_t(kMaxDjvuRenderPx));
  EXPECT_EQ(rendered("not a number").second, 2500u);
  fs::remove_all(dir);
}

TEST(DjvuText, NotADjvuFile) {
  auto r =
      djvu_extract_text(from_bytes("x.djvu", InputFormat::djvu, std::string("plain text, not DjVu")), std::nullopt);
  ASSERT_FALSE(r);
  // Only the prefix is checked, so the wording of the detail after it is free to change.
  EXPECT_TRUE(display(r.error()).starts_with("parse error: djvu: ")) << display(r.error());
}
