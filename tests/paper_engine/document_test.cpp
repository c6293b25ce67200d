/*
 * Checks the parser that turns converter JSON into the reader's document records, and the one for
 * references such as "#/texts/3". Missing and unknown members are tolerated, whereas wrong types,
 * repeated record fields and excessive nesting are refused with an exact message and position. The
 * emitter works from these records, so the defaults fixed here, such as a span of 0 or an empty
 * label, are values it has to cope with.
 */
#include <gtest/gtest.h>

#include "paper_engine/emit/document.h"

using namespace zelto::paper_engine;

namespace {

TEST(ReaderDocument, TolerantDefaults) {
  // An empty array is a record given by position with no values, so it parses like an empty
  // object. Unknown members are skipped whatever they contain.
  for (const char* text : {"{}", "[]", "{\"schema_name\": \"x\", \"furniture\": {\"a\": [1, 2]}}", " {} \n\t"}) {
    auto d = parse_vellith_json(text);
    ASSERT_TRUE(d) << text << ": " << d.error();
    EXPECT_FALSE(d->name);
    EXPECT_TRUE(d->body.children.empty());
    EXPECT_TRUE(d->texts.empty());
    EXPECT_TRUE(d->pages.empty());
  }
  // A null name counts as absent. The page key "1" appears twice and the later entry wins, which
  // is why page_no is 1; a repeated record field is an error instead.
  auto d = parse_vellith_json(R"({"name": null, "texts": [{"text": "A"}], "pages": {"1": {}, "1": {"page_no": 1}}})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(d->name);
  ASSERT_EQ(d->texts.size(), 1u);
  EXPECT_EQ(d->texts[0].label, "");
  EXPECT_EQ(d->texts[0].text, "A");
  EXPECT_TRUE(d->texts[0].prov.empty());
  EXPECT_EQ(d->pages.at("1").page_no, 1u);
}

TEST(ReaderDocument, RecordsByPositionAndNumbers) {
  // A record may be written as an array whose values fill its fields in order: here label, level,
  // text. The null leaves level unset.
  auto d = parse_vellith_json(
      R"({"texts": [["text", null, "Hello"]], "tables": [{"data": {"table_cells": [{"text": "x"}]}}],
          "pictures": [{"prov": [{"page_no": 2, "bbox": {"l": 10, "t": 20, "r": 30, "b": 40}}]}]})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->texts[0].label, "text");
  EXPECT_FALSE(d->texts[0].level);
  EXPECT_EQ(d->texts[0].text, "Hello");
  const auto& cell = d->tables[0].data->table_cells[0];
  // An absent span reads as 0, not 1, so code that lays out cells has to treat 0 itself.
  EXPECT_EQ(cell.row_span, 0u);
  EXPECT_EQ(cell.start_row_offset_idx, 0u);
  EXPECT_FALSE(cell.column_header);
  const auto& box = *d->pictures[0].prov[0].bbox;
  // The JSON holds whole numbers; they are accepted where the record has doubles.
  EXPECT_DOUBLE_EQ(box.l, 10.0);
  EXPECT_DOUBLE_EQ(box.b, 40.0);
  EXPECT_EQ(box.coord_origin, "");
  // 4294967295 is 2^32 - 1, the largest level that fits; one more is among the faults below.
  EXPECT_TRUE(parse_vellith_json(R"({"texts": [{"level": 4294967295}]})"));
}

TEST(ReaderDocument, Faults) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and a wrong value is reported at its first character: in {"texts": null}
  // the n of null is the 11th character. Empty input gives column 0.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct VellithDoc at line 1 column 1"},
      {R"({"texts": null})", "invalid type: null, expected a sequence at line 1 column 11"},
      {R"({"texts": [], "texts": []})", "duplicate field `texts` at line 1 column 24"},
      {R"({"texts": [{"level": 2.0}]})", "invalid type: floating point `2.0`, expected u32 at line 1 column 22"},
      {R"({"texts": [{"level": -1}]})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"texts": [{"level": 4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"pictures": [{"prov": [{"bbox": {"coord_origin": null}}]}]})",
       "invalid type: null, expected a string at line 1 column 51"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {R"({"x": [[[)", "EOF while parsing a list at line 1 column 9"},
      {R"({"texts": [["a","b","c","d","e","f","g","h","i","j","k","l","m","n"]]})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = parse_vellith_json(c.text);
    ASSERT_FALSE(d);
    // A null error means that just the refusal is checked and the wording is left open, as for the
    // text record with 14 positional values.
    if (c.error) {
      EXPECT_EQ(d.error(), c.error);
    }
  }
  // A skipped member may nest deeply without counting against the records' allowance.
  std::string deep = "{\"extra\": " + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_TRUE(parse_vellith_json(deep));
}

TEST(ReaderDocument, References) {
  struct Case {
    const char* ref;
    std::optional<uint64_t> index;
  };
  // The index may have a plus sign or leading zeros. Twenty nines exceed 64 bits and must give no
  // reference, since a wrapped number would point at some other text.
  const Case cases[] = {{"#/texts/3", 3},
                        {"#/texts/+3", 3},
                        {"#/texts/03", 3},
                        {"#/texts/-1", std::nullopt},
                        {"#/texts/", std::nullopt},
                        {"#/texts/3x", std::nullopt},
                        {"texts/3", std::nullopt},
                        {"#/body", std::nullopt},
                        {"#/texts/99999999999999999999", std::nullopt}};
  for (const auto& c : cases) {
    auto r = parse_ref(c.ref);
    // A refused reference is compared as an empty optional, so both outcomes go through the same
    // check.
    EXPECT_EQ(r ? std::optional(r->index) : std::nullopt, c.index) << c.ref;
    if (r) {
      EXPECT_EQ(r->collection, "texts");
    }
  }
}

}  // namespace

namespace {

TEST(ReaderDocument, BrokenUtf8IsReplacedNotFatal) {
  // The literal is split after \xff because a hex escape takes in all hex digits that follow, and
  // the b would become part of it.
  auto d = parse_vellith_json(
      "{\"texts\": [{\"text\": \"a\xff"
      "b\"}]}");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->texts[0].text, "a\uFFFDb");
}

}  // namespace

namespace {

// Skipped members may nest up to 1023 levels under the document object; one more is refused.
TEST(ReaderDocument, NestingBoundary) {
  // Builds one unknown member holding the given number of nested arrays, so the depth is tested on
  // the path that skips values.
  auto nested = [](size_t levels) {
    return "{\"extra\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // The document object is a level too: 1022 arrays make 1023 levels and pass, and one more array
  // is over the limit.
  EXPECT_TRUE(parse_vellith_json(nested(1022)));
  auto d = parse_vellith_json(nested(1023));
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("recursion limit exceeded")) << d.error();
}

TEST(ReaderDocument, HostileNestingIsRefusedNotACrash) {
  // Recursion this deep could exhaust the stack, so the limit has to stop the parser long before
  // the input ends.
  std::string deep = "{\"extra\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto d = parse_vellith_json(deep);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("recursion limit exceeded")) << d.error();
}

}  // namespace
