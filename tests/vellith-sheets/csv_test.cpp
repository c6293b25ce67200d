// Delimited text: separator lines, delimiter detection, strict quoting, ragged rows, limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vellith/backend/sheets/csv.h"
#include "vellith/source.h"

namespace vellith {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Turns a conversion error into its display text, so the tests below can compare whole messages as
// plain strings.
std::expected<VellithDocument, std::string> run(const std::string& text) {
  auto out = csv_convert(from_bytes("t.csv", InputFormat::csv, text));
  if (!out) return std::unexpected(display(out.error()));
  return std::move(*out);
}

// Gives no rows both for a failed conversion, which is also reported as a test failure, and for a
// document without nodes. Otherwise the first node must be a table, since the result of get is
// dereferenced unchecked.
Rows rows_of(const std::string& text) {
  auto doc = run(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error());
  if (!doc || doc->nodes.empty()) return {};
  EXPECT_EQ(doc->nodes.size(), 1u);
  return doc->nodes[0].get<node::Table>()->table.rows;
}

TEST(Csv, DelimiterDetection) {
  struct Case {
    std::string text;
    char delim;
  };
  // Two semicolons beat one comma in "a;b,c;d", while one of each gives the comma. A first line
  // without a candidate, as in "none\n1;2", leaves the choice to the next line, and empty text
  // falls back to the comma.
  const std::vector<Case> cases = {
      {"name (first; last),age\n", ','},
      {"a;b,c;d\n", ';'},
      {"a,b;c\n", ','},
      {"a\tb\tc\n", '\t'},
      {"a|b|c:d\n", '|'},
      {"x:y\n", ':'},
      {"none\n1;2\n", ';'},
      {"\na|b\n", '|'},
      {"", ','},
      {"[a,b]\n", ','},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_csv_delimiter(c.text), c.delim) << c.text;
}

TEST(Csv, SeparatorLines) {
  EXPECT_EQ(rows_of("SEP=;\na;b\n"), (Rows{{"a", "b"}}));
  EXPECT_EQ(rows_of("\n\nsep=;\r\na;b\n"), (Rows{{"a", "b"}}));
  // Here the blank after "sep=" is itself the delimiter; in the next case the blanks after ';' are
  // ignored.
  EXPECT_EQ(rows_of("sep= \na b\n"), (Rows{{"a", "b"}}));
  EXPECT_EQ(rows_of("sep=;  \t\na;b\n"), (Rows{{"a", "b"}}));
  // A letter, a digit or a quote makes no separator line: the line is data.
  EXPECT_EQ(rows_of("sep=x\na,b\n"), (Rows{{"sep=x", ""}, {"a", "b"}}));
  // The delimiter is one character of two UTF-8 bytes. The literal is split before "b" because a
  // hex escape would otherwise take that letter as a further digit.
  EXPECT_EQ(rows_of("sep=\xC2\xA7\na\xC2\xA7"
                    "b\n"),
            (Rows{{"a", "b"}}));
  // The same delimiter is refused once the data holds the byte 0x1F.
  auto bad =
      run("sep=\xC2\xA7\na\x1F"
          "b\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "csv: cannot convert csv with delimiter \xC2\xA7");
  // Input without records converts successfully to a document with no nodes; it is not an error.
  for (const char* empty : {"", "\n\n\r\n", "sep=;\n"}) {
    auto doc = run(empty);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->nodes.empty()) << empty;
  }
}

TEST(Csv, StrictQuoting) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"\"a\"x,b\n", "csv: malformed quoting \u2014 ',' expected after '\"' (line 1), found 'x'"},
      {"\"abc\ndef", "csv: malformed quoting \u2014 unexpected end of data in a quoted field (line 2)"},
      {"\"", "csv: malformed quoting \u2014 unexpected end of data in a quoted field (line 1)"},
      {"a\tb\n\"q\"\t\"x\ny\"z\n", "csv: malformed quoting \u2014 '\\t' expected after '\"' (line 3), found 'z'"},
  };
  for (const auto& c : cases) {
    auto out = run(c.text);
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error(), c.error);
  }
  // Quotes inside unquoted fields are ordinary characters.
  EXPECT_EQ(rows_of("a\"b,c\nd, \"e\"\n"), (Rows{{"a\"b", "c"}, {"d", " \"e\""}}));
  EXPECT_EQ(rows_of("\"x,\ny\",\"say \"\"hi\"\"\"\r\nz,w"), (Rows{{"x,\ny", "say \"hi\""}, {"z", "w"}}));
}

TEST(Csv, RaggedRowsGetPlacedCells) {
  auto doc = run("a,b,c\nd\ne,f\n");
  ASSERT_TRUE(doc);
  const auto& t = doc->nodes[0].get<node::Table>()->table;
  EXPECT_EQ(t.rows, (Rows{{"a", "b", "c"}, {"d", "", ""}, {"e", "f", ""}}));
  ASSERT_TRUE(t.explicit_cells);
  // Only cells present in the text are listed, row by row: 3 + 1 + 2 = 6. The padding in rows has
  // no entry, so index 3 is "d" and index 5 is "f".
  ASSERT_EQ(t.explicit_cells->size(), 6u);
  EXPECT_TRUE((*t.explicit_cells)[2].column_header);
  EXPECT_FALSE((*t.explicit_cells)[3].column_header);
  EXPECT_EQ((*t.explicit_cells)[5].text, "f");
  EXPECT_EQ((*t.explicit_cells)[5].start_row, 2u);
  EXPECT_EQ((*t.explicit_cells)[5].start_col, 1u);
  auto even = run("a,b\nc,d\n");
  EXPECT_FALSE(even->nodes[0].get<node::Table>()->table.explicit_cells);
}

TEST(Csv, OneLongRecordOverManyShortOnesIsCountedFirst) {
  // 999,999 commas make 1,000,000 empty fields. With a million one-field records after it, about 3
  // MB of text would pad out to 1,000,001 × 1,000,000 cells.
  std::string text(1'000'000 - 1, ',');
  text += "\n";
  for (int i = 0; i < 1'000'000; ++i) text += "x\n";
  testing::internal::CaptureStderr();
  auto doc = run(text);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->nodes.empty());
  EXPECT_EQ(err,
            "vellith: csv: table 1000001\u00d71000000 cells (1000001000000) exceeds VELLITH_SHEET_MAX_CELLS "
            "(10000000); table skipped\n");
}

TEST(Csv, DeclaredEncoding) {
  // The lone byte 0xE9 is not valid UTF-8, so the encoding must be set on the source before
  // conversion.
  auto out = csv_convert([] {
    auto s = from_bytes("l.csv", InputFormat::csv, std::string("caf\xE9,x\n"));
    s.encoding = "latin1";
    return s;
  }());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->nodes[0].get<node::Table>()->table.rows, (Rows{{"caf\xC3\xA9", "x"}}));
}

}  // namespace
}  // namespace vellith
