// The interface end to end: the real program on an empty data folder, a paper imported through
// the paper engine (remote engine against a local service double), read in its HTML and PDF
// views, and a reload on a client-side route. Screenshots go to the e2e output folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "harness.h"
#include "test_server.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace json = base::json;
namespace fs = std::filesystem;

TEST(InterfaceEndToEnd, DashboardImportReaderViewsAndReload) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();

  const fs::path fixtures = ZELTO_FIXTURES_DIR;
  const std::string document = slurp(fixtures / "paper_engine" / "map" / "vellith.json");
  ASSERT_FALSE(document.empty());
  // The conversion service holds the task "started" for a few seconds, so the progress
  // banner of the import is on screen long enough to be seen.
  std::atomic<std::chrono::steady_clock::time_point> submitted{};
  paper_test::TestServer service([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    if (r.target == "/v1/convert/file/async") {
      submitted = std::chrono::steady_clock::now();
      return {200, R"({"task_id":"t1"})"};
    }
    if (r.target == "/v1/status/poll/t1") {
      bool held = std::chrono::steady_clock::now() - submitted.load() < std::chrono::seconds(4);
      return {200, held ? R"({"task_status":"started"})" : R"({"task_status":"success"})"};
    }
    if (r.target == "/v1/result/t1") return {200, "{\"document\":{\"json_content\":" + document + "}}"};
    return {404, ""};
  });

  fs::path home = test_tmp_dir() / "ui-e2e-home";
  fs::remove_all(home);
  fs::create_directories(home);
  fs::copy_file(fixtures / "e2e-ui" / "paper.pdf", home / "paper.pdf");
  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, {home});
  {
    auto started = Session::start(app, **display);
    ASSERT_TRUE(started) << started.error();
    Session& s = **started;

    // An empty data folder opens on the dashboard.
    ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]"))
        << string_of(s.execute("return location.href + ' | ' + document.body.innerHTML.slice(0, 400);"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=app-version][data-status=ready]"));
    auto path = s.execute("return location.pathname;");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->as_string(), "/desktop/dashboard");
    EXPECT_NE(text_of(s, "[data-testid=recent-activity]").find("还没有本地内容。先在观点或深度阅读里写入一条记录。"),
              std::string::npos);
    EXPECT_NE(text_of(s, "[data-testid=\"counter-本地论文\"]").find("00"), std::string::npos);
    EXPECT_TRUE(s.save_screenshot("ui-dashboard"));

    auto configured = s.invoke(
        "desktop_paper_engine_configure",
        "{\"settings\":{\"engine\":\"vellith-serve\",\"vellithServeUrl\":" + json::quoted(service.url()) + "}}");
    ASSERT_TRUE(configured) << configured.error();

    // Import: the paper prompt of the reader, then the banner's progress text.
    std::string route = "/desktop/reader/paper-e2e?source=" + (home / "paper.pdf").string();
    ASSERT_TRUE(go(s, route));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=paper-engine-start]")) << text_of(s, "[data-testid=section-content]");
    ASSERT_TRUE(s.click("[data-testid=paper-engine-start]"));
    ASSERT_TRUE(
        s.wait_for("(document.querySelector('[data-testid=paper-engine-job-text]')||{}).textContent === "
                   "'正在解析论文 · 解析服务处理中'"))
        << text_of(s, "body");
    EXPECT_TRUE(s.save_screenshot("ui-import-progress"));

    // The finished paper: its title and a section heading in the HTML view.
    ASSERT_TRUE(
        s.wait_for("(document.querySelector('[data-testid=paper-title]')||{}).textContent === "
                   "'Sparse Readers for Long Papers'",
                   60s))
        << text_of(s, "body");
    EXPECT_FALSE(s.wait_for_selector("[data-testid=paper-engine-job-banner]", 100ms));
    ASSERT_TRUE(
        s.wait_for("[...document.querySelectorAll('[data-paper-viewer=html] h2')]"
                   ".some((h) => h.textContent.includes('Introduction'))"))
        << text_of(s, "[data-testid=section-content]");
    auto scripts =
        s.execute("return document.querySelectorAll('.paper-latexml script, .paper-latexml [onclick]').length;");
    ASSERT_TRUE(scripts);
    EXPECT_EQ(json::write(*scripts), "0");
    EXPECT_TRUE(s.save_screenshot("ui-reader-html"));

    // The structure navigator lists the paper's sections from its structure file.
    ASSERT_TRUE(s.click("[data-testid=toc-toggle]"));
    ASSERT_TRUE(
        s.wait_for("(document.querySelector('[data-testid=paper-structure-nav]')||{textContent:''}).textContent"
                   ".includes('Introduction')"))
        << text_of(s, "[data-testid=paper-structure-nav]");
    EXPECT_TRUE(s.save_screenshot("ui-reader-structure"));
    // A click on the backdrop closes the overlay.
    ASSERT_TRUE(s.execute("document.querySelector('[data-testid=toc-backdrop]').click(); return true;"));
    ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=paper-structure-nav]')"));

    // A text note in the HTML view: a selection inside a paragraph, its note saved from the
    // composer, the range shown as a mark.
    ASSERT_TRUE(s.execute(R"(
      const p = [...document.querySelectorAll('.paper-latexml p')].find((e) => e.textContent.includes('Long papers'));
      const t = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode();
      const range = document.createRange();
      range.setStart(t, 0);
      range.setEnd(t, Math.min(10, t.data.length));
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(range);
      return true;)"));
    ASSERT_TRUE(s.wait_for_selector("[data-paper-selection-toolbar]")) << text_of(s, "[data-testid=paper-reader]");
    ASSERT_TRUE(s.click("[data-testid=selection-annotate]"));
    ASSERT_TRUE(s.wait_for_selector("[data-paper-composer]"));
    ASSERT_TRUE(s.type("[data-testid=composer-note]", "html note from the test"));
    ASSERT_TRUE(s.click("[data-testid=composer-save]"));
    ASSERT_TRUE(
        s.wait_for("(document.querySelector('.paper-latexml "
                   "mark.paper-ann')||{textContent:''}).textContent.startsWith('Long paper')"))
        << text_of(s, "[data-paper-viewer=html]");
    EXPECT_TRUE(s.save_screenshot("ui-reader-html-note"));

    // A viewpoint citing that paragraph (written outside the window, read on focus) marks the
    // quoted words as a citation; a click on the mark shows the viewpoint.
    auto anchor = s.execute(R"(
      const p = [...document.querySelectorAll('.paper-latexml p')].find((e) => e.textContent.includes('Long papers'));
      const a = p.closest('[id^="pl-"], [id^="ph-"]') || p.querySelector('[id^="pl-"], [id^="ph-"]');
      return a ? a.id : '';)");
    ASSERT_TRUE(anchor && anchor->is_string() && !anchor->as_string().empty()) << string_of(anchor);
    std::string block = anchor->as_string();
    if (block.starts_with("pl-")) block = block.substr(3);
    auto cited = s.invoke(
        "create_viewpoint",
        R"({"content":"Sparse readers matter","isPrivate":true,"citations":[{"id":"reader-block:paper-e2e:)" + block +
            R"(","kind":"PAPER","title":"Sparse Readers for Long Papers","snippet":"Long papers","citation":"Reader Block","sourceType":"READER_BLOCK","sourceId":"paper-e2e:)" +
            block + R"(","targetId":"paper-e2e","blockId":)" + json::quoted(block) +
            R"(,"workspaceId":null,"relativePath":null,"fileKind":null,"score":1,"updatedAt":"2026-01-01T00:00:00Z"}]})");
    ASSERT_TRUE(cited) << cited.error();
    ASSERT_TRUE(s.execute("window.dispatchEvent(new Event('focus')); return true;"));
    ASSERT_TRUE(
        s.wait_for("!!document.querySelector('.paper-latexml mark.paper-cite[title=\"被观点引用，点击查看\"]')"))
        << text_of(s, "[data-paper-viewer=html]");
    ASSERT_TRUE(s.execute("document.querySelector('.paper-latexml mark.paper-cite').click(); return true;"));
    ASSERT_TRUE(
        s.wait_for("(document.querySelector('[data-paper-cite-popover]')||{textContent:''}).textContent.includes('"
                   "Sparse readers matter')"))
        << text_of(s, "[data-testid=paper-reader]");
    EXPECT_TRUE(s.save_screenshot("ui-reader-cite-mark"));

    // Pinning: the figure's "钉住" pins it, the inspector opens on its pins, the float is marked.
    ASSERT_TRUE(s.wait_for_selector("figure.ltx_figure [data-paper-action=pin]"))
        << text_of(s, "[data-paper-viewer=html]");
    ASSERT_TRUE(s.execute("document.querySelector('figure.ltx_figure [data-paper-action=pin]').click(); return true;"));
    ASSERT_TRUE(s.wait_for("document.querySelectorAll('[data-testid=inspector-pins] [data-pin-id]').length === 1"))
        << text_of(s, "[data-testid=paper-reader]");
    EXPECT_TRUE(s.wait_for("document.querySelector('figure.ltx_figure').classList.contains('paper-pinned')"));
    EXPECT_TRUE(s.save_screenshot("ui-reader-pinned"));

    // A citation link previews its reference on hover, and a jump is recorded in the history.
    ASSERT_TRUE(
        s.execute("document.querySelector('.paper-latexml a[href^=\"#pl-\"]').dispatchEvent(new "
                  "MouseEvent('mouseover', {bubbles: true})); return true;"));
    ASSERT_TRUE(s.wait_for_selector("[data-paper-preview]")) << text_of(s, "[data-paper-viewer=html]");
    EXPECT_TRUE(s.save_screenshot("ui-reader-link-preview"));
    ASSERT_TRUE(
        s.execute("document.querySelector('[data-paper-preview] button[title=\"跳转到此处\"]').click(); return true;"));
    ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=history-back]').disabled"));

    // Sharing makes a link with the share parameters (copied, or shown as made where the
    // clipboard is closed).
    ASSERT_TRUE(s.click("[data-testid=share]"));
    ASSERT_TRUE(
        s.wait_for("[...document.querySelectorAll('[data-testid=toaster] [role=status]')].some((t) => "
                   "/链接已复制|链接已生成/.test(t.textContent))"))
        << text_of(s, "[data-testid=toaster]");

    // The PDF view draws its first page.
    ASSERT_TRUE(s.click("[data-testid=view-pdf]"));
    const char* drawn =
        "document.querySelector('[data-paper-viewer=pdf] [data-page-number=\"1\"] canvas[data-drawn=yes]')";
    ASSERT_TRUE(s.wait_for(drawn, 30s)) << text_of(s, "[data-testid=section-content]");
    EXPECT_TRUE(s.save_screenshot("ui-reader-pdf"));

    // Its outline navigator in the table of contents.
    ASSERT_TRUE(s.click("[data-testid=toc-toggle]"));
    ASSERT_TRUE(s.wait_for(
        "/第 1 \\/ \\d+ "
        "页|正在读取/.test((document.querySelector('[data-testid=paper-pdf-outline-nav]')||{}).textContent || '')"))
        << text_of(s, "[data-testid=toc-backdrop]");
    EXPECT_TRUE(s.save_screenshot("ui-reader-pdf-outline"));
    ASSERT_TRUE(s.execute("document.querySelector('[data-testid=toc-backdrop]').click(); return true;"));

    // An area note: "区域批注", a rectangle dragged on page 1, a note saved from the composer; the
    // annotation is in the store with the page's block, and its box is drawn on the page.
    ASSERT_TRUE(s.click("[data-testid=pdf-area-mode]"));
    ASSERT_TRUE(s.execute(R"(
      const page = document.querySelector('[data-paper-viewer=pdf] [data-page-number="1"]');
      const r = page.getBoundingClientRect();
      const at = (type, x, y) => page.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: r.left + x, clientY: r.top + y }));
      at('mousedown', 40, 40); at('mousemove', 200, 120); at('mouseup', 200, 120);
      return true;)"));
    ASSERT_TRUE(s.wait_for_selector("[data-paper-selection-toolbar]")) << text_of(s, "[data-testid=paper-reader]");
    ASSERT_TRUE(s.click("[data-testid=selection-annotate]"));
    ASSERT_TRUE(s.wait_for_selector("[data-paper-composer]"));
    ASSERT_TRUE(s.type("[data-testid=composer-note]", "area note from the test"));
    ASSERT_TRUE(s.click("[data-testid=composer-save]"));
    ASSERT_TRUE(
        s.wait_for("[...document.querySelectorAll('[data-testid=toaster] [role=status]')].some((t) => "
                   "t.textContent.includes('批注已保存'))"))
        << text_of(s, "[data-testid=toaster]");
    ASSERT_TRUE(s.wait_for_selector("[data-paper-viewer=pdf] [data-page-number=\"1\"] [data-pdf-box=annotation]"));
    auto notes = s.invoke("list_annotations");
    ASSERT_TRUE(notes) << notes.error();
    EXPECT_NE(json::write(*notes).find("\"blockId\":\"pdf-p1\""), std::string::npos) << json::write(*notes);
    EXPECT_NE(json::write(*notes).find("area note from the test"), std::string::npos);
    EXPECT_TRUE(s.save_screenshot("ui-reader-area-note"));

    // A text note: text selected on page 1's text layer settles into a selection, and its note
    // is stored with the page's block; its line boxes are drawn.
    ASSERT_TRUE(s.click("[data-testid=pdf-area-mode]"));
    ASSERT_TRUE(
        s.wait_for("[...document.querySelectorAll('[data-paper-viewer=pdf] [data-page-number=\"1\"] .textLayer "
                   "span')].some((e) => e.textContent.includes('Introduction'))"))
        << text_of(s, "[data-paper-viewer=pdf]");
    ASSERT_TRUE(s.execute(R"(
      const span = [...document.querySelectorAll('[data-paper-viewer=pdf] [data-page-number="1"] .textLayer span')].find((e) => e.textContent.includes('Introduction'));
      const range = document.createRange();
      range.selectNodeContents(span);
      const sel = document.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      return true;)"));
    ASSERT_TRUE(
        s.wait_for("(document.querySelector('[data-paper-selection-toolbar]')||{textContent:''}).textContent.includes('"
                   "Introduction')"))
        << text_of(s, "[data-testid=paper-reader]");
    ASSERT_TRUE(s.click("[data-testid=selection-annotate]"));
    ASSERT_TRUE(s.wait_for_selector("[data-paper-composer]"));
    ASSERT_TRUE(s.type("[data-testid=composer-note]", "text note from the test"));
    ASSERT_TRUE(s.click("[data-testid=composer-save]"));
    ASSERT_TRUE(
        s.wait_for("document.querySelectorAll('[data-paper-viewer=pdf] [data-page-number=\"1\"] "
                   "[data-pdf-box=annotation]').length >= 2"));
    notes = s.invoke("list_annotations");
    ASSERT_TRUE(notes) << notes.error();
    EXPECT_NE(json::write(*notes).find("text note from the test"), std::string::npos) << json::write(*notes);
    EXPECT_TRUE(s.save_screenshot("ui-reader-text-note"));

    // The text view's navigation: sections with the paper summary, and the section jumps.
    ASSERT_TRUE(s.click("[data-testid=view-text]"));
    ASSERT_TRUE(s.wait_for_selector("[data-paper-viewer=text]"));
    ASSERT_TRUE(s.click("[data-testid=toc-toggle]"));
    ASSERT_TRUE(s.wait_for(
        "(document.querySelector('[data-testid=text-nav-summary]')||{textContent:''}).textContent.includes('主章节')"))
        << text_of(s, "[data-testid=toc-backdrop]");
    EXPECT_TRUE(s.save_screenshot("ui-reader-text-nav"));
    ASSERT_TRUE(s.execute("document.querySelector('[data-testid=toc-backdrop]').click(); return true;"));

    // A selection in the text view settles into the selection bar; injected into the inspector's
    // workbench it becomes a note on its block.
    ASSERT_TRUE(s.execute(R"(
      const p = document.querySelector('[data-paper-viewer=text] p[data-block-id]');
      const t = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode();
      const range = document.createRange();
      range.setStart(t, 0);
      range.setEnd(t, Math.min(12, t.data.length));
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(range);
      return true;)"));
    ASSERT_TRUE(s.wait_for_selector("[data-text-selection-bar]")) << text_of(s, "[data-testid=paper-reader]");
    ASSERT_TRUE(s.click("[data-testid=selection-inject]"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=workbench-note]")) << text_of(s, "[data-testid=paper-reader]");
    EXPECT_NE(
        string_of(s.execute("return document.querySelector('[data-testid=workbench-note]').value;")).find("选区引用："),
        std::string::npos);
    ASSERT_TRUE(s.type("[data-testid=workbench-note]", " plain text note from the test"));
    ASSERT_TRUE(s.execute("document.querySelector('[data-testid=workbench-write]').click(); return true;"));
    ASSERT_TRUE(s.wait_for(toast_with("status", "本地 annotation 已写入桌面队列")))
        << text_of(s, "[data-testid=toaster]");
    notes = s.invoke("list_annotations");
    ASSERT_TRUE(notes) << notes.error();
    EXPECT_NE(json::write(*notes).find("plain text note from the test"), std::string::npos) << json::write(*notes);
    EXPECT_TRUE(s.save_screenshot("ui-reader-text-selection"));
    ASSERT_TRUE(s.click("[data-testid=section-next]"));
    ASSERT_TRUE(s.click("[data-testid=view-pdf]"));
    ASSERT_TRUE(s.wait_for(drawn, 30s)) << text_of(s, "[data-testid=section-content]");

    // A reload on the client-side route shows the same screen (the remembered PDF view).
    ASSERT_TRUE(s.execute("setTimeout(() => location.reload(), 0); return true;"));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.wait_for(std::string(drawn) + " && location.pathname === '/desktop/reader/paper-e2e'", 30s))
        << text_of(s, "body");
    EXPECT_EQ(text_of(s, "[data-testid=paper-title]"), "Sparse Readers for Long Papers");
    EXPECT_TRUE(s.save_screenshot("ui-reload"));
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace zelto::e2e
