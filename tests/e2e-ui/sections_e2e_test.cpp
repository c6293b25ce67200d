// The reading and learning sections end to end on a seeded library: the real program in its
// window on a private data folder, a paper imported through the paper engine (remote engine
// against a local stand-in for the conversion service), a flashcard written by zelto_invoke
// before the window opens. In the window: the reminder announces the card and opens the deck,
// the card is reviewed, a viewpoint is written, a local knowledge query is re-ranked through a
// loopback stand-in for the local model server and its draft kept, and a paragraph is
// highlighted with Ctrl+H and found again after a reload. Each step checks the command the page sent and the stored row
// (through zelto_invoke on the same data folder), and takes a screenshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "harness.h"
#include "test_server.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace json = base::json;
namespace fs = std::filesystem;

class SectionsEndToEnd : public ::testing::Test {
 protected:
  fs::path root, home, data, elsewhere;

  void SetUp() override {
    root = test_tmp_dir() / "sections-e2e";
    fs::remove_all(root);
    home = root / "home";
    data = root / "data";
    elsewhere = root / "invoke-from-here";
    for (const auto& d : {home, data, elsewhere}) fs::create_directories(d);
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(root, ec);
  }

  WindowFolders folders() const { return {home, data}; }
  std::expected<json::Value, std::string> invoke(std::string_view command, std::string_view args = "{}") {
    return invoke_on(ZELTO_INVOKE_BIN, folders(), elsewhere, command, args);
  }
};

TEST_F(SectionsEndToEnd, ReminderDeckViewpointQueryAndHighlightAfterReload) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();

  const fs::path fixtures = ZELTO_FIXTURES_DIR;
  const std::string document = slurp(fixtures / "paper_engine" / "map" / "vellith.json");
  ASSERT_FALSE(document.empty());
  paper_test::TestServer service([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    if (r.target == "/v1/convert/file/async") return {200, R"({"task_id":"t1"})"};
    if (r.target == "/v1/status/poll/t1") return {200, R"({"task_status":"success"})"};
    if (r.target == "/v1/result/t1") return {200, "{\"document\":{\"json_content\":" + document + "}}"};
    return {404, ""};
  });
  fs::copy_file(fixtures / "e2e-ui" / "paper.pdf", home / "paper.pdf");

  // The seeded library: one card due now, written before the window starts.
  auto seeded = invoke("create_flashcard",
                       R"({"front":"What do sparse readers skip?","back":"The parts nobody cites.","source":"seed",)"
                       R"("sourceType":"MANUAL","sourceId":"viewpoint:seed","level":1,"daysUntilReview":0})");
  ASSERT_TRUE(seeded) << seeded.error();
  const std::string card_id = field(*seeded, "id");

  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, folders(), root);
  auto started = Session::start(app, **display);
  ASSERT_TRUE(started) << started.error();
  Session& s = **started;
  auto go = [&](const std::string& route) { return e2e::go(s, route); };
  ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");
  ASSERT_TRUE(s.execute(kRecordSends));

  // 1. The reminder: the core counts the seeded card due today; the widget opens the deck.
  ASSERT_TRUE(s.wait_for_selector("[data-testid=flashcard-reminder]")) << text_of(s, "body");
  EXPECT_EQ(text_of(s, "[data-testid=reminder-count]"), "1");
  EXPECT_NE(text_of(s, "[data-testid=reminder-body]").find("张闪卡今天到期"), std::string::npos);
  EXPECT_TRUE(s.save_screenshot("sections-01-reminder"));
  ASSERT_TRUE(s.click("[data-testid=reminder-start]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=section-memory] [data-testid=memory-card]")) << text_of(s, "body");
  EXPECT_EQ(string_of(s.execute("return location.pathname;")), "/desktop/memory");

  // 2. Review the card: flip it, "记得"; the core keeps one review of it.
  EXPECT_EQ(text_of(s, "[data-testid=memory-card-text]"), "What do sparse readers skip?");
  EXPECT_EQ(text_of(s, "[data-testid=memory-schedule]"), "今天复习 · new");
  ASSERT_TRUE(s.click("[data-testid=memory-card]"));
  ASSERT_TRUE(s.wait_for(
      "document.querySelector('[data-testid=memory-card-text]')?.textContent === 'The parts nobody cites.'"));
  EXPECT_TRUE(s.save_screenshot("sections-02-card-flipped"));
  ASSERT_TRUE(s.click("[data-testid=memory-remembered]"));
  ASSERT_TRUE(s.wait_for(
      "document.querySelector('[data-testid=memory-recent]')?.textContent.includes('What do sparse readers skip?')"))
      << text_of(s, "[data-testid=section-memory]") << text_of(s, "[data-testid=toaster]");
  auto review = last_sent(s, "review_flashcard");
  ASSERT_TRUE(review) << review.error();
  EXPECT_EQ(field(*review, "flashcardId"), card_id);
  EXPECT_EQ(field(*review, "remembered"), "true");
  auto cards = invoke("list_flashcards", R"({"limit":10})");
  ASSERT_TRUE(cards && cards->is_array() && cards->as_array().size() == 1) << string_of(cards);
  EXPECT_EQ(field(cards->as_array()[0], "reviewCount"), "1");
  EXPECT_NE(field(cards->as_array()[0], "lastReviewedAt"), "(none)");
  EXPECT_NE(field(cards->as_array()[0], "daysUntilReview"), "0");
  EXPECT_TRUE(s.save_screenshot("sections-03-card-reviewed"));

  // 3. Write a viewpoint through real key presses; the row is private, manual, from the shell.
  ASSERT_TRUE(go("/desktop/viewpoints"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=viewpoint-draft]")) << text_of(s, "body");
  ASSERT_TRUE(s.type("[data-testid=viewpoint-draft]", "Sparse reading needs good anchors"));
  ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=viewpoint-write]').disabled"));
  ASSERT_TRUE(s.click("[data-testid=viewpoint-write]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "本地观点已写入桌面库"))) << text_of(s, "[data-testid=toaster]");
  ASSERT_TRUE(
      s.wait_for("document.querySelector('[data-testid=viewpoint-list]')?.textContent.includes('Sparse reading needs "
                 "good anchors')"));
  auto sent_vp = last_sent(s, "create_viewpoint");
  ASSERT_TRUE(sent_vp) << sent_vp.error();
  EXPECT_EQ(field(*sent_vp, "sourceType"), "MANUAL");
  EXPECT_EQ(field(*sent_vp, "isPrivate"), "true");
  auto vps = invoke("list_viewpoints");
  ASSERT_TRUE(vps && vps->is_array() && vps->as_array().size() == 1) << string_of(vps);
  EXPECT_EQ(field(vps->as_array()[0], "content"), "Sparse reading needs good anchors");
  EXPECT_EQ(field(vps->as_array()[0], "sourceType"), "MANUAL");
  EXPECT_EQ(field(vps->as_array()[0], "sourceId"), "desktop-shell");
  EXPECT_EQ(field(vps->as_array()[0], "isPrivate"), "true");
  EXPECT_EQ(text_of(s, "[data-testid=viewpoint-card] [data-testid=viewpoint-source]"), "MANUAL · desktop-shell");
  EXPECT_TRUE(s.save_screenshot("sections-04-viewpoint"));

  // 4. A local knowledge query in the graph workbench: the core's search finds both viewpoints,
  // a loopback stand-in for the local model server (the Ollama protocol) gives the embeddings
  // that re-rank them, and the model-free draft is kept as a viewpoint citing both hits.
  auto second =
      invoke("create_viewpoint", R"({"content":"Anchors help sparse reading of long papers","isPrivate":true})");
  ASSERT_TRUE(second) << second.error();
  const std::string second_id = field(*second, "id");
  std::mutex embed_mu;
  std::vector<std::string> embed_bodies;
  paper_test::TestServer model([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    const std::vector<std::pair<std::string, std::string>> cors = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Headers", "content-type, accept"},
        {"Access-Control-Allow-Methods", "POST"}};
    if (r.method == "OPTIONS") return {204, "", cors};
    if (r.target != "/api/embed") return {404, "", cors};
    {
      std::lock_guard lock(embed_mu);
      embed_bodies.push_back(r.body);
    }
    auto body = json::parse(r.body);
    const json::Value* input = body ? body->find("input") : nullptr;
    if (!input || !input->is_array()) return {400, "", cors};
    // The question and the last hit point one way, the other hits the other: the last hit of
    // the core's order comes first after re-ranking.
    const auto n = input->as_array().size();
    std::string out = R"({"embeddings":[)";
    for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + (i == 0 || i + 1 == n ? "[1,0]" : "[0,1]");
    return {200, out + "]}", cors};
  });
  auto configured_model = s.execute_async(R"(
    const done = arguments[arguments.length - 1];
    const core = window.__ZELTO__;
    core.invoke('desktop_load_shell_state', {}).then((st) => {
      st.aiProviders.local = {...st.aiProviders.local, enabled: true, detected: true, provider: 'ollama', providerLabel: 'Ollama',
        endpoint: arguments[0], model: 'llama3.2', embeddingModel: 'nomic-embed-text', supportsEmbeddings: true};
      return core.invoke('desktop_save_shell_state', {state: st});
    }).then(() => done('saved'), (e) => done('failed: ' + e));)",
                                          json::Array{json::Value(model.url())});
  ASSERT_EQ(string_of(configured_model), "saved");
  ASSERT_TRUE(s.execute("location.reload(); return true;"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=section-viewpoints]")) << text_of(s, "body");
  ASSERT_TRUE(s.wait_for("window.__ZELTO__ && window.webkit && true"));
  ASSERT_TRUE(s.execute(kRecordSends));
  ASSERT_TRUE(go("/desktop/graph?q=sparse%20reading"));
  ASSERT_TRUE(
      s.wait_for("document.querySelectorAll('[data-testid=graph-hits] [data-hit-id]').length === 2 && "
                 "document.querySelector('[data-testid=graph-draft]').textContent.startsWith('针对')",
                 20s))
      << text_of(s, "[data-testid=section-graph]");
  auto order = s.execute(
      "return [...document.querySelectorAll('[data-testid=graph-hits] [data-hit-id]')].map((e) => "
      "e.dataset.hitId).join(',');");
  EXPECT_EQ(string_of(order), second_id + "," + field(vps->as_array()[0], "id"));
  {
    std::lock_guard lock(embed_mu);
    ASSERT_FALSE(embed_bodies.empty());
    auto body = json::parse(embed_bodies.back());
    ASSERT_TRUE(body) << embed_bodies.back();
    EXPECT_EQ(field(*body, "model"), "nomic-embed-text");
    EXPECT_EQ(body->find("input")->as_array().size(), 3u);
    EXPECT_EQ(body->find("input")->as_array()[0].as_string(), "sparse reading");
  }
  auto sent_query = last_sent(s, "query_local_knowledge");
  ASSERT_TRUE(sent_query) << sent_query.error();
  EXPECT_EQ(field(*sent_query, "query"), "sparse reading");
  EXPECT_EQ(field(*sent_query, "limit"), "6");
  EXPECT_NE(text_of(s, "[data-testid=graph-routing]").find("Local READY"), std::string::npos);
  EXPECT_TRUE(s.save_screenshot("sections-05-graph-query"));
  ASSERT_TRUE(s.click("[data-testid=graph-keep]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "本地回答草稿已沉淀为观点"))) << text_of(s, "[data-testid=toaster]");
  auto all_vps = invoke("list_viewpoints");
  ASSERT_TRUE(all_vps && all_vps->is_array()) << string_of(all_vps);
  const json::Value* kept_rag = nullptr;
  for (const auto& v : all_vps->as_array())
    if (field(v, "sourceType") == "LOCAL_RAG") kept_rag = &v;
  ASSERT_TRUE(kept_rag) << json::write(*all_vps);
  EXPECT_EQ(field(*kept_rag, "sourceId"), "sparse-reading");
  EXPECT_EQ(kept_rag->find("citations")->as_array().size(), 2u);
  EXPECT_NE(field(*kept_rag, "content").find("\n\nSources:\n"), std::string::npos);

  // A workspace file: the page asks the core for its reader document and shows the core's own
  // answer on the failure page (workspace indexing is not in this build, or the file is unknown).
  ASSERT_TRUE(go("/desktop/reader/wfile_e2e?workspaceId=wks_e2e"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=workspace-reader-error], [data-testid=workspace-reader]"))
      << text_of(s, "[data-testid=section-content]");
  auto sent_doc = last_sent(s, "desktop_read_workspace_reader_document");
  ASSERT_TRUE(sent_doc) << sent_doc.error();
  EXPECT_EQ(field(*sent_doc, "workspaceId"), "wks_e2e");
  EXPECT_EQ(field(*sent_doc, "fileId"), "wfile_e2e");
  auto core_answer =
      invoke("desktop_read_workspace_reader_document", R"({"workspaceId":"wks_e2e","fileId":"wfile_e2e"})");
  ASSERT_FALSE(core_answer) << "the core opened a file of a workspace that does not exist";
  EXPECT_EQ(text_of(s, "[data-testid=workspace-reader-error-text]"), core_answer.error());
  EXPECT_TRUE(s.save_screenshot("sections-05b-workspace-file"));

  // 5. Import the paper, select words of a paragraph and press Ctrl+H.
  auto configured =
      s.invoke("desktop_paper_engine_configure",
               "{\"settings\":{\"engine\":\"vellith-serve\",\"vellithServeUrl\":" + json::quoted(service.url()) + "}}");
  ASSERT_TRUE(configured) << configured.error();
  ASSERT_TRUE(go("/desktop/reader/paper-e2e?source=" + (home / "paper.pdf").string()));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=paper-engine-start]")) << text_of(s, "[data-testid=section-content]");
  ASSERT_TRUE(s.click("[data-testid=paper-engine-start]"));
  ASSERT_TRUE(s.wait_for(
      "[...document.querySelectorAll('.paper-latexml p')].some((e) => e.textContent.includes('Long papers'))", 60s))
      << text_of(s, "body");
  ASSERT_TRUE(s.execute(R"(
    const p = [...document.querySelectorAll('.paper-latexml p')].find((e) => e.textContent.includes('Long papers'));
    const t = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode();
    p.scrollIntoView({block: 'center'});
    const range = document.createRange();
    range.setStart(t, 0);
    range.setEnd(t, Math.min(24, t.data.length));
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    return true;)"));
  ASSERT_TRUE(s.wait_for_selector("[data-paper-selection-toolbar]")) << text_of(s, "[data-testid=paper-reader]");
  auto quote = s.execute("return document.getSelection().toString().replace(/\\s+/g, ' ').trim();");
  ASSERT_TRUE(quote && quote->is_string() && quote->as_string().size() >= 2) << string_of(quote);
  // Real key events through the window: Control held, "h" pressed.
  auto pressed = s.press_keys("\xEE\x80\x89", "h");
  ASSERT_TRUE(pressed) << pressed.error();
  ASSERT_TRUE(s.wait_for(toast_with("status", "选区已快速写入本地高亮队列"))) << text_of(s, "[data-testid=toaster]");
  auto sent_ann = last_sent(s, "create_annotation");
  ASSERT_TRUE(sent_ann) << sent_ann.error();
  EXPECT_EQ(field(*sent_ann, "targetId"), "paper-e2e");
  EXPECT_EQ(field(*sent_ann, "sourceType"), "READER_SELECTION_HIGHLIGHT");
  EXPECT_EQ(field(*sent_ann, "selectedText"), quote->as_string());
  auto anns = invoke("list_annotations");
  ASSERT_TRUE(anns && anns->is_array() && anns->as_array().size() == 1) << string_of(anns);
  const json::Value& row = anns->as_array()[0];
  EXPECT_EQ(field(row, "targetId"), "paper-e2e");
  EXPECT_EQ(field(row, "selectedText"), quote->as_string());
  EXPECT_EQ(field(row, "note"), "选区高亮：" + quote->as_string());
  EXPECT_EQ(field(row, "highlightColor"), "violet");
  EXPECT_TRUE(s.save_screenshot("sections-06-ctrl-h"));

  // The toolbar of a new selection stands 44 px above it (12 px below when there is no room),
  // and a real mouse-down outside it drops the selection.
  ASSERT_TRUE(s.execute(R"(
    const p = [...document.querySelectorAll('.paper-latexml p')].find((e) => e.textContent.includes('Long papers'));
    const t = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode();
    const range = document.createRange();
    range.setStart(t, 0);
    range.setEnd(t, Math.min(12, t.data.length));
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    return true;)"));
  ASSERT_TRUE(s.wait_for_selector("[data-paper-selection-toolbar]")) << text_of(s, "[data-testid=paper-reader]");
  auto placed = s.execute(R"(
    const bar = document.querySelector('[data-paper-selection-toolbar]').getBoundingClientRect();
    const sel = document.getSelection().getRangeAt(0).getBoundingClientRect();
    return sel.top - 44 >= 8 ? Math.round(sel.top - 44 - bar.top) : Math.round(bar.top - sel.bottom - 12);)");
  ASSERT_TRUE(placed && placed->is_number()) << string_of(placed);
  EXPECT_LE(std::abs(*placed->to_f64()), 1.0) << "toolbar off its place by " << string_of(placed);
  auto down = s.click("[data-testid=paper-title]");
  ASSERT_TRUE(down) << down.error();
  EXPECT_TRUE(s.wait_for("!document.querySelector('[data-paper-selection-toolbar]')"))
      << "the toolbar stayed after a mouse-down outside it";

  // 6. After a reload the paper's inspector lists the highlight from the store.
  ASSERT_TRUE(s.execute("location.reload(); return true;"));
  ASSERT_TRUE(s.wait_for(
      "(document.querySelector('[data-testid=paper-title]')||{}).textContent === 'Sparse Readers for Long Papers'",
      30s))
      << text_of(s, "body");
  // The inspector may come up open or closed; it is opened once (never toggled shut) and then
  // must list the highlight.
  const std::string inspector_lists_it =
      "(() => { const ins = document.querySelector('[data-testid=reader-inspector]');"
      " const t = document.querySelector('[data-testid=toggle-inspector]');"
      " if (!ins && t && t.getAttribute('aria-pressed') !== 'true' && !t.disabled) t.click();"
      " return !!ins && !!ins.querySelector('[data-testid=inspector-notes]')?.textContent.includes(" +
      json::quoted(quote->as_string()) + "); })()";
  ASSERT_TRUE(s.wait_for(inspector_lists_it, 30s)) << text_of(s, "[data-testid=paper-reader]");
  EXPECT_TRUE(s.save_screenshot("sections-07-highlight-after-reload"));
}

}  // namespace
}  // namespace zelto::e2e
