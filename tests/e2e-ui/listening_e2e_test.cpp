// Workspace files, listening and posters end to end: the real program in its window on a private
// data folder, a research workspace made and scanned by zelto_invoke before the window opens.
// In the window: a workspace file opens in the reader and a block is highlighted; the block goes
// into the listening queue, where its speech comes from a loopback stand-in for the local model
// server's speech route, is cached by the core and played; and a viewpoint becomes a poster
// whose packet export shows what the core answers. The tracks really play in the web view: the
// progress moves, and at a track's end the next one plays; a source the page may not load is
// refused with the engine's reason, and the player stays paused. Each step checks the command the page sent
// and the stored rows or files, and takes a screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

// Two seconds of a 440 Hz tone, 8 kHz mono 16-bit PCM: what the speech route answers. Long
// enough for the player to show progress between its start and its end.
std::string tone_wav() {
  const std::uint32_t rate = 8000, samples = rate * 2;
  std::string pcm;
  for (std::uint32_t i = 0; i < samples; ++i) {
    auto v = static_cast<std::int16_t>((i * 440 * 2 / rate) % 2 ? 6000 : -6000);
    pcm += static_cast<char>(v & 0xff);
    pcm += static_cast<char>((v >> 8) & 0xff);
  }
  auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  return "RIFF" + u32(36 + static_cast<std::uint32_t>(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
         u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" + u32(static_cast<std::uint32_t>(pcm.size())) + pcm;
}

class ListeningEndToEnd : public ::testing::Test {
 protected:
  fs::path root, home, data, workspace, exports, elsewhere;

  void SetUp() override {
    root = test_tmp_dir() / "listening-e2e";
    fs::remove_all(root);
    home = root / "home";
    data = root / "data";
    workspace = root / "field-notes";
    exports = root / "exports";
    elsewhere = root / "invoke-from-here";
    for (const auto& d : {home, data, workspace, exports, elsewhere}) fs::create_directories(d);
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

TEST_F(ListeningEndToEnd, WorkspaceFileSpeechTrackAndPosterPacket) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();

  // The seeded library: a workspace of one Markdown file, scanned, and one viewpoint.
  {
    std::ofstream(workspace / "notes.md") << "---\ntitle: Field Notes\n---\n\n"
                                             "Sparse readers skip the parts nobody cites.\n\n"
                                             "Anchors help them come back to the right paragraph.\n";
  }
  auto created = invoke("desktop_create_workspace",
                        R"({"input":{"name":"Field","rootPath":)" + json::quoted(workspace.string()) + "}}");
  ASSERT_TRUE(created) << created.error();
  const std::string workspace_id = field(*created, "id");
  auto scanned = invoke("desktop_scan_workspace", R"({"id":)" + json::quoted(workspace_id) + "}");
  ASSERT_TRUE(scanned) << scanned.error();
  auto files = invoke("desktop_list_workspace_files", R"({"workspaceId":)" + json::quoted(workspace_id) + "}");
  ASSERT_TRUE(files && files->is_array() && files->as_array().size() == 1) << string_of(files);
  const std::string file_id = field(files->as_array()[0], "id");
  ASSERT_TRUE(file_id.starts_with("wfile_")) << file_id;
  auto viewpoint = invoke("create_viewpoint", R"({"content":"Anchors make sparse reading safe","isPrivate":true})");
  ASSERT_TRUE(viewpoint) << viewpoint.error();
  const std::string viewpoint_id = field(*viewpoint, "id");

  // The local model server's speech route (OpenAI-compatible), answering a WAV.
  const std::string wav = tone_wav();
  std::mutex mu;
  std::vector<std::string> speech_bodies;
  paper_test::TestServer model([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    const std::vector<std::pair<std::string, std::string>> cors = {{"Access-Control-Allow-Origin", "*"},
                                                                   {"Access-Control-Allow-Headers", "content-type"},
                                                                   {"Access-Control-Allow-Methods", "POST"}};
    if (r.method == "OPTIONS") return {204, "", cors};
    if (r.target == "/tone.wav")
      return {200, wav, {{"Content-Type", "audio/wav"}, {"Access-Control-Allow-Origin", "*"}}};
    if (r.target != "/v1/audio/speech") return {404, "", cors};
    {
      std::lock_guard lock(mu);
      speech_bodies.push_back(r.body);
    }
    auto headers = cors;
    headers.emplace_back("Content-Type", "audio/wav");
    return {200, wav, headers};
  });

  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, folders(), root);
  auto started = Session::start(app, **display);
  ASSERT_TRUE(started) << started.error();
  Session& s = **started;
  ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");
  auto configured = s.execute_async(R"(
    const done = arguments[arguments.length - 1];
    const core = window.__ZELTO__;
    core.invoke('desktop_load_shell_state', {}).then((st) => {
      st.aiProviders.local = {...st.aiProviders.local, enabled: true, detected: true, provider: 'lm-studio',
        providerLabel: 'LM Studio', endpoint: arguments[0], model: 'speech-small'};
      st.storage = {...st.storage, exportPath: arguments[1]};
      return core.invoke('desktop_save_shell_state', {state: st});
    }).then(() => done('saved'), (e) => done('failed: ' + e));)",
                                    json::Array{json::Value(model.url("/v1")), json::Value(exports.string())});
  ASSERT_EQ(string_of(configured), "saved");
  ASSERT_TRUE(s.execute("location.reload(); return true;"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");
  ASSERT_TRUE(s.wait_for("window.__ZELTO__ && window.webkit && true"));
  ASSERT_TRUE(s.execute(kRecordSends));

  // 1. The workspace file in the reader: the core's reader document, block by block.
  ASSERT_TRUE(go(s, "/desktop/reader/" + file_id + "?workspaceId=" + workspace_id));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=workspace-reader]")) << text_of(s, "[data-testid=section-content]");
  EXPECT_EQ(text_of(s, "[data-testid=workspace-reader-title]"), "Field Notes");
  auto sent_doc = last_sent(s, "desktop_read_workspace_reader_document");
  ASSERT_TRUE(sent_doc) << sent_doc.error();
  EXPECT_EQ(field(*sent_doc, "workspaceId"), workspace_id);
  EXPECT_EQ(field(*sent_doc, "fileId"), file_id);
  const std::string block_sel =
      "[...document.querySelectorAll('[data-workspace-block]')].find((b) => b.textContent.includes('Sparse readers "
      "skip'))";
  auto block_id = s.execute("const b = " + block_sel + "; return b ? b.dataset.workspaceBlock : null;");
  ASSERT_TRUE(block_id && block_id->is_string()) << string_of(block_id) << text_of(s, "[data-testid=workspace-reader]");
  EXPECT_TRUE(s.save_screenshot("listening-01-workspace-file"));

  // 2. Highlight the block: the workspace's annotation command, kept as a local annotation of the file.
  ASSERT_TRUE(
      s.execute("(" + block_sel + ").querySelector('[data-testid=workspace-block-highlight]').click(); return true;"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "已创建工作区高亮"))) << text_of(s, "[data-testid=toaster]");
  auto sent_ann = last_sent(s, "desktop_create_workspace_annotation");
  ASSERT_TRUE(sent_ann) << sent_ann.error();
  EXPECT_EQ(field(*sent_ann, "blockId"), block_id->as_string());
  EXPECT_EQ(field(*sent_ann, "note"), "高亮");
  auto anns = invoke("list_annotations");
  ASSERT_TRUE(anns && anns->is_array() && anns->as_array().size() == 1) << string_of(anns);
  EXPECT_EQ(field(anns->as_array()[0], "targetId"), file_id);
  EXPECT_EQ(field(anns->as_array()[0], "blockId"), block_id->as_string());
  // The block shows its highlight under its text, in yellow with its note, and counts it.
  ASSERT_TRUE(s.wait_for("(" + block_sel + ").querySelector('[data-block-note=note]') !== null"))
      << text_of(s, "[data-testid=workspace-reader]");
  EXPECT_NE(text_of(s, "[data-workspace-block=" + block_id->as_string() + "] [data-block-note=note]").find("高亮"),
            std::string::npos);
  EXPECT_EQ(text_of(s, "[data-workspace-block-counts=" + block_id->as_string() + "]"), "1 ann · 0 vp");
  // Hidden with the toolbar's switch.
  ASSERT_TRUE(s.execute("document.querySelector('[data-testid=workspace-toggle-notes]').click(); return true;"));
  ASSERT_TRUE(s.wait_for("(" + block_sel + ").querySelector('[data-block-note]') === null"));
  ASSERT_TRUE(s.execute("document.querySelector('[data-testid=workspace-toggle-notes]').click(); return true;"));

  // 3. The block into the listening queue: the core keeps a workspace audio track of it.
  ASSERT_TRUE(
      s.execute("(" + block_sel + ").querySelector('[data-testid=workspace-block-audio]').click(); return true;"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "已加入工作区音频队列"))) << text_of(s, "[data-testid=toaster]");
  auto sent_audio = last_sent(s, "desktop_enqueue_workspace_audio");
  ASSERT_TRUE(sent_audio && sent_audio->find("input")) << string_of(sent_audio);
  EXPECT_EQ(field(*sent_audio->find("input"), "sourceType"), "WORKSPACE_BLOCK");
  auto tracks = invoke("desktop_list_workspace_audio_tracks",
                       R"({"workspaceId":)" + json::quoted(workspace_id) + R"(,"limit":200})");
  ASSERT_TRUE(tracks && tracks->is_array() && tracks->as_array().size() == 1) << string_of(tracks);
  EXPECT_EQ(field(tracks->as_array()[0], "sourceType"), "WORKSPACE_BLOCK");
  EXPECT_NE(field(tracks->as_array()[0], "text").find("Sparse readers skip"), std::string::npos);

  // 4. The audio section: the track's speech is made by the speech route, cached by the core,
  // and played.
  ASSERT_TRUE(go(s, "/desktop/audio"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=audio-track][data-status=ready]", 60s))
      << text_of(s, "[data-testid=section-audio]");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(speech_bodies.size(), 1u);
    auto body = json::parse(speech_bodies[0]);
    ASSERT_TRUE(body) << speech_bodies[0];
    EXPECT_EQ(field(*body, "model"), "speech-small");
    EXPECT_NE(field(*body, "input").find("Sparse readers skip the parts nobody cites."), std::string::npos);
  }
  // The queue is stored once the section has taken the cached file: wait for that write.
  ASSERT_TRUE(
      s.wait_for("(JSON.parse(localStorage.getItem('kv48-desktop-audio-queue') || '[]')[0] || {}).audioFilePath", 60s));
  auto cached = s.execute(
      "const q = JSON.parse(localStorage.getItem('kv48-desktop-audio-queue') || '[]'); "
      "return q.length === 1 ? q[0].audioFilePath : null;");
  ASSERT_TRUE(cached && cached->is_string()) << string_of(cached);
  EXPECT_EQ(slurp(cached->as_string()), wav);
  EXPECT_TRUE(s.save_screenshot("listening-02-track-ready"));

  // A second track, the seeded viewpoint's, so the end of the first shows as the second
  // becoming current and playing.
  ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=audio-add-viewpoints]').disabled"))
      << text_of(s, "[data-testid=audio-today]");
  ASSERT_TRUE(s.click("[data-testid=audio-add-viewpoints]"));
  ASSERT_TRUE(s.wait_for("document.querySelectorAll('[data-testid=audio-track][data-status=ready]').length === 2", 60s))
      << text_of(s, "[data-testid=audio-queue]");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(speech_bodies.size(), 2u);
    auto body = json::parse(speech_bodies[1]);
    ASSERT_TRUE(body) << speech_bodies[1];
    EXPECT_EQ(field(*body, "input"), "Anchors make sparse reading safe");
  }

  // Every state the now-playing panel shows, as "title|progress width|error", recorded by the
  // page itself so no state is missed between two looks from here.
  ASSERT_TRUE(s.execute(R"(
    window.__playLog = [];
    const note = () => {
      const t = document.querySelector('[data-testid=audio-now-title]');
      const p = document.querySelector('[data-testid=audio-play-progress]');
      const e = document.querySelector('[data-testid=audio-playback-error]');
      const entry = (t ? t.textContent : '') + '|' + (p ? p.style.width : '') + '|' + (e ? e.textContent : '');
      if (window.__playLog[window.__playLog.length - 1] !== entry) window.__playLog.push(entry);
    };
    new MutationObserver(note).observe(document.querySelector('[data-testid=section-audio]'),
      {subtree: true, childList: true, attributes: true, characterData: true});
    note();
    return true;)"));
  ASSERT_TRUE(s.click("[data-testid=audio-track-play]"));
  // The first track plays to its end, the viewpoint's plays after it, and at its end the queue
  // wraps to the first again.
  const std::string first = "RAG · Field Notes", second = "最新观点 · ";
  const std::string wrapped =
      "(() => { const log = window.__playLog.map((e) => e.split('|')[0]);"
      " const a = log.indexOf(" +
      json::quoted(first) + "); const b = log.findIndex((t, i) => i > a && t.startsWith(" + json::quoted(second) +
      ")); return a >= 0 && b > a && log.some((t, i) => i > b && t === " + json::quoted(first) + "); })()";
  const bool played = s.wait_for(wrapped + " || !!document.querySelector('[data-testid=audio-playback-error]')", 60s);
  auto log = s.execute("return window.__playLog;");
  ASSERT_TRUE(log && log->is_array()) << string_of(log);
  std::vector<std::string> entries;
  for (const auto& e : log->as_array()) entries.push_back(e.is_string() ? e.as_string() : "");
  std::string shown;
  for (const auto& e : entries) shown += "\n  " + e;
  ASSERT_TRUE(played) << "the tracks did not play through:" << shown;
  ASSERT_FALSE(s.wait_for_selector("[data-testid=audio-playback-error]", 1s))
      << text_of(s, "[data-testid=audio-playback-error]") << shown;
  // Progress between 0 and 100 on each track while it plays: the element's time moved.
  auto moved = [&](const std::string& title) {
    for (const auto& e : entries) {
      auto bar = e.find('|');
      if (!e.substr(0, bar).starts_with(title)) continue;
      const std::string width = e.substr(bar + 1, e.find('|', bar + 1) - bar - 1);
      const double pct = width.empty() ? 0 : std::stod(width);
      if (pct > 0 && pct < 100) return true;
    }
    return false;
  };
  EXPECT_TRUE(moved(first)) << shown;
  EXPECT_TRUE(moved(second)) << shown;
  EXPECT_TRUE(s.save_screenshot("listening-03-playing"));
  ASSERT_TRUE(s.click("[data-testid=audio-now-playing] [data-testid=audio-pause]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=audio-now-playing] [data-testid=audio-play]"));
  const std::string now = text_of(s, "[data-testid=audio-now-title]");
  EXPECT_TRUE(now == first || now.starts_with(second)) << now;
  EXPECT_NE(text_of(s, "[data-testid=status-audio]").find(now), std::string::npos)
      << text_of(s, "[data-testid=status-bar]");

  // A track whose source the page's policy does not admit (https is not a media source): the
  // engine refuses the start, the page shows its reason and the player stays paused.
  ASSERT_TRUE(s.execute(R"(
    const key = 'kv48-desktop-audio-queue';
    const q = JSON.parse(localStorage.getItem(key) || '[]');
    q.push({...q[0], id: 'refused-track', title: 'Refused source', audioFilePath: null,
            audioDataUrl: 'https://127.0.0.1:9/refused.wav'});
    localStorage.setItem(key, JSON.stringify(q));
    location.reload();
    return true;)"));
  // The page comes back on the audio route it was on.
  ASSERT_TRUE(s.wait_for_selector("[data-track-id=refused-track]")) << text_of(s, "body");
  ASSERT_TRUE(s.wait_for("window.__ZELTO__ && window.webkit && true"));
  ASSERT_TRUE(s.execute(kRecordSends));
  ASSERT_TRUE(go(s, "/desktop/audio"));
  ASSERT_TRUE(s.wait_for_selector("[data-track-id=refused-track] [data-testid=audio-track-play]"))
      << text_of(s, "[data-testid=audio-queue]");
  ASSERT_TRUE(s.click("[data-track-id=refused-track] [data-testid=audio-track-play]"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=audio-playback-error]")) << text_of(s, "[data-testid=section-audio]");
  const std::string refusal = text_of(s, "[data-testid=audio-playback-error]");
  EXPECT_TRUE(refusal.starts_with("无法播放：") && refusal.size() > std::string("无法播放：").size()) << refusal;
  EXPECT_EQ(text_of(s, "[data-testid=audio-now-title]"), "Refused source");
  EXPECT_TRUE(s.wait_for_selector("[data-testid=audio-now-playing] [data-testid=audio-play]"))
      << "a refused start must leave the player paused";
  ASSERT_TRUE(s.execute("document.querySelector('[data-testid=audio-now-playing]').scrollIntoView(); return true;"));
  EXPECT_TRUE(s.save_screenshot("listening-04-refused"));

  // 5. The viewpoint as a poster: once the QR code is made, the packet export writes the packet
  // folder with its files and the page shows where.
  ASSERT_TRUE(go(s, "/desktop/poster/" + viewpoint_id));
  ASSERT_TRUE(
      s.wait_for("!!document.querySelector('[data-testid=poster-qr] img') && "
                 "!document.querySelector('[data-testid=poster-export]').disabled"))
      << text_of(s, "[data-testid=section-content]");
  EXPECT_NE(text_of(s, "[data-testid=poster-text]").find("「Anchors make sparse reading safe」"), std::string::npos);
  EXPECT_TRUE(s.save_screenshot("listening-05-poster"));
  ASSERT_TRUE(s.click("[data-testid=poster-export]"));
  ASSERT_TRUE(
      s.wait_for("(() => { const t = [...document.querySelectorAll('[data-testid=toaster] [role]')];"
                 " return t.length > 0; })()"));
  auto sent_poster = last_sent(s, "desktop_export_poster_packet");
  ASSERT_TRUE(sent_poster && sent_poster->is_object()) << string_of(sent_poster);
  EXPECT_EQ(field(*sent_poster, "title"), "观点海报-" + viewpoint_id);
  EXPECT_EQ(field(*sent_poster, "exportPath"), exports.string());
  EXPECT_EQ(field(*sent_poster, "desktopUrl"), "Zeltoria://desktop/poster/" + viewpoint_id);
  EXPECT_TRUE(field(*sent_poster, "qrSvg").starts_with("<svg")) << field(*sent_poster, "qrSvg");
  // The same request through zelto_invoke into a folder of its own says what the core does.
  json::Object peer_args = sent_poster->as_object();
  peer_args.set("exportPath", json::Value((root / "peer-exports").string()));
  auto peer = invoke("desktop_export_poster_packet", json::write(json::Value(peer_args)));
  ASSERT_TRUE(peer) << peer.error();
  ASSERT_TRUE(s.wait_for(toast_with("status", field(*peer, "message")))) << text_of(s, "[data-testid=toaster]");
  ASSERT_TRUE(s.wait_for_selector("[data-testid=poster-export-record]")) << text_of(s, "[data-testid=poster-copy]");
  const std::string path = text_of(s, "[data-testid=poster-last-path]");
  EXPECT_TRUE(path.starts_with(exports.string())) << path;
  for (const char* f : {"poster.svg", "poster-qr.svg", "poster.txt", "poster.json", "index.html"})
    EXPECT_TRUE(fs::exists(fs::path(path) / f)) << f;
  EXPECT_TRUE(s.save_screenshot("listening-06-poster-export"));
}

}  // namespace
}  // namespace zelto::e2e
