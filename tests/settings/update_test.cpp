// The updater against a loopback manifest server, with a signing key made for the test.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <mutex>

#include "base/base64.h"
#include "base/http_server.h"
#include "settings/update.h"
#include "settings_test_support.h"
#include "update_test_signer.h"

namespace zelto::settings {
namespace {

namespace fs = std::filesystem;

using test::TestSigner;

// Serves a manifest and a package from this process. The request callback and the tests share
// manifest_ and served_package_, so both sides take mu_ when they touch them while the server
// runs.
class Updater : public test::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    // 200,000 bytes of filler and 15 of text give a package of 200,015 bytes.
    package_ = std::string(200'000, 'p') + "the new program";
    auto s = base::http::Server::start({}, [this](const base::http::ServerRequest& r) {
      std::lock_guard lock(mu_);
      base::http::ServerResponse resp;
      if (r.target == "/updater.json") {
        resp.body = manifest_;
      } else if (r.target == "/zeltoria.pkg") {
        // An empty served_package_ means the real package. Setting it makes the server deliver
        // other bytes than the ones that were signed.
        resp.body = served_package_.empty() ? package_ : served_package_;
      } else {
        resp.status = 404;
      }
      return resp;
    });
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
    // The manifest contains the server's own address, so it can be written only once server_ is
    // set.
    offer("1.0.4", signer_.sign(package_));
  }
  // Replaces the manifest that later requests get. The signature spans several lines and so has to
  // be escaped as a JSON string. The text is put together before the lock is taken, which keeps
  // the locked part to one assignment.
  void offer(const std::string& version, const std::string& signature) {
    std::string m = R"({"version":")" + version +
                    R"(","notes":"Fixes","pub_date":"2026-03-01T12:00:00Z","platforms":)"
                    R"({"linux-x86_64":{"url":")" +
                    server_->base_url() + R"(/zeltoria.pkg","signature":)" + base::json::quoted(signature) + "}}}";
    std::lock_guard lock(mu_);
    manifest_ = m;
  }
  UpdaterConfig config() const {
    return UpdaterConfig{{server_->base_url() + "/updater.json"}, signer_.public_key(), "1.0.3"};
  }

  TestSigner signer_;
  std::string package_;
  std::string served_package_;
  std::string manifest_;
  std::mutex mu_;
  // Declared last and so destroyed first: the server goes away before the mutex and the strings
  // its callback uses.
  std::unique_ptr<base::http::Server> server_;
};

TEST_F(Updater, CheckOffersANewerVersionOnly) {
  auto info = desktop_check_for_update(config());
  ASSERT_TRUE(info) << info.error();
  std::string json;
  update_info_to_json(*info, json);
  EXPECT_EQ(
      json,
      R"({"currentVersion":"1.0.3","available":true,"version":"1.0.4","notes":"Fixes","pubDate":"2026-03-01T12:00:00Z"})");
  // The offered version equals the running one, so the check succeeds but reports nothing
  // available. The JSON then leaves out version, notes and pubDate.
  offer("1.0.3", "x");
  auto none = desktop_check_for_update(config());
  ASSERT_TRUE(none);
  json.clear();
  update_info_to_json(*none, json);
  EXPECT_EQ(json, R"({"currentVersion":"1.0.3","available":false})");
  // Parts compare as numbers: 10 is greater than 9, although the text "10" sorts before "9". In
  // the next lines a missing part counts as 0, and a part that is not a number gives no result at
  // all.
  EXPECT_EQ(compare_versions("1.10.0", "1.9.3"), 1);
  EXPECT_EQ(compare_versions("1.0", "1.0.0"), 0);
  EXPECT_EQ(compare_versions("1.x", "1.0"), std::nullopt);
}

TEST_F(Updater, InstallsTheSignedPackageOfTheConfirmedVersionWithProgress) {
  std::vector<std::string> progress;
  // Collects the progress events in order. The last must be "1", the finished share of the
  // download.
  auto installed = desktop_download_and_install_update(config(), "1.0.4", [&](std::string_view name, std::string p) {
    EXPECT_EQ(name, "desktop-update-progress");
    progress.push_back(p);
  });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::slurp(*installed), package_);
  EXPECT_EQ(fs::path(*installed).parent_path(), data() / "updates");
  // pending.json records which version is staged, next to the package itself.
  EXPECT_NE(test::slurp(data() / "updates" / "pending.json").find("\"version\": \"1.0.4\""), std::string::npos);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "1");
  // An upper bound on the events, so that progress does not grow into a flood of messages.
  EXPECT_LE(progress.size(), 1002u);
}

TEST_F(Updater, RefusesAFlippedByteAnotherKeyAndAnotherVersion) {
  std::string flipped = package_;
  // One changed bit with the manifest and signature left alone: the download itself works, and the
  // signature has to catch the change.
  flipped[1000] ^= 0x01;
  {
    std::lock_guard lock(mu_);
    served_package_ = flipped;
  }
  auto noop = [](std::string_view, std::string) {};
  auto refused = desktop_download_and_install_update(config(), "1.0.4", noop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "update signature does not match the package");
  // A refused download must leave neither the package nor the pending record, or a later step
  // could take it for a staged update.
  EXPECT_FALSE(fs::exists(data() / "updates" / "zeltoria-1.0.4.pkg"));
  EXPECT_FALSE(fs::exists(data() / "updates" / "pending.json"));
  {
    std::lock_guard lock(mu_);
    // Back to the real package, so the refusals that follow have other causes than damaged bytes.
    served_package_.clear();
  }
  TestSigner stranger;
  // A well-formed signature over the right bytes, made with another key. config() still holds the
  // key of signer_, so it must not match.
  offer("1.0.4", stranger.sign(package_));
  auto other_key = desktop_download_and_install_update(config(), "1.0.4", noop);
  ASSERT_FALSE(other_key);
  // The manifest changed its offer since the user confirmed 1.0.4.
  offer("1.0.5", signer_.sign(package_));
  // 1.0.5 is newer than 1.0.3 and properly signed, yet it is refused because the user agreed to
  // 1.0.4.
  auto moved = desktop_download_and_install_update(config(), "1.0.4", noop);
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().find("not the confirmed 1.0.4"), std::string::npos) << moved.error();
  // Here the offer matches the confirmed version, but 1.0.2 is older than the running 1.0.3, so a
  // valid signature does not allow a step back.
  offer("1.0.2", signer_.sign(package_));
  EXPECT_EQ(desktop_download_and_install_update(config(), "1.0.2", noop).error(), "no update available");
  // Plain http is for loopback hosts only.
  UpdaterConfig far = config();
  // Names under .invalid are reserved and never resolve. The error text shows that the address
  // rule refused it, not a failed connection.
  far.endpoints = {"http://updates.example.invalid/updater.json"};
  EXPECT_NE(desktop_check_for_update(far).error().find("https only"), std::string::npos);
}

TEST_F(Updater, TheTestOverrideNamesManifestAndKeyAndOnlyStages) {
  // The destructor clears both variables even when an ASSERT leaves the test early, so later tests
  // in this process do not see them.
  struct Env {
    ~Env() {
      ::unsetenv("ZELTO_UPDATE_MANIFEST_URL");
      ::unsetenv("ZELTO_UPDATE_PUBLIC_KEY");
    }
  } restore;
  const UpdaterConfig shipped{{"https://updates.example.org/updater.json"}, "c2hpcHBlZA==", "1.0.3"};
  struct Case {
    const char* url;
    const char* key;
    std::string error;  // empty: the override applies
  };
  // Must outlive the table below, which keeps pointers into this string.
  const std::string loopback = server_->base_url() + "/updater.json";
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {loopback.c_str(), nullptr, "ZELTO_UPDATE_MANIFEST_URL and ZELTO_UPDATE_PUBLIC_KEY go together"},
      {nullptr, "a2V5", "ZELTO_UPDATE_MANIFEST_URL and ZELTO_UPDATE_PUBLIC_KEY go together"},
      {"http://updates.example.invalid/updater.json", "a2V5",
       "update address refused (https only): http://updates.example.invalid/updater.json"},
      {loopback.c_str(), "a2V5", ""},
  };
  for (const auto& c : cases) {
    // Each round sets or clears both variables, so no value from the round before carries over.
    c.url ? ::setenv("ZELTO_UPDATE_MANIFEST_URL", c.url, 1) : ::unsetenv("ZELTO_UPDATE_MANIFEST_URL");
    c.key ? ::setenv("ZELTO_UPDATE_PUBLIC_KEY", c.key, 1) : ::unsetenv("ZELTO_UPDATE_PUBLIC_KEY");
    UpdaterConfig config = shipped;
    // Filled in beforehand so that the check below can see the override empty it.
    config.program_dir = "/opt/zeltoria";
    auto applied = apply_updater_override(config);
    if (!c.error.empty()) {
      EXPECT_EQ(applied ? std::string("<applied>") : applied.error(), c.error);
      continue;
    }
    ASSERT_TRUE(applied) << applied.error();
    // Without the two variables the call succeeds and leaves the shipped settings as they were.
    if (!c.url) {
      EXPECT_EQ(config.endpoints, shipped.endpoints);
      EXPECT_FALSE(config.stage_only);
      continue;
    }
    EXPECT_EQ(config.endpoints, std::vector<std::string>{loopback});
    EXPECT_EQ(config.public_key, "a2V5");
    EXPECT_TRUE(config.stage_only);
    EXPECT_TRUE(config.program_dir.empty());
  }

  // Staged only, even with a program folder given: the signature still decides.
  ::setenv("ZELTO_UPDATE_PUBLIC_KEY", signer_.public_key().c_str(), 1);
  // The manifest variable still holds the loopback address from the last case above, so only the
  // key had to change to match signer_.
  UpdaterConfig config = shipped;
  ASSERT_TRUE(apply_updater_override(config));
  // Set after the override has emptied it. The folder does not exist, and it must still not exist
  // after the download, because stage_only outweighs it.
  config.program_dir = data() / "program";
  auto noop = [](std::string_view, std::string) {};
  auto staged = desktop_download_and_install_update(config, "1.0.4", noop);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(test::slurp(*staged), package_);
  EXPECT_TRUE(fs::exists(data() / "updates" / "pending.json"));
  EXPECT_FALSE(fs::exists(data() / "program"));
  TestSigner stranger;
  ::setenv("ZELTO_UPDATE_PUBLIC_KEY", stranger.public_key().c_str(), 1);
  // Starts again from the shipped settings to pick up the new key. The manifest still carries the
  // signature by signer_, so the stranger's key must refuse it.
  config = shipped;
  ASSERT_TRUE(apply_updater_override(config));
  EXPECT_FALSE(desktop_download_and_install_update(config, "1.0.4", noop));
}

}  // namespace
}  // namespace zelto::settings
