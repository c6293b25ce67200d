/*
 * Checks the small pieces the exports are built from: file name slugs, time stamps, one-line text,
 * note file stems, the JSON of results, and writing a file. Text rules are checked as input and
 * exact output, including non-ASCII and invalid bytes. The tests share no state except the
 * process's time zone and clock, which the time stamp test sets for its own duration.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/time.h"
#include "export/helpers.h"
#include "export_test_support.h"

namespace zelto::exporting {
namespace {

TEST(Slug, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Hello, World!", "hello-world"},
      {"  深度 学习 2024  ", "深度-学习-2024"},
      {"?!... ---", ""},
      {"Reading Notes", "reading-notes"},
      {"ÄÖÜ über", "ber"},  // other scripts and letters are separators
      {"a\tb\nc", "a-b-c"},
      {"龥龦", "龥"},  // U+9FA5 is the last kept character, U+9FA6 is not
      {std::string("x\xff"
                   "y"),
       "x-y"},  // an invalid byte is one more separator
  };
  for (const auto& c : cases) EXPECT_EQ(slugify_file_name(c.in), c.out) << c.in;

  // Each of these characters takes three bytes in UTF-8, so the 48 kept are 144 bytes: a limit
  // counted in bytes would fail here.
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "学";
  std::string expected;
  for (int i = 0; i < 48; ++i) expected += "学";
  EXPECT_EQ(slugify_file_name(long_title), expected);
  // The cut counts characters and keeps a dash that ends up last.
  EXPECT_EQ(slugify_file_name(std::string(47, 'a') + " b"), std::string(47, 'a') + "-");
}

TEST(Timestamp, FifteenCharactersInUtc) {
  using namespace std::chrono;
  // The 999 milliseconds show that the seconds are cut, not rounded: the stamp ends in 03, not 04.
  base::ScopedTestClock clock(base::SystemTime(sys_days{2024y / 3 / 9} + 7h + 5min + 3s + 999ms));
  ::setenv("TZ", "Asia/Shanghai", 1);
  // Shanghai is eight hours ahead, so a stamp in local time would read 150503.
  EXPECT_EQ(export_timestamp(), "20240309-070503");
  ::unsetenv("TZ");
}

TEST(SingleLine, Table) {
  // A run of mixed white space becomes one space, and the ideographic space U+3000 counts as white
  // space too.
  EXPECT_EQ(single_line_text("Deep\n\tLearning\r\n  for\u3000all"), "Deep Learning for all");
  EXPECT_EQ(single_line_text(" \t\n "), "");
  EXPECT_EQ(single_line_text("one"), "one");
}

TEST(SafeStem, IdsStayInsideTheirFolder) {
  EXPECT_EQ(safe_note_file_stem("01J0ABCDEF"), "01J0ABCDEF");
  // Only the leading dot and the slash are replaced; the second dot stays. The stem can then no
  // longer climb to a parent folder, and the empty id below still gets a usable name.
  EXPECT_EQ(safe_note_file_stem("../x"), "_._x");
  EXPECT_EQ(safe_note_file_stem(".."), "_.");
  EXPECT_EQ(safe_note_file_stem("."), "_");
  EXPECT_EQ(safe_note_file_stem(""), "_");
  EXPECT_EQ(safe_note_file_stem("a\\b\nc"), "a_b_c");
}

// The two absent optionals are written differently: a missing file id drops its key, while a
// missing detail keeps the key with null.
TEST(ResultForms, FileIdLeftOutAndDetailNull) {
  NoteExportResult r{true, "m", "/p", "markdown-files", "Markdown 文件", std::nullopt};
  EXPECT_EQ(note_export_result_to_json(r),
            R"({"ok":true,"message":"m","path":"/p","target":"markdown-files","targetLabel":"Markdown 文件"})");
  r.file_id = "f1";
  EXPECT_EQ(
      note_export_result_to_json(r),
      R"({"ok":true,"message":"m","path":"/p","target":"markdown-files","targetLabel":"Markdown 文件","fileId":"f1"})");
  NoteTargetHealthResult h{false, "no", "joplin", false, "2026-01-01T00:00:00Z", std::nullopt};
  EXPECT_EQ(
      note_target_health_result_to_json(h),
      R"({"ok":false,"message":"no","target":"joplin","reachable":false,"checkedAt":"2026-01-01T00:00:00Z","detail":null})");
}

TEST(WriteExportFile, WholeFileAndBareSystemError) {
  auto dir = std::filesystem::temp_directory_path() / ("export-write-" + base::random_hex(6));
  std::filesystem::create_directories(dir);
  auto f = dir / "a.md";
  ASSERT_TRUE(write_export_file(f, "a much longer first text"));
  // The second text is shorter, so any rest of the first one would show, and its "\r\n" must not
  // be translated.
  ASSERT_TRUE(write_export_file(f, "short\r\n"));
  EXPECT_EQ(test::slurp(f), "short\r\n");
  // The writer does not create the missing folder. Its error is the system's text alone, with no
  // path or prefix.
  auto missing = write_export_file(dir / "no" / "a.md", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelto::exporting
