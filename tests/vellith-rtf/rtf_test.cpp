// RTF input: the header check, the tokenizer's characters and code pages, skipped
// destinations, emphasis, headings from styles and outline levels, lists, tables, fields, and
// inputs built to exhaust a careless reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/rtf/rtf.h"
#include "vellith/error.h"
#include "vellith/source.h"

using namespace vellith;

namespace {

// Returns the outcome unopened, so that the header test can look at the error. The other cases go
// through flat(), which expects success.
ReaderOutcome convert(const std::string& rtf) { return rtf_convert(from_bytes("t.rtf", InputFormat::rtf, rtf)); }

// The nodes as short lines: "H<level> text", "P text", "L<marker|-><level><+ new> text", "T a|b/c|d", "PB".
std::vector<std::string> flat(const std::string& rtf) {
  auto doc = convert(rtf);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : display(doc.error()));
  std::vector<std::string> out;
  if (!doc) return out;
  // Nodes are written in document order. Kinds without a branch here, such as pictures, leave no
  // line, so a case cannot notice them.
  for (const auto& n : doc->nodes) {
    if (auto* h = n.get<node::Heading>()) out.push_back("H" + std::to_string(h->level) + " " + h->text);
    if (auto* p = n.get<node::Paragraph>()) out.push_back("P " + p->text);
    // Marker, level and new-list flag are run together: "L1.0+ One" is marker "1.", level 0, first
    // item of a list, text "One". An item without a marker shows a hyphen, as in "L-0+ Dot".
    if (auto* l = n.get<node::ListItem>())
      out.push_back("L" + l->marker.value_or("-") + std::to_string(l->level) + (l->starts_new_list ? "+" : "") + " " +
                    l->text);
    if (auto* t = n.get<node::Table>()) {
      std::string s = "T ";
      for (std::size_t r = 0; r < t->table.rows.size(); ++r) {
        // The slash keeps rows apart, which the merge and padding cases rely on: "T A|B/A|C" is
        // two rows of two cells.
        if (r) s += "/";
        for (std::size_t c = 0; c < t->table.rows[r].size(); ++c) s += (c ? "|" : "") + t->table.rows[r][c];
      }
      out.push_back(s);
    }
    if (n.get<node::PageBreak>()) out.push_back("PB");
  }
  return out;
}

using Lines = std::vector<std::string>;

struct Case {
  const char* what;
  std::string rtf;
  // An empty list demands that flat() finds nothing to print, as for a paragraph made only of
  // blanks.
  Lines want;
};

void run_cases(const std::vector<Case>& cases) {
  // A mismatch does not stop the loop, so one run reports all the failing cases by their names.
  for (const auto& c : cases) EXPECT_EQ(flat(c.rtf), c.want) << c.what;
}

TEST(RtfHeader, AcceptsLeadingBlanksAndRefusesEverythingElse) {
  // Line breaks and spaces may stand before the opening brace. The check looks only for the prefix
  // {\rtf, so the X in the next input is no obstacle.
  EXPECT_EQ(flat("\n\r\n  {\\rtf1 Hi}"), Lines{"P Hi"});
  EXPECT_EQ(flat("{\\rtfX Hi}"), Lines{"P Hi"});
  // In turn: wrong letter case, a header cut short, no header, an empty input, and a byte-order
  // mark, which does not count as a leading blank.
  for (std::string bad : {"{\\RTF1 Hi}", "{\\rt", "plain words", "", "\xEF\xBB\xBF{\\rtf1 x}"}) {
    auto r = convert(bad);
    // The error may be read only from a failed outcome, so a wrongly accepted input has to end the
    // test here.
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(display(r.error()), "parse error: rtf: missing {\\rtf header") << bad;
  }
}

TEST(RtfTokenizer, CharactersCodePagesAndUnicode) {
  run_cases({
      {"cp1251 escape", "{\\rtf1\\ansi\\ansicpg1251 \\'e0}", {"P \u0430"}},
      {"cp1252 escape", "{\\rtf1\\ansi\\ansicpg1252 \\'e0}", {"P \u00e0"}},
      {"no code page", "{\\rtf1 \\'e0}", {"P \u00e0"}},
      {"cp932 uses the 1252 table", "{\\rtf1\\ansicpg932 \\'e0}", {"P \u00e0"}},
      {"cp1250 escape", "{\\rtf1\\ansicpg1250 \\'9a}", {"P \u0161"}},
      {"undefined byte is C1", "{\\rtf1 a\\'81b}", {"P a\u0081b"}},
      {"raw high byte", "{\\rtf1 caf\xe9}", {"P caf\u00e9"}},
      {"bad hex digits emit nothing", "{\\rtf1 a\\'zzb}", {"P ab"}},
      {"unicode skips its fallback escape", "{\\rtf1 \\u8212\\'97}", {"P \u2014"}},
      {"uc0 keeps the fallback", "{\\rtf1\\uc0 \\u8212\\'97}", {"P \u2014\u2014"}},
      {"negative unicode", "{\\rtf1 \\u-3913 ?x}", {"P \uf0b7x"}},
      {"uc2 skips two", "{\\rtf1\\uc2 \\u233 abc}", {"P \u00e9c"}},
      {"a brace ends the fallback", "{\\rtf1 {\\u233}x}", {"P \u00e9x"}},
      {"surrogate pair is one character", "{\\rtf1 a\\u-10179?\\u-8704?b}", {"P a\U0001F600b"}},
      {"surrogate pair without fallbacks", "{\\rtf1\\uc0 a\\u55357\\u56832 b}", {"P a\U0001F600b"}},
      {"lone high half", "{\\rtf1 a\\u55357?b}", {"P ab"}},
      {"high half before another word", "{\\rtf1 a\\u55357?\\u233?b}", {"P a\u00e9b"}},
      {"lone low half", "{\\rtf1 a\\u56832?b}", {"P ab"}},
      {"above the last code point", "{\\rtf1 a\\u1114112?b}", {"P ab"}},
      {"symbols", "{\\rtf1 \\{a\\}\\\\b\\~c\\_d}", {"P {a}\\b\u00a0c-d"}},
      {"named characters",
       "{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\zwj\\zwnj}",
       {"P \u2014\u2013\u2022\u2018\u2019\u201c\u201d\u200d\u200c"}},
      {"spaces", "{\\rtf1 a\\enspace b\\emspace c\\qmspace d}", {"P a b c d"}},
      {"tab and line", "{\\rtf1 a\\tab b\\line c}", {"P a\tb\nc"}},
      {"line breaks in the file are ignored", "{\\rtf1 ab\r\ncd}", {"P abcd"}},
      {"backslash before a line break", "{\\rtf1 one\\\ntwo}", {"P onetwo"}},
      {"unmatched closing brace", "{\\rtf1 a}}b}", {"P ab"}},
      {"unclosed groups at the end", "{\\rtf1 {\\b a {b", {"P **a b**"}},
      {"backslash at the very end", "{\\rtf1 a\\", {"P a"}},
      {"overlong control word", "{\\rtf1 a\\abcdefghijklmnopqrs b}", {"P ab"}},
      {"unknown words keep their parameter out", "{\\rtf1 \\fs24 a\\cf-2 b}", {"P ab"}},
  });
}

TEST(RtfTokenizer, ParametersAndDelimiters) {
  // One space after a control word belongs to the word and a second one is text. After \tab that
  // second space is kept, while after \par it starts a new paragraph and is trimmed. A parameter
  // too large to hold counts as not given, so \b with twenty digits turns bold on just as a bare
  // \b does. A hyphen without digits is used up with the word.
  run_cases({
      {"par and one space", "{\\rtf1 a\\par b}", {"P a", "P b"}},
      {"par and two spaces", "{\\rtf1 a\\par  b}", {"P a", "P b"}},
      {"two spaces keep one as text", "{\\rtf1 {\\b a}\\tab  b}", {"P **a**\t b"}},
      {"b0 off", "{\\rtf1 \\b x\\b0 y}", {"P **x**y"}},
      {"b1 on", "{\\rtf1 \\b1 x}", {"P **x**"}},
      {"lone hyphen is consumed and bold is on", "{\\rtf1 \\b-x}", {"P **x**"}},
      {"overflowing parameter is absent", "{\\rtf1 \\b99999999999999999999 x}", {"P **x**"}},
  });
}

TEST(RtfDestinations, SkippedGroupsDropTheirText) {
  // Skipping concerns text, not state. A \shptxt inside a skipped shape turns reading on again,
  // and a code page set inside a skipped group still holds after its closing brace, so the later
  // \'e0 is the Cyrillic letter. A footnote in mid-sentence leaves no gap: "Body" and "." join.
  run_cases({
      {"generator", "{\\rtf1{\\*\\generator Riched20;}Body}", {"P Body"}},
      {"tables of the header",
       "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\info{\\title T}}Body}",
       {"P Body"}},
      {"header and footer", "{\\rtf1{\\header Head}{\\footer Foot}Body}", {"P Body"}},
      {"footnote", "{\\rtf1 Body{\\footnote Note}.}", {"P Body."}},
      {"shape text inside a skipped shape", "{\\rtf1{\\*\\shpinst{\\shptxt Boxed words}}}", {"P Boxed words"}},
      {"list tables", "{\\rtf1{\\*\\listtable{\\list{\\listlevel x}}}{\\listoverridetable y}z}", {"P z"}},
      {"fallback picture", "{\\rtf1 a{\\nonshppict{\\pict\\wmetafile8 0102}}b}", {"P ab"}},
      {"control words still act inside", "{\\rtf1{\\*\\x \\ansicpg1251}\\'e0}", {"P \u0430"}},
  });
}

TEST(RtfPictures, BinaryDataIsPassedOverWithItsBraces) {
  // After \bin4 and its one space, exactly four bytes are passed over, here }}{{. If they were
  // read as braces, the picture group would end early and its remaining " b" would show up as
  // text. A length beyond the end of the input stops at the end and keeps what was read before,
  // even though 4000000000 does not fit a signed 32-bit number.
  run_cases({
      {"binary braces", "{\\rtf1 a{\\pict\\pngblip\\bin4 }}{{ b}c}", {"P ac"}},
      {"hex picture", "{\\rtf1 a{\\pict\\pngblip 89504e47}b}", {"P ab"}},
      {"binary length past the end", "{\\rtf1 a{\\pict\\bin4000000000 xyz", {"P a"}},
      {"binary length at the very end", "{\\rtf1 a{\\pict\\bin4000000000", {"P a"}},
  });
}

TEST(RtfParagraphs, EmphasisAndHeadings) {
  // Maps style numbers to names for the cases below. Styles 3 and 4 are near misses: "heading 10"
  // has too high a number and "heading 1,h1" carries an alias, and neither may make a heading.
  // Style 2 differs in its capital letter and must still count.
  const std::string sheet =
      "{\\stylesheet{\\s0 Normal;}{\\s1 heading 1;}{\\s2 Heading 2;}{\\s3 heading 10;}{\\s4 heading 1,h1;}"
      "{\\s5 Title;}{\\s6 subtitle;}{\\s7\\sbasedon0 heading 7;}}";
  // Title takes level 1, so "heading n" becomes level n + 1, with 6 as the ceiling: heading 1
  // gives H2 and heading 7 gives H6. Outline levels start at 0 and take two more, so 0 gives H2
  // and 7 is capped at H6; they win over the style, which would have made "Part" an H3. Emphasis
  // marks are moved inside the blanks: "{\b Bold }plain" gives "**Bold** plain", and a run of
  // blanks gets no marks. Strikethrough goes outermost.
  run_cases({
      {"bold word then plain", "{\\rtf1 {\\b Bold} plain}", {"P **Bold** plain"}},
      {"space inside the bold group", "{\\rtf1 {\\b Bold }plain}", {"P **Bold** plain"}},
      {"spaces only are not wrapped", "{\\rtf1 a{\\b   }b}", {"P a  b"}},
      {"bold italic", "{\\rtf1 {\\b\\i x}}", {"P ***x***"}},
      {"bold struck", "{\\rtf1 {\\b\\strike x}}", {"P ~~**x**~~"}},
      {"plain resets", "{\\rtf1 \\b\\i x\\plain y}", {"P ***x***y"}},
      {"blank paragraph", "{\\rtf1 \\par    \\par}", {}},
      {"style heading", "{\\rtf1" + sheet + "\\pard\\s1 Intro\\par}", {"H2 Intro"}},
      {"capital Heading", "{\\rtf1" + sheet + "\\pard\\s2 Part\\par}", {"H3 Part"}},
      {"heading 10 is not one", "{\\rtf1" + sheet + "\\pard\\s3 No\\par}", {"P No"}},
      {"alias is not one", "{\\rtf1" + sheet + "\\pard\\s4 No\\par}", {"P No"}},
      {"title", "{\\rtf1" + sheet + "\\pard\\s5 Doc\\par}", {"H1 Doc"}},
      {"subtitle", "{\\rtf1" + sheet + "\\pard\\s6 Sub\\par}", {"H2 Sub"}},
      {"deep heading", "{\\rtf1" + sheet + "\\pard\\s7 Deep\\par}", {"H6 Deep"}},
      {"outline level wins", "{\\rtf1" + sheet + "\\pard\\s2\\outlinelevel0 Top\\par}", {"H2 Top"}},
      {"outline level 4 and above", "{\\rtf1\\pard\\outlinelevel7 Low\\par}", {"H6 Low"}},
      {"bold heading keeps markers", "{\\rtf1" + sheet + "\\pard\\s1\\b Intro\\par}", {"H2 **Intro**"}},
      {"pard ends the style", "{\\rtf1" + sheet + "\\pard\\s1 A\\par\\pard B\\par}", {"H2 A", "P B"}},
      {"paragraph properties are group scoped", "{\\rtf1" + sheet + "{\\s1 A\\par}B\\par}", {"H2 A", "P B"}},
      {"page break", "{\\rtf1 one\\par\\page two}", {"P one", "PB", "P two"}},
  });
}

TEST(RtfLists, MarkersAndContinuity) {
  // A new list starts when the list id changes, when numbers give way to bullets, or when a
  // paragraph or table stands between; an empty paragraph does not break it. Levels count from the
  // first item: \ilvl1, \ilvl2 and \ilvl0 give 0, 1 and 0, since an item above the first does not
  // go below zero. A dotted number such as 1.2. is no marker and is put back in front of the
  // item's text.
  run_cases({
      {"numbered items",
       "{\\rtf1\\pard\\ls1{\\listtext 1.\\tab}One\\par{\\listtext 2.\\tab}Two\\par}",
       {"L1.0+ One", "L2.0 Two"}},
      {"bullet", "{\\rtf1\\pard\\ls1{\\listtext \\'b7\\tab}Dot\\par}", {"L-0+ Dot"}},
      {"dotted number", "{\\rtf1{\\listtext 1.2.\\tab}Sub\\par}", {"L-0+ 1.2. Sub"}},
      {"new list id", "{\\rtf1\\ls1{\\listtext 1.}A\\par\\ls2{\\listtext 1.}B\\par}", {"L1.0+ A", "L1.0+ B"}},
      {"ordered then unordered at top level",
       "{\\rtf1{\\pntext 1)}A\\par{\\pntext \\'b7}B\\par}",
       {"L1.0+ A", "L-0+ B"}},
      {"empty paragraph keeps the list",
       "{\\rtf1\\ls1{\\listtext 1.}A\\par\\par\\ls1{\\listtext 2.}B\\par}",
       {"L1.0+ A", "L2.0 B"}},
      {"levels nest from the first item",
       "{\\rtf1\\ls1\\ilvl1{\\listtext 1.}A\\par\\ls1\\ilvl2{\\listtext 1.}B\\par\\ls1\\ilvl0{\\listtext 2.}C\\par}",
       {"L1.0+ A", "L1.1 B", "L2.0 C"}},
      {"paragraph ends the list",
       "{\\rtf1\\ls1{\\listtext 1.}A\\par Plain\\par\\ls1{\\listtext 2.}B\\par}",
       {"L1.0+ A", "P Plain", "L2.0+ B"}},
  });
}

TEST(RtfLists, MarkerText) {
  struct M {
    const char* text;
    std::string marker;
    bool ordered;
    // Set only for numbers of several parts, rewritten to end in a point, so both "1.2" and "1.2)"
    // give "1.2.". Such input is not ordered and has no marker.
    std::optional<std::string> dotted;
  };
  // A single decimal number is ordered and always comes out as digits and a point: " 3 " gives
  // "3." and "+7" gives "7.". Letters, roman numerals, bullets, doubled points and empty text give
  // no marker and no dotted number, rather than an error.
  for (const M& m : std::vector<M>{{"3)", "3.", true, {}},
                                   {"3.", "3.", true, {}},
                                   {" 3 ", "3.", true, {}},
                                   {"+7", "7.", true, {}},
                                   {"1.2", "", false, "1.2."},
                                   {"1.2)", "", false, "1.2."},
                                   {"1..2", "", false, {}},
                                   {"a)", "", false, {}},
                                   {"iv.", "", false, {}},
                                   {"\u2022", "", false, {}},
                                   {"..", "", false, {}},
                                   {"", "", false, {}}}) {
    rtf::ListMarker got = rtf::parse_list_marker(m.text);
    EXPECT_EQ(got.text, m.marker) << m.text;
    EXPECT_EQ(got.ordered, m.ordered) << m.text;
    EXPECT_EQ(got.dotted, m.dotted) << m.text;
  }
}

TEST(RtfTables, RowsCellsAndMerges) {
  // Defines a row of two columns by their right edges. The cases repeat it before each row because
  // a row brings its own definition.
  const std::string two = "\\trowd\\cellx1000\\cellx2000";
  // Columns come from the edges of the rows taken together. With edges at 1000, 2000 and 3000 in
  // the first row, a second row whose first cell ends at 2000 covers two columns, and its text is
  // repeated: X|X|Y. Merged cells are filled in the same way, from above or from the left, but a
  // cell with text of its own keeps it. A row with more cells than edges widens the table, and the
  // shorter row is padded with an empty cell.
  run_cases({
      {"two rows then a paragraph",
       "{\\rtf1" + two + "\\intbl A\\cell B\\cell\\row" + two + "\\intbl C\\cell D\\cell\\row\\pard After\\par}",
       {"T A|B/C|D", "P After"}},
      {"a wider cell spans the grid",
       "{\\rtf1\\trowd\\cellx1000\\cellx2000\\cellx3000\\intbl a\\cell b\\cell c\\cell\\row"
       "\\trowd\\cellx2000\\cellx3000\\intbl X\\cell Y\\cell\\row}",
       {"T a|b|c/X|X|Y"}},
      {"vertical merge fills the empty cell",
       "{\\rtf1" + two + "\\intbl A\\cell B\\cell\\row\\trowd\\clvmrg\\cellx1000\\cellx2000\\intbl\\cell C\\cell\\row}",
       {"T A|B/A|C"}},
      {"vertical merge keeps a filled cell",
       "{\\rtf1" + two +
           "\\intbl A\\cell B\\cell\\row\\trowd\\clvmrg\\cellx1000\\cellx2000\\intbl Z\\cell C\\cell\\row}",
       {"T A|B/Z|C"}},
      {"horizontal merge repeats the left cell",
       "{\\rtf1\\trowd\\cellx1000\\clmrg\\cellx2000\\intbl A\\cell\\cell\\row}",
       {"T A|A"}},
      {"more cells than definitions pad the others",
       "{\\rtf1" + two + "\\intbl A\\cell B\\cell\\row" + two + "\\intbl a\\cell b\\cell c\\cell\\row}",
       {"T A|B|/a|b|c"}},
      {"text after the last cell",
       "{\\rtf1" + two + "\\intbl A\\cell B\\cell\\row tail\\pard\\par}",
       {"T A|B", "P tail"}},
      {"table at the end of the file", "{\\rtf1" + two + "\\intbl A\\cell B\\cell\\row}", {"T A|B"}},
      {"page right after a table",
       "{\\rtf1" + two + "\\intbl A\\cell B\\cell\\row\\pard\\page x}",
       {"T A|B", "PB", "P x"}},
      {"par inside a cell", "{\\rtf1" + two + "\\intbl A\\par a\\cell {\\b B}\\cell\\row}", {"T A\na|**B**"}},
      {"cell without intbl", "{\\rtf1 a\\cell b\\cell\\row}", {"T a|b"}},
      {"table between list items ends the list",
       "{\\rtf1\\ls1{\\listtext 1.}A\\par" + two + "\\intbl x\\cell y\\cell\\row\\pard\\ls1{\\listtext 2.}B\\par}",
       {"L1.0+ A", "T x|y", "L2.0+ B"}},
  });
}

TEST(RtfFields, ResultsAndLinks) {
  const std::string link = "{\\field{\\*\\fldinst HYPERLINK \"docs/my file.html\"}{\\fldrslt Word}}";
  // A target's space becomes %20 so that the Markdown link stays whole. Inside a table cell the
  // link is left out and its text kept; the same happens for a bookmark and for a data: address.
  // The result is flattened: \par turns into a space and bold is lost. The code page of the
  // surrounding document still applies to bytes in the result.
  run_cases({
      {"hyperlink", "{\\rtf1 See " + link + ".}", {"P See [Word](docs/my%20file.html)."}},
      {"hyperlink in a table", "{\\rtf1\\trowd\\cellx1000\\intbl " + link + "\\cell\\row}", {"T Word"}},
      {"bookmark link", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \\\\l \"top\"}{\\fldrslt Up}}}", {"P Up"}},
      {"data scheme", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"data:text/html,x\"}{\\fldrslt D}}}", {"P D"}},
      {"page field", "{\\rtf1 Page {\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}}", {"P Page 3"}},
      {"page field in a header", "{\\rtf1{\\header {\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}}Body}", {"P Body"}},
      {"result over two paragraphs", "{\\rtf1 {\\field{\\*\\fldinst X}{\\fldrslt one\\par two}}}", {"P one two"}},
      {"bold result loses emphasis", "{\\rtf1 {\\field{\\*\\fldinst X}{\\fldrslt {\\b B}}}}", {"P B"}},
      {"instruction only", "{\\rtf1 a{\\field{\\*\\fldinst TOC \\\\o}}b}", {"P ab"}},
      {"escaped byte in the result", "{\\rtf1 {\\field{\\*\\fldinst X}{\\fldrslt caf\\'e9}}}", {"P caf\u00e9"}},
      {"code page reaches the result",
       "{\\rtf1\\ansicpg1251 {\\field{\\*\\fldinst X}{\\fldrslt \\'e0}}}",
       {"P \u0430"}},
      {"unquoted target",
       "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK http://a.example/x \\\\o \"tip\"}{\\fldrslt A}}}",
       {"P [A](http://a.example/x)"}},
  });
  // A missing target and an empty quoted one both count as no target, so no link with an empty
  // address can come of them.
  EXPECT_EQ(rtf::hyperlink_target("{\\*\\fldinst HYPERLINK}"), std::nullopt);
  EXPECT_EQ(rtf::hyperlink_target("{\\*\\fldinst  HYPERLINK \"\"}"), std::nullopt);
  // The raw text between the destination word and the brace that closes its group. The nested {\b
  // b} and the escaped \} must not end it, and the d after the group is left out. The leading
  // space stays, for the reader to treat as the delimiter.
  EXPECT_EQ(rtf::destination_text("{\\fldrslt a{\\b b}\\}c}d", "fldrslt"), " a{\\b b}\\}c");
}

TEST(RtfNotes, ReferenceMarksAreNumberedAndNoteTextIsLeftOut) {
  // Builds a reference mark followed by the note's own group, which repeats \chftn inside. That
  // inner mark must neither print nor count, or two notes would not be numbered 1 and 2. The alt
  // word that makes it an endnote comes after the outer mark, so the reader has to know the kind
  // before it can print the number.
  auto note = [](const std::string& alt, const std::string& text) {
    return "{\\super\\chftn{\\*\\footnote" + alt + " \\chftn\\pard " + text + "}}";
  };
  const std::string foot = note("", "A tachyon.");
  const std::string end = note("\\ftnalt", "Fin.");
  // Footnotes and endnotes each have a counter, a style and a start value. Lower letters starting
  // at 3 give c, upper roman starting at 4 gives IV, and upper letters starting at 28 give AB,
  // since Z is 26 and AA is 27.
  run_cases({
      {"footnotes count from one", "{\\rtf1 Ouch" + foot + "." + foot + "\\par}", {"P Ouch1.2"}},
      {"endnotes in lower roman by default", "{\\rtf1 Ouch" + end + "." + end + "\\par}", {"P Ouchi.ii"}},
      {"the two kinds count apart", "{\\rtf1 a" + foot + " b" + end + " c" + foot + "\\par}", {"P a1 bi c2"}},
      {"numbering styles and starts",
       "{\\rtf1\\ftnnalc\\ftnstart3\\aftnnar\\aftnstart7 a" + foot + " b" + end + "\\par}",
       {"P ac b7"}},
      {"upper roman and letters",
       "{\\rtf1\\ftnnruc\\aftnnauc\\ftnstart4\\aftnstart28 a" + foot + " b" + end + "\\par}",
       {"P aIV bAB"}},
      {"a mark inside a skipped group gives nothing", "{\\rtf1 {\\header x\\chftn}Body\\par}", {"P Body"}},
  });
}

TEST(RtfHostile, DeeplyNestedFieldsKeepTheirText) {
  // Deep enough that a reader calling itself once or more per field would run out of stack.
  constexpr int kDepth = 100000;
  std::string rtf = "{\\rtf1 ";
  for (int i = 0; i < kDepth; ++i) rtf += "{\\field{\\*\\fldinst PAGE}{\\fldrslt w" + std::to_string(i) + " ";
  // Two braces per level, one for the result group and one for the field around it.
  for (int i = 0; i < kDepth; ++i) rtf += "}}";
  rtf += "}";
  Lines got = flat(rtf);
  ASSERT_EQ(got.size(), 1u);
  const std::string& text = got[0];
  // The first and last words are checked first because these failures print just 40 characters,
  // which shows quickly which end was lost.
  EXPECT_TRUE(text.starts_with("P w0 w1 w2 ")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with(" w" + std::to_string(kDepth - 1))) << text.substr(text.size() - 40);
  // Every word of every level, in order, once.
  std::string want = "P";
  for (int i = 0; i < kDepth; ++i) want += " w" + std::to_string(i);
  EXPECT_EQ(text, want);
}

// Equations nested in equations that give no formula: each level is read as text once, so the
// time stays linear in the input (a scan per level took minutes for 20,000 levels).
TEST(RtfHostile, NestedMathGroupsWithoutFormulas) {
  constexpr int kDepth = 20000;
  std::string open, closed;
  // The first body never closes its groups, so the end of the input has to close them; the second
  // adds one brace per level.
  for (int i = 0; i < kDepth; ++i) open += "{\\mmath w ";
  closed = open + std::string(kDepth, '}');
  for (const std::string& body : {open, closed}) {
    Lines got = flat("{\\rtf1 " + body + "}");
    ASSERT_EQ(got.size(), 1u);
    std::size_t words = 0;
    // Counts the words without comparing spacing. Fewer than kDepth means that a level was lost,
    // more means that one was read twice.
    for (std::size_t at = got[0].find('w'); at != std::string::npos; at = got[0].find('w', at + 1)) ++words;
    EXPECT_EQ(words, static_cast<std::size_t>(kDepth));
  }
  // A formula after a failed group is still read.
  EXPECT_EQ(flat("{\\rtf1 {\\mmath {\\mr a}}\\par{\\mmath{\\moMath{\\mr b}}} x\\par}"), (Lines{"P a", "P $b$  x"}));
}

TEST(RtfHostile, DeepGroupsAndLongBinaryLengths) {
  std::string deep = "{\\rtf1 ";
  // The groups hold nothing but further groups, so the nesting alone must neither fail nor change
  // the one word in the middle.
  deep += std::string(200000, '{') + "deep" + std::string(200000, '}') + "}";
  EXPECT_EQ(flat(deep), Lines{"P deep"});
  EXPECT_EQ(flat("{\\rtf1 text\\bin4000000000"), Lines{"P text"});
  // A negative length must not move the reading position backwards. The x belongs to the picture
  // group and stays out of the text.
  EXPECT_EQ(flat("{\\rtf1 text{\\pict\\bin-5 x}}"), Lines{"P text"});
}

}  // namespace
