// DjVu scans through the converter program: pages of a real paper drawn at 300 dpi and made
// into DjVu at test time by djvulibre's own encoders (cjb2 for a bitonal page, c44 for a grey
// one, djvm to bundle them, djvused to give one page a hidden text layer). Pages without hidden
// text are rendered and read on the picture road by `vellith_probe convert`, with the small
// layout model of make_layout_table_models.py and, where scripts/setup fetched them, the real
// OCR models; the page results are joined into one document with the DjVu page numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../vellith-pdf-ocr/ocr_fixture.h"
#include "base/json.h"

namespace {

namespace fs = std::filesystem;
namespace t = vellith::test;
namespace json = base::json;

const bool kEnv = t::prepare_model_environment();
constexpr const char* kPageMark = "<!-- page -->";

bool have(const char* program) { return !t::run_ok({"sh", "-c", std::string("command -v ") + program}).empty(); }

// Page `page` of the born-digital paper as a one-page DjVu at 300 dpi: bitonal through cjb2,
// or grey through c44.
fs::path djvu_page(const fs::path& dir, int page, bool grey) {
  const fs::path stem = dir / ("page" + std::to_string(page));
  t::run_ok({"pdftoppm", "-r", "300", "-f", std::to_string(page), "-l", std::to_string(page), grey ? "-gray" : "-mono",
             "-singlefile", t::kBornDigitalPdf, stem.string()});
  const fs::path out = stem.string() + ".djvu";
  if (grey)
    t::run_ok({"c44", "-dpi", "300", stem.string() + ".pgm", out.string()});
  else
    t::run_ok({"cjb2", "-dpi", "300", stem.string() + ".pbm", out.string()});
  return out;
}

// What a conversion gave: the document JSON's pages (number -> width, height), the pages its
// texts are placed on, and the Markdown with a mark between pages.
struct Converted {
  t::ProbeRun run;
  std::map<std::uint64_t, std::pair<double, double>> pages;
  std::set<std::uint64_t> text_pages;
  std::string markdown;
  std::vector<std::string> markdown_pages() const {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
      const std::size_t next = markdown.find(kPageMark, at);
      out.push_back(markdown.substr(at, next == std::string::npos ? std::string::npos : next - at));
      if (next == std::string::npos) return out;
      at = next + std::string(kPageMark).size();
    }
  }
};

class DjvuScans : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(t::model_test_root() / "djvu");
    fs::create_directories(*root_);
    pack_ = new fs::path(*root_ / "pack");
    layout_only_ = new fs::path(*root_ / "layout-only");
    why_not_ = new std::string;
    if (!have("cjb2") || !have("c44") || !have("djvm") || !have("djvused")) {
      *why_not_ = "djvulibre-bin is not installed";
      return;
    }
    if (!fs::exists(t::kBornDigitalPdf)) {
      *why_not_ = "texlive-doc is not installed";
      return;
    }
    *why_not_ = t::make_scan_pack(*root_, *pack_);
    if (!why_not_->empty()) return;
    fs::create_directories(*layout_only_);
    fs::copy_file(*pack_ / "layout_vantle.onnx", *layout_only_ / "layout_vantle.onnx",
                  fs::copy_options::overwrite_existing);
    const fs::path pages = *root_ / "pages";
    fs::create_directories(pages);
    const fs::path p1 = djvu_page(pages, 1, false), p2 = djvu_page(pages, 2, true), p3 = djvu_page(pages, 3, false);
    three_ = new fs::path(*root_ / "three.djvu");
    t::run_ok({"djvm", "-c", three_->string(), p1.string(), p2.string(), p3.string()});
    // The same first page, then page 2 with a hidden text layer of two words.
    const fs::path p2_text = pages / "page2-text.djvu", sexp = pages / "page2.txt";
    fs::copy_file(p2, p2_text, fs::copy_options::overwrite_existing);
    std::ofstream(sexp) << "(page 0 0 2550 3300 (line 300 3000 2200 3100 (word 300 3000 1200 3100 \"Hidden\")"
                           " (word 1300 3000 2200 3100 \"zebra\")))";
    t::run_ok({"djvused", p2_text.string(), "-e", "select 1; set-txt " + sexp.string() + "; save"});
    hidden_ = new fs::path(*root_ / "hidden-on-2.djvu");
    t::run_ok({"djvm", "-c", hidden_->string(), p1.string(), p2_text.string()});
    if (!fs::exists(*three_) || !fs::exists(*hidden_)) *why_not_ = "the DjVu files could not be made";
  }
  void SetUp() override {
    if (!why_not_->empty()) GTEST_SKIP() << *why_not_;
  }

  // `vellith_probe convert FILE --format djvu` with the document JSON and the Markdown.
  static Converted convert(const fs::path& file, const fs::path& pack, const std::vector<std::string>& opts) {
    Converted c;
    const fs::path md = *root_ / "out.md";
    fs::remove(md);
    // The timing switch also names each model the program loads.
    c.run = t::probe_convert(
        *root_, file, pack, opts, {{"VELLITH_TIMING", "1"}},
        {"--format", "djvu", "--md", md.string(), "--md-opt", std::string("page_break_placeholder=") + kPageMark});
    c.markdown = t::read_file(md);
    auto doc = json::parse(c.run.json);
    if (!doc) return c;
    if (const auto* pages = doc->find("pages"); pages && pages->is_object())
      for (const auto& m : pages->as_object()) {
        const json::Value* no = m.value.find("page_no");
        const json::Value* size = m.value.find("size");
        if (!no || !size || !no->to_u64()) continue;
        c.pages[*no->to_u64()] = {size->find("width") ? size->find("width")->to_f64().value_or(0) : 0,
                                  size->find("height") ? size->find("height")->to_f64().value_or(0) : 0};
      }
    if (const auto* texts = doc->find("texts"); texts && texts->is_array())
      for (const auto& item : texts->as_array())
        if (const auto* prov = item.find("prov"); prov && prov->is_array())
          for (const auto& p : prov->as_array())
            if (const auto* no = p.find("page_no"); no && no->to_u64()) c.text_pages.insert(*no->to_u64());
    return c;
  }

  static fs::path* root_;
  static fs::path* pack_;
  static fs::path* layout_only_;
  static fs::path* three_;
  static fs::path* hidden_;
  static std::string* why_not_;
};
fs::path* DjvuScans::root_ = nullptr;
fs::path* DjvuScans::pack_ = nullptr;
fs::path* DjvuScans::layout_only_ = nullptr;
fs::path* DjvuScans::three_ = nullptr;
fs::path* DjvuScans::hidden_ = nullptr;
std::string* DjvuScans::why_not_ = nullptr;

// Share of the reference's words of six letters or more found in the candidate's letters and
// digits run together. The multilingual recogniser (the pack has no English one) often drops the
// spaces between words; this measures what was read, and on which page, whatever the spacing.
double long_word_recall(const std::string& reference, const std::string& candidate) {
  std::string glued;
  for (const auto& w : t::words_of(candidate)) glued += w;
  std::size_t total = 0, found = 0;
  for (const auto& w : t::words_of(reference)) {
    if (w.size() < 6) continue;
    ++total;
    found += glued.find(w) != std::string::npos;
  }
  return total ? double(found) / double(total) : 0.0;
}

// The times a line holding `text` occurs in `err`.
std::size_t count_of(const std::string& err, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
  return n;
}

// Without OCR models the pages still go the picture road: each page is a page of the document
// with its DjVu number and its size in points (a letter page at 300 dpi is 612 x 792, whatever
// size it was drawn at), a separator between pages, and one warning for the document.
TEST_F(DjvuScans, PagesWithoutTextGoThePictureRoadWithTheirOwnNumbersAndSizes) {
  struct Case {
    std::vector<std::string> opts;
    std::vector<std::uint64_t> pages;
  } cases[] = {
      {{}, {1, 2, 3}},
      {{"page_range=2-3"}, {2, 3}},
      {{"page_range=3-9"}, {3}},
      {{"text_layer_only=auto"}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    const std::string label = c.opts.empty() ? "(no options)" : c.opts[0];
    auto r = convert(*three_, *layout_only_, c.opts);
    ASSERT_EQ(r.run.code, 0) << label << "\n" << r.run.err;
    std::vector<std::uint64_t> numbers;
    for (const auto& [no, size] : r.pages) {
      numbers.push_back(no);
      EXPECT_NEAR(size.first, 612, 1) << label << " page " << no;
      EXPECT_NEAR(size.second, 792, 1) << label << " page " << no;
    }
    EXPECT_EQ(numbers, c.pages) << label;
    EXPECT_EQ(r.markdown_pages().size(), c.pages.size()) << label << "\n" << r.markdown;
    // One pipeline for all the pages: its models load once, its OCR note comes once.
    EXPECT_EQ(count_of(r.run.err, "vellith-pdf: layout model: "), 1u) << label << "\n" << r.run.err;
    EXPECT_EQ(count_of(r.run.err, "warning: OCR model unavailable ("), 1u) << label << "\n" << r.run.err;
  }
}

// OCR switched off, or the text layer alone asked for: the warning, and pages without text;
// no model is loaded.
TEST_F(DjvuScans, OcrOffOrTextLayerOnlyGivesTheWarningAndNoText) {
  for (const char* opt : {"no_ocr=true", "text_layer_only=on"}) {
    auto r = convert(*three_, *pack_, {opt});
    ASSERT_EQ(r.run.code, 0) << opt << "\n" << r.run.err;
    EXPECT_NE(r.run.err.find("vellith: warning: DjVu 'three.djvu' has no text layer and OCR is unavailable/disabled; "
                             "the document is empty"),
              std::string::npos)
        << opt << "\n"
        << r.run.err;
    EXPECT_EQ(r.run.err.find("layout model:"), std::string::npos) << opt << "\n" << r.run.err;
    EXPECT_TRUE(r.text_pages.empty()) << opt;
    EXPECT_EQ(r.pages.size(), 3u) << opt;
  }
}

// A hidden text layer is the document as it stands, and no model is loaded for it; a range
// that leaves it out is read by OCR.
TEST_F(DjvuScans, AHiddenTextLayerIsTheDocumentAndARangeWithoutItIsRead) {
  auto text = convert(*hidden_, *pack_, {"page_range=2-2"});
  ASSERT_EQ(text.run.code, 0) << text.run.err;
  EXPECT_NE(text.markdown.find("Hidden zebra"), std::string::npos) << text.markdown;
  EXPECT_EQ(text.run.err.find("layout model:"), std::string::npos) << text.run.err;
  EXPECT_EQ(text.text_pages, (std::set<std::uint64_t>{2}));

  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  auto scan = convert(*hidden_, *pack_, {"page_range=1-1"});
  ASSERT_EQ(scan.run.code, 0) << scan.run.err;
  EXPECT_EQ(scan.markdown.find("zebra"), std::string::npos) << scan.markdown;
  const double read = long_word_recall(t::text_layer_of_page(1), scan.markdown);
  std::printf("DjVu page 1 (cjb2) through vellith_probe: long words read %.1f%%, word recall %.1f%%\n", read * 100,
              t::word_recall(t::text_layer_of_page(1), scan.markdown) * 100);
  EXPECT_GE(read, 0.9) << scan.markdown;
  EXPECT_EQ(scan.text_pages, (std::set<std::uint64_t>{1}));
}

// The real OCR models read a bitonal and a grey page, each onto its own page of the document.
TEST_F(DjvuScans, ScannedPagesAreReadOntoTheirOwnPages) {
  if (!t::real_ocr_models_present()) GTEST_SKIP() << "the OCR models are not fetched (scripts/setup)";
  auto r = convert(*three_, *pack_, {"page_range=2-3"});
  ASSERT_EQ(r.run.code, 0) << r.run.err;
  EXPECT_EQ(r.text_pages, (std::set<std::uint64_t>{2, 3}));
  const auto parts = r.markdown_pages();
  ASSERT_EQ(parts.size(), 2u) << r.markdown;
  for (int i = 0; i < 2; ++i) {
    const int page = i + 2;
    const double own = long_word_recall(t::text_layer_of_page(page), parts[i]);
    const double other = long_word_recall(t::text_layer_of_page(page == 2 ? 3 : 2), parts[i]);
    std::printf(
        "DjVu page %d (%s) through vellith_probe: long words read %.1f%% (of the other page %.1f%%), "
        "word recall %.1f%%\n",
        page, page == 2 ? "c44" : "cjb2", own * 100, other * 100,
        t::word_recall(t::text_layer_of_page(page), parts[i]) * 100);
    EXPECT_GE(own, 0.9) << "page " << page << "\n" << parts[i];
    EXPECT_LT(other, own - 0.4) << "page " << page << " holds the other page's words";
  }
  EXPECT_EQ(count_of(r.run.err, "vellith-pdf: layout model: "), 1u) << r.run.err;
}

}  // namespace
