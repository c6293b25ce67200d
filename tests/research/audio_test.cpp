// The audio queue: one track per text of a source, its script below .zelto/audio, racing
// enqueues, the listing filters, status updates and the source links.
#include <gtest/gtest.h>

#include <thread>

#include "research/audio.h"
#include "research_fixture.h"

namespace zelto::research {
namespace {

using testing::Workspace;

// Only the source type, title, id and text are set. Fields such as file_id, block_id and voice
// keep their defaults, and the script expected further down shows them as empty backticks.
DesktopWorkspaceAudioInput input(std::string source_id, std::string text) {
  DesktopWorkspaceAudioInput in;
  in.source_type = "WORKSPACE_FILE";
  in.source_id = std::move(source_id);
  in.title = "A title";
  in.text = std::move(text);
  return in;
}

// The error_code form of the iterator gives an end iterator when the folder is missing, so the
// count is then 0 instead of a thrown exception.
std::size_t scripts(const Workspace& w) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(w.root / ".zelto" / "audio", ec)) n += e.is_regular_file();
  return n;
}

TEST(ResearchAudio, EnqueueOnceWithItsScript) {
  Workspace w;
  auto t = desktop_enqueue_workspace_audio(w.db, input("s1", "Read this.\nTwo lines."), "user");
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_TRUE(t->id.starts_with("waudio_"));
  EXPECT_EQ(t->status, "queued");
  EXPECT_EQ(t->duration_seconds, 0);
  EXPECT_FALSE(t->error);
  EXPECT_EQ(t->text_hash, hash_text("Read this.\nTwo lines."));
  EXPECT_EQ(t->audio_relative_path.value_or(""), ".zelto/audio/" + t->id + ".md");
  // The script is compared whole: the blank ids and voice stay as empty code spans, and a newline
  // follows the text although the input has none at its end.
  EXPECT_EQ(store::testing::read_file(w.root / *t->audio_relative_path),
            "# A title\n\n- source_type: `WORKSPACE_FILE`\n- source_id: `s1`\n- file_id: ``\n- block_id: ``\n"
            "- text_hash: `" +
                t->text_hash + "`\n- voice: ``\n\n## Transcript\n\nRead this.\nTwo lines.\n");
  // A different actor with the same source and text gets the first track back, so the actor is no
  // part of a track's identity.
  auto again = *desktop_enqueue_workspace_audio(w.db, input("s1", "Read this.\nTwo lines."), "extension");
  EXPECT_EQ(again.id, t->id);
  // The hash depends on the text alone; the source id is what sets these two tracks apart.
  auto other = *desktop_enqueue_workspace_audio(w.db, input("s2", "Read this.\nTwo lines."), "user");
  EXPECT_NE(other.id, t->id);
  EXPECT_EQ(other.text_hash, t->text_hash);
  EXPECT_EQ(scripts(w), 2u);
  EXPECT_EQ(store::testing::query_column(w.db,
                                         "SELECT actor || '|' || payload_json FROM workspace_activity_log WHERE "
                                         "event_kind = 'audio_enqueued' ORDER BY id")[0],
            R"(user|{"sourceId":"s1","sourceType":"WORKSPACE_FILE"})");
  // Three calls, two events: the repeated enqueue of s1 logs nothing.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_activity_log WHERE event_kind = 'audio_enqueued'"), 2);
}

TEST(ResearchAudio, RacingEnqueuesMakeOneTrackAndOneScript) {
  Workspace w;
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed. Growing the vector while they run would be a race.
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      auto t = desktop_enqueue_workspace_audio(w.db, input("same", "the same text"), "user");
      // A failure is stored in the slot as text, so it shows up in the comparison on the main
      // thread after the join.
      ids[static_cast<std::size_t>(i)] = t ? t->id : "error: " + t.error();
    });
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  // Eight equal errors would also pass the id comparison; counting the row and the script rules
  // that out.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_audio_tracks"), 1);
  EXPECT_EQ(scripts(w), 1u);
}

TEST(ResearchAudio, NoScriptFolderStillQueues) {
  Workspace w;
  // The workspace's own folder is a plain file: no script folder can be made.
  std::filesystem::remove_all(w.root / ".zelto");
  w.write(".zelto", "a file where the folder would go");
  auto t = desktop_enqueue_workspace_audio(w.db, input("s", "x"), "user");
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->status, "queued");
  // The track is queued all the same, with no path, so readers of a track must allow for a missing
  // script.
  EXPECT_FALSE(t->audio_relative_path);
  auto elsewhere = input("s", "x");
  // An unknown workspace id is kept on the track as given; it causes neither an error nor a
  // fallback to another workspace.
  elsewhere.workspace_id = "no-such-workspace";
  auto e = *desktop_enqueue_workspace_audio(w.db, elsewhere, "user");
  EXPECT_EQ(e.workspace_id, "no-such-workspace");
  EXPECT_FALSE(e.audio_relative_path);
}

TEST(ResearchAudio, ListUpdateAndLinks) {
  Workspace w;
  auto file = input("wfile 1/x", "a");
  file.file_id = "wfile 1/x";
  file.source_type = "DOSSIER";
  auto a = *desktop_enqueue_workspace_audio(w.db, file, "user");
  // An unencoded & or = would split the id into further query parameters.
  auto dossier = input("wdossier_1&x=1", "b");
  dossier.source_type = "DOSSIER";
  auto b = *desktop_enqueue_workspace_audio(w.db, dossier, "user");
  auto lower = input("wdossier_2", "c");
  lower.source_type = "dossier";
  auto c = *desktop_enqueue_workspace_audio(w.db, lower, "user");

  // This track has source type DOSSIER as well as a file id, and the file id wins: the link goes
  // to the reader.
  EXPECT_EQ(*desktop_open_workspace_audio_source(w.db, a.id),
            "/desktop/reader/wfile%201%2Fx?workspaceId=" + w.id);  // each component percent-encoded
  EXPECT_EQ(*desktop_open_workspace_audio_source(w.db, b.id),
            "/desktop/workspaces?tab=dossier&dossierId=wdossier_1%26x%3D1");
  // The source type is matched by exact case, so "dossier" gets the general audio page.
  EXPECT_EQ(*desktop_open_workspace_audio_source(w.db, c.id), "/desktop/audio");
  EXPECT_EQ(desktop_open_workspace_audio_source(w.db, "waudio_none").error(), "Query returned no rows");

  auto failed = *desktop_update_workspace_audio_track(w.db, a.id, std::string("failed"), std::string("no voice"));
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error.value_or(""), "no voice");
  // The two absent arguments act differently: no status keeps the old one, while no error clears
  // it. A caller who wants to keep the error must pass it again.
  auto kept = *desktop_update_workspace_audio_track(w.db, a.id, std::nullopt, std::nullopt);
  EXPECT_EQ(kept.status, "failed");
  EXPECT_FALSE(kept.error);
  EXPECT_EQ(desktop_update_workspace_audio_track(w.db, "waudio_none", std::nullopt, std::nullopt).error(),
            "Query returned no rows");

  // A filter that is blank after trimming means no filter, just like "all".
  for (const char* all : {"all", "", "   "})
    EXPECT_EQ(desktop_list_workspace_audio_tracks(w.db, std::nullopt, std::string(all), std::nullopt)->size(), 3u);
  EXPECT_EQ(desktop_list_workspace_audio_tracks(w.db, std::nullopt, std::string("queued"), std::nullopt)->size(), 2u);
  // Any other filter is compared as it stands: "ALL" and " queued" are taken as statuses that no
  // track has.
  EXPECT_TRUE(desktop_list_workspace_audio_tracks(w.db, std::nullopt, std::string("ALL"), std::nullopt)->empty());
  EXPECT_TRUE(desktop_list_workspace_audio_tracks(w.db, std::nullopt, std::string(" queued"), std::nullopt)->empty());
  // The last argument caps the count. Track a was enqueued first, so an order by creation would
  // have put c here.
  auto newest = *desktop_list_workspace_audio_tracks(w.db, std::nullopt, std::nullopt, 1);
  EXPECT_EQ(newest[0].id, a.id);  // the update made it the most recent
}

}  // namespace
}  // namespace zelto::research
