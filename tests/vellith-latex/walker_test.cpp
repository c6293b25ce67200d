// The LaTeX tokenizer, the node walker and the argument gatherer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vellith/backend/latex/walker.h"

using namespace vellith::latex;

namespace {

// The closing of an environment is "endenv" because "end" already stands for the end of the text.
// A new TokenKind needs a case here, or it prints as "?".
std::string kind_word(TokenKind k) {
  switch (k) {
    case TokenKind::EndOfText: return "end";
    case TokenKind::Text: return "text";
    case TokenKind::Command: return "cmd";
    case TokenKind::Comment: return "comment";
    case TokenKind::Open: return "open";
    case TokenKind::Close: return "close";
    case TokenKind::InlineMath: return "imath";
    case TokenKind::DisplayMath: return "dmath";
    case TokenKind::Begin: return "begin";
    case TokenKind::End: return "endenv";
    case TokenKind::Special: return "special";
  }
  return "?";
}

// Every token of the text as kind:text[/leading whitespace][+trailing whitespace].
std::string tokens(std::string_view s, MathContext math = {}) {
  std::string out;
  std::size_t pos = 0;
  // The count caps a tokenizer that stops advancing: after 1000 tokens the loop leaves with a
  // string that matches no row, where an endless loop would hang the test run.
  for (int guard = 0; guard < 1000; ++guard) {
    LatexToken t = latex_next_token(s, pos, std::nullopt, math, true);
    if (!out.empty()) out += ' ';
    out += kind_word(t.kind) + ":" + std::string(t.text);
    if (t.leading()) out += "/" + std::string(s.substr(t.ws_start, t.leading()));
    // Trailing white space belongs to the token, so it is cut back from end(). For "\foo  bar"
    // end() is 6 and trailing is 2, which gives the two spaces at 4. Leading white space lies
    // before the token and is found from ws_start instead.
    if (t.trailing) out += "+" + std::string(s.substr(t.end() - t.trailing, t.trailing));
    if (t.kind == TokenKind::EndOfText) break;
    pos = t.end();
  }
  return out;
}

// Plain text comes one character to a token, so "bar" gives three. Two newlines form a text token
// of their own; a third one, or newlines with a space between them, counts as white space before
// what follows. A comment swallows its line end and the next line's indent, except before a blank
// line, which has to survive as a paragraph break. Dashes match longest first: "----" is "---" and
// "-".
TEST(LatexTokenizer, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\n\nb", "text:a text:\n\n text:b end:"},
      {"a\n \nb", "text:a text:b/\n \n end:"},
      {"x % note\n   y", "text:x comment: note/ +\n    text:y end:"},
      {"x % note\n\ny", "text:x comment: note/  text:\n\n text:y end:"},
      {"\\foo  bar", "cmd:foo+   text:b text:a text:r end:"},
      {"\\foo\n\nbar", "cmd:foo text:\n\n text:b text:a text:r end:"},
      {"\\$\\%\\\\", "cmd:$ cmd:% cmd:\\ end:"},
      {"\\begin {my env*}", "begin:my env* end:"},
      {"\\begin[x]", "text:\\begin text:[ text:x text:] end:"},
      {"---", "special:--- end:"},
      {"----", "special:--- text:- end:"},
      {"``a''", "special:`` text:a special:'' end:"},
      {"$$x$$", "dmath:$$ text:x dmath:$$ end:"},
      {"\\(\\)\\[\\]", "imath:\\( imath:\\) dmath:\\[ dmath:\\] end:"},
      {"a\n\n\nb", "text:a text:\n\n text:b/\n end:"},
      {"\\verbose", "cmd:verbose end:"},
      {"\\caf\xC3\xA9x", "cmd:caf\xC3\xA9x end:"},
      {"x\\", "text:x end:"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.in), c.want) << c.in;
  // Inside inline math opened by "$", "$$" is read as a single dollar.
  EXPECT_EQ(tokens("$$", MathContext{true, true}), "imath:$ imath:$ end:");
}

// A compact form of a node list: kind, payload, children in brackets, args in braces.
std::string show(const NodeList& nodes);
// Works in turn with show(), which it calls for children and arguments. "_" stands for an argument
// slot that the source left empty, so later arguments keep their positions; M and D tell inline
// from display math.
std::string show_node(const LatexNode& n) {
  const std::string text(n.text);
  switch (n.kind) {
    case NodeKind::Absent: return "_";
    case NodeKind::Text: return "T\"" + text + "\"";
    case NodeKind::Group: return "G[" + show(n.children) + "]";
    case NodeKind::Comment: return "%";
    case NodeKind::Special: return "S\"" + text + "\"";
    case NodeKind::FormulaText: return "F\"" + text + "\"";
    case NodeKind::Math: return std::string(n.display ? "D" : "M") + "[" + show(n.children) + "]";
    case NodeKind::Command: {
      std::string s = "C" + text;
      // "!" marks a command whose arguments were not read, as in "\section" at the end of the text
      // or "\alpha" taken as an argument of "\frac". A command that takes none has has_args set
      // and an empty list, and prints as its bare name.
      if (!n.has_args) return s + "!";
      if (!n.args.empty()) s += "{" + show(n.args) + "}";
      return s;
    }
    case NodeKind::Environment: {
      std::string s = "E" + text;
      if (!n.args.empty()) s += "{" + show(n.args) + "}";
      return s + "[" + show(n.children) + "]";
    }
  }
  return "?";
}
std::string show(const NodeList& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    if (!out.empty()) out += ",";
    out += show_node(n);
  }
  return out;
}

// "\frac12" takes single characters, "\textbf\emph{x}" takes the bare "\emph" and leaves the group
// as a sibling, and a space after "\\" stops "[2pt]" from being its argument. Stray closers such
// as "}" or "\end{itemize}" vanish but still split the text around them. Verbatim text becomes an
// argument of its environment, whose children stay empty.
TEST(LatexWalker, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a \\foo b", "T\"a \",Cfoo,T\"b\""},
      {"x {y} z", "T\"x \",G[T\"y\"],T\" z\""},
      {"a}b\\end{itemize}c", "T\"a\",T\"b\",T\"c\""},
      {"$a$$b$", "M[T\"a\"],M[T\"b\"]"},
      {"$$a$$", "D[T\"a\"]"},
      {"\\begin{equation} x \\end{equation}", "Eequation[T\" x \"]"},
      {"\\section*[Short]{Long}", "Csection{T\"*\",G[T\"Short\"],G[T\"Long\"]}"},
      {"\\section{Long}", "Csection{_,_,G[T\"Long\"]}"},
      {"\\frac12", "Cfrac{T\"1\",T\"2\"}"},
      {"\\frac\\alpha\\beta", "Cfrac{Calpha!,Cbeta!}"},
      {"\\textbf\\emph{x}", "Ctextbf{Cemph!},G[T\"x\"]"},
      {"a\\\\ [2pt]", "T\"a\",C\\{_,_},T\" [2pt]\""},
      {"a\\\\[2pt]", "T\"a\",C\\{_,G[T\"2pt\"]}"},
      {"\\item[Label] text", "Citem{G[T\"Label\"]},T\" text\""},
      {"\\item text", "Citem{_},T\"text\""},
      {"\\verb|a{b|", "Cverb{T\"a{b\"}"},
      {"\\verb+x", "Cverb!,T\"+x\""},
      {"\\begin{verbatim}\n\\foo{\n\\end{verbatim}", "Everbatim{T\"\n\\foo{\n\"}[]"},
      {"\\begin{tabular}{lc}a&b", "Etabular{G[T\"lc\"]}[T\"a\",S\"&\",T\"b\"]"},
      {"\\section", "Csection!"},
      {"\\foo%c\n[x]", "Cfoo,%,T\"[x]\""},
      // A comment between a command and its optional argument hides the argument.
      {"\\section%c\n[x]{y}", "Csection{_,_,T\"[\"},T\"x]\",G[T\"y\"]"},
      {"\\begin{figure}\\includegraphics{a}", "Efigure{_}[Cincludegraphics{_,G[T\"a\"]}]"},
      {"$\\text{$$x$$}$", "M[Ctext{G[D[T\"x\"]]}]"},
      // Runs of plain text, multi-byte letters and lone special-starting bytes included.
      {"h\u00e9llo w\u00f6rld--x", "T\"h\u00e9llo w\u00f6rld\",S\"--\",T\"x\""},
      {"word, more! text? it's", "T\"word, more! text? it's\""},
      {"\\item[a b] c]d{e f}", "Citem{G[T\"a b\"]},T\" c]d\",G[T\"e f\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_latex_nodes(c.in)), c.want) << c.in;
}

TEST(LatexWalker, SpansCoverTheRawSource) {
  NodeList nodes = parse_latex_nodes("x {y} z \\cite{k} $m$");
  ASSERT_EQ(nodes.size(), 6u);
  EXPECT_EQ(node_source(nodes[0]), "x ");
  EXPECT_EQ(node_source(nodes[1]), "{y}");
  EXPECT_EQ(node_source(nodes[2]), " z ");
  EXPECT_EQ(node_source(nodes[3]), "\\cite{k}");
  EXPECT_EQ(node_source(nodes[5]), "$m$");
}

TEST(LatexWalker, NestingBeyondTheLimitKeepsTheText) {
  std::string s = std::string(1000, '{') + "x" + std::string(1000, '}');
  NodeList nodes = parse_latex_nodes(s);
  // The outermost 400 braces nest; the innermost of them holds 600 empty groups and the text.
  const LatexNode* g = &nodes.at(0);
  int depth = 1;
  // Walks down while a group holds exactly one non-empty group. It stops at the innermost nested
  // level because that group has 601 children, and depth starts at 1 to count nodes[0] itself.
  while (g->children.size() == 1 && g->children[0].kind == NodeKind::Group && !g->children[0].children.empty()) {
    g = &g->children[0];
    ++depth;
  }
  EXPECT_EQ(depth, 400);
  ASSERT_EQ(g->children.size(), 601u);
  EXPECT_EQ(g->children.back().kind, NodeKind::Text);
  EXPECT_EQ(g->children.back().text, "x");
  EXPECT_EQ(nodes.size(), 1u);
}

TEST(LatexWalker, ReparsesShareTheNestingBudget) {
  // A parse that starts deep (inside an expansion at depth 390) nests at most to the limit.
  NodeList nodes = parse_latex_nodes(std::string(50, '{') + "x" + std::string(50, '}'), nullptr, 390);
  int depth = 0;
  const NodeList* list = &nodes;
  // Follows the first child only. From depth 390 ten levels remain, and the first of the empty
  // groups made at the limit is counted too, hence 11 below.
  while (!list->empty() && (*list)[0].kind == NodeKind::Group) {
    list = &(*list)[0].children;
    ++depth;
  }
  EXPECT_LE(depth, 11);
}

// Node texts point into the parsed source, which every copy shares: a copy outlives both the
// input string and the list it came from.
TEST(LatexWalker, CopiesKeepTheirTextAfterTheSourceGoes) {
  NodeList copy;
  {
    auto input = std::make_unique<std::string>("plain words \\emph{inside} tail~end");
    NodeList nodes = parse_latex_nodes(*input);
    // Frees the caller's buffer before the copy is made, and the end of the block then destroys
    // the first list. If the copy depended on either of them, show() below would read freed
    // memory.
    input.reset();
    copy = nodes;
  }
  EXPECT_EQ(show(copy), "T\"plain words \",Cemph{G[T\"inside\"]},T\" tail\",S\"~\",T\"end\"");
}

TEST(LatexWalker, UnclosedEnvironmentTakesTheRest) {
  NodeList nodes = parse_latex_nodes("a\\begin{figure} b \\emph{c}");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(show_node(nodes[1]), "Efigure{_}[T\" b \",Cemph{G[T\"c\"]}]");
}

TEST(LatexWalker, DocumentMacrosTakeNoArguments) {
  NameSet macros = {"R"};
  // A name in the set prints without "!": its empty argument list counts as read, so the brace
  // group stays behind as a node of its own.
  EXPECT_EQ(show(parse_latex_nodes("\\R{x}", &macros)), "CR,G[T\"x\"]");
}

}  // namespace
