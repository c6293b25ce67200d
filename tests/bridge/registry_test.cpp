// The registry file and the authorisation rule, on a private data folder.
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/files.h"
#include "bridge/registry.h"
#include "bridge/status.h"
#include "bridge_fixture.h"

namespace zelto::bridge::testing {
namespace {

using Registry = BridgeTest;

// Tests use this path to read, replace or remove the registry file without going through the
// registry's own functions.
std::filesystem::path file_of() { return *registry_path(); }

TEST_F(Registry, AnAuthorisationIsStoredTrimmedWithAFreshLongTokenInAPrivateFile) {
  auto e = authorize_extension("  abc  ");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->extensionId, "abc");
  // Four characters of prefix and 64 hex digits, which spell 32 bytes. The search for other
  // characters starts at position 4 because the x, t and _ of ext_ are not hex digits.
  ASSERT_EQ(e->token.size(), 4u + 64u);
  EXPECT_TRUE(e->token.starts_with("ext_"));
  EXPECT_EQ(e->token.find_first_not_of("0123456789abcdef", 4), std::string::npos) << e->token;
  EXPECT_EQ(e->lastSeenAt, std::nullopt);
  EXPECT_NE(e->token, token_);
  struct stat st {};
  ASSERT_EQ(::stat(file_of().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. The file holds the tokens in plain text, so it
  // is open to its owner alone, and so is the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The bytes E3 80 80 are the ideographic space U+3000, which is trimmed like a tab or an
  // ordinary space.
  for (const char* blank : {"", "   ", "\t\xE3\x80\x80"}) {
    auto none = authorize_extension(blank);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "extension_id is required");
  }
}

TEST_F(Registry, TheFileHasTheWrittenFormAndReadsBack) {
  std::vector<DesktopAuthorizedExtension> entries = {{"a", "ext_1", "2026-01-01T00:00:00Z", std::nullopt},
                                                     {"b", "ext_2", "2026-01-02T00:00:00Z", "2026-01-03T00:00:00Z"}};
  // Saving replaces the whole registry, so the entry the fixture made is gone and the list read
  // back holds just these two.
  ASSERT_TRUE(save_authorized_extensions(entries));
  auto text = base::read_file(file_of());
  ASSERT_TRUE(text);
  // The text is compared byte for byte: two spaces of indent, keys in this order, an unset
  // lastSeenAt written as null and no newline at the end.
  EXPECT_EQ(
      *text,
      "{\n  \"authorizedExtensions\": [\n    {\n      \"extensionId\": \"a\",\n      \"token\": \"ext_1\",\n"
      "      \"authorizedAt\": \"2026-01-01T00:00:00Z\",\n      \"lastSeenAt\": null\n    },\n    {\n"
      "      \"extensionId\": \"b\",\n      \"token\": \"ext_2\",\n      \"authorizedAt\": \"2026-01-02T00:00:00Z\",\n"
      "      \"lastSeenAt\": \"2026-01-03T00:00:00Z\"\n    }\n  ]\n}");
  EXPECT_EQ(list_authorized_extensions(), entries);
  ASSERT_TRUE(save_authorized_extensions({}));
  EXPECT_EQ(*base::read_file(file_of()), "{\n  \"authorizedExtensions\": []\n}");
  EXPECT_EQ(authorized_extensions_to_json({}), "[]");
}

TEST_F(Registry, ReauthorisingReplacesTheTokenAndMovesTheEntryToTheEnd) {
  auto first = authorize_extension("abc");
  ASSERT_TRUE(first);
  auto other = authorize_extension("zzz");
  ASSERT_TRUE(other);
  auto second = authorize_extension("abc");
  ASSERT_TRUE(second);
  // The fixture's own entry stays first. abc was second and its new entry goes in behind zzz, so
  // the order is fixture, zzz, abc and the size 3, not 4.
  auto list = list_authorized_extensions();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].extensionId, extension_id_);
  EXPECT_EQ((*list)[1].extensionId, "zzz");
  EXPECT_EQ((*list)[2], *second);
  EXPECT_EQ(is_extension_authorized("abc", first->token), false);
  EXPECT_EQ(is_extension_authorized("abc", second->token), true);
  // Byte for byte: case and white space count.
  EXPECT_EQ(is_extension_authorized("ABC", second->token), false);
  EXPECT_EQ(is_extension_authorized("abc", " " + second->token), false);
  // The prefix itself turns into EXT_, so the string differs even if the hex part has no letters.
  std::string upper = second->token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(is_extension_authorized("abc", upper), false);
  EXPECT_EQ(is_extension_authorized("abc", ""), false);
}

TEST_F(Registry, AHandEditedFileIsReadByItsRules) {
  // Two entries for one id: the first decides; a missing lastSeenAt reads as null; unknown
  // keys are dropped at the next save.
  ASSERT_TRUE(base::write_file(file_of(), R"({"authorizedExtensions":[
    {"extensionId":"d","token":"ext_first","authorizedAt":"t1","extra":1},
    {"extensionId":"d","token":"ext_second","authorizedAt":"t2","lastSeenAt":null}],"other":true})"));
  EXPECT_EQ(is_extension_authorized("d", "ext_first"), true);
  EXPECT_EQ(is_extension_authorized("d", "ext_second"), false);
  // The refresh changes the first entry with the id, the one that decides, and leaves the second
  // at null. It saves the whole list again, which is where the key extra is lost.
  ASSERT_TRUE(touch_extension_last_seen("d"));
  auto list = list_authorized_extensions();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[0].lastSeenAt);
  EXPECT_EQ((*list)[1].lastSeenAt, std::nullopt);
  EXPECT_EQ(base::read_file(file_of())->find("extra"), std::string::npos);
  // Authorising takes out both entries for d before adding the new one, so two become one.
  ASSERT_TRUE(authorize_extension("d"));
  list = list_authorized_extensions();
  ASSERT_EQ(list->size(), 1u);
}

TEST_F(Registry, ADamagedFileIsAnErrorNotAnEmptyRegistry) {
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {{"{}", "missing field `authorizedExtensions`"},
               {R"({"authorizedExtensions":[{"extensionId":"a","token":"t"}]})", "missing field `authorizedAt`"},
               {R"({"authorizedExtensions":[],"authorizedExtensions":[]})", "duplicate field `authorizedExtensions`"},
               {"{\"authorizedExtensions\":[", " at line 1 column"},
               {R"({"authorizedExtensions":[]} x)", "trailing characters"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(base::write_file(file_of(), c.text));
    auto list = list_authorized_extensions();
    ASSERT_FALSE(list) << c.text;
    EXPECT_NE(list.error().find(c.error_part), std::string::npos) << list.error();
    // Authorising builds on the stored list, so it fails with the same error and writes nothing.
    // Starting from an empty list instead would overwrite the file and drop the extensions in it.
    auto again = authorize_extension("new");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), list.error());
    // The file is left for the user to mend, and every protected request is refused.
    EXPECT_EQ(*base::read_file(file_of()), c.text);
    // Callers see the damage as a plain refusal: 401 for a clip, and authorized false for a ping,
    // which still answers.
    EXPECT_EQ(authed("POST", "/api/clip", "{}").status, 401);
    auto ping = authed("GET", "/api/ping");
    EXPECT_EQ(ping.json()["authorized"], base::json::Value(false));
    EXPECT_FALSE(desktop_extension_bridge_status(std::nullopt));
  }
  // Neither FF nor FE can occur in UTF-8, so this is not even readable as text.
  ASSERT_TRUE(base::write_file(file_of(), "\xff\xfe"));
  EXPECT_FALSE(list_authorized_extensions());
}

TEST_F(Registry, WithoutAFileNoOneIsAuthorised) {
  std::filesystem::remove(file_of());
  // A missing file is a valid, empty registry, unlike a damaged one, which is an error.
  EXPECT_EQ(list_authorized_extensions()->size(), 0u);
  EXPECT_EQ(authed("POST", "/api/clip", "{}").status, 401);
  EXPECT_EQ(authed("GET", "/api/ping").json()["authorized"], base::json::Value(false));
}

TEST_F(Registry, TheDevelopmentTokenIsHonouredOnlyInDebugBuildsFromItsVariable) {
  ::setenv("ZELTO_EXTENSION_BRIDGE_DEV_TOKEN", "dev-secret", 1);
  // The call is made before the builds are told apart, so both judge the same id and token: a
  // build with NDEBUG defined must ignore the variable, a debug build must honour it.
  auto dev = is_extension_authorized(kDevelopmentExtensionId, "dev-secret");
#ifdef NDEBUG
  EXPECT_EQ(development_token(), std::nullopt);
  EXPECT_EQ(dev, false);
#else
  EXPECT_EQ(dev, true);
  EXPECT_EQ(is_extension_authorized(kDevelopmentExtensionId, "dev-secreT"), false);
#endif
  ::setenv("ZELTO_EXTENSION_BRIDGE_DEV_TOKEN", "", 1);
  EXPECT_EQ(development_token(), std::nullopt);
  EXPECT_EQ(is_extension_authorized(kDevelopmentExtensionId, ""), false);
  ::unsetenv("ZELTO_EXTENSION_BRIDGE_DEV_TOKEN");
}

TEST_F(Registry, LastSeenRefreshesNeverUndoAnAuthorisationMadeMeanwhile) {
  // The bridge worker refreshes lastSeenAt while the command thread authorises new ids: each
  // change is one load-change-save under the lock, so no authorisation is lost.
  std::atomic<bool> done{false};
  // Both threads change the same file as the loop below: this one calls the refresh directly, the
  // other reaches it through the ping route.
  std::thread toucher([&] {
    while (!done) ASSERT_TRUE(touch_extension_last_seen(extension_id_));
  });
  std::thread requests([&] {
    while (!done) authed("GET", "/api/ping");
  });
  std::vector<std::string> tokens;
  for (int i = 0; i < 40; ++i) {
    auto e = authorize_extension("id-" + std::to_string(i));
    ASSERT_TRUE(e) << e.error();
    tokens.push_back(e->token);
  }
  // done must be set before the joins, since both threads loop until they see it.
  done = true;
  toucher.join();
  requests.join();
  auto list = list_authorized_extensions();
  ASSERT_TRUE(list) << list.error();
  // 41 is the 40 new ids and the fixture's own. The tokens are checked as well, so an entry kept
  // with the wrong token would show too.
  ASSERT_EQ(list->size(), 41u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(is_extension_authorized("id-" + std::to_string(i), tokens[i]), true);
  EXPECT_TRUE((*list)[0].lastSeenAt);
}

TEST_F(Registry, PingTellsWhetherTheCallerIsAuthorisedAndEchoesOnlyItsOwnToken) {
  auto anon = call("GET", "/api/ping");
  EXPECT_EQ(anon.status, 200);
  EXPECT_EQ(anon.body, R"({"alive":true,"authorized":false,"token":null,"queueDepth":0,"endpoint":"http://127.0.0.1:)" +
                           std::to_string(server_->port()) + "\"}");
  // An anonymous ping is answered but marks no one as seen; the authorised one below sets
  // lastSeenAt.
  EXPECT_EQ(list_authorized_extensions()->at(0).lastSeenAt, std::nullopt);
  auto me = authed("GET", "/api/ping");
  EXPECT_EQ(me.json()["authorized"], base::json::Value(true));
  EXPECT_EQ(me.json()["token"], base::json::Value(token_));
  EXPECT_TRUE(list_authorized_extensions()->at(0).lastSeenAt);
  // The id is known and the token wrong: the reply says not authorised and does not reveal the
  // stored token.
  auto wrong = call("GET", "/api/ping", {}, {{"X-Extension-Id", extension_id_}, {"X-Local-Token", "ext_nope"}});
  EXPECT_EQ(wrong.json()["authorized"], base::json::Value(false));
  EXPECT_EQ(wrong.json()["token"], base::json::Value());
  // A ping never records a rejection.
  EXPECT_EQ(current_bridge_status().lastUnauthorizedAt, std::nullopt);
  auto empty_id = call("GET", "/api/ping", {}, {{"X-Extension-Id", ""}, {"X-Local-Token", token_}});
  EXPECT_EQ(empty_id.json()["authorized"], base::json::Value(false));
}

TEST_F(Registry, AnEmptyExtensionIdIsTheSame400AsAnAbsentOne) {
  // The right token does not make up for a missing id. 400 is for a caller who gives no id, 401
  // for one whose id and token do not fit.
  for (auto headers : {base::http::Headers{}, base::http::Headers{{"X-Extension-Id", ""}, {"X-Local-Token", token_}}}) {
    auto a = call("POST", "/api/clip", "{}", headers);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, R"({"message":"missing X-Extension-Id","ok":false})");
  }
  // Header names match in any case.
  auto lower = call("POST", "/api/clip", "{}", {{"x-extension-id", extension_id_}, {"x-local-token", token_}});
  EXPECT_EQ(lower.status, 200) << lower.body;
}

TEST_F(Registry, AnAcceptedRequestWhoseBodyIsRefusedStillRefreshesLastSeen) {
  // The caller is checked and marked as seen whatever becomes of the body, so the 400 does not
  // undo the refresh.
  EXPECT_EQ(authed("POST", "/api/clip", "not json").status, 400);
  EXPECT_TRUE(list_authorized_extensions()->at(0).lastSeenAt);
}

}  // namespace
}  // namespace zelto::bridge::testing
