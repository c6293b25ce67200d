// Formulas of LaTeX papers through the HTML exporter: MathML inline and in display form, the
// source in <pre> for a formula the converter cannot read.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "latex_test_util.h"
#include "vellith-core/html_export.h"

namespace {

constexpr std::string_view kMath = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"";

TEST(LatexMathmlExport, FormulasOfAPaper) {
  const std::string paper =
      "\\documentclass{article}\n\\begin{document}\n\\section{Results}\n"
      "The sum $x+1$ grows.\n\n\\[ \\frac{a}{b} \\]\n\n"
      "\\begin{table}\\caption{The map $\\alpha$.}\\begin{tabular}{c}1\\end{tabular}\\end{table}\n\n"
      "Broken $x^$ here.\n\\end{document}\n";
  const std::string html = vellith::export_html(ltest::convert(paper), std::nullopt);
  EXPECT_NE(html.find(std::string(kMath) + "inline\"><mrow><mi>x</mi><mo>&#x0002B;</mo><mn>1</mn></mrow><annotation "
                                           "encoding=\"TeX\">x+1</annotation></math>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<div>" + std::string(kMath) +
                      "block\"><mrow><mfrac><mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow></mfrac></mrow>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(std::string(kMath) + "inline\"><mrow><mi>&#x003B1;</mi></mrow>"), std::string::npos) << html;
  EXPECT_NE(html.find("<pre>x^</pre>"), std::string::npos) << html;
}

// Every formula item of a real paper is written either as MathML whose annotation is its source
// or, when it cannot be read, as that source in <pre>.
TEST(LatexMathmlExport, EveryFormulaOfARealPaperIsWritten) {
  const std::string dir = ltest::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "the texlive documentation packages cannot be fetched";
  for (const char* name : {"testmath.tex", "sample-sigconf.tex"}) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const vellith::VellithDocument doc = ltest::convert(ss.str(), std::filesystem::path(dir) / name);
    const std::string html = vellith::export_html(doc, std::nullopt);
    std::size_t formulas = 0, written = 0;
    for (const auto& node : doc.nodes) {
      const auto* f = node.get<vellith::node::Formula>();
      if (!f || f->text.empty()) continue;
      ++formulas;
      const std::string annotation =
          "<annotation encoding=\"TeX\">" + vellith::escape_html(f->text, false) + "</annotation>";
      const std::string pre = "<pre>" + vellith::escape_html(f->text, false) + "</pre>";
      if (html.find(annotation) != std::string::npos || html.find(pre) != std::string::npos)
        ++written;
      else
        ADD_FAILURE() << name << ": formula not written: " << f->text;
    }
    EXPECT_GT(formulas, 0u) << name;
    EXPECT_EQ(written, formulas) << name;
  }
}

}  // namespace
