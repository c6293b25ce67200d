// The library and reading commands end to end through zelto_invoke: the real permission table,
// dispatcher, argument decoding, store and record writers, on a fresh data folder.
#include <gtest/gtest.h>

#include "store_test_util.h"
#include "tests/support/invoke.h"

namespace zelto::store {
namespace {

using testing::ScratchDir;

using Outcome = zelto::testing::InvokeOutcome;

// Each test sends named commands with JSON argument text through a thin wrapper on the shared test
// invoker and compares the printed JSON, the error text and the exit code with literal strings.
// The fixture holds one scratch folder per test, so the commands of a test see each other's
// writes. Its ok and rejected helpers both go through run and hand back standard output or
// standard error for further checks. Order matters within a test, as ids taken from one answer are
// spliced into the arguments of the next command.
Outcome invoke(const std::filesystem::path& data, const std::string& command, const std::string& args) {
  return zelto::testing::invoke(data, command, args);
}

class Invoke : public ::testing::Test {
 protected:
  ScratchDir dir;
  Outcome run(const std::string& command, const std::string& args = "{}") { return invoke(dir.path(), command, args); }
  // A wrong exit code is recorded without stopping the test, so the caller goes on with whatever
  // standard output held. The message adds standard error to show the reason.
  std::string ok(const std::string& command, const std::string& args = "{}") {
    auto o = run(command, args);
    EXPECT_EQ(o.exit_code, 0) << command << " " << args << ": " << o.err;
    return o.out;
  }
  // Standard error comes back whole and can hold diagnostic lines ahead of the rejection, so a
  // caller may have to cut out the last line.
  std::string rejected(const std::string& command, const std::string& args) {
    auto o = run(command, args);
    EXPECT_EQ(o.exit_code, 1) << command << " " << args << ": " << o.out;
    return o.err;
  }
};

TEST_F(Invoke, FreshDataFolderReadsNothingAndAWriteMakesThePrivateLibrary) {
  // Reads see an empty library and create nothing.
  EXPECT_EQ(ok("list_local_papers"), "[]");
  EXPECT_EQ(ok("list_flashcards"), "[]");
  EXPECT_EQ(ok("get_flashcard_reminder_config"),
            R"({"frequency":"daily","preferredHour":9,"maxCardsPerSession":20,"enabled":true})");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Zeltoria"));
  // The first write makes the folders (0700) and the file (0600) with the whole schema.
  EXPECT_EQ(ok("replace_local_papers", R"({"records":[]})"), "null");
  auto db = (dir.path() / "Zeltoria" / "local" / "knowledge.sqlite").string();
  // The underscore in LIKE matches any single character, and SQLite's automatic indexes start with
  // sqlite_ and stay out of the count. Adding or dropping an idx_ index in the schema changes the
  // expected 24.
  EXPECT_EQ(testing::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
            24);
  // The mask keeps the nine owner, group and other bits and drops the set-id and sticky bits, so
  // the octal literals compare exactly.
  auto mode = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
  };
  EXPECT_EQ(mode(dir.path() / "Zeltoria"), 0700u);
  EXPECT_EQ(mode(dir.path() / "Zeltoria" / "local"), 0700u);
  EXPECT_EQ(mode(db), 0600u);
}

TEST_F(Invoke, RejectsBadArgumentsWithTheExactText) {
  EXPECT_EQ(rejected("list_flashcards", R"({"limit":2.5})"),
            "invalid args `limit` for command `list_flashcards`: invalid type: floating point `2.5`, expected u64");
  EXPECT_EQ(rejected("replace_local_papers", R"({"records":[{"id":"p"}]})"),
            "invalid args `records` for command `replace_local_papers`: missing field `title`");
  // The first bad element decides the message: the record without a title is reported, and the
  // bare 7 after it is not mentioned.
  EXPECT_EQ(rejected("replace_local_books", R"({"records":[{"id":"b"},7]})"),
            "invalid args `records` for command `replace_local_books`: missing field `title`");
  // The citation lacks only its score. The error names that inner field, while the argument it
  // names is still the outer citations.
  EXPECT_EQ(
      rejected("create_annotation",
               R"({"targetType":"P","targetId":"p","blockId":"b","selectedText":"s","note":"n",)"
               R"("citations":[{"id":"h","kind":"k","title":"t","snippet":"s","citation":"c","updatedAt":"u"}]})"),
      "invalid args `citations` for command `create_annotation`: missing field `score`");
  // The operation's diagnostic lines share standard error; the rejection is the last line.
  auto markdown = rejected("read_local_article_markdown", R"({"markdownKey":"notes/a.md"})");
  // Without a newline rfind gives npos, npos + 1 wraps to 0, and the whole text is compared.
  EXPECT_EQ(markdown.substr(markdown.rfind('\n') + 1), "invalid markdown key format: notes/a.md");
}

TEST_F(Invoke, ListCapsAndPathChecksLiveInTheCommands) {
  std::string records = "[";
  for (int i = 0; i < 60; ++i) {
    char stamp[32];
    // Two-digit minutes make the 60 stamps sort as text in the same order as in time.
    std::snprintf(stamp, sizeof stamp, "2024-01-01T00:%02d:00Z", i);
    records += std::string(i ? "," : "") + R"({"id":"b)" + std::to_string(i) +
               R"(","title":"t","sourceUrl":"u","createdAt":")" + stamp +
               R"(","updatedAt":"u","syncStatus":"s","versionHash":"v"})";
  }
  records += "]";
  EXPECT_EQ(ok("replace_local_books", R"({"records":)" + records + "}"), "null");
  // The quote straight before id keeps keys such as latestIngestId and remoteEntityId out of the
  // count, so each record counts once.
  auto count = [](const std::string& list) {
    std::size_t n = 0;
    for (std::size_t at = list.find("\"id\":"); at != std::string::npos; at = list.find("\"id\":", at + 1)) ++n;
    return n;
  };
  // With 60 books stored, no limit gives 8 rows, 0 is raised to 1 and 500 is cut to 50.
  EXPECT_EQ(count(ok("list_local_books")), 8u);
  EXPECT_EQ(count(ok("list_local_books", R"({"limit":0})")), 1u);
  EXPECT_EQ(count(ok("list_local_books", R"({"limit":500})")), 50u);
  // A negative limit is refused while decoding, as the argument is unsigned; it is not raised to 1
  // like the 0 above.
  EXPECT_EQ(rejected("list_local_books", R"({"limit":-1})"),
            "invalid args `limit` for command `list_local_books`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(rejected("replace_local_books", R"({"records":{}})"),
            "invalid args `records` for command `replace_local_books`: invalid type: map, expected a sequence");
  // The refused replace just before must leave the table alone: 50 rows can only come from the
  // books stored earlier.
  EXPECT_EQ(count(ok("list_local_books", R"({"limit":100})")), 50u);
  // SQLite can read a name starting with file: as a URI whose query part sets options, here an
  // in-memory database.
  auto uri = "file:" + (dir.path() / "x.sqlite").string() + "?mode=memory";
  EXPECT_EQ(rejected("list_local_papers", R"({"dbPath":")" + uri + R"("})"),
            "invalid database path: " + uri + " (URI file names are not accepted)");
}

TEST_F(Invoke, ArgumentKindsOfTheReadingCommands) {
  struct Case {
    std::string command, args, rejection;
  };
  // Each row has one argument of the wrong kind. The largest u32 is 4294967295, so 4294967296 is
  // the first value above the range.
  const Case cases[] = {
      {"update_reading_session", R"({"sessionId":"s","scrollDepth":"0.5"})",
       "invalid args `scrollDepth` for command `update_reading_session`: invalid type: string \"0.5\", expected f64"},
      {"update_reading_session", R"({"sessionId":"s","durationSeconds":12.5})",
       "invalid args `durationSeconds` for command `update_reading_session`: invalid type: floating point `12.5`, "
       "expected i64"},
      {"update_flashcard_reminder_config", R"({"preferredHour":-1})",
       "invalid args `preferredHour` for command `update_flashcard_reminder_config`: invalid value: integer `-1`, "
       "expected u32"},
      {"update_flashcard_reminder_config", R"({"preferredHour":4294967296})",
       "invalid args `preferredHour` for command `update_flashcard_reminder_config`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"create_annotation",
       R"({"targetType":"P","targetId":"p","blockId":"b","selectedText":"s","note":"","price":9.5})",
       "invalid args `price` for command `create_annotation`: invalid type: floating point `9.5`, expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(c.command, c.args), c.rejection) << c.args;
  // The hour is bound only by its type here: 25 fits a u32 and comes back as given, while the
  // settings left out of the call keep their defaults.
  EXPECT_EQ(ok("update_flashcard_reminder_config", R"({"preferredHour":25})"),
            R"({"frequency":"daily","preferredHour":25,"maxCardsPerSession":20,"enabled":true})");
  // An unknown session id is not an error, and the whole number 1 is accepted where an f64 is
  // expected.
  EXPECT_EQ(ok("update_reading_session", R"({"sessionId":"none","scrollDepth":1})"), "null");
}

TEST_F(Invoke, PaperRoundTripAnswersTheExactForm) {
  // The keys stand in the order of the written form, with unset ones as null, so one text serves
  // as both input and expected output. Reordering them here breaks the comparison.
  const std::string paper =
      R"({"id":"p1","title":"T","authors":["A"],"year":2020,"arxivId":null,"doi":null,)"
      R"("sourceUrl":"https://x","pdfUrl":null,"abstractText":"abs","createdAt":"2024-01-01T00:00:00Z",)"
      R"("updatedAt":"2024-01-01T00:00:00Z","syncStatus":"SYNCED","latestIngestId":null,)"
      R"("remoteEntityType":null,"remoteEntityId":null,"remoteStatus":null,"remoteMessage":null,)"
      R"("remoteUpdatedAt":null,"versionHash":"paper-1"})";
  EXPECT_EQ(ok("replace_local_papers", R"({"records":[)" + paper + "]}"), "null");
  EXPECT_EQ(ok("list_local_papers"), "[" + paper + "]");
  EXPECT_EQ(ok("replace_local_papers", R"({"records":[]})"), "null");
  EXPECT_EQ(ok("list_local_papers", R"({"limit":0})"), "[]");
}

TEST_F(Invoke, NotesFlashcardsAndReading) {
  auto annotation =
      ok("create_annotation", R"({"targetType":"PAPER","targetId":"p","blockId":"b","selectedText":"s","note":"",)"
                              R"("citations":null,"price":-1})");
  // A null citations argument is answered as an empty list, and the price of -1 is kept as sent.
  EXPECT_NE(
      annotation.find(R"("citations":[],"type":"highlight","isPaid":false,"price":-1,"isUnlocked":true,"author":"我")"),
      std::string::npos)
      << annotation;
  EXPECT_EQ(ok("list_annotations", R"({"limit":1})"), "[" + annotation + "]");

  auto card = ok("create_flashcard", R"({"front":"f","back":"b","source":"s","level":-3})");
  // The requested level of -3 is raised to 1, the lowest level a new card shows here.
  EXPECT_NE(card.find(R"("level":1,"daysUntilReview":0,"reviewCount":0,"lastReviewedAt":null,"ease":2.5)"),
            std::string::npos)
      << card;
  // The answer opens with {"id":" which is 7 characters, so the 26-character id starts at offset
  // 7. Another key order in the card form would break this cut.
  auto id = card.substr(7, 26);
  auto reviewed = ok("review_flashcard", R"({"flashcardId":")" + id + R"(","remembered":false})");
  EXPECT_NE(reviewed.find(R"("level":1,"daysUntilReview":1,"reviewCount":1,)"), std::string::npos) << reviewed;
  // Forgetting the card lowers its ease by 0.54, from 2.5 to 1.96, and makes it due after 1 day.
  // The review still counts.
  EXPECT_NE(reviewed.find(R"("ease":1.96,"rep":0,"interval":1,)"), std::string::npos) << reviewed;
  EXPECT_EQ(
      rejected("review_flashcard", R"({"flashcardId":"x","remembered":"true"})"),
      "invalid args `remembered` for command `review_flashcard`: invalid type: string \"true\", expected a boolean");

  auto session = ok("start_reading_session", R"({"targetType":"PAPER","targetId":"p"})");
  ASSERT_EQ(session.size(), 28u);  // a JSON string of 26 characters
  // The session text still carries the JSON quotes of the answer, so it is spliced in without
  // adding any.
  EXPECT_EQ(ok("update_reading_session", R"({"sessionId":)" + session + R"(,"durationSeconds":40,"scrollDepth":1})"),
            "null");
  EXPECT_EQ(ok("end_reading_session", R"({"sessionId":)" + session + "}"), "null");
  // With one session the averages equal the totals but are written as floating point, hence 40.0
  // beside 40. totalAnnotations stays 0 although this test stored an annotation, so it is not a
  // count of stored annotations.
  EXPECT_EQ(
      ok("get_reading_stats"),
      R"({"totalSessions":1,"totalDuration":40,"avgDuration":40.0,"totalPageTurns":0,"totalAnnotations":0,"avgScrollDepth":1.0})");
  // The number decodes as an integer, so the refusal comes from the date calculation and lacks the
  // invalid args prefix.
  EXPECT_EQ(rejected("get_reading_stats", R"({"days":200000000000})"), "Invalid date range");
}

}  // namespace
}  // namespace zelto::store
