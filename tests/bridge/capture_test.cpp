// Clips, book and paper captures through the real routes into a real SQLite file.
#include "bridge/capture.h"
#include "bridge/registry.h"
#include "bridge/routes.h"
#include "bridge_fixture.h"
#include "store/db.h"

namespace zelto::bridge::testing {
namespace {

using Capture = BridgeTest;

// One column of every row of a table, as text ("NULL" for NULL).
std::vector<std::string> column(const std::string& db_path, const std::string& sql) {
  // A library that nothing was written to yet reads as the empty schema.
  EXPECT_TRUE(store::init_local_schema(db_path));
  auto db = store::open_connection(db_path);
  EXPECT_TRUE(db);
  std::vector<std::string> out;
  if (!db) return out;
  // Failures here are non-fatal because an ASSERT_ macro returns void and cannot stand in a
  // function with a result: a failed open or prepare marks the test as failed and gives back no
  // rows. Type code 5 in the loop below is SQLite's NULL.
  auto st = db->prepare(sql);
  EXPECT_TRUE(st) << (st ? "" : st.error());
  if (!st) return out;
  while (*st->step()) out.push_back(st->column_type(0) == 5 ? "NULL" : st->column_text(0));
  return out;
}

TEST_F(Capture, AClipIsQueuedAsSentAndCountsInTheQueue) {
  auto a = authed("POST", "/api/clip", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = a.json();
  std::vector<std::string> keys;
  for (const auto& m : j.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "message", "queueDepth", "clipId"}));
  EXPECT_EQ(j["message"].as_string(), "clip queued for local-first processing");
  EXPECT_EQ(j["queueDepth"].to_u64(), 1u);
  const std::string first_id = j["clipId"].as_string();
  EXPECT_EQ(first_id.size(), 26u);

  // The array form; stored exactly, htmlBase64 not decoded or tested.
  auto b = authed("POST", "/api/clip", R"(["https://a.test/x", null, " sel ", null, "%%not base64%%", "popup"])");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(b.json()["queueDepth"].to_u64(), 2u);
  std::string id = b.json()["clipId"].as_string();
  // In SQL, || with a NULL operand makes the whole result NULL, so the columns the request leaves
  // null go through IFNULL; without it the row would read as the single word NULL. The array's
  // slots are url, page_title, selected_text, note, html_base64 and source, in that order.
  auto row = column(db_path(),
                    "SELECT url || '|' || IFNULL(page_title,'NULL') || '|' || selected_text || '|' || "
                    "IFNULL(note,'NULL') || '|' || html_base64 || '|' || source || '|' || extension_id "
                    "FROM extension_clips WHERE id = '" +
                        id + "'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], "https://a.test/x|NULL| sel |NULL|%%not base64%%|popup|" + extension_id_);
  auto hashes = column(db_path(), "SELECT version_hash FROM extension_clips");
  for (const auto& h : hashes) {
    EXPECT_TRUE(h.starts_with("clip-")) << h;
    // 31 is the five characters of clip- and 26 more, the length a clipId has.
    EXPECT_EQ(h.size(), 31u);
  }
  // column hands out text, so the count is compared as the string 2. COUNT gives a row even for an
  // empty table, so element 0 exists.
  EXPECT_EQ(column(db_path(),
                   "SELECT COUNT(*) FROM extension_clips WHERE created_at = updated_at AND "
                   "sync_status = 'PENDING_PUSH'")[0],
            "2");
  // The clip is in the full-text index at once.
  EXPECT_EQ(column(db_path(), "SELECT COUNT(*) FROM rag_clips_fts WHERE rag_clips_fts MATCH 'sel'")[0], "1");
}

// Each body has to be refused before a row is written. The array form has six slots: five nulls
// are one too few and give a length error, while with seven the first six are taken and the
// seventh counts as trailing text. For [1,2,3,4,5] both type and length are wrong, so the test
// asks only for the word both messages share.
TEST_F(Capture, BodiesThatAreNoClipAre400AndStoreNothing) {
  struct Case {
    const char* body;
    const char* part;
  } cases[] = {{"", "EOF while parsing"},
               {"[1,2,3,4,5]", "invalid"},
               {R"([null,null,null,null,null])", "invalid length 5"},
               {R"([null,null,null,null,null,null,null])", "trailing characters"},
               {R"({"url":"a","url":"b"})", "duplicate field `url`"},
               {R"({"url":5})", "invalid type: integer `5`"},
               {R"("text")", "struct ClipPayload"},
               {R"({} {})", "trailing characters"}};
  for (const auto& c : cases) {
    auto a = authed("POST", "/api/clip", c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    auto message = a.json()["message"].as_string();
    EXPECT_NE(message.find(c.part), std::string::npos) << c.body << " -> " << message;
  }
  // Byte 0xFF occurs nowhere in valid UTF-8. The body is an ordinary literal because a raw one
  // would send the escape's four characters instead of the byte.
  auto bad_utf8 = authed("POST", "/api/clip", "{\"note\":\"\xff\"}");
  EXPECT_EQ(bad_utf8.status, 400);
  EXPECT_EQ(column(db_path(), "SELECT COUNT(*) FROM extension_clips")[0], "0");
}

// The plain clip sent first stays queued throughout, so the depth afterwards shows that the
// promotion takes out its own clip and no other.
TEST_F(Capture, AClipViewpointIsAPrivateViewpointAndLeavesTheQueue) {
  ASSERT_EQ(authed("POST", "/api/clip", R"({"note":"keep"})").status, 200);
  auto a = authed("POST", "/api/clip-viewpoint",
                  R"({"selectedText":" a passage ","note":"mine","pageTitle":"T","url":"https://x.test"})");
  ASSERT_EQ(a.status, 200) << a.body;
  std::vector<std::string> keys;
  const auto reply = a.json();
  for (const auto& m : reply.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "message", "viewpointId", "syncStatus"}));
  EXPECT_EQ(a.json()["message"].as_string(), "clip promoted to local viewpoint");
  EXPECT_EQ(a.json()["syncStatus"].as_string(), "PENDING_PUSH");
  std::string vp = a.json()["viewpointId"].as_string();
  // || joins text in SQL, it is not a logical or: is_private 1 and the source type read back
  // together as 1EXTENSION_CLIP.
  EXPECT_EQ(column(db_path(), "SELECT is_private || source_type FROM viewpoints WHERE id = '" + vp + "'"),
            std::vector<std::string>{"1EXTENSION_CLIP"});
  // The content is the trimmed passage, the note line and the source line with blank lines between
  // them. A clip keeps the spaces around its selection, a viewpoint drops them.
  EXPECT_EQ(column(db_path(), "SELECT content FROM viewpoints WHERE id = '" + vp + "'")[0],
            "a passage\n\n注记：mine\n\n来源：T · https://x.test");
  // Only the first clip is still queued.
  EXPECT_EQ(authed("GET", "/api/ping").json()["queueDepth"].to_u64(), 1u);

  // A clip with nothing to say is stored, stays queued, and the promotion's text is the answer.
  auto empty = authed("POST", "/api/clip-viewpoint", "{}");
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.json()["message"].as_string(), "clip does not contain enough content to create a viewpoint");
  // Depth 2 is the keep clip and this one; the promoted clip is not counted.
  EXPECT_EQ(authed("GET", "/api/ping").json()["queueDepth"].to_u64(), 2u);
}

TEST_F(Capture, ClipRoutesRefuseBeforeReadingTheBody) {
  // This body would fail to parse, which gives 400. A 401 therefore shows that the id and token
  // were judged first.
  auto a = call("POST", "/api/clip", "not json", {{"X-Extension-Id", "stranger"}, {"X-Local-Token", "x"}});
  EXPECT_EQ(a.status, 401);
  auto b = call("POST", "/api/clip-viewpoint", "not json");
  EXPECT_EQ(b.status, 400);
  // Status 400 is also what a bad body gets, so only the message tells that the missing header was
  // the reason.
  EXPECT_EQ(b.json()["message"].as_string(), "missing X-Extension-Id");
  EXPECT_EQ(column(db_path(), "SELECT COUNT(*) FROM extension_clips")[0], "0");
}

TEST_F(Capture, ABookNeedsAUrlAndATitleAndKeepsWhatWasSent) {
  auto a = authed("POST", "/api/book-capture",
                  R"({"url":"https://books.test/1","pageTitle":" Title ","note":"n","source":"s","authorString":""})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The id is not known beforehand, so the text before and after it is matched separately; this
  // still fixes the key order of the reply.
  EXPECT_TRUE(a.body.starts_with(R"({"bookId":")")) << a.body;
  EXPECT_TRUE(
      a.body.ends_with(R"(","message":"book captured for local-first reading","ok":true,"syncStatus":"PENDING_PUSH"})"))
      << a.body;
  std::string id = a.json()["bookId"].as_string();
  EXPECT_EQ(column(db_path(),
                   "SELECT title || '|' || author_string || '|' || IFNULL(isbn,'NULL') || '|' || "
                   "IFNULL(cover_image_url,'NULL') || '|' || source_url || '|' || length(version_hash) "
                   "FROM books WHERE id = '" +
                       id + "'"),
            std::vector<std::string>{" Title ||NULL|NULL|https://books.test/1|31"});
  // Absent, null and blank are refused alike and with one message. The third title mixes a space,
  // a tab as a JSON escape and the ideographic space U+3000, so the blank test has to know white
  // space beyond ASCII.
  for (const char* body : {R"({"url":"https://b.test"})", R"({"url":"https://b.test","pageTitle":null})",
                           R"({"url":"https://b.test","pageTitle":" \t　"})", R"({"pageTitle":"T","url":"  "})"}) {
    auto refused = authed("POST", "/api/book-capture", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.json()["message"].as_string(), "book capture requires url and pageTitle") << body;
  }
  EXPECT_EQ(authed("POST", "/api/book-capture", R"({"url":"a","url":"b","pageTitle":"T"})").status, 400);
  // The single row is the book accepted at the start: the four bodies of the loop and the one with
  // a repeated url added nothing.
  EXPECT_EQ(column(db_path(), "SELECT COUNT(*) FROM books")[0], "1");
}

TEST_F(Capture, ARetriedCaptureOfTheSameUrlAddsNoSecondRow) {
  // The extension retries when a reply is lost: the retry answers the row already stored.
  const std::string body = R"({"url":"https://books.test/r","pageTitle":"R"})";
  auto first = authed("POST", "/api/book-capture", body);
  auto again = authed("POST", "/api/book-capture", body);
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(first.json()["bookId"], again.json()["bookId"]);
  EXPECT_EQ(column(db_path(), "SELECT COUNT(*) FROM books")[0], "1");
  const std::string paper = R"({"url":"https://arxiv.test/p","pageTitle":"P","selectedText":"abs"})";
  auto p1 = authed("POST", "/api/paper-capture", paper);
  auto p2 = authed("POST", "/api/paper-capture", paper);
  EXPECT_EQ(p1.json()["paperId"], p2.json()["paperId"]);
  EXPECT_EQ(column(db_path(), "SELECT COUNT(*) FROM papers")[0], "1");
  // Another URL is another record.
  EXPECT_NE(authed("POST", "/api/book-capture", R"({"url":"https://books.test/s","pageTitle":"R"})").json()["bookId"],
            first.json()["bookId"]);
}

TEST_F(Capture, APaperTakesItsAuthorsAndItsYearFromTheArxivId) {
  auto a = authed("POST", "/api/paper-capture",
                  R"({"url":"https://arxiv.org/abs/2305.1","pageTitle":"P","selectedText":"An abstract.",
                      "authors":["A. One","B. Two"],"arxivId":"2305.01234","htmlBase64":"zz","doi":"10.1/x"})");
  ASSERT_EQ(a.status, 200) << a.body;
  std::string id = a.json()["paperId"].as_string();
  // Keys in ascending byte order: paperId sorts after ok.
  EXPECT_EQ(a.body, R"({"message":"paper captured for local-first reading","ok":true,"paperId":")" + id +
                        R"(","syncStatus":"PENDING_PUSH"})");
  // The year comes from the id, not from a field of the request: 2305.01234 starts with 23, which
  // gives 2023. The abstract is the selectedText, and pdf_url stays NULL since none was sent.
  EXPECT_EQ(column(db_path(),
                   "SELECT authors_json || '|' || year || '|' || arxiv_id || '|' || abstract_text || '|' || "
                   "IFNULL(pdf_url,'NULL') || '|' || length(version_hash) FROM papers WHERE id = '" +
                       id + "'"),
            std::vector<std::string>{R"(["A. One","B. Two"]|2023|2305.01234|An abstract.|NULL|32)"});
  auto b = authed("POST", "/api/paper-capture", R"({"url":"u2","pageTitle":"P","selectedText":"s"})");
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(column(db_path(), "SELECT authors_json || year || IFNULL(arxiv_id,'NULL') FROM papers WHERE id = '" +
                                  b.json()["paperId"].as_string() + "'"),
            std::vector<std::string>{"[]0NULL"});
  for (const char* body : {R"({"url":"u","pageTitle":"P"})", R"({"url":"u","pageTitle":"P","selectedText":"  "})"}) {
    auto refused = authed("POST", "/api/paper-capture", body);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["message"].as_string(), "paper capture requires url, pageTitle, and selectedText");
  }
  for (const char* body : {R"({"url":"u","pageTitle":"P","selectedText":"s","authors":"one"})",
                           R"({"url":"u","pageTitle":"P","selectedText":"s","authors":[1]})"})
    EXPECT_EQ(authed("POST", "/api/paper-capture", body).status, 400) << body;
}

// The name is matched with case and the first match wins. A plus becomes a space, and the
// upper-case escapes of : / ? = & # are decoded. %20, %25, %2B and lower-case forms such as %3a
// stay as sent, so two+words%20kept becomes two words%20kept. Empty pieces between ampersands are
// skipped, and only the first = separates name from value, so url=a=b gives a=b.
TEST(RadarQuery, TheFirstUrlParameterWithItsSixEscapesDecoded) {
  struct Case {
    const char* target;
    std::optional<std::string> url;
  } cases[] = {{"/api/radar", std::nullopt},
               {"/api/radar?", std::nullopt},
               {"/api/radar?URL=a&Url=b", std::nullopt},
               {"/api/radar?url", ""},
               {"/api/radar?url=", ""},
               {"/api/radar?x=1&url=first&url=second", "first"},
               {"/api/radar?url=two+words%20kept", "two words%20kept"},
               {"/api/radar?url=https%3A%2F%2Fa.test%2Fp%3Fq%3D1%26r%23f", "https://a.test/p?q=1&r#f"},
               {"/api/radar?url=%3a%2f%25%2B", "%3a%2f%25%2B"},
               {"/api/radar?&&url=a=b", "a=b"}};
  for (const auto& c : cases) EXPECT_EQ(radar_url_parameter(c.target), c.url) << c.target;
}

TEST_F(Capture, TheRadarCountsWhatTheLibraryHoldsForAPage) {
  // The last target decodes to three spaces, and a blank address is treated as a missing one.
  for (const char* target : {"/api/radar", "/api/radar?url=", "/api/radar?url", "/api/radar?url=+++"}) {
    auto a = authed("GET", target);
    EXPECT_EQ(a.status, 400) << target;
    EXPECT_EQ(a.body, R"({"message":"missing url","ok":false})") << target;
  }
  // Nothing stored yet (the database is created by the lookup).
  auto none = authed("GET", "/api/radar?url=https%3A%2F%2Fnone.test%2F");
  ASSERT_EQ(none.status, 200) << none.body;
  // url echoes the decoded address, while normalizedUrl has lost its trailing slash.
  EXPECT_EQ(none.body, R"({"ok":true,"radar":{"url":"https://none.test/","normalizedUrl":"https://none.test",)"
                       R"("archived":false,"articleCount":0,"paperCount":0,"clipCount":0,"annotationCount":0,)"
                       R"("latestTitle":null}})");
  // These two rows are stored under other spellings than the ones looked up below, so the lookups
  // hit only if both sides are brought to one form.
  ASSERT_EQ(authed("POST", "/api/clip", R"({"url":"https://X.test/page/","pageTitle":"Clip title"})").status, 200);
  ASSERT_EQ(authed("POST", "/api/paper-capture",
                   R"({"url":"https://Arxiv.org/pdf/2305.1.pdf","pageTitle":"Paper","selectedText":"a"})")
                .status,
            200);
  // X.test/page/ is found as x.test/page#part: host case, the trailing slash and the fragment make
  // no difference.
  auto clip = authed("GET", "/api/radar?url=https%3A%2F%2Fx.test%2Fpage%23part");
  ASSERT_EQ(clip.status, 200) << clip.body;
  auto j = clip.json()["radar"];
  EXPECT_EQ(j["archived"], base::json::Value(true));
  EXPECT_EQ(j["clipCount"].to_u64(), 1u);
  EXPECT_EQ(j["latestTitle"].as_string(), "Clip title");
  // The capture was of the pdf address and the lookup is for the abs address, and still the two
  // count as one paper.
  auto paper = authed("GET", "/api/radar?url=https%3A%2F%2Farxiv.org%2Fabs%2F2305.1");
  EXPECT_EQ(paper.json()["radar"]["paperCount"].to_u64(), 1u);
  EXPECT_EQ(paper.json()["radar"]["latestTitle"].as_string(), "Paper");
  EXPECT_EQ(call("GET", "/api/radar?url=x", {}, {{"X-Extension-Id", "who"}}).status, 401);
}

// The two characters are read as a number: 90 and above belong to the 1900s, lower ones to the
// 2000s, so 90 gives 1990 and 89 gives 2089. A sign is part of the number: +5 gives 2005 and -5
// gives 2000 - 5 = 1995. Text that is no number, a single character and a missing id give 0.
TEST(ArxivYear, TheFirstTwoCharactersGiveTheYear) {
  struct Case {
    std::optional<std::string> id;
    std::int64_t year;
  } cases[] = {{"2305.01234", 2023}, {"0704.0001", 2007}, {"9912.1", 1999}, {"hep-th/9901001", 0},
               {"+5xx", 2005},       {"-5xx", 1995},      {"2", 0},         {std::nullopt, 0},
               {"\xC3\xA9x", 0},     {"90", 1990},        {"89", 2089}};
  for (const auto& c : cases) EXPECT_EQ(year_from_arxiv_id(c.id), c.year) << c.id.value_or("(none)");
}

}  // namespace
}  // namespace zelto::bridge::testing
