// Node and command conversion, fonts, tables, fences and boxed text.
#include <gtest/gtest.h>

#include "support.h"

namespace {
using mathml_test::row;

// One expectation: the formula, and the markup it must give inside the outer row. A formula that
// must fail names its error there instead, as "\\tilde" does with NoTokens. Both members are views
// and own nothing, so the strings behind them have to live as long as the list is in use.
struct Case {
  std::string_view formula;
  std::string_view mathml;
};

// Comparison goes on after a mismatch, since EXPECT_EQ doesn't leave the function, so one run
// reports the failing formulas of a list together. The formula is printed with the failure because
// the line number alone would point here and not to the row of the list.
void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(row(c.formula), c.mathml) << c.formula;
}

TEST(MathmlConvert, Leaves) {
  // Some commands expand to small layouts. \not puts its slash in an mpadded of width 0, so the
  // next symbol is drawn over it. \strut hides a parenthesis in a phantom of zero width, which
  // leaves only its height. Five primes collapse into a single superscript whose mi holds five
  // references. \operatorname with no argument gives an empty mo, whereas \rule without its sizes
  // fails, as the next test shows.
  check({
      {"x+1", "<mi>x</mi><mo>&#x0002B;</mo><mn>1</mn>"},
      {"3.14", "<mn>3.14</mn>"},
      {"\u0663", "<mn>\u0663</mn>"},
      {"(", "<mo stretchy=\"false\">&#x00028;</mo>"},
      {"\\lvert", "<mo>&#x0007C;</mo>"},
      {"\\|", "<mo fence=\"false\" stretchy=\"false\">&#x02016;</mo>"},
      {"\\to", "<mo>&#x02192;</mo>"},
      {"\\infty", "<mo>&#x0221E;</mo>"},
      {"\\pm", "<mi>&#x000B1;</mi>"},
      {"\\alpha", "<mi>&#x003B1;</mi>"},
      {"\\sin", "<mi>sin</mi>"},
      {"\\foo", "<mi>\\foo</mi>"},
      {"\\det", "<mo movablelimits=\"true\">det</mo>"},
      {"\\argmax", "<mo movablelimits=\"true\">arg&#x02009;max</mo>"},
      {"\\lim", "<mo>lim</mo>"},
      {"\\smallint", "<mo largeop=\"false\">&#x0222B;</mo>"},
      {":", "<mi>:</mi>"},
      {"~", "<mtext>&#x000A0;</mtext>"},
      {"\\unicode{x41}", "<mi>&#x41;</mi>"},
      {"\\unicode{xx41}", "<mi>&#x41;</mi>"},
      {"\\rule{1em}{2pt}", "<mspace mathbackground=\"black\" width=\"1em\" height=\"2pt\" />"},
      {"\\operatorname*{argmax}", "<mo movablelimits=\"true\">argmax</mo>"},
      {"\\operatorname{sgn}", "<mo>sgn</mo>"},
      {"\\operatornamewithlimits{max}", "<mo movablelimits=\"true\">max</mo>"},
      {"\\operatorname", "<mo />"},
      {"\\not=", "<mpadded width=\"0\"><mtext>&#x029F8;</mtext></mpadded><mo>&#x0003D;</mo>"},
      {"\\idotsint", "<mrow><mo>&#x0222B;</mo><mo>&#x022EF;</mo><mo>&#x0222B;</mo></mrow>"},
      {"\\strut", "<mpadded width=\"0px\"><mphantom><mo stretchy=\"false\">&#x00028;</mo></mphantom></mpadded>"},
      {"x'''''", "<msup><mi>x</mi><mi>&#x02032;&#x02032;&#x02032;&#x02032;&#x02032;</mi></msup>"},
      {"{a b}", "<mrow><mi>a</mi><mi>b</mi></mrow>"},
      {"{}", "<mrow />"},
      {"\\mathbb{R}", "<mi>&#x0211D;</mi>"},
      {"\\TeX",
       "<mrow><mi>T</mi><mspace width=\"-.14em\" /><mpadded height=\"-.5ex\" depth=\"+.5ex\" voffset=\"-.5ex\">"
       "<mrow><mi>E</mi></mrow></mpadded><mspace width=\"-.115em\" /><mi>X</mi></mrow>"},
  });
}

// The node is built by hand and passed straight to the converter, so the result doesn't depend on
// what the parser makes of a bare \rule. With neither sizes nor other attributes on the node, the
// conversion has to return an error instead of an mspace with blank sizes.
TEST(MathmlConvert, RuleWithoutSizesFails) {
  using namespace vellith::mathml;
  MathmlBuilder b;
  // Elements refer to their parents by index, and the call below passes 0 as the parent. This
  // element has to be in the arena first so that index 0 exists.
  b.elements.push_back(MathmlElement{{}, {}, {}, "math", false});
  MathFont font;
  auto st = nodes_to_mathml(b, Nodes{leaf_node("\\rule")}, 0, font);
  // The fatal form is needed because the next line reads the error, which exists only when the
  // result holds no value.
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "KeyError");
  // The nesting count has to return to zero on the error path too. If a failure left it raised,
  // later work with the same builder would start closer to the nesting limit.
  EXPECT_EQ(b.depth, 0u);
}

// A switch has no braces of its own; it wraps the nodes that follow it in its list and leaves the
// earlier ones alone. In "a\\large b c" the a stays outside, and b and c share one mstyle.
TEST(MathmlConvert, SizeAndStyleSwitchesTakeTheRestOfTheList) {
  check({
      {"a\\large b c", "<mi>a</mi><mstyle mathsize=\"1.2em\"><mi>b</mi><mi>c</mi></mstyle>"},
      {"\\displaystyle x", "<mstyle displaystyle=\"true\" scriptlevel=\"0\"><mi>x</mi></mstyle>"},
      {"\\small x", "<mstyle mathsize=\"0.85em\"><mi>x</mi></mstyle>"},
  });
}

// MathML draws a one-letter mi in italics by default. That is why \mathrm{dx} must mark both
// letters as normal, and why \mit leaves x bare but marks the plus sign and the digit. The
// one-letter form \mathrm{d} takes another path: it becomes the single reference &#x00064; (hex 64
// is d), with no row or variant, and the x after it is untouched.
TEST(MathmlConvert, Fonts) {
  // The inner math font wins: \mathbf inside \mathit gives bold letters. Text works the other way,
  // as \textit inside \mathbf stays bold. \bf runs to the end of its group, so in "{\\bf b} c" the
  // c is plain. Parentheses take a variant under \boldsymbol but not under \mathbf, although
  // \mathbf does mark a plus sign, and \boldsymbol uses bold-italic for letters but bold for the
  // parentheses.
  check({
      {"\\mathbf{x+1}",
       "<mrow><mi mathvariant=\"bold\">x</mi><mo mathvariant=\"bold\">&#x0002B;</mo><mn "
       "mathvariant=\"bold\">1</mn></mrow>"},
      {"\\mathrm{dx}", "<mrow><mi mathvariant=\"normal\">d</mi><mi mathvariant=\"normal\">x</mi></mrow>"},
      {"\\mathrm{d}x", "<mi>&#x00064;</mi><mi>x</mi>"},
      {"\\boldsymbol{(a)}",
       "<mrow><mo stretchy=\"false\" mathvariant=\"bold\">&#x00028;</mo><mi mathvariant=\"bold-italic\">a</mi>"
       "<mo stretchy=\"false\" mathvariant=\"bold\">&#x00029;</mo></mrow>"},
      {"\\mathbf{(a)}",
       "<mrow><mo stretchy=\"false\">&#x00028;</mo><mi mathvariant=\"bold\">a</mi><mo "
       "stretchy=\"false\">&#x00029;</mo></mrow>"},
      {"\\mathit{\\mathbf{xy}}",
       "<mrow><mrow><mi mathvariant=\"bold\">x</mi><mi mathvariant=\"bold\">y</mi></mrow></mrow>"},
      {"a\\bf b c", "<mi>a</mi><mi mathvariant=\"bold\">b</mi><mi mathvariant=\"bold\">c</mi>"},
      {"{\\bf b} c", "<mrow><mi mathvariant=\"bold\">b</mi></mrow><mi>c</mi>"},
      {"\\mit{x+1}",
       "<mrow><mi>x</mi><mo mathvariant=\"italic\">&#x0002B;</mo><mn mathvariant=\"italic\">1</mn></mrow>"},
      {"\\cal A", "<mi mathvariant=\"script\">A</mi>"},
      {"\\mathcal{AB}", "<mrow><mi mathvariant=\"script\">A</mi><mi mathvariant=\"script\">B</mi></mrow>"},
      {"\\large\\bf x", "<mstyle mathsize=\"1.2em\"><mi mathvariant=\"bold\">x</mi></mstyle>"},
      {"\\mathbf{\\text{a b}}", "<mrow><mtext mathvariant=\"bold\">a&#x000A0;b</mtext></mrow>"},
      {"\\mathbf{\\textit{a}}", "<mrow><mtext mathvariant=\"bold\">a</mtext></mrow>"},
      {"\\mathop{x}", "<mo><mrow><mi>x</mi></mrow></mo>"},
  });
}

// Argument order in TeX and child order in MathML can differ. \sqrt[3]{x} reads the index first,
// but mroot wants the base first, so x is written before 3. \xrightarrow[a]{b} puts the optional a
// below and b above; with no option the element becomes a mover. \limits and \nolimits also pick
// the element: the same sum and n give a mover or an msup.
TEST(MathmlConvert, Commands) {
  // \left. still writes its mo, only empty, so the fenced row keeps both ends. \hphantom sets
  // height and depth to 0 and keeps the width; \vphantom does the reverse. \pod shares the layout
  // of \pmod and leaves an empty mi where "mod" would stand. \sideset writes the operator twice:
  // first as a phantom of zero width to carry the left scripts, none here, then, after a -0.167em
  // space, the visible one with the right scripts.
  check({
      {"\\frac{a}{b}", "<mfrac><mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow></mfrac>"},
      {"\\dfrac{a}{b}",
       "<mstyle displaystyle=\"true\" scriptlevel=\"0\"><mfrac><mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow>"
       "</mfrac></mstyle>"},
      {"\\tfrac12", "<mstyle displaystyle=\"false\" scriptlevel=\"0\"><mfrac><mn>1</mn><mn>2</mn></mfrac></mstyle>"},
      {"\\hphantom{x}", "<mpadded height=\"0\" depth=\"0\"><mphantom><mrow><mi>x</mi></mrow></mphantom></mpadded>"},
      {"\\vphantom{x}", "<mpadded width=\"0\"><mphantom><mrow><mi>x</mi></mrow></mphantom></mpadded>"},
      {"\\hat{x}", "<mover accent=\"true\"><mrow><mi>x</mi></mrow><mo>&#x0005E;</mo></mover>"},
      {"\\vec x", "<mover><mi>x</mi><mo stretchy=\"true\">&#x02192;</mo></mover>"},
      {"\\tilde", "NoTokens"},
      {"\\sqrt[3]{x}", "<mroot><mrow><mi>x</mi></mrow><mn>3</mn></mroot>"},
      {"\\sqrt x", "<msqrt><mi>x</mi></msqrt>"},
      {"x_1^2", "<msubsup><mi>x</mi><mn>1</mn><mn>2</mn></msubsup>"},
      {"\\sum\\limits^n", "<mover><mo>&#x02211;</mo><mi>n</mi></mover>"},
      {"\\sum\\nolimits^n", "<msup><mo>&#x02211;</mo><mi>n</mi></msup>"},
      {"\\gcd_a^b", "<munderover><mo movablelimits=\"true\">gcd</mo><mi>a</mi><mi>b</mi></munderover>"},
      {"\\overbrace{x}^n", "<mover><mover><mrow><mi>x</mi></mrow><mo>&#x23DE;</mo></mover><mi>n</mi></mover>"},
      {"\\xrightarrow{f}",
       "<mover><mstyle scriptlevel=\"0\"><mo>&#x2192;</mo></mstyle><mpadded width=\"+0.833em\" lspace=\"0.556em\" "
       "voffset=\"-.2em\" height=\"-.2em\"><mrow><mi>f</mi></mrow><mspace depth=\".25em\" /></mpadded></mover>"},
      {"\\xrightarrow[a]{b}",
       "<munderover><mstyle scriptlevel=\"0\"><mo>&#x2192;</mo></mstyle><mpadded width=\"+0.833em\" lspace=\"0.556em\" "
       "voffset=\"-.2em\" height=\"-.2em\"><mrow><mi>a</mi></mrow><mspace depth=\".25em\" /></mpadded><mpadded "
       "width=\"+0.833em\" lspace=\"0.556em\" voffset=\"-.2em\" height=\"-.2em\"><mrow><mi>b</mi></mrow><mspace "
       "depth=\".25em\" /></mpadded></munderover>"},
      {"\\text{a b}", "<mtext>a&#x000A0;b</mtext>"},
      {"\\tag{3}", "<mtext>(3)</mtext>"},
      {"\\tag*{3}", "<mtext>3</mtext>"},
      {"\\fbox{a b}", "<menclose notation=\"box\"><mtext>a&#x000A0;b</mtext></menclose>"},
      {"\\left( x \\right)",
       "<mrow><mo stretchy=\"true\" fence=\"true\" form=\"prefix\">&#x00028;</mo><mi>x</mi>"
       "<mo stretchy=\"true\" fence=\"true\" form=\"postfix\">&#x00029;</mo></mrow>"},
      {"\\left. x \\right|",
       "<mrow><mo stretchy=\"true\" fence=\"true\" form=\"prefix\" /><mi>x</mi>"
       "<mo stretchy=\"true\" fence=\"true\" form=\"postfix\">&#x0007C;</mo></mrow>"},
      {"\\left( a \\middle| b \\right)",
       "<mrow><mo stretchy=\"true\" fence=\"true\" form=\"prefix\">&#x00028;</mo><mi>a</mi><mo stretchy=\"true\" "
       "fence=\"true\" lspace=\"0.05em\" rspace=\"0.05em\">&#x0007C;</mo><mi>b</mi><mo stretchy=\"true\" "
       "fence=\"true\" form=\"postfix\">&#x00029;</mo></mrow>"},
      {"\\big(", "<mo minsize=\"1.2em\" maxsize=\"1.2em\">(</mo>"},
      {"\\Biggr)", "<mo stretchy=\"true\" fence=\"true\" minsize=\"2.470em\" maxsize=\"2.470em\">)</mo>"},
      {"\\bra{x}", "<mrow><mo stretchy=\"false\">&#x27E8;</mo><mrow><mi>x</mi></mrow><mo>&#x2223;</mo></mrow>"},
      {"\\ket{x}", "<mrow><mo>&#x2223;</mo><mrow><mi>x</mi></mrow><mo stretchy=\"false\">&#x27E9;</mo></mrow>"},
      {"\\mod{n}", "<mspace width=\"1em\" /><mi>mod</mi><mspace width=\"0.333em\" /><mrow><mi>n</mi></mrow>"},
      {"\\pmod{n}",
       "<mspace width=\"1em\" /><mo>&#x00028;</mo><mi>mod</mi><mspace width=\"0.333em\" /><mrow><mi>n</mi>"
       "</mrow><mo>&#x00029;</mo>"},
      {"\\pod{n}", "<mspace width=\"1em\" /><mo>&#x00028;</mo><mi /><mrow><mi>n</mi></mrow><mo>&#x00029;</mo>"},
      {"\\hspace{1em}", "<mspace width=\"1em\" />"},
      {"\\,", "<mspace width=\"0.167em\" />"},
      {"\\color{red} x", "<mstyle mathcolor=\"red\"><mi>x</mi></mstyle>"},
      {"\\sideset{}{'}\\sum",
       "<mrow><mrow><mpadded width=\"0\"><mphantom><mo "
       "movablelimits=\"false\">&#x02211;</mo></mphantom></mpadded></mrow>"
       "<mstyle scriptlevel=\"0\"><mspace width=\"-0.167em\" /></mstyle><msup><mo "
       "movablelimits=\"false\">&#x02211;</mo>"
       "<mi>&#x02032;</mi></msup></mrow>"},
  });
}

// The element each command names, with its fixed attributes written as k=v;k=v: the first and
// the last command of a listed group, every family of sized and switched commands, and names that
// only look like commands.
TEST(MathmlConvert, CommandElementsAndTheirFixedAttributes) {
  using vellith::mathml::command_element;
  using vellith::mathml::is_command_element;
  // An empty attributes string beside a named element means that the command has an element but
  // fixes no attributes on it, as with \lim. The attributes are compared as one string, so their
  // order counts as well as their values.
  struct ElementCase {
    std::string_view command;
    std::string_view element;  // empty: not a command with an element
    std::string_view attributes;
  };
  // The rows that must be refused sit at the edges of the name matching: \bigx has a size name
  // with a wrong ending, \phantomx runs on past a known name, \textb stops short of one, and the
  // empty string and the lone backslash have nothing to match. \alpha is a real command, but it is
  // a symbol and so has no element here.
  const ElementCase cases[] = {
      {"\\big", "mo", "minsize=1.2em;maxsize=1.2em"},
      {"\\Bigg", "mo", "minsize=2.470em;maxsize=2.470em"},
      {"\\bigl", "mo", "stretchy=true;fence=true;minsize=1.2em;maxsize=1.2em"},
      {"\\Biggr", "mo", "stretchy=true;fence=true;minsize=2.470em;maxsize=2.470em"},
      {"\\biggm", "mo", "stretchy=true;fence=true;minsize=2.047em;maxsize=2.047em"},
      {"\\bigx", "", ""},
      {"\\tiny", "mstyle", "mathsize=0.5em"},
      {"\\Huge", "mstyle", "mathsize=2.49em"},
      {"\\scriptscriptstyle", "mstyle", "displaystyle=false;scriptlevel=2"},
      {"\\xleftarrow", "mover", ""},
      {"\\xlongequal", "mover", ""},
      {"\\lim", "mo", ""},
      {"\\mathrel", "mo", ""},
      {"\\left", "mo", "stretchy=true;fence=true;form=prefix"},
      {"\\middle", "mo", "stretchy=true;fence=true;lspace=0.05em;rspace=0.05em"},
      {"\\tag*", "mtext", ""},
      {"\\verb", "mtext", "mathvariant=monospace"},
      {"^", "msup", ""},
      {"_^", "msubsup", ""},
      {"\\stackrel", "mover", ""},
      {"\\hat", "mover", "accent=true"},
      {"\\genfrac", "mfrac", ""},
      {"\\tbinom", "mfrac", "linethickness=0"},
      {"\\Vmatrix*", "mtable", ""},
      {"\\substack", "mtable", ""},
      {"\\align*", "mtable", "displaystyle=true;rowspacing=3pt"},
      {"\\displaylines", "mtable", "rowspacing=0.5em;columnspacing=1em;displaystyle=true"},
      {"\\,", "mspace", "width=0.167em"},
      {"\\>", "mspace", "width=0.222em"},
      {"\\negthinspace", "mspace", "width=negativethinmathspace"},
      {"\\\\", "mspace", "linebreak=newline"},
      {"\\mathinner", "mpadded", ""},
      {"\\shoveright", "mpadded", "lspace=0;width=0"},
      {"\\xcancel", "menclose", "notation=updiagonalstrike downdiagonalstrike"},
      {"\\vphantom", "mphantom", ""},
      {"\\alpha", "", ""},
      {"x", "", ""},
      {"", "", ""},
      {"\\", "", ""},
      {"\\phantomx", "", ""},
      {"\\textb", "", ""},
  };
  for (const ElementCase& c : cases) {
    const auto entry = command_element(c.command);
    // The yes-or-no query and the lookup have to agree for the same name, so both are held to the
    // same row, the refused names included.
    EXPECT_EQ(is_command_element(c.command), !c.element.empty()) << c.command;
    // Refused names stop here, since the checks further down read the entry, and for these names
    // there is none.
    if (c.element.empty()) {
      EXPECT_FALSE(entry.has_value()) << c.command;
      continue;
    }
    // This has to be fatal: the lines after it dereference the entry.
    ASSERT_TRUE(entry.has_value()) << c.command;
    std::string attributes;
    // The separator is chosen from what has been gathered so far, so the first pair gets none. For
    // \big the string grows from minsize=1.2em to minsize=1.2em;maxsize=1.2em.
    for (const auto& [k, v] : entry->attributes) attributes += (attributes.empty() ? "" : ";") + k + "=" + v;
    EXPECT_EQ(entry->element, c.element) << c.command;
    EXPECT_EQ(attributes, c.attributes) << c.command;
  }
}

// The amount counts in eighteenths of an em: 6/18 gives 0.333em. That space goes after x inside
// the accented base, which moves the centre of the hat to the right, and an equal negative space
// after the row takes the extra width back. The unbraced form \skew6 is expected to end in
// TypeError.
TEST(MathmlConvert, SkewAddsItsKernAndClosingSpace) {
  check({{"\\skew{6}\\hat{x}",
          "<mrow><mover accent=\"true\"><mrow><mrow><mi>x</mi></mrow><mspace width=\"0.333em\" /></mrow>"
          "<mo>&#x0005E;</mo></mover></mrow><mspace width=\"-0.333em\" />"},
         {"\\skew6 x", "TypeError"}});
}

// Delimiters are siblings placed around the fraction or table, not children of it. A \binom gets
// 2.047em parentheses, while \tbinom gets 1.2em ones and a text-style mstyle that encloses them
// together with the fraction. A dot given to \genfrac stands for no delimiter, so only the right
// one is written, and its style argument 0 turns into displaystyle true with scriptlevel 0.
TEST(MathmlConvert, Delimiters) {
  // \choose and \brace stand between their operands: what comes before them in the group is the
  // numerator and what follows is the denominator. These operands go into the mfrac without a row
  // of their own, unlike the braced arguments of \binom. \matrix is the plain case, with a table
  // and no fences.
  check({
      {"\\binom{n}{k}",
       "<mo minsize=\"2.047em\" maxsize=\"2.047em\">&#x00028;</mo><mfrac linethickness=\"0\"><mrow><mi>n</mi>"
       "</mrow><mrow><mi>k</mi></mrow></mfrac><mo minsize=\"2.047em\" maxsize=\"2.047em\">&#x00029;</mo>"},
      {"\\tbinom{n}{k}",
       "<mstyle displaystyle=\"false\" scriptlevel=\"0\"><mo minsize=\"1.2em\" maxsize=\"1.2em\">&#x00028;</mo>"
       "<mfrac linethickness=\"0\"><mrow><mi>n</mi></mrow><mrow><mi>k</mi></mrow></mfrac><mo minsize=\"1.2em\" "
       "maxsize=\"1.2em\">&#x00029;</mo></mstyle>"},
      {"a \\choose b",
       "<mo minsize=\"2.047em\" maxsize=\"2.047em\">&#x00028;</mo><mfrac linethickness=\"0\"><mi>a</mi>"
       "<mi>b</mi></mfrac><mo minsize=\"2.047em\" maxsize=\"2.047em\">&#x00029;</mo>"},
      {"{a \\brace b}",
       "<mrow><mo minsize=\"2.047em\" maxsize=\"2.047em\">{</mo><mfrac linethickness=\"0\"><mi>a</mi>"
       "<mi>b</mi></mfrac><mo minsize=\"2.047em\" maxsize=\"2.047em\">}</mo></mrow>"},
      {"\\genfrac.){0pt}{0}{a}{b}",
       "<mstyle displaystyle=\"true\" scriptlevel=\"0\"><mfrac linethickness=\"0pt\"><mrow><mi>a</mi>"
       "</mrow><mrow><mi>b</mi></mrow></mfrac><mo minsize=\"2.047em\" maxsize=\"2.047em\">"
       "&#x00029;</mo></mstyle>"},
      {"\\bmatrix{a}", "<mo>&#x0005B;</mo><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable><mo>&#x0005D;</mo>"},
      {"\\vmatrix{a}", "<mo>&#x0007C;</mo><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable><mo>&#x0007C;</mo>"},
      {"\\Vmatrix{a}", "<mo>&#x02016;</mo><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable><mo>&#x02016;</mo>"},
      {"\\Bmatrix{a}", "<mo>&#x0007B;</mo><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable><mo>&#x0007D;</mo>"},
      {"\\matrix{a}", "<mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable>"},
  });
}

// Starred matrices are fenced like their plain forms.
TEST(MathmlConvert, StarredMatricesGetFences) {
  // One cell is enough here, because only the fences differ between the rows. matrix* is the
  // counter-case: the star by itself must not add any fence.
  check({
      {"\\begin{pmatrix*}a\\end{pmatrix*}",
       "<mo>&#x00028;</mo><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable><mo>&#x00029;</mo>"},
      {"\\begin{bmatrix*}a\\end{bmatrix*}",
       "<mo>&#x0005B;</mo><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable><mo>&#x0005D;</mo>"},
      {"\\begin{Bmatrix*}a\\end{Bmatrix*}",
       "<mo>&#x0007B;</mo><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable><mo>&#x0007D;</mo>"},
      {"\\begin{vmatrix*}a\\end{vmatrix*}",
       "<mo>&#x0007C;</mo><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable><mo>&#x0007C;</mo>"},
      {"\\begin{Vmatrix*}a\\end{Vmatrix*}",
       "<mo>&#x02016;</mo><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable><mo>&#x02016;</mo>"},
      {"\\begin{matrix*}a\\end{matrix*}", "<mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable>"},
  });
}

// A big delimiter written as a command is its character, as with \left and \right.
TEST(MathmlConvert, BigDelimiterCommandsMapThroughTheSymbolTable) {
  // The first three delimiters are looked up and written as references. \foo isn't in the table,
  // so its name is kept as the text of the mo and the formula still converts. A delimiter typed as
  // a plain character is written as it stands, as \big( shows in the Commands test.
  check({
      {"\\big\\{", "<mo minsize=\"1.2em\" maxsize=\"1.2em\">&#x0007B;</mo>"},
      {"\\Bigl\\langle", "<mo stretchy=\"true\" fence=\"true\" minsize=\"1.623em\" maxsize=\"1.623em\">&#x027E8;</mo>"},
      {"\\bigr\\|", "<mo stretchy=\"true\" fence=\"true\" minsize=\"1.2em\" maxsize=\"1.2em\">&#x02016;</mo>"},
      {"\\big\\foo", "<mo minsize=\"1.2em\" maxsize=\"1.2em\">\\foo</mo>"},
  });
}

// The column pattern gives both alignment and rules. {c|cc} has a line after the first of three
// columns, hence "solid none"; {ccc} has no line and so no columnlines at all; outer bars count
// too, so {|c|c|} gives three values. For rows, a \hline before the third gives "none solid". An
// \hfil pushes its cell away from its own side: in front it means right, behind it left, and on
// both sides center.
TEST(MathmlConvert, Tables) {
  // Joining this with literals below makes a temporary string that the expectation only views. It
  // lives until the end of the whole check call, which is long enough; a list stored in a variable
  // first would be left with a dangling view.
  const std::string cell_a = "<mtd><mi>a</mi></mtd>";
  // In align the columns alternate right and left, and the number comes in an extra cell at the
  // end of the row. A cell that begins with a relation gets an empty mi in front, so the equals
  // sign has something on its left. A \notag row uses up no number, so the row after it is (1).
  // cases has a brace on the left only, and an outer \mathbf doesn't reach into a table.
  check({
      {"\\begin{pmatrix}a&b\\\\c&d\\end{pmatrix}",
       "<mo>&#x00028;</mo><mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr><mtr><mtd><mi>c</mi></mtd><mtd>"
       "<mi>d</mi></mtd></mtr></mtable><mo>&#x00029;</mo>"},
      {"\\begin{array}{l|r}a&b&c\\end{array}",
       "<mtable columnlines=\"solid\"><mtr><mtd columnalign=\"left\"><mi>a</mi></mtd><mtd "
       "columnalign=\"right\"><mi>b</mi>"
       "</mtd><mtd columnalign=\"left\"><mi>c</mi></mtd></mtr></mtable>"},
      {"\\begin{array}{c|cc}a\\end{array}",
       "<mtable columnlines=\"solid none\"><mtr><mtd columnalign=\"center\"><mi>a</mi></mtd></mtr></mtable>"},
      {"\\begin{array}{ccc}a\\end{array}", "<mtable><mtr><mtd columnalign=\"center\"><mi>a</mi></mtd></mtr></mtable>"},
      {"\\begin{array}{|c|c|}a\\end{array}",
       "<mtable columnlines=\"solid solid solid\"><mtr><mtd columnalign=\"center\"><mi>a</mi></mtd></mtr></mtable>"},
      {"\\begin{matrix}\\hline a\\\\b\\end{matrix}",
       "<mtable rowlines=\"solid\"><mtr><mtd><mi>a</mi></mtd></mtr><mtr><mtd><mi>b</mi></mtd></mtr></mtable>"},
      {"\\begin{matrix}a\\\\b\\\\\\hline c\\end{matrix}",
       "<mtable rowlines=\"none "
       "solid\"><mtr><mtd><mi>a</mi></mtd></mtr><mtr><mtd><mi>b</mi></mtd></mtr><mtr><mtd><mi>c</mi>"
       "</mtd></mtr></mtable>"},
      {"\\begin{matrix}a\\\\\\end{matrix}", "<mtable><mtr>" + cell_a + "</mtr></mtable>"},
      {"\\begin{cases}a&b\\end{cases}",
       "<mrow><mo stretchy=\"true\" fence=\"true\" form=\"prefix\">&#x0007B;</mo><mtable><mtr><mtd "
       "columnalign=\"left\">"
       "<mi>a</mi></mtd><mtd columnalign=\"left\"><mi>b</mi></mtd></mtr></mtable></mrow>"},
      {"\\begin{align}a&=b\\\\c&=d\\end{align}",
       "<mtable displaystyle=\"true\" rowspacing=\"3pt\" columnspacing=\"0em 2em\"><mtr><mtd "
       "columnalign=\"right\"><mi>a</mi>"
       "</mtd><mtd columnalign=\"left\"><mi "
       "/><mo>&#x0003D;</mo><mi>b</mi></mtd><mtd><mtext>(1)</mtext></mtd></mtr><mtr><mtd "
       "columnalign=\"right\"><mi>c</mi></mtd><mtd columnalign=\"left\"><mi "
       "/><mo>&#x0003D;</mo><mi>d</mi></mtd><mtd><mtext>"
       "(2)</mtext></mtd></mtr></mtable>"},
      {"\\begin{align}a\\notag\\\\b\\end{align}",
       "<mtable displaystyle=\"true\" rowspacing=\"3pt\" columnspacing=\"\"><mtr><mtd "
       "columnalign=\"right\"><mi>a</mi></mtd>"
       "</mtr><mtr><mtd columnalign=\"right\"><mi>b</mi></mtd><mtd><mtext>(1)</mtext></mtd></mtr></mtable>"},
      {"\\begin{align*}a\\\\b\\end{align*}",
       "<mtable displaystyle=\"true\" rowspacing=\"3pt\" columnspacing=\"\"><mtr><mtd "
       "columnalign=\"right\"><mi>a</mi></mtd>"
       "</mtr><mtr><mtd columnalign=\"right\"><mi>b</mi></mtd></mtr></mtable>"},
      {"\\begin{array}{c}\\hfil x\\end{array}",
       "<mtable><mtr><mtd columnalign=\"right\"><mi>x</mi></mtd></mtr></mtable>"},
      {"\\begin{array}{c}x\\hfil\\end{array}",
       "<mtable><mtr><mtd columnalign=\"left\"><mi>x</mi></mtd></mtr></mtable>"},
      {"\\begin{array}{c}\\hfil x\\hfil\\end{array}",
       "<mtable><mtr><mtd columnalign=\"center\"><mi>x</mi></mtd></mtr></mtable>"},
      {"\\mathbf{\\begin{matrix}x\\end{matrix}}", "<mrow><mtable><mtr><mtd><mi>x</mi></mtd></mtr></mtable></mrow>"},
      {"\\begin{matrix}\\end{matrix}", "<mtable />"},
  });
}

// The count belongs to the whole formula, not to one table: the first align takes (1) and (2), and
// the second must go on with (3) and (4). If it began again in the second table, (3) and (4) would
// be absent.
TEST(MathmlConvert, AlignNumbersCountOnAcrossTables) {
  const std::string m = row("\\begin{align}a\\\\b\\end{align}\\begin{align}c\\\\d\\end{align}");
  for (std::string_view n : {"(1)", "(2)", "(3)", "(4)"}) EXPECT_NE(m.find(n), std::string::npos) << n << " in " << m;
}

// The last row is dropped only when all its cells are empty.
TEST(MathmlConvert, FinalRowWithContentIsKept) {
  // In the first formula the last row is "c&": its second cell is empty, but c keeps the row, and
  // the empty cell is written as a short mtd. In the second the last row is a lone "&", two empty
  // cells, and it goes. A trailing row break leaves one empty cell, which goes as well.
  check({
      {"\\begin{matrix}a&b\\\\c&\\end{matrix}",
       "<mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr><mtr><mtd><mi>c</mi></mtd><mtd /></mtr></mtable>"},
      {"\\begin{matrix}a&b\\\\&\\end{matrix}",
       "<mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr></mtable>"},
      {"\\begin{matrix}a\\\\\\end{matrix}", "<mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable>"},
  });
}

// Text in a box is first cut at its dollar signs, then the pieces are converted in turn, plain
// ones to mtext and formulas to rows of their own. The first half checks the cutting alone, the
// second half the complete markup.
TEST(MathmlConvert, BoxedText) {
  using vellith::mathml::split_inline_math;
  // The flag of a segment is true for a formula. A leading text segment is kept even when empty,
  // so "$x$" begins with one, but no empty segment follows the closing dollar. An escaped dollar
  // doesn't cut and keeps its backslash, a double backslash shrinks to one, and a lone backslash
  // at the end disappears. A formula without its closing dollar runs to the end of the text.
  struct Split {
    std::string_view text;
    std::vector<std::pair<std::string, bool>> segments;
  } splits[] = {
      {"a $x$ b", {{"a ", false}, {"x", true}, {" b", false}}},
      {"$x$", {{"", false}, {"x", true}}},
      {"price \\$5", {{"price \\$5", false}}},
      {"a $x", {{"a ", false}, {"x", true}}},
      {"a\\\\b", {{"a\\b", false}}},
      {"ab\\", {{"ab", false}}},
  };
  for (const Split& s : splits) {
    std::vector<std::pair<std::string, bool>> got;
    // The segments are copied into pairs because pairs can be compared and printed by the test
    // library, so the whole list is checked at once, its length included.
    for (auto& seg : split_inline_math(s.text)) got.emplace_back(seg.text, seg.math);
    EXPECT_EQ(got, s.segments) << s.text;
  }
  // The empty leading segment of "$x$" shows up here as an empty mtext. An outer \mathbf marks the
  // text but not the formula inside the box. Macros defined before the box are still known within
  // it, so \v gives y, and an error in the inner formula, such as "x^", fails the outer one too.
  check({
      {"\\hbox{if $x>0$ then}",
       "<mstyle displaystyle=\"false\" "
       "scriptlevel=\"0\"><mtext>if&#x000A0;</mtext><mrow><mi>x</mi><mo>&#x0003E;</mo><mn>0</mn>"
       "</mrow><mtext>&#x000A0;then</mtext></mstyle>"},
      {"\\hbox{a b}", "<mstyle displaystyle=\"false\" scriptlevel=\"0\"><mtext>a&#x000A0;b</mtext></mstyle>"},
      {"\\mbox{a b}", "<mstyle displaystyle=\"false\" scriptlevel=\"0\"><mtext>a&#x000A0;b</mtext></mstyle>"},
      {"\\hbox{$x$}", "<mstyle displaystyle=\"false\" scriptlevel=\"0\"><mtext /><mrow><mi>x</mi></mrow></mstyle>"},
      {"\\mathbf{\\hbox{a$x$}}",
       "<mrow><mstyle displaystyle=\"false\" scriptlevel=\"0\"><mtext "
       "mathvariant=\"bold\">a</mtext><mrow><mi>x</mi></mrow>"
       "</mstyle></mrow>"},
      {"\\def\\v{y}\\hbox{$\\v$}",
       "<mstyle displaystyle=\"false\" scriptlevel=\"0\"><mtext /><mrow><mi>y</mi></mrow></mstyle>"},
      {"\\hbox{$x^$}", "MissingScript"},
  });
}

// Links point only to web pages and mail addresses; styles that load or compute something and
// class names with other characters are dropped.
TEST(MathmlConvert, LinkStyleAndClassValuesAreChecked) {
  check({
      {"\\href{https://example.org/a}{x}", "<mrow href=\"https://example.org/a\"><mrow><mi>x</mi></mrow></mrow>"},
      {"\\href{mailto:a@b.c}{x}", "<mrow href=\"mailto:a@b.c\"><mrow><mi>x</mi></mrow></mrow>"},
      {"\\href{javascript:alert(1)}{x}", "<mrow><mrow><mi>x</mi></mrow></mrow>"},
      {"\\href{ JavaScript:x}{x}", "<mrow><mrow><mi>x</mi></mrow></mrow>"},
      {"\\href{data:text/html,x}{x}", "<mrow><mrow><mi>x</mi></mrow></mrow>"},
      {"\\style{color:red}{x}", "<mrow style=\"color:red\"><mi>x</mi></mrow>"},
      {"\\style{background:url(http://x)}{x}", "<mrow><mi>x</mi></mrow>"},
      {"\\style{width:EXPRESSION (1)}{x}", "<mrow><mi>x</mi></mrow>"},
      {"\\style{background:u/**/rl(x)}{x}", "<mrow><mi>x</mi></mrow>"},
      {"\\style{background:\\75rl(x)}{x}", "<mrow><mi>x</mi></mrow>"},
      {"\\style{background:\\000075 rl(x)}{x}", "<mrow><mi>x</mi></mrow>"},
      {"\\style{content:\\\"a\\\"}{x}", "<mrow style=\"content:\\&quot;a\\&quot;\"><mi>x</mi></mrow>"},
      {"\\class{big one}{x}", "<mrow class=\"big one\"><mi>x</mi></mrow>"},
      {"\\class{a\"b c}{x}", "<mrow class=\"c\"><mi>x</mi></mrow>"},
      {"\\class{<x>}{x}", "<mrow><mi>x</mi></mrow>"},
  });
}

// These failures come from different places: a script mark with nothing after it, a second
// subscript on a base that already has one, and a \right with no \left before it.
TEST(MathmlConvert, DoneWhenFailures) {
  check({{"x^", "MissingScript"}, {"x_1_2", "DoubleSubscript"}, {"\\right)", "UnmatchedRight"}});
}

// This fixes the limit from both sides: 399 nested groups convert, and one more is refused with an
// error, not a crash from a stack that has run out. Changing the limit means changing both counts.
TEST(MathmlConvert, NestingLimit) {
  std::string ok(399, '{');
  ok += "x";
  ok += std::string(399, '}');
  // Searching for the innermost element avoids spelling out hundreds of nested rows, and it still
  // shows that the conversion reached the bottom.
  EXPECT_NE(row(ok).find("<mi>x</mi>"), std::string::npos);
  std::string deep(400, '{');
  deep += "x";
  deep += std::string(400, '}');
  EXPECT_EQ(row(deep), "RecursionError");
}

}  // namespace
