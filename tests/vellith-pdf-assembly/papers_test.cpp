// The acmart sample papers on the text-layer-only road against their LaTeX
// sources: the share of the source's section titles found as section headers at
// the right level, and the share of body paragraphs that come out in source
// order. Both are printed per sample. The files come from Debian's
// texlive-publishers-doc; without them the test skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/corpus.h"
#include "vellith-pdf/pipeline/backend.h"

namespace pl = vellith::pdf::pipeline;
namespace node = vellith::node;

namespace {

const std::string& sources_dir() {
  static const std::string dir =
      vellith::test::fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-pdf-assembly/fetch_sources.sh");
  return dir;
}

// Lower-case letters and digits, single spaces between words; TeX quotes and
// accents drop out.
std::string normalised(std::string_view s) {
  std::string out;
  bool space = false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      if (space && !out.empty()) out += ' ';
      space = false;
      out += static_cast<char>(std::tolower(c));
    } else if (c < 0x80) {
      space = true;
    }
  }
  return out;
}

std::string strip_number(std::string_view s) {
  static const std::regex num(R"(^\s*([0-9]+(\.[0-9]+)*|[A-Z](\.[0-9]+)*)\.?\s+)");
  return std::regex_replace(std::string(s), num, "", std::regex_constants::format_first_only);
}

struct Source {
  std::vector<std::pair<std::string, int>> sections;  // normalised title, level
  std::vector<std::string> paragraph_probes;          // normalised, four plain words or more
};

// The document body without comments and verbatim blocks.
Source read_source(const std::string& path) {
  std::ifstream f(path);
  std::string line, body;
  bool in_doc = false, verbatim = false;
  while (std::getline(f, line)) {
    // At a line start only: the sample also writes "\verb|\end{document}|" in
    // its text.
    if (line.starts_with("\\begin{document}")) in_doc = true;
    if (!in_doc) continue;
    if (line.starts_with("\\end{document}")) break;
    if (line.find("\\begin{verbatim}") != std::string::npos) verbatim = true;
    if (verbatim) {
      if (line.find("\\end{verbatim}") != std::string::npos) verbatim = false;
      body += "\n";
      continue;
    }
    size_t pct = line.find('%');
    while (pct != std::string::npos && pct > 0 && line[pct - 1] == '\\') pct = line.find('%', pct + 1);
    if (pct != std::string::npos) line.resize(pct);
    body += line + "\n";
  }
  Source s;
  static const std::regex sec(R"(\\(section|subsection|subsubsection)\{([^}]*)\})");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), sec); it != std::sregex_iterator(); ++it) {
    std::string kind = (*it)[1];
    int level = kind == "section" ? 1 : kind == "subsection" ? 2 : 3;
    s.sections.push_back({normalised((*it)[2].str()), level});
  }
  // Paragraphs: blank-line separated chunks of running text (not starting with
  // a command, not inside an environment other than the document).
  std::istringstream in(body);
  std::string chunk;
  int env_depth = 0;
  auto flush = [&] {
    if (!chunk.empty() && env_depth == 0 && chunk[0] != '\\' && chunk[0] != '{' && chunk[0] != '$') {
      // The first run of at least six plain words.
      static const std::regex word(R"([A-Za-z]+[,;]?)");
      std::istringstream ws(chunk);
      std::string w, run_text;
      int n = 0;
      while (ws >> w) {
        if (std::regex_match(w, word)) {
          run_text += (n ? " " : "") + w;
          if (++n >= 6) break;
        } else {
          run_text.clear();
          n = 0;
        }
      }
      if (n >= 6) s.paragraph_probes.push_back(normalised(run_text));
    }
    chunk.clear();
  };
  while (std::getline(in, line)) {
    std::string_view t = line;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    if (t.empty()) {
      flush();
      continue;
    }
    size_t b = 0;
    while ((b = line.find("\\begin{", b)) != std::string::npos) {
      if (line.compare(b, 16, "\\begin{document}") != 0) ++env_depth;
      b += 7;
    }
    size_t e = 0;
    while ((e = line.find("\\end{", e)) != std::string::npos) {
      env_depth = std::max(0, env_depth - 1);
      e += 5;
    }
    if (env_depth == 0 && t.find("\\end{") == std::string::npos)
      chunk += std::string(t) + " ";
    else
      flush();
  }
  flush();
  return s;
}

std::string item_text(const vellith::DocNode& n) {
  const vellith::DocNode* k = &n;
  if (auto* pl = n.get<node::Placed>()) k = pl->inner.get();
  if (!k) return {};
  if (auto* p = k->get<node::Paragraph>()) return p->text;
  if (auto* li = k->get<node::ListItem>()) return li->text;
  return {};
}

class AcmartSample : public ::testing::TestWithParam<const char*> {};

TEST_P(AcmartSample, SectionsAtTheirLevelsAndParagraphsInOrder) {
  if (sources_dir().empty()) GTEST_SKIP() << "texlive-publishers-doc could not be fetched (apt-get download)";
  const std::string base = sources_dir() + "/" + GetParam();
  const Source src = read_source(base + ".tex");
  ASSERT_GT(src.sections.size(), 10u);
  ASSERT_GT(src.paragraph_probes.size(), 20u);

  vellith::ConverterStages stages;
  pl::add_pdf_stages(stages);
  const vellith::Converter converter(std::move(stages));
  auto o = vellith::default_convert_options();
  o.text_layer_only = 1;
  o.heading_hierarchy = true;
  auto r = vellith::convert_file(converter, vellith::file_at(base + ".pdf", vellith::InputFormat::pdf), o);
  ASSERT_TRUE(r) << vellith::display(r.error());

  std::vector<std::pair<std::string, int>> headers;
  std::string text;  // the body texts in order, normalised, one item after another
  for (const auto& n : r->document.nodes) {
    const vellith::DocNode* k = &n;
    if (auto* pl = n.get<node::Placed>()) k = pl->inner.get();
    if (!k) continue;
    if (auto* h = k->get<node::Heading>()) {
      headers.push_back(
          {normalised(strip_number(vellith::unescape_markdown_text(h->text))), h->level == 0 ? 0 : h->level - 1});
    } else if (std::string t = item_text(n); !t.empty()) {
      text += normalised(vellith::unescape_markdown_text(t)) + " | ";
    }
  }

  size_t right_level = 0;
  std::vector<bool> used(headers.size());
  size_t from = 0;
  for (const auto& [title, level] : src.sections) {
    for (size_t i = from; i < headers.size(); ++i) {
      if (used[i] || headers[i].first != title) continue;
      used[i] = true;
      from = i + 1;
      if (headers[i].second == level) ++right_level;
      break;
    }
  }
  size_t in_order = 0, found = 0;
  size_t last = 0;
  for (const auto& probe : src.paragraph_probes) {
    size_t at = text.find(probe, last);
    if (at == std::string::npos) continue;
    ++found;
    ++in_order;
    last = at;
  }
  const double headings_share = double(right_level) / double(src.sections.size());
  const double order_share = double(in_order) / double(src.paragraph_probes.size());
  std::printf(
      "%s: %zu of %zu section titles at their level (%.1f%%), %zu of "
      "%zu paragraphs in source order (%.1f%%)\n",
      GetParam(), right_level, src.sections.size(), 100 * headings_share, in_order, src.paragraph_probes.size(),
      100 * order_share);
  EXPECT_GE(headings_share, 0.95);
  EXPECT_GE(order_share, 0.95);
}

// Without a model, tables come from the text layer as table items whose cells hold the source's
// cell texts (what pdftotext -layout prints in its columns), and numbered display math becomes
// formula items.
vellith::VellithDocument text_layer_document(const std::string& path) {
  vellith::ConverterStages stages;
  pl::add_pdf_stages(stages);
  const vellith::Converter converter(std::move(stages));
  auto o = vellith::default_convert_options();
  o.text_layer_only = 1;
  auto r = vellith::convert_file(converter, vellith::file_at(path, vellith::InputFormat::pdf), o);
  EXPECT_TRUE(r) << path;
  return r ? std::move(r->document) : vellith::VellithDocument{};
}

// The table's rows with their empty cells left out.
std::vector<std::vector<std::string>> filled_rows(const vellith::TableRecord& t) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : t.rows) {
    std::vector<std::string> r;
    for (const auto& c : row)
      if (!c.empty()) r.push_back(vellith::unescape_markdown_text(c));
    out.push_back(std::move(r));
  }
  return out;
}

TEST(TextLayerFloats, TablesAndDisplayMathOfRealPapers) {
  if (sources_dir().empty()) GTEST_SKIP() << "texlive-publishers-doc could not be fetched (apt-get download)";
  struct Want {
    const char* file;
    const char* caption;
    std::vector<std::string> row;
  } wants[] = {
      {"longsample.pdf", "Table 1", {"Gnat", "per gram", "13.65"}},
      {"longsample.pdf", "Table 1", {"Animal", "Description", "Price"}},
      {"sample631.pdf",
       "Table 1. Fun facts about the first 10 messier objects",
       {"M1", "NGC 1952", "Supernova remnant", "2", "Taurus", "8.4"}},
  };
  for (const auto& w : wants) {
    auto doc = text_layer_document(sources_dir() + "/" + w.file);
    bool found = false;
    for (const auto& n : doc.nodes) {
      const auto* pl = n.get<node::Placed>();
      const auto* t = pl && pl->inner.get() ? pl->inner->get<node::Table>() : nullptr;
      if (!t || !t->table.caption || vellith::unescape_markdown_text(*t->table.caption) != w.caption) continue;
      for (const auto& r : filled_rows(t->table))
        if (r == w.row) found = true;
    }
    EXPECT_TRUE(found) << w.file << ": no table \"" << w.caption << "\" with the row " << w.row[0];
  }
  // testmath: the displays numbered (6) and (7) are formula items holding their parts.
  auto doc = text_layer_document(sources_dir() + "/testmath.pdf");
  std::vector<std::string> formulas;
  for (const auto& n : doc.nodes)
    if (auto* f = n.get<node::Formula>()) formulas.push_back(f->orig);
  auto has = [&](std::string_view a, std::string_view b) {
    return std::any_of(formulas.begin(), formulas.end(),
                       [&](const std::string& f) { return f.find(a) != std::string::npos && f.ends_with(b); });
  };
  std::printf("testmath.pdf: %zu formula items\n", formulas.size());
  EXPECT_TRUE(has("det B", "(6)"));
  EXPECT_TRUE(has("bii \xE2\x88\x92 \xCE\xBBi", "(7)"));
  EXPECT_GE(formulas.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Papers, AcmartSample, ::testing::Values("sample-sigconf", "sample-acmsmall", "sample-sigplan"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
