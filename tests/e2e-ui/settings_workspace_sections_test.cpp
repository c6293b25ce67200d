// The settings and workspace sections end to end: the real program in its window on a private
// data folder, the real core behind it. Settings edits are found in the core's state file and
// again in the window after a restart; a change the core made meanwhile (a recorded sync) is not
// overwritten by the page's save. A workspace is created on a temporary folder, scanned, and its
// tabs opened. Each step takes a screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace json = base::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A member by dotted path ("preferences.updateChannel"), as compact JSON or the string itself.
std::string at(const json::Value& v, std::string_view path) {
  const json::Value* cur = &v;
  while (!path.empty()) {
    auto dot = path.find('.');
    cur = cur->is_object() ? cur->find(path.substr(0, dot)) : nullptr;
    if (!cur) return "(missing)";
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  return cur->is_string() ? cur->as_string() : json::write(*cur);
}

class SettingsWorkspaceSections : public ::testing::Test {
 protected:
  fs::path root, elsewhere;
  WindowFolders folders;
  fs::path state_file() const { return folders.data_dir() / "Zeltoria" / "desktop-shell.json"; }

  void SetUp() override {
    // One folder per case: ctest runs the cases of this file side by side.
    root = test_tmp_dir() /
           (std::string("settings-workspace-e2e-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    folders.home = root / "home";
    elsewhere = root / "invoke-from-here";
    for (const auto& d : {folders.home, folders.data_dir(), elsewhere}) fs::create_directories(d);
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(root, ec);
  }

  AppLaunch launch() const {
    AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, folders, root);
    // Model downloads go to a closed loopback port: nothing leaves the machine.
    app.env.emplace_back("ZELTO_MODEL_HUB_URL", "http://127.0.0.1:9");
    return app;
  }

  std::expected<json::Value, std::string> invoke(std::string_view command, std::string_view args = "{}") {
    return invoke_on(ZELTO_INVOKE_BIN, folders, elsewhere, command, args);
  }

  // The state file once `path` holds `want` (polled as a hang guard; the page saves after a pause).
  json::Value stored_when(std::string_view path, std::string_view want) {
    json::Value last;
    for (int i = 0; i < 300; ++i) {
      if (auto v = json::parse(slurp(state_file()))) {
        last = *v;
        if (at(last, path) == want) return last;
      }
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }
};

TEST_F(SettingsWorkspaceSections, SettingsPersistThroughTheCoreAndARestart) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();
  const AppLaunch app = launch();
  {
    auto started = Session::start(app, **display);
    ASSERT_TRUE(started) << started.error();
    Session& s = **started;
    ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");

    // 1. An unknown panel shows the cloud providers; the key field is masked.
    ASSERT_TRUE(go(s, "/desktop/settings?panel=nope"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=provider-openai]")) << text_of(s, "body");
    EXPECT_EQ(text_of(s, "[data-testid=settings-content]").find("API Key") != std::string::npos, true);
    auto type = s.execute("return document.querySelector('[data-testid=provider-openai-key]').type;");
    ASSERT_TRUE(type);
    EXPECT_EQ(type->as_string(), "password");

    // 2. The core records a sync while the window is open; then the page edits a model name.
    //    The page's save is laid over the core's state, so the recorded sync stays.
    auto synced = invoke("desktop_force_sync", R"({"airGapped":false})");
    ASSERT_TRUE(synced) << synced.error();
    const std::string synced_at = at(*synced, "lastSyncedAt");
    ASSERT_TRUE(s.execute("document.querySelector('[data-testid=provider-openai-model]').select(); return true;"));
    ASSERT_TRUE(s.type("[data-testid=provider-openai-model]", "gpt-e2e-model"));
    auto stored = stored_when("aiProviders.openai.model", "gpt-e2e-model");
    EXPECT_EQ(at(stored, "aiProviders.openai.model"), "gpt-e2e-model") << json::write(stored);
    EXPECT_EQ(at(stored, "syncStatus"), "synced");
    EXPECT_EQ(at(stored, "lastSyncedAt"), synced_at);
    EXPECT_TRUE(s.save_screenshot("settings-01-openai-edited"));

    // 3. The preset "飞行工作台" stores its five values.
    ASSERT_TRUE(go(s, "/desktop/settings?panel=preferences&subtab=system&thirdTab=presets"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=preset-air-gapped]"));
    ASSERT_TRUE(s.click("[data-testid=preset-air-gapped]"));
    ASSERT_TRUE(
        s.wait_for("document.querySelector('[data-testid=preset-current]').textContent === '当前预设：飞行工作台'"));
    stored = stored_when("preferences.updateChannel", "off");
    EXPECT_EQ(at(stored, "airGapped"), "true");
    EXPECT_EQ(at(stored, "preferences.modelRoutingMode"), "local-only");
    EXPECT_EQ(at(stored, "preferences.backgroundSyncEnabled"), "false");
    EXPECT_EQ(at(stored, "preferences.notifications"), "false");
    EXPECT_TRUE(s.save_screenshot("settings-02-preset-air-gapped"));

    // 4. Language, interface mode, a behaviour switch, a routing override and the export path.
    ASSERT_TRUE(go(s, "/desktop/settings?panel=preferences&subtab=system&thirdTab=language"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=pref-language-en-US]"));
    ASSERT_TRUE(s.click("[data-testid=pref-language-en-US]"));
    ASSERT_TRUE(go(s, "/desktop/settings?panel=preferences&subtab=appearance&thirdTab=mode"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=pref-themeMode-dark]"));
    ASSERT_TRUE(s.click("[data-testid=pref-themeMode-dark]"));
    ASSERT_TRUE(go(s, "/desktop/settings?panel=preferences&subtab=behavior&thirdTab=focusMode"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=pref-switch-focusMode]"));
    ASSERT_TRUE(s.click("[data-testid=pref-switch-focusMode]"));
    ASSERT_TRUE(go(s, "/desktop/settings?panel=ai-models&subtab=local&thirdTab=routing"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=routing-feature-audio-synthesis] select"));
    ASSERT_TRUE(
        s.execute("const el = document.querySelector('[data-testid=routing-feature-audio-synthesis] select');"
                  "const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;"
                  "set.call(el, 'cloud-first'); el.dispatchEvent(new Event('change', {bubbles: true})); return true;"));
    ASSERT_TRUE(go(s, "/desktop/settings?panel=storage-sync&subtab=overview&thirdTab=storage"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=storage-export-path]"));
    const std::string exports = (folders.home / "my-exports").string();
    ASSERT_TRUE(s.execute("document.querySelector('[data-testid=storage-export-path]').select(); return true;"));
    ASSERT_TRUE(s.type("[data-testid=storage-export-path]", exports));
    stored = stored_when("storage.exportPath", exports);
    EXPECT_EQ(at(stored, "storage.exportPath"), exports);
    EXPECT_EQ(at(stored, "preferences.language"), "en-US");
    EXPECT_EQ(at(stored, "preferences.themeMode"), "dark");
    EXPECT_EQ(at(stored, "preferences.focusMode"), "true");
    EXPECT_EQ(at(stored, "preferences.featureModelOverrides"), R"({"audio-synthesis":"cloud-first"})");

    // 4b. The other panels' values, one edit each; credentials are stored sealed, never in clear.
    struct Edit {
      const char* route;
      const char* target;  // clicked, or typed into when `text` is set
      const char* text;
      const char* path;
      const char* want;
    };
    const Edit edits[] = {
        {"panel=ai-models&subtab=cloud&thirdTab=anthropic", "provider-anthropic-enabled", nullptr,
         "aiProviders.anthropic.enabled", "true"},
        {"panel=ai-models&subtab=cloud&thirdTab=anthropic", "provider-anthropic-key", "sk-ant-e2e-secret", nullptr,
         nullptr},
        {"panel=ai-models&subtab=local&thirdTab=model", "local-endpoint", "http://127.0.0.1:11999",
         "aiProviders.local.endpoint", "http://127.0.0.1:11999"},
        {"panel=ai-models&subtab=local&thirdTab=routing", "routing-mode-cloud-first", nullptr,
         "preferences.modelRoutingMode", "cloud-first"},
        {"panel=preferences&subtab=behavior&thirdTab=notifications", "pref-switch-notifications", nullptr,
         "preferences.notifications", "true"},
        {"panel=preferences&subtab=behavior&thirdTab=commandPaletteEnabled", "pref-switch-commandPaletteEnabled",
         nullptr, "preferences.commandPaletteEnabled", "false"},
        {"panel=storage-sync&subtab=overview&thirdTab=sync", "sync-background", nullptr,
         "preferences.backgroundSyncEnabled", "true"},
        {"panel=storage-sync&subtab=overview&thirdTab=export", "frontmatter-minimal", nullptr,
         "preferences.noteExport.frontmatterMode", "minimal"},
        {"panel=storage-sync&subtab=overview&thirdTab=export", "export-default-obsidian-vault", nullptr,
         "preferences.noteExport.defaultTargets", R"(["markdown-files","obsidian-vault"])"},
        {"panel=preferences&subtab=system&thirdTab=updates", "pref-updateChannel-silent", nullptr,
         "preferences.updateChannel", "silent"},
    };
    for (const Edit& e : edits) {
      const std::string css = std::string("[data-testid=") + e.target + "]";
      ASSERT_TRUE(go(s, std::string("/desktop/settings?") + e.route));
      ASSERT_TRUE(s.wait_for_selector(css)) << e.target << ": " << text_of(s, "[data-testid=settings-content]");
      if (e.text) {
        ASSERT_TRUE(
            s.execute("document.querySelector(arguments[0]).select(); return true;", json::Array{json::Value(css)}));
        ASSERT_TRUE(s.type(css, e.text)) << e.target;
      } else {
        ASSERT_TRUE(s.click(css)) << e.target;
      }
      if (e.path) {
        EXPECT_EQ(at(stored_when(e.path, e.want), e.path), e.want) << e.target;
      }
    }
    // The key typed into the Anthropic card reached the core, which keeps it sealed in its file.
    for (int i = 0; i < 300 && at(stored, "aiProviders.anthropic.apiKey").starts_with("sealed:") == false; ++i) {
      std::this_thread::sleep_for(100ms);
      if (auto v = json::parse(slurp(state_file()))) stored = *v;
    }
    EXPECT_TRUE(at(stored, "aiProviders.anthropic.apiKey").starts_with("sealed:v1:"))
        << at(stored, "aiProviders.anthropic.apiKey");
    EXPECT_EQ(slurp(state_file()).find("sk-ant-e2e-secret"), std::string::npos);
    EXPECT_TRUE(s.save_screenshot("settings-03a-panels-edited"));

    // 5. Rescanning measures through the core: the last scan time is set.
    ASSERT_TRUE(go(s, "/desktop/settings?panel=storage-sync&subtab=overview&thirdTab=storage"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=storage-scan]"));
    ASSERT_TRUE(s.click("[data-testid=storage-scan]"));
    ASSERT_TRUE(
        s.wait_for("!document.querySelector('[data-testid=storage-last-scan]').textContent.includes('尚未执行')"))
        << text_of(s, "[data-testid=storage-overview]");
    EXPECT_TRUE(s.save_screenshot("settings-03-storage-scanned"));

    // 6. A repository id that names a parent folder is refused by the core; the page shows that text.
    ASSERT_TRUE(go(s, "/desktop/settings?panel=ai-models&subtab=local&thirdTab=setup"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=setup-repo]"));
    ASSERT_TRUE(s.execute("document.querySelector('[data-testid=setup-repo]').select(); return true;"));
    ASSERT_TRUE(s.type("[data-testid=setup-repo]", ".."));
    ASSERT_TRUE(s.click("[data-testid=setup-download]"));
    EXPECT_TRUE(s.wait_for(toast_with("alert", "invalid repository id: .."))) << text_of(s, "[data-testid=toaster]");
    EXPECT_TRUE(s.save_screenshot("settings-04-model-setup-refused"));
    // 6a. Scanning an empty model folder shows the core's finding, with nothing selected.
    const fs::path empty_models = root / "no-models";
    fs::create_directories(empty_models);
    ASSERT_TRUE(s.type("[data-testid=setup-root]", empty_models.string()));
    ASSERT_TRUE(s.click("[data-testid=setup-scan]"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=setup-scan-result]")) << text_of(s, "[data-testid=toaster]");
    const std::string found = text_of(s, "[data-testid=setup-scan-result]");
    EXPECT_NE(found.find("目录扫描结果"), std::string::npos) << found;
    EXPECT_NE(found.find("推荐模型：未命中"), std::string::npos) << found;

    // 6b. The paper engine switches to a conversion service; the engine's own settings keep it.
    ASSERT_TRUE(s.wait_for_selector("[data-testid=paper-engine-service]"))
        << text_of(s, "[data-testid=settings-content]");
    ASSERT_TRUE(s.click("[data-testid=paper-engine-service]"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=paper-engine-url]"));
    ASSERT_TRUE(s.type("[data-testid=paper-engine-url]", "http://127.0.0.1:5001"));
    ASSERT_TRUE(s.click("[data-testid=paper-engine-save]"));
    ASSERT_TRUE(s.wait_for(toast_with("status", "论文解析设置已保存")))
        << text_of(s, "[data-testid=paper-engine-settings]");
    auto engine = invoke("desktop_paper_engine_status");
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(at(*engine, "settings.engine"), "vellith-serve") << json::write(*engine);
    EXPECT_EQ(at(*engine, "settings.vellithServeUrl"), "http://127.0.0.1:5001");
    EXPECT_TRUE(s.save_screenshot("settings-04b-paper-engine-service"));

    // 7. The update panel shows the running version from the core.
    ASSERT_TRUE(go(s, "/desktop/settings?panel=preferences&subtab=system&thirdTab=updates"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=update-panel]"));
    EXPECT_TRUE(s.wait_for("document.querySelector('[data-testid=update-panel]').textContent.includes('当前版本 v1.')"))
        << text_of(s, "[data-testid=update-panel]");
    EXPECT_TRUE(s.save_screenshot("settings-05-update-panel"));
  }

  // 8. After a restart the window shows what the core kept.
  auto again = Session::start(app, **display);
  ASSERT_TRUE(again) << again.error();
  Session& s = **again;
  ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");
  ASSERT_TRUE(go(s, "/desktop/settings?panel=ai-models&subtab=cloud&thirdTab=openai"));
  ASSERT_TRUE(s.wait_for("document.querySelector('[data-testid=provider-openai-model]')?.value === 'gpt-e2e-model'"))
      << text_of(s, "[data-testid=settings-content]");
  ASSERT_TRUE(go(s, "/desktop/settings?panel=preferences&subtab=system&thirdTab=language"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=pref-language-en-US][aria-pressed=true]"));
  ASSERT_TRUE(go(s, "/desktop/settings?panel=storage-sync&subtab=overview&thirdTab=storage"));
  EXPECT_TRUE(s.wait_for("document.querySelector('[data-testid=storage-export-path]')?.value === " +
                         json::quoted((folders.home / "my-exports").string())));
  EXPECT_TRUE(s.wait_for_selector("[data-testid=settings-air-gapped]:checked"));
  ASSERT_TRUE(go(s, "/desktop/settings?panel=storage-sync&subtab=overview&thirdTab=export"));
  EXPECT_TRUE(s.wait_for_selector("[data-testid=frontmatter-minimal][aria-pressed=true]"));
  EXPECT_TRUE(s.wait_for_selector("[data-testid=export-default-obsidian-vault]:checked"));
  ASSERT_TRUE(go(s, "/desktop/settings?panel=ai-models&subtab=local&thirdTab=routing"));
  EXPECT_TRUE(s.wait_for_selector("[data-testid=routing-mode-cloud-first][aria-pressed=true]"));
  EXPECT_TRUE(s.save_screenshot("settings-06-after-restart"));
}

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string message_of(Session& s) { return text_of(s, "[data-testid=workspace-message]"); }

TEST_F(SettingsWorkspaceSections, WorkspaceScanTabsMergeAndAutomation) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();
  const fs::path folder = root / "research notes";
  write_file(
      folder / "alpha.md",
      "---\nzelto_id: note-1\ntitle: Alpha Notes\n---\n# Alpha\n\nSparse readers skip the parts nobody cites.\n");
  write_file(folder / "beta.md", "# Beta <img src=x onerror=\"window.__pwned=1\">\n\nA second note about anchors.\n");

  auto started = Session::start(launch(), **display);
  ASSERT_TRUE(started) << started.error();
  Session& s = **started;
  ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");

  // 1. Create a workspace on the folder; it becomes the active one.
  ASSERT_TRUE(go(s, "/desktop/workspaces"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=workspace-new-name]")) << text_of(s, "body");
  EXPECT_EQ(text_of(s, "[data-testid=workspace-active-name]"), "尚未激活工作区");
  ASSERT_TRUE(s.type("[data-testid=workspace-new-name]", "Research"));
  ASSERT_TRUE(s.type("[data-testid=workspace-new-path]", folder.string()));
  ASSERT_TRUE(s.click("[data-testid=workspace-create]"));
  ASSERT_TRUE(s.wait_for("document.querySelector('[data-testid=workspace-active-name]').textContent === 'Research'"))
      << message_of(s);
  EXPECT_EQ(message_of(s), "工作区已创建。");
  auto listed = invoke("desktop_list_workspaces");
  ASSERT_TRUE(listed && listed->is_array() && listed->as_array().size() == 1)
      << (listed ? json::write(*listed) : listed.error());
  const std::string ws_id = at(listed->as_array()[0], "id");
  EXPECT_EQ(at(listed->as_array()[0], "rootPath"), folder.string());

  // 2. Scan: both files are indexed and listed. beta.md has no id in its front matter, which the
  //    core counts as a file conflict.
  ASSERT_TRUE(s.click("[data-testid=workspace-scan]"));
  ASSERT_TRUE(
      s.wait_for("(document.querySelector('[data-testid=workspace-message]')||{textContent:''}).textContent.startsWith("
                 "'扫描完成')"))
      << message_of(s);
  EXPECT_EQ(message_of(s), "扫描完成：索引 2 个文件，移除 0 个，冲突 1 个。");
  const std::string first_scan = message_of(s);
  // The scan message shows before the page's reload of the lists has finished; wait for the count.
  EXPECT_TRUE(s.wait_for(
      "(document.querySelector('[data-testid=workspace-file-count]')||{textContent:''}).textContent === '2'"))
      << text_of(s, "[data-testid=workspace-file-count]");
  EXPECT_TRUE(s.save_screenshot("workspace-01-scanned"));

  // 3. Each tab opens its view.
  for (const char* tab : {"files", "inbox", "reader", "organize", "review", "dossier", "qa", "graph", "audio", "tasks",
                          "merge", "automation", "activity", "workspace"}) {
    ASSERT_TRUE(s.click(std::string("[data-testid=workspace-tab-") + tab + "]"));
    EXPECT_TRUE(s.wait_for_selector(std::string("[data-testid=workspace-view-") + tab + "]")) << tab;
    EXPECT_TRUE(s.save_screenshot(std::string("workspace-tab-") + tab));
  }
  ASSERT_TRUE(s.click("[data-testid=workspace-tab-files]"));
  ASSERT_TRUE(s.wait_for("document.querySelectorAll('[data-testid=workspace-file]').length === 2"));
  // A title from a file is shown as text, never as markup.
  auto markup = s.execute(
      "return [document.querySelector('[data-testid=workspace-view-files] img') === null, window.__pwned === undefined,"
      " document.querySelector('[data-testid=workspace-view-files]').textContent.includes('<img')];");
  ASSERT_TRUE(markup) << markup.error();
  EXPECT_EQ(json::write(*markup), "[true,true,true]") << text_of(s, "[data-testid=workspace-view-files]");

  // 4. The inbox lists the new files; one is marked handled through the core.
  ASSERT_TRUE(s.click("[data-testid=workspace-tab-inbox]"));
  ASSERT_TRUE(s.wait_for("document.querySelectorAll('[data-testid=inbox-item]').length > 0"))
      << text_of(s, "[data-testid=workspace-view-inbox]");
  ASSERT_TRUE(s.click("[data-testid=inbox-item] [data-testid=inbox-triaged]"));
  ASSERT_TRUE(s.wait_for(
      "(document.querySelector('[data-testid=workspace-message]')||{}).textContent === 'Inbox 已标记为 triaged。'"))
      << message_of(s);
  auto triaged = invoke("desktop_list_workspace_inbox", R"({"workspaceId":")" + ws_id + R"(","status":"triaged"})");
  ASSERT_TRUE(triaged) << triaged.error();
  EXPECT_EQ(triaged->as_array().size(), 1u) << json::write(*triaged);
  EXPECT_TRUE(s.save_screenshot("workspace-02-inbox-triaged"));

  // 5. A file edited outside the program now claims alpha's id: a rescan opens an identity
  //    conflict, which is marked resolved in the merge tab.
  write_file(folder / "beta.md",
             "---\nzelto_id: note-1\ntitle: Beta Notes\n---\n# Beta\n\nNow it claims Alpha's id.\n");
  ASSERT_TRUE(s.click("[data-testid=workspace-tab-workspace]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=workspace-scan]:not([disabled])"));
  ASSERT_TRUE(s.click("[data-testid=workspace-scan]"));
  // The message shows the scan in progress before its result: wait for the new result itself.
  ASSERT_TRUE(s.wait_for("((t) => t !== " + json::quoted(first_scan) +
                         " && t.startsWith('扫描完成'))((document.querySelector('[data-testid=workspace-message]')||"
                         "{textContent:''}).textContent)"))
      << message_of(s);
  EXPECT_TRUE(message_of(s).starts_with("扫描完成")) << message_of(s);
  ASSERT_TRUE(s.click("[data-testid=workspace-tab-merge]"));
  constexpr const char* kIdentityCard =
      "[...document.querySelectorAll('[data-testid=merge-conflict]')].find((c) => c.textContent.includes('Candidate'))";
  ASSERT_TRUE(s.wait_for(std::string("!!") + kIdentityCard)) << text_of(s, "[data-testid=workspace-view-merge]");
  auto card = s.execute(std::string("return ") + kIdentityCard + ".textContent;");
  ASSERT_TRUE(card && card->is_string());
  EXPECT_NE(card->as_string().find("Primary"), std::string::npos) << card->as_string();
  EXPECT_NE(card->as_string().find("alpha.md"), std::string::npos) << card->as_string();
  EXPECT_NE(card->as_string().find("beta.md"), std::string::npos) << card->as_string();
  EXPECT_TRUE(s.save_screenshot("workspace-03-merge-open"));
  ASSERT_TRUE(s.execute(std::string(kIdentityCard) +
                        ".querySelector('[data-testid=merge-mark_resolved]').click(); return true;"));
  ASSERT_TRUE(s.wait_for(std::string("!") + kIdentityCard)) << text_of(s, "[data-testid=workspace-view-merge]");
  auto resolved =
      invoke("desktop_list_workspace_merge_conflicts", R"({"workspaceId":")" + ws_id + R"(","status":"resolved"})");
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_EQ(resolved->as_array().size(), 1u) << json::write(*resolved);
  EXPECT_EQ(at(resolved->as_array()[0], "resolution.action"), "mark_resolved");
  EXPECT_EQ(at(resolved->as_array()[0], "resolution.dryRun"), "false");
  EXPECT_TRUE(s.save_screenshot("workspace-04-merge-resolved"));

  // 6. An automation rule runs as a dry run; its message is shown and the run is logged.
  ASSERT_TRUE(s.click("[data-testid=workspace-tab-automation]"));
  ASSERT_TRUE(s.wait_for("document.querySelectorAll('[data-testid=automation-rule]').length > 0"))
      << text_of(s, "[data-testid=workspace-view-automation]");
  const std::string before_run = message_of(s);
  ASSERT_TRUE(s.click("[data-testid=automation-rule] [data-testid=automation-dry-run]"));
  ASSERT_TRUE(
      s.wait_for("(document.querySelector('[data-testid=workspace-message]')||{textContent:''}).textContent !== " +
                 json::quoted(before_run)))
      << text_of(s, "[data-testid=workspace-view-automation]");
  EXPECT_TRUE(s.save_screenshot("workspace-05-automation-dry-run"));
  ASSERT_TRUE(s.click("[data-testid=workspace-tab-activity]"));
  EXPECT_TRUE(s.wait_for("document.querySelectorAll('[data-testid=activity-entry]').length > 0"))
      << text_of(s, "[data-testid=workspace-view-activity]");
  EXPECT_TRUE(s.save_screenshot("workspace-06-activity"));

  // 7. A readable file opens in the reader with its workspace.
  ASSERT_TRUE(s.click("[data-testid=workspace-tab-reader]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=workspace-view-reader] button"));
  ASSERT_TRUE(s.click("[data-testid=workspace-view-reader] button"));
  EXPECT_TRUE(
      s.wait_for("location.pathname.startsWith('/desktop/reader/') && location.search.includes('workspaceId=')"));
  EXPECT_TRUE(s.save_screenshot("workspace-07-reader"));
}

}  // namespace
}  // namespace zelto::e2e
