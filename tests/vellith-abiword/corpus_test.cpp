// AbiWord's own templates (abiword-common), read by the reader and compared with the text that
// `abiword --to=txt` prints of the same files; and a .zabw that abiword writes, plain and gzipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "vellith-core/document.h"
#include "vellith/backend/abiword/abiword.h"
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
    if (const auto* s = n.get<node::StyledParagraph>()) out += s->text + "\n";
    if (const auto* l = n.get<node::ListItem>()) out += l->text + "\n";
    if (const auto* t = n.get<node::Table>())
      for (const auto& row : t->table.rows)
        for (const auto& c : row) out += c + "\n";
  }
  return out;
}

// The copy abiword prints for the comparison leaves out what the reader does not read by design:
// header and footer sections, and date and time fields (abiword prints today's date; the file
// stores no value).
std::string without_furniture(const std::string& awt) {
  static const std::regex kSections(R"(<section[^>]*type="(header|footer)[^"]*"[^>]*>[\s\S]*?</section>)");
  static const std::regex kDates(R"(<field type="(date|time)[^"]*"[^>]*?(/>|>[^<]*</field>))");
  return std::regex_replace(std::regex_replace(awt, kSections, ""), kDates, "");
}

const char* const kTemplates[] = {
    "A4",   "Business-Letter", "Business-Report", "Employee-Directory", "Fax-Coversheet", "Friendly-Letter",
    "Memo", "Press-Release",   "Resume",          "Two-Columns",        "US-Letter",      "normal"};

#define NEED(prog) \
  if (!ptest::have_program(prog)) GTEST_SKIP() << prog << " is not installed"

std::string our_text(const fs::path& file) {
  std::string bytes = read_file(file);
  auto r = abiword_convert(from_bytes(file.filename().string(), InputFormat::abiword, std::string_view(bytes)));
  EXPECT_TRUE(r) << file << ": " << (r ? "" : display(r.error()));
  return r ? flat_text(r->nodes) : std::string();
}

TEST(AbiwordCorpus, TemplatesAgreeWithAbiwordText) {
  NEED("abiword");
  fs::path dir = ptest::scratch_folder("vellith-abiword");
  fs::create_directories(dir / "peer");
  std::vector<std::string> argv = {"abiword", "--to=txt"};
  std::vector<fs::path> files;
  for (const char* t : kTemplates) {
    auto src = ptest::corpus_file(std::string("templates/") + t + ".awt");
    if (!src) GTEST_SKIP() << src.error();
    files.push_back(dir / (std::string(t) + ".awt"));
    fs::copy_file(*src, files.back(), fs::copy_options::overwrite_existing);
    fs::path copy = dir / "peer" / files.back().filename();
    std::ofstream(copy, std::ios::binary) << without_furniture(read_file(*src));
    argv.push_back(copy.string());
  }
  auto peer = ptest::run(argv, {{"HOME", dir.string()}});
  ASSERT_EQ(peer.status, 0) << peer.err;
  for (const fs::path& f : files) {
    fs::path txt = dir / "peer" / f.filename().replace_extension(".txt");
    ASSERT_TRUE(fs::exists(txt)) << txt;
    std::string theirs = read_file(txt), ours = our_text(f);
    double share = ptest::word_agreement(ptest::letter_words(ours), ptest::letter_words(theirs));
    EXPECT_GE(share, 0.98) << f.filename() << "\nours:\n" << ours << "\nabiword:\n" << theirs;
  }
  fs::remove_all(dir);
}

TEST(AbiwordCorpus, ZabwFromAbiwordPlainAndGzipped) {
  NEED("abiword");
  NEED("gzip");
  auto src = ptest::corpus_file("templates/Business-Report.awt");
  if (!src) GTEST_SKIP() << src.error();
  fs::path dir = ptest::scratch_folder("vellith-abiword");
  fs::path awt = dir / "report.awt", zabw = dir / "report.zabw";
  std::ofstream(awt, std::ios::binary) << without_furniture(read_file(*src));
  auto made = ptest::run({"abiword", "--to=zabw", "-o", zabw.string(), awt.string()}, {{"HOME", dir.string()}});
  ASSERT_EQ(made.status, 0) << made.err;
  auto txt =
      ptest::run({"abiword", "--to=txt", "-o", (dir / "report.txt").string(), zabw.string()}, {{"HOME", dir.string()}});
  ASSERT_EQ(txt.status, 0) << txt.err;
  std::string theirs = read_file(dir / "report.txt");
  ASSERT_FALSE(theirs.empty());
  // abiword may write the .zabw without compressing it; the reader takes both forms.
  fs::path gz = dir / "report-gz.zabw";
  auto zipped = ptest::run({"sh", "-c", "gzip -c < \"$0\" > \"$1\"", zabw.string(), gz.string()});
  ASSERT_EQ(zipped.status, 0) << zipped.err;
  for (const fs::path& f : {zabw, gz}) {
    std::string ours = our_text(f);
    EXPECT_GE(ptest::word_agreement(ptest::letter_words(ours), ptest::letter_words(theirs)), 0.98)
        << f.filename() << "\nours:\n"
        << ours << "\nabiword:\n"
        << theirs;
  }
  fs::remove_all(dir);
}

}  // namespace
