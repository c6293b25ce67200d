// RTF files that LibreOffice writes at test time from real DOCX files (mammoth's and officer's)
// and that pandoc writes from acmart's sample-sigconf.tex, read by the reader and compared with
// LibreOffice's own text of the same RTF; and the pictures LibreOffice writes into RTF.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "base/utf8.h"
#include "vellith-core/document.h"
#include "vellith/backend/rtf/rtf.h"
#include "vellith/error.h"
#include "vellith/source.h"

namespace fs = std::filesystem;
using namespace vellith;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string flat_text(const std::vector<DocNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    if (const auto* h = n.get<node::Heading>()) out += h->text + "\n";
    if (const auto* p = n.get<node::Paragraph>()) out += p->text + "\n";
    if (const auto* l = n.get<node::ListItem>()) out += (l->marker ? *l->marker + " " : "") + l->text + "\n";
    if (const auto* f = n.get<node::Formula>()) out += f->text + "\n";
    if (const auto* t = n.get<node::Table>())
      for (const auto& row : t->table.rows)
        for (const auto& c : row) out += c + "\n";
  }
  return out;
}

// The words of a text, leaving out tokens made only of bullets, dashes and other symbols (the
// list markers LibreOffice prints are no words).
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& w : ptest::letter_words(text)) {
    bool symbols_only = true;
    base::utf8::for_each_code_point(w, [&](char32_t c, size_t, size_t) {
      if (!((c >= 0x2000 && c <= 0x2BFF) || (c >= 0xE000 && c <= 0xF8FF))) symbols_only = false;
    });
    if (!symbols_only) out.push_back(std::move(w));
  }
  return out;
}

// LibreOffice with a profile of its own, converting every input into `to` in `outdir`.
ptest::RunResult soffice(const fs::path& dir, const std::string& to, const fs::path& outdir,
                         const std::vector<fs::path>& inputs) {
  std::vector<std::string> argv = {
      "soffice",      "--headless", "--norestore", "-env:UserInstallation=file://" + (dir / "profile").string(),
      "--convert-to", to,           "--outdir",    outdir.string()};
  for (const auto& p : inputs) argv.push_back(p.string());
  return ptest::run(argv, {{"HOME", dir.string()}});
}

const char* const kDocxFiles[] = {
    "officer/doc_examples/example.docx",
    "test/test-data/comments.docx",
    "test/test-data/embedded-style-map.docx",
    "test/test-data/empty.docx",
    "test/test-data/endnotes.docx",
    "test/test-data/external-picture.docx",
    "test/test-data/footnote-hyperlink.docx",
    "test/test-data/footnotes.docx",
    "test/test-data/simple-list.docx",
    "test/test-data/single-paragraph.docx",
    "test/test-data/strict-format.docx",
    "test/test-data/strikethrough.docx",
    "test/test-data/tables.docx",
    "test/test-data/text-box.docx",
    "test/test-data/tiny-picture-target-base-relative.docx",
    "test/test-data/tiny-picture.docx",
    "test/test-data/underline.docx",
    "test/test-data/utf8-bom.docx",
};

#define NEED(prog) \
  if (!ptest::have_program(prog)) GTEST_SKIP() << prog << " is not installed"

TEST(RtfLibreOffice, RealDocumentsAgreeWithLibreOfficeText) {
  NEED("soffice");
  fs::path dir = ptest::scratch_folder("vellith-rtf");
  fs::create_directories(dir / "docx");
  std::vector<fs::path> docx;
  for (const char* f : kDocxFiles) {
    auto src = ptest::corpus_file(f);
    if (!src) GTEST_SKIP() << src.error();
    std::string stem = fs::path(f).stem().string();
    if (std::string_view(f).starts_with("officer/")) stem = "officer-" + stem;
    docx.push_back(dir / "docx" / (stem + ".docx"));
    fs::copy_file(*src, docx.back(), fs::copy_options::overwrite_existing);
  }
  auto made = soffice(dir, "rtf", dir / "rtf", docx);
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<fs::path> rtfs;
  for (const auto& p : docx) rtfs.push_back(dir / "rtf" / (p.stem().string() + ".rtf"));
  // pandoc's RTF of the ACM sample paper, when pandoc and the texlive sources are here.
  if (ptest::have_program("pandoc")) {
    auto tex = ptest::run({"sh", std::string(ZELTO_SOURCE_DIR) + "/tests/vellith-latex/fetch_sources.sh"});
    std::string folder = tex.out.substr(0, tex.out.find('\n'));
    if (tex.status == 0 && fs::exists(fs::path(folder) / "sample-sigconf.tex")) {
      fs::path out = dir / "rtf" / "sample-sigconf.rtf";
      auto p = ptest::run(
          {"sh", "-c", "cd \"$0\" && pandoc -s -f latex -t rtf sample-sigconf.tex -o \"$1\"", folder, out.string()});
      if (p.status == 0 && fs::exists(out)) rtfs.push_back(out);
    }
  }
  if (rtfs.size() == docx.size())
    std::cerr << "pandoc's RTF of sample-sigconf.tex is left out: pandoc or the texlive sources are missing\n";
  auto text = soffice(dir, "txt:Text", dir / "txt", rtfs);
  ASSERT_EQ(text.status, 0) << text.err;
  for (const auto& rtf : rtfs) {
    ASSERT_TRUE(fs::exists(rtf)) << rtf;
    std::string bytes = read_file(rtf);
    auto r = rtf_convert(from_bytes(rtf.filename().string(), InputFormat::rtf, std::string_view(bytes)));
    ASSERT_TRUE(r) << rtf << ": " << display(r.error());
    fs::path txt = dir / "txt" / (rtf.stem().string() + ".txt");
    ASSERT_TRUE(fs::exists(txt)) << txt;
    std::string peer = read_file(txt);
    if (peer.starts_with("\xEF\xBB\xBF")) peer.erase(0, 3);  // LibreOffice starts its text with a byte-order mark
    std::string ours = flat_text(r->nodes);
    double share = ptest::word_agreement(words_of(ours), words_of(peer));
    EXPECT_GE(share, 0.98) << rtf.filename() << "\nours:\n" << ours << "\nlibreoffice:\n" << peer;
  }
  fs::remove_all(dir);
}

// LibreOffice writes a picture twice: as PNG for readers of shapes and as a Windows metafile
// in the fallback group. The PNG is kept at its real size; the metafile alone becomes a PNG.
TEST(RtfLibreOffice, PicturesAsPngAndAsMetafile) {
  NEED("soffice");
  auto src = ptest::corpus_file("test/test-data/tiny-picture.docx");
  if (!src) GTEST_SKIP() << src.error();
  fs::path dir = ptest::scratch_folder("vellith-rtf");
  fs::copy_file(*src, dir / "tiny-picture.docx");
  auto made = soffice(dir, "rtf", dir, {dir / "tiny-picture.docx"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string rtf = read_file(dir / "tiny-picture.rtf");
  ASSERT_NE(rtf.find("\\pngblip"), std::string::npos);
  auto pictures = [](const std::string& text) {
    std::vector<PictureImage> out;
    auto r = rtf_convert(from_bytes("p.rtf", InputFormat::rtf, std::string_view(text)));
    EXPECT_TRUE(r) << display(r.error());
    if (r)
      for (const auto& n : r->nodes)
        if (const auto* p = n.get<node::Picture>(); p && p->image) out.push_back(*p->image);
    return out;
  };
  std::vector<PictureImage> whole = pictures(rtf);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].mimetype, "image/png");
  EXPECT_GT(whole[0].width, 0u);
  EXPECT_GT(whole[0].height, 0u);
  ASSERT_GT(whole[0].data.size(), 8u);
  EXPECT_EQ(std::string(whole[0].data.begin() + 1, whole[0].data.begin() + 4), "PNG");
  // The fallback picture on its own, outside its fallback group.
  std::size_t at = rtf.find("\\wmetafile8");
  if (at == std::string::npos) GTEST_SKIP() << "LibreOffice wrote no metafile fallback";
  std::size_t start = rtf.rfind("{\\pict", at);
  ASSERT_NE(start, std::string::npos);
  std::size_t end = rtf.find('}', at);
  ASSERT_NE(end, std::string::npos);
  std::vector<PictureImage> meta = pictures("{\\rtf1 " + rtf.substr(start, end + 1 - start) + "}");
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0].mimetype, "image/png");
  EXPECT_GT(meta[0].width, 0u);
  EXPECT_GT(meta[0].height, 0u);
  fs::remove_all(dir);
}

}  // namespace
