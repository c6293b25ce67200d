// Text inside Word shapes: paragraphs and their look, widths estimated from the character table,
// greedy wrapping, vertical anchoring and the un-mirroring group of flipped shapes.
#include <gtest/gtest.h>

#include "vellith/backend/drawingml/drawingml.h"

using namespace vellith;
using namespace vellith::drawingml;

namespace {

// Declared once on the root element, so the fragments in the cases can use the wps, a and w
// prefixes without declaring them.
constexpr const char* kNs =
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// `after` follows the text box inside the shape, the place for a wps:bodyPr. Both strings go in as
// raw XML, so text in them must already be escaped.
std::optional<detail::XmlDocument> shape_doc(const std::string& paragraphs, const std::string& after = {}) {
  return detail::parse_xml_document(std::string("<wps:wsp ") + kNs + "><wps:txbx><w:txbxContent>" + paragraphs +
                                    "</w:txbxContent></wps:txbx>" + after + "</wps:wsp>");
}

std::vector<ShapeParagraph> gather(const std::string& paragraphs, double default_size = 10) {
  auto d = shape_doc(paragraphs);
  // ASSERT cannot be used in a function that returns a value, so a document that does not parse is
  // recorded as a failure and an empty list is returned.
  EXPECT_TRUE(d) << paragraphs;
  if (!d) return {};
  DrawingTheme theme;
  theme.default_font_size = default_size;
  return gather_shape_paragraphs(*d, 0, theme);
}

// Without properties there is no w:rPr at all, not an empty one, which matters to the cases about
// which run the look is taken from. The xml:space attribute marks the spaces at the ends of the
// text as meant.
std::string run(const std::string& text, const std::string& rpr = {}) {
  return "<w:r>" + (rpr.empty() ? std::string() : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r>";
}

std::string written(const std::string& paragraphs, const std::string& after, ShapeBox box, bool flip_h = false,
                    std::optional<StyleReference> font_ref = std::nullopt) {
  auto d = shape_doc(paragraphs, after);
  EXPECT_TRUE(d);
  if (!d) return {};
  DrawingTheme theme;
  DrawingCanvas canvas;
  // The canvas holds a pointer to the theme, so the theme has to live until the text is written.
  canvas.theme = &theme;
  write_shape_text(canvas, gather_shape_paragraphs(*d, 0, theme), *d, 0, box, flip_h, false, font_ref);
  return canvas.body;
}

}  // namespace

TEST(DrawingShapeText, ParagraphsAndLines) {
  struct Case {
    const char* what;
    std::string xml;
    // One string per paragraph that is kept, its lines joined by a space; `line_counts` tells a
    // break from an ordinary space. "first second" is one text with two lines.
    std::vector<std::string> texts;
    std::vector<size_t> line_counts;
  } cases[] = {
      {"spaces and tabs collapse",
       "<w:p>" + run("two   ") + "<w:r><w:tab/></w:r>" + run("words") + "</w:p>",
       {"two words"},
       {1}},
      {"only spaces is dropped", "<w:p>" + run("   ") + "</w:p><w:p>" + run("kept") + "</w:p>", {"kept"}, {1}},
      {"a break makes two lines of one paragraph",
       "<w:p><w:r><w:t>first</w:t><w:br/><w:t>second</w:t></w:r></w:p>",
       {"first second"},
       {2}},
      {"text outside a run is ignored", "<w:p><w:t>loose</w:t>" + run("in run") + "</w:p>", {"in run"}, {1}},
      {"numbered paragraph: bullet on the first line only",
       "<w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>a</w:t><w:cr/><w:t>b</w:t></w:r></w:p>",
       {"\u2022 a b"},
       {2}},
  };
  for (const auto& c : cases) {
    auto ps = gather(c.xml);
    EXPECT_EQ(paragraph_texts(ps), c.texts) << c.what;
    // This has to stop the test on a mismatch, because the loop below indexes `line_counts` by
    // paragraph.
    ASSERT_EQ(ps.size(), c.line_counts.size()) << c.what;
    for (size_t k = 0; k < ps.size(); ++k) EXPECT_EQ(ps[k].lines.size(), c.line_counts[k]) << c.what;
  }
  // A no-break space collapses like any other space, and a line left empty is dropped instead of
  // being kept as "".
  EXPECT_EQ(normalise_text_lines({" a \u00a0 b ", "\t", "c"}), (std::vector<std::string>{"a b", "c"}));
}

TEST(DrawingShapeText, RunPropertiesOfTheParagraph) {
  struct Case {
    const char* what;
    std::string xml;
    // In points, while w:sz counts half-points: 40 gives 20. With no size, or one that cannot be
    // read such as " 24" with its leading space, the default of 10 from gather() stays.
    double size;
    // Empty when the paragraph names no colour of its own, which includes "auto". A colour that is
    // given comes back in upper case, ff0000 as FF0000.
    std::optional<std::string> colour;
    bool bold, italic;
    std::string alignment;
  } cases[] = {
      {"defaults", "<w:p>" + run("x") + "</w:p>", 10, {}, false, false, "left"},
      {"size from half-points", "<w:p>" + run("x", "<w:sz w:val=\"24\"/>") + "</w:p>", 12, {}, false, false, "left"},
      {"source is the first text run with properties",
       "<w:p>" + run("plain") + run("x", "<w:sz w:val=\"40\"/><w:b/>") + "</w:p>",
       20,
       {},
       true,
       false,
       "left"},
      {"paragraph mark properties when no run has any",
       "<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:i/><w:color w:val=\"ff0000\"/></w:rPr></w:pPr>" + run("x") +
           "</w:p>",
       10, "FF0000", false, true, "center"},
      {"auto colour is ignored",
       "<w:p>" + run("x", "<w:color w:val=\"auto\"/>") + "</w:p>",
       10,
       {},
       false,
       false,
       "left"},
      {"bold switched off", "<w:p>" + run("x", "<w:b w:val=\"off\"/>") + "</w:p>", 10, {}, false, false, "left"},
      {"bold off then on", "<w:p>" + run("x", "<w:b w:val=\"0\"/><w:b/>") + "</w:p>", 10, {}, true, false, "left"},
      {"unreadable size", "<w:p>" + run("x", "<w:sz w:val=\" 24\"/>") + "</w:p>", 10, {}, false, false, "left"},
  };
  for (const auto& c : cases) {
    auto ps = gather(c.xml);
    ASSERT_EQ(ps.size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(ps[0].size, c.size) << c.what;
    EXPECT_EQ(ps[0].colour, c.colour) << c.what;
    EXPECT_EQ(ps[0].bold, c.bold) << c.what;
    EXPECT_EQ(ps[0].italic, c.italic) << c.what;
    EXPECT_EQ(ps[0].alignment, c.alignment) << c.what;
  }
}

TEST(DrawingShapeText, WidthTable) {
  struct Case {
    std::string text;
    // Width as a share of the font size, so at size 10 an "a" is 5.2 wide. An accented letter
    // measures like its plain one, and a Chinese character takes the full size.
    double em;
  } cases[] = {
      {" ", 0.28}, {"i", 0.3}, {"W", 0.85}, {"A", 0.66}, {"7", 0.55}, {"a", 0.52}, {"\u00e9", 0.52}, {"\u4e2d", 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(estimate_text_width(c.text, 10, false), c.em * 10) << c.text;
  // Bold text is taken to be 6 percent wider.
  EXPECT_DOUBLE_EQ(estimate_text_width("a", 10, true), 5.2 * 1.06);
}

TEST(DrawingShapeText, WrappingAnchoringAndAlignment) {
  // Without bodyPr, a 100-pixel-wide box wraps at 80.8 pixels; 10 points is 13.33 pixels.
  const std::string long_line = "<w:p>" + run("alpha beta gamma delta") + "</w:p>";
  auto wrapped = written(long_line, "", {0, 0, 100, 200});
  // Each text element ends in a newline, so the newlines count the lines. The 80.8 is the box's
  // 100 less 9.6 on either side.
  EXPECT_EQ(std::count(wrapped.begin(), wrapped.end(), '\n'), 2) << wrapped;
  EXPECT_NE(wrapped.find(">alpha beta</text>"), std::string::npos) << wrapped;
  EXPECT_NE(wrapped.find(">gamma delta</text>"), std::string::npos) << wrapped;
  auto unwrapped = written(long_line, "<wps:bodyPr wrap=\"none\"/>", {0, 0, 100, 200});
  EXPECT_EQ(std::count(unwrapped.begin(), unwrapped.end(), '\n'), 1) << unwrapped;

  // Centred vertically in a 50-pixel box with one 16-pixel line: baseline 4.8 + 10.6 + 15.2.
  const std::string sized = "<w:p>" + run("Hi", "<w:sz w:val=\"24\"/>") + "</w:p>";
  // The line is 19.2 high, 1.2 times its 16 pixels. The box has 50 - 2 * 4.8 = 40.4 of room, which
  // leaves 21.2 over, and half of that is the 10.6. The box's own y of 20 brings the baseline to
  // 50.6, and x is 10 + 9.6.
  auto centred = written(sized, "<wps:bodyPr anchor=\"ctr\"/>", {10, 20, 100, 50});
  EXPECT_EQ(centred,
            "    <text x=\"19.6\" y=\"50.6\" font-family=\"Calibri, Arial, Helvetica, sans-serif\" font-size=\"16\" "
            "text-anchor=\"start\" fill=\"#000000\">Hi</text>\n");
  auto bottom = written(sized, "<wps:bodyPr anchor=\"b\" tIns=\"0\" bIns=\"0\"/>", {0, 0, 100, 50});
  EXPECT_NE(bottom.find("y=\"46\""), std::string::npos) << bottom;  // 50 - 19.2 + 15.2

  // The text area runs from 9.6 to 90.4, and x is the point the anchor refers to: 50 is its middle
  // and 90.4 its right edge. Justified text, "both", starts at the left. With no top inset and no
  // anchor the first baseline is at 15.2.
  struct Case {
    const char* jc;
    std::string expect;
  } aligns[] = {
      {"center",
       "x=\"50\" y=\"15.2\" font-family=\"Calibri, Arial, Helvetica, sans-serif\" font-size=\"16\" "
       "text-anchor=\"middle\""},
      {"right", "x=\"90.4\""},
      {"end", "text-anchor=\"end\""},
      {"both", "x=\"9.6\""},
  };
  for (const auto& a : aligns) {
    auto s = written("<w:p><w:pPr><w:jc w:val=\"" + std::string(a.jc) + "\"/></w:pPr>" +
                         run("Hi", "<w:sz w:val=\"24\"/>") + "</w:p>",
                     "<wps:bodyPr tIns=\"0\"/>", {0, 0, 100, 50});
    EXPECT_NE(s.find(a.expect), std::string::npos) << a.jc << "\n" << s;
  }
}

TEST(DrawingShapeText, ColoursWeightsEscapesAndFlips) {
  StyleReference font_ref;
  // The run names no colour, so the one from the shape's font reference is used in place of black.
  font_ref.colour = "FFFFFF";
  auto s =
      written("<w:p>" + run("A&amp;B &lt;x&gt; it's", "<w:b/><w:i/>") + "</w:p>", "", {0, 0, 200, 50}, false, font_ref);
  EXPECT_NE(s.find("fill=\"#FFFFFF\" font-weight=\"bold\" font-style=\"italic\">A&amp;B &lt;x&gt; it&#x27;s</text>"),
            std::string::npos)
      << s;
  // The group mirrors about the box's centre, 50 and 25 here, so x becomes 100 - x: the text's
  // start at 9.6 lands at 90.4, and the shape's own flip brings it back readable.
  auto flipped = written("<w:p>" + run("x") + "</w:p>", "", {0, 0, 100, 50}, true);
  EXPECT_TRUE(flipped.starts_with("    <g transform=\"translate(50 25) scale(-1 1) translate(-50 -25)\">\n"))
      << flipped;
  EXPECT_TRUE(flipped.ends_with("</text>\n    </g>\n")) << flipped;
  // With no paragraph left to write, nothing at all is written.
  EXPECT_EQ(written("<w:p>" + run(" ") + "</w:p>", "", {0, 0, 100, 50}), "");
}

TEST(DrawingShapeText, LongLinesWrapInOnePass) {
  // 200,000 words in a box of a few words' width: every layout line fits the wrap width, and no
  // word is lost.
  std::string words;
  for (int k = 0; k < 200000; ++k) words += k % 3 ? "ab " : "word ";
  auto s = written("<w:p>" + run(words) + "</w:p>", "<wps:bodyPr lIns=\"0\" rIns=\"0\"/>", {0, 0, 120, 50});
  size_t lines = 0, kept = 0;
  // The end of the opening tag marks where a line's text begins, two characters on. This works
  // because the words themselves contain neither quotes nor brackets.
  for (size_t at = s.find("\">"); at != std::string::npos; at = s.find("\">", at + 1)) {
    const size_t end = s.find("</text>", at);
    if (end == std::string::npos) break;
    const std::string line = s.substr(at + 2, end - at - 2);
    // The default 10 points are 40 / 3 pixels, and with both side insets at 0 the whole 120 of the
    // box is the wrap width.
    EXPECT_LE(estimate_text_width(line, 40.0 / 3, false), 120.0) << line;
    // Words within a line are parted by single spaces, so a line with n spaces holds n + 1 words.
    // Summed over the lines this must come back to the 200,000 put in.
    kept += static_cast<size_t>(std::count(line.begin(), line.end(), ' ')) + 1;
    ++lines;
  }
  EXPECT_GT(lines, 1000u);
  EXPECT_EQ(kept, 200000u);
}
