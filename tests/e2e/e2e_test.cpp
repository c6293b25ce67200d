// Drives the real shell window through WebKitWebDriver on a virtual display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace json = base::json;

// Starts the test window once per suite and lets the fixture's cases drive that one page, so a
// case that opens a dialog, stores a value or adds an element has to undo it for the next. A start
// that fails is only recorded, and each case then skips or fails in SetUp. Dialog cases follow a
// fixed path: start_call leaves a promise in the page, wait_dialogs sees the box open, a hook
// command answers it and settle collects the outcome. The start and restart cases launch processes
// of their own, because they need a failing start or two runs over one home.
class WindowE2E : public ::testing::Test {
 protected:
  // Nothing is asserted here: each early return leaves session_ null and a text in skip_reason_ or
  // failure_, which SetUp reads before every case.
  static void SetUpTestSuite() {
    skip_reason_ = window_test_unavailable();
    if (!skip_reason_.empty()) return;
    auto d = VirtualDisplay::ensure();
    if (!d) {
      failure_ = d.error();
      return;
    }
    display_ = std::move(*d);
    // The window keeps its local storage and data under a scratch home, never the host's.
    // One home per process: ctest runs the cases of this suite side by side.
    home_ = test_tmp_dir() / ("e2e-home-" + std::to_string(::getpid()));
    // The error_code overloads report through ec instead of throwing out of the suite's set-up.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
    std::filesystem::create_directories(home_, ec);
    AppLaunch app;
    app.binary = ZELTO_E2E_APP;
    app.env = window_env({home_});
    // The test app takes its web storage directory from this variable, and keeping it inside home_
    // lets one removal clear everything.
    app.env.emplace_back("ZELTO_E2E_STORAGE", (home_ / "webview").string());
    auto s = Session::start(app, *display_);
    if (!s) {
      failure_ = s.error();
      return;
    }
    session_ = std::move(*s);
  }
  static void TearDownTestSuite() {
    // The session goes before the display its window is shown on, and the directory goes last,
    // when the session object no longer exists. After an early return home_ may still be empty,
    // and then nothing is removed.
    session_.reset();
    display_.reset();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps gtest from running the case's body, so session() is
    // not reached there with a null pointer.
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_TRUE(session_) << failure_;
    // Any status other than loading is enough, so a page whose version lookup ended some other way
    // passes too.
    ASSERT_TRUE(session().wait_for_selector("[data-testid=app-version]:not([data-status=loading])"));
  }
  static Session& session() { return *session_; }

  // gtest builds a new fixture object for each case, so whatever must outlive a single case is
  // static.
  static inline std::unique_ptr<VirtualDisplay> display_;
  static inline std::unique_ptr<Session> session_;
  // Empty means the suite can run here; otherwise each case is skipped with this text.
  static inline std::string skip_reason_;
  // Printed only when session_ is null, as the reason the start failed.
  static inline std::string failure_;
  static inline std::filesystem::path home_;
};

TEST_F(WindowE2E, ShowsTheEmbeddedPageWithItsThemeApplied) {
  // One script reads all the values, so they describe the same moment and the theme can be held
  // against the colour preference it was chosen by.
  auto state = session().execute(R"(
    const root = document.documentElement;
    return {
      theme: root.dataset.theme || null,
      mode: root.dataset.themeMode || null,
      dark: root.classList.contains('dark'),
      light: matchMedia('(prefers-color-scheme: light)').matches,
      background: root.style.getPropertyValue('--background'),
      bootstrapFirst: document.head.firstElementChild.hasAttribute('data-zelto-theme-bootstrap'),
      title: document.title,
      lang: root.lang,
      url: location.href,
    };)");
  ASSERT_TRUE(state) << state.error();
  const std::string theme = string_of(*state->find("theme"));
  // The preference comes from the system, so both outcomes are valid: true expects ink-paper
  // without the dark class, false expects cyber-zen with it.
  const bool light = state->find("light")->as_bool();
  // Empty storage: the default theme's pair that suits the system preference.
  EXPECT_EQ(theme, light ? "ink-paper" : "cyber-zen");
  EXPECT_EQ(state->find("dark")->as_bool(), !light);
  EXPECT_EQ(string_of(*state->find("mode")), "system");
  EXPECT_EQ(string_of(*state->find("background")), light ? "0 0% 100%" : "240 20% 3.5%");
  EXPECT_TRUE(state->find("bootstrapFirst")->as_bool());
  EXPECT_EQ(string_of(*state->find("title")), "Zeltoria Desktop");
  EXPECT_EQ(string_of(*state->find("lang")), "zh-CN");
  // The interface may move to its start route, but stays on the application's own scheme.
  EXPECT_TRUE(string_of(*state->find("url")).starts_with("zelto://app/"));

  auto shot = session().save_screenshot("embedded-page");
  ASSERT_TRUE(shot) << shot.error();
  auto png = session().screenshot();
  ASSERT_TRUE(png) << png.error();
  auto image = decode_png(*png);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 1480);
  EXPECT_EQ(image->height, 920);
  // The corner shows the theme's background (ink-paper white, or cyber-zen's near-black
  // hsl(240 20% 3.5%)), and the page drew something on it.
  EXPECT_EQ(image->hex_at(0, 0), light ? "#ffffff" : "#07070b");
  EXPECT_GT(image->pixels_unlike_corner(), 500u);
}

TEST_F(WindowE2E, PageCallsACommandThroughTheBridge) {
  EXPECT_EQ(string_of(session().invoke("desktop_get_app_version")), "1.0.3");
  // The element may hold other text around the version, hence a search and not an equality.
  auto shown = session().execute("return document.querySelector('[data-testid=app-version]').textContent;");
  EXPECT_NE(string_of(shown).find("1.0.3"), std::string::npos) << string_of(shown);
}

TEST_F(WindowE2E, UnknownAndUnhandledCommandsAreRejected) {
  auto unknown = session().invoke("no_such_command_here");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Command no_such_command_here not allowed by ACL");
  // This name passes the permission check, but handle() in the test app has no branch for it and
  // returns false, which reaches the page as "not found".
  auto unhandled = session().invoke("desktop_list_workspaces");
  ASSERT_FALSE(unhandled);
  EXPECT_EQ(unhandled.error(), "Command desktop_list_workspaces not found");
  // Window commands go through the permission check as well: close is refused, while title is
  // answered although handle() knows neither.
  auto closing = session().invoke("core:window|close");
  ASSERT_FALSE(closing);
  EXPECT_EQ(closing.error(), "Command core:window|close not allowed by ACL");
  EXPECT_EQ(string_of(session().invoke("core:window|title")), "Zeltoria Desktop");
}

TEST_F(WindowE2E, EventsFromTheCoreReachPageListeners) {
  // The call is made only after listen() has resolved, or the event could fire with no listener.
  // The handler emits before it resolves, and `seen` is read when the answer arrives, so the case
  // also relies on that order being kept on the way to the page.
  auto r = session().execute_async(R"(
    const done = arguments[arguments.length - 1];
    const seen = [];
    window.__ZELTO__.listen('desktop-update-progress', (e) => seen.push(e.payload)).then((off) =>
      window.__ZELTO__.invoke('desktop_force_sync', { airGapped: true }).then((result) => {
        off();
        done({ seen, result });
      }, (error) => done({ error: String(error) })));)");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_object()) << json::write(*r);
  ASSERT_NE(r->find("seen"), nullptr) << json::write(*r);
  EXPECT_EQ(json::write(*r->find("seen")), R"([{"downloaded":1,"total":2}])");
  const json::Value* result = r->find("result");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->find("ok")->as_bool(), true);
  // The handler pastes the argument text into its answer as it received it, so this shows what
  // crossed the bridge.
  EXPECT_EQ(json::write(*result->find("args")), R"({"airGapped":true})");
}

TEST_F(WindowE2E, AssetSchemeServesRoutesAndNothingByPath) {
  // Promise.all keeps the order of its inputs: 0 is the route, 1 the stylesheet, 2 a local file, 3
  // the stylesheet with a query and 4 another host. A rejected fetch becomes the string 'refused',
  // while an HTTP error status would still give an object.
  auto r = session().execute_async(R"(
    const done = arguments[arguments.length - 1];
    const css = document.querySelector('link[rel=stylesheet]').getAttribute('href');
    const probe = (u) => fetch(u).then(
      (res) => res.text().then((t) => ({ status: res.status, type: res.headers.get('content-type'), root: t.includes('id="root"') })),
      () => 'refused');
    Promise.all([probe('/desktop/graph'), probe(css), probe('file:///etc/hostname'), probe(css + '?v=2'),
                 probe('zelto://elsewhere/index.html')]).then(done);)");
  ASSERT_TRUE(r) << r.error();
  const json::Array& a = r->as_array();
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(string_of(*a[3].find("type")), "text/css; charset=utf-8");  // the query is no part of the path
  EXPECT_EQ(string_of(a[4]), "refused");                                // only the app's own host is served
  // A client-side route is answered with the HTML page that holds the root element, not with a
  // 404.
  EXPECT_EQ(a[0].find("status")->to_i64(), 200);
  EXPECT_EQ(string_of(*a[0].find("type")), "text/html; charset=utf-8");
  EXPECT_TRUE(a[0].find("root")->as_bool());
  EXPECT_EQ(string_of(*a[1].find("type")), "text/css; charset=utf-8");
  EXPECT_EQ(string_of(a[2]), "refused");
}

TEST_F(WindowE2E, StoredThemeIsAppliedBeforeTheInterfaceRuns) {
  // Storage is cleared and the page reloaded at the end, because another case on this shared page
  // expects the default theme of an empty storage.
  auto set = session().execute(
      "localStorage.setItem('app-theme', 'sakura'); localStorage.setItem('app-theme-mode', 'light');"
      "location.reload(); return true;");
  ASSERT_TRUE(set) << set.error();
  ASSERT_TRUE(session().wait_for("document.readyState === 'complete' && document.documentElement.dataset.theme"));
  auto theme = session().execute(
      "return [document.documentElement.dataset.theme, document.documentElement.classList.contains('dark')];");
  // The stored name sakura comes out as amethyst, so the page maps it to another theme. The stored
  // mode light keeps the dark class off whatever the system prefers.
  EXPECT_EQ(string_of(theme), R"(["amethyst",false])");
  auto shot = session().save_screenshot("stored-theme-amethyst");
  EXPECT_TRUE(shot) << shot.error();
  auto png = session().screenshot();
  ASSERT_TRUE(png) << png.error();
  auto image = decode_png(*png);
  ASSERT_TRUE(image) << image.error();
  // Worked out: lightness 0.97 and saturation 0.38 give a spread of 0.06 * 0.38 = 0.0228 around
  // 0.97, so blue is 0.9814 (fa) and green 0.9586 (f4). Hue 264 puts red 0.4 of the way up from
  // green, at 0.9677 (f7).
  EXPECT_EQ(image->hex_at(0, 0), "#f7f4fa");  // amethyst's background, hsl(264 38% 97%)
  (void)session().execute("localStorage.clear(); location.reload(); return true;");
}

// Outcome of one run of the test app. A process that could not be spawned has code -1 and the
// spawn error in err.
struct Run {
  int code;
  std::string err;
};

// Runs the test app to its end without WebDriver, for starts that are meant to fail before there
// is a page to drive.
Run run_app(std::vector<std::pair<std::string, std::string>> env, std::vector<std::string> unset = {}) {
  base::ProcessOptions opts;
  opts.argv = {ZELTO_E2E_APP};
  opts.env_set = std::move(env);
  opts.env_unset = std::move(unset);
  auto p = base::Process::spawn(opts);
  if (!p) return {-1, p.error()};
  // Output is collected before wait(), so a child that fills its error pipe is not left blocked.
  // If collecting fails, that error takes the place of the program's own text and shows up in the
  // caller's message.
  auto out = p->communicate({}, nullptr, std::chrono::milliseconds(30000));
  return {p->wait().code, out ? out->err : out.error()};
}

TEST(WindowStart, FailuresEndWithCode101AndTheirReason) {
  // Both variables are taken out because GTK can open a display through either X11 or Wayland.
  auto nodisplay = run_app({{"HOME", "/nonexistent"}}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(nodisplay.code, 101);
  EXPECT_NE(nodisplay.err.find("failed to open the main window: no display could be opened"), std::string::npos)
      << nodisplay.err;

  // The first half needs no display and has already run, so only the setup half is skipped.
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();
  std::filesystem::path home = test_tmp_dir() / ("e2e-setup-home-" + std::to_string(::getpid()));
  // A working display rules out the first failure as the cause. The app's setup callback returns
  // the last variable's text as its error, and that text must come back in the message.
  auto failed = run_app({{"DISPLAY", (*display)->name()},
                         {"HOME", home.string()},
                         {"ZELTO_E2E_STORAGE", (home / "webview").string()},
                         {"NO_AT_BRIDGE", "1"},
                         {"ZELTO_E2E_SETUP_FAILS", "Address already in use"}});
  EXPECT_EQ(failed.code, 101);
  EXPECT_NE(failed.err.find("the application's setup step failed: Address already in use"), std::string::npos)
      << failed.err;
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

// Local storage outlives the process: a second run of the window sees what the first stored.
TEST(WindowRestart, LocalStorageSurvivesARestart) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();
  std::filesystem::path home = test_tmp_dir() / ("e2e-restart-home-" + std::to_string(::getpid()));
  std::error_code cleared;
  std::filesystem::remove_all(home, cleared);
  // Both runs use this one launch description, so they share a home and a storage directory.
  AppLaunch app;
  app.binary = ZELTO_E2E_APP;
  app.env = window_env({home});
  app.env.emplace_back("ZELTO_E2E_STORAGE", (home / "webview").string());
  {
    auto first = Session::start(app, **display);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE((*first)->execute("localStorage.setItem('kv48-restart-probe', 'kept'); return true;"));
    (void)(*first)->invoke("desktop_open_path");  // the user closes the window
    // The first run has to be gone before the second opens the same storage directory. The closing
    // call's own result is dropped, since the window may go before its reply arrives.
    EXPECT_TRUE((*first)->wait_until_gone());
  }
  {
    auto second = Session::start(app, **display);
    ASSERT_TRUE(second) << second.error();
    auto v = (*second)->execute("return localStorage.getItem('kv48-restart-probe');");
    ASSERT_TRUE(v) << v.error();
    // A lost key comes back as JSON null, and writing it out makes the failure read "null" instead
    // of asking a non-string for its text.
    EXPECT_EQ(v->is_string() ? v->as_string() : json::write(*v), "kept");
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

// Starts a call without waiting for it; `settle` later collects its outcome.
bool start_call(Session& s, std::string_view slot, std::string_view js_call) {
  // Both outcomes are turned into a plain object, so the stored promise never rejects. The script
  // returns true and not the promise, because WebDriver waits for a promise that a script returns,
  // and that would hold the session while a dialog is open. Both arguments are pasted in as they
  // are: `slot` must contain no quote and `js_call` must yield a promise.
  auto r = s.execute("window['" + std::string(slot) + "'] = " + std::string(js_call) +
                     ".then(v => ({ok: true, value: v}), e => ({ok: false, error: String(e)})); return true;");
  return r && r->is_bool();
}

std::string settle(Session& s, std::string_view slot) {
  // A promise can be read after it has settled, so it does not matter whether the call ended
  // before this. Callers compare the JSON text exactly, as in {"ok":true,"value":null}; a script
  // that fails gives a text starting with "error: ", which matches none of them.
  auto r = s.execute_async("const done = arguments[arguments.length - 1]; window['" + std::string(slot) +
                           "'].then(v => done(JSON.stringify(v)));");
  return r && r->is_string() ? r->as_string() : "error: " + (r ? json::write(*r) : r.error());
}

int open_dialogs(Session& s) {
  // A failed call or an answer that is no number gives -1, which equals no count a caller waits
  // for.
  auto n = s.invoke("desktop_check_note_target_health");
  return n && n->to_i64() ? static_cast<int>(*n->to_i64()) : -1;
}

bool wait_dialogs(Session& s, int want) {
  // 300 rounds with a 50 ms pause allow at least 15 seconds. Waiting for 0 works the same way and
  // confirms that a box has closed.
  for (int i = 0; i < 300; ++i) {
    if (open_dialogs(s) == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST_F(WindowE2E, PickerOnAWorkerThreadBlocksOnlyItsTaskAndCancelAnswersNull) {
  Session& s = session();
  // A plain invoke would wait for the answer that this same test has yet to give.
  ASSERT_TRUE(start_call(s, "folder", "window.__ZELTO__.invoke('desktop_pick_workspace_directory')"));
  ASSERT_TRUE(wait_dialogs(s, 1)) << "the folder picker did not open";
  // The picker waits on a runtime thread; other calls are answered meanwhile.
  EXPECT_EQ(string_of(s.invoke("desktop_get_app_version")), "1.0.3");
  // The hook replies with the number of dialogs it pressed, so "1" also shows that no stray box
  // was open.
  EXPECT_EQ(string_of(s.invoke("desktop_send_note_target_test", R"({"accept":false})")), "1");
  EXPECT_EQ(settle(s, "folder"), R"({"ok":true,"value":null})");

  ASSERT_TRUE(start_call(s, "pdf", "window.__ZELTO__.invoke('desktop_paper_engine_pick_pdf')"));
  ASSERT_TRUE(wait_dialogs(s, 1)) << "the file picker did not open";
  EXPECT_EQ(string_of(s.invoke("desktop_send_note_target_test", R"({"accept":false})")), "1");
  EXPECT_EQ(settle(s, "pdf"), R"({"ok":true,"value":null})");
  // Leaves no dialog behind, since later cases count from zero.
  EXPECT_TRUE(wait_dialogs(s, 0));
}

TEST_F(WindowE2E, FolderPickerTellsAPickACancelAndADialogClosedWithoutAnAnswerApart) {
  Session& s = session();
  const std::string folder = (home_ / "picked folder").string();
  // The chooser can only move to a folder that exists. The space in its name would show as %20 if
  // the path came back as a URI.
  std::filesystem::create_directories(folder);
  struct Case {
    const char* answer;    // arguments of the dialog hook
    std::string expected;  // the settled call
  };
  // Ending the dialog without a response rejects the call, while Cancel is an ordinary answer and
  // resolves it with null.
  const Case cases[] = {
      {R"({"none":true})", R"({"ok":false,"error":"directory picker was closed before returning a result"})"},
      {R"({"accept":false})", R"({"ok":true,"value":null})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(start_call(s, "folder", "window.__ZELTO__.invoke('desktop_pick_workspace_directory')"));
    ASSERT_TRUE(wait_dialogs(s, 1)) << "the folder picker did not open";
    EXPECT_EQ(string_of(s.invoke("desktop_send_note_target_test", c.answer)), "1");
    EXPECT_EQ(settle(s, "folder"), c.expected) << c.answer;
    // Without this, the next round's wait for one dialog could be met by the old one.
    ASSERT_TRUE(wait_dialogs(s, 0));
  }

  ASSERT_TRUE(start_call(s, "folder", "window.__ZELTO__.invoke('desktop_pick_workspace_directory')"));
  ASSERT_TRUE(wait_dialogs(s, 1));
  EXPECT_EQ(
      string_of(s.invoke("desktop_send_note_target_test", R"({"accept":true,"folder":)" + json::quoted(folder) + "}")),
      "1");
  // The hook has replied by now, but it accepts the chooser only once a 50 ms timer finds the
  // folder shown, so this is the line that waits for the pick.
  EXPECT_EQ(settle(s, "folder"), R"({"ok":true,"value":)" + json::quoted(folder) + "}");
  EXPECT_TRUE(wait_dialogs(s, 0));
}

TEST_F(WindowE2E, ConfirmBoxesAnswerThePageAndTheCore) {
  Session& s = session();
  // The page's confirm is replaced: a native box whose answer arrives as a promise.
  ASSERT_TRUE(start_call(s, "pageConfirm", "Promise.resolve(window.confirm('继续？'))"));
  ASSERT_TRUE(wait_dialogs(s, 1)) << "the confirm box did not open";
  // For a box that is no file chooser, accept sends the OK response.
  EXPECT_EQ(string_of(s.invoke("desktop_send_note_target_test", R"({"accept":true})")), "1");
  EXPECT_EQ(settle(s, "pageConfirm"), R"({"ok":true,"value":true})");

  // A command's confirm runs on a worker thread and blocks it until answered.
  ASSERT_TRUE(start_call(s, "coreConfirm", "window.__ZELTO__.invoke('desktop_wipe_cloud_data')"));
  ASSERT_TRUE(wait_dialogs(s, 1));
  EXPECT_EQ(string_of(s.invoke("desktop_send_note_target_test", R"({"accept":false})")), "1");
  EXPECT_EQ(settle(s, "coreConfirm"), R"({"ok":true,"value":false})");
}

TEST_F(WindowE2E, WindowOpensAtItsManifestSizeAndStaysOnItsOwnPages) {
  Session& s = session();
  // These are the same numbers the screenshot of the embedded page is held to.
  auto size = s.invoke("core:window|inner_size");
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->find("width")->to_i64(), 1480);
  EXPECT_EQ(size->find("height")->to_i64(), 920);
  EXPECT_EQ(string_of(s.invoke("core:window|is_maximized")), "false");
  EXPECT_EQ(string_of(s.invoke("core:window|is_resizable")), "true");
  // Navigation away from the application's own content is refused before anything loads.
  const std::string own = string_of(s.execute("return location.href;"));
  EXPECT_TRUE(own.starts_with("zelto://app/")) << own;
  ASSERT_TRUE(s.execute("location.href = 'https://example.invalid/'; return true;"));
  // A refused navigation gives no signal to wait for, so a fixed pause gives one that was let
  // through time to change the address.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(string_of(s.execute("return location.href;")), own);
  // A local file is tried as well, since a rule that looked only at web addresses would let it
  // pass.
  ASSERT_TRUE(s.execute("location.href = 'file:///etc/hostname'; return true;"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(string_of(s.execute("return location.href;")), own);
}

TEST_F(WindowE2E, AnswerForAReloadedPageDoesNotReachTheNewPage) {
  Session& s = session();
  // The old page's slow call and the new page's slow call share their call id.
  ASSERT_TRUE(
      start_call(s, "stale", "window.__ZELTO__.invoke('desktop_download_ort_repository', {tag: 'old', ms: 1500})"));
  // The old call is still sleeping when the page goes. Its answer is due 1500 ms after it began,
  // the new one 2500 ms after a later start, so the old answer comes first. With a reload of 400
  // ms, for example, they fall at about 1500 and 2900 ms.
  ASSERT_TRUE(s.execute("location.reload(); return true;"));
  ASSERT_TRUE(s.wait_for("document.querySelector('[data-testid=app-version][data-status=ready]')"));
  ASSERT_TRUE(
      start_call(s, "fresh", "window.__ZELTO__.invoke('desktop_download_ort_repository', {tag: 'new', ms: 2500})"));
  // Had the old answer been taken for the new call, the value would carry tag "old" and ms 1500.
  EXPECT_EQ(settle(s, "fresh"), R"({"ok":true,"value":{"tag":"new","ms":2500}})");
}

TEST_F(WindowE2E, RealInputEventsReachThePage) {
  Session& s = session();
  // The case brings its own input and button, so it does not depend on the interface's layout, and
  // removes them at the end because the page is shared. The click leaves its mark in a data
  // attribute that a later script can read.
  ASSERT_TRUE(s.execute(R"(
    const box = document.createElement('div');
    box.id = 'probe';
    box.innerHTML = '<input id="probe-input"><button id="probe-button">go</button>';
    box.querySelector('button').addEventListener('click', () => { box.dataset.clicked = 'yes'; });
    document.body.append(box);
    return true;)"));
  auto typed = s.type("#probe-input", "版本 1.0.3");
  ASSERT_TRUE(typed) << typed.error();
  auto clicked = s.click("#probe-button");
  ASSERT_TRUE(clicked) << clicked.error();
  // A click that never arrived would leave the second entry null.
  EXPECT_EQ(
      string_of(s.execute(
          "return [document.getElementById('probe-input').value, document.getElementById('probe').dataset.clicked];")),
      R"(["版本 1.0.3","yes"])");
  // A failed read becomes "?" and so a plain mismatch.
  EXPECT_EQ(s.text("#probe-button").value_or("?"), "go");
  // A selector that matches nothing must give an error, otherwise the successful click above would
  // prove little.
  EXPECT_FALSE(s.click("#no-such-element"));
  (void)s.execute("document.getElementById('probe').remove(); return true;");
}

TEST_F(WindowE2E, AlertDoesNotWait) {
  Session& s = session();
  // The script returns while the box is still open; an alert that waited would hold it back, as
  // nothing has answered the box yet.
  auto r = s.execute("window.alert('已保存'); return 'after';");
  EXPECT_EQ(string_of(r), "after");
  ASSERT_TRUE(wait_dialogs(s, 1));
  EXPECT_EQ(string_of(s.invoke("desktop_send_note_target_test", R"({"accept":true})")), "1");
  // The box must be gone before another case counts dialogs.
  EXPECT_TRUE(wait_dialogs(s, 0));
}

}  // namespace
}  // namespace zelto::e2e
