// Office Math to LaTeX on small snippets: the element rules, the run steps, the string steps,
// the character tables and their edge cases, and hostile nesting.
#include <gtest/gtest.h>

#include <string>

#include "vellith/backend/docx/math_tables.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/docx/omml_symbols.h"
#include "vellith/detail/xml_tree.h"

namespace {

using namespace vellith;
using namespace vellith::docx;

// Wraps the snippet in one oMath element that declares both prefixes. If the parse fails, the test
// is marked as failed and an empty document comes back, so callers have to check for nodes before
// they use an index.
detail::XmlDocument parse_math(const std::string& inner) {
  auto d = detail::parse_xml_document(
      "<m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
      inner + "</m:oMath>");
  EXPECT_TRUE(d.has_value()) << inner;
  return d ? std::move(*d) : detail::XmlDocument{};
}

// Nodes of other kinds may be in the list too, so this looks for the first element, which is the
// oMath wrapper. The result 0 also stands for "none found" and means nothing in an empty document.
uint32_t root_of(const detail::XmlDocument& d) {
  for (uint32_t i = 0; i < d.nodes.size(); ++i)
    if (d.nodes[i].kind == detail::XmlNodeKind::element) return i;
  return 0;
}

// Converts through the entry for whole formulas, which also halves doubled spaces and trims the
// ends. A failed parse gives a marker text that matches no expected formula.
std::string formula(const std::string& inner) {
  auto d = parse_math(inner);
  if (d.nodes.empty()) return "<no tree>";
  return omml_math_to_latex(d, root_of(d));
}

// Converts the same content without that last step, so the spaces the symbol rows carry remain
// visible.
std::string raw(const std::string& inner) {
  auto d = parse_math(inner);
  if (d.nodes.empty()) return "<no tree>";
  return omml_to_latex_children(d, root_of(d));
}

// The text goes in unescaped, so an ampersand must be written as an entity. The preserve attribute
// matters for cases with several spaces. The properties element is left out when rpr is empty.
std::string r(const std::string& text, const std::string& rpr = {}) {
  return "<m:r>" + (rpr.empty() ? std::string() : "<m:rPr>" + rpr + "</m:rPr>") + "<m:t xml:space=\"preserve\">" +
         text + "</m:t></m:r>";
}
std::string el(const std::string& name, const std::string& inner) {
  return "<m:" + name + ">" + inner + "</m:" + name + ">";
}
// An empty v still writes the attribute, and that differs from leaving the element out: without
// begChr a delimiter opens with a round bracket, with an empty one it opens with the invisible
// "\left.".
std::string val(const std::string& name, const std::string& v) { return "<m:" + name + " m:val=\"" + v + "\"/>"; }
// The fraction a over b used throughout; pr is placed ahead of the numerator.
std::string frac(const std::string& pr = {}) { return el("f", pr + el("num", r("a")) + el("den", r("b"))); }

// The omml text is the content of the oMath element, without the wrapper, and want is the finished
// formula after spaces are halved and trimmed.
struct Case {
  const char* what;
  std::string omml, want;
};

// Many cases come in pairs that separate an absent property from a present one. Without a
// character, an accent is a hat and an n-ary operator an integral; with one outside its table, the
// character itself is written. On/off properties count as on when they have no value, so "supHide"
// alone hides the upper limit, while a "subHide" of false shows the lower one.
TEST(DocxMathLatex, ElementsAsTheConversionWritesThem) {
  // The symbol table turns the arrow into \rightarrow, but in a limit below lim it becomes \to.
  // Its two spaces on each side meet the two of the infinity sign, so four stand between them
  // before halving and two after.
  const std::string arrow_inf = "n\xE2\x86\x92\xE2\x88\x9E";  // n→∞
  const Case cases[] = {
      {"a lone run", r("x"), "x"},
      {"a bold run", r("x", val("sty", "b")), "\\mathbf{x}"},
      {"a bold italic run", r("x", val("sty", "bi")), "\\boldsymbol{x}"},
      {"a plain or italic style adds no font", r("x", val("sty", "p")) + r("y", val("sty", "i")), "xy"},
      {"a double-struck run", r("x", val("scr", "double-struck")), "\\mathbb{x}"},
      {"a recognised script wins over the style", r("A", val("scr", "script") + val("sty", "b")), "\\mathcal{A}"},
      {"an unknown script leaves the style to decide", r("A", val("scr", "roman") + val("sty", "b")), "\\mathbf{A}"},
      {"the last script of a run property wins", r("A", val("scr", "script") + val("scr", "monospace")), "\\mathtt{A}"},
      {"only the first run property counts", "<m:r><m:rPr/><m:rPr>" + val("sty", "b") + "</m:rPr><m:t>x</m:t></m:r>",
       "x"},
      {"normal text", r("x", "<m:nor/>"), "\\text{x}"},
      {"normal text switched off", r("x", val("nor", "off")), "x"},
      {"normal text is escaped for text mode", r("a_b^c\\~{#}", "<m:nor/>"),
       "\\text{a\\_b\\textasciicircum{}c\\textbackslash{}\\textasciitilde{}\\{\\#\\}}"},
      {"two runs of one style are wrapped once", r("a", val("sty", "b")) + r("b", val("sty", "b")), "\\mathbf{ab}"},
      {"runs of different styles are wrapped apart", r("a", val("sty", "b")) + r("b"), "\\mathbf{a}b"},
      {"a fraction", frac(), "\\frac{a}{b}"},
      {"a linear fraction", frac(el("fPr", val("type", "lin"))), "{a}/{b}"},
      {"a fraction without a bar", frac(el("fPr", val("type", "noBar"))), "\\genfrac{}{}{0pt}{}{a}{b}"},
      {"a skewed fraction", frac(el("fPr", val("type", "skw"))), "^{a}/_{b}"},
      {"an unknown fraction type has a bar", frac(el("fPr", val("type", "odd"))), "\\frac{a}{b}"},
      {"a break in the properties comes first", frac(el("fPr", "<m:brk/>")), "\\\\\\frac{a}{b}"},
      {"a radical with an empty degree", el("rad", "<m:deg/>" + el("e", r("x"))), "\\sqrt{x}"},
      {"a radical of degree 3", el("rad", el("deg", r("3")) + el("e", r("x"))), "\\sqrt[3]{x}"},
      {"a hidden degree is still written",
       el("rad", el("radPr", val("degHide", "1")) + el("deg", r("3")) + el("e", r("x"))), "\\sqrt[3]{x}"},
      {"round delimiters", el("d", el("e", r("x"))), "\\left(x\\right)"},
      {"an empty opening character", el("d", el("dPr", val("begChr", "")) + el("e", r("x"))), "\\left.x\\right)"},
      {"two parts are joined by a bar", el("d", el("e", r("a")) + el("e", r("b"))), "\\left(a|b\\right)"},
      {"braces are escaped", el("d", el("dPr", val("begChr", "{") + val("endChr", "}")) + el("e", r("x"))),
       "\\left\\{x\\right\\}"},
      {"a divides sign separates as \\mid",
       el("d", el("dPr", val("sepChr", "\xE2\x88\xA3")) + el("e", r("a")) + el("e", r("b"))),
       "\\left(a\\mid b\\right)"},
      {"a divides sign opens as a bar", el("d", el("dPr", val("begChr", "\xE2\x88\xA3")) + el("e", r("a"))),
       "\\left| a\\right)"},
      {"white square brackets",
       el("d", el("dPr", val("begChr", "\xE2\x9F\xA6") + val("endChr", "\xE2\x9F\xA7")) + el("e", r("x"))),
       "\\left[\\!\\left[x\\right]\\!\\right]"},
      {"a matrix", el("m", el("mr", el("e", r("a")) + el("e", r("b"))) + el("mr", el("e", r("c")) + el("e", r("d")))),
       "\\begin{matrix}a&b\\\\c&d\\end{matrix}"},
      {"an accent without a character is a hat", el("acc", el("e", r("x"))), "\\hat{x}"},
      {"a tilde accent", el("acc", el("accPr", val("chr", "\xCC\x83")) + el("e", r("x"))), "\\tilde{x}"},
      {"an accent outside the table is set over", el("acc", el("accPr", val("chr", "#")) + el("e", r("x"))),
       "\\overset{\\#}{x}"},
      {"a two-character accent matches no row", el("acc", el("accPr", val("chr", "x\xCC\x83")) + el("e", r("b"))),
       "\\overset{x\xCC\x83}{b}"},
      {"a bar is over by default", el("bar", el("e", r("x"))), "\\overline{x}"},
      {"a bar at the bottom", el("bar", el("barPr", val("pos", "bot")) + el("e", r("x"))), "\\underline{x}"},
      {"a group character without one is a brace below", el("groupChr", el("e", r("x"))), "\\underbrace{x}"},
      {"a group character from the accent table",
       el("groupChr", el("groupChrPr", val("chr", "\xE2\x8F\x9E")) + el("e", r("x"))), "\\overbrace{x}"},
      {"another group character set over",
       el("groupChr", el("groupChrPr", val("chr", "\xE2\x86\x92") + val("pos", "top")) + el("e", r("x"))),
       "\\overset{\xE2\x86\x92}{x}"},
      {"another group character set under",
       el("groupChr", el("groupChrPr", val("chr", "\xE2\x86\x92")) + el("e", r("x"))), "\\underset{\xE2\x86\x92}{x}"},
      {"an integral by default", el("nary", el("e", r("x"))), "\\int x"},
      {"a sum with its limits",
       el("nary", el("naryPr", val("chr", "\xE2\x88\x91")) + el("sub", r("i=1")) + el("sup", r("n")) + el("e", r("x"))),
       "\\sum_{i=1}^{n}x"},
      {"hidden limits are left out",
       el("nary", el("naryPr", val("chr", "\xE2\x88\x91") + val("subHide", "1") + "<m:supHide/>") + el("sub", r("i")) +
                      el("sup", r("n")) + el("e", r("x"))),
       "\\sum x"},
      {"a limit shown by a false flag",
       el("nary", el("naryPr", val("subHide", "false")) + el("sub", r("0")) + el("e", r("x"))), "\\int_{0}x"},
      {"an operator outside the table is written as it is",
       el("nary", el("naryPr", val("chr", "\xE2\xA8\x8B")) + el("sub", r("0")) + el("e", r("x"))), "\xE2\xA8\x8B_{0}x"},
      {"a fraction base is braced", el("sSup", el("e", frac()) + el("sup", r("2"))), "{\\frac{a}{b}}^{2}"},
      {"a plain base is not", el("sSup", el("e", r("x")) + el("sup", r("2"))), "x^{2}"},
      {"a longer plain base is not either", el("sSub", el("e", r("ab")) + el("sub", r("i"))), "ab_{i}"},
      {"both scripts", el("sSubSup", el("e", r("x")) + el("sub", r("i")) + el("sup", r("2"))), "x_{i}^{2}"},
      {"a known function", el("func", el("fName", r("sin")) + el("e", r("x"))), "\\sin(x)"},
      {"a function outside the table", el("func", el("fName", r("cot")) + el("e", r("x"))), "cotx"},
      {"a name split over runs is not matched", el("func", el("fName", r("s") + r("in")) + el("e", r("x"))), "sinx"},
      {"the modulus template", el("func", el("fName", r("mod")) + el("e", r("p"))), "\\mod p"},
      {"a limit as the function name",
       el("func", el("fName", el("limLow", el("e", r("lim")) + el("lim", r("n")))) + el("e", r("x"))), "\\lim_{n}x"},
      {"a limit below lim", el("limLow", el("e", r("lim")) + el("lim", r(arrow_inf))), "\\lim_{n \\to  \\infty}"},
      {"argmax below", el("limLow", el("e", r("argmax")) + el("lim", r("x"))), "\\operatorname{argmax}_{x}"},
      {"any other base below", el("limLow", el("e", r("x")) + el("lim", r("a b"))), "x_{a\\ b}"},
      {"a limit above", el("limUpp", el("e", r("x")) + el("lim", r("k"))), "\\overset{k}{x}"},
      {"rows of an equation array gather", el("eqArr", el("e", r("a")) + el("e", r("b"))),
       "\\begin{gathered}a\\\\b\\end{gathered}"},
      {"ampersands align", el("eqArr", el("e", r("a&amp;=b")) + el("e", r("c&amp;=d"))),
       "\\begin{aligned}a&=b\\\\c&=d\\end{aligned}"},
      {"an alignment run aligns", el("eqArr", el("e", r("a") + r("=b", "<m:aln/>")) + el("e", r("c"))),
       "\\begin{aligned}a&=b\\\\c\\end{aligned}"},
      {"one row is the row alone", el("eqArr", el("e", r("a"))), "a"},
      {"an inner array keeps its alignment", el("eqArr", el("e", el("eqArr", el("e", r("a&amp;b")))) + el("e", r("c"))),
       "\\begin{gathered}\\begin{aligned}a&b\\end{aligned}\\\\c\\end{gathered}"},
      {"an ampersand outside an array", r("a&amp;b"), "a \\& b"},
      {"a double-struck letter", r("\xE2\x84\x9D"), "\\mathbb{R}"},
      {"typed braces stay escaped", r("{\xE2\x84\x9D}"), "\\{ \\mathbb\\{R\\} \\}"},
      {"superscript digits join", r("\xC2\xB2\xC2\xB3"), "^{23}"},
      {"a caret typed as a script", r("x^2"), "x^2"},
      {"three spaces become two", r("a   b"), "a  b"},
      {"a framed formula is boxed", el("borderBox", el("e", r("x"))), "\\boxed{x}"},
      {"a frame keeps a fraction and an empty one stays",
       r("y") + el("borderBox", el("e", frac())) + el("borderBox", ""), "y\\boxed{\\frac{a}{b}}\\boxed{}"},
      {"a frame with some sides hidden is still boxed",
       el("borderBox", el("borderBoxPr", val("hideTop", "1") + val("hideBot", "1") + "<m:strikeH/>") + el("e", r("x"))),
       "\\boxed{x}"},
      {"a frame with every side hidden leaves its content",
       el("borderBox",
          el("borderBoxPr", val("hideTop", "1") + val("hideBot", "on") + "<m:hideLeft/>" + val("hideRight", "true")) +
              el("e", r("x"))),
       "x"},
      {"a side shown by a false flag keeps the box",
       el("borderBox",
          el("borderBoxPr", "<m:hideTop/><m:hideBot/><m:hideLeft/>" + val("hideRight", "0")) + el("e", r("x"))),
       "\\boxed{x}"},
      {"a break in the frame properties comes first", el("borderBox", el("borderBoxPr", "<m:brk/>") + el("e", r("x"))),
       "\\\\\\boxed{x}"},
      {"pre-scripts attach to an empty group before their base",
       r("a") + el("sPre", el("sPrePr", "") + el("sub", r("i")) + el("sup", r("j")) + el("e", r("x"))) + r("y"),
       "a{}_{i}^{j}xy"},
      {"a pre-script without an upper part", el("sPre", el("sub", r("i")) + "<m:sup/>" + el("e", r("x"))),
       "{}_{i}^{}x"},
      {"a pre-scripted fraction is braced as after scripts",
       el("sPre", el("sub", r("i")) + el("sup", r("j")) + el("e", frac())), "{}_{i}^{j}{\\frac{a}{b}}"},
      {"pre-scripts in any order of children", el("sPre", el("e", r("C")) + el("sup", r("14")) + el("sub", r("6"))),
       "{}_{6}^{14}C"},
      {"a pre-script with no base keeps its scripts", el("sPre", el("sub", r("i")) + el("sup", r("j"))), "{}_{i}^{j}"},
      {"a function without a name part is its argument", r("y=") + el("func", el("e", r("x"))), "y=x"},
      {"a function with an empty name part is its argument too", el("func", "<m:fName/>" + el("e", r("x"))), "x"},
      {"a function without a name part keeps a nested argument",
       el("func", el("funcPr", "") + el("e", el("d", el("e", r("t"))))), "\\left(t\\right)"},
      {"nor a phantom", el("phant", el("e", r("="))) + r("y"), "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(formula(c.omml), c.want) << c.what;
}

// Halving turns each pair of spaces into one and leaves an odd one over, so three become two. It
// must happen once, at the entry: done again at each nesting level, it would shrink the wider gaps
// further.
TEST(DocxMathLatex, SpacesAreHalvedOnceAndTrimmedOnlyAtTheEntry) {
  // The symbol rows carry their spaces; the per-element conversion keeps them.
  EXPECT_EQ(raw(r("\xE2\x84\x9D")), "  \\mathbb{R}  ");
  // Each Greek letter brings two spaces on both sides. At the entry these become one, and the
  // outer ones are trimmed away.
  EXPECT_EQ(raw(r("\xCE\xB1+\xCE\xB2")), "  \\alpha  +  \\beta  ");
  EXPECT_EQ(formula(r("\xCE\xB1+\xCE\xB2")), "\\alpha + \\beta");
  // The spaces at the end of the limit are already gone here, before the closing brace, although
  // the entry's trimming hasn't run.
  EXPECT_EQ(raw(el("limLow", el("e", r("lim")) + el("lim", r("n\xE2\x86\x92\xE2\x88\x9E")))),
            "\\lim_{n  \\to    \\infty}");
  // An oMath as an element converts to nothing; its content is the caller's to convert.
  auto d = parse_math(r("x"));
  // The two calls get the same node. A caller that meets a nested oMath therefore has to convert
  // its content itself, since the element conversion gives an empty string for it.
  EXPECT_EQ(omml_to_latex(d, root_of(d)), "");
  EXPECT_EQ(omml_math_to_latex(d, root_of(d)), "x");
}

TEST(DocxMathLatex, StringSteps) {
  // Each %s is replaced by the same value, and a template without one comes back unchanged.
  EXPECT_EQ(fill_template("\\hat{%s}", "x"), "\\hat{x}");
  EXPECT_EQ(fill_template("%s+%s", "y"), "y+y");
  EXPECT_EQ(fill_template("\\int", "x"), "\\int");
  // The wrapper is removed only if it is the whole string: the given script sign, an opening brace
  // and a closing brace at the very end. A lone "_{", another sign or text after the brace leaves
  // the input as it was.
  EXPECT_EQ(strip_script_wrapper("_{i}", '_'), "i");
  EXPECT_EQ(strip_script_wrapper("_{", '_'), "_{");
  EXPECT_EQ(strip_script_wrapper("^{i}", '_'), "^{i}");
  EXPECT_EQ(strip_script_wrapper("_{i}x", '_'), "_{i}x");
  // The command is looked for anywhere in the base, not just at its start, so "a\frac{1}{2}" is
  // braced too. The braces make a script attach to the base as a unit.
  EXPECT_EQ(brace_if_fraction_or_root("\\sqrt{2}"), "{\\sqrt{2}}");
  EXPECT_EQ(brace_if_fraction_or_root("a\\frac{1}{2}"), "{a\\frac{1}{2}}");
  EXPECT_EQ(brace_if_fraction_or_root("ab"), "ab");
  // A character that already has a backslash before it isn't escaped a second time.
  EXPECT_EQ(escape_latex_specials("a_b"), "a\\_b");
  EXPECT_EQ(escape_latex_specials("\\_"), "\\_");
  // Counted in real characters, the input is two backslashes and an ampersand, and the result is
  // one backslash and the ampersand. A doubled backslash becomes single, so the four in the last
  // check become two.
  EXPECT_EQ(escape_latex_specials("\\\\&"), "\\&");
  EXPECT_EQ(escape_latex_specials("#$%&^_{}~"), "\\#\\$\\%\\&\\^\\_\\{\\}\\~");
  EXPECT_EQ(escape_latex_specials("\\\\\\\\"), "\\\\");
}

// The row counts are fixed here, so a change to a table has to be matched by a change to these
// numbers.
TEST(DocxMathTables, SizesAndEdgeRows) {
  EXPECT_EQ(delimiter_table_size(), 128u);
  EXPECT_EQ(accent_table_size(), 51u);
  EXPECT_EQ(nary_table_size(), 19u);
  EXPECT_EQ(function_table_size(), 30u);

  // The expected strings include the exact spaces around each command, which differ by row: \times
  // has one after it, \div two on both sides, and the minus sign and the dashes none. U+2061, the
  // invisible function application, leaves four spaces and nothing between them.
  struct Sym {
    char32_t cp;
    const char* want;  // null: no row
  } symbols[] = {
      {0xD7, "\\times "},
      {0xF7, "  \\div  "},
      {0x2212, "-"},
      {0x2013, "-"},
      {0x2014, "-"},
      {0x2044, "/"},
      {0x212A, "K"},
      {0x2ADC, "\xE2\xAB\x9D\xCC\xB8"},
      {0x1D455, "  \\mathit{h}  "},
      {0x210E, "  h  "},
      {0x3B1, "  \\alpha  "},
      {0x2192, "  \\rightarrow  "},
      {0xB2, "  ^{2}  "},
      {0x2061, "    "},
      {0x26, " \\& "},
      {0x1D4BA, nullptr},
      {'a', nullptr},
      {0x1D400, "  \\mathbf{A}  "},
      {0x1D468, "  \\boldsymbol{\\mathit{A}}  "},
  };
  // A null want means that the lookup must find nothing, as for a plain letter, which the
  // conversion then writes as it is. Code points are printed in hexadecimal on failure.
  for (const auto& s : symbols) {
    auto got = math_symbol_latex(s.cp);
    if (!s.want)
      EXPECT_FALSE(got.has_value()) << std::hex << static_cast<uint32_t>(s.cp);
    else
      EXPECT_EQ(got.value_or("<none>"), s.want) << std::hex << static_cast<uint32_t>(s.cp);
  }

  // An absent value takes the fallback, while an empty one stays empty. The separator flag changes
  // the result for the same character: U+2223 is "| " as a bracket and "\mid " between parts, and
  // the white square brackets are translated only as brackets.
  struct Delim {
    std::optional<std::string> value;
    bool separator;
    std::string want;
  } delims[] = {
      {std::nullopt, false, "("},
      {std::string(), false, ""},
      {std::string("["), false, "["},
      {std::string("\xE2\x88\xA3"), false, "| "},
      {std::string("\xE2\x88\xA3"), true, "\\mid "},
      {std::string("\xE2\x9F\xA6"), false, "[\\!\\left["},
      {std::string("\xE2\x9F\xA6"), true, "\xE2\x9F\xA6"},
      {std::string("\xE2\x9F\xA7"), true, "\xE2\x9F\xA7"},
      {std::string("\xE2\x80\x96"), true, "\\| "},
      {std::string("\xF0\x9D\x90\xB4"), false, "A"},                 // U+1D434
      {std::string("\xF0\x9D\x91\x95"), false, "\xF0\x9D\x91\x95"},  // U+1D455 has no row
      {std::string("\xF0\x9D\x9B\xBC"), false, "\\alpha "},          // U+1D6FC
      {std::string("\xCE\xB1"), false, "\xCE\xB1"},                  // plain alpha is no key
      {std::string("\xE2\x8C\xA9\xE2\x8C\xAA"), false, "\xE2\x8C\xA9\xE2\x8C\xAA"},
      {std::string("\xE2"), false, "\xE2"},
  };
  // The fallback is the same round bracket in each call, and only the absent value makes use of
  // it. Text that isn't exactly one known character, such as two brackets or a single stray byte,
  // is returned unchanged.
  for (const auto& c : delims)
    EXPECT_EQ(omml_delimiter_latex(c.value, "(", c.separator), c.want) << c.value.value_or("<absent>");

  // The key has to be the accent character alone. A letter followed by a combining accent finds no
  // row, nor does an empty string.
  EXPECT_EQ(omml_accent_template("\xCC\x82").value_or(""), "\\hat{%s}");
  EXPECT_EQ(omml_accent_template("\xE2\x83\x97").value_or(""), "\\vec{%s}");
  EXPECT_EQ(omml_accent_template("`").value_or(""), "\\grave{%s}");
  EXPECT_FALSE(omml_accent_template("a\xCC\x82"));
  EXPECT_FALSE(omml_accent_template(""));
  // The operator lookup is just as strict: one sum sign has a row, two in a row do not.
  EXPECT_EQ(nary_operator_command("\xE2\x88\x8F").value_or(""), "\\prod");
  EXPECT_EQ(nary_operator_command("\xE2\xA8\x86").value_or(""), "\\bigsqcup");
  EXPECT_FALSE(nary_operator_command("\xE2\x88\x91\xE2\x88\x91"));
  // These templates mark the argument with {fe} instead of %s, and each decides about brackets: ln
  // puts its argument in parentheses, mod only sets a space before it.
  EXPECT_EQ(function_name_template("ln").value_or(""), "\\ln({fe})");
  EXPECT_EQ(function_name_template("arccot").value_or(""), "\\arccot({fe})");
  EXPECT_EQ(function_name_template("mod").value_or(""), "\\mod {fe}");
  // Names must match in full, with the same case and no spaces around them. The row for arccot
  // doesn't help cot, which is why that function comes out as plain "cotx" when converted.
  for (const char* missing : {"cot", "sgn", " sin", "Sin", "sin "})
    EXPECT_FALSE(function_name_template(missing)) << missing;
}

TEST(DocxMathLatex, HostileNestingEnds) {
  // Ten thousand nested radicals: the conversion stops going deeper at its bound and still
  // returns the outer structure.
  std::string deep;
  // The parser has to accept all ten thousand levels, since a failed parse would fail the test.
  // The bound being tested is the one in the conversion.
  for (int k = 0; k < 10000; ++k) deep += "<m:rad><m:e>";
  deep += r("x");
  for (int k = 0; k < 10000; ++k) deep += "</m:e></m:rad>";
  // Each level that is converted adds seven characters, "\sqrt{" and "}", so a result under 10,000
  // means fewer than 1,429 levels were written. The x sits in the innermost radical and must be
  // gone with everything below the bound.
  std::string out = formula(deep);
  EXPECT_TRUE(out.starts_with("\\sqrt{\\sqrt{")) << out.substr(0, 40);
  EXPECT_LT(out.size(), 10000u);
  EXPECT_EQ(out.find('x'), std::string::npos);

  // Deep equation arrays leave no array depth behind: "&" is escaped again afterwards.
  std::string arrays;
  // Inside an array an ampersand is an alignment mark, outside it is a character to escape, so the
  // conversion has to know whether it is in one. The result of this formula is ignored; what
  // counts is that the next, separate formula starts outside any array.
  for (int k = 0; k < 600; ++k) arrays += "<m:eqArr><m:e>";
  arrays += r("a&amp;b");
  for (int k = 0; k < 600; ++k) arrays += "</m:e></m:eqArr>";
  (void)formula(arrays);
  EXPECT_EQ(formula(r("a&amp;b")), "a \\& b");

  // Twenty thousand fractions side by side.
  std::string wide;
  // Width is not limited as depth is: each fraction must appear in full, at 11 characters each,
  // 220,000 in all, with nothing written between neighbours.
  for (int k = 0; k < 20000; ++k) wide += frac();
  out = formula(wide);
  EXPECT_EQ(out.size(), 20000u * std::string("\\frac{a}{b}").size());

  // A delimiter with twenty thousand parts.
  std::string parts;
  // The parts give 20,000 letters with 19,999 bars between them, hence twice the count less one.
  // With the 13 characters of the two brackets that makes 40,012, so no part may be dropped.
  for (int k = 0; k < 20000; ++k) parts += el("e", r("x"));
  out = formula(el("d", parts));
  EXPECT_EQ(out.size(), std::string("\\left(\\right)").size() + 20000 * 2 - 1);
}

}  // namespace
