// Record reading driven by a field table, from JSON text and from parsed values, with a record of
// the shape of the paper record (19 fields, six defaulted in the array form).
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"

namespace json = base::json;

namespace {

// Drives the record readers with one table, once from JSON text and once from parsed values, and
// compares the outcome as a plain string. The table gives both the field order and the type to
// read, and the readers hand its index to a callback that picks the matching read. Success yields
// "ok " and the fields in the order they were visited; failure yields the message alone, so
// nothing of a half-read record shows. Text errors carry a line and column, errors from parsed
// values do not. The two paths also differ in which error comes first and in how they treat
// repeated keys.
enum class K { Text, OptText, TextList, I64 };

// Ties the description the reader needs to the type the test callback reads for it.
struct Field {
  json::FieldSpec spec;
  K kind;
};

// The order is part of the format: in the array form an element belongs to the field at the same
// index, from id at 0 to versionHash at 18. The first flag set to false lets a field be missing
// from an object; the second, set to true, lets the array form go on without its element.
const Field kFields[] = {
    {{"id"}, K::Text},
    {{"title"}, K::Text},
    {{"authors"}, K::TextList},
    {{"year"}, K::I64},
    {{"arxivId", false}, K::OptText},
    {{"doi", false}, K::OptText},
    {{"sourceUrl"}, K::Text},
    {{"pdfUrl", false}, K::OptText},
    {{"abstractText"}, K::Text},
    {{"createdAt"}, K::Text},
    {{"updatedAt"}, K::Text},
    {{"syncStatus"}, K::Text},
    {{"latestIngestId", false, true}, K::OptText},
    {{"remoteEntityType", false, true}, K::OptText},
    {{"remoteEntityId", false, true}, K::OptText},
    {{"remoteStatus", false, true}, K::OptText},
    {{"remoteMessage", false, true}, K::OptText},
    {{"remoteUpdatedAt", false, true}, K::OptText},
    {{"versionHash"}, K::Text},
};

// Copies the specs in table order, so the index given to a callback is also valid in kFields. It
// has to stay below kFields, since variables at namespace scope in one file are initialised from
// top to bottom.
const std::array<json::FieldSpec, 19> kSpecs = [] {
  std::array<json::FieldSpec, 19> a{};
  for (std::size_t i = 0; i < 19; ++i) a[i] = kFields[i].spec;
  return a;
}();

// The name given here appears word for word in the "expected struct" messages below.
const json::RecordSpec kPaper{"DesktopLocalPaperRecord", kSpecs, {}};

// Reads one record from text; returns "ok" with the fields seen, or the message.
std::string read_text(std::string_view text, bool as_list = false) {
  json::Reader r(text);
  std::string seen;
  // Called with the reader standing at the value of field i; it has to consume that one value, or
  // the reader would be out of step for the next key or element.
  auto field = [&](json::Reader& rd, std::size_t i) -> std::expected<void, json::Error> {
    switch (kFields[i].kind) {
      case K::Text: {
        auto s = rd.read_string();
        if (!s) return std::unexpected(s.error());
        seen += std::string(kFields[i].spec.key) + "=" + *s + ";";
        return {};
      }
      case K::OptText: {
        auto s = rd.read_optional_string();
        if (!s) return std::unexpected(s.error());
        // Two layers: the outer result says whether reading worked, the inner optional whether
        // there was text. A null therefore shows as "<absent>" and is not an error.
        seen += std::string(kFields[i].spec.key) + "=" + (*s ? **s : "<absent>") + ";";
        return {};
      }
      case K::TextList: {
        auto l = rd.read_string_list();
        if (!l) return std::unexpected(l.error());
        seen += std::string(kFields[i].spec.key) + "=" + std::to_string(l->size()) + ";";
        return {};
      }
      case K::I64: {
        auto n = rd.read_i64();
        if (!n) return std::unexpected(n.error());
        seen += std::string(kFields[i].spec.key) + "=" + std::to_string(*n) + ";";
        return {};
      }
    }
    return {};
  };
  std::expected<void, json::Error> res;
  if (as_list)
    res = json::read_list(r, [&](json::Reader& rd) { return json::read_record(rd, kPaper, field); });
  else
    res = json::read_record(r, kPaper, field);
  // Checked only after a successful read, so an earlier error is not replaced by one about
  // trailing characters.
  if (res) res = r.finish();
  if (!res) return res.error().text();
  return "ok " + seen;
}

// Holds just the ten required fields. The year is pasted in unquoted, so a caller can put any JSON
// there, even something malformed.
std::string full_object(std::string_view year = "2024") {
  return std::string(R"({"id":"p","title":"T","authors":["A"],"year":)") + std::string(year) +
         R"(,"sourceUrl":"s","abstractText":"x","createdAt":"c","updatedAt":"u",)"
         R"("syncStatus":"local","versionHash":"v"})";
}

TEST(JsonRecordText, ObjectFormMessages) {
  struct Case {
    std::string text;
    std::string result;
  };
  // A wrong scalar is reported after its last character, a wrong map or sequence before its
  // bracket, and a missing field before the closing brace: {"id":"a"} has ten characters and gives
  // column 9. A duplicate is noticed right after its key, at column 14, so the broken value behind
  // it is never read.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"7", "invalid type: integer `7`, expected struct DesktopLocalPaperRecord at line 1 column 1"},
      {"  \"x\"", "invalid type: string \"x\", expected struct DesktopLocalPaperRecord at line 1 column 5"},
      {"?", "expected value at line 1 column 1"},
      {R"({"id":"a"})", "missing field `title` at line 1 column 9"},
      {R"({"id":"a","id":{bad)", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","title":null})", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"authors":{"x":1}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"authors":["a",3]})", "invalid type: integer `3`, expected a string at line 1 column 17"},
      // Keys outside the table are skipped with their values, however deep.
      {R"({"Title":1,"source_url":[[[{"a":[]}]]],"id":"a"})", "missing field `title` at line 1 column 47"},
      {R"({"zz":[1,}], "id":"a"})", "expected value at line 1 column 10"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text(c.text), c.result) << c.text;
  EXPECT_EQ(read_text(R"([{"id":"a"}])", true), "missing field `title` at line 1 column 10");
  // The empty list itself is fine; the error comes from finish(), which finds the x at column 4.
  EXPECT_EQ(read_text("[] x", true), "trailing characters at line 1 column 4");
  EXPECT_EQ(read_text("{}", true), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(read_text("", true), "EOF while parsing a value at line 1 column 0");

  // Skipping has no depth limit unless one is set, so 600 nested arrays pass. Eight characters
  // before them and 1200 brackets put the missing-field error at column 1208.
  std::string deep = R"({"skip":)" + std::string(600, '[') + std::string(600, ']') + "}";
  EXPECT_EQ(read_text(deep), "missing field `id` at line 1 column 1208");
}

TEST(JsonRecordText, YearFromText) {
  struct Case {
    const char* year;
    std::string result;
  };
  // The kind of number decides the message. Up to the unsigned 64-bit maximum an integer stays an
  // integer and is merely out of range for i64; one more, 18446744073709551616, becomes floating
  // point, as does anything below the i64 minimum. "-0" also counts as floating point, because an
  // integer cannot keep the sign.
  const Case cases[] = {
      {"-44", "year=-44"},
      {"9223372036854775807", "year=9223372036854775807"},
      {"-9223372036854775808", "year=-9223372036854775808"},
      {"2024.0", "invalid type: floating point `2024.0`, expected i64"},
      {"2.024e3", "invalid type: floating point `2024.0`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"-0", "invalid type: floating point `-0.0`, expected i64"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {"\"2024\"", "invalid type: string \"2024\", expected i64"},
      {"null", "invalid type: null, expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"[2024]", "invalid type: sequence, expected i64"},
      {"{}", "invalid type: map, expected i64"},
      {"+1", "expected value"},
      {"02024", "invalid number"},
  };
  for (const Case& c : cases) {
    std::string got = read_text(full_object(c.year));
    // Looks for a part of the text, as the other fields or the position surround it.
    EXPECT_NE(got.find(c.result), std::string::npos) << c.year << " -> " << got;
  }
  // Positions: after a scalar, before an array's bracket.
  EXPECT_EQ(read_text(R"({"year":2024.0})"), "invalid type: floating point `2024.0`, expected i64 at line 1 column 14");
  EXPECT_EQ(read_text(R"({"year":[1]})"), "invalid type: sequence, expected i64 at line 1 column 8");
}

TEST(JsonRecordText, ArrayForm) {
  // Twelve elements, up to syncStatus, with the bracket left open so that each case can add its
  // own ending.
  const std::string head = R"(["p","T",["A"],2024,null,null,"s",null,"x","c","u","local")";
  struct Case {
    std::string text;
    std::string result;
  };
  // After the twelve elements the six fields that may be left out are filled in, and versionHash
  // at index 18 is the first one really missing, hence "length 18" with or without the six being
  // written. With two elements the gap is at authors, which has no default, so the length is 2.
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct DesktopLocalPaperRecord with 19 elements at line 1 column 1"},
      {R"(["p","T"])", "invalid length 2, expected struct DesktopLocalPaperRecord with 19 elements at line 1 column 8"},
      {head + "]", "invalid length 18, expected struct DesktopLocalPaperRecord with 19 elements at line 1 column 58"},
      {head + R"(,"i",null,null,null,null,null])",
       "invalid length 18, expected struct DesktopLocalPaperRecord with 19 elements at line 1 column 87"},
      // A wrongly typed element is reported before the short length.
      {R"(["p",5])", "invalid type: integer `5`, expected a string at line 1 column 6"},
      {head + R"(,null,null,null,null,null,null,"v",1])", "trailing characters at line 1 column 94"},
      {head + R"(,null,null,null,null,null,null,"v",])", "trailing comma at line 1 column 94"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text(c.text), c.result) << c.text;
  std::string ok = read_text(head + R"(,null,null,null,null,null,null,"v"])");
  EXPECT_EQ(ok.substr(0, 3), "ok ");
  EXPECT_NE(ok.find("versionHash=v;"), std::string::npos);
}

TEST(JsonRecordText, ReaderDepthLimitIsOptional) {
  std::string deep = R"({"skip":)" + std::string(200, '[') + std::string(200, ']') + "}";
  json::Reader unlimited(deep);
  ASSERT_TRUE(unlimited.begin_object());
  std::string key;
  // The key has to be consumed first, so that the reader stands at the nested arrays when
  // skip_value() is called.
  ASSERT_TRUE(unlimited.next_key(key));
  EXPECT_TRUE(unlimited.skip_value());
  json::Reader limited(deep);
  // Set before the object is opened, so that its level counts as well. The 128th bracket would
  // then be level 129, and it stands at column 8 + 128 = 136.
  limited.set_max_depth(128);
  ASSERT_TRUE(limited.begin_object());
  ASSERT_TRUE(limited.next_key(key));
  auto r = limited.skip_value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 136");
}

TEST(JsonRecordText, ListDropsEverythingOnFirstBadElement) {
  // Two good records come before the bad one, to show that a late failure discards the whole list
  // and does not return the part already read.
  std::string list = "[" + full_object() + "," + full_object() + "," + full_object("\"x\"") + "]";
  std::string got = read_text(list, true);
  // Only the start is compared, since the column depends on the length of the records before it.
  EXPECT_EQ(got.rfind("invalid type: string \"x\", expected i64 at line 1 column ", 0), 0u) << got;
  EXPECT_EQ(read_text("[" + full_object() + "]", true).substr(0, 3), "ok ");
}

// The same table over parsed values.
std::string read_value(std::string_view text) {
  // Text that is not valid JSON fails here with a position, before the record table plays any
  // part.
  auto v = json::parse(text);
  if (!v) return v.error().text();
  std::string seen;
  auto res =
      json::read_record(*v, kPaper, [&](const json::Value& fv, std::size_t i) -> std::expected<void, std::string> {
        switch (kFields[i].kind) {
          case K::Text:
            // The converted value is dropped; only whether the conversion succeeds matters here,
            // and seen records keys without values.
            if (auto s = json::value_to_string(fv); !s) return std::unexpected(s.error());
            break;
          case K::OptText:
            if (auto s = json::value_to_optional_string(fv); !s) return std::unexpected(s.error());
            break;
          case K::TextList:
            if (auto s = json::value_to_string_list(fv); !s) return std::unexpected(s.error());
            break;
          case K::I64:
            if (auto s = json::value_to_i64(fv); !s) return std::unexpected(s.error());
            break;
        }
        seen += std::string(kFields[i].spec.key) + ";";
        return {};
      });
  // The callback and the record reader report plain strings in this form, because a parsed value
  // no longer knows where it stood in the text.
  if (!res) return res.error();
  return "ok " + seen;
}

TEST(JsonRecordValue, ObjectAndArrayForms) {
  struct Case {
    std::string text;
    std::string result;
  };
  // With "year" written before "title" the title is still the one reported, as it sorts first. A
  // repeated id is no error here, since parsing has already merged the two members. Too many
  // elements get a message of their own: the 19 expected plus two make "length 21", where the text
  // reader would complain about trailing characters.
  const Case cases[] = {
      // Type errors before missing fields, the first by key order.
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"year":1.0,"title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"year":"2024","id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"year":2024.0})", "invalid type: floating point `2024.0`, expected i64"},
      {R"({"year":-0})", "invalid type: floating point `-0.0`, expected i64"},
      {R"({"year":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"year":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {R"({"id":"a"})", "missing field `title`"},
      {R"({"id":"a","id":"b"})", "missing field `title`"},
      {R"({"authors":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"authors":"a"})", "invalid type: string \"a\", expected a sequence"},
      {"[]", "invalid length 0, expected struct DesktopLocalPaperRecord with 19 elements"},
      {R"(["p","T",["A"],2024,null,null,"s",null,"x","c","u","l"])",
       "invalid length 18, expected struct DesktopLocalPaperRecord with 19 elements"},
      {R"(["p","T",["A"],2024,null,null,"s",null,"x","c","u","l",null,null,null,null,null,null,"v",1,2])",
       "invalid length 21, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct DesktopLocalPaperRecord"},
      {"true", "invalid type: boolean `true`, expected struct DesktopLocalPaperRecord"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_value(c.text), c.result) << c.text;
  // Members are visited in ascending byte order of keys whatever their order in the text.
  EXPECT_EQ(read_value(full_object()),
            "ok abstractText;authors;createdAt;id;sourceUrl;syncStatus;title;updatedAt;"
            "versionHash;year;");
}

}  // namespace
