/*
 * Checks how the desktop shell state is read, normalised, saved and masked, first on text in
 * memory and then on a file in a folder made for the test. Two readers are covered: one takes a
 * parsed value and gives bare messages, the other takes raw text and adds a line and column. The
 * disk cases save and load, then look at the file's bytes to see what was stored. Several follow a
 * round trip: a state goes out masked, comes back as a page would send it, and is merged with what
 * the file holds.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "settings/shell_commands.h"
#include "settings/shell_state.h"
#include "settings_test_support.h"

namespace zelto::settings {
namespace {

namespace json = base::json;
using test::slurp;
using test::spit;

// Valid nested records, so the cases below are about the record around them.
constexpr std::string_view kProviders =
    R"({"openai":{"enabled":true,"baseUrl":"https://o.example/v1","apiKey":"sk-o","model":"m"},)"
    R"("anthropic":[false,"https://a.example","","c"],)"
    R"("local":{"enabled":false,"endpoint":"http://127.0.0.1:11434","model":"q","detected":false,"providerLabel":"x","isChecking":false}})";
// These six keys are enough for the object form, although the positional form of the same record
// counts eight elements, as the `invalid length 7` row below shows. The other two may be left out
// of an object.
constexpr std::string_view kStorage =
    R"({"dbPath":"/d/k.sqlite","cachePath":"/d/cache","exportPath":"/d/exports","buckets":[],"usedBytes":0,"availableBytes":0})";

// Replaces each mark with its record, searching again from the start until the mark is gone. A
// record must therefore not contain its own mark, or the loop would not end. Marks must be two
// characters long, because the replace call removes exactly two.
std::string with_records(std::string_view json) {
  std::string s(json);
  for (auto [mark, value] : {std::pair{"@P", kProviders}, std::pair{"@S", kStorage}}) {
    for (std::size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, 2, value);
  }
  return s;
}

// Folds success and failure into one string, so that a table row needs a single expected text. A
// JSON syntax error gets the prefix "parse: ", which keeps a mistyped row from passing as a
// refusal by the record reader. An absent optional prints as "null".
std::string read_arg(std::string_view json) {
  auto value = json::parse(with_records(json));
  if (!value) return "parse: " + value.error().text();
  auto state = shell_state_from_json_value(*value);
  if (!state) return state.error();
  return "ok schema=" + std::to_string(state->schema_version) + " airGapped=" + (state->air_gapped ? "true" : "false") +
         " sync=" + state->sync_status + " synced=" + state->last_synced_at.value_or("null") +
         " error=" + state->last_sync_error.value_or("null") + " theme=" + state->preferences.theme_mode;
}

// The `state` argument of the save command: parsed values, members in ascending key order.
TEST(ShellStateArgument, ObjectAndArrayForms) {
  // Rows that break two rules fix which error wins. Keys that are present are read before missing
  // ones are looked for, so `{"airGapped":null,"aiProviders":@P}` reports the null and not the
  // absent storage. Among missing fields, aiProviders is named before storage.
  struct Case {
    const char* json;
    const char* expected;
  };
  // In the array rows, counting from zero, element 5 is aiProviders, 6 is storage and 7 is
  // preferences. A missing element takes its default if it has one; otherwise the message gives
  // the index where reading stopped, not the length received. So `[]` passes over 0 to 4 and
  // reports 5, six elements report 6, and seven read because preferences has a default. The
  // unknown top-level key `theme` is skipped, hence theme=system in the second row. 4294967295 is
  // the largest u32, and one more is refused.
  const Case cases[] = {
      {R"({"aiProviders":@P,"storage":@S})",
       "ok schema=2 airGapped=false sync=idle synced=null error=null theme=system"},
      {R"({"aiProviders":@P,"storage":@S,"theme":"dark","schemaVersion":4294967295,"lastSyncError":null})",
       "ok schema=4294967295 airGapped=false sync=idle synced=null error=null theme=system"},
      {R"({"aiProviders":@P,"storage":@S,"airGapped":true,"syncStatus":"synced","lastSyncedAt":"2026-01-01T00:00:00Z","preferences":{"themeMode":"dark"}})",
       "ok schema=2 airGapped=true sync=synced synced=2026-01-01T00:00:00Z error=null theme=dark"},
      {R"({"aiProviders":@P})", "missing field `storage`"},
      {R"({})", "missing field `aiProviders`"},
      {R"({"storage":@S})", "missing field `aiProviders`"},
      // Present keys are read first, in ascending key order: airGapped sorts before syncStatus.
      {R"({"syncStatus":5,"airGapped":"yes","aiProviders":@P,"storage":@S})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"airGapped":null,"aiProviders":@P})", "invalid type: null, expected a boolean"},
      {R"({"syncStatus":null,"aiProviders":@P,"storage":@S})", "invalid type: null, expected a string"},
      {R"({"preferences":null,"aiProviders":@P,"storage":@S})",
       "invalid type: null, expected struct DesktopPreferences"},
      {R"({"aiProviders":"x","storage":@S})", "invalid type: string \"x\", expected struct DesktopAiProviders"},
      {R"({"aiProviders":@P,"storage":7})", "invalid type: integer `7`, expected struct DesktopStorageState"},
      {R"({"schemaVersion":-1,"aiProviders":@P,"storage":@S})", "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":4294967296,"aiProviders":@P,"storage":@S})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":2.5,"aiProviders":@P,"storage":@S})", "invalid type: floating point `2.5`, expected u32"},
      {R"([2,false,"idle",null,null,@P,@S])",
       "ok schema=2 airGapped=false sync=idle synced=null error=null theme=system"},
      {R"([3,true,"error",null,"boom",@P,@S,{}])",
       "ok schema=3 airGapped=true sync=error synced=null error=boom theme=system"},
      {R"([2,false,"idle",null,null,@P])", "invalid length 6, expected struct DesktopShellState with 8 elements"},
      {R"([2,false,"idle",null,null])", "invalid length 5, expected struct DesktopShellState with 8 elements"},
      {R"([])", "invalid length 5, expected struct DesktopShellState with 8 elements"},
      {R"([2,false,"idle",null,null,@P,@S,{},1])", "invalid length 9, expected fewer elements in array"},
      // An element that does not fit fails before the length is judged.
      {R"([2,"no"])", "invalid type: string \"no\", expected a boolean"},
      {R"("state")", "invalid type: string \"state\", expected struct DesktopShellState"},
      {R"(null)", "invalid type: null, expected struct DesktopShellState"},
      // The nested records by their own rules.
      {R"({"aiProviders":{"local":{"enabled":false,"endpoint":"e","model":"q","detected":false,"providerLabel":"x","isChecking":false}},"storage":@S})",
       "missing field `openai`"},
      {R"({"aiProviders":[1,2],"storage":@S})", "invalid type: integer `1`, expected struct DesktopAiProviderConfig"},
      {R"({"aiProviders":[[true,"u","k","m"],[true,"u","k","m"]],"storage":@S})",
       "invalid length 2, expected struct DesktopAiProviders with 3 elements"},
      {R"({"aiProviders":{"openai":{"enabled":true,"baseUrl":"u","model":"m"}},"storage":@S})",
       "missing field `apiKey`"},
      {R"({"aiProviders":@P,"storage":{"dbPath":"a","cachePath":"b","exportPath":"c","buckets":[{"id":"x","label":"y","bytes":1}],"usedBytes":0,"availableBytes":0}})",
       "missing field `accentClassName`"},
      {R"({"aiProviders":@P,"storage":["a","b","c",[],0,0,null]})",
       "invalid length 7, expected struct DesktopStorageState with 8 elements"},
      {R"({"aiProviders":@P,"storage":{"dbPath":"a","cachePath":"b","exportPath":"c","buckets":[],"usedBytes":-1,"availableBytes":0}})",
       "invalid value: integer `-1`, expected u64"},
  };
  // The texts are compared whole, because an error from a parsed value carries no line or column.
  // A failing row prints its JSON with the marks still in it, and the remaining rows run on.
  for (const auto& c : cases) EXPECT_EQ(read_arg(c.json), c.expected) << c.json;
}

// The object below gives six keys and the reader fills in the rest: paths and times stay unset,
// while the labels and the embedding model get fixed texts. Reading an unknown key is allowed, but
// the record does not carry it along, so writing the record drops it.
TEST(LocalModelRecord, DefaultsOfTheOptionalKeysAndThePositionalForm) {
  auto local = local_model_config_from_json_text(
      R"({"enabled":true,"endpoint":"e","model":"m","detected":true,"providerLabel":"p","isChecking":false,"extra":[1,{"a":2}]})");
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(local->embedding_model, "nomic-embed-text");
  EXPECT_FALSE(local->sqlite_vec_path || local->ort_model_path || local->provider || local->last_checked_at);
  EXPECT_EQ(local->ort_model_label, kNoOrtModelLabel);
  EXPECT_EQ(local->embedding_provider_label, kNoEmbeddingLabel);
  std::string written;
  local_model_config_to_json(*local, written);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  // A reverse search limited to position 0 is a test for a prefix. It pins the order of the
  // written keys and shows that an unset path is written as null instead of being left out.
  EXPECT_EQ(
      written.rfind(
          R"({"enabled":true,"endpoint":"e","model":"m","embeddingModel":"nomic-embed-text","sqliteVecPath":null,)", 0),
      0u);

  struct Case {
    const char* json;
    const char* error;  // "" when it reads
  };
  // In the positional form elements 3 to 12 have defaults, so `[true,"e","m"]` gets as far as 13
  // and reports that index. With 18 elements the reader stops at 18, although the last row shows
  // that null is accepted there: an element may be null and still not be omitted. In the object
  // form null suits `provider` but not `endpoint`. A repeated key is reported before any missing
  // one.
  const Case cases[] = {
      {R"({"enabled":true,"endpoint":null,"model":"m","detected":true,"providerLabel":"p","isChecking":false})",
       "invalid type: null, expected a string"},
      {R"({"enabled":true,"endpoint":"e","model":"m","detected":true,"providerLabel":"p","isChecking":false,"provider":null})",
       ""},
      {R"([true,"e","m"])", "invalid length 13, expected struct DesktopLocalModelConfig with 20 elements"},
      {R"([true,"e","m","n",null,false,"l",null,false,"l",null,false,"l",true,null,"p",false,"l"])",
       "invalid length 18, expected struct DesktopLocalModelConfig with 20 elements"},
      {R"([true,"e","m","n",null,false,"l",null,false,"l",null,false,"l",true,null,"p",false,"l",null,false])", ""},
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled`"},
  };
  for (const auto& c : cases) {
    auto r = local_model_config_from_json_text(c.json);
    std::string got = r ? std::string() : r.error();
    if (*c.error == 0) {
      EXPECT_EQ(got, "") << c.json;
    } else {
      // Reading from text adds the position to the message, so the expected error is matched as a
      // prefix and the position is looked for separately. The column itself is not fixed here.
      EXPECT_TRUE(got.starts_with(c.error) && got.find(" at line 1 column ") != std::string::npos) << got << "\n"
                                                                                                   << c.json;
    }
  }
}

// The file's own reading rules: text positions, repeated keys, trailing text, nesting, BOM.
TEST(ShellStateFile, ReadingRules) {
  struct Case {
    std::string text;
    std::string expected;  // an error, or "ok"
  };
  const std::string valid = with_records(R"({"aiProviders":@P,"storage":@S})");
  // The column of the trailing text is counted from 1: the record fills valid.size() columns, the
  // space is the next one and the `x` is at valid.size() + 2. A repeated key is refused in a
  // record but accepted in the featureModelOverrides map. The 127 brackets sit inside the outer
  // object, which makes 128 levels, and that is too deep even under an unknown key. Schema version
  // 7 reads without complaint, since setting it to the current one is left to normalisation.
  const Case cases[] = {
      {"{}", "missing field `aiProviders`"},
      {with_records(R"({"aiProviders":@P})"), "missing field `storage`"},
      {valid, "ok"},
      {valid + "\n", "ok"},
      {valid + " x", "trailing characters at line 1 column " + std::to_string(valid.size() + 2)},
      {"\xEF\xBB\xBF" + valid, "expected value at line 1 column 1"},
      {with_records(R"({"aiProviders":@P,"storage":@S,"airGapped":true,"airGapped":false})"),
       "duplicate field `airGapped`"},
      {with_records(
           R"({"aiProviders":@P,"storage":@S,"preferences":{"featureModelOverrides":{"a":"local-only","a":"cloud-first"}}})"),
       "ok"},
      {with_records(R"({"aiProviders":@P,"storage":@S,"schemaVersion":7})"), "ok"},
      {with_records(R"({"aiProviders":@P,"storage":@S,"schemaVersion":2.5})"),
       "invalid type: floating point `2.5`, expected u32"},
      {with_records(R"({"aiProviders":@P,"storage":@S,"x":)") + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded"},
      {with_records(R"([2,false,"idle",null,null,@P,@S])"), "ok"},
      {with_records(R"([2,false,"idle",null,null])"),
       "invalid length 5, expected struct DesktopShellState with 8 elements"},
  };
  for (const auto& c : cases) {
    auto r = shell_state_from_json_text(c.text);
    std::string got = r ? "ok" : r.error();
    if (c.expected == "ok") {
      EXPECT_EQ(got, "ok") << c.text;
    } else {
      EXPECT_TRUE(got.starts_with(c.expected)) << got << "\n" << c.text;
      // Missing fields and wrong lengths carry a position as well, not only syntax errors, so this
      // holds for each failing row.
      EXPECT_NE(got.find(" at line "), std::string::npos) << got;
    }
  }
  auto overrides = shell_state_from_json_text(with_records(
      R"({"aiProviders":@P,"storage":@S,"preferences":{"featureModelOverrides":{"a":"local-only","a":"cloud-first"}}})"));
  ASSERT_TRUE(overrides);
  // The repeated map key leaves one entry, and the later value replaces the earlier one.
  ASSERT_EQ(overrides->preferences.feature_model_overrides.size(), 1u);
  EXPECT_EQ(overrides->preferences.feature_model_overrides[0].second, "cloud-first");
}

TEST(ShellStateFile, Normalisation) {
  auto read = [](std::string_view extra) {
    // The extra text must start with a comma, since it goes between the storage record and the
    // closing brace. If the text does not read, the expectation fails and a default state is
    // normalised, so the lambda still has something to return.
    auto s = shell_state_from_json_text(
        with_records(std::string(R"({"aiProviders":@P,"storage":@S)") + std::string(extra) + "}"));
    EXPECT_TRUE(s) << s.error();
    return normalize_shell_state(s ? *s : DesktopShellState{});
  };
  // The airGapped flag decides the status. While it is on, the status becomes offline and the last
  // error is dropped; while it is off, "synced" and the error stay, and a stored "offline" turns
  // into "idle".
  auto a = read(R"(,"airGapped":true,"syncStatus":"synced","lastSyncError":"boom")");
  EXPECT_EQ(a.sync_status, "offline");
  EXPECT_FALSE(a.last_sync_error);
  auto b = read(R"(,"airGapped":false,"syncStatus":"synced","lastSyncError":"boom")");
  EXPECT_EQ(b.sync_status, "synced");
  EXPECT_EQ(b.last_sync_error.value_or(""), "boom");
  EXPECT_EQ(read(R"(,"syncStatus":"offline")").sync_status, "idle");
  // Values outside the known set fall back to the default of their own field and do not make the
  // state fail. Matching is by exact case, so "Dark" is not "dark" and gives "system", while the
  // known "silent" and "off" in the same text are kept.
  auto p = read(
      R"(,"schemaVersion":7,"preferences":{"language":"en-us","themeMode":"Dark","updateChannel":"silent","modelRoutingMode":"x",)"
      R"("noteExport":{"defaultTargets":["current-workspace","notion","notion"],"obsidianInboxFolder":"   ",)"
      R"("frontmatterMode":"off","folderNamingMode":"x","joplin":{"baseUrl":" ","tagPrefix":""},"flomo":{"webhookUrl":"  "},"unknown":1}})");
  EXPECT_EQ(p.schema_version, 2u);
  EXPECT_EQ(p.preferences.language, "zh-CN");
  EXPECT_EQ(p.preferences.theme_mode, "system");
  EXPECT_EQ(p.preferences.update_channel, "silent");
  EXPECT_EQ(p.preferences.model_routing_mode, "local-first");
  const auto& e = p.preferences.note_export;
  // Only "current-workspace" is taken out of the targets. Repeats are not merged, so "notion"
  // stays twice.
  EXPECT_EQ(e.default_targets, (std::vector<std::string>{"notion", "notion"}));
  EXPECT_EQ(e.obsidian_inbox_folder, "01 Inbox");
  EXPECT_EQ(e.frontmatter_mode, "off");
  EXPECT_EQ(e.folder_naming_mode, "date-title");
  EXPECT_EQ(e.joplin.base_url, "http://127.0.0.1:41184");
  EXPECT_EQ(e.joplin.tag_prefix, "Zeltoria");
  EXPECT_EQ(e.flomo.webhook_url, "");
  // Removing the only target leaves an empty list, which is then filled with "markdown-files". A
  // folder name that is more than blanks is kept with its spaces: trimming serves to detect a
  // blank value, not to change the stored one.
  auto q =
      read(R"(,"preferences":{"noteExport":{"defaultTargets":["current-workspace"],"obsidianInboxFolder":" In "}})");
  EXPECT_EQ(q.preferences.note_export.default_targets, (std::vector<std::string>{"markdown-files"}));
  EXPECT_EQ(q.preferences.note_export.obsidian_inbox_folder, " In ");
  auto empty = read(R"(,"preferences":{})");
  EXPECT_EQ(empty.preferences.note_export.default_targets, (std::vector<std::string>{"markdown-files"}));
  EXPECT_TRUE(empty.preferences.notifications);
}

class ShellStateOnDisk : public test::DataFolderTest {};

// The plain load has side effects even though it leaves the state file alone: it scans the
// storage, and that makes the database and the folders checked below. Writing the state is the
// load command's part, so the file must be absent after the first call and present after the
// second.
TEST_F(ShellStateOnDisk, LoadWithoutAFileWritesNothingAndTheLoadCommandWritesThePrettyFile) {
  auto s = load_shell_state();
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  EXPECT_EQ(s->storage.db_path, (data() / "local" / "knowledge.sqlite").string());
  EXPECT_TRUE(s->storage.last_scanned_at);
  ASSERT_EQ(s->storage.buckets.size(), 3u);
  EXPECT_GT(s->storage.buckets[0].bytes, 0u);  // the scan made the database
  EXPECT_EQ(s->storage.available_bytes, kStorageBudgetBytes - s->storage.used_bytes);
  EXPECT_TRUE(std::filesystem::is_directory(data() / "local" / "search-index"));
  EXPECT_TRUE(std::filesystem::is_directory(data() / "local" / "cache"));

  ASSERT_TRUE(desktop_load_shell_state());
  std::string text = slurp(state_file());
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 2,\n  \"airGapped\": false,")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_NE(text.find("\"label\": \"SQLite 主库\""), std::string::npos);
  // Masking with perms::all keeps the comparison to the permission bits. The file must be readable
  // and writable by its owner and closed to group and others, which is mode 0600.
  EXPECT_EQ(std::filesystem::status(state_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// One key is followed through its three forms: plain in memory, sealed in the file, and a row of
// asterisks in what is shown to the page. When the mask comes back in a save it means "unchanged",
// so the stored key has to be put in its place before sealing. Otherwise the asterisks themselves
// would become the key.
TEST_F(ShellStateOnDisk, CredentialsAreSealedOnDiskMaskedOutsideAndAMaskKeepsThem) {
  auto s = load_shell_state();
  ASSERT_TRUE(s);
  s->ai_providers.openai.api_key = "sk-secret-1";
  s->preferences.note_export.notion.token = "secret_notion";
  ASSERT_TRUE(desktop_save_shell_state(*s));
  std::string text = slurp(state_file());
  EXPECT_EQ(text.find("sk-secret-1"), std::string::npos);
  EXPECT_EQ(text.find("secret_notion"), std::string::npos);
  EXPECT_NE(text.find("sealed:v1:"), std::string::npos);

  auto loaded = desktop_load_shell_state();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ai_providers.openai.api_key, "sk-secret-1");
  auto shown = shell_state_to_json(*loaded, json::Layout::Compact, Secrets::masked);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->find("sk-secret-1"), std::string::npos);
  EXPECT_NE(shown->find(R"("apiKey":"********")"), std::string::npos);
  EXPECT_NE(shown->find(R"("apiKey":"")"), std::string::npos);  // anthropic: none set

  // The page sends back what it was shown, with one change of its own.
  auto page = shell_state_from_json_value(*json::parse(*shown));
  ASSERT_TRUE(page) << page.error();
  page->preferences.theme_mode = "dark";
  ASSERT_TRUE(desktop_save_shell_state(*page));
  auto again = load_shell_state();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ai_providers.openai.api_key, "sk-secret-1");
  EXPECT_EQ(again->preferences.note_export.notion.token, "secret_notion");
  EXPECT_EQ(again->preferences.theme_mode, "dark");

  // A plain key written by hand loads as it is and is sealed at the next save.
  std::string plain = slurp(state_file());
  // The first sealed value in the file is expected to be the openai key, as the check after the
  // load relies on it. The replacement runs up to the closing quote, so the JSON around it stays
  // valid.
  auto at = plain.find("sealed:v1:");
  plain.replace(at, plain.find('"', at) - at, "sk-by-hand");
  spit(state_file(), plain);
  // This has to be the load command and not load_shell_state: the command writes the file back,
  // and that write is what seals the hand-written key.
  auto by_hand = desktop_load_shell_state();
  ASSERT_TRUE(by_hand) << by_hand.error();
  EXPECT_EQ(by_hand->ai_providers.openai.api_key, "sk-by-hand");
  EXPECT_EQ(slurp(state_file()).find("sk-by-hand"), std::string::npos);
}

// The image host's upload address is kept like a webhook address: sealed in the file, masked
// everywhere else, kept when the mask comes back, cleared when the page clears it.
TEST_F(ShellStateOnDisk, TheImageHostAddressIsACredential) {
  auto fresh = load_shell_state();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->preferences.note_export.image_host.endpoint_url, "");  // no host until the user names one
  const std::string address = "https://img.example/upload/key-7f3a";
  // The callback changes the state in place and returns a Status; an empty one means success. The
  // change is then stored by the same call, as the next load shows.
  auto saved = update_shell_state([&](DesktopShellState& s) -> Status {
    s.preferences.note_export.image_host.endpoint_url = address;
    return {};
  });
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(slurp(state_file()).find("key-7f3a"), std::string::npos);
  auto loaded = load_shell_state();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->preferences.note_export.image_host.endpoint_url, address);

  auto shown = shell_state_to_json(*loaded, json::Layout::Compact, Secrets::masked);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->find("key-7f3a"), std::string::npos);
  // Matching the whole record, and not just the mask, ties the asterisks to this field, since
  // other credentials use the same mask.
  EXPECT_NE(shown->find(R"("imageHost":{"endpointUrl":"********"})"), std::string::npos) << *shown;
  auto prefs = preferences_to_json_value(loaded->preferences, Secrets::masked);
  EXPECT_EQ(prefs["noteExport"]["imageHost"]["endpointUrl"].as_string(), kMaskedSecret);

  auto page = shell_state_from_json_value(*json::parse(*shown));
  ASSERT_TRUE(page) << page.error();
  ASSERT_TRUE(desktop_save_shell_state(*page));
  auto kept = load_shell_state();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->preferences.note_export.image_host.endpoint_url, address);

  // The mask and a blank differ in effect: the mask keeps the stored address, as just checked,
  // while a blank removes it. The two spaces are stored as an empty string.
  page->preferences.note_export.image_host.endpoint_url = "  ";  // blank is no host
  ASSERT_TRUE(desktop_save_shell_state(*page));
  auto cleared = load_shell_state();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->preferences.note_export.image_host.endpoint_url, "");

  // The record's own reading rules, as the other note targets have them.
  auto bad = note_export_settings_from_json_text(R"({"imageHost":{"endpointUrl":1}})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid type: integer `1`, expected a string")) << bad.error();
  auto dup = note_export_settings_from_json_text(R"({"imageHost":{"endpointUrl":"a","endpointUrl":"b"}})");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().starts_with("duplicate field `endpointUrl`")) << dup.error();
  // The positional form of this record has a single element, the address.
  auto arr = note_export_settings_from_json_text(R"({"imageHost":["https://h/up"]})");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->image_host.endpoint_url, "https://h/up");
}

// Two kinds of unreadable file are told apart. With a byte-order mark in front, loads fail but the
// credentials behind it can still be recovered for a masked save. With text that is not JSON there
// is nothing to recover, so a save is accepted only if it needs nothing from the old file.
TEST_F(ShellStateOnDisk, AnUnreadableFileFailsEveryLoadAndASaveKeepsItsCredentials) {
  auto s = load_shell_state();
  ASSERT_TRUE(s);
  s->ai_providers.anthropic.api_key = "sk-ant";
  ASSERT_TRUE(desktop_save_shell_state(*s));
  auto shown = shell_state_to_json(*s, json::Layout::Compact, Secrets::masked);
  ASSERT_TRUE(shown);
  // A byte-order mark in front (an editor's save): the file no longer reads.
  std::string good = slurp(state_file());
  spit(state_file(), "\xEF\xBB\xBF" + good);
  auto failed = desktop_load_shell_state();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("expected value at line 1 column 1")) << failed.error();
  // Commands that change part of the state have to load it first, so they fail here too. They must
  // not write a default state over a file that still holds credentials.
  EXPECT_FALSE(desktop_force_sync(false));
  EXPECT_FALSE(desktop_wipe_cloud_data());
  EXPECT_EQ(slurp(state_file()), "\xEF\xBB\xBF" + good);  // untouched

  // The page still saves what it last saw (credentials masked): they are taken from the file.
  auto page = shell_state_from_json_value(*json::parse(*shown));
  ASSERT_TRUE(page);
  ASSERT_TRUE(desktop_save_shell_state(*page));
  // The save rewrote the file without the mark, so the plain load works again.
  auto after = load_shell_state();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->ai_providers.anthropic.api_key, "sk-ant");

  // Garbage keeps nothing to merge from: a masked save is refused and the file stays.
  spit(state_file(), "{not json");
  // The page still holds a mask for the anthropic key. Accepting the save would store either the
  // asterisks or nothing in place of the real key, so it is refused and the file keeps its bytes.
  auto refused = desktop_save_shell_state(*page);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot be read"), std::string::npos);
  EXPECT_EQ(slurp(state_file()), "{not json");
  // A save that gives every credential replaces it; the old bytes are kept beside it.
  page->ai_providers.anthropic.api_key = "sk-new";
  // An empty key counts as given: it says that there is none, and so needs nothing from the old
  // file.
  page->ai_providers.openai.api_key = "";
  ASSERT_TRUE(desktop_save_shell_state(*page));
  ASSERT_TRUE(load_shell_state());
  bool kept_aside = false;
  // The copy's name goes on after the known prefix, so the folder is searched and a copy is
  // recognised by its contents.
  for (const auto& e : std::filesystem::directory_iterator(data()))
    if (e.path().filename().string().starts_with("desktop-shell.json.unreadable-"))
      kept_aside = kept_aside || slurp(e.path()) == "{not json";
  EXPECT_TRUE(kept_aside);
}

// The page saves a whole state that it loaded earlier, while the application has stored newer
// facts in between. The save has to be a merge: what the user edits comes from the page, and the
// export time and the probe results come from the file.
TEST_F(ShellStateOnDisk, SavesDoNotUndoTheExportTimeOrANewerProbe) {
  auto s = load_shell_state();
  ASSERT_TRUE(s);
  DesktopShellState page = *s;  // what the page holds
  // This stands for work done behind the page's back. The copy in `page` was taken before it and
  // knows nothing of the export or the probe.
  ASSERT_TRUE(update_shell_state([](DesktopShellState& st) -> Status {
    st.storage.last_exported_at = "2026-03-01T10:00:00Z";
    st.ai_providers.local.last_checked_at = "2026-03-01T10:00:00Z";
    st.ai_providers.local.sqlite_vec_ready = true;
    st.ai_providers.local.sqlite_vec_path = "/x/vec0.so";
    return {};
  }));
  page.ai_providers.local.model = "my-model";
  page.preferences.focus_mode = true;
  ASSERT_TRUE(desktop_save_shell_state(page));
  auto after = load_shell_state();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->storage.last_exported_at.value_or(""), "2026-03-01T10:00:00Z");
  EXPECT_TRUE(after->ai_providers.local.sqlite_vec_ready);
  // The model lies in the same local record as the probe results, so the merge must go field by
  // field; taking the record whole from either side would lose one of the two changes.
  EXPECT_EQ(after->ai_providers.local.model, "my-model");
  EXPECT_TRUE(after->preferences.focus_mode);
}

TEST_F(ShellStateOnDisk, ForceSyncAndWipe) {
  ASSERT_TRUE(desktop_load_shell_state());
  auto synced = desktop_force_sync(false);
  ASSERT_TRUE(synced);
  EXPECT_TRUE(synced->ok);
  EXPECT_EQ(synced->sync_status, "synced");
  ASSERT_TRUE(synced->last_synced_at);
  EXPECT_EQ(file_json()["syncStatus"], json::Value("synced"));
  EXPECT_EQ(file_json()["lastSyncedAt"], json::Value(*synced->last_synced_at));

  // The argument alone makes this attempt an offline one. The result has no sync time, but the
  // time of the earlier success stays in the file.
  auto offline = desktop_force_sync(true);
  ASSERT_TRUE(offline);
  EXPECT_FALSE(offline->ok);
  EXPECT_FALSE(offline->last_synced_at);
  EXPECT_EQ(offline->message, "飞行模式已开启，当前仅允许本地队列写入。");
  EXPECT_EQ(file_json()["syncStatus"], json::Value("idle"));  // not air-gapped: normalised
  EXPECT_EQ(file_json()["lastSyncedAt"], json::Value(*synced->last_synced_at));

  ASSERT_TRUE(update_shell_state([](DesktopShellState& s) -> Status {
    s.air_gapped = true;
    return {};
  }));
  // The result and the file differ on purpose of the rules: the command reports "synced", while
  // normalisation stores "offline" as long as air_gapped is on. The new sync time is stored all
  // the same.
  auto while_gapped = desktop_force_sync(false);
  ASSERT_TRUE(while_gapped);
  EXPECT_EQ(while_gapped->sync_status, "synced");
  EXPECT_EQ(file_json()["syncStatus"], json::Value("offline"));
  EXPECT_EQ(file_json()["lastSyncedAt"], json::Value(*while_gapped->last_synced_at));

  auto wiped = desktop_wipe_cloud_data();
  ASSERT_TRUE(wiped);
  EXPECT_EQ(wiped->message, "云端擦除请求已排入危险操作队列，本地副本保持不变。");
  EXPECT_EQ(file_json()["syncStatus"], json::Value("offline"));
  // With the flag off the wipe stores "idle" even when the state was given the status "error".
  // Under the flag, just above, it stayed "offline". Neither wipe touches the time of the last
  // sync.
  ASSERT_TRUE(update_shell_state([](DesktopShellState& s) -> Status {
    s.air_gapped = false;
    s.sync_status = "error";
    return {};
  }));
  ASSERT_TRUE(desktop_wipe_cloud_data());
  EXPECT_EQ(file_json()["syncStatus"], json::Value("idle"));
  EXPECT_EQ(file_json()["lastSyncedAt"], json::Value(*while_gapped->last_synced_at));
}

// A save killed at any moment leaves a file that reads: the old one or the new one.
TEST_F(ShellStateOnDisk, KillingASaveLeavesTheOldOrTheNewFile) {
  auto s = load_shell_state();
  ASSERT_TRUE(s);
  s->ai_providers.openai.api_key = "sk-keep";
  ASSERT_TRUE(desktop_save_shell_state(*s));
  // The delay before the kill grows by 7 ms a round, from 20 ms to 48 ms, so that the signal lands
  // at different points of a save.
  for (int round = 0; round < 5; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DesktopShellState mine = *s;
      // The loop has no exit, so the child cannot return into the test runner and report results
      // of its own; SIGKILL ends it without any cleanup. The changing number makes successive
      // saves differ, while the key is the same in each of them.
      for (std::uint64_t i = 0;; ++i) {
        mine.preferences.feature_model_overrides = {{"round", std::to_string(i)}};
        (void)desktop_save_shell_state(mine);
      }
    }
    // Let it write a few times, then kill it wherever it is.
    for (int waited = 0; waited < 2000 && !std::filesystem::exists(state_file().string() + ".lock"); ++waited)
      ::usleep(1000);
    ::usleep(20000 + round * 7000);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that it is gone, so nothing writes to the file while it is
    // being checked.
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child may have died in the middle of a save, so this load also shows that whatever it
    // left behind does not stop the next reader.
    auto after = load_shell_state();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->ai_providers.openai.api_key, "sk-keep");
  }
}

}  // namespace
}  // namespace zelto::settings
