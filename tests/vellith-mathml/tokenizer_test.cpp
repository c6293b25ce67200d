// The formula tokenizer.
#include <gtest/gtest.h>

#include "support.h"

namespace {
using mathml_test::tokens;

// The expected tokens are joined by a vertical bar, so "\\verb|a%b" means the two tokens \verb and
// a%b.
struct Case {
  std::string_view formula;
  std::string_view tokens;
};

// Digits form one number except straight after a script sign or a fraction command: x^23 yields 2
// and 3 separately, x^{23} yields 23, and \frac12 yields 1 and 2. A minus joins a number only when
// a unit follows, so -3em is one token and -3 is two. Styled single characters such as \mathbb{R}
// are already replaced by their character reference, while \mathbb{RR} stays split. A percent sign
// removes the rest of its line, but not inside \verb.
TEST(FormulaTokenizer, Cases) {
  const Case cases[] = {
      {"ab", "a|b"},
      {"x^23", "x|^|2|3"},
      {"x_12", "x|_|1|2"},
      {"x^{23}", "x|^|{|23|}"},
      {"3.14", "3.14"},
      {"3.x", "3|.|x"},
      {"3.", "3|."},
      {".5", ".5"},
      {".", "."},
      {"\\hspace{2 cm}", "\\hspace|{|2cm|}"},
      {"-2 cm", "-2 cm"},
      {"-3em", "-3em"},
      {"-3", "-|3"},
      {"2 in", "2in"},
      {"2 mmx", "2mm|x"},
      {"\\text{a b}c", "\\text|a b|c"},
      {"\\text{%}", "\\text"},
      {"\\text x", "\\text|x"},
      {"\\text {a}", "\\text|a"},
      {"\\tag*{1}", "\\tag*|1"},
      {"\\tag*", "\\tag|*"},
      {"\\begin {matrix}", "\\begin{matrix}"},
      {"\\begin{matrix*}", "\\begin{matrix*}"},
      {"\\end {pmatrix}", "\\end{pmatrix}"},
      {"\\begin{my-env}", "\\begin|{|m|y|-|e|n|v|}"},
      {"\\verb|a%b|", "\\verb|a%b"},
      {"\\mathrm{d}", "&#x00064;"},
      {"\\mathbb{R}", "&#x0211D;"},
      {"\\mathsterling", "&#x000A3;"},
      {"\\mathbb{RR}", "\\mathbb|{|R|R|}"},
      {"\\mathbf{xy}", "\\mathbf|{|x|y|}"},
      {"\\mathop", "\\mathop"},
      {"\\mathchoice", "\\mathchoice"},
      {"\\mathring{A}", "\\mathring|{|A|}"},
      {"\\frac12", "\\frac|1|2"},
      {"\\frac 1 2", "\\frac|1|2"},
      {"\\frac1x", "\\frac|1|x"},
      {"\\frac.5", "\\frac|.|5"},
      {"\\dfrac12", "\\dfrac|1|2"},
      {"\\fracx", "\\fracx"},
      {"\\\\", "\\\\"},
      {"\\{\\,\\ ", "\\{|\\,|\\ "},
      {"\\\n", "\\\n"},
      {"a\\", "a|\\"},
      {"a%b\nc", "a|c"},
      {"a%", "a"},
      {"\\operatorname{arg max}", "\\operatorname{argmax}"},
      {"\\operatorname*{sn}", "\\operatorname*{sn}"},
      {"\\operatornamewithlimits{lim}", "\\operatornamewithlimits{lim}"},
      {"\\operatorname{}", "\\operatorname|{|}"},
      {"\\alpha\\beta", "\\alpha|\\beta"},
      {"\\#", "\\#"},
      {"a\u00a0b", "a|b"},
      {"\u0664\u0662", "\u0664\u0662"},
      {"x^\u0662", "x|^|\u0662"},
      {"\\href{http://a.b/c}x", "\\href|http://a.b/c|x"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.formula), c.tokens) << c.formula;
}

// \verb takes the next character as its delimiter, so \verbose opens with "o" and finds no second
// one; in x\verb there is no delimiter to take.
TEST(FormulaTokenizer, UnclosedVerbatimFails) {
  for (std::string_view f : {"\\verb|ab", "\\verbose", "x\\verb"}) EXPECT_EQ(tokens(f), "IndexError") << f;
}

// The tokenizer itself succeeds with an empty list; it is the tree builder that turns this into
// NoTokens.
TEST(FormulaTokenizer, WhitespaceAndCommentsOnlyGiveNoTokens) {
  EXPECT_EQ(tokens(" \t% note\n "), "");
  EXPECT_EQ(mathml_test::tree(" % x"), "NoTokens");
}

}  // namespace
