// The research inspector of the paper reader, end to end: the real program in its window on a
// private data folder, a paper from a loopback stand-in for the remote service, and a loopback
// stand-in for the local model server. A block is focused from the block rail; the inspector
// sends the local knowledge query for it, writes it as a flashcard, asks the local model about it
// (the request body checked) and keeps the answer as a viewpoint, and writes a workbench
// annotation; text-view selection tools (Alt + mouse-up, the selection bar, the inline rail); the
// companion answers a question from the paper's text and the turn is kept as a
// viewpoint; a remote viewpoint's poster shares the service's short link. Each write is read back
// from the store. Screenshots go to the e2e output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "test_server.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace json = base::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string payload() {
  return R"({"targetType":"PAPER","article":{"title":"Inspector Paper","author":"Ada","source":"arXiv",)"
         R"("htmlUrl":null,"pdfUrl":null,"structureUrl":null,"isPaper":true,"contentStatus":"AVAILABLE","content":[)"
         R"({"id":"b1","type":"h2","text":"Introduction"},)"
         R"({"id":"b2","type":"p","text":"Sparse attention lets a reader skip the distant tokens of a long paper."},)"
         R"({"id":"b3","type":"quote","text":"Anchors keep the sparse pattern stable."}]},"annotations":[]})";
}

// One list of the store through the page's bridge, as an array (empty on failure).
json::Array listed(Session& s, std::string_view command) {
  auto v = s.invoke(command);
  return v && v->is_array() ? v->as_array() : json::Array{};
}

// Clicks an element by script: the toasts stack over the top of the side panel, where a pointer
// click would land on them instead.
bool press(Session& s, std::string_view css) {
  auto r = s.execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                     json::Array{json::Value(std::string(css))});
  return r && r->is_bool() && r->as_bool();
}

// The program in its window on a fresh data folder under the test's temporary folder, open on
// the dashboard. `prepare` fills the folder before the program starts.
struct Window {
  std::unique_ptr<VirtualDisplay> display;
  fs::path home;
  AppLaunch app;
  std::unique_ptr<Session> session;
  std::string error;  // why the window did not open, else empty
};
Window open_window(std::string_view name, const std::function<void(const fs::path&)>& prepare = {}) {
  Window w;
  auto display = VirtualDisplay::ensure();
  if (!display) {
    w.error = display.error();
    return w;
  }
  w.display = std::move(*display);
  w.home = test_tmp_dir() / name;
  fs::remove_all(w.home);
  fs::create_directories(w.home);
  if (prepare) prepare(w.home);
  w.app = desktop_launch(ZELTO_DESKTOP_BIN, {w.home}, w.home);
  auto started = Session::start(w.app, *w.display);
  if (!started) {
    w.error = started.error();
    return w;
  }
  w.session = std::move(*started);
  if (!w.session->wait_for_selector("[data-testid=dashboard]"))
    w.error = "no dashboard: " + text_of(*w.session, "body");
  return w;
}

// Turns on the local model (an OpenAI-compatible server at `endpoint`) and the remote service
// at `remote`, then reloads the page onto the dashboard; "saved" when it worked.
std::string use_local_model(Session& s, const std::string& endpoint, const std::string& model,
                            const std::string& remote) {
  auto configured = s.execute_async(R"(
    const done = arguments[arguments.length - 1];
    const core = window.__ZELTO__;
    localStorage.setItem('kv48-remote-service', arguments[2]);
    core.invoke('desktop_load_shell_state', {}).then((st) => {
      st.aiProviders.local = {...st.aiProviders.local, enabled: true, detected: true, provider: 'lm-studio',
        providerLabel: 'LM Studio', endpoint: arguments[0], model: arguments[1]};
      return core.invoke('desktop_save_shell_state', {state: st});
    }).then(() => done('saved'), (e) => done('failed: ' + e));)",
                                    json::Array{json::Value(endpoint), json::Value(model), json::Value(remote)});
  if (string_of(configured) != "saved") return string_of(configured);
  if (!s.execute("location.reload(); return true;")) return "no reload";
  if (!s.wait_for_selector("[data-testid=dashboard]")) return "no dashboard after the reload: " + text_of(s, "body");
  return "saved";
}

TEST(ReaderInspectorEndToEnd, FocusedBlockQueryFlashcardModelAnswerAndWorkbench) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;

  const std::vector<std::pair<std::string, std::string>> cors = {{"Access-Control-Allow-Origin", "*"},
                                                                 {"Access-Control-Allow-Headers", "Content-Type"},
                                                                 {"Access-Control-Allow-Methods", "GET, POST"}};
  std::mutex short_mu;
  std::vector<std::string> short_bodies;
  paper_test::TestServer service([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    auto h = cors;
    h.emplace_back("Content-Type", "application/json");
    if (r.method == "OPTIONS") return {204, "", h};
    if (r.target == "/api/reader/insp-paper") return {200, payload(), h};
    if (r.target == "/api/viewpoints/remote-vp")
      return {200, R"({"id":"remote-vp","content":"Remote anchors","source":"Shared list","savedBy":"Bo"})", h};
    if (r.target == "/api/shortlinks") {
      std::lock_guard lock(short_mu);
      short_bodies.push_back(r.body);
      return {200, R"({"url":"https://s.example/vp1"})", h};
    }
    return {404, "{}", h};
  });
  // The local model server (OpenAI-compatible), streaming its answer in two events.
  std::mutex mu;
  std::vector<std::string> chat_bodies;
  paper_test::TestServer model([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    if (r.method == "OPTIONS") return {204, "", cors};
    if (r.target != "/v1/chat/completions") return {404, "", cors};
    {
      std::lock_guard lock(mu);
      chat_bodies.push_back(r.body);
    }
    auto h = cors;
    // A comparison of papers: one finding per paper, each citing its own excerpt.
    if (r.body.find("你是论文对比助手") != std::string::npos) {
      h.emplace_back("Content-Type", "application/json");
      const std::string table =
          R"({"aspects":{"方法":{"P1":{"text":"稀疏注意力","cites":["C1","C3"]},"P2":{"text":"稀疏读取","cites":["C3"]}}}})";
      return {200, R"({"choices":[{"message":{"content":)" + json::quoted(table) + "}}]}", h};
    }
    // The companion asks without streaming and reads one JSON reply.
    if (r.body.find("\"stream\":false") != std::string::npos) {
      h.emplace_back("Content-Type", "application/json");
      return {200, R"({"choices":[{"message":{"content":"It is about **sparse** attention [C1]."}}]})", h};
    }
    h.emplace_back("Content-Type", "text/event-stream");
    return {200,
            "data: {\"choices\":[{\"delta\":{\"content\":\"Sparse reading \"}}]}\n\n"
            "data: {\"choices\":[{\"delta\":{\"content\":\"skips distant tokens [#1].\"}}]}\n\n"
            "data: [DONE]\n\n",
            h};
  });

  Window w = open_window("reader-inspector-e2e-home");
  ASSERT_TRUE(w.error.empty()) << w.error;
  Session& s = *w.session;

  // A viewpoint about the block's subject, for the block query to find.
  ASSERT_TRUE(s.invoke("create_viewpoint",
                       R"({"content":"Sparse attention skips distant tokens of a long paper","isPrivate":true})"));
  // Another paper of the library, for the comparison.
  ASSERT_TRUE(s.invoke("replace_local_papers",
                       R"({"records":[{"id":"paper-other","title":"Sparse Readers for Long Papers","authors":[],)"
                       R"("year":2024,"arxivId":null,"doi":null,"sourceUrl":"https://example.org/p","pdfUrl":null,)"
                       R"("abstractText":"We read long papers sparsely.","createdAt":"2026-01-02T03:04:05Z",)"
                       R"("updatedAt":"2026-01-02T03:04:05Z","syncStatus":"PENDING_PUSH","versionHash":"p1"}]})"));
  ASSERT_EQ(use_local_model(s, model.url("/v1"), "reader-small", service.url("/api")), "saved");
  ASSERT_TRUE(s.wait_for("window.__ZELTO__ && window.webkit && true"));
  ASSERT_TRUE(s.execute(kRecordSends));

  // The status bar counts the bridge's waiting clips, as the core reports them.
  ASSERT_TRUE(s.wait_for("(document.querySelector('[data-testid=status-clips]')||{}).textContent === 'Clips 0'"))
      << text_of(s, "[data-testid=status-bar]");
  auto bridge = s.invoke("desktop_extension_bridge_status");
  ASSERT_TRUE(bridge) << bridge.error();
  EXPECT_EQ(json::write(*bridge->find("clipQueueDepth")), "0");

  // 1. The paper, its block rail, and a block focused from the rail.
  ASSERT_TRUE(go(s, "/desktop/reader/insp-paper"));
  ASSERT_TRUE(
      s.wait_for("(document.querySelector('[data-testid=paper-title]')||{}).textContent === 'Inspector Paper'", 30s))
      << text_of(s, "[data-testid=section-content]");
  ASSERT_TRUE(press(s, "[data-testid=toggle-block-rail]"));
  ASSERT_TRUE(s.wait_for_selector("[data-rail-block=b2]")) << text_of(s, "[data-testid=paper-reader]");
  EXPECT_NE(text_of(s, "[data-rail-block=b2]").find("0 ann"), std::string::npos);
  ASSERT_TRUE(press(s, "[data-rail-block=b2] [data-testid=rail-focus]"));
  ASSERT_TRUE(press(s, "[data-testid=toggle-inspector]"));
  ASSERT_TRUE(press(s, "[data-testid=inspector-research-tab]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=focused-text]")) << text_of(s, "[data-testid=reader-inspector]");
  EXPECT_NE(text_of(s, "[data-testid=focused-text]").find("b2 · Sparse attention"), std::string::npos);
  EXPECT_NE(text_of(s, "[data-testid=focused-ledger]").find("当前正文块还没有本地批注。"), std::string::npos);
  // The block query went to the core with the block's text and a limit of four.
  ASSERT_TRUE(s.wait_for("(window.__sent||[]).some((m) => m.cmd === 'query_local_knowledge')"));
  auto query = last_sent(s, "query_local_knowledge");
  ASSERT_TRUE(query && query->is_object()) << string_of(query);
  EXPECT_EQ(field(*query, "query"), "Sparse attention lets a reader skip the distant tokens of a long paper.");
  EXPECT_EQ(json::write(*query->find("limit")), "4");
  ASSERT_TRUE(s.wait_for("/[1-9]\\d* hits/.test(document.querySelector('[data-testid=rag-count]').textContent)"))
      << text_of(s, "[data-testid=focused-rag]");
  EXPECT_TRUE(s.save_screenshot("inspector-01-focused-block"));

  // 2. The block as a flashcard of the store.
  ASSERT_TRUE(press(s, "[data-testid=focused-flashcard]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "正文块已写入本地闪卡"))) << text_of(s, "[data-testid=toaster]");
  auto cards = listed(s, "list_flashcards");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(field(cards[0], "front"), "insp-paper/b2 的关键段落是什么？");
  EXPECT_EQ(field(cards[0], "sourceType"), "READER_BLOCK");
  EXPECT_EQ(field(cards[0], "sourceId"), "insp-paper:b2");

  // 3. The local model's answer, streamed from the stand-in, kept as a viewpoint.
  ASSERT_TRUE(press(s, "[data-testid=model-ask]"));
  ASSERT_TRUE(
      s.wait_for("document.querySelector('[data-testid=model-answer]').textContent === 'Sparse reading skips distant "
                 "tokens [#1].'"))
      << text_of(s, "[data-testid=local-model]");
  // The answer cites the pack's first hit: its group stands under the answer.
  ASSERT_TRUE(s.wait_for_selector("[data-testid=local-model] [data-testid=hit-groups]"))
      << text_of(s, "[data-testid=local-model]");
  EXPECT_NE(text_of(s, "[data-testid=local-model] [data-testid=hit-groups]").find("模型回答引用分组"),
            std::string::npos);
  EXPECT_NE(text_of(s, "[data-testid=local-model] [data-testid=hit-groups]").find("· 1 条引用"), std::string::npos)
      << text_of(s, "[data-testid=local-model]");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(chat_bodies.size(), 1u);
    auto body = json::parse(chat_bodies[0]);
    ASSERT_TRUE(body) << chat_bodies[0];
    EXPECT_EQ(field(*body, "model"), "reader-small");
    EXPECT_NE(chat_bodies[0].find("围绕正文块 b2 给出一段桌面研究结论"), std::string::npos) << chat_bodies[0];
    EXPECT_NE(chat_bodies[0].find("Sparse attention lets a reader skip"), std::string::npos) << chat_bodies[0];
  }
  EXPECT_TRUE(s.save_screenshot("inspector-02-model-answer"));
  ASSERT_TRUE(
      s.execute("[...document.querySelectorAll('[data-testid=local-model] button')].find((b) => b.textContent === "
                "'保存模型回答为观点').click(); return true;"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "本地模型回答已沉淀为观点"))) << text_of(s, "[data-testid=toaster]");
  bool kept = false;
  for (const auto& v : listed(s, "list_viewpoints"))
    if (field(v, "sourceType") == "READER_LOCAL_MODEL") {
      kept = true;
      EXPECT_EQ(field(v, "sourceId"), "insp-paper:b2");
      EXPECT_TRUE(field(v, "content").starts_with("Sparse reading skips distant tokens [#1].")) << field(v, "content");
    }
  EXPECT_TRUE(kept);

  // 4. The workbench: the block's text quoted into the draft, a note, a local annotation.
  ASSERT_TRUE(press(s, "[data-testid=desk-tab-annotate]"));
  EXPECT_EQ(string_of(s.execute("return document.querySelector('[data-testid=workbench-block]').value;")), "b2");
  ASSERT_TRUE(s.type("[data-testid=workbench-note]", "Distant tokens are skipped"));
  ASSERT_TRUE(press(s, "[data-testid=workbench-write]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "本地 annotation 已写入桌面队列")))
      << text_of(s, "[data-testid=toaster]");
  auto notes = listed(s, "list_annotations");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(field(notes[0], "targetId"), "insp-paper");
  EXPECT_EQ(field(notes[0], "blockId"), "b2");
  EXPECT_EQ(field(notes[0], "note"), "Distant tokens are skipped");
  EXPECT_EQ(field(notes[0], "sourceType"), "READER_WORKBENCH");
  EXPECT_NE(json::write(notes[0]).find("Reader Block · insp-paper/b2"), std::string::npos) << json::write(notes[0]);
  // The queue tab lists it and the rail counts it.
  ASSERT_TRUE(s.wait_for_selector("[data-queue-annotation]")) << text_of(s, "[data-testid=reader-inspector]");
  ASSERT_TRUE(s.wait_for("document.querySelector('[data-rail-block=b2]').textContent.includes('1 ann')"));
  EXPECT_TRUE(s.save_screenshot("inspector-03-workbench-annotation"));

  // 5. Text-view selection tools: Alt + mouse-up highlights at once; the selection bar keeps a
  // viewpoint on its key V; the inline rail counts the block's notes and viewpoints.
  const std::string select_b3 = R"(
    const t = document.createTreeWalker(document.getElementById('reader-block-b3'), NodeFilter.SHOW_TEXT).nextNode();
    const range = document.createRange();
    range.setStart(t, 0);
    range.setEnd(t, 7);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);)";
  ASSERT_TRUE(s.execute(select_b3 +
                        "document.getElementById('reader-block-b3').dispatchEvent(new MouseEvent('mouseup', {bubbles: "
                        "true, altKey: true})); return true;"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "选区已快速写入本地高亮队列"))) << text_of(s, "[data-testid=toaster]");
  bool alt_written = false;
  for (const auto& n : listed(s, "list_annotations"))
    if (field(n, "sourceType") == "READER_SELECTION_HIGHLIGHT") {
      alt_written = true;
      EXPECT_EQ(field(n, "blockId"), "b3");
      EXPECT_EQ(field(n, "selectedText"), "Anchors");
    }
  EXPECT_TRUE(alt_written);
  EXPECT_FALSE(s.wait_for_selector("[data-text-selection-bar]", 800ms));
  ASSERT_TRUE(s.execute(select_b3 + "return true;"));
  ASSERT_TRUE(s.wait_for_selector("[data-text-selection-bar]")) << text_of(s, "[data-testid=paper-reader]");
  ASSERT_TRUE(s.execute("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'v', bubbles: true})); return true;"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "选区已写成本地观点"))) << text_of(s, "[data-testid=toaster]");
  bool bar_kept = false;
  for (const auto& v : listed(s, "list_viewpoints"))
    if (field(v, "sourceType") == "READER_SELECTION") {
      bar_kept = true;
      EXPECT_EQ(field(v, "sourceId"), "insp-paper:b3");
      EXPECT_EQ(field(v, "content"), "Anchors");
    }
  EXPECT_TRUE(bar_kept);
  ASSERT_TRUE(press(s, "[data-testid=toggle-inline-rail]"));
  ASSERT_TRUE(
      s.wait_for("(document.querySelector('[data-inline-rail=b3]')||{textContent:''}).textContent.includes('1 ann')"))
      << text_of(s, "[data-paper-viewer=text]");
  EXPECT_NE(text_of(s, "[data-inline-rail=b3]").find("1 vp"), std::string::npos) << text_of(s, "[data-inline-rail=b3]");
  EXPECT_TRUE(s.save_screenshot("inspector-04-selection-tools"));

  // 6. The companion: a starter question answered from the paper's own text, kept as a viewpoint.
  ASSERT_TRUE(s.wait_for_selector("[data-testid=inspector-companion-tab]"))
      << text_of(s, "[data-testid=reader-inspector]");
  ASSERT_TRUE(s.execute("document.querySelector('[data-testid=inspector-companion-tab]').click(); return true;"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=companion-empty]")) << text_of(s, "[data-testid=reader-inspector]");
  ASSERT_TRUE(
      s.execute("[...document.querySelectorAll('[data-testid=companion-empty] button')].find((b) => b.textContent === "
                "'主要内容是什么？').click(); return true;"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=companion-answer] button[data-cite='1']", 30s))
      << text_of(s, "[data-testid=companion]");
  EXPECT_EQ(text_of(s, "[data-testid=companion-answer] button[data-cite='1']"), "Introduction ¶1");
  EXPECT_EQ(text_of(s, "[data-testid=companion-answer] strong"), "sparse");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(chat_bodies.size(), 2u);
    auto body = json::parse(chat_bodies[1]);
    ASSERT_TRUE(body) << chat_bodies[1];
    EXPECT_EQ(field(*body, "model"), "reader-small");
    // The whole paper fits, so no routing request came first: the answer request holds both chunks.
    EXPECT_NE(chat_bodies[1].find("[C1]（Introduction ¶1）Sparse attention lets a reader"), std::string::npos)
        << chat_bodies[1];
    EXPECT_NE(chat_bodies[1].find("[C2]（Introduction ¶2）Anchors keep"), std::string::npos) << chat_bodies[1];
    EXPECT_NE(chat_bodies[1].find("问题：主要内容是什么？"), std::string::npos) << chat_bodies[1];
  }
  EXPECT_TRUE(s.save_screenshot("inspector-05-companion"));
  ASSERT_TRUE(press(s, "[data-testid=companion-keep]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "AI 伴读已存为观点"))) << text_of(s, "[data-testid=toaster]");
  bool companion_kept = false;
  for (const auto& v : listed(s, "list_viewpoints"))
    if (field(v, "content").starts_with("问：主要内容是什么？")) {
      companion_kept = true;
      EXPECT_EQ(field(v, "content"), "问：主要内容是什么？\n\nIt is about sparse attention [Introduction ¶1].");
      EXPECT_EQ(field(v, "sourceType"), "READER_LOCAL_MODEL");
      EXPECT_TRUE(field(v, "sourceId").starts_with("insp-paper:companion:")) << field(v, "sourceId");
      EXPECT_NE(json::write(v).find("Reader Block · insp-paper/b2"), std::string::npos) << json::write(v);
    }
  EXPECT_TRUE(companion_kept);

  // The open paper compared with the library's other paper: the request names both papers and
  // numbers their excerpts across them; a cite of the other paper's excerpt is dropped from P1.
  ASSERT_TRUE(
      s.execute("document.querySelector('[data-testid=compare-panel]').open = true; "
                "document.querySelector('[data-compare-paper=paper-other]').click(); "
                "const a = document.querySelector('[data-testid=compare-aspects]'); "
                "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(a, '方法'); "
                "a.dispatchEvent(new Event('input', {bubbles: true})); return true;"));
  ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=compare-run]').disabled"));
  ASSERT_TRUE(press(s, "[data-testid=compare-run]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=compare-table]", 30s)) << text_of(s, "[data-testid=compare-panel]");
  EXPECT_EQ(text_of(s, "[data-compare-cell='方法:P1'] span"), "稀疏注意力");
  EXPECT_EQ(text_of(s, "[data-compare-cell='方法:P2'] span"), "稀疏读取");
  EXPECT_EQ(string_of(s.execute("return [...document.querySelectorAll('[data-compare-cite]')].map((b) => "
                                "b.dataset.compareCite).join(',');")),
            "C1,C3");
  {
    std::lock_guard lock(mu);
    const std::string& body = chat_bodies.back();
    EXPECT_NE(body.find("你是论文对比助手"), std::string::npos) << body;
    EXPECT_NE(body.find(R"(参与对比的论文：\n[P1] Inspector Paper\n[P2] Sparse Readers for Long Papers)"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("对比维度：方法"), std::string::npos) << body;
    EXPECT_NE(body.find("[C3]（P2 · "), std::string::npos) << body;
    EXPECT_NE(body.find("json_object"), std::string::npos) << body;
  }
  EXPECT_TRUE(s.save_screenshot("inspector-05b-compare"));

  // 7. A remote viewpoint's poster asks the service once for its short link and shares that.
  ASSERT_TRUE(go(s, "/desktop/poster/remote-vp"));
  ASSERT_TRUE(
      s.wait_for("(document.querySelector('[data-testid=poster-cloud-share]')||{textContent:''}).textContent === "
                 "'云端分享：https://s.example/vp1'",
                 30s))
      << text_of(s, "[data-testid=section-content]");
  {
    std::lock_guard lock(short_mu);
    ASSERT_EQ(short_bodies.size(), 1u);
    auto body = json::parse(short_bodies[0]);
    ASSERT_TRUE(body) << short_bodies[0];
    EXPECT_EQ(field(*body, "target_type"), "VIEWPOINT");
    EXPECT_EQ(field(*body, "target_id"), "remote-vp");
  }
  EXPECT_TRUE(s.save_screenshot("inspector-06-poster-short-link"));
}

// The bilingual view of the HTML reader: the paragraphs' translations from a loopback stand-in
// for the local model server, one that drops a placeholder marked failed and retried, and the
// cached translations shown again on reopening without a request.
TEST(ReaderInspectorEndToEnd, BilingualViewTranslatesRetriesAndCaches) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::pair<std::string, std::string>> cors = {{"Access-Control-Allow-Origin", "*"},
                                                                 {"Access-Control-Allow-Headers", "Content-Type"},
                                                                 {"Access-Control-Allow-Methods", "GET, POST"}};
  std::string self;
  paper_test::TestServer service([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    auto h = cors;
    if (r.method == "OPTIONS") return {204, "", h};
    if (r.target == "/files/paper.html") {
      h.emplace_back("Content-Type", "text/html");
      return {200,
              "<!doctype html><html><body><article><section class=\"ltx_section\" id=\"S1\">"
              "<h2 class=\"ltx_title\">1 Introduction</h2>"
              "<p class=\"ltx_p\" id=\"S1.p1\">Sparse readers skip <math alttext=\"n\"><mi>n</mi></math> tokens.</p>"
              "<table class=\"ltx_equation\" id=\"E1\"><tr><td><math alttext=\"x\"><mi>x</mi></math></td>"
              "<td><span class=\"ltx_tag\">(1)</span></td></tr></table>"
              "<p class=\"ltx_p\" id=\"S1.p2\">Anchors keep the pattern stable.</p></section></article></body></html>",
              h};
    }
    h.emplace_back("Content-Type", "application/json");
    if (r.target == "/api/reader/html-paper")
      return {
          200,
          R"({"targetType":"PAPER","article":{"title":"Bilingual Paper","htmlUrl":)" +
              json::quoted(self + "/files/paper.html") +
              R"(,"pdfUrl":null,"structureUrl":null,"isPaper":true,"contentStatus":"AVAILABLE","content":[]},"annotations":[]})",
          h};
    return {404, "{}", h};
  });
  self = service.url();
  std::mutex mu;
  std::vector<std::string> bodies;
  paper_test::TestServer model([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    if (r.method == "OPTIONS") return {204, "", cors};
    size_t n;
    {
      std::lock_guard lock(mu);
      bodies.push_back(r.body);
      n = bodies.size();
    }
    auto h = cors;
    h.emplace_back("Content-Type", "application/json");
    // The first batch drops the second paragraph's placeholder; the retry keeps it.
    const char* content = n == 1 ? R"({\"translations\":[\"1 引言\",\"稀疏读者跳过词元。\",\"锚点让模式保持稳定。\"]})"
                                 : R"({\"translations\":[\"稀疏读者跳过 ⟦1⟧ 个词元。\"]})";
    return {200, std::string(R"({"choices":[{"message":{"content":")") + content + "\"}}]}", h};
  });

  Window w = open_window("bilingual-e2e-home");
  ASSERT_TRUE(w.error.empty()) << w.error;
  Session& s = *w.session;
  ASSERT_EQ(use_local_model(s, model.url(), "translate-small", service.url("/api")), "saved");

  ASSERT_TRUE(go(s, "/desktop/reader/html-paper"));
  ASSERT_TRUE(s.wait_for("!!document.querySelector('.paper-latexml p.ltx_p')", 30s))
      << text_of(s, "[data-testid=section-content]");
  // With the right drawer folded the reader is wide enough for the side-by-side pane.
  ASSERT_TRUE(s.wait_for_selector("[data-testid=drawer] button[title]"));
  ASSERT_TRUE(
      s.execute("const b = document.querySelector(\"[data-testid=drawer] button[title='收起面板']\"); "
                "if (b) b.click(); return true;"));
  ASSERT_TRUE(s.wait_for_selector("[data-reader-wide=yes]")) << text_of(s, "[data-testid=paper-reader]");
  ASSERT_TRUE(press(s, "[data-testid=toggle-bilingual]"));
  ASSERT_TRUE(s.wait_for(
      "(document.querySelector('.paper-translation[data-unit=t1]')||{}).textContent === '1 引言' && "
      "(document.querySelector('.paper-translation[data-unit=t2]')||{dataset:{}}).dataset.state === 'failed'",
      30s))
      << text_of(s, "[data-testid=paper-reader]");
  EXPECT_EQ(text_of(s, ".paper-translation[data-unit=t3]"), "锚点让模式保持稳定。");
  // The window is wide: the translations stand in the pane beside the source, in document order,
  // with the equation's button between the paragraphs around it.
  auto pane = s.execute(
      "const p = document.querySelector('[data-testid=translation-pane]'); return p ? [...p.children].map((c) => "
      "c.dataset.unit || c.textContent).join('|') : 'no pane';");
  EXPECT_EQ(string_of(pane), "t1|t2|〔(1)〕|t3");
  EXPECT_TRUE(bool(s.execute("return !document.querySelector('.paper-latexml .paper-translation');")));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(bodies.size(), 1u);
    auto body = json::parse(bodies[0]);
    ASSERT_TRUE(body) << bodies[0];
    EXPECT_EQ(field(*body, "model"), "translate-small");
    EXPECT_NE(bodies[0].find("你是学术论文的翻译。"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("Sparse readers skip ⟦1⟧ tokens."), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("json_object"), std::string::npos) << bodies[0];
  }
  EXPECT_TRUE(s.save_screenshot("bilingual-01-failed-unit"));
  ASSERT_TRUE(press(s, ".paper-translation[data-unit=t2] button"));
  ASSERT_TRUE(s.wait_for(
      "(document.querySelector('.paper-translation[data-unit=t2]')||{dataset:{}}).dataset.state === 'done'", 30s))
      << text_of(s, "[data-testid=paper-reader]");
  EXPECT_EQ(text_of(s, ".paper-translation[data-unit=t2]"), "稀疏读者跳过 n 个词元。");
  EXPECT_TRUE(bool(s.execute("return !!document.querySelector('.paper-translation[data-unit=t2] math');")));
  EXPECT_EQ(text_of(s, "[data-testid=bilingual-count]"), "已译 3 / 3");
  EXPECT_TRUE(s.save_screenshot("bilingual-02-retried"));

  // Narrowed by the drawer, the translations move in after their paragraphs, from the cache.
  ASSERT_TRUE(press(s, "[data-testid=drawer] button[title='展开面板']"));
  ASSERT_TRUE(s.wait_for_selector("[data-reader-wide=no]")) << text_of(s, "[data-testid=paper-reader]");
  ASSERT_TRUE(
      s.wait_for("!document.querySelector('[data-testid=translation-pane]') && "
                 "(document.querySelector('.paper-latexml .paper-translation[data-unit=t2]')||{dataset:{}})"
                 ".dataset.state === 'done'"))
      << text_of(s, "[data-testid=paper-reader]");
  EXPECT_EQ(string_of(s.execute("return document.getElementById('pl-S1.p1').nextElementSibling.dataset.unit;")), "t2");
  EXPECT_TRUE(s.save_screenshot("bilingual-03-inline"));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(bodies.size(), 2u);
  }

  // Reopened: the cached translations come back at once, and nothing is asked again.
  ASSERT_TRUE(go(s, "/desktop/dashboard"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]"));
  ASSERT_TRUE(go(s, "/desktop/reader/html-paper"));
  ASSERT_TRUE(s.wait_for("!!document.querySelector('.paper-latexml p.ltx_p')", 30s));
  ASSERT_TRUE(press(s, "[data-testid=toggle-bilingual]"));
  ASSERT_TRUE(s.wait_for("(document.querySelector('[data-testid=bilingual-count]')||{}).textContent === '已译 3 / 3'"))
      << text_of(s, "[data-testid=paper-reader]");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(bodies.size(), 2u);
  }
}

// The side-by-side pane follows the source text: a source scroll brings the translation of the
// paragraph at the source's top to the pane's top, and a pane scroll brings the source along.
TEST(ReaderInspectorEndToEnd, BilingualPaneScrollsWithTheSource) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::pair<std::string, std::string>> cors = {{"Access-Control-Allow-Origin", "*"},
                                                                 {"Access-Control-Allow-Headers", "Content-Type"},
                                                                 {"Access-Control-Allow-Methods", "GET, POST"}};
  constexpr int kParagraphs = 40;
  std::string html =
      "<!doctype html><html><body><article><section class=\"ltx_section\" id=\"S1\">"
      "<h2 class=\"ltx_title\">1 Introduction</h2>";
  for (int i = 1; i <= kParagraphs; ++i)
    html += "<p class=\"ltx_p\" id=\"S1.p" + std::to_string(i) + "\">Paragraph " + std::to_string(i) +
            " reads a long paper sparsely, skipping the tokens nobody cites and keeping the anchors that "
            "hold its pattern stable from one page to the next.</p>";
  html += "</section></article></body></html>";
  std::string self;
  paper_test::TestServer service([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    auto h = cors;
    if (r.method == "OPTIONS") return {204, "", h};
    if (r.target == "/files/paper.html") {
      h.emplace_back("Content-Type", "text/html");
      return {200, html, h};
    }
    h.emplace_back("Content-Type", "application/json");
    if (r.target == "/api/reader/long-paper")
      return {
          200,
          R"({"targetType":"PAPER","article":{"title":"Long Bilingual Paper","htmlUrl":)" +
              json::quoted(self + "/files/paper.html") +
              R"(,"pdfUrl":null,"structureUrl":null,"isPaper":true,"contentStatus":"AVAILABLE","content":[]},"annotations":[]})",
          h};
    return {404, "{}", h};
  });
  self = service.url();
  // Each paragraph comes back as "第 N 段译文" (the title as "1 引言"), as many as were asked.
  paper_test::TestServer model([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    if (r.method == "OPTIONS") return {204, "", cors};
    auto h = cors;
    h.emplace_back("Content-Type", "application/json");
    json::Array out;
    auto body = json::parse(r.body);
    const json::Value* messages = body ? body->find("messages") : nullptr;
    if (messages && messages->is_array() && messages->as_array().size() == 2) {
      auto asked = json::parse(field(messages->as_array()[1], "content"));
      const json::Value* paragraphs = asked ? asked->find("paragraphs") : nullptr;
      if (paragraphs && paragraphs->is_array())
        for (const auto& p : paragraphs->as_array()) {
          const std::string text = p.is_string() ? p.as_string() : "";
          const size_t at = text.find("Paragraph ");
          out.push_back(json::Value(at == std::string::npos
                                        ? std::string("1 引言")
                                        : "第 " + text.substr(at + 10, text.find(' ', at + 10) - at - 10) + " 段译文"));
        }
    }
    json::Value reply = json::Value::object();
    reply["translations"] = json::Value(std::move(out));
    return {200, R"({"choices":[{"message":{"content":)" + json::quoted(json::write(reply)) + "}}]}", h};
  });

  Window w = open_window("bilingual-pane-e2e-home");
  ASSERT_TRUE(w.error.empty()) << w.error;
  Session& s = *w.session;
  ASSERT_EQ(use_local_model(s, model.url(), "translate-small", service.url("/api")), "saved");
  ASSERT_TRUE(go(s, "/desktop/reader/long-paper"));
  ASSERT_TRUE(s.wait_for("!!document.querySelector('.paper-latexml p.ltx_p')", 30s))
      << text_of(s, "[data-testid=section-content]");
  ASSERT_TRUE(s.wait_for_selector("[data-testid=drawer] button[title]"));
  ASSERT_TRUE(
      s.execute("const b = document.querySelector(\"[data-testid=drawer] button[title='收起面板']\"); "
                "if (b) b.click(); return true;"));
  ASSERT_TRUE(s.wait_for_selector("[data-reader-wide=yes]")) << text_of(s, "[data-testid=paper-reader]");
  ASSERT_TRUE(press(s, "[data-testid=toggle-bilingual]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=bilingual-all]")) << text_of(s, "[data-testid=paper-reader]");
  ASSERT_TRUE(press(s, "[data-testid=bilingual-all]"));
  const std::string all_done = "已译 " + std::to_string(kParagraphs + 1) + " / " + std::to_string(kParagraphs + 1);
  ASSERT_TRUE(s.wait_for(
      "(document.querySelector('[data-testid=bilingual-count]')||{}).textContent === " + json::quoted(all_done), 60s))
      << text_of(s, "[data-testid=bilingual-status]");
  EXPECT_EQ(text_of(s, "[data-testid=translation-pane] [data-unit=t21]"), "第 20 段译文");

  // The unit at the top of the pane, and the paragraph at the top of the source text.
  const std::string pane_top =
      "(() => { const p = document.querySelector('[data-testid=translation-pane]'); const top = "
      "p.getBoundingClientRect().top; const u = [...p.querySelectorAll('[data-unit]')].find((e) => "
      "e.getBoundingClientRect().bottom > top + 1); return u ? u.dataset.unit : ''; })()";
  const std::string source_top =
      "(() => { const a = document.querySelector('[data-testid=section-content]'); const top = "
      "a.getBoundingClientRect().top; const e = [...document.querySelectorAll('.paper-latexml p.ltx_p')].find((e) => "
      "e.getBoundingClientRect().bottom > top + 1); return e ? e.id : ''; })()";

  // 1. The source scrolled to paragraph 20: the pane brings its translation to the top.
  ASSERT_TRUE(
      s.execute("const a = document.querySelector('[data-testid=section-content]'); const e = "
                "document.getElementById('pl-S1.p20'); "
                "a.scrollTop += e.getBoundingClientRect().top - a.getBoundingClientRect().top + 4; return true;"));
  ASSERT_TRUE(s.wait_for(pane_top + " === 't21'"))
      << string_of(s.execute("return " + pane_top + ";")) << " at the pane's top, "
      << string_of(s.execute("return " + source_top + ";")) << " at the source's top";
  EXPECT_TRUE(s.save_screenshot("bilingual-04-pane-follows-source"));

  // 2. The pane scrolled back to paragraph 7 (once the pane has settled from the source's move):
  // the source follows.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(
      s.execute("const p = document.querySelector('[data-testid=translation-pane]'); const u = "
                "p.querySelector('[data-unit=t8]'); "
                "p.scrollTop += u.getBoundingClientRect().top - p.getBoundingClientRect().top + 2; return true;"));
  ASSERT_TRUE(s.wait_for(source_top + " === 'pl-S1.p7'"))
      << string_of(s.execute("return " + source_top + ";")) << " at the source's top, "
      << string_of(s.execute("return " + pane_top + ";")) << " at the pane's top";
  EXPECT_TRUE(s.save_screenshot("bilingual-05-source-follows-pane"));
}

// The workspace file reader's research half: the focused block's query over the workspace, the
// local draft answer kept as a workspace viewpoint, a selection injected into the workbench and
// written as a workspace annotation, and the graph opened after a rebuild.
TEST(ReaderInspectorEndToEnd, WorkspaceFileQueryDraftWorkbenchAndGraph) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  Window w = open_window("workspace-inspector-e2e-home", [](const fs::path& home) {
    fs::create_directories(home / "notes");
    std::ofstream(home / "notes" / "notes.md") << "---\ntitle: Field Notes\n---\n\n"
                                                  "Sparse readers skip the parts nobody cites.\n\n"
                                                  "Anchors help them come back to the right paragraph.\n";
  });
  ASSERT_TRUE(w.error.empty()) << w.error;
  Session& s = *w.session;
  const fs::path folder = w.home / "notes";
  auto created = s.invoke("desktop_create_workspace",
                          R"({"input":{"name":"Field","rootPath":)" + json::quoted(folder.string()) + "}}");
  ASSERT_TRUE(created) << created.error();
  const std::string ws = field(*created, "id");
  ASSERT_TRUE(s.invoke("desktop_scan_workspace", R"({"id":)" + json::quoted(ws) + "}"));
  auto files = s.invoke("desktop_list_workspace_files", R"({"workspaceId":)" + json::quoted(ws) + "}");
  ASSERT_TRUE(files && files->is_array() && files->as_array().size() == 1) << string_of(files);
  const std::string file_id = field(files->as_array()[0], "id");
  ASSERT_TRUE(s.execute(kRecordSends));

  ASSERT_TRUE(go(s, "/desktop/reader/" + file_id + "?workspaceId=" + ws));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=workspace-inspector]")) << text_of(s, "[data-testid=section-content]");
  const std::string block_sel =
      "[...document.querySelectorAll('[data-workspace-block]')].find((b) => b.textContent.includes('Anchors help'))";
  auto block = s.execute("const b = " + block_sel + "; return b ? b.dataset.workspaceBlock : null;");
  ASSERT_TRUE(block && block->is_string()) << string_of(block);
  const std::string block_id = block->as_string();
  ASSERT_TRUE(
      s.execute("const b = " + block_sel +
                "; [...b.querySelectorAll('button')].find((x) => x.textContent === '聚焦').click(); return true;"));
  // The block query goes to the core over this workspace.
  ASSERT_TRUE(
      s.wait_for("(window.__sent||[]).some((m) => m.cmd === 'query_local_knowledge' && "
                 "String(m.args.query).includes('Anchors help'))"));
  auto query = last_sent(s, "query_local_knowledge");
  ASSERT_TRUE(query && query->is_object()) << string_of(query);
  EXPECT_EQ(field(*query, "scope"), "current-workspace");
  EXPECT_EQ(field(*query, "workspaceId"), ws);
  EXPECT_EQ(json::write(*query->find("limit")), "4");

  // The local draft answer, kept as a workspace viewpoint of the block.
  ASSERT_TRUE(press(s, "[data-testid=workspace-answer-draft]"));
  ASSERT_TRUE(
      s.wait_for("document.querySelector('[data-testid=workspace-answer]').textContent.startsWith('## "
                 "本地回答草稿')"));
  ASSERT_TRUE(press(s, "[data-testid=workspace-answer-save]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "已保存为工作区观点"))) << text_of(s, "[data-testid=toaster]");
  auto sent_vp = last_sent(s, "desktop_create_workspace_viewpoint");
  ASSERT_TRUE(sent_vp && sent_vp->is_object()) << string_of(sent_vp);
  EXPECT_EQ(field(*sent_vp, "blockId"), block_id);
  EXPECT_TRUE(field(*sent_vp, "content").starts_with("## 本地回答草稿\n\nAnchors help")) << field(*sent_vp, "content");
  bool stored = false;
  for (const auto& v : listed(s, "list_viewpoints"))
    if (field(v, "content").starts_with("## 本地回答草稿")) stored = true;
  EXPECT_TRUE(stored);
  EXPECT_TRUE(s.save_screenshot("workspace-inspector-01-draft"));

  // A selection injected into the workbench, written as a workspace annotation.
  ASSERT_TRUE(s.execute("const b = " + block_sel + R"(;
    const t = document.createTreeWalker(b, NodeFilter.SHOW_TEXT).nextNode();
    const range = document.createRange();
    range.setStart(t, 0);
    range.setEnd(t, 12);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    b.dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));
    return true;)"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=workspace-selection-inject]"))
      << text_of(s, "[data-testid=workspace-reader]");
  ASSERT_TRUE(press(s, "[data-testid=workspace-selection-inject]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=workspace-workbench]"));
  EXPECT_EQ(string_of(s.execute("return document.querySelector('[data-testid=workspace-workbench-note]').value;")),
            "选区引用：Anchors help");
  ASSERT_TRUE(press(s, "[data-testid=workspace-workbench-write]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "工作区批注已创建"))) << text_of(s, "[data-testid=toaster]");
  auto sent_ann = last_sent(s, "desktop_create_workspace_annotation");
  ASSERT_TRUE(sent_ann && sent_ann->is_object()) << string_of(sent_ann);
  EXPECT_EQ(field(*sent_ann, "blockId"), block_id);
  EXPECT_EQ(field(*sent_ann, "selectedText"), "Anchors help");
  EXPECT_EQ(field(*sent_ann, "note"), "选区引用：Anchors help");
  EXPECT_EQ(string_of(s.execute("return document.querySelector('[data-testid=workspace-workbench-note]').value;")), "");
  bool annotated = false;
  for (const auto& a : listed(s, "list_annotations"))
    if (field(a, "note") == "选区引用：Anchors help") {
      annotated = true;
      EXPECT_EQ(field(a, "targetId"), file_id);
    }
  EXPECT_TRUE(annotated);
  EXPECT_TRUE(s.save_screenshot("workspace-inspector-02-workbench"));

  // The block read aloud: the file's audio list shows it; an audio flashcard of it, and its title
  // injected into the workbench note.
  ASSERT_TRUE(s.execute("document.querySelector('[data-testid=workspace-tab-research]').click(); (" + block_sel +
                        ").querySelector('[data-testid=workspace-block-audio]').click(); return true;"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "已加入工作区音频队列"))) << text_of(s, "[data-testid=toaster]");
  ASSERT_TRUE(
      s.wait_for("(document.querySelector('[data-testid=workspace-recent-audio]')||{textContent:''})"
                 ".textContent.includes('RAG · Field Notes')"))
      << text_of(s, "[data-testid=workspace-inspector]");
  ASSERT_TRUE(press(s, "[data-testid=workspace-recent-audio] [data-testid=workspace-audio-flashcard]"));
  ASSERT_TRUE(
      s.wait_for("(window.__sent||[]).some((m) => m.cmd === 'desktop_create_workspace_flashcard' && "
                 "m.args.front === '这段音频的核心内容是什么？')"));
  auto sent_card = last_sent(s, "desktop_create_workspace_flashcard");
  ASSERT_TRUE(sent_card && sent_card->is_object()) << string_of(sent_card);
  EXPECT_EQ(field(*sent_card, "blockId"), block_id);
  EXPECT_TRUE(field(*sent_card, "back").starts_with("Anchors help")) << field(*sent_card, "back");
  bool carded = false;
  for (int i = 0; i < 100 && !carded; ++i) {
    for (const auto& c : listed(s, "list_flashcards"))
      if (field(c, "front") == "这段音频的核心内容是什么？") carded = true;
    if (!carded) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(carded);
  ASSERT_TRUE(press(s, "[data-testid=workspace-recent-audio] [data-testid=workspace-audio-inject]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=workspace-workbench]"));
  EXPECT_EQ(string_of(s.execute("return document.querySelector('[data-testid=workspace-workbench-note]').value;")),
            "RAG · Field Notes");
  EXPECT_TRUE(s.save_screenshot("workspace-inspector-03-audio"));

  // The graph: rebuilt by the core, then its tab.
  ASSERT_TRUE(s.execute("document.querySelector('[data-testid=workspace-tab-research]').click(); return true;"));
  ASSERT_TRUE(press(s, "[data-testid=workspace-open-graph]"));
  ASSERT_TRUE(s.wait_for("location.pathname + location.search === '/desktop/workspaces?tab=graph'"))
      << string_of(s.execute("return location.href;"));
  auto rebuilt = last_sent(s, "desktop_rebuild_workspace_graph");
  ASSERT_TRUE(rebuilt && rebuilt->is_object()) << string_of(rebuilt);
  EXPECT_EQ(field(*rebuilt, "workspaceId"), ws);
  auto nodes = s.invoke("desktop_list_workspace_graph_nodes", R"({"workspaceId":)" + json::quoted(ws) + "}");
  ASSERT_TRUE(nodes && nodes->is_array()) << string_of(nodes);
  EXPECT_FALSE(nodes->as_array().empty());
  EXPECT_TRUE(s.save_screenshot("workspace-inspector-03-graph"));
}

}  // namespace
}  // namespace zelto::e2e
