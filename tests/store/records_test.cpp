// The record JSON forms: exact writer output, and the readers' messages from a parsed value
// and from JSON text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "store/records/forms.h"

namespace zelto::store {
namespace {

namespace json = base::json;

// The error text of a result, or a marker when it unexpectedly succeeded.
template <class Result>
std::string error_of(const Result& r) {
  // Calling error() on a result that holds a value is undefined, so success gives a marker, which
  // then shows up in the failed comparison.
  if (r.has_value()) return "<succeeded>";
  return r.error();
}

// A parse failure is recorded, and a default Value is returned so that the caller can carry on
// without reading a missing result.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The optional fields not set here must appear as null in kPaperJson; the two have to be changed
// together.
DesktopLocalPaperRecord sample_paper() {
  DesktopLocalPaperRecord p;
  p.id = "p1";
  p.title = "T";
  p.authors = {"A", "B"};
  p.year = -5;
  p.sourceUrl = "https://x";
  p.abstractText = "abs";
  p.createdAt = "c";
  p.updatedAt = "u";
  p.syncStatus = "s";
  p.versionHash = "v";
  return p;
}

// Several tests lean on its shape: the nineteen keys stand in record order, so their values also
// form the array form, and the last character is the closing brace, which some tests cut off to
// add a member.
constexpr std::string_view kPaperJson =
    R"({"id":"p1","title":"T","authors":["A","B"],"year":-5,"arxivId":null,"doi":null,)"
    R"("sourceUrl":"https://x","pdfUrl":null,"abstractText":"abs","createdAt":"c","updatedAt":"u",)"
    R"("syncStatus":"s","latestIngestId":null,"remoteEntityType":null,"remoteEntityId":null,)"
    R"("remoteStatus":null,"remoteMessage":null,"remoteUpdatedAt":null,"versionHash":"v"})";

TEST(RecordWriters, PaperCompactHasEveryKeyInOrder) {
  std::string out;
  paper_record_to_json(sample_paper(), out);
  EXPECT_EQ(out, kPaperJson);
  auto back = paper_record_from_json(parse(out));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, sample_paper());
}

// An optional text that is set but empty must stay apart from one that is unset: authorString is
// written as "" while isbn is written as null.
TEST(RecordWriters, EmptyTextsStayTextsAndEscapesFollowTheTable) {
  DesktopLocalBookRecord b;
  b.id = "b";
  b.title = "q\"b\\t\tesc\x1b/中";
  b.authorString = "";
  b.sourceUrl = "s";
  std::string out;
  book_record_to_json(b, out);
  EXPECT_EQ(out, R"({"id":"b","title":"q\"b\\t\tesc\u001b/中","authorString":"","isbn":null,)"
                 R"("coverImageUrl":null,"sourceUrl":"s","createdAt":"","updatedAt":"","syncStatus":"",)"
                 R"("latestIngestId":null,"remoteEntityType":null,"remoteEntityId":null,)"
                 R"("remoteStatus":null,"remoteMessage":null,"remoteUpdatedAt":null,"versionHash":""})");
  auto back = book_record_from_json(parse(out));
  ASSERT_TRUE(back.has_value()) << back.error();
  // An empty text must come back as a set optional, not as nullopt.
  EXPECT_EQ(back->authorString, std::optional<std::string>(""));
}

TEST(RecordWriters, FlashcardFloatsAndNegatives) {
  DesktopLocalFlashcardRecord f;
  f.id = "f";
  f.front = "q";
  f.back = "a";
  f.source = "s";
  f.daysUntilReview = -2;
  // A whole number must still be written as 3.0, so that the field keeps its floating form.
  f.ease = 3;
  f.createdAt = "c";
  f.updatedAt = "u";
  std::string out;
  flashcard_record_to_json(f, out);
  EXPECT_EQ(out, R"({"id":"f","front":"q","back":"a","source":"s","sourceType":null,"sourceId":null,)"
                 R"("level":1,"daysUntilReview":-2,"reviewCount":0,"lastReviewedAt":null,"ease":3.0,)"
                 R"("rep":0,"interval":0,"createdAt":"c","updatedAt":"u"})");
  json::Reader rd(out);
  auto back = flashcard_record_from_json_text(rd);
  // The flashcard form writes a large ease without a plus sign in its exponent.
  DesktopLocalFlashcardRecord big = f;
  // The same number in a search hit is written as 1e+16, so the two forms cannot share one number
  // format.
  big.ease = 1e16;
  std::string big_out;
  flashcard_record_to_json(big, big_out);
  EXPECT_NE(big_out.find(R"("ease":1e16,)"), std::string::npos) << big_out;
  // The error of this reader is an object whose message comes from text(), unlike the list
  // readers, which return a string.
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, f);
}

TEST(RecordWriters, RagHitScoreForms) {
  // The five positional values are id, kind, title, snippet and citation; the remaining optional
  // fields stay unset and come out as null.
  DesktopLocalRagHitRecord h{"i", "PAPER", "t", "s", "c"};
  h.updatedAt = "u";
  struct Case {
    double score;
    std::string text;
  };
  // JSON has no NaN, so such a score is written as null.
  const Case cases[] = {
      {7, "7.0"}, {0.25, "0.25"}, {1e16, "1e+16"}, {std::numeric_limits<double>::quiet_NaN(), "null"}};
  for (const auto& c : cases) {
    h.score = c.score;
    std::string out;
    rag_hit_record_to_json(h, out);
    EXPECT_EQ(out, R"({"id":"i","kind":"PAPER","title":"t","snippet":"s","citation":"c",)"
                   R"("sourceType":null,"sourceId":null,"targetId":null,"blockId":null,)"
                   R"("workspaceId":null,"relativePath":null,"fileKind":null,"score":)" +
                       c.text + R"(,"updatedAt":"u"})");
  }
}

TEST(RecordWriters, AnnotationIndentedListLayout) {
  DesktopLocalAnnotationRecord a;
  a.id = "a";
  a.type = "highlight";
  DesktopLocalRagHitRecord h{"i", "k", "t", "s", "c"};
  h.score = 1;
  h.updatedAt = "u";
  // A nested hit checks that indentation goes on inside an inner list: the list's object starts at
  // six spaces and its keys at eight.
  a.citations = {h};
  std::string out;
  list_to_pretty_json(std::vector<DesktopLocalAnnotationRecord>{a}, out);
  EXPECT_TRUE(out.starts_with("[\n  {\n    \"id\": \"a\",\n")) << out;
  EXPECT_NE(out.find("    \"citations\": [\n      {\n        \"id\": \"i\",\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\n  }\n]")) << out;
  std::string empty;
  // An empty list has no line break between its brackets, even in the indented form.
  list_to_pretty_json(std::vector<DesktopLocalAnnotationRecord>{}, empty);
  EXPECT_EQ(empty, "[]");
  // The indented form reads back through the text reader.
  auto back = annotation_list_from_json_text(out);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->at(0), a);
}

// A JSON text paired with the exact message that reading it must give.
struct ValueCase {
  std::string input;
  std::string message;
};

// ASSERT leaves just this helper, not the calling test, so a test with two calls still runs the
// second one after the first has stopped early.
void expect_value_messages(const std::vector<ValueCase>& cases, auto reader) {
  for (const auto& c : cases) {
    auto r = reader(parse(c.input));
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error(), c.message) << c.input;
  }
}

// Drops the closing brace of kPaperJson, then adds a comma, the given member and a new brace. The
// member must be a complete "key":value text.
std::string paper_with(std::string_view member) {
  std::string base(kPaperJson);
  return base.substr(0, base.size() - 1) + "," + std::string(member) + "}";
}

// A bad type is reported ahead of a missing field, as {"title":null} lacks an id as well. With two
// bad members the one whose name sorts first wins: abstractText is reported, though id precedes it
// in the text and in the record.
TEST(RecordReaders, PaperFromParsedValue) {
  // Nine elements reach from id to abstractText, so the first one lacking is createdAt at index 9,
  // the number in the message.
  std::string nine_elements = R"(["i","t",[],1,null,null,"s",null,"a"])";
  expect_value_messages(
      {
          {"{}", "missing field `id`"},
          {R"({"id":"x"})", "missing field `title`"},
          {R"({"id":7,"abstractText":8})", "invalid type: integer `8`, expected a string"},
          {R"({"title":null})", "invalid type: null, expected a string"},
          {R"({"arxivId":5})", "invalid type: integer `5`, expected a string"},
          {R"({"authors":null})", "invalid type: null, expected a sequence"},
          {R"({"authors":["a",1]})", "invalid type: integer `1`, expected a string"},
          {R"({"year":2024.0})", "invalid type: floating point `2024.0`, expected i64"},
          {R"({"year":2e3})", "invalid type: floating point `2000.0`, expected i64"},
          {R"({"year":"2024"})", "invalid type: string \"2024\", expected i64"},
          {R"({"year":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
          {"[]", "invalid length 0, expected struct DesktopLocalPaperRecord with 19 elements"},
          {nine_elements, "invalid length 9, expected struct DesktopLocalPaperRecord with 19 elements"},
          {"\"x\"", "invalid type: string \"x\", expected struct DesktopLocalPaperRecord"},
      },
      [](const json::Value& v) { return paper_record_from_json(v); });
}

TEST(RecordReaders, PaperArrayForms) {
  auto paper = parse(kPaperJson);
  json::Array all;
  // Members are visited in the order of the text, so the values land at their places in the
  // record.
  for (const auto& m : paper.as_object()) all.push_back(m.value);
  ASSERT_EQ(all.size(), 19u);
  auto read = paper_record_from_json(json::Value(all));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, sample_paper());

  // The length in the message is the index of the first element that had to be there, not the size
  // of the array. Indexes 12 to 17 are optional and may be absent, so reading goes on until
  // versionHash at 18.
  json::Array twelve(all.begin(), all.begin() + 12);
  EXPECT_EQ(error_of(paper_record_from_json(json::Value(twelve))),
            "invalid length 18, expected struct DesktopLocalPaperRecord with 19 elements");
  json::Array twenty = all;
  // With too many elements the message gives the real length, 20.
  twenty.push_back(json::Value("extra"));
  EXPECT_EQ(error_of(paper_record_from_json(json::Value(twenty))),
            "invalid length 20, expected fewer elements in array");
}

TEST(RecordReaders, ListsFailAsAWholeAtTheFirstBadElement) {
  std::string book =
      R"({"id":"b","title":"t","sourceUrl":"u","createdAt":"c","updatedAt":"u","syncStatus":"s","versionHash":"v"})";
  // One good record before the bad one does not give a partial list; the whole read fails.
  auto books = list_from_json<DesktopLocalBookRecord>(parse("[" + book + ",7]"));
  ASSERT_FALSE(books.has_value());
  EXPECT_EQ(error_of(books), "invalid type: integer `7`, expected struct DesktopLocalBookRecord");
  EXPECT_EQ(error_of(list_from_json<DesktopLocalBookRecord>(parse("{}"))), "invalid type: map, expected a sequence");
  // Object form and array form may be mixed within a list. The array has the sixteen book fields,
  // with nulls where optional ones are unset.
  auto mixed = list_from_json<DesktopLocalBookRecord>(
      parse("[" + book + R"(,["b2","t",null,null,null,"u","c","u","s",null,null,null,null,null,null,"v"]])"));
  ASSERT_TRUE(mixed.has_value()) << mixed.error();
  EXPECT_EQ(mixed->size(), 2u);
  // The error names the inner record type, because the fault lies in the citation and not in the
  // viewpoint around it.
  auto hits = viewpoint_record_from_json(parse(
      R"({"id":"v","content":"x","citations":["nope"],"isPrivate":true,"createdAt":"c","updatedAt":"u","syncStatus":"s","versionHash":"h"})"));
  ASSERT_FALSE(hits.has_value());
  EXPECT_EQ(error_of(hits), "invalid type: string \"nope\", expected struct DesktopLocalRagHitRecord");
}

TEST(RecordReaders, UnknownAndSnakeCaseKeysAreSkipped) {
  // Keys must match in spelling and case. Neither of these does, so their values are skipped
  // without a type check and sourceUrl and title keep their values.
  auto r = paper_record_from_json(parse(paper_with(R"("source_url":5,"Title":{"deep":[1,[2]]})")));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, sample_paper());
}

TEST(RecordReaders, AnnotationViewpointFlashcardFields) {
  // No conversion is made between types: 1 is not accepted as true, nor 5.0 as an integer, and
  // null does not stand for an empty list.
  expect_value_messages(
      {
          {R"({"isPaid":1})", "invalid type: integer `1`, expected a boolean"},
          {R"({"price":5.0})", "invalid type: floating point `5.0`, expected i64"},
          {R"({"citations":null})", "invalid type: null, expected a sequence"},
          {R"({"citations":[{"id":"h"}]})", "missing field `kind`"},
          {R"({"ID":"x"})", "missing field `id`"},
          {R"(["a"])", "invalid length 1, expected struct DesktopLocalAnnotationRecord with 19 elements"},
      },
      [](const json::Value& v) { return annotation_record_from_json(v); });
  // A member named note does not fill content, and isPrivate has no default to fall back on when
  // it is absent.
  expect_value_messages(
      {
          {R"({"id":"v","note":"x","citations":[],"isPrivate":true,"createdAt":"c","updatedAt":"u","syncStatus":"s","versionHash":"h"})",
           "missing field `content`"},
          {R"({"id":"v","content":"x","citations":[],"createdAt":"c","updatedAt":"u","syncStatus":"s","versionHash":"h"})",
           "missing field `isPrivate`"},
      },
      [](const json::Value& v) { return viewpoint_record_from_json(v); });
}

TEST(RecordReaders, RagHitArrayLengths) {
  auto hit_array = [](int n) {
    json::Array a;
    // Index 12 is the score and needs a number; the other places take a text.
    for (int i = 0; i < n; ++i) a.push_back(i == 12 ? json::Value(1.0) : json::Value("x"));
    return json::Value(a);
  };
  struct Case {
    int n;
    std::string message;
  };
  // Five elements fail at index 5, although sourceType can be null and may be left out of the
  // object form. Nine elements fail at 12, since indexes 9 to 11 may be absent but the score may
  // not.
  const Case cases[] = {
      {0, "invalid length 0, expected struct DesktopLocalRagHitRecord with 14 elements"},
      {5, "invalid length 5, expected struct DesktopLocalRagHitRecord with 14 elements"},
      {9, "invalid length 12, expected struct DesktopLocalRagHitRecord with 14 elements"},
      {12, "invalid length 12, expected struct DesktopLocalRagHitRecord with 14 elements"},
      {13, "invalid length 13, expected struct DesktopLocalRagHitRecord with 14 elements"},
      {15, "invalid length 15, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = rag_hit_record_from_json(hit_array(c.n));
    ASSERT_FALSE(r.has_value()) << c.n;
    EXPECT_EQ(r.error(), c.message) << c.n;
  }
  EXPECT_TRUE(rag_hit_record_from_json(hit_array(14)).has_value());
  // An integer is accepted for a floating field, while the reverse is refused, as with the paper's
  // year. The optional keys missing here are no error in the object form.
  auto score7 = rag_hit_record_from_json(
      parse(R"({"id":"i","kind":"k","title":"t","snippet":"s","citation":"c","score":7,"updatedAt":"u"})"));
  ASSERT_TRUE(score7.has_value()) << score7.error();
  EXPECT_EQ(score7->score, 7.0);
  EXPECT_EQ(error_of(rag_hit_record_from_json(parse(R"({"score":"1"})"))), "invalid type: string \"1\", expected f64");
}

TEST(RecordReaders, BookAndArticleArrayLengths) {
  auto strings = [](int n) {
    json::Array a(static_cast<std::size_t>(n), json::Value("x"));
    return json::Value(a);
  };
  // Nine elements end before the optional block at indexes 9 to 14, so the first one truly lacking
  // is versionHash at 15.
  EXPECT_EQ(error_of(book_record_from_json(strings(9))),
            "invalid length 15, expected struct DesktopLocalBookRecord with 16 elements");
  EXPECT_EQ(error_of(book_record_from_json(strings(17))), "invalid length 17, expected fewer elements in array");
  EXPECT_TRUE(book_record_from_json(strings(16)).has_value());
  auto article = [](int n) {
    json::Array a;
    // The element at index 9 must be a list; the others take a text here.
    for (int i = 0; i < n; ++i) a.push_back(i == 9 ? json::Value(json::Array{}) : json::Value("x"));
    return json::Value(a);
  };
  // Thirteen elements fail at once because index 13 is required. With fourteen, the indexes up to
  // 19 may be absent and the failure moves to 20.
  EXPECT_EQ(error_of(article_record_from_json(article(13))),
            "invalid length 13, expected struct DesktopLocalArticleRecord with 21 elements");
  EXPECT_EQ(error_of(article_record_from_json(article(14))),
            "invalid length 20, expected struct DesktopLocalArticleRecord with 21 elements");
  EXPECT_TRUE(article_record_from_json(article(21)).has_value());
  EXPECT_EQ(error_of(article_record_from_json(parse(R"({"imageKeys":null})"))),
            "invalid type: null, expected a sequence");
}

TEST(RecordTextReaders, MessagesCarryTheirPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A column is that of the last byte read. The missing title is noticed with the brace still
  // unread, at column 10, the closing quote of "a". A duplicate is refused once its key is read,
  // at column 16, so the value after it does not matter. Faults come in text order here: year is
  // reported although authors is bad too.
  const Case cases[] = {
      {R"([{"id":"a"}])", "missing field `title` at line 1 column 10"},
      {R"([{"id":"ab","id":"cd"}])", "duplicate field `id` at line 1 column 16"},
      {R"([{"id":"ab","id":5}])", "duplicate field `id` at line 1 column 16"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[] x", "trailing characters at line 1 column 4"},
      {R"([{"year":"2024","authors":5}])", "invalid type: string \"2024\", expected i64 at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto r = paper_list_from_json_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  // Columns count bytes, not characters.
  auto wide = paper_list_from_json_text("[{\"title\":\"é\",\"id\":5}]");
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error(), "invalid type: integer `5`, expected a string at line 1 column 21");
}

TEST(RecordTextReaders, ArrayFormEndings) {
  auto paper = parse(kPaperJson);
  std::vector<std::string> values;
  for (const auto& m : paper.as_object()) values.push_back(json::write(m.value));
  // The outer bracket is the list and the inner one the record. extra goes in unparsed after the
  // last element, which lets a test add broken syntax as well as one more value.
  auto array_text = [&](std::size_t n, std::string_view extra = "") {
    std::string t = "[[";
    for (std::size_t i = 0; i < n; ++i) t += (i ? "," : "") + values[i % values.size()];
    return t + std::string(extra) + "]]";
  };
  auto full = paper_list_from_json_text(array_text(19));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->at(0), sample_paper());
  // Fifteen elements leave out the optional indexes 15 to 17, so the length named is 18, just as
  // from a parsed value.
  auto short15 = paper_list_from_json_text(array_text(15));
  ASSERT_FALSE(short15.has_value());
  EXPECT_TRUE(short15.error().starts_with(
      "invalid length 18, expected struct DesktopLocalPaperRecord with 19 elements at line 1 column"))
      << short15.error();
  // Here the text reader differs from the value reader: it stops at the surplus element and calls
  // it trailing characters, without counting the length.
  auto long20 = paper_list_from_json_text(array_text(19, ",\"x\""));
  ASSERT_FALSE(long20.has_value());
  EXPECT_TRUE(long20.error().starts_with("trailing characters at line 1 column")) << long20.error();
  auto comma = paper_list_from_json_text(array_text(19, ","));
  ASSERT_FALSE(comma.has_value());
  EXPECT_TRUE(comma.error().starts_with("trailing comma at line 1 column")) << comma.error();
}

TEST(RecordTextReaders, NestingOfSkippedValues) {
  // nested(2) gives [[]], so the argument is the depth of the innermost array.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Paper lists skip unknown values of any depth.
  std::string paper(kPaperJson);
  // The closing brace is cut off so that the deep member can be added under a key the record does
  // not know.
  auto deep_paper = paper_list_from_json_text("[" + paper.substr(0, paper.size() - 1) + ",\"x\":" + nested(300) + "}]");
  ASSERT_TRUE(deep_paper.has_value()) << deep_paper.error();
  // Flashcard files refuse nesting at 128 levels, the list itself counted as the first.
  auto card = [&](int levels) {
    return R"([{"ignored":)" + nested(levels) +
           R"(,"id":"f","front":"q","back":"a","source":"s","level":1,"daysUntilReview":0,)"
           R"("reviewCount":0,"ease":2.5,"rep":0,"interval":0,"createdAt":"c","updatedAt":"u"}])";
  };
  // The list and the card object add two levels, so 125 arrays reach 127 and pass.
  auto shallow = flashcard_list_from_json_text(card(125));
  ASSERT_TRUE(shallow.has_value()) << shallow.error();
  EXPECT_EQ(shallow->size(), 1u);
  // One more array makes 128 levels and is refused, even though it sits under a key that would be
  // skipped.
  auto deep = flashcard_list_from_json_text(card(126));
  ASSERT_FALSE(deep.has_value());
  EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded at line 1 column")) << deep.error();
}

TEST(TextLists, ColumnTextRules) {
  struct Case {
    std::string text;
    // nullopt means that the text must be refused.
    std::optional<std::vector<std::string>> expected;
  };
  // White space around the list is allowed, other text after it is not. One element that is not a
  // text spoils the whole list, and neither an empty text nor null counts as an empty list.
  const Case cases[] = {
      {R"(["a","b"])", std::vector<std::string>{"a", "b"}},
      {R"(  ["a"]  )", std::vector<std::string>{"a"}},
      {R"(["a",1])", std::nullopt},
      {R"(["a"] more)", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = text_list_from_json_text(c.text);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*r, *c.expected);
    } else {
      EXPECT_FALSE(r.has_value()) << c.text;
    }
  }
}

TEST(ResultForms, WriteEveryKeyInOrder) {
  // Apart from engine, the values below are the defaults of the struct, so a changed default fails
  // here.
  DesktopRagIndexStatus s;
  s.engine = "native-table";
  EXPECT_EQ(rag_index_status_to_json(s),
            R"({"engine":"native-table","sourceCount":0,"vectorCount":0,"embeddingDim":384,)"
            R"("sourceBreakdown":{"viewpoints":0,"annotations":0,"clips":0,"papers":0,"books":0,)"
            R"("articles":0},"rebuildDurationMs":null,"indexedAt":null})");
  std::string stats;
  // A default result gives the same text as the statistics of a library without sessions.
  reading_stats_to_json({}, stats);
  EXPECT_EQ(stats, R"({"totalSessions":0,"totalDuration":0,"avgDuration":0.0,"totalPageTurns":0,)"
                   R"("totalAnnotations":0,"avgScrollDepth":0.0})");
  // An unset time is written as null; the key is not dropped.
  EXPECT_EQ(sync_outcome_to_json({false, "m", "offline", std::nullopt}),
            R"({"ok":false,"message":"m","syncStatus":"offline","lastSyncedAt":null})");
  // The path holds a single backslash, which JSON writes as two.
  EXPECT_EQ(path_outcome_to_json({true, "path opened", "C:\\x"}),
            R"({"ok":true,"message":"path opened","path":"C:\\x"})");
  std::string joplin;
  // The empty parentId stays an empty text and does not become null.
  joplin_notebook_options_to_json({{"a", "A", "", "A", 0}}, joplin);
  EXPECT_EQ(joplin, R"([{"id":"a","title":"A","parentId":"","path":"A","depth":0}])");
  std::string config;
  // This pins the reminder defaults, the same ones a missing library reports.
  flashcard_reminder_config_to_json({}, config);
  EXPECT_EQ(config, R"({"frequency":"daily","preferredHour":9,"maxCardsPerSession":20,"enabled":true})");
}

}  // namespace
}  // namespace zelto::store
