#include <gtest/gtest.h>

#include "vellith-core/document.h"
#include "vellith/backend/escapes.h"

using namespace vellith;

TEST(TextEscapes, UnderscoresHtmlAndCodeSpans) {
  EXPECT_EQ(escape_underscores("a_b"), "a\\_b");
  EXPECT_EQ(escape_underscores("a\\_b"), "a\\_b");
  EXPECT_EQ(escape_underscores("__"), "\\_\\_");
  EXPECT_EQ(escape_html_text("&lt; <b> & \"q\""), "&amp;lt; &lt;b&gt; &amp; \"q\"");
  EXPECT_EQ(unescape_markdown_text(escape_markdown_text("a_b <c> & d")), "a_b <c> & d");

  EXPECT_EQ(markdown_code_span("a``b"), "```a``b```");
  EXPECT_EQ(markdown_code_span("`x"), "`` `x ``");
  EXPECT_EQ(markdown_code_span(" a "), "`  a  `");
  EXPECT_EQ(markdown_code_span("   "), "`   `");
  EXPECT_EQ(markdown_code_span("\na\n"), "` \na\n `");
  EXPECT_EQ(markdown_code_span(""), "``");
}

TEST(TextEscapes, HeadingIdentifiers) {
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
  EXPECT_EQ(mark_script("2", 2),
            "\xEF\xB7\x94"
            "2"
            "\xEF\xB7\x95");
  EXPECT_EQ(mark_script("i", 1), "\xEF\xB7\x92i\xEF\xB7\x93");
  EXPECT_EQ(mark_underline("u", false), "u");
  EXPECT_EQ(mark_underline("u", true), "\xEF\xB7\x90u\xEF\xB7\x91");
  EXPECT_TRUE(markers_emitted());
  set_inline_markers_enabled(false);
}
