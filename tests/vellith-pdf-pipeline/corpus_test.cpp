// Born-digital PDFs from Debian's documentation packages through the converter's PDF road on the
// text-layer-only path: one page marker per page, and each page's words as pdftotext reads them.
// The files come from the text layer's corpus fetch; without them the tests skip.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/corpus.h"
#include "vellith-pdf/pipeline/backend.h"

namespace pl = vellith::pdf::pipeline;
namespace node = vellith::node;

namespace {

constexpr auto& run = vellith::test::shell_output;
constexpr auto& corpus_dir = vellith::test::pdf_corpus_dir;

using vellith::test::words_of;

struct Pages {
  std::vector<std::string> text;  // per page
};

// Code points [from, to) of a UTF-8 text.
std::string code_points(const std::string& s, uint64_t from, uint64_t to) {
  std::string out;
  uint64_t k = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && i > 0) ++k;
    if (k >= from && k < to) out += s[i];
  }
  return out;
}

std::string text_of(const vellith::DocNode& n) {
  const vellith::DocNode* k = &n;
  if (auto* pl = n.get<node::Placed>()) k = pl->inner.get();
  if (!k) return {};
  if (auto* p = k->get<node::Paragraph>()) return p->text;
  if (auto* h = k->get<node::Heading>()) return h->text;
  if (auto* c = k->get<node::Caption>()) return c->text;
  if (auto* l = k->get<node::LabeledText>()) return l->text;
  if (auto* li = k->get<node::ListItem>()) return li->override_ ? li->override_->orig : li->text;
  if (auto* f = k->get<node::PageHeaderFooter>()) return f->text;
  return {};
}

// Each page's text; the later parts of a text continued over a page break (its extra
// provenance entries) count on their own pages.
Pages our_pages(const vellith::VellithDocument& doc) {
  Pages out;
  std::string last;
  size_t last_page = 0;
  for (const auto& n : doc.nodes) {
    if (n.get<node::PageInfo>()) {
      out.text.emplace_back();
      continue;
    }
    if (out.text.empty()) continue;
    if (auto* x = n.get<node::ExtraProvenance>()) {
      if (x->page_no >= 1 && x->page_no <= out.text.size() && x->page_no != last_page + 1) {
        const std::string whole = vellith::unescape_markdown_text(last);
        const std::string part = code_points(whole, x->charspan_start, x->charspan_end);
        out.text[x->page_no - 1] += part + "\n";
        std::string& mine = out.text[last_page];
        if (size_t at = mine.rfind(part); at != std::string::npos) mine.erase(at, part.size());
      }
      continue;
    }
    std::string t = text_of(n);
    if (!t.empty()) last = t, last_page = out.text.size() - 1;
    out.text.back() += vellith::unescape_markdown_text(t) + "\n";
  }
  return out;
}

class PdfCorpus : public ::testing::TestWithParam<std::pair<const char*, uint8_t>> {};

TEST_P(PdfCorpus, EveryPageCarriesItsText) {
  if (corpus_dir().empty()) GTEST_SKIP() << "corpus PDFs could not be fetched (apt-get download)";
  const std::string path = corpus_dir() + "/" + GetParam().first;
  vellith::ConverterStages stages;
  pl::add_pdf_stages(stages);
  const vellith::Converter converter(std::move(stages));
  auto o = vellith::default_convert_options();
  o.text_layer_only = GetParam().second;
  auto r = vellith::convert_file(converter, vellith::file_at(path, vellith::InputFormat::pdf), o);
  ASSERT_TRUE(r) << vellith::display(r.error());
  auto ours = our_pages(r->document);
  std::string info = run("pdfinfo '" + path + "' 2>/dev/null | sed -n 's/^Pages: *//p'");
  ASSERT_FALSE(info.empty()) << "pdfinfo (poppler-utils) missing";
  size_t pages = std::stoul(info);
  ASSERT_EQ(ours.text.size(), pages);
  std::string theirs = run("pdftotext -q '" + path + "' -");
  std::vector<std::string> their_pages;
  std::stringstream ss(theirs);
  std::string page;
  while (std::getline(ss, page, '\f')) their_pages.push_back(page);
  size_t total = 0, found = 0, empty_ours = 0;
  for (size_t i = 0; i < pages && i < their_pages.size(); ++i) {
    auto want = words_of(their_pages[i]);
    auto have = words_of(ours.text[i]);
    if (!want.empty() && have.empty()) ++empty_ours;
    for (const auto& [w, n] : want) {
      total += n;
      auto it = have.find(w);
      found += std::min(n, it == have.end() ? 0 : it->second);
    }
  }
  EXPECT_EQ(empty_ours, 0u) << "pages with text in pdftotext but none in ours";
  ASSERT_GT(total, 0u);
  // The text layer itself agrees with pdftotext this far on these files (display math is split
  // into words differently); the road must keep what the text layer reads.
  const double want = std::string(GetParam().first) == "testmath.pdf" ? 0.78 : 0.95;
  EXPECT_GE(double(found) / double(total), want) << found << " of " << total << " words";
}

INSTANTIATE_TEST_SUITE_P(
    Papers, PdfCorpus,
    ::testing::Values(std::make_pair("sample-sigconf.pdf", uint8_t(1)),
                      std::make_pair("sample-acmsmall.pdf", uint8_t(1)), std::make_pair("testmath.pdf", uint8_t(1)),
                      std::make_pair("testmath.pdf", uint8_t(2)), std::make_pair("ctex.pdf", uint8_t(1)),
                      std::make_pair("source2e.pdf", uint8_t(1)), std::make_pair("sample-sigconf.pdf", uint8_t(2))),
    [](const auto& info) {
      std::string n = info.param.first;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n + (info.param.second == 2 ? "_auto" : "_on");
    });

}  // namespace
