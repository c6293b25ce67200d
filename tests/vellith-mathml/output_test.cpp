// The entry, the element arena and the XML writer with its escaping.
#include <gtest/gtest.h>

#include "support.h"

namespace {
using namespace vellith::mathml;
using mathml_test::mathml;

// The source formula is repeated in the annotation as it was typed, while the row before it holds
// the converted form, so the plus sign appears once as a reference and once as itself.
TEST(MathmlOutput, InlineFormula) {
  EXPECT_EQ(mathml("x+1"),
            "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"inline\"><mrow><mi>x</mi><mo>&#x0002B;</mo>"
            "<mn>1</mn></mrow><annotation encoding=\"TeX\">x+1</annotation></math>");
}

// The second argument picks inline output; false switches the display attribute to block and adds
// the outer div.
TEST(MathmlOutput, DisplayFormulaIsWrappedInADivision) {
  EXPECT_EQ(mathml("x", false),
            "<div><math xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"block\"><mrow><mi>x</mi></mrow>"
            "<annotation encoding=\"TeX\">x</annotation></math></div>");
}

TEST(MathmlOutput, EmptyRowIsWrittenShort) {
  // A macro definition alone converts to nothing under the row.
  EXPECT_EQ(mathml("\\def\\a{b}"),
            "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"inline\"><mrow />"
            "<annotation encoding=\"TeX\">\\def\\a{b}</annotation></math>");
}

// Quotes are harmless in element text and stay as they are. The ampersand is escaped even in front
// of a hex reference, so the reader gets back the exact source and not the letter A.
TEST(MathmlOutput, AnnotationEscapesOnlyTheThreeCharacters) {
  const std::string m = mathml("a<b\"'&#x41;");
  EXPECT_NE(m.find("<annotation encoding=\"TeX\">a&lt;b\"'&amp;#x41;</annotation></math>"), std::string::npos) << m;
}

// The error comes after a+b+ has been read, yet the result holds only the error and none of the
// earlier terms.
TEST(MathmlOutput, FailureGivesNoText) {
  auto r = latex_to_mathml("a+b+\\frac{1}", true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::MissingDenominator);
}

// An empty text counts as no text: the mi closes itself, and the mrow writes only its child. In
// the mtext the text comes before the child.
TEST(MathmlSerializer, ShortAndLongForms) {
  MathmlBuilder b;
  b.elements.push_back(MathmlElement{{}, {}, {}, "math", false});
  // The returned value is an index, so it stays usable when later additions make the element
  // vector grow.
  const std::size_t empty_text = add_element(b, 0, "mi", {});
  set_text(b.elements, empty_text, "");
  const std::size_t with_kids = add_element(b, 0, "mrow", {});
  set_text(b.elements, with_kids, "");
  add_element(b, with_kids, "mn", {});
  const std::size_t texted = add_element(b, 0, "mtext", {{"q", "a\"b"}, {"nl", "x\ny\r\tz"}, {"r", "&#x02032;&#13;"}});
  set_text(b.elements, texted, "a<b");
  add_element(b, texted, "mspace", {});
  std::string out;
  serialize_element(b, 0, out);
  EXPECT_EQ(out,
            "<math><mi /><mrow><mn /></mrow><mtext q=\"a&quot;b\" nl=\"x&#10;y&#13;&#09;z\" "
            "r=\"&#x02032;&amp;#13;\">a&lt;b<mspace /></mtext></math>");
}

// Only a complete hex reference comes through: "&#x", at least one hex digit and a semicolon.
// Decimal ones keep their escaped ampersand.
TEST(MathmlSerializer, HexReferencesSurviveEscaping) {
  struct Case {
    std::string_view text, written;
  } cases[] = {
      {"&#x02032;", "&#x02032;"}, {"&#13;", "&amp;#13;"}, {"&#xZZ;", "&amp;#xZZ;"},
      {"&#x;", "&amp;#x;"},       {"&#x41", "&amp;#x41"}, {"a&#x3B1;b&#xg;&#x0a;", "a&#x3B1;b&amp;#xg;&#x0a;"},
  };
  for (const Case& c : cases) EXPECT_EQ(restore_hex_references(escape_xml_text(c.text)), c.written) << c.text;
  EXPECT_EQ(escape_xml_text("\"'"), "\"'");
}

// The writer escapes in one pass what escaping and then restoring the references gives, for
// element texts and for attribute values (which also escape quotes and line controls).
TEST(MathmlSerializer, OnePassEscapingMatchesEscapeThenRestore) {
  const std::string_view texts[] = {
      "",           "plain",     "&",           "&&#x41;",  "&#x41;&",         "&#x41;;",   "&#x;",
      "&#X41;",     "&#x4G;",    "&#x41",       "<&#x41;>", "a\"b'c",          "x\ny\r\tz", "&#13;&#x0d;",
      "&amp;#x41;", "&#x&#x41;", "&#x41&#x42;", "&#x41<;",  "\xce\xb1&#x3B1;", "&lt;",      "&#x0001D49C;"};
  // The order matters. Escaping must come first, or the ampersand of an added &quot; would be
  // escaped again; restoring comes last and leaves the added decimal references alone.
  auto reference_attribute = [](std::string_view v) {
    std::string first = escape_xml_text(v);
    std::string second;
    for (char c : first) {
      switch (c) {
        case '"': second += "&quot;"; break;
        case '\r': second += "&#13;"; break;
        case '\n': second += "&#10;"; break;
        case '\t': second += "&#09;"; break;
        default: second += c;
      }
    }
    return restore_hex_references(second);
  };
  for (std::string_view t : texts) {
    MathmlBuilder b;
    b.elements.push_back(MathmlElement{{}, {}, {}, "math", false});
    const std::size_t mi = add_element(b, 0, "mi", {{"v", std::string(t)}});
    set_text(b.elements, mi, std::string(t));
    std::string out;
    serialize_element(b, 0, out);
    // An empty text leaves the element in its short form, so there is no closing tag to expect.
    const std::string text = t.empty() ? "" : ">" + restore_hex_references(escape_xml_text(t)) + "</mi>";
    EXPECT_EQ(out, "<math><mi v=\"" + reference_attribute(t) + "\"" + (t.empty() ? " />" : text) + "</math>") << t;
  }
}

TEST(MathmlOutput, ElementTextWithAReferenceIsKept) {
  EXPECT_EQ(mathml_test::row("x'"), "<msup><mi>x</mi><mi>&#x02032;</mi></msup>");
}

}  // namespace
