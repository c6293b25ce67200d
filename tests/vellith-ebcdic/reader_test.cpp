// The EBCDIC record reader: where the layout comes from, its JSON form and checks, the record
// loop with its prefix fields and schemas, and the document it builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vellith/backend/ebcdic/ebcdic.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// Text in cp037 through the reader's own table (the tables are checked against iconv elsewhere).
std::string e(const std::string& ascii) {
  // The table maps a byte to its code point, so encoding searches it backwards for the first byte
  // that gives the wanted character. A character with no entry is left out without an error, which
  // would shift every later field; pass only ASCII that the page has. The unsigned loop variable
  // keeps the comparison with char32_t free of negative values.
  const char32_t* t = ebcdic::code_page_named("cp037");
  std::string out;
  for (unsigned char c : ascii)
    for (int b = 0; b < 256; ++b)
      if (t[b] == c) {
        out += static_cast<char>(b);
        break;
      }
  return out;
}

// Raw bytes for lengths, packed and integer fields, to be joined with e() text into one record.
// They must not go through e(), which would translate them as characters.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// The layout goes in as the explicit option and the source is given a name but no path, so no
// layout file on disk can affect these tests.
ReaderOutcome read(const std::string& layout, const std::string& data) {
  return ebcdic_convert(layout, from_bytes("CUST.ebc", InputFormat::ebc, data));
}

// An unexpected success comes back as a text that no expected message equals, so the caller's
// comparison fails and error() is not called on a result that holds a document.
std::string error_of(const std::string& layout, const std::string& data) {
  auto r = read(layout, data);
  if (r) return "(no error)";
  return r.error().text;
}

using Rows = std::vector<std::vector<std::string>>;

// Each node as a short text: "p:" paragraphs, "h:" headings, tables as their rows.
struct Shape {
  // A table adds the word "table" here to keep its place among the other nodes, while its rows go
  // to tables. The n-th "table" item therefore belongs to tables[n].
  std::vector<std::string> items;
  std::vector<Rows> tables;
};
// Reduces a document to plain strings so that a whole result can be compared at once. Headings
// carry their level, as in "h2:order", and a node of another kind becomes "?", which makes an
// unexpected node show up as a mismatch. In the tables, row 0 holds the column names.
Shape shape(const VellithDocument& d) {
  Shape s;
  for (const auto& n : d.nodes) {
    if (auto* p = n.get<node::Paragraph>())
      s.items.push_back("p:" + p->text);
    else if (auto* h = n.get<node::Heading>())
      s.items.push_back("h" + std::to_string(h->level) + ":" + h->text);
    else if (auto* t = n.get<node::Table>()) {
      s.items.push_back("table");
      s.tables.push_back(t->table.rows);
    } else
      s.items.push_back("?");
  }
  return s;
}

// A failed read is recorded with its message, and an empty Shape is returned in place of the
// missing document. EXPECT is used because the ASSERT macros return without a value, which a
// function with a result cannot do.
Shape read_shape(const std::string& layout, const std::string& data) {
  auto r = read(layout, data);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
  return r ? shape(*r) : Shape{};
}

// One record takes 3 + 5 + 1 = 9 bytes. The name field has no type and is read as a string; pad
// uses up its byte but gets no column.
const std::string kOneSchema =
    R"({"records":[{"name":"cust","fields":[{"name":"id","size":3,"type":"zoned_decimal"},
        {"name":"name","size":5},{"name":"pad","size":1,"type":"skip"}]}]})";

// Removing the directory first matters for the layout lookup: a layout file left by a run that
// stopped at an ASSERT could otherwise be found as a sibling. Each test needs its own name, since
// the call deletes whatever is there.
std::filesystem::path temp_dir(const std::string& name) {
  const char* base = std::getenv("ZELTO_TEST_TMP");
  std::filesystem::path p = std::filesystem::path(base ? base : "/tmp") / ("ebcdic-" + name);
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace

// Two records of 9 bytes. The zoned "001" comes back as 1, the blanks after Bob are trimmed, and
// the X sits in the skipped pad byte and must not appear. With a single schema the table has no
// heading, even though the schema is named.
TEST(EbcdicReader, OneSchemaOneTable) {
  std::string data = e("001Alice ") + e("002Bob  X");
  Shape s = read_shape(kOneSchema, data);
  EXPECT_EQ(s.items, (std::vector<std::string>{"table"}));
  ASSERT_EQ(s.tables.size(), 1u);
  EXPECT_EQ(s.tables[0], (Rows{{"id", "name"}, {"1", "Alice"}, {"2", "Bob"}}));
  // One extra byte is the start of a record that never ends.
  EXPECT_EQ(error_of(kOneSchema, data + "\x40"), "ebcdic: input ends inside \"cust\": 1 of 9 bytes left");
}

TEST(EbcdicReader, HeaderFooterAndDescription) {
  std::string layout = R"({"description":"Customer file <v2>","header_size":4,"footer_size":2,
      "records":[{"fields":[{"name":"n","size":2}]}]})";
  // The header and footer are plain ASCII, not cp037, because they are cut off without being
  // decoded. Of the 10 bytes, 4 + 2 go away and the remaining 4 make two records of 2.
  Shape s = read_shape(layout, "HDR!" + e("ab") + e("cd") + "ZZ");
  EXPECT_EQ(s.items, (std::vector<std::string>{"p:Customer file <v2>", "table"}));
  EXPECT_EQ(s.tables[0], (Rows{{"n"}, {"ab"}, {"cd"}}));
  // Header and footer covering the file: no table, only the description.
  EXPECT_EQ(read_shape(layout, "HDR!ZZ").items, (std::vector<std::string>{"p:Customer file <v2>"}));
  // Input shorter than the header is not an error either; it counts as having no records.
  EXPECT_EQ(read_shape(layout, "HD").items, (std::vector<std::string>{"p:Customer file <v2>"}));
  std::string footer_only = R"({"footer_size":100,"records":[{"fields":[{"name":"n","size":2}]}]})";
  // The footer is larger than the 4-byte input and there is no description, so the document has no
  // nodes at all.
  EXPECT_TRUE(read_shape(footer_only, "abcd").items.empty());
}

// With a record type field, its value is read ahead of each body and picks the schema whose
// selector equals it. The value itself does not become a column.
TEST(EbcdicReader, SchemasBySelector) {
  std::string layout = R"({"record_type_field":{"name":"kind","size":2},"records":[
      {"name":"order","selector":"01","fields":[{"name":"qty","size":2,"type":"packed_decimal","scale":1}]},
      {"name":"note","selector":"02","fields":[{"name":"text","size":3}]},
      {"name":"unused","selector":"09","fields":[{"name":"x","size":1}]}]})";
  // The records alternate and begin with a note, yet the order table is expected first: tables
  // follow the layout, rows follow the input. The schema named unused matches no record and gets
  // neither heading nor table. The amounts are 12 3C, which is 123 and with scale 1 gives 12.3,
  // and 00 5D, which gives -0.5.
  std::string data =
      e("02") + e("hey") + e("01") + bytes({0x12, 0x3C}) + e("02") + e("yo ") + e("01") + bytes({0x00, 0x5D});
  Shape s = read_shape(layout, data);
  EXPECT_EQ(s.items, (std::vector<std::string>{"h2:order", "table", "h2:note", "table"}));
  EXPECT_EQ(s.tables[0], (Rows{{"qty"}, {"12.3"}, {"-0.5"}}));
  EXPECT_EQ(s.tables[1], (Rows{{"text"}, {"hey"}, {"yo"}}));
  EXPECT_EQ(error_of(layout, e("03") + e("abc")), "ebcdic: no record layout matches record type \"03\"");
  // A record type field that the input cuts short.
  EXPECT_EQ(error_of(layout, e("02") + e("hey") + e("0")), "ebcdic: input ends inside \"kind\": 1 of 2 bytes left");
  // Selectors compare as written: a blank-padded type value is trimmed, the selector is not.
  std::string padded = R"({"record_type_field":{"name":"kind","size":3},"records":[
      {"name":"a","selector":"A ","fields":[{"name":"x","size":1}]}]})";
  EXPECT_EQ(error_of(padded, e("A  x")), "ebcdic: no record layout matches record type \"A\"");
}

TEST(EbcdicReader, RecordLengthField) {
  // The length counts the whole record, including its own 2 bytes and the 1-byte type field. The
  // body is what remains after that 3-byte prefix, and it may be shorter or longer than the 8
  // bytes of fields.
  std::string layout = R"({"record_length_field":{"name":"len","size":2,"type":"unsigned_integer"},
      "record_type_field":{"name":"t","size":1},
      "records":[{"name":"r","selector":"A","fields":[{"name":"a","size":4},{"name":"b","size":2,"type":"integer"},
      {"name":"c","size":2,"type":"packed_decimal","scale":2}]}]})";
  // Length 10: a 3-byte prefix and a 7-byte body; the field c is cut to its first byte.
  std::string rec10 = bytes({0x00, 0x0A}) + e("A") + e("abcd") + bytes({0xFF, 0xFE}) + bytes({0x1C});
  // The body splits into 4 bytes for a, FF FE for b, which is -2, and the single byte 1C for c. A
  // packed field cut short still decodes from the bytes it has: digit 1, sign C, scale 2, so 0.01.
  Shape s = read_shape(layout, rec10);
  EXPECT_EQ(s.tables[0], (Rows{{"a", "b", "c"}, {"abcd", "-2", "0.01"}}));
  // Length 7: the body holds a alone; b reads an empty window and fails.
  std::string rec7 = bytes({0x00, 0x07}) + e("A") + e("wxyz");
  // The 4-byte body is used up by a. An integer has no reading for an empty window, so the record
  // fails at b and not with an end-of-input message.
  EXPECT_EQ(error_of(layout, rec7), "ebcdic: cannot decode field \"b\" from ''");
  // The message counts both prefix fields, 2 + 1 bytes, although the length field alone would fit
  // in 2.
  EXPECT_EQ(error_of(layout, bytes({0x00, 0x02}) + e("A")),
            "ebcdic: record length 2 is shorter than the 3-byte record prefix");
  // A length past the end of the input: the 10^12-byte record fails at once.
  std::string huge_layout = R"({"record_length_field":{"name":"len","size":8,"type":"unsigned_integer"},
      "records":[{"name":"big","fields":[{"name":"a","size":1}]}]})";
  // The bytes E8 D4 A5 10 00 are 1,000,000,000,000. Less the 8-byte length field, that leaves the
  // 999,999,999,992 bytes named in the message, against the 3 that follow.
  EXPECT_EQ(error_of(huge_layout, bytes({0, 0, 0, 0xE8, 0xD4, 0xA5, 0x10, 0x00}) + e("abc")),
            "ebcdic: input ends inside \"big\": 3 of 999999999992 bytes left");
  // When the input ends within the prefix, the message names the prefix field, not the record.
  EXPECT_EQ(error_of(huge_layout, bytes({0, 0, 0})), "ebcdic: input ends inside \"len\": 3 of 8 bytes left");
  // A body longer than the fields leaves its tail unread.
  std::string longer = bytes({0, 0, 0, 0, 0, 0, 0, 12}) + e("abcd");
  // Length 12 less the 8-byte prefix leaves a 4-byte body, of which the field takes one. The
  // single data row shows that the other three bytes are not taken for a new record.
  EXPECT_EQ(read_shape(huge_layout, longer).tables[0], (Rows{{"a"}, {"a"}}));
}

// A length field may have any field type. Its decoded value must then read as a whole number, and
// that number must cover at least the prefix.
TEST(EbcdicReader, RecordLengthForms) {
  // There is no type field here, so the prefix is the length field alone, and a valid record is
  // that field plus one byte of body.
  auto with_length = [](const std::string& field) {
    return R"({"record_length_field":)" + field + R"(,"records":[{"name":"r","fields":[{"name":"a","size":1}]}]})";
  };
  struct Case {
    const char* what;
    std::string field;
    std::string data;
    std::string want;  // the error, or "ok"
  };
  // The cases marked ok all carry length 3: a 2-byte length field and the body x. As a string, "
  // 3" is trimmed first and "+3" keeps a sign that is accepted. The byte 3C with scale 1 decodes
  // to 0.3, which is no whole number, and a skip field decodes to empty text. Sixteen bytes of
  // 0x80 are refused as a length, although a 16-byte unsigned field decodes as an ordinary value.
  const Case cases[] = {
      {"negative signed length", R"({"name":"len","size":1,"type":"integer"})", bytes({0xFE}),
       "ebcdic: record length -2 is shorter than the 1-byte record prefix"},
      {"zoned length", R"({"name":"len","size":2,"type":"zoned_decimal"})", bytes({0xF0, 0xF3}) + e("x"), "ok"},
      {"string length", R"({"name":"len","size":2})", e(" 3") + e("x"), "ok"},
      {"string length with a sign", R"({"name":"len","size":2})", e("+3") + e("x"), "ok"},
      {"string length that is not a number", R"({"name":"len","size":2})", e("3x") + e("x"),
       "ebcdic: cannot decode field \"len\" from 'f3a7'"},
      {"lone sign", R"({"name":"len","size":1})", e("-"), "ebcdic: cannot decode field \"len\" from '60'"},
      {"scaled length has a point", R"({"name":"len","size":1,"type":"packed_decimal","scale":1})", bytes({0x3C}),
       "ebcdic: cannot decode field \"len\" from '3c'"},
      {"16-byte unsigned with the top bit", R"({"name":"len","size":16,"type":"unsigned_integer"})",
       std::string(16, '\x80'),
       "ebcdic: cannot decode field \"len\" from '" + std::string("80808080808080808080808080808080") + "'"},
      {"17-byte length", R"({"name":"len","size":17,"type":"integer"})", std::string(17, '\0'),
       "ebcdic: cannot decode field \"len\" from '" + std::string(34, '0') + "'"},
      {"skip-typed length is empty", R"({"name":"len","size":1,"type":"skip"})", e("x"),
       "ebcdic: cannot decode field \"len\" from '" + std::string("a7") + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same call serves both outcomes, so a success is checked by its rows and a failure by its
    // full message, including the hex of the length bytes.
    auto r = read(with_length(c.field), c.data);
    if (c.want == "ok") {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(shape(*r).tables.at(0), (Rows{{"a"}, {"x"}}));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.want);
    }
  }
}

TEST(EbcdicReader, OnlySkipFieldsGiveEmptyRows) {
  std::string layout = R"({"records":[{"fields":[{"name":"a","size":2,"type":"skip"}]}]})";
  // Four bytes make two records, and the third empty row is the header. A table without columns
  // still keeps one row for each record.
  EXPECT_EQ(read_shape(layout, "abcd").tables.at(0), (Rows{{}, {}, {}}));
}

TEST(EbcdicReader, LayoutForms) {
  // Only a records list: the defaults.
  auto l = ebcdic::parse_layout(R"({"records":[{"fields":[{"name":"f","size":10}]}]})");
  // An absent member and a refused layout are different things, so the parse is asserted first;
  // the defaults can only be read from a value.
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->encoding, "cp037");
  EXPECT_EQ(l->header_size, 0u);
  EXPECT_EQ(l->footer_size, 0u);
  EXPECT_FALSE(l->record_length_field.has_value());
  EXPECT_FALSE(l->record_type_field.has_value());
  EXPECT_EQ(l->records[0].name, "record");
  EXPECT_EQ(l->records[0].fields[0].type, ebcdic::FieldType::string);
  EXPECT_EQ(l->records[0].fields[0].scale, 0u);

  // Arrays of the members in order, trailing defaults left out; the object form of a type.
  auto a = ebcdic::parse_layout(
      R"([[[[["id",4,{"packed_decimal":null},2],["x",1]],"row",null]],"desc",1,2,null,null,"cp500"])");
  // From the outside in, the five opening brackets are the layout, its list of records, a record,
  // its list of fields and a field. A field is name, size, type, scale; a record is fields, name,
  // selector. The second field, ["x",1], stops after the size and relies on the defaults for the
  // rest.
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->records[0].fields[0].type, ebcdic::FieldType::packed_decimal);
  EXPECT_EQ(a->records[0].fields[0].scale, 2u);
  EXPECT_EQ(a->records[0].name, "row");
  EXPECT_EQ(a->description, "desc");
  EXPECT_EQ(a->encoding, "cp500");

  // Unknown keys are ignored at every level, whatever they hold.
  EXPECT_TRUE(ebcdic::parse_layout(R"({"comment":[1,{"a":null}],"records":[{"x":true,"fields":[
      {"name":"f","size":1,"note":{"deep":[[]]}}]}]})")
                  .has_value());
  // A selector given as null is no selector.
  EXPECT_TRUE(ebcdic::parse_layout(R"({"records":[{"selector":null,"fields":[{"name":"f","size":1}]}]})").has_value());
}

// Errors found while reading the JSON end in a line and column. Rules about the layout as a whole,
// such as positive sizes or unique selectors, are checked on the parsed result and have no
// position.
TEST(EbcdicReader, LayoutErrors) {
  struct Case {
    std::string layout;
    std::string message;
  };
  // The length of this text matters: 23 characters before it, its own 21 and the closing four put
  // the stray x of the trailing-characters case at column 50.
  const std::string f1 = R"({"name":"f","size":1})";
  // A missing member is reported at the last character before the closing brace, not at the brace:
  // in {"records":[{}]} the inner brace closes at column 14 and the message says 13. Selectors and
  // the record type field depend on each other: several records need the field, and once it is set
  // even a single record needs a selector.
  const Case cases[] = {
      {R"({"records":[{"fields":[{"name":"f"}]}]})", "missing field `size` at line 1 column 34"},
      {R"({"records":[{"fields":[{"size":1}]}]})", "missing field `name` at line 1 column 32"},
      {R"({})", "missing field `records` at line 1 column 1"},
      {R"({"records":[{}]})", "missing field `fields` at line 1 column 13"},
      {R"({"records":[{"fields":[{"name":"f","size":0}]}]})", "field sizes must be positive"},
      {R"({"records":[{"fields":[{"name":"f","size":1,"type":"PACKED_DECIMAL"}]}]})",
       "unknown variant `PACKED_DECIMAL`, expected one of `string`, `integer`, `unsigned_integer`, "
       "`packed_decimal`, `zoned_decimal`, `skip` at line 1 column 67"},
      {R"({"records":[{"fields":[{"name":"f","size":1,"size":2}]}]})", "duplicate field `size` at line 1 column 50"},
      {R"({"records":[{"fields":[{"name":"f","size":-1}]}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 44"},
      {R"({"records":[{"fields":[{"name":"f","size":1.5}]}]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 45"},
      {R"({"records":[{"fields":[{"name":"f","size":1,"scale":4294967296}]}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 62"},
      {R"({"records":[{"name":null,"fields":[{"name":"f","size":1}]}]})",
       "invalid type: null, expected a string at line 1 column 24"},
      {R"({"records":[],"description":null})", "invalid type: null, expected a string at line 1 column 32"},
      {R"({"records":[{"fields":[]}]})", "every record schema needs at least one field"},
      {R"({"records":[]})", "a layout needs at least one record schema"},
      {R"({"records":[{"fields":[)" + f1 + R"(]}]} x)", "trailing characters at line 1 column 50"},
      {R"({"records":[{"fields":[)" + f1 + R"(],"selector":"1"},{"fields":[)" + f1 + R"(],"selector":"2"}]})",
       "record_type_field is required for a layout with several records"},
      {R"({"record_type_field":{"name":"t","size":1},"records":[{"fields":[)" + f1 +
           R"(],"selector":"1"},{"fields":[)" + f1 + R"(]}]})",
       "every record needs a selector when record_type_field is set"},
      {R"({"record_type_field":{"name":"t","size":1},"records":[{"fields":[)" + f1 +
           R"(],"selector":"1"},{"fields":[)" + f1 + R"(],"selector":"1"}]})",
       "record selectors must be unique"},
      {R"({"record_type_field":{"name":"t","size":1},"records":[{"fields":[)" + f1 + R"(]}]})",
       "every record needs a selector when record_type_field is set"},
      {R"({"record_length_field":{"name":"l","size":0},"records":[{"fields":[)" + f1 + R"(]}]})",
       "field sizes must be positive"},
      {R"([[[[["f",1]]]],"d",1,2,null,null,"cp037",7])", "trailing characters at line 1 column 42"},
      {R"([[[["f"]]]])", "invalid type: string \"f\", expected struct FieldDef at line 1 column 7"},
      {R"([[[[["f"]]]]])", "invalid length 1, expected struct FieldDef with 4 elements at line 1 column 8"},
  };
  for (const Case& c : cases) {
    auto r = ebcdic::parse_layout(c.layout);
    ASSERT_FALSE(r.has_value()) << c.layout;
    // The full text is compared, columns included, so a change to how positions are counted shows
    // up here.
    EXPECT_EQ(r.error(), "ebcdic layout: " + c.message) << c.layout;
  }
}

TEST(EbcdicReader, CodePageNameIsExact) {
  std::string data = e("x");
  // The name is pasted into the JSON without escaping, so pass only names free of quotes and
  // backslashes.
  auto layout = [](const std::string& enc) {
    return R"({"encoding":")" + enc + R"(","records":[{"fields":[{"name":"f","size":1}]}]})";
  };
  EXPECT_EQ(error_of(layout("IBM037"), data), "unknown EBCDIC codec \"IBM037\" (supported: cp037, cp500, cp1140)");
  EXPECT_EQ(error_of(layout("CP037"), data), "unknown EBCDIC codec \"CP037\" (supported: cp037, cp500, cp1140)");
  // Layout checks come first.
  EXPECT_EQ(error_of(R"({"encoding":"x","records":[]})", data),
            "ebcdic layout: a layout needs at least one record schema");
  // Both bytes read differently in cp037, 0x4A as a cent sign and 0x9F as a currency sign, so
  // these rows show that the layout's encoding is the one in use.
  EXPECT_EQ(read_shape(layout("cp500"), "\x4A").tables.at(0), (Rows{{"f"}, {"["}}));
  EXPECT_EQ(read_shape(layout("cp1140"), "\x9F").tables.at(0), (Rows{{"f"}, {"\u20AC"}}));
  // Through the converter: the error of the issue's example.
  ConvertOptions o = default_convert_options();
  // The layout travels in the convert options here, and the converter's error display puts "parse
  // error: " before the reader's own text.
  o.ebcdic_layout = layout("IBM037");
  auto r = convert_file(Converter{}, file_bytes("x.ebc", data, InputFormat::ebc), o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(display(r.error()), "parse error: unknown EBCDIC codec \"IBM037\" (supported: cp037, cp500, cp1140)");
}

TEST(EbcdicReader, LayoutSources) {
  std::filesystem::path dir = temp_dir("sources");
  const std::string layout = R"({"records":[{"fields":[{"name":"f","size":1}]}]})";
  const std::string missing =
      "ebcdic: the format needs a copybook layout \u2014 pass one with the ebcdic_layout option (inline JSON or a "
      "file path), or place a <name>.layout.json next to the source file";
  // The bytes come from memory, and the path only tells the reader where to look for a sibling
  // layout. None of these sources has to exist on disk.
  auto source_at = [&](const std::filesystem::path& p) {
    ConvertSource s = from_bytes(p.filename().string(), InputFormat::ebc, e("ab"));
    s.path = p;
    return s;
  };
  // Gives the first table with its header row, so the one-byte field f over "ab" yields {f}, {a},
  // {b}.
  auto rows_of = [](const ReaderOutcome& r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return r ? shape(*r).tables.at(0) : Rows{};
  };
  // No option and no path.
  auto none = ebcdic_convert(std::nullopt, from_bytes("x.ebc", InputFormat::ebc, e("ab")));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, missing);
  // The sibling file: DATA.EBC uses DATA.layout.json; DATA (no extension) too; .hidden keeps its name.
  std::ofstream(dir / "DATA.layout.json") << layout;
  // The extension is replaced, not added to, so DATA.EBC does not look for DATA.EBC.layout.json.
  EXPECT_EQ(rows_of(ebcdic_convert(std::nullopt, source_at(dir / "DATA.EBC"))), (Rows{{"f"}, {"a"}, {"b"}}));
  EXPECT_EQ(rows_of(ebcdic_convert(std::nullopt, source_at(dir / "DATA"))), (Rows{{"f"}, {"a"}, {"b"}}));
  // A layout for another name in the same directory is not borrowed, and the message is the same
  // as for a source without a path.
  auto other = ebcdic_convert(std::nullopt, source_at(dir / "OTHER.ebc"));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().text, missing);
  std::ofstream(dir / ".hidden.layout.json") << layout;
  // std::filesystem treats a leading dot as part of the name, so .hidden has no extension to
  // replace.
  EXPECT_EQ(rows_of(ebcdic_convert(std::nullopt, source_at(dir / ".hidden"))), (Rows{{"f"}, {"a"}, {"b"}}));
  // A sibling that is not UTF-8 text.
  std::ofstream(dir / "BAD.layout.json") << "{\"records\xFF";
  // The byte 0xFF cannot occur in UTF-8. The text is refused before any JSON is read, and the
  // message names the sibling's full path.
  auto bad = ebcdic_convert(std::nullopt, source_at(dir / "BAD.ebc"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text,
            "ebcdic layout " + (dir / "BAD.layout.json").string() + ": stream did not contain valid UTF-8");

  // The option: inline JSON after leading blanks; otherwise a path, tried even when a sibling exists.
  EXPECT_EQ(rows_of(ebcdic_convert(" \n\t" + layout, source_at(dir / "DATA.EBC"))), (Rows{{"f"}, {"a"}, {"b"}}));
  // Any Unicode blank counts before the brace; the text then goes to the JSON reader whole.
  auto nbsp = ebcdic_convert("\u00A0" + layout, source_at(dir / "DATA.EBC"));
  ASSERT_FALSE(nbsp.has_value());
  EXPECT_EQ(nbsp.error().text, "ebcdic layout: expected value at line 1 column 1");
  std::ofstream(dir / "my layout.json") << layout;
  EXPECT_EQ(rows_of(ebcdic_convert((dir / "my layout.json").string(), source_at(dir / "OTHER.ebc"))),
            (Rows{{"f"}, {"a"}, {"b"}}));
  // None of these options starts with a brace, so each is tried as a path. The usable
  // DATA.layout.json beside the source must not step in when the option fails. Only the start of
  // the message is compared, up to the option and its colon.
  for (std::string option : {std::string("[1]"), std::string(""), (dir / "nothing.json").string()}) {
    auto r = ebcdic_convert(option, source_at(dir / "DATA.EBC"));
    ASSERT_FALSE(r.has_value()) << option;
    EXPECT_TRUE(r.error().text.starts_with("ebcdic layout " + option + ": ")) << r.error().text;
  }
  // An inline layout in array form is read as a path.
  auto arr = ebcdic_convert(R"([[[[["f",1]]]]])", source_at(dir / "DATA.EBC"));
  ASSERT_FALSE(arr.has_value());
  EXPECT_TRUE(arr.error().text.starts_with("ebcdic layout [[[[[")) << arr.error().text;
  // A layout file may hold the array form.
  std::ofstream(dir / "array.json") << R"([[[[["f",1]]]]])";
  // The brace test applies to the option's own text; once a file is opened, its content goes to
  // the JSON reader in either form.
  EXPECT_EQ(rows_of(ebcdic_convert((dir / "array.json").string(), source_at(dir / "OTHER.ebc"))),
            (Rows{{"f"}, {"a"}, {"b"}}));
  // Through the converter from a file on disk: the sibling is found by the source's path.
  std::ofstream(dir / "DATA.EBC", std::ios::binary) << e("xy");
  // The data is now "xy" instead of "ab", so the rows prove that the bytes came from the file on
  // disk.
  auto front = convert_file(Converter{}, file_at(dir / "DATA.EBC", InputFormat::ebc), default_convert_options());
  ASSERT_TRUE(front.has_value()) << display(front.error());
  EXPECT_EQ(shape(front->document).tables.at(0), (Rows{{"f"}, {"x"}, {"y"}}));
  std::filesystem::remove_all(dir);
}

TEST(EbcdicReader, NamesInMessagesAreQuoted) {
  std::string layout = R"({"records":[{"name":"a\"b\\c\td\u0301","fields":[{"name":"f","size":4}]}]})";
  EXPECT_EQ(error_of(layout, "ab"), "ebcdic: input ends inside \"a\\\"b\\\\c\\td\\u{301}\": 2 of 4 bytes left");
}
