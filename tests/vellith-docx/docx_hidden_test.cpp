// The hidden-text pass on part texts: the style table's resolved states, which runs go, which
// paragraphs are marked or removed; then the marked paragraphs in the invisible layer.
#include <gtest/gtest.h>

#include "support.h"
#include "vellith/backend/docx/hidden.h"

using namespace vellith;
using docx::HiddenStyleTable;
using dtest::convert;
using dtest::Parts;

namespace {

// The pass takes whole part texts, so both root elements built below declare the w prefix that
// their content uses.
const std::string kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string styles(const std::string& inner) { return "<w:styles " + kW + ">" + inner + "</w:styles>"; }

// The extra text is pasted into the start tag right after the id, so it must bring its own leading
// space, as " w:default" does below.
std::string style(const std::string& type, const std::string& id, const std::string& inner,
                  const std::string& extra = {}) {
  return "<w:style w:type=\"" + type + "\" w:styleId=\"" + id + "\"" + extra + ">" + inner + "</w:style>";
}

// A vanish element without a value means hidden. This constant includes the run properties element
// because styles need it; the run helper below adds that element itself and takes only what goes
// inside.
const std::string kVanish = "<w:rPr><w:vanish/></w:rPr>";

// Wraps both the input and the expected text, so comparisons cover the whole part.
std::string body(const std::string& inner) {
  return "<w:document " + kW + "><w:body>" + inner + "</w:body></w:document>";
}

std::string r(const std::string& text, const std::string& rpr = {}) {
  return "<w:r>" + (rpr.empty() ? std::string() : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t>" + text + "</w:t></w:r>";
}

// State 0 is visible, 1 is hidden and 2 is undecided, which is what a basedOn loop or a chain
// beyond the limit gives.
TEST(DocxHidden, StyleStatesFollowTheBasedOnChain) {
  std::string chain;
  // C1 is based on C2 and so on up to C11, the only one that sets vanish. With a limit of 10, C2
  // reaches it through ten styles (C2 to C11) and is hidden, while C1 would need eleven and stays
  // undecided.
  for (int k = 1; k <= 11; ++k)
    chain += style("character", "C" + std::to_string(k),
                   (k < 11 ? "<w:basedOn w:val=\"C" + std::to_string(k + 1) + "\"/>" : std::string()) +
                       (k == 11 ? kVanish : std::string()));
  // The two defaults are flagged with different spellings, "1" and "on", and both must count.
  std::string xml = styles(
      style("character", "Hid", kVanish) + style("character", "Child", "<w:basedOn w:val=\"Hid\"/>") +
      style("character", "Off", "<w:rPr><w:vanish w:val=\"false\"/></w:rPr>") +
      style("character", "LoopA", "<w:basedOn w:val=\"LoopB\"/>") +
      style("character", "LoopB", "<w:basedOn w:val=\"LoopA\"/>") + style("paragraph", "P", {}, " w:default=\"1\"") +
      style("character", "D", {}, " w:default=\"on\"") + style("table", "T", kVanish) + chain);
  HiddenStyleTable t = docx::build_hidden_style_table(xml, 10);
  EXPECT_TRUE(t.mentions_vanish);
  struct Case {
    const char* id;
    int state;
  } cases[] = {{"Hid", 1}, {"Child", 1}, {"Off", 0}, {"LoopA", 2}, {"LoopB", 2}, {"C1", 2}, {"C2", 1}, {"T", 1}};
  // The lookup throws if a style has no entry, so this also checks that each listed style was
  // recorded.
  for (const auto& c : cases) EXPECT_EQ(int(t.style_states.at(c.id)), c.state) << c.id;
  EXPECT_EQ(t.default_paragraph_style, std::optional<std::string>("P"));
  EXPECT_EQ(t.default_character_style, std::optional<std::string>("D"));
  // The table style has a resolved state, yet it belongs to neither set that runs and paragraphs
  // draw their styles from.
  EXPECT_FALSE(t.character_styles.count("T"));
  EXPECT_FALSE(t.paragraph_styles.count("T"));
  // With a limit of 0 even a style that sets vanish itself stays undecided. Text that can't be
  // parsed gives an empty table instead of an error.
  EXPECT_EQ(int(docx::build_hidden_style_table(xml, 0).style_states.at("Hid")), 2);
  EXPECT_TRUE(docx::build_hidden_style_table("<broken", 10).style_states.empty());
}

// A paragraph with some visible text loses its hidden runs. One whose text runs are all hidden
// keeps them and gets the marker attribute, or is dropped whole in notes and table cells. The
// run's own vanish value beats its style, and the value is case-sensitive: "false" shows the run,
// "False" hides it.
TEST(DocxHidden, RunsAndParagraphsInThePartText) {
  // One hidden style of each type, so a case can name the wrong type and show that it has no
  // effect.
  HiddenStyleTable t = docx::build_hidden_style_table(
      styles(style("character", "Secret", kVanish) + style("paragraph", "HidPara", kVanish)), 10);
  struct Case {
    const char* what;
    std::string in;
    // True drops fully hidden paragraphs instead of marking them, as for a note part. Paragraphs
    // in table cells are dropped even when this is false.
    bool remove;
    std::string want;  // the body's inner text after the pass
  } cases[] = {
      {"val false stays visible even under a hidden style",
       "<w:p>" + r("a", "<w:rStyle w:val=\"Secret\"/><w:vanish w:val=\"false\"/>") + "</w:p>", false,
       "<w:p>" + r("a", "<w:rStyle w:val=\"Secret\"/><w:vanish w:val=\"false\"/>") + "</w:p>"},
      {"val False (capital) hides", "<w:p>" + r("a") + r("b", "<w:vanish w:val=\"False\"/>") + "</w:p>", false,
       "<w:p>" + r("a") + "</w:p>"},
      {"an rStyle naming a paragraph style is not used",
       "<w:p>" + r("a") + r("b", "<w:rStyle w:val=\"HidPara\"/>") + "</w:p>", false,
       "<w:p>" + r("a") + r("b", "<w:rStyle w:val=\"HidPara\"/>") + "</w:p>"},
      {"all text runs hidden in the body: marked", "<w:p>" + r("x", "<w:vanish/>") + "</w:p>", false,
       "<w:p vellith-hidden=\"1\">" + r("x", "<w:vanish/>") + "</w:p>"},
      {"the same in a note part: removed", "<w:p>" + r("x", "<w:vanish/>") + "</w:p><w:p/>", true, "<w:p/>"},
      {"the same in a table cell: removed",
       "<w:tbl><w:tr><w:tc><w:p>" + r("x", "<w:vanish/>") + "</w:p><w:p/></w:tc></w:tr></w:tbl>", false,
       "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
      {"a paragraph style hides its runs", "<w:p><w:pPr><w:pStyle w:val=\"HidPara\"/></w:pPr>" + r("x") + "</w:p>",
       false, "<w:p vellith-hidden=\"1\"><w:pPr><w:pStyle w:val=\"HidPara\"/></w:pPr>" + r("x") + "</w:p>"},
      {"an equation keeps the paragraph; its hidden runs go",
       "<w:p xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">" + r("x", "<w:vanish/>") +
           "<m:oMath><m:r><m:t>y</m:t></m:r></m:oMath></w:p>",
       false,
       "<w:p xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">"
       "<m:oMath><m:r><m:t>y</m:t></m:r></m:oMath></w:p>"},
      {"a hidden run with a drawing stays, a hidden tab goes",
       "<w:p>" + r("v") +
           "<w:r><w:rPr><w:vanish/></w:rPr><w:drawing/></w:r><w:r><w:rPr><w:vanish/></w:rPr><w:tab/></w:r></w:p>",
       false, "<w:p>" + r("v") + "<w:r><w:rPr><w:vanish/></w:rPr><w:drawing/></w:r></w:p>"},
      {"a paragraph without text runs is never hidden as a whole",
       "<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:drawing/></w:r></w:p>", false,
       "<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:drawing/></w:r></w:p>"},
      {"a text box paragraph inside a hidden paragraph is left alone",
       "<w:p>" + r("h", "<w:vanish/>") + "<w:r><w:rPr><w:vanish/></w:rPr><w:t>t</w:t><w:pict><w:txbxContent><w:p>" +
           r("in", "<w:vanish/>") + "</w:p></w:txbxContent></w:pict></w:r></w:p>",
       false,
       "<w:p vellith-hidden=\"1\">" + r("h", "<w:vanish/>") +
           "<w:r><w:rPr><w:vanish/></w:rPr><w:t>t</w:t><w:pict><w:txbxContent><w:p>" + r("in", "<w:vanish/>") +
           "</w:p></w:txbxContent></w:pict></w:r></w:p>"},
  };
  // The comparison is exact to the byte, so the pass must leave everything it doesn't remove or
  // mark just as it was written.
  for (const auto& c : cases) {
    std::string out = docx::mark_hidden_paragraphs(body(c.in), t, c.remove);
    EXPECT_EQ(out, body(c.want)) << c.what;
  }
  // Nothing hidden anywhere: the text comes back as it was.
  HiddenStyleTable plain = docx::build_hidden_style_table(styles(style("paragraph", "P", {})), 10);
  std::string unchanged = body("<w:p>" + r("x") + "</w:p>");
  EXPECT_EQ(docx::mark_hidden_paragraphs(unchanged, plain, false), unchanged);
  // This text is not well formed, since its paragraph is never closed; the pass hands it back
  // unchanged.
  EXPECT_EQ(docx::mark_hidden_paragraphs("<w:p><w:vanish/>", plain, false), "<w:p><w:vanish/>");
}

// The same rules seen through a full conversion, where the marker on a paragraph ends up as the
// invisible layer.
TEST(DocxHidden, MarkedParagraphsGoToTheInvisibleLayer) {
  Parts parts;
  parts.styles = style("character", "Secret", kVanish);
  // The first paragraph hides one run directly and one through a style, leaving "seen " and "end"
  // to join as "seen end". The second has only hidden text, so it is kept whole and not emptied.
  parts.body = "<w:p>" + r("seen ") + r("gone", "<w:vanish/>") + r("also gone", "<w:rStyle w:val=\"Secret\"/>") +
               r("end") + "</w:p><w:p>" + r("all hidden", "<w:vanish/>") + "</w:p>";
  auto d = convert(parts);
  EXPECT_EQ(dtest::outline(d), "text seen end\ntext all hidden {invisible}\n");
}

}  // namespace
