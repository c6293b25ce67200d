// The LaTeX reader on small sources: decoding, paragraphs, sections, lists, environments,
// tables, front matter, furniture and the flat node list.
#include <gtest/gtest.h>

#include <string>

#include "latex_test_util.h"
#include "vellith/backend/latex/reader.h"

using ltest::body_outline;
using ltest::convert;
using ltest::outline;

namespace {

// Converts short LaTeX strings and compares what comes out with an expected result written in the
// test. Rows of label, source and expected outline go through run_cases, which converts the source
// and compares a text outline of the body, one line per item with children indented by two spaces.
// Other tests call the decoding, table grid, macro and comment functions directly, or look into
// the converted document's item tree, its flat node list and its JSON. The tests share no state,
// so a row can be added or removed without touching its neighbours.
struct Case {
  // Rows are brace lists filled by position, so the order is part of the contract: the label for
  // the failure message, the LaTeX source, then the outline.
  std::string name, in, want;
};

// Uses EXPECT_EQ, so one mismatch does not hide the rows after it; the label and source are
// printed because all rows fail at this same line. The comparison is exact: each outline line ends
// in a line feed, and an empty expected string means that the source leaves no body item.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(body_outline(c.in), c.want) << c.name << "\n" << c.in;
}

// The input bytes decide the encoding: text that is valid UTF-8 stays, other text is read as
// Windows-1252, and ISO-8859-1 is the fallback. The results are compared as UTF-8 bytes.
TEST(LatexDecode, Encodings) {
  using vellith::decode_latex_source;
  EXPECT_EQ(decode_latex_source("a\x80z"), "a\u20ACz");            // Windows-1252: the euro sign
  // The fallback covers the whole string, not just the undefined byte: 0x80 was the euro sign
  // above, but next to 0x81 it becomes U+0080.
  EXPECT_EQ(decode_latex_source("a\x80\x81z"), "a\u0080\u0081z");  // an undefined byte: ISO-8859-1
  // A CR LF pair counts as one line end, so this input gives two line feeds, not three.
  EXPECT_EQ(decode_latex_source("a\r\nb\rc"), "a\nb\nc");
  // C3 A9 would also be readable as two Windows-1252 characters, so this fails if UTF-8 is not
  // tried first.
  EXPECT_EQ(decode_latex_source("caf\xC3\xA9"), "caf\xC3\xA9");
  // A leading byte-order mark is dropped, so it does not become text before the first command.
  EXPECT_EQ(decode_latex_source("\xEF\xBB\xBFx"), "x");
  // The same mark sent through the whole conversion, to show that the reader applies the decoding
  // too.
  EXPECT_EQ(body_outline("\xEF\xBB\xBFHello"), "text \"Hello\"\n");
}

// A run of blanks that contains a line break shrinks to one space, while a run of plain spaces
// keeps its length. Code that trims or squeezes all blanks would break the second and third
// checks.
TEST(LatexDecode, CollapseLineBreaks) {
  using vellith::collapse_line_breaks;
  EXPECT_EQ(collapse_line_breaks("a\n  b"), "a b");
  EXPECT_EQ(collapse_line_breaks("a  b"), "a  b");
  // Nothing is trimmed at the ends: the line feed with its two spaces becomes one space, and the
  // tab at the end becomes a space.
  EXPECT_EQ(collapse_line_breaks("\n  a\t"), " a ");
  // The no-break space is not part of the run around the line feed, so it survives and a normal
  // space follows it.
  EXPECT_EQ(collapse_line_breaks("a\u00A0\nb"), "a\u00A0 b");
}

// The grid is rebuilt from the explicit cells alone. The cell claims rows 0 to 4 of a grid with
// two rows, so its span has to be cut at the last row instead of writing past the end.
TEST(LatexTables, RefillGrid) {
  std::vector<vellith::ExplicitCell> cells(1);
  cells[0].text = "x";
  cells[0].start_row = 0;
  cells[0].start_col = 1;
  cells[0].row_span = 5;
  cells[0].col_span = 1;
  // The old grid gives only its size, two rows by three columns; its "a", "b" and "c" must not
  // show up in the result, where uncovered positions are empty.
  auto grid = vellith::latex::refill_table_grid(cells, std::vector<std::vector<std::string>>(2, {"a", "b", "c"}));
  EXPECT_EQ(grid, (std::vector<std::vector<std::string>>{{"", "x", ""}, {"", "x", ""}}));
}

// Covers running text and the commands inside it. Commands such as \textbf vanish and leave their
// argument, while a section command ends the current text and becomes an item of its own.
TEST(LatexReader, ParagraphsAndSections) {
  // The bracketed number is the heading depth: \section is 1, \subsubsection 3 and \paragraph 4,
  // with or without a star. An \href with empty link text falls back to its target, so
  // "\href{v}{}" gives "v", and the tie accent puts U+0361 between its two letters.
  run_cases({
      {"paragraph break", "one\n\ntwo\n\nthree", "text \"one\"\nparagraph \"two\"\ntext \"three\"\n"},
      {"line feed and spaces collapse", "a\n  b", "text \"a b\"\n"},
      {"double space stays", "a  b", "text \"a  b\"\n"},
      {"section levels", "\\section{Intro}\\subsubsection*{X}\\paragraph{P}",
       "section_header[1] \"Intro\"\nsection_header[3] \"X\"\nsection_header[4] \"P\"\n"},
      {"section without group", "\\section x", ""},
      {"formatting", "\\textbf{Bold} and \\emph{it}", "text \"Bold and it\"\n"},
      {"cite and ref", "see \\cite{a,b} and \\ref{}.", "text \"see [a,b] and .\"\n"},
      {"href", "\\href{u}{t} \\href{v}{}", "text \"[t](u) v\"\n"},
      {"accents", "\\\"{o}\\'{e} \\ss\\ \\^{}", "text \"\u00F6\u00E9 \u00DF ^\"\n"},
      {"tie accent", "\\t{oo}", "text \"o\u0361o\"\n"},
      {"unknown command with arguments", "\\textsl{a}\\foo{b}", "text \"ab\"\n"},
      {"label adds nothing", "x\\label{sec:intro} y", "text \"x y\"\n"},
      {"footnote in the body", "\\begin{document}a\\footnote{x} b\\end{document}",
       "text \"a\"\nfootnote \"x\"\ntext \"b\"\n"},
      // The line feed of the newline item is then cleaned like every body text.
      {"newline", "a\\newline b", "text \"a\"\ntext \" \"\ntext \"b\"\n"},
      {"bibliography argument", "\\bibliography{refs}", "text \"refs\"\n"},
      {"group with block command", "{\\bf x \\section{A} y}", "text \"x\"\nsection_header[1] \"A\"\ntext \"y\"\n"},
      {"item label", "\\item[A] text", "text \"A: text\"\n"},
  });
}

// A paragraph with an inline formula cannot be one string, so it becomes a text item with empty
// text whose inline group holds the pieces in source order. The pieces keep the blanks next to the
// formula: "a $x$ b" gives "a ", "x" and " b".
TEST(LatexReader, InlineFormulas) {
  // Display formulas stand on their own without a group. The dollar, bracket and displaymath forms
  // keep only the trimmed inside, while equation and align* keep their \begin and \end markers. An
  // empty inline formula leaves nothing, but an empty display formula still leaves an item.
  run_cases({
      {"text formula text", "a $x$ b",
       "text \"\"\n  group group/inline\n    text \"a \"\n    formula \"x\"\n    text \" b\"\n"},
      {"display dollars", "$$ a $$", "formula \"a\"\n"},
      {"display brackets", "\\[a\\]", "formula \"a\"\n"},
      {"inline parens", "\\( a \\)", "text \"\"\n  group group/inline\n    formula \"a\"\n"},
      {"empty inline adds nothing", "$ $", ""},
      {"empty display adds an item", "$$ $$", "formula \"\"\n"},
      {"inline over two lines", "$a\n+ b$", "text \"\"\n  group group/inline\n    formula \"a + b\"\n"},
      {"two spaces inside a formula stay", "$a  b$", "text \"\"\n  group group/inline\n    formula \"a  b\"\n"},
      {"heading with math", "\\section{On $x$}",
       "section_header[1] \"\"\n  group group/inline\n    text \"On \"\n    formula \"x\"\n"},
      {"wrapper keeps the formula", "\\textbf{$x$ and y}",
       "text \"\"\n  group group/inline\n    formula \"x\"\n    text \" and y\"\n"},
      {"math environment inline", "a \\begin{math}y\\end{math}",
       "text \"\"\n  group group/inline\n    text \"a \"\n    formula \"y\"\n"},
      {"equation keeps its markers without the label", "\\begin{equation}a\\label{e1}\\end{equation}",
       "formula \"\\begin{equation}a\\end{equation}\"\n"},
      {"displaymath inner", "\\begin{displaymath} a \\end{displaymath}", "formula \"a\"\n"},
      {"starred align is a formula", "\\begin{align*}x\\end{align*}", "formula \"\\begin{align*}x\\end{align*}\"\n"},
  });
}

// Each kind of environment has its own rule, and an unknown one such as center just passes its
// content through. An unclosed tikzpicture has no complete source to keep as a picture, so its
// content is read as text.
TEST(LatexReader, Environments) {
  // A proof adds its end mark only if the body does not bring one itself. Verbatim drops the blank
  // lines at its start but keeps the indentation of the first real line, hence "  x". A \bibitem
  // without text gives no entry, and the key is printed even where an optional label is given:
  // "\bibitem[L]{c}" becomes "[c]".
  run_cases({
      {"theorem", "\\begin{theorem*}T\\end{theorem*}", "text \"**Theorem.**\"\ntext \"T\"\n"},
      {"proof with end mark", "\\begin{proof}P\\end{proof}", "text \"*Proof.*\"\ntext \"P\"\ntext \"\u25FB\"\n"},
      {"proof with qed", "\\begin{proof}P\\qed\\end{proof}", "text \"*Proof.*\"\ntext \"P\"\n"},
      {"starred proof is transparent", "\\begin{proof*}P\\end{proof*}", "text \"P\"\n"},
      {"abstract siblings", "\\begin{abstract}A\n\nB\\end{abstract}",
       "section_header[1] \"Abstract\"\ntext \"A\"\ntext \"B\"\n"},
      {"verbatim keeps indentation", "\\begin{verbatim}\n\n  x\n y\n\\end{verbatim}", "code \"  x\n y\"\n"},
      {"minted without language", "\\begin{minted}x\\end{minted}", "code \"\\begin{minted}x\\end{minted}\"\n"},
      {"minted", "\\begin{minted}{py}\nprint(1)\n\\end{minted}", "code \"print(1)\"\n"},
      {"lstlisting options", "\\begin{lstlisting}[language=C]\nint x;\n\\end{lstlisting}", "code \"int x;\"\n"},
      {"filecontents", "a\\begin{filecontents}{x.tex}zzz\\end{filecontents}", "text \"a\"\n"},
      {"unknown environment", "\\begin{center}c\\end{center}", "text \"c\"\n"},
      {"tikz", "\\begin{tikzpicture}\\draw (0,0);\\end{tikzpicture}", "picture code=Tikz\n"},
      {"unclosed tikz is read", "\\begin{tikzpicture}t", "text \"t\"\n"},
      {"figure with caption", "\\begin{figure}\\includegraphics{a.png}\\caption{C}\\end{figure}",
       "group figure/section\n  picture captions=1\n  caption \"C\"\n"},
      {"figure without picture", "\\begin{figure}\\caption{C}\\end{figure}", "group figure/section\n  caption \"C\"\n"},
      {"picture outside a figure", "\\includegraphics{fig.png}", "caption \"Image: fig.png\"\npicture captions=1\n"},
      {"bibliography",
       "\\begin{thebibliography}{9}\\bibitem{a}\\bibitem{b} B text\\bibitem[L]{c} C\\end{thebibliography}",
       "section_header[1] \"References\"\ngroup bibliography/list\n  list_item- \"[b] B "
       "text\"\n  list_item- \"[c] C\"\n"},
  });
  // The "\qedsymbol" test of a proof also spares the end mark.
  EXPECT_EQ(body_outline("\\begin{proof}P\\qedsymbol\\end{proof}"), "text \"*Proof.*\"\ntext \"P\"\n");
}

// In the outline "list_item-" is a bulleted or described item and "list_item#" an enumerated one.
TEST(LatexReader, Lists) {
  // The first paragraph of an item is the item's own text; what follows, such as a second
  // paragraph, a display formula or a nested list, becomes its child. An inline formula in the
  // first paragraph leaves the item text empty and moves the pieces into an inline group. Text
  // before the first \item becomes an item too, so it is not lost.
  run_cases({
      {"itemize", "\\begin{itemize}\\item a \\item b\\end{itemize}",
       "group list/list\n  list_item- \"a\"\n  list_item- \"b\"\n"},
      {"enumerate", "\\begin{enumerate}\\item a\\end{enumerate}", "group list/list\n  list_item# \"a\"\n"},
      {"lead-in text", "\\begin{itemize}lead\\item a\\end{itemize}",
       "group list/list\n  list_item- \"lead\"\n  list_item- \"a\"\n"},
      {"item label", "\\begin{description}\\item[Step] go\\end{description}",
       "group list/list\n  list_item- \"Step: go\"\n"},
      {"nested", "\\begin{itemize}\\item a\\begin{itemize}\\item b\\end{itemize}\\end{itemize}",
       "group list/list\n  list_item- \"a\"\n    group list/list\n      list_item- \"b\"\n"},
      {"second paragraph", "\\begin{itemize}\\item a\n\nb\\end{itemize}",
       "group list/list\n  list_item- \"a\"\n    text \"b\"\n"},
      {"leading newline dropped", "\\begin{itemize}\\item\\newline a\\end{itemize}",
       "group list/list\n  list_item- \"a\"\n"},
      {"formula in an item", "\\begin{itemize}\\item see $x$ now\\end{itemize}",
       "group list/list\n  list_item- \"\"\n    group group/inline\n      text \"see \"\n      formula \"x\"\n      "
       "text \" "
       "now\"\n"},
      {"formula after item text", "\\begin{itemize}\\item a\n\n$$y$$\\end{itemize}",
       "group list/list\n  list_item- \"a\"\n    formula \"y\"\n"},
      {"empty item", "\\begin{itemize}\\item\\end{itemize}", "group list/list\n  list_item- \"\"\n"},
  });
}

// The outline prints a table as one line, with each row between bars.
TEST(LatexReader, Tables) {
  // The text of a \multicolumn is repeated in every column it covers, so a span of 3 gives "Head"
  // three times. Spans of 0 and -3 count as one column. A final row end adds no empty row, and a
  // table without rows leaves no item. A cell with a formula prints as empty, and its content
  // hangs below the table in a group.
  run_cases({
      {"two by two", "\\begin{tabular}{ll}a&b\\\\c&d\\\\ \n\\end{tabular}", "table |a|b| |c|d|\n"},
      {"leading tab", "\\begin{tabular}{ll}&b\\end{tabular}", "table ||b|\n"},
      {"rules leave no trace", "\\begin{tabular}{ll}\\hline a&b\\\\\\cmidrule{1-2} c&d\\toprule\\end{tabular}",
       "table |a|b| |c|d|\n"},
      {"control tab", "\\begin{tabular}{ll}a\\&b\\end{tabular}", "table |a|b|\n"},
      {"multicolumn head", "\\begin{tabular}{lll}\\multicolumn{3}{c}{Head}\\\\a&b&c\\end{tabular}",
       "table |Head|Head|Head| |a|b|c|\n"},
      {"multicolumn in a row", "\\begin{tabular}{lll}\\multicolumn{2}{c}{AB}&c\\\\a&b&c\\end{tabular}",
       "table |AB|AB|c| |a|b|c|\n"},
      {"multirow", "\\begin{tabular}{ll}\\multirow{2}{*}{M}&b\\\\&d\\end{tabular}", "table |M|b| ||d|\n"},
      {"span arguments", "\\begin{tabular}{ll}\\multicolumn{0}{c}{A}&\\multicolumn{-3}{c}{B}\\end{tabular}",
       "table |A|B|\n"},
      {"no rows", "\\begin{tabular}{ll}\n\\end{tabular}", ""},
      {"math cell", "\\begin{tabular}{ll}$x$&b\\end{tabular}",
       "table ||b|\n  group group/unspecified\n    text \"\"\n      group "
       "group/inline\n        formula \"x\"\n"},
      {"table float caption", "\\begin{table}\\caption{T}\\begin{tabular}{l}a\\end{tabular}\\end{table}",
       "caption \"T\"\ntable |a| captions=1\n"},
      {"longtable caption", "\\begin{longtable}{l}\\caption{L}\\\\a\\\\\\endhead b\\end{longtable}",
       "table |a| |b| captions=1\ncaption \"L\"\n"},
  });
}

// Checks the cell records themselves, since the outline repeats spanned text and so cannot show
// where a span starts or how wide it is.
TEST(LatexReader, SpanCommandsConsumeTheirGroups) {
  // The three groups of a span command are its own: the content is not repeated in the next
  // cell, and the tab after the span closes the span cell.
  auto doc = convert("\\begin{tabular}{lll}\\multicolumn{2}{c}{AB}&c\\\\x&y&z\\end{tabular}");
  // Takes the last root of the tree; std::get throws if that item is not a table, which fails the
  // test.
  const auto& t = std::get<vellith::item::Table>(doc.tree->nodes[doc.tree->roots.back()].item);
  ASSERT_TRUE(t.table.explicit_cells);
  // A span is one record, not one per column: two cells in the first row and three in the second
  // make five. The assertion also guards the indexing below.
  ASSERT_EQ(t.table.explicit_cells->size(), 5u);
  EXPECT_EQ((*t.table.explicit_cells)[0].col_span, 2u);
  EXPECT_EQ((*t.table.explicit_cells)[1].text, "c");
  // "c" is the second cell of its row but starts in column 2, because the span before it occupies
  // columns 0 and 1.
  EXPECT_EQ((*t.table.explicit_cells)[1].start_col, 2u);
}

// Title, authors, affiliations and thanks are gathered into one metadata group ahead of the body,
// whether they stand in the preamble or, as the last row shows for \title, inside the document.
TEST(LatexReader, FrontMatter) {
  // Several \author commands feed one group, and \and splits within a command, so Ann, Bob and Cy
  // become three entries. \inst{1,2} becomes the superscript formula "^{1,2}", while an empty one
  // adds nothing. Equal affiliations are not merged: MIT stays twice. The optional text of
  // \altaffiliation is joined to its argument with a space.
  run_cases({
      {"title in the preamble", "\\title{A Study}\\begin{document}\\maketitle x\\end{document}",
       "group metadata/unspecified\n  title \"A Study\"\ntext \"x\"\n"},
      {"authors split at and", "\\author{Ann \\and Bob}\\author{Cy}\\begin{document}\\end{document}",
       "group metadata/unspecified\n  group authors/unspecified\n    text \"Ann\"\n    text \"Bob\"\n    text "
       "\"Cy\"\n"},
      {"inst marks", "\\author{Ann\\inst{1,2}}\\begin{document}\\end{document}",
       "group metadata/unspecified\n  group authors/unspecified\n    text \"\"\n      group group/inline\n        text "
       "\"Ann\"\n        formula \"^{1,2}\"\n"},
      {"empty inst", "\\author{Ann\\inst{}}\\begin{document}\\end{document}",
       "group metadata/unspecified\n  group authors/unspecified\n    text \"Ann\"\n"},
      {"affil and affiliation", "\\affil{MIT}\\affiliation{MIT}\\begin{document}\\end{document}",
       "group metadata/unspecified\n  group affiliations/unspecified\n    text \"MIT\"\n    text \"MIT\"\n"},
      {"altaffiliation", "\\altaffiliation[Also at]{CERN}\\begin{document}\\end{document}",
       "group metadata/unspecified\n  group affiliations/unspecified\n    footnote \"Also at CERN\"\n"},
      {"thanks", "\\thanks{Funded}\\begin{document}\\end{document}",
       "group metadata/unspecified\n  footnote \"Funded\"\n"},
      {"tilde in an author", "\\author{Ann~Lee}\\begin{document}\\end{document}",
       "group metadata/unspecified\n  group authors/unspecified\n    text \"Ann Lee\"\n"},
      {"title in the body", "\\begin{document}\\title{B}\\end{document}",
       "group metadata/unspecified\n  title \"B\"\n"},
  });
}

// Preamble commands are kept as furniture, apart from the body; passing true as the second
// argument of outline lists them instead of the body.
TEST(LatexReader, FurnitureAndDocumentEnvironment) {
  const std::string src =
      "\\documentclass{article}\n\\usepackage{x}\n\\newcommand{\\R}{\\mathbb{R}}\n\\begin{document}\nword\n\\end{"
      "document}";
  auto doc = convert(src);
  // Each command is kept as its full source, nested braces included, and "word" must not appear
  // among them.
  EXPECT_EQ(outline(doc, true),
            "text \"\\documentclass{article}\"\ntext \"\\usepackage{x}\"\ntext \"\\newcommand{\\R}{\\mathbb{R}}\"\n");
  EXPECT_EQ(outline(doc), "text \"word\"\n");
  // Without the document environment the preamble's remaining text is body content too.
  EXPECT_EQ(body_outline("\\usepackage{x}\nprelude"), "text \"prelude\"\n");
  // A document environment nested eleven groups deep is not found: everything is converted.
  std::string deep = "pre " + std::string(11, '{') + "\\begin{document}in\\end{document}" + std::string(11, '}');
  // The surviving "pre" is the proof: had the document environment been found, the text before it
  // would not be body content.
  EXPECT_EQ(body_outline(deep), "text \"pre\"\ntext \"in\"\n");
  // A usepackage inside a verbatim environment of the preamble is not furniture.
  auto v = convert("\\begin{verbatim}\\usepackage{y}\\end{verbatim}\\begin{document}\\end{document}");
  EXPECT_EQ(outline(v, true), "");
}

// These cases depend on work done on the source text before it is parsed. An alias like \beq holds
// a \begin without its \end, so it has to be replaced in the source for the parser to see a
// complete environment.
TEST(LatexReader, DefinitionScan) {
  // Order matters: an alias is replaced only after its definition. A \newtheorem is removed with
  // its optional counter, so "[section]" does not leak into the text. An \hfuzz or \vfuzz setting
  // goes only as far as it is complete: "2pt" and ".5 em" vanish, but "=2" without a unit stays.
  run_cases({
      {"alias macros", "\\def\\beq{\\begin{equation}}\\def\\eeq{\\end{equation}}\\beq x\\eeq",
       "formula \"\\begin{equation} x\\end{equation}\"\n"},
      // Before its definition the alias is not substituted: the walker sees the command, whose
      // argument-free expansion is then kept as text.
      {"alias before its definition", "\\beq y\\def\\beq{\\begin{equation}}", "text \"\\begin{equation}y\"\n"},
      {"newcommand with no body is walked", "\\newcommand\\foo x", ""},
      {"newtheorem is one span", "\\newtheorem{thm}{Theorem}[section]after", "text \"after\"\n"},
      {"newif", "\\newif\\ifdraft after", "text \"after\"\n"},
      {"comment hides a definition", "% \\def\\x{y}\nz", "text \"z\"\n"},
      {"fuzz settings vanish", "a \\hfuzz=2pt b \\vfuzz = .5 em c \\hfuzz=2 d", "text \"a  b  c =2 d\"\n"},
      // An unclosed \def abandons the definition instead of blanking the rest of the document.
      {"unclosed def", "\\def\\a{x\n\nrest of the text", "text \"x rest of the text\"\n"},
      // A verbatim block hides its definitions; only the whole environment name opens one.
      {"definition inside verbatim", "\\begin{verbatim}\\def\\x{y}\\end{verbatim}\\x", "code \"\\def\\x{y}\"\n"},
      {"longer environment name is no verbatim", "\\begin{verbatimx}\\def\\x{y}\\end{verbatimx}\\x", "text \"y\"\n"},
      {"verbatim opener cut at the end", "a \\begin{verbatim", "text \"a \\beginverbatim\"\n"},
  });
  // With aliases be and beq, the longer name wins; a digit ends a name, "@" does not.
  EXPECT_EQ(body_outline("\\def\\be{\\begin{center}}\\def\\beq{\\end{center}}\\be1\\beq"), "text \"1\"\n");
  // "\\be@" is no alias use: the command is expanded by the walk (an empty center environment).
  EXPECT_EQ(body_outline("\\def\\be{\\begin{center}}\\be@ x"), "text \"@ x\"\n");
}

// Expansion works on whole command names: in "\R+\Rx+\R_1" the first and last \R are replaced,
// since "+" and "_" end the name, while \Rx is a different command and stays.
TEST(LatexReader, MacroExpansion) {
  // A call with fewer arguments than declared is not filled in: the "#1" and "#2" of the body stay
  // visible and the argument it did have follows as text. In the \pkg row, joining body and
  // argument directly would read as the single command \nttamsmath and lose the word.
  run_cases({
      // An argument-free body is parsed again like any other, so no LaTeX source is left.
      {"argument-free body is read again", "\\newcommand{\\R}{\\mathbb{R}}\\R", "text \"R\"\n"},
      {"nested argument-free macros", "\\newcommand{\\a}{\\b}\\newcommand{\\b}{\\textbf{B}}\\a", "text \"B\"\n"},
      {"arguments are substituted", "\\newcommand{\\pair}[2]{(#1,#2)}\\pair{a}{b}", "text \"(a,b)\"\n"},
      {"missing argument keeps the markers", "\\newcommand{\\pair}[2]{(#1,#2)}\\pair{a} x", "text \"(#1,#2)a x\"\n"},
      {"ensuremath", "\\newcommand{\\R}{\\mathbb{R}}\\ensuremath{\\R}",
       "text \"\"\n  group group/inline\n    formula \"\\mathbb{R}\"\n"},
      {"formula macros", "\\newcommand{\\R}{\\mathbb{R}}$\\R+\\Rx+\\R_1$",
       "text \"\"\n  group group/inline\n    formula \"\\mathbb{R}+\\Rx+\\mathbb{R}_1\"\n"},
      {"macro with math", "\\newcommand{\\m}{$q$}a \\m b",
       "text \"\"\n  group group/inline\n    text \"a \"\n    formula \"q\"\n    text \" b\"\n"},
      {"default argument dropped", "\\newcommand{\\x}[2][a]{#1#2}\\x{p}{q}", "text \"pq\"\n"},
      // An argument after a control word in the body stays apart from it.
      {"argument after a control word", "\\newcommand{\\pkg}[1]{{\\ntt#1}}\\pkg{amsmath} and \\pkg{2x}",
       "text \"amsmath and 2x\"\n"},
  });
}

// Checks what the scan records for a definition: the name without its backslash, the body without
// its outer braces, and the argument count.
TEST(LatexMacros, Definitions) {
  using namespace vellith::latex;
  // A local type that hides the Case above; count is the number expected after parsing the
  // bracket. Negative or non-numeric text gives 0, and 12 is stored as written, with no cap at
  // TeX's nine parameters.
  struct Case {
    std::string src, name, body;
    std::uint64_t count;
  } cases[] = {
      {"\\newcommand{\\R}{\\mathbb{R}}", "R", "\\mathbb{R}", 0},
      {"\\newcommand{\\pair}[2]{(#1,#2)}", "pair", "(#1,#2)", 2},
      {"\\newcommand{\\x}[2][a]{#1#2}", "x", "#1#2", 2},
      {"\\newcommand{\\x}[-3]{y}", "x", "y", 0},
      {"\\newcommand{\\x}[two]{y}", "x", "y", 0},
      {"\\newcommand{\\x}[12]{y}", "x", "y", 12},
  };
  for (const auto& c : cases) {
    // A fresh table per row, because the scan adds to the table it is given and the size check
    // expects exactly one definition.
    MacroTable t;
    collect_macro_definitions(t, parse_latex_nodes(c.src), 0);
    // Stops here on a wrong size, since the next lines index the first definition.
    ASSERT_EQ(t.definitions.size(), 1u) << c.src;
    EXPECT_EQ(t.definitions[0].name, c.name) << c.src;
    EXPECT_EQ(t.definitions[0].body, c.body) << c.src;
    EXPECT_EQ(t.arg_counts[c.name], c.count) << c.src;
  }
  MacroTable t;
  collect_macro_definitions(t, parse_latex_nodes("\\newcommand{\\f}{1}\\newcommand{\\g}{2}\\providecommand{\\f}[1]{3}"),
                            0);
  // Three commands but two names: the later \f replaces the earlier one in its place, with body
  // "3" and one argument, even though it comes from \providecommand. \g keeps its second position.
  ASSERT_EQ(t.definitions.size(), 2u);
  EXPECT_EQ(t.definitions[0].body, "3");
  EXPECT_EQ(t.arg_counts["f"], 1u);
  // Ten nested groups are scanned, eleven are not.
  MacroTable ten, eleven;
  // The groups are never closed, so this also needs the parser to keep the content of an unclosed
  // group nested inside it.
  collect_macro_definitions(ten, parse_latex_nodes(std::string(10, '{') + "\\newcommand{\\a}{b}"), 0);
  collect_macro_definitions(eleven, parse_latex_nodes(std::string(11, '{') + "\\newcommand{\\a}{b}"), 0);
  EXPECT_EQ(ten.definitions.size(), 1u);
  EXPECT_EQ(eleven.definitions.size(), 0u);
}

// A comment runs from "%" through its line feed, so the text on both sides joins up. The blank
// before the "%" is kept.
TEST(LatexMacros, StripComments) {
  using vellith::latex::strip_tex_comments;
  EXPECT_EQ(strip_tex_comments("a % note\nb"), "a b");
  EXPECT_EQ(strip_tex_comments("x\\%y"), "x\\%y");
  EXPECT_EQ(strip_tex_comments("a %"), "a ");
  // Here the join needs a space: without it "\foo" and "bar" would become the different command
  // \foobar.
  EXPECT_EQ(strip_tex_comments("\\foo%\nbar"), "\\foo bar");
  // The two backslashes are a line break command of their own, so "foo" is plain text and is
  // joined to "bar" without a space.
  EXPECT_EQ(strip_tex_comments("\\\\foo%\nbar"), "\\\\foobar");
  // Comments on consecutive lines leave nothing between them, not even an empty line that would
  // start a new paragraph.
  EXPECT_EQ(strip_tex_comments("a%1\n%2\nb"), "ab");
}

// The flat list is a second view of the same document. Nested lists are unrolled here: an inner
// item follows its parent in the same group and only its level tells them apart.
TEST(LatexReader, FlatNodeList) {
  using namespace vellith;
  auto doc = convert("\\begin{itemize}\\item a \\item b\\begin{itemize}\\item c\\end{itemize}\\end{itemize}");
  ASSERT_EQ(doc.nodes.size(), 1u);
  const auto* g = doc.nodes[0].get<node::Group>();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->label, "list");
  // All three items are direct children, although "c" is nested below "b" in the source.
  ASSERT_EQ(g->children.size(), 3u);
  const auto* a = g->children[0].get<node::ListItem>();
  const auto* b = g->children[1].get<node::ListItem>();
  const auto* c = g->children[2].get<node::ListItem>();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->number, 1u);
  // Only the first item of a list carries this flag; the numbers 1 and 2 run on even though the
  // list is bulleted.
  EXPECT_TRUE(a->starts_new_list);
  EXPECT_EQ(b->number, 2u);
  EXPECT_FALSE(b->starts_new_list);
  // Levels count from 0, so an item one list deeper has level 1.
  EXPECT_EQ(c->level, 1u);
  EXPECT_EQ(c->text, "c");

  auto p = convert("\\section{A}\\subsection{B}x\\_y <z> $a_1$ \\begin{equation}q_1\\end{equation}");
  ASSERT_GE(p.nodes.size(), 4u);
  // Heading levels are one higher than in the tree: \section is 1 in the outlines above and 2
  // here, and \subsection is 3.
  EXPECT_EQ(p.nodes[0].get<node::Heading>()->level, 2u);
  EXPECT_EQ(p.nodes[1].get<node::Heading>()->level, 3u);
  const auto* sp = p.nodes[2].get<node::StyledParagraph>();
  ASSERT_TRUE(sp);
  // Text in this view is markup: the underscore gets a backslash and the angle brackets become
  // entities, but the inline formula is put back between dollars with its own underscore
  // untouched.
  EXPECT_EQ(sp->text, "x\\_y &lt;z&gt; $a_1$");
  // A display formula holds plain LaTeX source, so "q_1" has no escape.
  EXPECT_EQ(p.nodes[3].get<node::Formula>()->text, "\\begin{equation}q_1\\end{equation}");

  auto f = convert("\\begin{figure}\\includegraphics{a}\\caption{Cap $x$}\\end{figure}");
  ASSERT_EQ(f.nodes.size(), 1u);
  const auto* fg = f.nodes[0].get<node::Group>();
  ASSERT_TRUE(fg);
  ASSERT_EQ(fg->children.size(), 1u);  // the caption paragraph is not a text node of its own
  // The caption moves into the picture node, with its formula written back into the string.
  EXPECT_EQ(*fg->children[0].get<node::Picture>()->caption, "Cap $x$");

  auto t = convert("\\begin{tabular}{lll}\\multicolumn{2}{c}{H}&c\\\\$m$&b&c\\end{tabular}");
  const auto* tn = t.nodes.at(0).get<node::Table>();
  ASSERT_TRUE(tn);
  // The spanned text fills both columns it covers, and the formula cell, empty in the tree's grid,
  // holds its source between dollars here.
  EXPECT_EQ(tn->table.rows, (std::vector<std::vector<std::string>>{{"H", "H", "c"}, {"$m$", "b", "c"}}));
  // As "H" is repeated in the rows, this mark is what tells a span from two equal cells: column 1
  // continues the cell to its left, column 2 does not.
  EXPECT_EQ(tn->table.spans->continues_left[0][1], 1u);
  EXPECT_EQ(tn->table.spans->continues_left[0][2], 0u);
}

// Searches for substrings only, so the layout of the JSON may change; "section_header" is the
// label that the tree uses for a heading.
TEST(LatexReader, DocumentJsonCarriesTheTree) {
  auto doc = convert("\\section{S}Para \\emph{x}.");
  std::string json = vellith::document_to_json(doc);
  EXPECT_NE(json.find("\"section_header\""), std::string::npos);
  // The text must be in one piece, with \emph gone and its argument joined to the words around it.
  EXPECT_NE(json.find("Para x."), std::string::npos);
}

}  // namespace
