// The syntax-tree builder, the command argument forms, environments and formula macros.
#include <gtest/gtest.h>

#include "support.h"

namespace {
using mathml_test::tree;

struct Case {
  std::string_view formula;
  std::string_view tree;
};

// Expected trees use the notation described at dump in support.h, and display applies to every
// case in the list.
void check(std::initializer_list<Case> cases, bool display = false) {
  for (const Case& c : cases) EXPECT_EQ(tree(c.formula, display), c.tree) << c.formula;
}

// Scripts come out as base, subscript, superscript whichever was written first. Primes count as a
// superscript: with a later ^2 they are merged into one group, but after ^2 they are a double
// superscript. Up to four primes have a name of their own, and from five on the node is
// multiprimes with the count as its text. A script with nothing before it gets a base with an
// empty token, hence "^(,2)".
TEST(MathTree, GroupsScriptsAndPrimes) {
  check({
      {"", "NoTokens"},
      {"{}", "{}()"},
      {"x^", "MissingScript"},
      {"x_1_2", "DoubleSubscript"},
      {"x^1^2", "DoubleSuperscript"},
      {"x^2'", "DoubleSuperscript"},
      {"x_1^2", "_^(x,1,2)"},
      {"x^2_1", "_^(x,1,2)"},
      {"^2", "^(,2)"},
      {"x'", "^(x,\\prime)"},
      {"x''", "^(x,\\dprime)"},
      {"x'''", "^(x,\\trprime)"},
      {"x''''", "^(x,\\qprime)"},
      {"x'''''", "^(x,multiprimes[t=5])"},
      {"x''''''", "^(x,multiprimes[t=6])"},
      {"x'^2", "^(x,{}(\\prime,2))"},
      {"x_1'", "_^(x,1,\\prime)"},
      {"x^{23}", "^(x,{}(23))"},
      {"\\sum\\limits_0^n", "_^(\\sum,0,n)[m=\\limits]"},
      {"\\sum_0^n", "_^(\\sum,0,n)"},
      {"a\\limits_0", "LimitsWithoutOperator"},
      {"\\limits_0", "LimitsWithoutOperator"},
      {"\\overbrace{x}^n", "^(\\overbrace({}(x)),n)[m=\\overbrace]"},
  });
  // In display mode \sum gets the \limits modifier without it being written; the same formula
  // above, inline, has none.
  check({{"\\sum_0^n", "_^(\\sum,0,n)[m=\\limits]"}}, true);
}

// An infix command takes what stands before it in its group as numerator and what follows as
// denominator, so braces bound its reach: in {a \over b} c the c stays outside. A side of several
// items is wrapped in a {} node, a single item is not. Commands that draw no line record
// linethickness=0, while \over records no thickness. Running out of tokens while a delimiter is
// still being read gives StopIteration.
TEST(MathTree, InfixFractions) {
  check({
      {"a \\over b", "\\frac(a,b)"},
      {"\\over b", "MissingNumerator"},
      {"{a \\over}", "MissingDenominator"},
      {"a \\over", "NoTokens"},
      {"{\\brace}", "{}(\\frac({}(),{}())[d={}][linethickness=0])"},
      {"{a \\over b} c", "{}(\\frac(a,b)),c"},
      {"a b \\choose c d", "\\frac({}(a,b),{}(c,d))[d=()][linethickness=0]"},
      {"a \\atopwithdelims \\{ \\} b", "\\frac(a,b)[d={}][linethickness=0]"},
      {"a \\above 2pt b", "\\frac(a,b)[linethickness=2pt]"},
      {"a \\abovewithdelims [ ] {1pt} b", "\\frac(a,b)[d=[]][linethickness=1pt]"},
      {"a \\atopwithdelims (", "StopIteration"},
  });
}

// The opening delimiter is an attribute of \left, while the closing one sits on a \right node that
// is its last child. The empty delimiter "." is kept as written. \color reaches to the end of its
// group, which is why c stays uncoloured, unlike \textcolor, which takes one braced argument.
TEST(MathTree, LeftRightAndColor) {
  check({
      {"\\left( x \\right.", "\\left(x,\\right[d=.])[d=(]"},
      {"\\left( x", "UnmatchedRight"},
      {"\\right)", "UnmatchedRight"},
      {"\\left( a \\middle| b \\right)", "\\left(a,\\middle[t=|],b,\\right[d=)])[d=(]"},
      {"\\middle|", "UnmatchedRight"},
      {"\\left(x\\right", "StopIteration"},
      {"\\left", "StopIteration"},
      {"{\\color{red} a b} c", "{}(\\color(a,b)[mathcolor=red]),c"},
      {"\\color{red}", "NoTokens"},
  });
}

// The stored order is not always the written order: \overset and \root put the base first, so
// \sqrt[3]{x} becomes \root with x before 3, and an empty index gives a plain \sqrt. An argument
// is one token or one braced group, so \hat x y covers x only.
TEST(MathTree, CommandArguments) {
  // Lengths are stored ready for output. \skew 6 becomes 0.333em, being 6 of the 18 math units in
  // an em, and \raise and \lower write opposite signs for height and depth. The style number of
  // \genfrac becomes a style token placed before the fraction, so 2 gives \scriptstyle; an empty
  // style adds nothing, and 4 or 22 is an error.
  check({
      {"\\overset{a}{b}", "\\overset({}(b),{}(a))"},
      {"\\frac 1 2", "\\frac(1,2)"},
      {"\\frac{a}{b}", "\\frac({}(a),{}(b))"},
      {"\\hat x y", "\\hat(x),y"},
      {"\\mathbb{RR}", "\\mathbb({}(R,R))"},
      {"\\mathstrut", "\\mathstrut"},
      {"\\sqrt[3]{x}", "\\root({}(x),3)"},
      {"\\sqrt[]{x}", "\\sqrt({}(x))"},
      {"\\sqrt[n+1]{x}", "\\root({}(x),{}(n,+,1))"},
      {"\\sqrt x", "\\sqrt(x)"},
      {"\\root 3 \\of x", "\\root(x,3)"},
      {"\\root \\of x", "\\root(x,{}())"},
      {"\\xrightarrow[below]{above}", "\\xrightarrow({}(b,e,l,o,w),{}(a,b,o,v,e))"},
      {"\\xrightarrow{f}", "\\xrightarrow({}(f))"},
      {"\\skew{6}\\hat{x}", "\\skew(\\hat({}(x)))[width=0.333em]"},
      {"\\skew6\\hat{x}", "\\skew(\\hat({}(x)))[width=0.333em]"},
      {"\\skew{a}\\hat{x}", "BadSkewAmount"},
      {"\\skew{}\\hat{x}", "BadSkewAmount"},
      {"\\genfrac\\{]{0pt}{2}{a}{b} c", "\\scriptstyle,\\genfrac({}(a),{}(b))[d={]][linethickness=0pt],c"},
      {"\\genfrac(){1pt}{4}{a}{b}", "BadFractionStyle"},
      {"\\genfrac(){1pt}{22}{a}{b}", "BadFractionStyle"},
      // Braced delimiters and empty thickness and style groups, as TeX writes them.
      {"\\genfrac{}{}{}{}{a}{b}", "\\genfrac({}(a),{}(b))[d=]"},
      {"\\genfrac{\\langle}{\\rangle}{0pt}{}{a}{b}", "\\genfrac({}(a),{}(b))[d=\u27e8\u27e9][linethickness=0pt]"},
      {"\\genfrac\\|.{0pt}{}{a}{b}", "\\genfrac({}(a),{}(b))[d=\u2016.][linethickness=0pt]"},
      {"\\genfrac{(}{]}{}{1}{a}{b}", "\\textstyle,\\genfrac({}(a),{}(b))[d=(]]"},
      {"\\mathchoice{a}{b}{c}{d}", "b"},
      {"\\not\\in", "\\nin"},
      {"\\not=", "\\not,="},
      {"\\not\\foo", "\\not,\\foo"},
      {"\\colorbox{red}{ab}", "\\colorbox[t=ab][mathbackground=red]"},
      {"\\colorbox r{ab}", "\\colorbox[t=ab][mathbackground=]"},
      {"\\fcolorbox{blue}{red}{ab}", "\\fcolorbox[t=ab][mathbackground=red;border-color=blue]"},
      {"\\textcolor{red}{x}", "\\color({}(x))[mathcolor=red]"},
      {"\\text{a b}", "\\text[t=a b]"},
      {"\\text", "StopIteration"},
      {"\\big(", "\\big[t=(]"},
      {"\\hspace{1em}", "\\hspace[width=1em]"},
      {"\\kern{}", "IndexError"},
      {"\\raise{2pt}{x}", "\\raise({}(x))[voffset=2pt;height=+2pt;depth=-2pt]"},
      {"\\lower{2pt}{x}", "\\lower({}(x))[voffset=-2pt;height=-2pt;depth=+2pt]"},
      {"\\moveleft{1em}{x}", "\\moveleft({}(x))[lspace=-1em]"},
      {"\\rule{1em}{2pt}", "\\rule[width=1em;height=2pt]"},
      {"\\smash{x}", "\\smash({}(x))[height=0px;depth=0px]"},
      {"\\smash[t]{x}", "\\smash({}(x))[height=0px]"},
      {"\\smash[b]{x}", "\\smash({}(x))[depth=0px]"},
      {"\\leftroot{2} x", "x"},
      {"\\sideset{_1^2}{_3}\\sum",
       "\\sideset(_^(\\vphantom(\\sum[movablelimits=false]),1,2),_(\\sum[movablelimits=false],3))"},
      {"\\sideset{a}{b}", "ValueError"},
      {"\\sideset a{b}\\sum", "MissingScript"},
      {"\\pmatrix{a&b\\\\c&d}", "\\pmatrix(a,&,b,\\\\,c,&,d)[a=]"},
      {"\\unicode{x41}", "\\unicode({}(x,41))"},
  });
  // Display mode picks the first of the four choices, inline mode the second.
  check({{"\\mathchoice{a}{b}{c}{d}", "a"}}, true);
}

// The error is the same whether the formula ends after the first argument or the enclosing group
// closes there.
TEST(MathTree, OneArgumentFractionIsMissingItsDenominator) {
  check({
      {"\\frac{a}", "MissingDenominator"},
      {"\\frac 1", "MissingDenominator"},
      {"{\\frac{a}}", "MissingDenominator"},
      {"\\binom{n}", "MissingDenominator"},
      {"\\dfrac{1}", "MissingDenominator"},
  });
}

// Cell and row separators stay in the tree as ordinary children. A plain column list such as c|c
// becomes the alignment attribute, while a specification holding a nested group, such as p{2cm},
// is kept as a first child and leaves the alignment empty. A bracketed list is read as alignment
// too and is checked letter by letter: lc passes, lx is a BadColumnSpec.
TEST(MathTree, Environments) {
  check({
      {"\\begin{pmatrix}a&b\\end{pmatrix}", "\\pmatrix(a,&,b)[a=]"},
      {"\\begin{array}{c|c}a&b\\end{array}", "\\array(a,&,b)[a=c|c]"},
      {"\\begin{array}{p{2cm}}a\\end{array}", "\\array({}(p,{}(2cm)),a)[a=]"},
      {"\\begin{array}[lc]x\\end{array}", "\\array(x)[a=lc]"},
      {"\\begin{array}[lx]x\\end{array}", "BadColumnSpec"},
      {"\\begin{array}{}x\\end{array}", "\\array(x)[a=]"},
      {"\\begin{matrix}a", "UnclosedEnvironment"},
      {"\\begingroup", "ValueError"},
      {"\\begin{align*}a&=b\\end{align*}", "\\align*(a,&,=,b)[a=]"},
  });
}

// Bodies are spliced in as tokens, without the braces of the arguments, so \pair{a}{b+c} gives one
// flat list. \def takes as many arguments as its highest parameter number: #1#3 consumes a, b and
// c. A number outside the parameters, such as #4 or #0, stays as literal tokens. A user
// environment is wrapped in one {} node around its begin part, content and end part.
TEST(MathTree, FormulaMacros) {
  check({
      {"\\newcommand{\\R}{\\mathbb{R}}\\R", "&#x0211D;"},
      {"\\newcommand{\\pair}[2]{(#1,#2)}\\pair{a}{b+c}", "(,a,,,b,+,c,)"},
      {"\\newcommand{\\foo}[1][x]{#1}\\foo y", "y"},
      {"\\def\\foo#1#3{#3}\\foo abc", "c"},
      {"\\newcommand{\\f}[2]{#4#0}\\f ab", "#,4,#,0"},
      {"\\newenvironment{pm}{(}{)}\\begin{pm}x\\end{pm}", "{}((,x,))"},
      {"\\newenvironment{one}[1]{#1}{}\\begin{one}{a}b\\end{one}", "{}(a,b)"},
      {"\\newenvironment{pm}{(}{)}\\begin{pm}x", "UnclosedEnvironment"},
      {"\\DeclareMathOperator{\\sgn}{sgn}\\sgn x", "\\operatorname{sgn},x"},
      {"\\newcommand{\\x}[abc]{y}", "int()"},
      {"\\newcommand{\\x}", "StopIteration"},
      {"\\def\\a{\\a}\\a", "RecursionError"},
  });
}

// Expansions that grow without end stop with a RecursionError instead of filling memory.
TEST(MathTree, MacroExpansionHasATokenBudget) {
  // Ten levels of macros that each use the next ten times, every use in a group of its own.
  std::string f;
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (int k = 0; k < 9; ++k) {
    f += std::string("\\def\\") + names[k] + "{";
    for (int r = 0; r < 10; ++r) f += std::string("{\\") + names[k + 1] + "}";
    f += "}";
  }
  // Nine levels each multiply by ten, so a full expansion would hold 10^9 copies of x.
  f += "\\def\\j{x}\\a";
  EXPECT_EQ(tree(f), "RecursionError");
  // A long argument repeated by a body is refused before it is copied.
  std::string wide = "\\def\\r#1{#1#1#1#1#1#1#1#1#1#1}\\r{" + std::string(30000, 'x') + "}";
  // Ten copies of a 30000-letter argument would make 300000 tokens.
  EXPECT_EQ(tree(wide), "RecursionError");
  // Ordinary use stays well inside the budget.
  EXPECT_EQ(tree("\\def\\p#1{#1#1}\\p{\\p{\\p{x}}}"), "x,x,x,x,x,x,x,x");
}

// The limit falls between 399 nested groups, which pass, and 400, which fail; both sides are
// tested so that moving it shows up.
TEST(MathTree, NestingLimit) {
  std::string ok(399, '{');
  ok += "x";
  ok += std::string(399, '}');
  EXPECT_NE(tree(ok), "RecursionError");
  std::string deep(400, '{');
  deep += "x";
  deep += std::string(400, '}');
  EXPECT_EQ(tree(deep), "RecursionError");
}

}  // namespace
