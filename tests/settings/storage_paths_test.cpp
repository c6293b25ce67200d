/*
 * Checks the storage scan and the commands that open, delete and cache files, using real files and
 * links in a folder made for the test. The storage cases compare measured sizes and stored paths
 * with files of known length. The path cases start from the cache folder in the loaded state or
 * from the home folder, and a small script takes the place of the file manager, so that what would
 * be opened can be read back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/base64.h"
#include "settings/paths.h"
#include "settings/storage.h"
#include "settings_test_support.h"

namespace zelto::settings {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

class Storage : public test::DataFolderTest {};

TEST_F(Storage, FolderSizesFollowLinksOnceAndSkipDanglingOnes) {
  fs::path d = root_ / "walk";
  spit(d / "a.bin", std::string(100, 'a'));
  spit(d / "sub" / "b.bin", std::string(20, 'b'));
  spit(root_ / "outside.bin", std::string(7, 'c'));
  fs::create_symlink(root_ / "outside.bin", d / "link.bin");
  fs::create_symlink(root_ / "gone.bin", d / "dangling.bin");
  fs::create_directory_symlink(d, d / "sub" / "back-to-top");  // a cycle
  // The sum is 100 + 20 + 7: a link to a file counts with the length of its target, and the
  // dangling link adds nothing. The link back to the top must not be walked again, or the first
  // files would be counted twice.
  EXPECT_EQ(folder_size_bytes(d), 127u);
  EXPECT_EQ(folder_size_bytes(d / "a.bin"), 100u);
  EXPECT_EQ(folder_size_bytes(root_ / "missing"), 0u);
}

TEST_F(Storage, ScanCommandStoresExpandedPathsAndLeavesTheExportFolderAlone) {
  // The "~" stands for the HOME folder that the fixture set, and the stored paths are the expanded
  // ones. The scan makes the database and the cache folder but only looks at the export folder,
  // which stays absent.
  auto s = desktop_scan_storage("~/lib/k.sqlite", "~/cache", "~/exports-not-made");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->db_path, (root_ / "home" / "lib" / "k.sqlite").string());
  EXPECT_TRUE(fs::exists(root_ / "home" / "lib" / "k.sqlite"));
  EXPECT_TRUE(fs::is_directory(root_ / "home" / "cache"));
  EXPECT_FALSE(fs::exists(root_ / "home" / "exports-not-made"));
  ASSERT_EQ(s->buckets.size(), 3u);
  EXPECT_EQ(s->buckets[0].id, "database");
  EXPECT_EQ(s->buckets[2].accent_class_name, "from-emerald-300/90 to-lime-300/70");
  EXPECT_EQ(s->used_bytes, s->buckets[0].bytes + s->buckets[1].bytes + s->buckets[2].bytes);
  auto stored = load_shell_state();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->storage.cache_path, (root_ / "home" / "cache").string());

  // A cache path that names a file cannot be made a folder: the command fails, the stored
  // paths stay as they were.
  spit(root_ / "a-file", "x");
  auto failed = desktop_scan_storage("~/lib/k.sqlite", (root_ / "a-file").string(), "~/e");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("a-file"), std::string::npos) << failed.error();
  auto kept = load_shell_state();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->storage.cache_path, (root_ / "home" / "cache").string());
}

TEST_F(Storage, TheBudgetNeverGoesBelowZero) {
  auto s = load_shell_state();
  ASSERT_TRUE(s);
  fs::path cache = s->storage.cache_path;
  // A sparse file: its length counts, not the blocks it takes.
  for (std::uint64_t extra : {std::uint64_t{0}, std::uint64_t{1}}) {
    std::uint64_t db = s->storage.buckets[0].bytes;
    // The file fills what the database leaves of the budget. With extra 0 the use equals the
    // budget and nothing is left; with extra 1 it is one byte over, where a plain unsigned
    // subtraction would wrap to a huge number instead of giving 0.
    std::uint64_t want = kStorageBudgetBytes - db + extra;
    fs::path big = cache / "big.bin";
    // Resizing needs a file that exists, so an empty one is made first.
    spit(big, "");
    fs::resize_file(big, want);
    auto again = load_shell_state();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->storage.used_bytes, kStorageBudgetBytes + extra);
    EXPECT_EQ(again->storage.available_bytes, 0u);
    fs::remove(big);
  }
}

class Paths : public test::DataFolderTest {
 protected:
  // The base set-up runs first because it chooses root_, where the script and its output go. The
  // script ends with the code in FM_EXIT, or 0 when that is unset, so a case can make the file
  // manager fail.
  void SetUp() override {
    DataFolderTest::SetUp();
    // A stand-in file manager that writes down the folder it was given.
    fs::path script = root_ / "fm.sh";
    spit(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"$FM_OUT\"\nexit \"${FM_EXIT:-0}\"\n");
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("ZELTO_FILE_MANAGER", script.c_str(), 1);
    ::setenv("FM_OUT", (root_ / "fm.out").c_str(), 1);
    ::unsetenv("FM_EXIT");
  }
  // Environment variables belong to the whole process and would otherwise reach later tests.
  void TearDown() override {
    ::unsetenv("ZELTO_FILE_MANAGER");
    ::unsetenv("FM_OUT");
    ::unsetenv("FM_EXIT");
    DataFolderTest::TearDown();
  }
  std::string opened() const { return slurp(root_ / "fm.out"); }
};

TEST_F(Paths, OpenShowsFoldersAndRevealsFilesWithoutRunningThem) {
  fs::path folder = root_ / "home" / "docs";
  spit(folder / "run-me.sh", "#!/bin/sh\ntouch should-not-exist\n");
  auto a = desktop_open_path("~/docs");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->message, "已打开缓存目录。");
  EXPECT_EQ(opened(), folder.string());
  auto b = desktop_open_path((folder / "run-me.sh").string());
  ASSERT_TRUE(b) << b.error();
  // For a file the manager is given the parent folder, not the file, so a script is shown and not
  // started.
  EXPECT_EQ(opened(), folder.string());  // the folder that holds it
  EXPECT_EQ(desktop_open_path("~/none").error(), "目标路径不存在。");
  ::setenv("FM_EXIT", "3", 1);
  // A non-zero exit code of the file manager counts as a failure to open, just as a missing
  // program does below.
  EXPECT_EQ(desktop_open_path("~/docs").error(), "当前路径暂时无法打开。");
  ::setenv("ZELTO_FILE_MANAGER", (root_ / "no-such-program").c_str(), 1);
  EXPECT_FALSE(desktop_open_path("~/docs"));

  // The workspace variant takes the path as it is: "~" is a name like any other.
  EXPECT_EQ(desktop_open_workspace_path("~").error(), "path does not exist");
}

TEST_F(Paths, DeleteRemovesOnlyInsideTheCacheAndExportFolders) {
  auto s = load_shell_state();
  ASSERT_TRUE(s);
  fs::path cache = s->storage.cache_path;
  spit(cache / "one.pdf", "1");
  spit(cache / "folder" / "two.pdf", "2");
  spit(root_ / "home" / "precious.txt", "keep");
  fs::create_symlink(root_ / "home", cache / "link-to-home");

  auto none = desktop_delete_paths({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message, "已清理 0 个缓存文件。");
  // Outside the two folders: refused before anything is removed.
  for (std::string outside : {(root_ / "home" / "precious.txt").string(), (cache / ".." / "..").string(),
                              (cache / "link-to-home" / "precious.txt").string(), cache.string()}) {
    // A valid path comes first in the list, so its survival shows that the whole list is judged
    // before anything is removed. The refused ones are a file elsewhere, a way out through "..", a
    // way out through a link, and the cache folder itself.
    auto refused = desktop_delete_paths({(cache / "one.pdf").string(), outside});
    ASSERT_FALSE(refused) << outside;
    EXPECT_TRUE(fs::exists(cache / "one.pdf"));
  }
  EXPECT_TRUE(fs::exists(root_ / "home" / "precious.txt"));
  auto done = desktop_delete_paths({(cache / "missing.pdf").string(), (cache / "one.pdf").string(),
                                    (cache / "folder").string(), (cache / "link-to-home").string()});
  ASSERT_TRUE(done) << done.error();
  // Four paths were given and three are counted: the missing one is passed over without an error,
  // and a folder counts once whatever it holds.
  EXPECT_EQ(done->message, "已清理 3 个缓存文件。");
  EXPECT_FALSE(fs::exists(cache / "folder"));
  EXPECT_FALSE(fs::is_symlink(cache / "link-to-home"));
  EXPECT_TRUE(fs::exists(root_ / "home" / "precious.txt"));  // the link went, not its target
}

TEST_F(Paths, AudioGoesIntoTheStoredCacheWhateverFolderIsNamed) {
  auto s = load_shell_state();
  ASSERT_TRUE(s);
  fs::path audio = fs::path(s->storage.cache_path) / "audio";
  std::string clip = "ID3\x01\x02 clip";
  auto r = desktop_cache_audio_asset((root_ / "elsewhere").string(), "  track_1 中文 x", base::base64_encode(clip),
                                     "audio/mpeg");
  ASSERT_TRUE(r) << r.error();
  // The outer spaces are gone, and the space, the two Chinese characters and the second space
  // become one dash apiece, hence four. The replacement goes by character, not by byte.
  EXPECT_EQ(r->path, (audio / "track_1----x.mp3").string());
  EXPECT_EQ(r->bytes, clip.size());
  EXPECT_EQ(slurp(r->path), clip);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));

  struct Case {
    const char* id;
    const char* stem;
  } stems[] = {{"中文", "audio-track"}, {"-a b-", "a-b"}, {"under_score", "under_score"}, {"---", "audio-track"}};
  // Dashes at the ends are stripped, and a name with nothing left gets the fallback "audio-track".
  for (const auto& c : stems) EXPECT_EQ(audio_stem(c.id), c.stem) << c.id;
  EXPECT_EQ(audio_extension("audio/x-wav"), "wav");
  EXPECT_EQ(audio_extension("audio/ogg"), "ogg");
  EXPECT_EQ(audio_extension("Audio/MPEG"), "bin");
  // The payload must be bare, complete base64: a data: prefix is refused, and so are three
  // characters without padding. No file may be left by either attempt.
  EXPECT_FALSE(desktop_cache_audio_asset("", "t", "data:audio/mpeg;base64,AAAA", "audio/mpeg"));
  EXPECT_FALSE(desktop_cache_audio_asset("", "t", "AAA", "audio/mpeg"));
  EXPECT_FALSE(fs::exists(audio / "t.mp3"));
}

}  // namespace
}  // namespace zelto::settings
