// Runs of the item tree (formatting, revisions, merging), cell texts, the formatted values of
// flat list items, and drawings the renderer cannot draw: small packages, both forms checked.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support.h"

namespace {

using namespace vellith;
using dtest::p;
using dtest::Parts;

// Wraps one text as a run. The text and the formatting go in as raw XML, so a caller may pass
// markup but must escape characters such as "&" itself. xml:space="preserve" matters because many
// cases begin or end a run with a space, for example r(" plain"), and check that it survives.
std::string r(const std::string& text, const std::string& rpr = {}) {
  return "<w:r>" + (rpr.empty() ? std::string() : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r>";
}

// The text items of the tree, one line each: the text with b, i, u, s, ^ or _ for its
// formatting and +/- (author) for a revision.
std::string runs_of(const VellithDocument& d) {
  std::string out;
  // Without a tree the result is d.name, so a failed conversion shows up as a readable mismatch
  // instead of a read through an empty optional.
  if (!d.tree) return d.name;
  for (const auto& n : d.tree->nodes) {
    const auto* t = std::get_if<item::Text>(&n.item);
    // Items marked removed stay in the node array, so they have to be skipped here. List items and
    // headings are left out even though they are held as item::Text too.
    if (n.removed || !t || t->label == "list_item" || t->label == "section_header") continue;
    std::string marks;
    if (t->formatting) {
      if (t->formatting->bold) marks += 'b';
      if (t->formatting->italic) marks += 'i';
      if (t->formatting->underline) marks += 'u';
      if (t->formatting->strikethrough) marks += 's';
      if (t->formatting->script == ScriptPosition::Super) marks += '^';
      if (t->formatting->script == ScriptPosition::Sub) marks += '_';
    }
    // Kind 0 prints "+" and any other kind "-". A revision without an author leaves the bare sign.
    if (n.revision) marks += (n.revision->kind == 0 ? "+" : "-") + n.revision->author.value_or("");
    if (t->hyperlink) marks += "@" + *t->hyperlink;
    // The brackets show spaces at the ends of a text and the bar closes each item, so "[a]|[b]|"
    // and "[ab]|" tell two runs apart from one merged run.
    out += fmt::format("[{}]{}|", t->text, marks);
  }
  return out;
}

// Paragraph counterpart of r(): the properties are written before the runs, and an empty ppr
// leaves the w:pPr element out altogether.
std::string para(const std::string& runs, const std::string& ppr = {}) {
  return "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}

// Child sets no formatting of its own, so a bold result under it can only come through basedOn
// from Strong.
const std::string kBoldStyles =
    "<w:style w:type=\"paragraph\" w:styleId=\"Strong\"><w:rPr><w:b/></w:rPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Child\"><w:basedOn w:val=\"Strong\"/></w:style>";

std::string long_chain() {
  // Eleven styles, only the last of the chain (the eleventh) bold.
  std::string s = "<w:style w:type=\"paragraph\" w:styleId=\"S10\"><w:rPr><w:b/></w:rPr></w:style>";
  // Links S0 to S1, S1 to S2 and so on up to S9 to S10. A paragraph in S0 would have to follow ten
  // links to reach the bold style, and the case built on it expects plain text.
  for (int k = 0; k < 10; ++k)
    s += fmt::format("<w:style w:type=\"paragraph\" w:styleId=\"S{}\"><w:basedOn w:val=\"S{}\"/></w:style>", k, k + 1);
  return s;
}

TEST(DocxTreeRuns, FormattingOfRuns) {
  struct Case {
    std::string name, body, styles, expect;
  };
  // Bold adds up over the levels: w:val="0" on the run does not cancel bold that comes from the
  // paragraph style or the paragraph mark, so both of those cases still expect "b". With no such
  // source the run stays plain. For underline the value "none" means off, while a missing value
  // means on.
  const std::vector<Case> cases = {
      {"off in the run", para(r("x", "<w:b w:val=\"0\"/>")), "", "[x]|"},
      {"off in the run, bold style", para(r("x", "<w:b w:val=\"0\"/>"), "<w:pStyle w:val=\"Strong\"/>"), kBoldStyles,
       "[x]b|"},
      {"bold through the parent style", para(r("x"), "<w:pStyle w:val=\"Child\"/>"), kBoldStyles, "[x]b|"},
      {"bold paragraph mark", para(r("x", "<w:b w:val=\"0\"/>"), "<w:rPr><w:b/></w:rPr>"), "", "[x]b|"},
      {"paragraph mark off", para(r("x"), "<w:rPr><w:b w:val=\"off\"/></w:rPr>"), "", "[x]|"},
      {"chain past ten styles", para(r("x"), "<w:pStyle w:val=\"S0\"/>"), long_chain(), "[x]|"},
      {"underline none", para(r("x", "<w:u w:val=\"none\"/>")), "", "[x]|"},
      {"underline without value", para(r("x", "<w:u/>")), "", "[x]u|"},
      {"underline double", para(r("x", "<w:u w:val=\"double\"/>")), "", "[x]u|"},
      {"baseline", para(r("x", "<w:vertAlign w:val=\"baseline\"/>")), "", "[x]|"},
      {"superscript", para(r("x", "<w:vertAlign w:val=\"superscript\"/>")), "", "[x]^|"},
      // A run of spaces between two bold runs joins the first, so the two become one.
      {"space between bold runs", para(r("a", "<w:b/>") + r(" ") + r("b", "<w:b/>")), "", "[a b]b|"},
      {"white space only", para(r("  ") + r("\t")), "", "[]|"},
      {"page break adds nothing", para("<w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:t>b</w:t></w:r>"), "", "[ab]|"},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.body = c.body;
    parts.styles = c.styles;
    // The case name is streamed because every case fails at this same line.
    EXPECT_EQ(runs_of(dtest::convert(parts)), c.expect) << c.name;
  }
}

// A link is one run with the formatting of its first run, whatever its pieces say; a content
// control is one run of its text, formatted as its first run. Neither merges with its
// neighbours into a longer run.
TEST(DocxTreeRuns, LinksAndContentControlsAreOneRunEach) {
  // The id rL has to match the relationship set up in the loop below, since the link's address is
  // stored there and not in the body.
  auto link = [](const std::string& runs) { return "<w:hyperlink r:id=\"rL\">" + runs + "</w:hyperlink>"; };
  // The runs may be empty, which gives a control with no content; one case relies on that.
  auto control = [](const std::string& runs) {
    return "<w:sdt><w:sdtPr><w:alias w:val=\"Name\"/></w:sdtPr><w:sdtContent>" + runs + "</w:sdtContent></w:sdt>";
  };
  // The suffix runs_of() writes for a linked run: "@" and the address.
  const std::string to = "@https://example.org/x";
  struct Case {
    std::string name, body, tree, flat;
  };
  // Tree and flat text differ on purpose. For the control over an italic "one" and a bold " two",
  // the tree has the single run "[one two]i", while the flat text keeps the formatting of each
  // piece: "*one* **two**".
  const std::vector<Case> cases = {
      {"a link over a bold and a plain run", para(r("see ") + link(r("bold", "<w:b/>") + r(" plain"))),
       "[see ]|[bold plain]b" + to + "|", "see [**bold plain**](https://example.org/x)"},
      {"an empty first run still gives the formatting in the tree",
       para(link(r("", "<w:i/>") + r("x") + r("y", "<w:b/>"))), "[xy]i" + to + "|", "[xy](https://example.org/x)"},
      {"two links to one target stay two runs", para(link(r("a")) + link(r("b"))), "[a]" + to + "|[b]" + to + "|",
       "[a](https://example.org/x)[b](https://example.org/x)"},
      // The flat path drops a link of white space; the tree keeps it as a run of its own.
      {"a link of white space", para(r("a") + link(r(" ")) + r("b")), "[a]|[ ]" + to + "|[b]|", "ab"},
      {"a content control over two runs", para(r("x ") + control(r("one", "<w:i/>") + r(" two", "<w:b/>"))),
       "[x ]|[one two]i|", "x *one* **two**"},
      {"an empty content control adds nothing", para(r("a") + control("") + r("b")), "[ab]|", "ab"},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.rels = {{"rL", "hyperlink", "https://example.org/x", "external"}};
    parts.body = c.body;
    auto d = dtest::convert(parts);
    EXPECT_EQ(runs_of(d), c.tree) << c.name;
    // The blocks are joined without a separator. Each body here is one paragraph, so the result is
    // that paragraph's Markdown, whichever of the two paragraph types holds it.
    std::string flat;
    for (const auto& n : d.nodes) {
      if (const auto* t = n.get<node::Paragraph>()) flat += t->text;
      if (const auto* t = n.get<node::StyledParagraph>()) flat += t->text;
    }
    EXPECT_EQ(flat, c.flat) << c.name;
  }
}

TEST(DocxTreeRuns, RevisionsByMode) {
  // The deleted text begins with a space of its own. After "keep " that yields two spaces when the
  // deletion is restored, hence "[keep  old]" for mode 1.
  const std::string body = para(r("keep ") + "<w:ins w:author=\"Ann\" w:date=\"2024-01-02T03:04:05Z\">" + r("new") +
                                "</w:ins><w:del w:author=\"Bob\"><w:r><w:delText> old</w:delText></w:r></w:del>");
  struct Case {
    uint8_t mode;
    std::string expect;
  };
  // Modes 0 and 255 expect the same result: the insertion is ordinary text, merged with the run
  // before it, and the deletion is gone.
  const std::vector<Case> cases = {
      {0, "[keep new]|"},
      {255, "[keep new]|"},
      // Rejected: the deleted text is plain text again, with no revision on it.
      {1, "[keep  old]|"},
      // All: both stay, each marked, and neither merges with the plain run before it.
      {2, "[keep ]|[new]+Ann|[ old]-Bob|"},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.body = body;
    DocxOptions o;
    o.track_changes = c.mode;
    EXPECT_EQ(runs_of(dtest::convert(parts, o)), c.expect) << int(c.mode);
  }
  // On the flat path every revision kept means deleted text struck through.
  Parts parts;
  parts.body = body;
  DocxOptions o;
  o.track_changes = 2;
  auto d = dtest::convert(parts, o);
  ASSERT_FALSE(d.nodes.empty());
  std::string text;
  for (const auto& n : d.nodes) {
    if (const auto* t = n.get<node::Paragraph>()) text += t->text;
    if (const auto* t = n.get<node::StyledParagraph>()) text += t->text;
  }
  // The source text is " old", so finding "~~old~~" also proves that the leading space stands
  // outside the tildes. Markdown does not read "~~ old~~" as struck text.
  EXPECT_NE(text.find("~~old~~"), std::string::npos) << text;
}

TEST(DocxTreeRuns, CellTextsFollowTheModeAndCarryFormulas) {
  const std::string math = "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>";
  auto cell = [](const std::string& inner) { return "<w:tc>" + inner + "</w:tc>"; };
  // The first cell carries an insertion and a deletion without authors, the second a formula after
  // text. The second row holds plain cells, one of them starting with a space.
  const std::string body =
      "<w:tbl><w:tr>" +
      cell(para(r("a") + "<w:ins>" + r("b") + "</w:ins><w:del>" + "<w:r><w:delText>c</w:delText></w:r></w:del>")) +
      cell(para(r("n ") + math)) + "</w:tr><w:tr>" + cell(p(" lead")) + cell(p("z")) + "</w:tr></w:tbl>";
  struct Case {
    uint8_t mode;
    std::string first;
  };
  // In mode 2 both revisions appear in the cell as bare text, "abc", with no sign of which part
  // was inserted or deleted.
  for (const auto& c : std::vector<Case>{{0, "ab"}, {1, "ac"}, {2, "abc"}}) {
    Parts parts;
    parts.body = body;
    DocxOptions o;
    o.track_changes = c.mode;
    auto d = dtest::convert(parts, o);
    ASSERT_TRUE(d.tree);
    const item::Table* t = nullptr;
    for (const auto& n : d.tree->nodes)
      if (const auto* x = std::get_if<item::Table>(&n.item)) t = x;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->table.rows[0][0], c.first) << int(c.mode);
    // The formula is written between dollar signs within the cell text, and the mode has no
    // influence on it.
    EXPECT_EQ(t->table.rows[0][1], "n $x$");
    EXPECT_EQ(t->table.rows[1][0], " lead");  // the paragraph text as written
  }
}

// Prints one line per list item: its text, then in braces the formatted value if the item has one.
// Blocks that are not list items are ignored, so separators between lists do not show.
std::string items_of(const std::vector<DocNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    const auto* li = n.get<node::ListItem>();
    if (!li) continue;
    out += li->text;
    if (li->formatted) {
      // The doubled brace is fmt's escape for a literal "{". A formatted value without a marker
      // prints "-" between the bars.
      out += fmt::format(" {{{} |{}| spans", li->formatted->text, li->formatted->marker_text.value_or("-"));
      // Each span is preceded by a space and followed by "$" for a formula and "~" for struck
      // text. Other formatting of a span is not printed.
      for (const auto& s : li->formatted->spans)
        out += fmt::format(" {}{}{}", s.text, s.formula ? "$" : "", s.strikethrough ? "~" : "");
      out += li->formatted->inline_group ? " group}" : "}";
    }
    out += "\n";
  }
  return out;
}

TEST(DocxFlatLists, FormattedValuesOfItems) {
  // Writes an abstract numbering and a w:num under the same id, so item(3, ...) below uses the
  // definition made by level(3, ...).
  auto level = [](int id, const std::string& format, const std::string& text) {
    return fmt::format(
        "<w:abstractNum w:abstractNumId=\"{0}\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"{1}\"/>"
        "<w:lvlText w:val=\"{2}\"/></w:lvl></w:abstractNum><w:num w:numId=\"{0}\"><w:abstractNumId w:val=\"{0}\"/>"
        "</w:num>",
        id, format, text);
  };
  // 1 decimal "1.", 2 letters "a)", 3 a bullet, 4 a level text without placeholders (its
  // marker is the outline of the counters, "1.").
  std::string numbering = level(1, "decimal", "%1.") + level(2, "lowerLetter", "%1)") +
                          level(3, "bullet", "\xE2\x80\xA2") + level(4, "decimal", "*");
  auto item = [](int num, const std::string& runs) {
    return para(runs, fmt::format("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"{}\"/></w:numPr>", num));
  };
  Parts parts;
  parts.numbering = numbering;
  // Lists of different numbering are kept apart by a text block, while the last three bullets
  // follow one another directly.
  parts.body = item(1, r("plain")) + p("-") + item(2, r("lettered")) + p("-") + item(4, r("starred")) + p("-") +
               item(3, r("bold", "<w:b/>")) + item(3, r("struck", "<w:strike/>") + r(" tail")) +
               item(3, r("area ") + "<m:oMath><m:r><m:t>r</m:t></m:r></m:oMath>");
  // Only some items have a formatted value. The marker "a)" is put in front of the item's text,
  // and the value keeps "lettered" and the marker separately. A wholly bold item has none, but one
  // struck only in part has two spans. The two spaces in "struck~  tail" are the printed separator
  // and the space that belongs to " tail".
  EXPECT_EQ(items_of(dtest::convert(parts).nodes),
            "plain\n"
            "a) lettered {lettered |a)| spans group}\n"
            "starred\n"
            "**bold**\n"
            "~~struck~~ tail {~~struck~~ tail |-| spans struck~  tail}\n"
            "area $r$ {area $r$ |-| spans area  r$}\n");
}

TEST(DocxPictures, ADrawingThatCannotBeDrawnIsAPictureWithoutImage) {
  Parts parts;
  parts.body = para(
      "<w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/><wp:docPr id=\"1\" name=\"x\"/>"
      "<a:graphic><a:graphicData uri=\"urn:unknown\"/></a:graphic></wp:inline></w:drawing></w:r>");
  auto d = dtest::convert(parts);
  EXPECT_NE(dtest::outline(d).find("picture"), std::string::npos) << dtest::outline(d);
  // Without this flag the test would pass when the flat list held no picture at all, because the
  // check inside the loop would never run.
  bool found = false;
  for (const auto& n : d.nodes)
    if (const auto* pic = n.get<node::Picture>()) {
      found = true;
      EXPECT_FALSE(pic->image.has_value());
    }
  EXPECT_TRUE(found);
}

}  // namespace
