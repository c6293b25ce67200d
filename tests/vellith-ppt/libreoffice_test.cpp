// PowerPoint 97-2003 files that LibreOffice writes at test time from officer's decks, read by
// the reader and compared with the words of the decks' own slide parts. (catppt prints nothing
// for the files LibreOffice writes, so it cannot serve as the peer here.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "../vellith-packages/corpus.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/ppt/ppt.h"
#include "vellith/source.h"

namespace fs = std::filesystem;
using namespace vellith;

namespace {

// Share of the slide parts' words that the reader has too, counted with repeats. The order is
// not compared: the slide parts list shapes in drawing order, the reader in reading order (rows
// of shapes by their position, Office's own rule).
double agreement(const std::vector<std::string>& ours, const std::vector<std::string>& peer) {
  if (peer.empty()) return 1.0;
  std::map<std::string, int64_t> have;
  for (const auto& w : ours) ++have[w];
  size_t found = 0;
  for (const auto& w : peer)
    if (have[w]-- > 0) ++found;
  return static_cast<double>(found) / static_cast<double>(peer.size());
}

// The a:t texts of the deck's slides, slide by slide in number order.
const char* kSlideWords =
    "import re, sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "names = [n for n in z.namelist() if re.fullmatch(r'ppt/slides/slide[0-9]+\\.xml', n)]\n"
    "names.sort(key=lambda n: int(re.findall(r'[0-9]+', n)[-1]))\n"
    "for n in names:\n"
    "    for t in re.findall(r'<a:t>([^<]*)</a:t>', z.read(n).decode('utf-8')):\n"
    "        print(t)\n";

TEST(PptLibreOffice, OfficerDecksAgreeWithTheirSlideTexts) {
  for (const char* prog : {"soffice", "python3"})
    if (!ptest::have_program(prog)) GTEST_SKIP() << prog << " is not installed";
  fs::path dir = ptest::scratch_folder("vellith-ppt");
  for (const char* f : {"officer/doc_examples/example.pptx", "officer/template/template.pptx"}) {
    auto src = ptest::corpus_file(f);
    if (!src) GTEST_SKIP() << src.error();
    fs::path copy = dir / fs::path(f).filename();
    fs::copy_file(*src, copy, fs::copy_options::overwrite_existing);
    auto conv = ptest::run(
        {"soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + (dir / "profile").string(),
         "--convert-to", "ppt", "--outdir", dir.string(), copy.string()},
        {{"HOME", dir.string()}});
    fs::path ppt = dir / (copy.stem().string() + ".ppt");
    if (conv.status != 0 || !fs::exists(ppt)) GTEST_SKIP() << "soffice wrote no .ppt: " << conv.err;
    std::ifstream in(ppt, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    auto r = ppt_convert(from_bytes("x.ppt", InputFormat::ppt, std::string_view(bytes)));
    ASSERT_TRUE(r) << f << ": " << display(r.error());
    std::string text;
    size_t breaks = 0, headings = 0;
    for (const auto& n : r->nodes) {
      if (const auto* h = n.get<node::Heading>()) {
        text += h->text + "\n";
        ++headings;
        EXPECT_EQ(h->level, 1);
      }
      if (const auto* p = n.get<node::Paragraph>()) text += p->text + "\n";
      if (const auto* l = n.get<node::ListItem>()) text += l->text + "\n";
      if (const auto* t = n.get<node::Table>())
        for (const auto& row : t->table.rows)
          for (const auto& c : row) text += c + "\n";
      if (n.get<node::PageBreak>()) ++breaks;
    }
    auto peer = ptest::run({"python3", "-c", kSlideWords, copy.string()});
    ASSERT_EQ(peer.status, 0) << peer.err;
    if (ptest::letter_words(peer.out).empty()) {
      // The template holds layouts and masters only: no slide, no node.
      EXPECT_TRUE(r->nodes.empty()) << f;
      continue;
    }
    ASSERT_FALSE(r->nodes.empty()) << f;
    EXPECT_FALSE(r->nodes.front().get<node::PageBreak>()) << f;
    EXPECT_FALSE(r->nodes.back().get<node::PageBreak>()) << f;
    double share = agreement(ptest::letter_words(text), ptest::letter_words(peer.out));
    EXPECT_GE(share, 0.98) << f << "\nours:\n" << text << "\nslides:\n" << peer.out;
    EXPECT_GT(headings, 0u) << f;
    EXPECT_GT(breaks, 0u) << f;
  }
  fs::remove_all(dir);
}

}  // namespace
