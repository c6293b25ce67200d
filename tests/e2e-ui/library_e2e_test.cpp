// One library for the window and the core, end to end: the real program, started from a folder
// of its own on a private data folder, writes through its pages (a viewpoint, annotations with
// citations on a paper and on a book, a flashcard) and through the replace commands (a paper and
// an article); zelto_invoke on the same data folder sees every row, and rows it writes appear in
// the window after F5. A citation the core refuses shows an error and writes nothing anywhere.
// Screenshots of each step go to the e2e output folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace json = base::json;
namespace fs = std::filesystem;

// Every entry under `root` named "~" (the fault this test guards against made one).
std::vector<fs::path> tilde_folders(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename() == "~") out.push_back(it->path());
  }
  return out;
}

// The working folders of the window programs running with this HOME (other tests run theirs).
std::vector<fs::path> desktop_cwds(const fs::path& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  const std::string mark = "HOME=" + home.string();
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::error_code e1, e2;
    auto exe = fs::read_symlink(e.path() / "exe", e1);
    if (e1 || exe != fs::path(ZELTO_DESKTOP_BIN)) continue;
    std::ifstream environ(e.path() / "environ", std::ios::binary);
    std::string var;
    bool ours = false;
    while (std::getline(environ, var, '\0'))
      if (var == mark) ours = true;
    if (!ours) continue;
    auto cwd = fs::read_symlink(e.path() / "cwd", e2);
    if (!e2) out.push_back(cwd);
  }
  return out;
}

class LibraryEndToEnd : public ::testing::Test {
 protected:
  fs::path root, home, data, started, elsewhere;

  void SetUp() override {
    root = test_tmp_dir() / "library-e2e";
    fs::remove_all(root);
    home = root / "home";
    data = root / "data";
    started = root / "started-here";
    elsewhere = root / "invoke-from-here";
    for (const auto& d : {home, data, started, elsewhere}) fs::create_directories(d);
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(root, ec);
  }

  WindowFolders folders() const { return {home, data}; }
  // zelto_invoke on the window's data folder, from a folder of its own.
  std::expected<json::Value, std::string> invoke(std::string_view command, std::string_view args = "{}") {
    return invoke_on(ZELTO_INVOKE_BIN, folders(), elsewhere, command, args);
  }

  // The ids in a list answer of zelto_invoke.
  std::vector<std::string> ids(std::string_view command) {
    std::vector<std::string> out;
    auto v = invoke(command, R"({"limit":50})");
    if (!v || !v->is_array()) {
      ADD_FAILURE() << command << ": " << string_of(v);
      return out;
    }
    for (const auto& r : v->as_array())
      if (const json::Value* id = r.find("id"); id && id->is_string()) out.push_back(id->as_string());
    return out;
  }
};

constexpr const char* kPaper =
    R"({"id":"paper-e2e-lib","title":"Sparse Readers for Long Papers","authors":["A. Author","B. Author"],"year":2024,)"
    R"("arxivId":"2401.00001","doi":null,"sourceUrl":"https://arxiv.org/abs/2401.00001","pdfUrl":null,)"
    R"("abstractText":"We read long papers sparsely.","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z",)"
    R"("syncStatus":"PENDING_PUSH","versionHash":"paper-01"})";
// Without a capture file the article's Markdown preview shows its summary, here Markdown itself.
constexpr const char* kArticle =
    R"({"id":"article-e2e-lib","title":"Reading Notes","authorString":"C. Writer","sourceUrl":"https://news.example/notes",)"
    R"("canonicalUrl":null,"siteName":"Example News","publishedAt":"2025-12-01T00:00:00Z",)"
    R"("summary":"## Points\n\n- first point\n- second point\n\n> quoted line\n\n| text layer | words |\n|---|---|\n| cells | apart |\n",)"
    R"("markdownKey":"articles/article-e2e-lib.md","imageKeys":[],"coverImageUrl":null,"createdAt":"2026-01-02T03:04:05Z",)"
    R"("updatedAt":"2026-01-02T03:04:05Z","syncStatus":"PENDING_PUSH","versionHash":"article-01"})";
constexpr const char* kBook =
    R"({"id":"book-e2e-lib","title":"A Book Written Outside","authorString":"D. Author & E. Author","isbn":"9780000000001",)"
    R"("coverImageUrl":null,"sourceUrl":"https://books.example/1","createdAt":"2026-01-02T03:04:05Z",)"
    R"("updatedAt":"2026-01-02T03:04:05Z","syncStatus":"SYNCED","versionHash":"book-01"})";

TEST_F(LibraryEndToEnd, WindowAndCoreShareOneLibrary) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();

  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, folders(), started);
  auto started_session = Session::start(app, **display);
  ASSERT_TRUE(started_session) << started_session.error();
  Session& s = **started_session;
  auto go = [&](const std::string& route) { return e2e::go(s, route); };
  // F5 as a real key press in the page (here it reloads the lists, not the page).
  auto press_f5 = [&] { return s.type("[data-testid=top-search]", "\xEE\x80\xB5"); };

  ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");
  ASSERT_TRUE(s.wait_for_selector("[data-testid=app-version][data-status=ready]"));
  // The window runs in the folder it was started from, not in the repository.
  EXPECT_EQ(desktop_cwds(home), std::vector<fs::path>{started});
  EXPECT_TRUE(s.save_screenshot("library-01-empty"));

  // 1. A paper and an article through their replace commands, a book written by zelto_invoke.
  ASSERT_TRUE(s.invoke("replace_local_papers", std::string(R"({"records":[)") + kPaper + "]}"))
      << "replace_local_papers";
  ASSERT_TRUE(s.invoke("replace_local_articles", std::string(R"({"records":[)") + kArticle + "]}"))
      << "replace_local_articles";
  auto book = invoke("replace_local_books", std::string(R"({"records":[)") + kBook + "]}");
  ASSERT_TRUE(book) << book.error();
  ASSERT_TRUE(press_f5());
  ASSERT_TRUE(
      s.wait_for("(document.querySelector('[data-testid=\"counter-本地论文\"]')||{}).textContent?.includes('01') && "
                 "(document.querySelector('[data-testid=\"counter-本地图书\"]')||{}).textContent?.includes('01')"))
      << text_of(s, "[data-testid=dashboard]");
  EXPECT_TRUE(s.save_screenshot("library-02-after-f5"));

  ASSERT_TRUE(go("/desktop/reader"));
  ASSERT_TRUE(s.wait_for_selector("[data-record-id=paper-e2e-lib]")) << text_of(s, "[data-testid=section-content]");
  ASSERT_TRUE(s.wait_for_selector("[data-record-id=book-e2e-lib]"));
  ASSERT_TRUE(s.wait_for_selector("[data-record-id=article-e2e-lib]"));
  EXPECT_TRUE(s.save_screenshot("library-03-hub"));

  // 2. The paper page: a viewpoint and an annotation, each citing the paper.
  ASSERT_TRUE(s.click("[data-record-id=paper-e2e-lib]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=record-paper]"));
  ASSERT_TRUE(s.click("[data-testid=record-write-viewpoint]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "论文摘要已写成本地观点"))) << text_of(s, "[data-testid=toaster]");
  ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=record-annotate]').disabled"));
  ASSERT_TRUE(s.click("[data-testid=record-annotate]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "批注已创建"))) << text_of(s, "[data-testid=toaster]");
  ASSERT_TRUE(s.wait_for_selector("[data-testid=record-annotations] [data-annotation-id]"));
  EXPECT_NE(text_of(s, "[data-testid=record-annotations]").find("PAPER"), std::string::npos);
  EXPECT_TRUE(s.save_screenshot("library-04-paper-viewpoint-annotation"));

  // 3. The book page: an annotation on a book, shown with its target.
  ASSERT_TRUE(go("/desktop/reader/book-e2e-lib"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=record-book]"));
  ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=record-annotate]').disabled"));
  ASSERT_TRUE(s.click("[data-testid=record-annotate]"));
  ASSERT_TRUE(s.wait_for("document.querySelector('[data-testid=record-annotations]')?.textContent.includes('BOOK')"))
      << text_of(s, "[data-testid=section-content]") << text_of(s, "[data-testid=toaster]");
  EXPECT_TRUE(s.save_screenshot("library-05-book-annotation"));

  // 4. The article page: a flashcard, and the Markdown preview with its typography.
  ASSERT_TRUE(go("/desktop/reader/article-e2e-lib"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=record-article]"));
  ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=record-flashcard]').disabled"));
  ASSERT_TRUE(s.click("[data-testid=record-flashcard]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "闪卡已创建"))) << text_of(s, "[data-testid=toaster]");
  ASSERT_TRUE(s.wait_for_selector("[data-testid=article-markdown] table"))
      << text_of(s, "[data-testid=record-article]");
  auto styles = s.execute(R"(
    const box = document.querySelector('[data-testid=article-markdown]');
    const st = (sel) => getComputedStyle(box.querySelector(sel));
    return [st('ul').listStyleType, st('li').display, st('td').borderTopStyle, parseFloat(st('td').paddingLeft) > 0,
            parseFloat(st('h2').fontSize) > parseFloat(st('p, li').fontSize), st('blockquote').borderLeftStyle].join(' ');)");
  EXPECT_EQ(string_of(styles), "disc list-item solid true true solid");
  EXPECT_TRUE(s.save_screenshot("library-06-article-flashcard-markdown"));

  // 5. A citation the core refuses (the transport corrupts it on purpose): an error toast, no
  // row in the store, nothing in browser storage.
  auto hooked = s.execute(R"(
    const h = window.webkit.messageHandlers.zelto;
    const send = h.postMessage.bind(h);
    h.postMessage = (m) => {
      if (m && m.cmd === 'create_annotation') {
        const a = JSON.parse(m.args);
        a.citations = a.citations.map((c) => ({ ...c, score: 'not a number' }));
        m = { ...m, args: JSON.stringify(a) };
      }
      return send(m);
    };
    return typeof h.postMessage === 'function';)");
  ASSERT_TRUE(hooked) << hooked.error();
  ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=record-annotate]').disabled"));
  ASSERT_TRUE(s.click("[data-testid=record-annotate]"));
  ASSERT_TRUE(s.wait_for(toast_with("alert", "invalid args `citations` for command `create_annotation`"), 10s))
      << text_of(s, "[data-testid=toaster]");
  auto local =
      s.execute("return Object.keys(localStorage).filter((k) => k.startsWith('kv48-desktop-local-')).join(',');");
  EXPECT_EQ(string_of(local), "");
  EXPECT_TRUE(s.save_screenshot("library-07-core-error"));

  // 6. zelto_invoke on the same data folder lists every row the window wrote.
  EXPECT_EQ(ids("list_local_papers"), std::vector<std::string>{"paper-e2e-lib"});
  EXPECT_EQ(ids("list_local_articles"), std::vector<std::string>{"article-e2e-lib"});
  EXPECT_EQ(ids("list_local_books"), std::vector<std::string>{"book-e2e-lib"});
  EXPECT_EQ(ids("list_viewpoints").size(), 1u);
  EXPECT_EQ(ids("list_flashcards").size(), 1u);
  auto annotations = invoke("list_annotations");
  ASSERT_TRUE(annotations && annotations->is_array()) << string_of(annotations);
  std::vector<std::string> targets;
  for (const auto& a : annotations->as_array()) {
    targets.push_back(a.find("targetType")->as_string() + ":" + a.find("targetId")->as_string());
    const json::Value* cites = a.find("citations");
    ASSERT_TRUE(cites && cites->is_array());
    EXPECT_EQ(cites->as_array().size(), 1u) << json::write(a);
  }
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"BOOK:book-e2e-lib", "PAPER:paper-e2e-lib"}));

  // 7. A viewpoint written by zelto_invoke appears in the window after F5.
  auto outside = invoke("create_viewpoint", R"({"content":"Written by zelto_invoke","isPrivate":true})");
  ASSERT_TRUE(outside) << outside.error();
  ASSERT_TRUE(go("/desktop/dashboard"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]"));
  ASSERT_TRUE(press_f5());
  ASSERT_TRUE(s.wait_for(
      "document.querySelector('[data-testid=recent-activity]')?.textContent.includes('Written by zelto_invoke')"))
      << text_of(s, "[data-testid=recent-activity]");
  EXPECT_TRUE(s.save_screenshot("library-08-outside-row-after-f5"));

  // Annotations of every target kind are listed in the reading hub.
  ASSERT_TRUE(go("/desktop/reader"));
  ASSERT_TRUE(
      s.wait_for("document.querySelector('[data-testid=hub-annotations] [data-target-type=BOOK]') && "
                 "document.querySelector('[data-testid=hub-annotations] [data-target-type=PAPER]')"))
      << text_of(s, "[data-testid=section-content]");
  EXPECT_TRUE(s.save_screenshot("library-09-hub-annotations"));

  // 8. The search box says plainly that search is not built.
  ASSERT_TRUE(s.type("[data-testid=top-search]", "sparse\xEE\x80\x87"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=search-not-built]")) << text_of(s, "[data-testid=section-content]");
  EXPECT_NE(text_of(s, "[data-testid=search-not-built]").find("搜索还没有做好"), std::string::npos);
  EXPECT_TRUE(s.save_screenshot("library-10-search-not-built"));

  // One database, no "~" folder anywhere.
  EXPECT_TRUE(fs::exists(data / "Zeltoria" / "local" / "knowledge.sqlite"));
  EXPECT_FALSE(fs::exists(home / "Zeltoria"));
  EXPECT_EQ(tilde_folders(root), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(fs::path(ZELTO_BINARY_DIR) / "~"));
  EXPECT_FALSE(fs::exists(fs::path(ZELTO_SOURCE_DIR) / "~"));
}

}  // namespace
}  // namespace zelto::e2e
