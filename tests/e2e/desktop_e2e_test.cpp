// The real desktop program (start-up, setup step, dispatcher) in its window, driven through
// WebKitWebDriver. One case, so one program runs at a time per suite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "harness.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace json = base::json;

// Launches the desktop binary with a fresh home directory, then checks through a WebDriver session
// that the page loads, that a known command answers, that a misspelt one is refused and that the
// window draws something. The session lives in an inner block, so it is destroyed before the home
// directory is removed. ASSERT lines guard values that later lines dereference, while EXPECT lines
// let the run go on.
TEST(DesktopProgram, OpensThePageAndAnswersThroughTheRealDispatcher) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();
  std::filesystem::path home = test_tmp_dir() / ("desktop-e2e-home-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::filesystem::create_directories(home, ec);
  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, {home});
  {
    auto started = Session::start(app, **display);
    ASSERT_TRUE(started) << started.error();
    Session& s = **started;
    ASSERT_TRUE(s.wait_for_selector("[data-testid=app-version][data-status=ready]"));
    auto theme = s.execute("return document.documentElement.dataset.theme || null;");
    ASSERT_TRUE(theme) << theme.error();
    EXPECT_TRUE(theme->is_string()) << json::write(*theme);

    auto version = s.invoke("desktop_get_app_version");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(json::write(*version), "\"1.0.3\"");
    // The last letter is missing: a near miss must be refused like any other unknown name, not
    // matched by prefix.
    auto unknown = s.invoke("desktop_get_app_versio");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Command desktop_get_app_versio not allowed by ACL");

    auto shot = s.save_screenshot("desktop-window");
    EXPECT_TRUE(shot) << shot.error();
    auto png = s.screenshot();
    ASSERT_TRUE(png) << png.error();
    auto image = decode_png(*png);
    ASSERT_TRUE(image) << image.error();
    // A window of one flat colour would count 0 here.
    EXPECT_GT(image->pixels_unlike_corner(), 500u) << "the window shows nothing";
  }
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace zelto::e2e
