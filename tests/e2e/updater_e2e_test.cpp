// The update panel of the running program against a loopback manifest server: the panel's check
// finds the offered version, its update button downloads the package with progress and the core
// stages it after the signature check, with a key made for the test (the test override of the
// manifest address and key, which only ever stages). Each step takes a screenshot.
#include <gtest/gtest.h>
#include <sodium.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "base/http_server.h"
#include "harness.h"
#include "tests/settings/update_test_signer.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// The button of the update panel whose text starts with `label`, clicked from the page.
std::string click_panel_button(std::string_view label) {
  return "const b = [...document.querySelectorAll('[data-testid=update-panel] button')].find((x) => "
         "x.textContent.startsWith(" +
         json::quoted(label) + ")); if (!b || b.disabled) return false; b.click(); return true;";
}

TEST(UpdaterWindow, PanelChecksDownloadsAndStagesFromALoopbackManifest) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();
  const fs::path base = test_tmp_dir() / ("updater-e2e-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(base, ec);
  const WindowFolders folders{base / "home"};
  fs::create_directories(folders.home);

  settings::test::TestSigner signer;
  const std::string package = std::string(300'000, 'z') + "the next program";
  std::mutex mu;
  std::multiset<std::string> asked;
  std::string manifest;
  auto server = base::http::Server::start({}, [&](const base::http::ServerRequest& r) {
    std::lock_guard lock(mu);
    asked.insert(r.target);
    base::http::ServerResponse resp;
    if (r.target == "/updater.json")
      resp.body = manifest;
    else if (r.target == "/zeltoria-1.0.4.pkg")
      resp.body = package;
    else
      resp.status = 404;
    return resp;
  });
  ASSERT_TRUE(server) << server.error();
  {
    std::lock_guard lock(mu);
    manifest = R"({"version":"1.0.4","notes":"Loopback release","pub_date":"2026-03-01T12:00:00Z","platforms":)"
               R"({"linux-x86_64":{"url":")" +
               (*server)->base_url() + R"(/zeltoria-1.0.4.pkg","signature":)" + json::quoted(signer.sign(package)) +
               "}}}";
  }

  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, folders, base);
  app.env.emplace_back("ZELTO_UPDATE_MANIFEST_URL", (*server)->base_url() + "/updater.json");
  app.env.emplace_back("ZELTO_UPDATE_PUBLIC_KEY", signer.public_key());
  {
    auto started = Session::start(app, **display);
    ASSERT_TRUE(started) << started.error();
    Session& s = **started;
    ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");
    ASSERT_TRUE(go(s, "/desktop/settings?panel=preferences&subtab=system&thirdTab=updates"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=update-panel]"));
    EXPECT_TRUE(s.save_screenshot("updater-01-panel"));

    // The check: the offered version, from the loopback manifest.
    ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=update-check]').disabled"));
    ASSERT_TRUE(s.click("[data-testid=update-check]"));
    EXPECT_TRUE(
        s.wait_for("document.querySelector('[data-testid=update-status]').textContent === '新版本 v1.0.4 可用。'", 60s))
        << text_of(s, "[data-testid=update-panel]");
    EXPECT_TRUE(s.save_screenshot("updater-02-available"));

    // The download: progress events reach the page, and the command answers once it is staged.
    ASSERT_TRUE(
        s.execute("window.__progress = []; "
                  "window.__ZELTO__.listen('desktop-update-progress', (e) => window.__progress.push(e.payload ?? e)); "
                  "return true;"));
    auto clicked = s.execute(click_panel_button("更新到 v1.0.4"));
    ASSERT_TRUE(clicked && clicked->is_bool() && clicked->as_bool()) << text_of(s, "[data-testid=update-panel]");
    const fs::path updates = folders.data_dir() / "Zeltoria" / "updates";
    for (int i = 0; i < 600 && !fs::exists(updates / "pending.json"); ++i)  // a hang guard, not a target
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(updates / "pending.json")) << text_of(s, "[data-testid=update-panel]");
    EXPECT_TRUE(s.wait_for("!document.querySelector('[data-testid=update-error]')"))
        << text_of(s, "[data-testid=update-error]");
    EXPECT_TRUE(s.wait_for("window.__progress.length > 0 && window.__progress[window.__progress.length - 1] == 1"))
        << string_of(s.execute("return JSON.stringify(window.__progress);"));
    EXPECT_TRUE(s.save_screenshot("updater-03-staged"));

    EXPECT_EQ(slurp(updates / "zeltoria-1.0.4.pkg"), package);
    auto pending = json::parse(slurp(updates / "pending.json"));
    ASSERT_TRUE(pending) << slurp(updates / "pending.json");
    EXPECT_EQ(field(*pending, "version"), "1.0.4");
    EXPECT_EQ(field(*pending, "package"), (updates / "zeltoria-1.0.4.pkg").string());
    // Still the same program: nothing was installed and it did not restart.
    EXPECT_EQ(string_of(s.invoke("desktop_get_app_version")), "1.0.3");
  }
  {
    std::lock_guard lock(mu);
    EXPECT_GE(asked.count("/updater.json"), 2u);  // the check, and the check again before downloading
    EXPECT_EQ(asked.count("/zeltoria-1.0.4.pkg"), 1u);
  }
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace zelto::e2e
