// T602 documents: code tables and their command, dot lines, soft and hard returns, hyphenated
// line ends, style control bytes, box-drawing blocks and bulleted lines.
#include <gtest/gtest.h>

#include <string>

#include "nodes.h"
#include "vellith/backend/t602/code_tables.h"
#include "vellith/backend/t602/t602.h"

using namespace vellith;
using oldwp_test::Lines;

namespace {

Lines t602(const std::string& bytes) { return oldwp_test::node_lines(t602_convert("t.602", bytes)); }

TEST(T602, CodeTables) {
  // Kamenicky below 0xB0, code page 437 above; 852 and the KOI8 variant through "@CT".
  EXPECT_EQ(t602("\x87\x82\xA8\xE1"), Lines{"P \u010D\u00E9\u0161\u00DF"});
  // A line holding a shade character (0xB0) is a box-drawing block on its own.
  EXPECT_EQ(t602("\x87\xB0"), Lines{"C \u010D\u2591"});
  EXPECT_EQ(t602("@CT 1\n\x9F\xA5"), Lines{"P \u010D\u0105"});
  EXPECT_EQ(t602("@CT 2\n\xC3\xE3"), Lines{"P \u010D\u010C"});
  for (std::string rest : {"@CT 3", "@CTx", "@CT", "@CT +", "@CT 1 2", "@CT \xFF"})
    EXPECT_EQ(t602(rest + "\n\x87"), Lines{"P \u010D"}) << rest;
  EXPECT_EQ(t602("@CT +1\n\x9F"), Lines{"P \u010D"});
  // Lower-case letters make a text line, and the table stays.
  EXPECT_EQ(t602("@ct 1\n\n\x9F"), (Lines{"P @ct 1", "P \u0165"}));
  // The table persists across paragraphs.
  EXPECT_EQ(t602("@CT 1\none\n\n\x9F"), (Lines{"P one", "P \u010D"}));
  EXPECT_EQ(decode_high_table("a\x80\xFF", high_table(HighTableId::cp437)), "a\u00C7\u00A0");
}

TEST(T602, LinesParagraphsAndCommands) {
  struct Case {
    const char* what;
    std::string in;
    Lines want;
  };
  const Case cases[] = {
      {"end-of-file mark ends the text", "before\x1A after", {"P before"}},
      {"dot lines are dropped", ".PA\n.looks like text\nkept", {"P kept"}},
      {"other commands are dropped", "@LM 10\n@RM 70\nkept", {"P kept"}},
      {"lines without a blank line run together", "one\ntwo", {"P onetwo"}},
      {"a space at either edge separates", "one \ntwo\n three", {"P one two three"}},
      {"blank hard line ends a paragraph", "one\r\n  \r\ntwo\r\n", {"P one", "P two"}},
      {"blank soft line joins", "one \n \x8D\ntwo", {"P one two"}},
      {"soft return removed", "one \x8D\ntwo", {"P one two"}},
      {"hyphenated word halves join", "exam\xAD\x8D\n    ple text", {"P example text"}},
      {"tab and 0xFE are spaces",
       "a\tb\xFE"
       "c",
       {"P a b c"}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(t602(c.in), c.want) << c.what;
}

TEST(T602, StyleBytes) {
  struct Case {
    const char* what;
    std::string in;
    Lines want;
  };
  const Case cases[] = {
      {"bold twice ends bold",
       "\x02"
       "bold\x02 plain",
       {"S **bold** plain"}},
      {"bold straight to italic",
       "\x02"
       "b\x04i\x04 p",
       {"S **b***i* p"}},
      {"0x0F is bold too",
       "\x0F"
       "b\x0F",
       {"S **b**"}},
      {"underline toggles, no markers", "\x13u\x13 p", {"S u p"}},
      {"superscript and subscript",
       "x\x14"
       "2\x14 H\x16"
       "2\x16O",
       {"S x2 H2O"}},
      {"style runs across lines", "\x02one\n\ntwo\x02", {"S **one**", "S **two**"}},
  };
  for (const auto& c : cases) EXPECT_EQ(t602(c.in), c.want) << c.what;
}

TEST(T602, BoxDrawingBlocksAndLists) {
  // Kamenicky 0xC4 is U+2500 and 0xB3 is U+2502 (code page 437 half of the table).
  EXPECT_EQ(t602("  \xDA\xC4\xBF\n  \xB3x\xB3\n  \xC0\xC4\xD9"),
            Lines{"C \u250C\u2500\u2510\n\u2502x\u2502\n\u2514\u2500\u2518"});
  // Box characters in fewer than half the lines: text.
  EXPECT_EQ(t602("a\xC4\nb\nc"), Lines{"P a\u2500bc"});
  EXPECT_EQ(t602("intro\n- one\n- two"), (Lines{"P intro", "L+ one", "L two"}));
  EXPECT_EQ(t602("  * first\n  cont\n\n\xFA"
                 "x"),
            (Lines{"L+ first cont", "P \u00B7x"}));
  EXPECT_EQ(t602("-dash\n-x"), Lines{"P -dash-x"});
  // A bulleted line after a hyphenated one is the word's second half, not an item.
  EXPECT_EQ(t602("a\xAD\x8D\n- b"), Lines{"P a- b"});
}

TEST(T602, LineHelpers) {
  EXPECT_EQ(t602_strip_indent({"   abc  ", " x", "  \u00E9z"}, 3), (std::vector<std::string>{"abc", "", ""}));
  EXPECT_EQ(t602_strip_indent({"ab\u00E9", "a\u00E9"}, 2), (std::vector<std::string>{"\u00E9", ""}));
  std::vector<T602Line> lines(2);
  lines[0].runs = {{"a", {}}, {"b", {.bold = true}}};
  lines[1].runs = {{"c", {}}};
  EXPECT_EQ(t602_line_text(lines), (std::vector<std::string>{"ab", "c"}));
}

}  // namespace
