// The folder walk, the write check, front matter, text normalisation and the content hash, on
// real folders in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "workspace/folder.h"
#include "workspace/hash.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::ScratchDir;

// Builds small trees on disk and checks what the folder code makes of them, along with pure checks
// on strings. Walk results are turned into paths relative to the root, so that expectations do not
// depend on where the scratch folder lies. One walk runs in a forked child, because permission
// bits do not stop root; it sends its result back through a pipe as text.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Keeps the order of the walk, so comparing the result also checks that order.
std::vector<std::string> relative(const WalkResult& w, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : w.files) out.push_back(f.lexically_relative(root).string());
  return out;
}

TEST(WorkspaceHash, KnownValues) {
  // A fixed value pins the algorithm: a change to it would fail here even if hashes still differed
  // from each other.
  EXPECT_EQ(hash_file_content("abc"), "4aa3e4b34416e6c9");
  // Empty content still hashes its eight-byte length.
  EXPECT_EQ(hash_file_content(""), "bd60acb658c79e45");
  EXPECT_EQ(hash_file_content("").size(), 16u);
  EXPECT_NE(hash_file_content("abd"), hash_file_content("abc"));
  // Messages across a block boundary.
  EXPECT_NE(hash_file_content(std::string(8, 'a')), hash_file_content(std::string(9, 'a')));
}

TEST(WorkspaceWalk, OrderSkipsAndLinks) {
  ScratchDir dir;
  fs::path root = dir.path() / "ws";
  write(root / "a" / "b.md", "x");
  // Compared as whole strings, a-b.md would come before a/b.md, since a hyphen sorts below a
  // slash. The expected order goes by path component, where a is less than a-b.md.
  write(root / "a-b.md", "x");
  write(root / ".git" / "config", "x");
  write(root / ".zelto" / "state", "x");
  write(root / "node_modules" / "m.js", "x");
  // The skip list is case-sensitive, so this folder is walked, and its capital N sorts before the
  // lower-case names.
  write(root / "Node_Modules" / "kept.md", "x");
  write(root / "sub" / ".git", "a file named .git is skipped too");
  write(dir.path() / "outside" / "secret.md", "x");
  fs::create_directory_symlink(dir.path() / "outside", root / "linked");
  fs::create_symlink(dir.path() / "outside" / "secret.md", root / "link.md");
  // A FIFO with a Markdown name: the file type decides, not the extension.
  ASSERT_EQ(::mkfifo((root / "x.md").c_str(), 0600), 0);

  auto w = walk_workspace_dir(root);
  ASSERT_TRUE(w.has_value()) << w.error();
  // The .git, .zelto and node_modules entries are missing here and from the skipped list below:
  // they are passed over silently, while links and special files are reported.
  EXPECT_EQ(relative(*w, root), (std::vector<std::string>{"Node_Modules/kept.md", "a/b.md", "a-b.md"}));
  std::vector<std::string> skipped;
  for (const auto& s : w->skipped) skipped.push_back(s.relative_path + ": " + s.reason);
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped,
            (std::vector<std::string>{"link.md: symbolic link", "linked: symbolic link", "x.md: not a regular file"}));
}

// Root reads every folder whatever its mode, so the walk runs in a child that has given up the
// two capabilities that override permission bits.
bool drop_read_override() {
  // A pid of 0 means the calling thread. Version 3 of this interface splits the capability bits
  // over two 32-bit words, hence the array of two.
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &hdr, data) != 0) return false;
  // The word is cap / 32 and the bit cap % 32; both capabilities have numbers below 32, so they
  // sit in word 0. Starting from the sets just read leaves the other capabilities as they were.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &hdr, data) == 0;
}

TEST(WorkspaceWalk, UnreadableSubfolderIsReportedNotFatal) {
  ScratchDir dir;
  fs::path root = dir.path() / "ws";
  write(root / "ok.md", "x");
  write(root / "locked" / "hidden.md", "x");
  ::chmod((root / "locked").c_str(), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Capabilities are dropped in the child only, so the test process keeps its own. The child
  // leaves through _exit, which runs no destructors, so its copy of the scratch directory object
  // cleans up nothing.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // A failed expectation in the child would not reach the parent's test result, so every
    // outcome, errors included, becomes text for the parent to compare.
    std::string report;
    if (::geteuid() == 0 && !drop_read_override()) {
      report = "capset failed";
    } else {
      auto w = walk_workspace_dir(root);
      if (!w) {
        report = "error: " + w.error();
      } else {
        for (const auto& f : w->files) report += "file " + f.lexically_relative(root).string() + "\n";
        for (const auto& s : w->skipped) report += "skipped " + s.relative_path + "\n";
      }
    }
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[512];
  // The read returns 0 only when no write end is open any more, which is why the parent closes its
  // own copy before this loop.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  ::chmod((root / "locked").c_str(), 0700);
  // The locked folder is reported itself; the file inside is not mentioned, since its name cannot
  // be read.
  EXPECT_EQ(report, "file ok.md\nskipped locked\n");
}

// Unlike an unreadable subfolder, a root that cannot be opened fails the whole walk.
TEST(WorkspaceWalk, MissingRootFails) {
  ScratchDir dir;
  auto w = walk_workspace_dir(dir.path() / "nope");
  ASSERT_FALSE(w.has_value());
  EXPECT_NE(w.error().find("No such file or directory"), std::string::npos) << w.error();
}

TEST(WorkspaceWriteCheck, Answers) {
  ScratchDir dir;
  // A missing root is an ordinary answer, while a root that is a file is an error.
  EXPECT_EQ(check_workspace_writable(dir.path() / "nope").value(), "missing");
  write(dir.path() / "file", "x");
  auto file = check_workspace_writable(dir.path() / "file");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), "workspace root must be a directory");
  fs::create_directories(dir.path() / "ws");
  EXPECT_EQ(check_workspace_writable(dir.path() / "ws").value(), "available");
  // The check creates .zelto and leaves it there, but removes its probe file.
  EXPECT_TRUE(fs::is_directory(dir.path() / "ws" / ".zelto"));
  EXPECT_FALSE(fs::exists(dir.path() / "ws" / ".zelto" / ".write-check"));
}

TEST(WorkspaceWriteCheck, ProbeThatCannotBeWrittenIsNotWritable) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "ws" / ".zelto");
  // A folder in the probe's place makes the write fail whatever the user's rights.
  fs::create_directories(dir.path() / "ws" / ".zelto" / ".write-check");
  EXPECT_EQ(check_workspace_writable(dir.path() / "ws").value(), "notWritable");
}

// Writes "none" for absent front matter, which keeps it apart from a block that is present but
// empty, written as {}.
std::string fm_json(const ParsedFrontMatter& p) {
  return p.front_matter ? base::json::write(*p.front_matter) : std::string("none");
}

TEST(WorkspaceFrontMatter, Cases) {
  struct Case {
    std::string text, title, json, source_url, zelto_id;
  };
  // Rules behind the less obvious rows: the opening line must be exactly three dashes and a line
  // feed, so a CRLF opener means no block; an empty title still blocks the fallback to the
  // heading; source_url wins over sourceUrl; a value runs from the first colon, so URLs stay
  // whole; a line without a colon is ignored; the last of two equal keys wins; an empty first
  // heading gives no title, and later headings are not tried.
  const Case cases[] = {
      {"---\ntitle: \"Quoted\"\nzelto_id: zelto_1\n---\n# Heading\n", "Quoted",
       R"({"title":"Quoted","zelto_id":"zelto_1"})", "", "zelto_1"},
      {"---\r\ntitle: x\r\n---\r\n# From heading\n", "From heading", "none", "", ""},
      {"---\n---\n# H\n", "H", "none", "", ""},
      {"---\n\n---\n# H\n", "H", "{}", "", ""},
      {"---\ntitle: 'single'\n---\n", "single", R"({"title":"single"})", "", ""},
      {"---\ntitle:\n---\n# H\n", "", R"({"title":""})", "", ""},
      {"---\nsource_url: https://a.example/x?y=1:2\nsourceUrl: other\n---\n", "",
       R"({"sourceUrl":"other","source_url":"https://a.example/x?y=1:2"})", "https://a.example/x?y=1:2", ""},
      {"---\nTitle: capital\nzeltoId: z2\ntags: [a, b]\n  continued line\n---\n", "",
       R"({"Title":"capital","tags":"[a, b]","zeltoId":"z2"})", "", "z2"},
      {"# \n# Later\n", "", "none", "", ""},
      {"---\ntitle: a\ntitle: b\n---\n", "b", R"({"title":"b"})", "", ""},
      // A YAML end line of three dots closes the block as well; an ellipsis opening prose does not.
      {"---\ntitle: Dots\nzelto_id: d\n...\n# Body\n\n---\n", "Dots", R"({"title":"Dots","zelto_id":"d"})", "", "d"},
      {"---\ntitle: t\n...and more\n---\n", "t", R"({"title":"t"})", "", ""},
      {"---\ntitle: end\r\n...\r\n", "end", R"({"title":"end"})", "", ""},
      {"---\ntitle: last\n...", "last", R"({"title":"last"})", "", ""},
  };
  for (const auto& c : cases) {
    auto p = parse_front_matter(c.text);
    EXPECT_EQ(p.title.value_or(""), c.title) << c.text;
    EXPECT_EQ(fm_json(p), c.json) << c.text;
    EXPECT_EQ(p.source_url.value_or(""), c.source_url) << c.text;
    EXPECT_EQ(p.zelto_id.value_or(""), c.zelto_id) << c.text;
  }
  // The table reads absent and empty titles alike as "", so these two lines tell them apart.
  EXPECT_FALSE(parse_front_matter("# \n# Later\n").title.has_value());
  EXPECT_TRUE(parse_front_matter("---\ntitle:\n---\n# H\n").title.has_value());
}

TEST(WorkspaceText, Normalize) {
  // The explicit length keeps the embedded NUL, which would otherwise end the string, and leaves
  // out the last newline. The NUL turns into a space, lines are trimmed and blank ones dropped.
  EXPECT_EQ(normalize_extracted_text(std::string("  a\0b  \r\n\n\n   \n\tc\t\n", 18)), "a b\nc");
  EXPECT_EQ(normalize_extracted_text(""), "");
  EXPECT_EQ(normalize_extracted_text("\n\n"), "");
}

TEST(WorkspaceRoot, TextAndKey) {
  EXPECT_EQ(normalize_root_text("  /x/y/  "), "/x/y");
  // The lone slash stays, since removing it as a trailing slash would leave nothing.
  EXPECT_EQ(normalize_root_text("/"), "/");
  EXPECT_EQ(normalize_root_text("C:\\notes\\"), "C:\\notes\\");
  ScratchDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  // Symbolic links are resolved, so one folder reached by two paths has one key.
  EXPECT_EQ(canonical_root_key((dir.path() / "real").string() + "/"),
            canonical_root_key((dir.path() / "alias").string()));
  // A path that does not exist cannot be resolved on disk, but its dot component and trailing
  // slash still go.
  EXPECT_EQ(canonical_root_key("/no/such/./place/"), "/no/such/place");
}

}  // namespace
}  // namespace zelto::workspace
