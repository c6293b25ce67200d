// The formulas of amsmath's testmath.tex against latexmlmath (LaTeXML's formula converter, Debian
// package latexml, with amsmath and amssymb preloaded as the paper loads them): every formula
// converts, or fails where latexmlmath reports an error too, and the sequence of mi/mn/mo/mtext
// texts equals latexmlmath's for at least 85% of them. Both sides get the same text: the body of
// an equation environment, since latexmlmath reads mathematics, not the environment around it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/utf8.h"
#include "latex_test_util.h"
#include "vellith-core/mathml/deep_stack.h"
#include "vellith-core/mathml/mathml.h"

namespace {
namespace fs = std::filesystem;

// Character references and the three named ones decoded; invisible operators (function
// application, invisible times, separator and plus) and surrounding spaces dropped.
std::string token_text(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    if (raw.compare(i, 3, "&#x") == 0) {
      const std::size_t semi = raw.find(';', i);
      if (semi != std::string_view::npos) {
        const auto cp = static_cast<char32_t>(std::stoul(std::string(raw.substr(i + 3, semi - i - 3)), nullptr, 16));
        if (cp < 0x2061 || cp > 0x2064) base::utf8::append(out, cp);
        i = semi + 1;
        continue;
      }
    }
    if (raw.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 5;
    } else if (raw.compare(i, 4, "&lt;") == 0) {
      out += '<';
      i += 4;
    } else if (raw.compare(i, 4, "&gt;") == 0) {
      out += '>';
      i += 4;
    } else {
      out += raw[i++];
    }
  }
  // U+2061..U+2064 written as characters, and blanks (no-break spaces too: spacing is not
  // content) around the text.
  for (std::string_view inv : {"\u2061", "\u2062", "\u2063", "\u2064"}) {
    for (std::size_t at; (at = out.find(inv)) != std::string::npos;) out.erase(at, inv.size());
  }
  for (std::size_t at; (at = out.find("\u00a0")) != std::string::npos;) out.replace(at, 2, " ");
  const std::size_t a = out.find_first_not_of(" \n\t");
  if (a == std::string::npos) return {};
  out = out.substr(a, out.find_last_not_of(" \n\t") - a + 1);
  // Glyph variants of one mark: the overline bar, the centred dot, the double prime, the italic
  // differential d and the two forms of \dots (TeX centres it between operators) are written with
  // different characters by the two converters.
  static const std::pair<std::string_view, std::string_view> kSame[] = {{"\u2015", "\u00af"},
                                                                        {"\u22c5", "\u00b7"},
                                                                        {"\u2032\u2032", "\u2033"},
                                                                        {"\U0001d451", "d"},
                                                                        {"\u22ef", "\u2026"}};
  for (const auto& [from, to] : kSame)
    if (out == from) out = to;
  // A single identifier letter in math italic is the default look of an mi: the plain letter.
  if (base::utf8::count_code_points(out) == 1) {
    const char32_t c = base::utf8::decode(out, 0).code_point;
    std::string plain;
    if (c >= 0x1D434 && c <= 0x1D44D) base::utf8::append(plain, U'A' + (c - 0x1D434));
    if (c >= 0x1D44E && c <= 0x1D467) base::utf8::append(plain, U'a' + (c - 0x1D44E));
    if (c == 0x210E) plain = "h";
    if (c >= 0x1D6FC && c <= 0x1D714) base::utf8::append(plain, U'\u03B1' + (c - 0x1D6FC));
    if (!plain.empty()) out = plain;
  }
  return out;
}

std::vector<std::string> tokens_of(const std::string& mathml) {
  static const std::regex token(R"(<(mi|mn|mo|mtext)(\s[^>]*)?>([^<]*)</\1>)");
  std::vector<std::string> out;
  const std::string body = mathml.substr(0, mathml.find("<annotation"));
  for (auto it = std::sregex_iterator(body.begin(), body.end(), token); it != std::sregex_iterator(); ++it) {
    std::string t = token_text((*it)[3].str());
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

struct Peer {
  bool failed = true;
  std::vector<std::string> tokens;
};

// latexmlmath on every formula, four at a time; answers are kept by the formula's digest.
std::map<std::string, Peer> peer_answers(const fs::path& cache, const std::vector<std::string>& formulas) {
  fs::create_directories(cache);
  std::vector<std::string> todo;
  for (const std::string& f : formulas) {
    const std::string id = base::sha256_hex(f);
    if (!fs::exists(cache / (id + ".rc"))) {
      std::ofstream(cache / (id + ".tex"), std::ios::binary) << f;
      todo.push_back(id);
    }
  }
  if (!todo.empty()) {
    std::ofstream(cache / "todo.txt") << [&] {
      std::string s;
      for (const auto& id : todo) s += id + "\n";
      return s;
    }();
    const std::string line = "cd '" + cache.string() +
                             "' && xargs -P 4 -I{} sh -c 'latexmlmath --quiet --preload=amsmath.sty "
                             "--preload=amssymb.sty --pmml={}.xml - < {}.tex > /dev/null 2> {}.err; echo $? > {}.rc' "
                             "< todo.txt";
    (void)vellith::test::shell_output(line);
  }
  std::map<std::string, Peer> out;
  for (const std::string& f : formulas) {
    const std::string id = base::sha256_hex(f);
    Peer p;
    const std::string rc = vellith::test::read_file((cache / (id + ".rc")).string());
    const std::string err = vellith::test::read_file((cache / (id + ".err")).string());
    p.failed = rc.empty() || rc[0] != '0' || err.find("Error:") != std::string::npos;
    const std::string xml = p.failed ? std::string() : vellith::test::read_file((cache / (id + ".xml")).string());
    // Mathematics latexmlmath could not lay out comes back as one mtext of flattened text.
    static const std::regex structure(R"(<(mi|mn|mo)[\s>])");
    if (!p.failed && !std::regex_search(xml, structure)) p.failed = true;
    if (!p.failed) p.tokens = tokens_of(xml);
    out[f] = std::move(p);
  }
  return out;
}

// The body of \begin{equation}...\end{equation} (starred or not) or displaymath; other texts as
// they are.
std::string math_body(const std::string& formula) {
  static const std::regex wrapped(R"(^\s*\\begin\{(equation\*?|displaymath)\}([\s\S]*)\\end\{\1\}\s*$)");
  std::smatch m;
  if (std::regex_match(formula, m, wrapped)) return m[2].str();
  return formula;
}

// Display environments of running text (align, gather, multline and their kin): latexmlmath
// reads a formula in math mode, where these are not defined, and keeps only their first row.
bool is_text_mode_display(const std::string& formula) {
  static const std::regex env(R"(^\s*\\begin\{(align|gather|multline|alignat|flalign|eqnarray)\*?\})");
  return std::regex_search(formula, env);
}

TEST(LatexMathmlPeer, TestmathAgainstLatexmlmath) {
  const std::string dir = ltest::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "the texlive documentation packages cannot be fetched";
  if (std::system("latexmlmath --VERSION >/dev/null 2>&1") != 0) GTEST_SKIP() << "latexmlmath is not installed";
  const vellith::VellithDocument doc = ltest::convert(
      vellith::test::read_file((fs::path(dir) / "testmath.tex").string()), fs::path(dir) / "testmath.tex");
  std::vector<std::string> formulas;
  std::set<std::string> seen;
  for (const auto& node : doc.nodes)
    if (const auto* f = node.get<vellith::node::Formula>(); f && !f->text.empty() && seen.insert(f->text).second)
      formulas.push_back(math_body(f->text));
  ASSERT_FALSE(formulas.empty());
  const auto peer = peer_answers(fs::path(dir) / "latexmlmath-ams", formulas);
  std::size_t equal = 0, ours_failed = 0, both_failed = 0, compared = 0, text_mode = 0, peer_failed = 0;
  for (const std::string& f : formulas) {
    std::expected<std::string, vellith::mathml::ConversionError> ours;
    vellith::mathml::run_on_deep_stack([&] { ours = vellith::mathml::latex_to_mathml(f, false); });
    const Peer& p = peer.at(f);
    if (is_text_mode_display(f)) {
      ++text_mode;
      EXPECT_TRUE(ours.has_value()) << ours.error().text() << ": " << f;
      continue;
    }
    ++compared;
    if (p.failed) ++peer_failed;
    if (!ours) {
      ++ours_failed;
      if (p.failed)
        ++both_failed;
      else
        ADD_FAILURE() << "fails with " << ours.error().text() << " where latexmlmath converts: " << f;
      continue;
    }
    const std::vector<std::string> mine = tokens_of(*ours);
    if (!p.failed && mine == p.tokens)
      ++equal;
    else if (!p.failed)
      std::printf("differs: %s\n  ours: %s\n  peer: %s\n", std::regex_replace(f, std::regex("\n"), " ").c_str(),
                  join(mine).c_str(), join(p.tokens).c_str());
  }
  std::printf(
      "testmath.tex: %zu formulas; %zu text-mode display environments converted, not compared; of the "
      "other %zu, %zu token sequences equal latexmlmath's (%.1f%%), latexmlmath fails on %zu, ours on %zu "
      "(%zu of them where latexmlmath fails too)\n",
      formulas.size(), text_mode, compared, equal, 100.0 * static_cast<double>(equal) / static_cast<double>(compared),
      peer_failed, ours_failed, both_failed);
  EXPECT_GE(static_cast<double>(equal), 0.85 * static_cast<double>(compared));
}

}  // namespace
