// Real OpenDocument files from libreoffice-common against LibreOffice's own reading of them:
// the index example's headings and words (and odt2txt's words), the OpenCL test sheet's cells (and
// ssconvert's CSV of it), and one slide group per page of every presentation template. Skipped when
// the files or the peer are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../support/corpus.h"
#include "../vellith-packages/corpus.h"
#include "odf_test_util.h"

namespace vellith::odf::test {
namespace {

namespace fs = std::filesystem;

const std::string kLo = "/usr/lib/libreoffice";

// One folder per test process, removed when the process ends.
std::string temp_dir() {
  struct Folder {
    fs::path path;
    Folder() {
      const char* base = std::getenv("ZELTO_TEST_TMP");
      path = fs::path(base ? base : fs::temp_directory_path().string()) / ("odf-corpus-" + std::to_string(getpid()));
      fs::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path.string();
}

// LibreOffice's conversion of a file into `format`; empty when it is not installed or fails.
std::string soffice_convert(const std::string& file, const std::string& format, const std::string& ext) {
  if (vellith::test::shell_output("command -v soffice").empty()) return "";
  const std::string dir = temp_dir();
  vellith::test::shell_output("soffice -env:UserInstallation=file://" + dir + "/profile --headless --convert-to " +
                              format + " --outdir '" + dir + "' '" + file + "' >/dev/null 2>&1");
  const std::string out = dir + "/" + fs::path(file).stem().string() + "." + ext;
  return fs::exists(out) ? vellith::test::read_file(out) : "";
}

std::vector<std::string> words(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // LibreOffice's text export opens with a BOM
  std::vector<std::string> out;
  std::string w;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c >= 0x80) {
      w += static_cast<char>(std::tolower(c));
    } else if (!w.empty()) {
      out.push_back(std::move(w));
      w.clear();
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

VellithDocument convert_file(const std::string& path, InputFormat f) {
  auto r = convert_bytes(vellith::test::read_file(path), f);
  EXPECT_TRUE(r.has_value()) << path << ": " << (r ? "" : display(r.error()));
  return r ? std::move(*r) : new_document("");
}

TEST(OdfCorpus, IndexExampleHeadingsAndWordsAsLibreOffice) {
  const std::string file = kLo + "/share/template/common/internal/idxexample.odt";
  if (!fs::exists(file)) GTEST_SKIP() << "libreoffice-common is not installed";
  const std::string html = soffice_convert(file, "html", "html");
  const std::string txt = soffice_convert(file, "txt", "txt");
  if (html.empty() || txt.empty()) GTEST_SKIP() << "soffice could not convert " << file;
  auto doc = convert_file(file, InputFormat::odt);
  ASSERT_TRUE(doc.tree);
  std::vector<std::pair<int, std::string>> ours, peer;
  std::vector<std::string> our_words;
  for (const auto& n : doc.tree->nodes)
    if (const auto* t = std::get_if<item::Text>(&n.item)) {
      if (t->label == "section_header") ours.emplace_back(t->level.value_or(0), t->text);
      if (n.content_layer == ContentLayer::Body)
        for (auto& w : words(t->text)) our_words.push_back(std::move(w));
    }
  static const std::regex heading(R"(<h([1-6])[^>]*>([\s\S]*?)</h[1-6]>)");
  static const std::regex tag("<[^>]*>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), heading); it != std::sregex_iterator(); ++it) {
    std::string text = std::regex_replace((*it)[2].str(), tag, "");
    peer.emplace_back(std::stoi((*it)[1].str()), trim_ws(text));
  }
  EXPECT_EQ(ours, peer);
  auto peer_words = words(txt);
  ASSERT_FALSE(peer_words.empty());
  const std::size_t common = ptest::common_words_in_order(peer_words, our_words);
  EXPECT_GE(common * 100, peer_words.size() * 98) << common << " of " << peer_words.size() << " words in order";
  if (vellith::test::shell_output("command -v odt2txt").empty()) return;
  // odt2txt marks each frame as "[-- Image: name --]"; those labels are no text of the document.
  static const std::regex image_label(R"(\[-- Image: [^\]]* --\])");
  auto odt2txt =
      words(std::regex_replace(vellith::test::shell_output("odt2txt '" + file + "' 2>/dev/null"), image_label, ""));
  EXPECT_GE(ptest::common_words_in_order(odt2txt, our_words) * 100, odt2txt.size() * 98);
}

TEST(OdfCorpus, OpenClTestSheetCells) {
  const std::string file = kLo + "/program/opencl/cl-test.ods";
  if (!fs::exists(file)) GTEST_SKIP() << "libreoffice-common is not installed";
  auto doc = convert_file(file, InputFormat::ods);
  ASSERT_TRUE(doc.tree);
  ASSERT_FALSE(doc.tree->roots.empty());
  EXPECT_EQ(std::get<item::Group>(doc.tree->nodes[doc.tree->roots[0]].item).name, "sheet: OpenCLTest");
  // Every displayed paragraph text of a cell in content.xml is a cell text of ours.
  const std::string content = vellith::test::shell_output("unzip -p '" + file + "' content.xml");
  if (content.empty()) GTEST_SKIP() << "unzip is not installed";
  std::vector<std::string> ours;
  for (const auto& n : doc.tree->nodes)
    if (const auto* t = std::get_if<item::Table>(&n.item))
      for (const auto& c : *t->table.explicit_cells) ours.push_back(c.text);
  std::sort(ours.begin(), ours.end());
  static const std::regex cell_p(R"(<table:table-cell[^>]*>\s*<text:p>([^<]+)</text:p>\s*</table:table-cell>)");
  std::size_t total = 0, found = 0;
  for (auto it = std::sregex_iterator(content.begin(), content.end(), cell_p); it != std::sregex_iterator(); ++it) {
    ++total;
    std::string t = (*it)[1].str();
    for (auto [from, to] : {std::pair<std::string, std::string>{"&amp;", "&"},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&quot;", "\""},
                            {"&apos;", "'"}})
      for (std::size_t p; (p = t.find(from)) != std::string::npos;) t.replace(p, from.size(), to);
    if (std::binary_search(ours.begin(), ours.end(), t)) ++found;
  }
  ASSERT_GT(total, 0u);
  EXPECT_GE(found * 100, total * 99) << found << " of " << total;
}

// The sheet positions (row, column) of the cells of content.xml's first table that hold a
// formula, repeats and spans counted as the table states them.
std::set<std::pair<std::uint64_t, std::uint64_t>> formula_cells(const std::string& content) {
  static const std::regex token(R"(<(/?)table:(table|table-row|table-cell|covered-table-cell)(?=[\s/>])([^>]*?)(/?)>)");
  static const std::regex rows_repeated(R"re(table:number-rows-repeated="(\d+)")re");
  static const std::regex cols_repeated(R"re(table:number-columns-repeated="(\d+)")re");
  std::set<std::pair<std::uint64_t, std::uint64_t>> out;
  std::uint64_t row = 0, col = 0, row_repeat = 1;
  for (auto it = std::sregex_iterator(content.begin(), content.end(), token); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    const bool closing = m[1].matched && m[1].length() > 0, empty = m[4].length() > 0;
    const std::string kind = m[2].str(), attrs = m[3].str();
    std::smatch n;
    if (kind == "table") {
      if (closing) break;
    } else if (kind == "table-row") {
      if (closing) {
        row += row_repeat;
      } else {
        col = 0;
        row_repeat = std::regex_search(attrs, n, rows_repeated) ? std::stoull(n[1].str()) : 1;
        if (empty) row += row_repeat;
      }
    } else if (!closing) {
      const std::uint64_t repeat = std::regex_search(attrs, n, cols_repeated) ? std::stoull(n[1].str()) : 1;
      if (attrs.find("table:formula=") != std::string::npos)
        for (std::uint64_t r = 0; r < row_repeat; ++r)
          for (std::uint64_t k = 0; k < repeat; ++k) out.insert({row + r, col + k});
      col += repeat;
    }
  }
  return out;
}

// A display text (decimal point restored) that is the number text `value` shown with at most 15
// significant digits and at most 15 decimals.
bool display_of(const std::string& shown, const std::string& value) {
  if (vellith::test::same_number(shown, value)) return true;
  double x = 0, y = 0;
  auto rx = std::from_chars(shown.data(), shown.data() + shown.size(), x);
  auto ry = std::from_chars(value.data(), value.data() + value.size(), y);
  if (rx.ec != std::errc() || ry.ec != std::errc() || rx.ptr != shown.data() + shown.size() ||
      ry.ptr != value.data() + value.size() || y == 0)
    return false;
  const double half_unit = 0.5 * std::pow(10.0, std::max(std::floor(std::log10(std::abs(y))) - 14, -15.0));
  return std::abs(x - y) <= half_unit * (1 + 1e-9);
}

// The OpenCL test sheet against ssconvert's CSV of it: every cell that holds no formula (ssconvert
// recalculates those) has ssconvert's text. A number is the file's own display text, with its
// decimal comma and at most 15 significant digits and 15 decimals, where ssconvert writes the stored value.
TEST(OdfCorpus, OpenClTestSheetCellsAsSsconvert) {
  const std::string file = kLo + "/program/opencl/cl-test.ods";
  if (!fs::exists(file)) GTEST_SKIP() << "libreoffice-common is not installed";
  if (vellith::test::shell_output("command -v ssconvert").empty()) GTEST_SKIP() << "ssconvert is not installed";
  const std::string content = vellith::test::shell_output("unzip -p '" + file + "' content.xml");
  if (content.empty()) GTEST_SKIP() << "unzip is not installed";
  const std::string dir = temp_dir();
  ASSERT_TRUE(
      vellith::test::run_program({"sh", "-c", "ssconvert -S \"$0\" \"$1/cl-%n.csv\" >/dev/null 2>&1", file, dir}));
  const auto rows = vellith::test::parse_csv(vellith::test::read_file(dir + "/cl-0.csv"));
  ASSERT_FALSE(rows.empty());
  const auto formulas = formula_cells(content);
  ASSERT_FALSE(formulas.empty());
  // The flat form cuts the sheet into one table per connected region of used cells, in the order
  // of their first cells, each from its region's first row and column. The same cut of ssconvert's
  // non-empty cells places each of our tables on the sheet.
  auto doc = convert_file(file, InputFormat::ods);
  std::vector<const TableRecord*> tables;
  for (const auto& n : doc.nodes)
    if (const auto* t = n.get<node::Table>()) tables.push_back(&t->table);
  using Pos = std::pair<std::uint64_t, std::uint64_t>;
  auto used = [&](Pos p) {
    return p.first < rows.size() && p.second < rows[p.first].size() && !rows[p.first][p.second].empty();
  };
  std::set<Pos> seen;
  std::vector<Pos> corners;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t k = 0; k < rows[r].size(); ++k) {
      if (!used({r, k}) || seen.contains({r, k})) continue;
      Pos corner{r, k};
      std::vector<Pos> stack{{r, k}};
      seen.insert({r, k});
      while (!stack.empty()) {
        Pos p = stack.back();
        stack.pop_back();
        corner = {std::min(corner.first, p.first), std::min(corner.second, p.second)};
        for (Pos q : {Pos{p.first + 1, p.second}, Pos{p.first, p.second + 1}, Pos{p.first - 1, p.second},
                      Pos{p.first, p.second - 1}})
          if (used(q) && seen.insert(q).second) stack.push_back(q);
      }
      corners.push_back(corner);
    }
  ASSERT_EQ(tables.size(), corners.size());
  std::map<Pos, std::string> ours;
  for (std::size_t i = 0; i < tables.size(); ++i)
    for (std::size_t r = 0; r < tables[i]->rows.size(); ++r)
      for (std::size_t k = 0; k < tables[i]->rows[r].size(); ++k)
        if (!tables[i]->rows[r][k].empty()) ours[{corners[i].first + r, corners[i].second + k}] = tables[i]->rows[r][k];
  std::size_t total = 0, equal = 0, by_comma = 0;
  std::string diffs;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t k = 0; k < rows[r].size(); ++k) {
      const std::string& want = rows[r][k];
      if (want.empty() || formulas.contains({r, k})) continue;
      ++total;
      auto it = ours.find({r, k});
      std::string got = it == ours.end() ? std::string() : it->second;
      std::string dotted = got;
      std::replace(dotted.begin(), dotted.end(), ',', '.');
      if (got == want || vellith::test::same_number(got, want)) {
        ++equal;
      } else if (display_of(dotted, want)) {
        ++equal;
        ++by_comma;
      } else if (diffs.size() < 2000) {
        diffs += "  " + std::to_string(r + 1) + ":" + std::to_string(k + 1) + " ours [" + got + "] ssconvert [" + want +
                 "]\n";
      }
    }
  EXPECT_GT(total, 0u);
  EXPECT_GE(equal * 100, total * 99) << equal << " of " << total << " cells without a formula equal\n" << diffs;
  std::printf(
      "cl-test.ods: %zu of %zu cells without a formula equal, %zu of them as the file's decimal comma shows them\n",
      equal, total, by_comma);
}

TEST(OdfCorpus, PresentationTemplatesGiveOneSlideGroupPerPage) {
  const std::string dir = kLo + "/share/template/common/presnt";
  if (!fs::exists(dir)) GTEST_SKIP() << "libreoffice-common is not installed";
  if (vellith::test::shell_output("command -v unzip").empty()) GTEST_SKIP() << "unzip is not installed";
  const bool have_odt2txt = !vellith::test::shell_output("command -v odt2txt").empty();
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".otp") continue;
    ++files;
    const std::string content = vellith::test::shell_output("unzip -p '" + e.path().string() + "' content.xml");
    std::size_t pages = 0;
    for (std::size_t p = 0; (p = content.find("<draw:page ", p)) != std::string::npos; ++p) ++pages;
    auto doc = convert_file(e.path().string(), InputFormat::odp);
    ASSERT_TRUE(doc.tree) << e.path();
    std::size_t chapters = 0;
    for (NodeIndex r : doc.tree->roots)
      if (const auto* g = std::get_if<item::Group>(&doc.tree->nodes[r].item); g && g->label == "chapter") ++chapters;
    EXPECT_EQ(chapters, pages) << e.path();
    if (!have_odt2txt) continue;
    // The words of odt2txt in order; ours add the page-name titles of slides without a title shape.
    auto peer = words(vellith::test::shell_output("odt2txt '" + e.path().string() + "' 2>/dev/null"));
    std::vector<std::string> ours;
    for (const auto& n : doc.tree->nodes)
      if (const auto* t = std::get_if<item::Text>(&n.item))
        for (auto& w : words(t->text)) ours.push_back(std::move(w));
    EXPECT_GE(ptest::common_words_in_order(peer, ours) * 100, peer.size() * 98) << e.path();
  }
  EXPECT_GT(files, 0u);
}

// A document pandoc writes from Markdown (lists, a nested list, a footnote, a table, a link):
// the words of odt2txt in order, and the structure the Markdown states.
TEST(OdfCorpus, PandocWrittenDocumentKeepsItsStructure) {
  if (vellith::test::shell_output("command -v pandoc").empty()) GTEST_SKIP() << "pandoc is not installed";
  const std::string dir = temp_dir();
  {
    std::ofstream md(dir + "/t.md");
    md << "# Title One\n\nIntro with **bold** and a [link](https://example.org/x).\n\n## Lists\n\n1. first\n"
          "2. second\n   - nested a\n   - nested b\n3. third\n\nText with a note.[^1]\n\n| A | B |\n|---|---|\n"
          "| 1 | 2 |\n\n[^1]: The note body.\n";
  }
  vellith::test::shell_output("pandoc '" + dir + "/t.md' -o '" + dir + "/t.odt' 2>/dev/null");
  if (!fs::exists(dir + "/t.odt")) GTEST_SKIP() << "pandoc could not write ODT";
  auto doc = convert_file(dir + "/t.odt", InputFormat::odt);
  ASSERT_TRUE(doc.tree);
  std::vector<std::string> headers, items, markers, footnotes, ours;
  std::optional<std::string> link;
  std::size_t tables = 0;
  for (const auto& n : doc.tree->nodes) {
    if (const auto* tab = std::get_if<item::Table>(&n.item)) {
      ++tables;
      for (const auto& c : *tab->table.explicit_cells)
        for (auto& w : words(c.text)) ours.push_back(std::move(w));
    }
    const auto* t = std::get_if<item::Text>(&n.item);
    if (!t) continue;
    if (t->label == "section_header") headers.push_back(t->text);
    if (t->label == "list_item") {
      items.push_back(t->text);
      markers.push_back(t->marker ? t->marker->marker : "?");
    }
    if (t->label == "footnote") footnotes.push_back(t->text);
    if (t->hyperlink) link = t->hyperlink;
    if (n.content_layer == ContentLayer::Body)
      for (auto& w : words(t->text)) ours.push_back(std::move(w));
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"Title One", "Lists"}));
  EXPECT_EQ(items, (std::vector<std::string>{"first", "second", "nested a", "nested b", "third"}));
  EXPECT_EQ(markers, (std::vector<std::string>{"1.", "2.", "", "", "3."}));
  EXPECT_EQ(footnotes, (std::vector<std::string>{"The note body."}));
  EXPECT_EQ(link, "https://example.org/x");
  EXPECT_EQ(tables, 1u);
  if (vellith::test::shell_output("command -v odt2txt").empty()) return;
  // odt2txt writes a note at its citation (the number, then the body); the tree keeps the body
  // as a footnote item at the end, so the body-layer words are compared with the rest.
  std::string peer_text = vellith::test::shell_output("odt2txt '" + dir + "/t.odt' 2>/dev/null");
  for (std::string_view cut : {"1\n\nThe note body.", "The note body."})
    if (auto p = peer_text.find(cut); p != std::string::npos) peer_text.erase(p, cut.size());
  auto peer = words(peer_text);
  EXPECT_GE(ptest::common_words_in_order(peer, ours) * 100, peer.size() * 98);
}

}  // namespace
}  // namespace vellith::odf::test
