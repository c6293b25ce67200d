/*
 * Pins how command arguments are decoded from JSON text and how replies become payload text. A
 * helper decodes one key by a chosen kind and renders the value or the rejection as a string, so
 * tables can compare plain text. Further tests cover argument text that is no object, no JSON,
 * very deep or very wide, and which key is blamed when several are wrong. The same rejections are
 * then checked through handle_invoke with real command names, where the answer is waited for, and
 * the last test calls the reply functions directly. Most messages are compared in full, so a
 * change of wording in the decoder must be matched here.
 */
#include <gtest/gtest.h>

#include <expected>
#include <optional>

#include "app/args.h"
#include "app/dispatcher.h"
#include "app/reply.h"
#include "test_support.h"

namespace zelto::app {
namespace {

using args::Decoder;
using args::Kind;

// Decodes the key "k" of command "cmd" by `kind` from `args_json`, and renders what came out:
// "absent", the value, or the whole rejection text.
std::string decode(Kind kind, std::string_view args_json, bool raw = false) {
  // The command name is fixed, so every expected message of the table can carry `cmd`. With `raw`
  // set the decoder acts as for a call that brought bytes instead of JSON, whatever `args_json`
  // holds.
  Decoder d("cmd", args_json, raw);
  std::string out;
  // Renders an optional result: a held value goes through `render`, an empty one becomes "absent".
  // A missing key and an explicit null therefore look the same in the expected column.
  auto opt = [&](const auto& v, auto render) { out = v ? render(*v) : std::string("absent"); };
  constexpr args::ShapeOnlyRecord rec{"Rec"};
  // Each kind needs its own branch because the decoder methods return different types; all of them
  // are brought down to one string here.
  switch (kind) {
    case Kind::text: out = d.text("k"); break;
    case Kind::opt_text: opt(d.opt_text("k"), [](const std::string& s) { return s; }); break;
    case Kind::boolean: out = d.boolean("k") ? "true" : "false"; break;
    case Kind::opt_boolean: opt(d.opt_bool("k"), [](bool b) { return std::string(b ? "true" : "false"); }); break;
    case Kind::opt_u64: opt(d.opt_u64("k"), [](std::uint64_t n) { return std::to_string(n); }); break;
    case Kind::opt_i64: opt(d.opt_i64("k"), [](std::int64_t n) { return std::to_string(n); }); break;
    case Kind::opt_u32: opt(d.opt_u32("k"), [](std::uint32_t n) { return std::to_string(n); }); break;
    case Kind::opt_f64: opt(d.opt_f64("k"), [](double x) { return reply::json_f64(x); }); break;
    case Kind::texts: {
      // Joins the elements with a bar, so ["a","b"] gives "a|b" and an empty list gives the empty
      // string.
      for (const auto& s : d.texts("k")) out += (out.empty() ? "" : "|") + s;
      break;
    }
    // Only the number of records is rendered: for record lists the decoder is asked just whether
    // each element has the shape of a record, which an object or an array has and a number or a
    // string has not.
    case Kind::record_list: out = std::to_string(d.record_list("k", rec).size()) + " records"; break;
    case Kind::opt_record_list:
      opt(d.opt_record_list("k", rec), [](const auto& v) { return std::to_string(v.size()) + " records"; });
      break;
    // The record is written back as JSON, which shows that an object or an array comes through
    // with its content unchanged.
    case Kind::record: out = base::json::write(d.record("k", rec)); break;
  }
  // Success is judged only after the value was read, since the decoder reports a failure through
  // its own state and not through the returned value. Whatever was rendered before is dropped on
  // failure; without this check a rejected text would look like an empty one.
  return d.ok() ? out : d.error();
}

// One row of the table: the kind to decode, the JSON put under "k" and the outcome. `fails`
// decides whether the common prefix is put before `expected` when the two are compared.
struct Case {
  Kind kind;
  const char* value;     // the JSON text of "k"; nullptr leaves the key out
  std::string expected;  // the rendered value, or the message after the rejection prefix
  bool fails;
};

// The lead of a rejection that blames a key. It is a plain pointer, so it can be added to a
// std::string such as kMissing, but needs a conversion before a literal can be added to it.
constexpr const char* kPrefix = "invalid args `k` for command `cmd`: ";
// The text for a required key that is not there. It stands after the prefix, so the command and
// the key appear twice in the full message.
const std::string kMissing = "command cmd missing required key k";

// Builds a row whose `expected` is the rendered value and is compared as it stands.
Case ok(Kind k, const char* v, std::string e) { return {k, v, std::move(e), false}; }
// Builds a row whose `expected` is only the tail of the message; the loop below adds the prefix.
Case bad(Kind k, const char* v, std::string e) { return {k, v, std::move(e), true}; }

// The integer rows follow one distinction. A number that was read as an integer but does not fit
// the target is an "invalid value", while one that was read as floating point is an "invalid
// type", even when it is whole: 3.0, 1e2 and -0 are all refused for u64. Integers too large for 64
// bits also arrive as floating point, so 18446744073709551616, one above the u64 maximum, is
// reported as `1.8446744073709552e+19`.
TEST(ArgumentKinds, DecodeAsTheTableSays) {
  // The limits of the signed kind fail in two ways. 9223372036854775808 is one too many for i64
  // but still fits an unsigned 64-bit integer, so it is an "invalid value"; -9223372036854775809
  // fits neither form, so it is read as floating point and is an "invalid type". For lists the
  // message describes the offending element and not the list: ["a",1] reports integer `1`, and no
  // index is given.
  const Case cases[] = {
      // text
      ok(Kind::text, R"("")", ""),
      ok(Kind::text, R"("héllo \"q\"")", "héllo \"q\""),
      bad(Kind::text, nullptr, kMissing),
      bad(Kind::text, "null", "invalid type: null, expected a string"),
      bad(Kind::text, "5", "invalid type: integer `5`, expected a string"),
      bad(Kind::text, "2.5", "invalid type: floating point `2.5`, expected a string"),
      bad(Kind::text, "true", "invalid type: boolean `true`, expected a string"),
      bad(Kind::text, "[]", "invalid type: sequence, expected a string"),
      bad(Kind::text, "{}", "invalid type: map, expected a string"),
      // optional text
      ok(Kind::opt_text, nullptr, "absent"),
      ok(Kind::opt_text, "null", "absent"),
      ok(Kind::opt_text, R"("")", ""),
      bad(Kind::opt_text, "1", "invalid type: integer `1`, expected a string"),
      // boolean
      ok(Kind::boolean, "true", "true"),
      ok(Kind::boolean, "false", "false"),
      bad(Kind::boolean, nullptr, kMissing),
      bad(Kind::boolean, "null", "invalid type: null, expected a boolean"),
      bad(Kind::boolean, R"("true")", "invalid type: string \"true\", expected a boolean"),
      bad(Kind::boolean, "0", "invalid type: integer `0`, expected a boolean"),
      // optional boolean
      ok(Kind::opt_boolean, nullptr, "absent"),
      ok(Kind::opt_boolean, "null", "absent"),
      ok(Kind::opt_boolean, "false", "false"),
      bad(Kind::opt_boolean, R"("yes")", "invalid type: string \"yes\", expected a boolean"),
      // optional integer (u64)
      ok(Kind::opt_u64, nullptr, "absent"),
      ok(Kind::opt_u64, "null", "absent"),
      ok(Kind::opt_u64, "0", "0"),
      ok(Kind::opt_u64, "3", "3"),
      ok(Kind::opt_u64, "18446744073709551615", "18446744073709551615"),
      bad(Kind::opt_u64, "-1", "invalid value: integer `-1`, expected u64"),
      bad(Kind::opt_u64, "3.0", "invalid type: floating point `3.0`, expected u64"),
      bad(Kind::opt_u64, "2.5", "invalid type: floating point `2.5`, expected u64"),
      bad(Kind::opt_u64, "1e2", "invalid type: floating point `100.0`, expected u64"),
      bad(Kind::opt_u64, "-0", "invalid type: floating point `-0.0`, expected u64"),
      bad(Kind::opt_u64, "18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64"),
      bad(Kind::opt_u64, R"("3")", "invalid type: string \"3\", expected u64"),
      bad(Kind::opt_u64, "true", "invalid type: boolean `true`, expected u64"),
      // optional signed integer (i64)
      ok(Kind::opt_i64, "-1", "-1"),
      ok(Kind::opt_i64, "null", "absent"),
      ok(Kind::opt_i64, "9223372036854775807", "9223372036854775807"),
      ok(Kind::opt_i64, "-9223372036854775808", "-9223372036854775808"),
      bad(Kind::opt_i64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"),
      bad(Kind::opt_i64, "9.5", "invalid type: floating point `9.5`, expected i64"),
      bad(Kind::opt_i64, "2e0", "invalid type: floating point `2.0`, expected i64"),
      bad(Kind::opt_i64, "-9223372036854775809", "invalid type: floating point `-9.223372036854776e+18`, expected i64"),
      // optional 32-bit integer
      ok(Kind::opt_u32, "25", "25"),
      ok(Kind::opt_u32, "4294967295", "4294967295"),
      ok(Kind::opt_u32, nullptr, "absent"),
      bad(Kind::opt_u32, "4294967296", "invalid value: integer `4294967296`, expected u32"),
      bad(Kind::opt_u32, "-1", "invalid value: integer `-1`, expected u32"),
      bad(Kind::opt_u32, "1.5", "invalid type: floating point `1.5`, expected u32"),
      bad(Kind::opt_u32, "1e1", "invalid type: floating point `10.0`, expected u32"),
      ok(Kind::opt_u32, "null", "absent"),
      bad(Kind::opt_u32, "18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32"),
      // optional number
      ok(Kind::opt_f64, "1", "1.0"),
      ok(Kind::opt_f64, "0.5", "0.5"),
      ok(Kind::opt_f64, "-2.5e3", "-2500.0"),
      ok(Kind::opt_f64, "null", "absent"),
      bad(Kind::opt_f64, R"("0.5")", "invalid type: string \"0.5\", expected f64"),
      bad(Kind::opt_f64, "[]", "invalid type: sequence, expected f64"),
      // list of texts
      ok(Kind::texts, "[]", ""),
      ok(Kind::texts, R"(["a","b"])", "a|b"),
      bad(Kind::texts, nullptr, kMissing),
      bad(Kind::texts, "null", "invalid type: null, expected a sequence"),
      bad(Kind::texts, R"("a")", "invalid type: string \"a\", expected a sequence"),
      bad(Kind::texts, "{}", "invalid type: map, expected a sequence"),
      bad(Kind::texts, R"(["a",1])", "invalid type: integer `1`, expected a string"),
      // record list
      ok(Kind::record_list, "[]", "0 records"),
      ok(Kind::record_list, "[{},[]]", "2 records"),
      bad(Kind::record_list, nullptr, kMissing),
      bad(Kind::record_list, "null", "invalid type: null, expected a sequence"),
      bad(Kind::record_list, "{}", "invalid type: map, expected a sequence"),
      bad(Kind::record_list, R"([{},{},7])", "invalid type: integer `7`, expected struct Rec"),
      // optional record list
      ok(Kind::opt_record_list, nullptr, "absent"),
      ok(Kind::opt_record_list, "null", "absent"),
      ok(Kind::opt_record_list, "[{}]", "1 records"),
      bad(Kind::opt_record_list, R"([{},"x"])", "invalid type: string \"x\", expected struct Rec"),
      bad(Kind::opt_record_list, "true", "invalid type: boolean `true`, expected a sequence"),
      // input record
      ok(Kind::record, R"({"a":1})", R"({"a":1})"),
      ok(Kind::record, R"(["x",null])", R"(["x",null])"),
      bad(Kind::record, nullptr, kMissing),
      bad(Kind::record, "null", "invalid type: null, expected struct Rec"),
      bad(Kind::record, R"("s")", "invalid type: string \"s\", expected struct Rec"),
      bad(Kind::record, "5", "invalid type: integer `5`, expected struct Rec"),
  };
  // Every row goes through the same decoder path, and EXPECT lets the loop go on, so one run shows
  // all rows that differ.
  for (const auto& c : cases) {
    // The value is pasted in as JSON text, not as a quoted string: "-1" gives {"k":-1}, and text
    // rows bring their own quotes. A null pointer gives {}, which differs from the row "null",
    // where the key is present: boolean reports the first as a missing key and the second as a
    // wrong type.
    const std::string args = c.value ? std::string(R"({"k":)") + c.value + "}" : std::string("{}");
    // For the u64 row "-1" this gives "invalid args `k` for command `cmd`: invalid value: integer
    // `-1`, expected u64".
    const std::string expected = c.fails ? kPrefix + c.expected : c.expected;
    // The kind is printed as its number because the enum has no text form here; together with the
    // arguments it identifies the row.
    EXPECT_EQ(decode(c.kind, args), expected) << "kind " << static_cast<int>(c.kind) << " args " << args;
  }
}

// Argument text that is valid JSON but no object is not an error in itself. Optional kinds read as
// absent, and only a required key fails, with the ordinary missing-key message.
TEST(ArgumentKinds, NonObjectArgumentsReadAsIfEveryKeyWereAbsent) {
  // The array ["x"] and the string "k" are included to show that neither an element nor a string
  // equal to the key name counts as the key.
  for (const char* args : {"[]", "[\"x\"]", "null", "5", "\"k\"", "true"}) {
    EXPECT_EQ(decode(Kind::opt_text, args), "absent") << args;
    EXPECT_EQ(decode(Kind::opt_u64, args), "absent") << args;
    EXPECT_EQ(decode(Kind::text, args), kPrefix + kMissing) << args;
  }
  // An empty argument text is the empty object.
  EXPECT_EQ(decode(Kind::opt_text, ""), "absent");
}

TEST(ArgumentKinds, RawPayloadFailsEveryKeyedArgument) {
  // The text is the same for every kind, so a raw payload is noticed before the type of the value
  // matters: "x" would otherwise be a wrong type for opt_u64, texts and record.
  const std::string raw =
      std::string(kPrefix) + "command cmd expected a value for key k but the IPC call used a bytes payload";
  // The optional kinds belong in this list: a raw payload must not pass as an absent argument, as
  // a non-object does in the test above.
  for (Kind kind : {Kind::text, Kind::opt_text, Kind::opt_boolean, Kind::opt_u64, Kind::texts, Kind::record}) {
    EXPECT_EQ(decode(kind, R"({"k":"x"})", /*raw=*/true), raw);
  }
}

TEST(ArgumentKinds, ArgumentTextThatIsNoJsonSaysSoWithTheReadersText) {
  // The whole text is at fault, so no key is blamed, whichever kind is read first.
  const std::string lead = "invalid args for command `cmd`: the argument text is not JSON: ";
  // Four ways to be no JSON: text that ends too early, no JSON at all, a complete object followed
  // by more text, and single quotes in place of double ones.
  for (const char* text : {"{\"k\":", "content=hello", "{\"k\":\"x\"} trailing", "{'k':1}"}) {
    for (Kind kind : {Kind::text, Kind::opt_text, Kind::record}) {
      std::string got = decode(kind, text);
      // rfind with position 0 looks only at the start, so this asks whether the message begins
      // with `lead`.
      EXPECT_EQ(got.rfind(lead, 0), 0u) << text << " -> " << got;
      // After the lead comes the reader's own text with its position. The inputs hold no line
      // break, so the line is 1; the column differs by input and is left open.
      EXPECT_NE(got.find(" at line 1 column"), std::string::npos) << got;
      // Backticks around k would mean that the message blames the key.
      EXPECT_EQ(got.find("`k`"), std::string::npos) << got;
    }
  }
}

TEST(ArgumentKinds, HostileArgumentTextIsAClearFailureNotACrash) {
  // The brackets are balanced, so only the depth is at fault. A reader that recursed once per
  // bracket without a limit could exhaust the stack on 100000 levels; the test asks for an
  // ordinary rejection instead.
  const std::string deep = "{\"k\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string got = decode(Kind::record_list, deep);
  // Only the lead is fixed, since the reader's wording for the depth may vary. The output on a
  // failure is cut to 200 characters so that the long input cannot flood the log.
  EXPECT_EQ(got.rfind("invalid args for command `cmd`: the argument text is not JSON: ", 0), 0u) << got.substr(0, 200);
  // A wide list is read whole.
  std::string wide = "{\"k\":[";
  // The first element goes in without a comma, the others with one. Together with the deep case
  // this shows that the limit is on nesting and not on length.
  for (int i = 0; i < 20000; ++i) wide += (i ? ",\"x\"" : "\"x\"");
  wide += "]}";
  // The decoder is used directly here because the helper would join the 20000 elements into one
  // string, and only their number is of interest.
  Decoder d("cmd", wide);
  EXPECT_EQ(d.texts("k").size(), 20000u);
  EXPECT_TRUE(d.ok());
}

TEST(Decoder, StopsAtTheFirstFailingKeyInDecodingOrder) {
  // "z" is decoded first, although "a" sorts first and is also wrong.
  Decoder d("cmd", R"({"a":5,"z":6})");
  auto z = d.text("z");
  // The decoder already holds the failure of "z", so these two reads must neither replace it nor
  // add to it, although "a" has a wrong type and "never" does not exist. A wrapper can therefore
  // read all its arguments and ask for the error once at the end.
  auto a = d.text("a");
  auto missing = d.text("never");
  EXPECT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "invalid args `z` for command `cmd`: invalid type: integer `6`, expected a string");
  // Reads that failed, and reads after a failure, give an empty text, which is why a caller must
  // ask ok() before using any value.
  EXPECT_TRUE(z.empty());
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(missing.empty());
}

TEST(Decoder, ExtraKeysAndOtherLetterStylesAreIgnored) {
  Decoder d("cmd", R"({"db_path":"/x","DbPath":"/y","limit":3,"unused":{"deep":[1,2]}})");
  // Keys match exactly: neither "db_path" nor "DbPath" stands in for "dbPath", so the optional
  // read finds nothing and no error is raised.
  EXPECT_EQ(d.opt_text("dbPath"), std::nullopt);
  EXPECT_EQ(d.opt_u64("limit"), 3u);
  EXPECT_TRUE(d.ok());
  // The same key read as required does fail, which shows that the earlier optional read left the
  // decoder usable and that the two other spellings are not accepted here either.
  auto required = d.text("dbPath");
  EXPECT_EQ(d.error(), "invalid args `dbPath` for command `cmd`: command cmd missing required key dbPath");
}

TEST(Decoder, ARepeatedKeyHoldsItsLastValue) {
  // JSON itself leaves the meaning of a repeated key open, so the choice is pinned: the later
  // value wins and the repetition is no failure.
  Decoder d("cmd", R"({"k":"first","k":"second"})");
  EXPECT_EQ(d.text("k"), "second");
  EXPECT_TRUE(d.ok());
}

// The same rules through the real wrappers, as the web interface meets them.
TEST(Wrappers, RejectBadArgumentsBeforeTheOperation) {
  struct Case {
    const char* command;
    const char* args;
    const char* rejection;
  };
  // Some rows hold two faults or a decoy, to pin what is reported. In desktop_update_workspace
  // both `dbPath` and `input` are wrong and `dbPath` is named, so it is decoded first. The first
  // merge conflict row passes `input`, which does not count as `resolution`. In the shell state
  // row the providers are written as arrays instead of objects, and the message names the missing
  // `storage`, not a provider.
  const Case cases[] = {
      {"list_local_papers", R"({"limit":-1})",
       "invalid args `limit` for command `list_local_papers`: invalid value: integer `-1`, expected u64"},
      {"list_local_books", R"({"limit":2.5})",
       "invalid args `limit` for command `list_local_books`: invalid type: floating point `2.5`, expected u64"},
      {"list_flashcards", R"({"limit":3.5})",
       "invalid args `limit` for command `list_flashcards`: invalid type: floating point `3.5`, expected u64"},
      {"replace_annotations", "{}",
       "invalid args `records` for command `replace_annotations`: command replace_annotations missing required key "
       "records"},
      {"replace_local_books", R"({"records":{}})",
       "invalid args `records` for command `replace_local_books`: invalid type: map, expected a sequence"},
      {"replace_local_books", R"({"records":[7]})",
       "invalid args `records` for command `replace_local_books`: invalid type: integer `7`, expected struct "
       "DesktopLocalBookRecord"},
      {"create_viewpoint", R"({"content":"c","isPrivate":null})",
       "invalid args `isPrivate` for command `create_viewpoint`: invalid type: null, expected a boolean"},
      {"create_annotation", R"({"targetType":"paper","targetId":"p","blockId":"b","selectedText":"s"})",
       "invalid args `note` for command `create_annotation`: command create_annotation missing required key note"},
      {"create_annotation",
       R"({"targetType":"paper","targetId":"p","blockId":"b","selectedText":"s","note":"","price":9.5})",
       "invalid args `price` for command `create_annotation`: invalid type: floating point `9.5`, expected i64"},
      {"review_flashcard", R"({"flashcardId":"f","remembered":"true"})",
       "invalid args `remembered` for command `review_flashcard`: invalid type: string \"true\", expected a boolean"},
      {"update_reading_session", R"({"sessionId":"s","scrollDepth":"0.5"})",
       "invalid args `scrollDepth` for command `update_reading_session`: invalid type: string \"0.5\", expected f64"},
      {"update_reading_session", R"({"sessionId":"s","durationSeconds":12.5})",
       "invalid args `durationSeconds` for command `update_reading_session`: invalid type: floating point `12.5`, "
       "expected i64"},
      {"update_flashcard_reminder_config", R"({"preferredHour":4294967296})",
       "invalid args `preferredHour` for command `update_flashcard_reminder_config`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"update_flashcard_reminder_config", R"({"preferredHour":-1})",
       "invalid args `preferredHour` for command `update_flashcard_reminder_config`: invalid value: integer `-1`, "
       "expected u32"},
      {"desktop_create_workspace_research_task", "{}",
       "invalid args `input` for command `desktop_create_workspace_research_task`: command "
       "desktop_create_workspace_research_task missing required key input"},
      {"desktop_create_workspace_research_task", R"({"input":null})",
       "invalid args `input` for command `desktop_create_workspace_research_task`: invalid type: null, expected struct "
       "DesktopWorkspaceResearchTaskInput"},
      {"desktop_resolve_workspace_merge_conflict", R"({"conflictId":"c","input":{}})",
       "invalid args `resolution` for command `desktop_resolve_workspace_merge_conflict`: command "
       "desktop_resolve_workspace_merge_conflict missing required key resolution"},
      {"desktop_resolve_workspace_merge_conflict", R"({"conflictId":"c","resolution":"keep"})",
       "invalid args `resolution` for command `desktop_resolve_workspace_merge_conflict`: invalid type: string "
       "\"keep\", expected struct DesktopWorkspaceMergeResolution"},
      {"desktop_update_workspace", R"({"dbPath":5,"input":"x"})",
       "invalid args `dbPath` for command `desktop_update_workspace`: invalid type: integer `5`, expected a string"},
      {"desktop_create_workspace_annotation", R"({"workspaceId":"w","fileId":"f","selectedText":"s","note":"n"})",
       "invalid args `blockId` for command `desktop_create_workspace_annotation`: command "
       "desktop_create_workspace_annotation missing required key blockId"},
      {"desktop_paper_engine_bilingual", R"({"key":"k"})",
       "invalid args `langOut` for command `desktop_paper_engine_bilingual`: command desktop_paper_engine_bilingual "
       "missing required key langOut"},
      {"desktop_paper_engine_configure", R"({"settings":"builtin"})",
       "invalid args `settings` for command `desktop_paper_engine_configure`: invalid type: string \"builtin\", "
       "expected struct Settings"},
      {"desktop_delete_paths", R"({"paths":["/a",2]})",
       "invalid args `paths` for command `desktop_delete_paths`: invalid type: integer `2`, expected a string"},
      {"embed_texts", "{}",
       "invalid args `texts` for command `embed_texts`: command embed_texts missing required key texts"},
      {"query_local_knowledge", R"({"limit":5})",
       "invalid args `query` for command `query_local_knowledge`: command query_local_knowledge missing required key "
       "query"},
      {"desktop_list_workspace_research_tasks", R"({"limit":-5})",
       "invalid args `limit` for command `desktop_list_workspace_research_tasks`: invalid value: integer `-5`, "
       "expected u64"},
      {"desktop_save_shell_state",
       R"({"state":{"aiProviders":[[true,"u","","m"],[false,"u","","m"],)"
       R"([false,"e","m","n",null,false,"l",null,false,"l",null,false,"l",false,null,"p",false,"l",null,false]]}})",
       "invalid args `state` for command `desktop_save_shell_state`: missing field `storage`"},
  };
  // Chosen before the first call, so that a command that did get past its arguments would work in
  // the scratch folder.
  testing::use_scratch_data_folder("bad-arguments");
  for (const auto& c : cases) {
    testing::Call call;
    // True means only that the name was recognised; the rejection of the arguments comes through
    // the reply, so even a call that fails is accepted here.
    ASSERT_TRUE(handle_invoke(call.invocation(c.command, c.args))) << c.command;
    auto answer = call.wait();
    ASSERT_TRUE(answer) << c.command;
    // A rejection is an error answer, and its payload is the bare message, not a JSON string.
    EXPECT_FALSE(answer->ok) << c.command;
    EXPECT_EQ(answer->payload, c.rejection);
  }
}

TEST(Wrappers, ValidEdgeValuesPassDecoding) {
  // These reach the operation, which answers for itself.
  struct Case {
    const char* command;
    const char* args;
  };
  // Values that look wrong but have the right type: hour 25 fits u32, -1 and -3 fit signed
  // integers, the integer 1 is a valid f64, and null counts as absent for the optional
  // `citations`. The text given as `limit` to list_annotations passes because that command does
  // not decode such a key.
  const Case cases[] = {
      {"create_annotation",
       R"({"targetType":"paper","targetId":"p","blockId":"b","selectedText":"s","note":"","price":-1,"citations":null})"},
      {"update_flashcard_reminder_config", R"({"preferredHour":25})"},
      {"update_reading_session", R"({"sessionId":"s","scrollDepth":1})"},
      {"get_reading_stats", R"({"days":-3})"},
      {"list_annotations", R"({"limit":"ignored"})"},
      {"desktop_create_workspace_viewpoint", R"({"workspaceId":"w","fileId":"f","content":"c"})"},
      {"desktop_run_workspace_automation_rule", R"({"ruleId":"r"})"},
      {"desktop_list_workspace_files", R"({"limit":0})"},
  };
  testing::use_scratch_data_folder("valid-edge-values");
  for (const auto& c : cases) {
    testing::Call call;
    ASSERT_TRUE(handle_invoke(call.invocation(c.command, c.args))) << c.command;
    auto answer = call.wait();
    ASSERT_TRUE(answer);
    // The operation may still refuse the value with an error of its own, so `ok` is not checked;
    // only the decoder's lead is ruled out.
    EXPECT_FALSE(answer->payload.starts_with("invalid args ")) << c.command << " -> " << answer->payload;
  }
}

TEST(Reply, ErrorTextsPassUnchangedAndValuesAreCompactJson) {
  struct Rec {
    int n;
  };
  testing::Call failed;
  auto inv = failed.invocation("x", "{}");
  // The renderer would give "{}", so the payload shows that an error skips it and is passed on as
  // plain text, with its non-ASCII characters neither quoted nor escaped.
  reply::answer(inv, std::expected<Rec, std::string>(std::unexpected("已有一个解析任务在进行，等它结束或者先取消")),
                [](const Rec&) { return std::string("{}"); });
  EXPECT_EQ(failed.wait()->payload, "已有一个解析任务在进行，等它结束或者先取消");

  testing::Call nothing;
  auto inv2 = nothing.invocation("x", "{}");
  // A success that carries no value is answered with JSON null.
  reply::answer(inv2, std::expected<void, std::string>());
  EXPECT_EQ(nothing.wait()->payload, "null");

  testing::Call text;
  auto inv3 = text.invocation("x", "{}");
  reply::answer_text(inv3, std::string("# T\n\"q\"\t\x1b/"));
  EXPECT_EQ(text.wait()->payload, R"("# T\n\"q\"\t\u001b/")");

  testing::Call appended;
  auto inv4 = appended.invocation("x", "{}");
  // This renderer appends to the output string it is given, unlike the one above that returns a
  // new string; both forms are accepted.
  reply::answer(inv4, std::expected<Rec, std::string>(Rec{7}), [](const Rec& r, std::string& out) {
    base::json::Writer w(out);
    w.begin_object();
    w.member("n", r.n);
    w.end_object();
  });
  EXPECT_EQ(appended.wait()->payload, R"({"n":7})");

  testing::Call absent;
  auto inv5 = absent.invocation("x", "{}");
  // An empty optional is answered with null without using the renderer, which would have given
  // "{}".
  reply::answer_optional(inv5, std::expected<std::optional<Rec>, std::string>(std::nullopt),
                         [](const Rec&) { return std::string("{}"); });
  EXPECT_EQ(absent.wait()->payload, "null");

  testing::Call present;
  auto inv6 = present.invocation("x", "{}");
  // With a value present the optional form answers just what the renderer returns, with no
  // wrapping around it.
  reply::answer_optional(inv6, std::expected<std::optional<Rec>, std::string>(Rec{3}),
                         [](const Rec& r) { return "{\"n\":" + std::to_string(r.n) + "}"; });
  EXPECT_EQ(present.wait()->payload, R"({"n":3})");

  // The dispatcher test recognises this text by its two ends, the command name with a colon and "
  // is not built yet", so both must stay as they are.
  EXPECT_EQ(reply::not_built_text("rag_index_status", "search and embeddings"),
            "rag_index_status: search and embeddings is not built yet");
}

}  // namespace
}  // namespace zelto::app
