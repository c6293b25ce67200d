// The joining of rendered DjVu pages: blank bitonal pages made by cjb2 and bundled by djvm at
// test time, each handed to a page converter that answers the way the picture road does (every
// page is page 1 of its own, items placed inside groups too), or fails; and the rendered
// pictures' resolution.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/corpus.h"
#include "vellith-core/image_dpi.h"
#include "vellith/backend/djvu/djvu.h"
#include "vellith/options.h"

using namespace vellith;
namespace fs = std::filesystem;
using vellith::test::read_file;
using vellith::test::run_program;
using vellith::test::shell_output;

namespace {

bool have(const char* p) { return !shell_output(std::string("command -v ") + p + " 2>/dev/null").empty(); }

class DjvuPages : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    if (!have("cjb2") || !have("djvm")) GTEST_SKIP() << "djvulibre-bin is not installed";
    const char* tmp = std::getenv("ZELTO_TEST_TMP");
    dir = (tmp ? fs::path(tmp) : fs::temp_directory_path()) / ("djvu-pages-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }
  // `pages` blank letter pages at `dpi` (2550 x 3300 pixels at 300) in one bundled file.
  fs::path blank_pages(int pages, int dpi = 300) {
    std::vector<std::string> argv = {"djvm", "-c", (dir / "pages.djvu").string()};
    const int w = 8 * dpi + dpi / 2, h = 11 * dpi;
    for (int i = 1; i <= pages; ++i) {
      const fs::path pbm = dir / ("p" + std::to_string(i) + ".pbm"), page = dir / ("p" + std::to_string(i) + ".djvu");
      {
        std::ofstream o(pbm, std::ios::binary);
        o << "P4\n" << w << " " << h << "\n";
        std::string row((w + 7) / 8, '\0');
        row[0] = char(0x80);  // one black pixel a row, so the page is not empty
        for (int y = 0; y < h; ++y) o << row;
      }
      EXPECT_TRUE(run_program({"cjb2", "-dpi", std::to_string(dpi), pbm.string(), page.string()}));
      argv.push_back(page.string());
    }
    EXPECT_TRUE(run_program(argv));
    return dir / "pages.djvu";
  }
};

ConvertSource source_of(const fs::path& p) {
  return from_bytes(p.filename().string(), InputFormat::djvu, read_file(p.string()));
}

// What the picture road gives for one picture: page 1, with a placed paragraph, its extra
// provenance, and a group holding another placed paragraph; one page entry.
VellithDocument page_document(const std::string& text) {
  VellithDocument d = new_document("page.png");
  push_node(d, node::PageInfo{1, 612, 792});
  node::Placed placed;
  placed.inner = DocNode(node::Paragraph{text});
  placed.page_no = 1;
  push_node(d, placed);
  node::ExtraProvenance extra;
  extra.page_no = 1;
  push_node(d, extra);
  node::Placed inner;
  inner.inner = DocNode(node::Paragraph{text + " (grouped)"});
  inner.page_no = 1;
  node::Group group;
  group.label = "section";
  group.children.push_back(inner);
  push_node(d, group);
  d.pages.push_back({1, 612, 792});
  return d;
}

// Every page number a node carries, inner nodes included, in order.
void page_numbers(const DocNode& n, std::vector<std::uint64_t>& out) {
  if (auto* p = n.get<node::PageInfo>()) out.push_back(p->page_no);
  if (auto* p = n.get<node::Placed>()) {
    out.push_back(p->page_no);
    page_numbers(*p->inner, out);
  }
  if (auto* p = n.get<node::ExtraProvenance>()) out.push_back(p->page_no);
  if (auto* g = n.get<node::Group>())
    for (const auto& c : g->children) page_numbers(c, out);
}

}  // namespace

TEST_F(DjvuPages, PagesJoinWithSeparatorsAndTheirOwnNumbers) {
  const fs::path file = blank_pages(3);
  struct Case {
    DjvuPageRange range;
    std::vector<std::uint64_t> pages;
  } cases[] = {{std::nullopt, {1, 2, 3}}, {std::pair{2ull, 3ull}, {2, 3}}, {std::pair{3ull, 7ull}, {3}}};
  for (const auto& c : cases) {
    ConvertOptions o = default_convert_options();
    o.page_range = c.range;
    std::vector<std::uint64_t> asked;
    auto doc = convert_djvu(o, source_of(file), [&](const DjvuRenderedPage& page) -> ReaderOutcome {
      asked.push_back(page.page);
      return page_document("text of page " + std::to_string(page.page));
    });
    ASSERT_TRUE(doc) << display(doc.error());
    EXPECT_EQ(asked, c.pages);
    // Page node, placed paragraph, extra provenance and group for each page; a separator
    // before every page after the first.
    std::vector<std::uint64_t> expected_numbers;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      if (i) {
        ASSERT_LT(at, doc->nodes.size());
        EXPECT_TRUE(doc->nodes[at].get<node::PageBreak>()) << "node " << at;
        ++at;
      }
      ASSERT_LE(at + 4, doc->nodes.size());
      EXPECT_TRUE(doc->nodes[at].get<node::PageInfo>());
      EXPECT_TRUE(doc->nodes[at + 3].get<node::Group>());
      at += 4;
      expected_numbers.insert(expected_numbers.end(), 4, c.pages[i]);
    }
    EXPECT_EQ(at, doc->nodes.size());
    std::vector<std::uint64_t> numbers;
    for (const auto& n : doc->nodes) page_numbers(n, numbers);
    EXPECT_EQ(numbers, expected_numbers);
    std::vector<std::uint64_t> entries;
    for (const auto& e : doc->pages) entries.push_back(e.page_no);
    EXPECT_EQ(entries, c.pages);
  }
}

TEST_F(DjvuPages, AFailingPageEndsTheConversionWithItsError) {
  const fs::path file = blank_pages(3);
  std::vector<std::uint64_t> asked;
  auto doc =
      convert_djvu(default_convert_options(), source_of(file), [&](const DjvuRenderedPage& page) -> ReaderOutcome {
        asked.push_back(page.page);
        if (page.page == 2) return std::unexpected(ConvertError::parse("djvu: the page could not be read"));
        return page_document("x");
      });
  ASSERT_FALSE(doc);
  EXPECT_EQ(display(doc.error()), "parse error: djvu: the page could not be read");
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{1, 2}));
}

// The rendered picture states the resolution it was drawn at, so its points are the page's:
// a letter page drawn into the 2500 pixel box is 2500 / 11 dpi, whatever the page's own.
TEST_F(DjvuPages, RenderedPagesCarryTheirDrawingResolution) {
  unsetenv("VELLITH_DJVU_RENDER_PX");
  for (int dpi : {300, 150}) {
    const fs::path file = blank_pages(1, dpi);
    auto pages = djvu_render_page(read_file(file.string()), std::nullopt);
    ASSERT_TRUE(pages) << display(pages.error());
    ASSERT_EQ(pages->size(), 1u);
    auto res = read_image_dpi((*pages)[0].png);
    ASSERT_TRUE(res) << "dpi " << dpi;
    EXPECT_NEAR(res->first, 2500.0 / 11, 0.05) << "dpi " << dpi;
    EXPECT_NEAR(res->second, 2500.0 / 11, 0.05) << "dpi " << dpi;
  }
}
