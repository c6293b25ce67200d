/*
 * Checks the text helpers that keep literal characters from being read as Markdown or HTML, the
 * heading identifiers, and the invisible markers put around script and underlined text. The
 * escapers are plain functions of their input, while the markers depend on a per-thread switch
 * that a test must set itself and turn off again.
 */
#include <gtest/gtest.h>

#include "vellith-core/document.h"
#include "vellith/backend/escapes.h"

using namespace vellith;

TEST(TextEscapes, UnderscoresHtmlAndCodeSpans) {
  EXPECT_EQ(escape_underscores("a_b"), "a\\_b");
  EXPECT_EQ(escape_underscores("a\\_b"), "a\\_b");
  EXPECT_EQ(escape_underscores("__"), "\\_\\_");
  EXPECT_EQ(escape_html_text("&lt; <b> & \"q\""), "&amp;lt; &lt;b&gt; &amp; \"q\"");
  // Each input goes through both escapers, which shows that neither touches the other's
  // characters. An underscore with a backslash right before it stays as it is, even after two
  // backslashes. The ampersand is always escaped, so existing entities are escaped again.
  struct Case {
    const char* in;
    const char* underscores;
    const char* html;
  } cases[] = {
      {"", "", ""},
      {"plain text", "plain text", "plain text"},
      {"_lead and trail_", "\\_lead and trail\\_", "_lead and trail_"},
      {"\\_ kept \\\\_ once", "\\_ kept \\\\_ once", "\\_ kept \\\\_ once"},
      {"a___b", "a\\_\\_\\_b", "a___b"},
      {"<<&>>", "<<&>>", "&lt;&lt;&amp;&gt;&gt;"},
      {"x<y_z>&", "x<y\\_z>&", "x&lt;y_z&gt;&amp;"},
      {"caf\xC3\xA9_<\xE2\x80\x94>", "caf\xC3\xA9\\_<\xE2\x80\x94>", "caf\xC3\xA9_&lt;\xE2\x80\x94&gt;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_underscores(c.in), c.underscores) << c.in;
    EXPECT_EQ(escape_html_text(c.in), c.html) << c.in;
  }
  // A view with no data at all (an empty field) is empty text, not a read through a null pointer.
  EXPECT_EQ(escape_html_text(std::string_view()), "");
  EXPECT_EQ(unescape_markdown_text(escape_markdown_text("a_b <c> & d")), "a_b <c> & d");

  // The fence is one backtick longer than the longest run inside: two inside, three outside.
  // Markdown strips one space from each end of a span, so content starting with a backtick or
  // wrapped in blanks gets a padding space per side. Content made only of spaces isn't stripped
  // and needs none.
  EXPECT_EQ(markdown_code_span("a``b"), "```a``b```");
  EXPECT_EQ(markdown_code_span("`x"), "`` `x ``");
  EXPECT_EQ(markdown_code_span(" a "), "`  a  `");
  EXPECT_EQ(markdown_code_span("   "), "`   `");
  EXPECT_EQ(markdown_code_span("\na\n"), "` \na\n `");
  EXPECT_EQ(markdown_code_span(""), "``");
}

TEST(TextEscapes, HeadingIdentifiers) {
  // Leading section numbers are dropped, and if nothing is left the result is "section".
  // Lower-casing reaches beyond ASCII, and a run of blanks becomes one hyphen.
  EXPECT_EQ(normalize_whitespace("2.1 Data Model!"), "data-model");
  EXPECT_EQ(normalize_whitespace("1.2.3"), "section");
  EXPECT_EQ(normalize_whitespace("  Über   Größe "), "über-größe");
}

TEST(InlineMarkers, FollowThePerThreadSwitch) {
  set_inline_markers_enabled(false);
  EXPECT_EQ(mark_script("2", 2), "2");
  EXPECT_EQ(mark_underline("u", true), "u");
  EXPECT_EQ(mark_underline("", true), "");
  set_inline_markers_enabled(true);
  EXPECT_EQ(mark_underline("", true), "");
  // The markers are the noncharacters U+FDD4 and U+FDD5; level 1 uses U+FDD2 and U+FDD3. The
  // literal is split so that the digit 2 isn't taken into the hex escape.
  EXPECT_EQ(mark_script("2", 2),
            "\xEF\xB7\x94"
            "2"
            "\xEF\xB7\x95");
  EXPECT_EQ(mark_script("i", 1), "\xEF\xB7\x92i\xEF\xB7\x93");
  EXPECT_EQ(mark_underline("u", false), "u");
  EXPECT_EQ(mark_underline("u", true), "\xEF\xB7\x90u\xEF\xB7\x91");
  EXPECT_TRUE(markers_emitted());
  // Leaves the switch off for later tests on this thread. The checks above are EXPECTs, so this
  // line is reached even when one fails.
  set_inline_markers_enabled(false);
}
