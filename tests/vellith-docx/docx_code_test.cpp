// Code paragraphs found by their text and their monospaced fonts, with no code style.
#include <gtest/gtest.h>

#include "support.h"

using namespace vellith;
using dtest::convert;
using dtest::Parts;

namespace {

// Builds one run that names its font directly in w:ascii, so a case doesn't depend on a style
// unless it asks for one. The preserve attribute keeps leading spaces, which the continuation case
// "  then more" needs. The text goes in unescaped, so it must not contain XML special characters.
std::string r(const std::string& text, const std::string& font) {
  return "<w:r><w:rPr><w:rFonts w:ascii=\"" + font + "\"/></w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// An empty ppr leaves the properties element out altogether. When present it stands ahead of the
// runs.
std::string para(const std::string& runs, const std::string& ppr = {}) {
  return "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}

// Table Text and Code Fancy set no font, so those cases turn on the name alone. Mono child gets
// Menlo only through its parent. Listing has an unremarkable id, so only its name, Code Block, can
// make it code.
const std::string kStyles =
    "<w:style w:type=\"paragraph\" w:styleId=\"TableText\"><w:name w:val=\"Table Text\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Mono\"><w:name w:val=\"Mono\"/><w:rPr><w:rFonts w:ascii=\"Menlo\"/>"
    "</w:rPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"MonoChild\"><w:name w:val=\"Mono child\"/>"
    "<w:basedOn w:val=\"Mono\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Listing\"><w:name w:val=\"Code Block\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Fancy\"><w:name w:val=\"Code Fancy\"/></w:style>";

// Without a code style, both signs are needed: text that looks like code and a monospaced font.
// The font is weighed by characters: 9 of 10 in Consolas is enough, 8 of 10 is not, so the limit
// lies above 80 and at most at 90 percent.
TEST(DocxCode, TextAndMonospacedFontsMakeCode) {
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  } cases[] = {
      {"x = 1 in Consolas", para(r("x = 1", "Consolas")), "code x = 1\n"},
      {"x = 1 in Calibri", para(r("x = 1", "Calibri")), "text x = 1\n"},
      {"a caption line is never code", para(r("Listing 3 shows the loop", "Courier New")),
       "text Listing 3 shows the loop\n"},
      {"an empty call", para(r("print()", "Menlo")), "code print()\n"},
      {"a block header", para(r("def main():", "Courier")), "code def main():\n"},
      {"prose in Courier", para(r("The quick brown fox", "Courier")), "text The quick brown fox\n"},
      {"an indented prose line after code continues it",
       para(r("x = 1", "Consolas")) + para(r("  then more", "Consolas")), "code x = 1\n  then more\n"},
      {"a style named Table Text", para(r("x = 1", "Consolas"), "<w:pStyle w:val=\"TableText\"/>"), "text x = 1\n"},
      {"a numbered paragraph",
       para(r("x = 1", "Consolas"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"5\"/></w:numPr>"),
       "<list list>\n  list_item x = 1\n"},
      {"nine characters in Consolas and one in Arial", para(r("a=b+c+d+e", "Consolas") + r("f", "Arial")),
       "code a=b+c+d+ef\n"},
      {"eight and two", para(r("a=b+c+d+", "Consolas") + r("ef", "Arial")), "text a=b+c+d+ef\n"},
      {"whole font names only", para(r("x = 1", "Consolas Bold")), "text x = 1\n"},
      {"the style's font, through its parent", para("<w:r><w:t>y = 2</w:t></w:r>", "<w:pStyle w:val=\"MonoChild\"/>"),
       "code y = 2\n"},
      {"a code style by name", para("<w:r><w:t>plain words</w:t></w:r>", "<w:pStyle w:val=\"Listing\"/>"),
       "code plain words\n"},
      {"a style name that only begins with code is no code style",
       para("<w:r><w:t>plain words</w:t></w:r>", "<w:pStyle w:val=\"Fancy\"/>"), "text plain words\n"},
      {"code inside a table cell stays text",
       "<w:tbl><w:tr><w:tc>" + para(r("x = 1", "Consolas")) + "</w:tc><w:tc>" + para(r("z", "Arial")) +
           "</w:tc></w:tr></w:tbl>",
       "table 1x2\n"},
  };
  // Each case converts its own one-body document with the same styles. The whole outline is
  // compared, so a stray extra node fails the case too.
  for (const auto& c : cases) {
    Parts parts;
    parts.styles = kStyles;
    parts.body = c.body;
    EXPECT_EQ(dtest::outline(convert(parts)), c.want) << c.what;
  }
}

}  // namespace
