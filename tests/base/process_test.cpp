// Child processes: exit codes, both pipes drained, invalid UTF-8, cancel of the whole group.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/random.h"

namespace fs = std::filesystem;

namespace {

// The script is handed over as the single argument after `-c`, so the shell interprets it. Tests
// that need a folder or variables change the returned options before spawning.
base::ProcessOptions sh(std::string script) { return {{"sh", "-c", std::move(script)}}; }

TEST(Process, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    int code;
    int signal;
  };
  // `$$` is the shell's own process id, so the third script ends itself by a signal. Such an end
  // is reported as code -1 plus the signal number, while a normal exit has signal 0.
  const Case cases[] = {{"exit 0", 0, 0}, {"exit 3", 3, 0}, {"kill -TERM $$", -1, SIGTERM}};
  for (const Case& c : cases) {
    auto r = base::run_process(sh(c.script));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status.code, c.code) << c.script;
    EXPECT_EQ(r->status.signal, c.signal) << c.script;
  }
}

TEST(Process, StartFailuresAreErrors) {
  auto missing = base::Process::spawn({{"no-such-program-here"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "program not found: no-such-program-here");
  base::ProcessOptions o = sh("true");
  o.cwd = "/nonexistent/folder";
  EXPECT_FALSE(base::Process::spawn(o));
  // Empty options name no program at all, and that too must come back as an error.
  EXPECT_FALSE(base::Process::spawn({}));
}

TEST(Process, DrainsBothPipesConcurrently) {
  // Far more than a pipe buffer on each stream, interleaved: a reader that drains one pipe at a
  // time would deadlock here.
  auto p = base::Process::spawn(
      sh("i=0; while [ $i -lt 20000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done; printf tail"));
  ASSERT_TRUE(p) << p.error();
  std::vector<std::string> out, err;
  auto r =
      p->read_lines([&](std::string_view l) { out.emplace_back(l); }, [&](std::string_view l) { err.emplace_back(l); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(p->wait().success());
  // 20000 echoed lines plus the unterminated "tail" make 20001; standard error gets the 20000
  // numbered lines only.
  ASSERT_EQ(out.size(), 20001u);
  ASSERT_EQ(err.size(), 20000u);
  EXPECT_EQ(out.front(), "out0");
  EXPECT_EQ(out[19999], "out19999");
  EXPECT_EQ(out.back(), "tail");  // last line without a line end
  EXPECT_EQ(err.back(), "err19999");
}

TEST(Process, InvalidUtf8IsReplacedAndReadingGoesOn) {
  // The doubled backslashes leave octal escapes for the shell's printf. \377 is the byte FF, which
  // UTF-8 never uses, and \303 starts a two-byte character that the line end cuts off. The \r\n
  // must vanish as one line end.
  auto p = base::Process::spawn(sh("printf 'a\\377b\\r\\nafter\\n'; printf 'e\\303\\n' >&2"));
  ASSERT_TRUE(p);
  std::vector<std::string> out, err;
  ASSERT_TRUE(p->read_lines([&](std::string_view l) { out.emplace_back(l); },
                            [&](std::string_view l) { err.emplace_back(l); }));
  p->wait();
  // EF BF BD is U+FFFD, the replacement character. The literal is split because a "b" straight
  // after \xBD would be read as another hex digit.
  EXPECT_EQ(out, (std::vector<std::string>{"a\xEF\xBF\xBD"
                                           "b",
                                           "after"}));
  EXPECT_EQ(err, (std::vector<std::string>{"e\xEF\xBF\xBD"}));
}

TEST(Process, StdinCwdAndEnvironment) {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  fs::path dir = fs::path(t ? t : "/tmp") / ("base-proc-" + base::random_hex(4));
  fs::create_directories(dir);
  // cat returns only at the end of its input, so pwd and echo run only if the parent closes the
  // child's stdin. `${HOME-unset}` prints "unset" only when HOME is absent, not when it is empty.
  base::ProcessOptions o = sh("cat; pwd; echo \"$ZELTO_X|${HOME-unset}\"");
  o.cwd = dir;
  o.env_set = {{"ZELTO_X", "a b;$(rm -rf /)"}};
  o.env_unset = {"HOME"};
  auto r = base::run_process(o, "from stdin\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "from stdin\n" + fs::canonical(dir).string() + "\na b;$(rm -rf /)|unset\n");
  // Arguments are passed as they are, never through a shell.
  auto echo = base::run_process({{"printf", "%s|", "a b", "$HOME", "*"}});
  ASSERT_TRUE(echo);
  // printf repeats its format for each argument, so three bars prove that three arguments arrived,
  // with the space, the dollar sign and the star untouched.
  EXPECT_EQ(echo->out, "a b|$HOME|*|");
  fs::remove_all(dir);
}

TEST(Process, CancelKillsTheWholeGroup) {
  // The shell starts a grandchild that would keep the pipes open for a minute.
  auto p = base::Process::spawn(sh("sleep 60 & echo started; wait"));
  ASSERT_TRUE(p);
  std::atomic<bool> cancel{false};
  std::vector<std::string> out;
  auto start = std::chrono::steady_clock::now();
  auto r = p->read_lines(
      [&](std::string_view l) {
        out.emplace_back(l);
        // Raising the flag inside the line callback times the cancel: the shell starts its sleep
        // before it prints, so the grandchild already exists.
        cancel = true;
      },
      {}, &cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  auto st = p->wait();
  EXPECT_EQ(st.signal, SIGKILL);
  // Reading ends only when every holder of the pipes is gone, the grandchild included.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  p->cancel();  // after reaping: a no-op
}

TEST(Process, CancelFromAnotherThreadAndTimeout) {
  auto p = base::Process::spawn(sh("sleep 60"));
  ASSERT_TRUE(p);
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p->cancel();
  });
  // A direct cancel() closes the pipes by killing the child, so reading ends as a success; the
  // flag in the test above gives the error "cancelled" instead.
  EXPECT_TRUE(p->read_lines({}, {}));
  killer.join();
  EXPECT_EQ(p->wait().signal, SIGKILL);

  auto timed = base::run_process(sh("sleep 60"), {}, nullptr, std::chrono::milliseconds(200));
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error(), "timed out");
}

TEST(Process, ChildThatStopsReadingStdinDoesNotKillUs) {
  // One MiB is more than a pipe holds by default on Linux, so the parent is still writing when the
  // child exits. An unhandled SIGPIPE would end the test program here.
  std::string big(1 << 20, 'x');
  auto r = base::run_process(sh("exit 0"), big);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->status.success());
}

TEST(Process, FindProgramNeedsTheExecutableBit) {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  fs::path dir = fs::path(t ? t : "/tmp") / ("base-path-" + base::random_hex(4));
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  ASSERT_TRUE(base::write_file(dir / "a" / "tool", "#!/bin/sh\n"));
  ASSERT_TRUE(base::write_file(dir / "b" / "tool", "#!/bin/sh\n"));
  ::chmod((dir / "b" / "tool").c_str(), 0755);
  // The search has to pass a file without the execute bit in "a" and the empty entry between the
  // two colons before it reaches "b".
  std::string path = (dir / "a").string() + "::" + (dir / "b").string();
  EXPECT_EQ(base::find_program("tool", path), dir / "b" / "tool");
  EXPECT_EQ(base::find_program("missing", path), std::nullopt);
  // A name with a slash is taken as a path, so the empty search list does not matter.
  EXPECT_EQ(base::find_program((dir / "b" / "tool").string(), ""), dir / "b" / "tool");
  EXPECT_EQ(base::find_program("a", dir.string()), std::nullopt);  // a folder is no program
  EXPECT_TRUE(base::find_program("sh"));

  // A PATH given to the child is where its bare program name is looked up.
  ASSERT_TRUE(base::write_file(dir / "b" / "hello-tool", "#!/bin/sh\necho from-tool\n"));
  ::chmod((dir / "b" / "hello-tool").c_str(), 0755);
  base::ProcessOptions o{{"hello-tool"}};
  o.env_set = {{"PATH", (dir / "b").string() + ":/usr/bin:/bin"}};
  auto r = base::run_process(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "from-tool\n");
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(Process, ChildGetsNoInheritedDescriptors) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  // The descriptor number is put into the script, and /proc/self is resolved in the child, so this
  // checks the child's own table for the same number.
  auto r =
      base::run_process({{"sh", "-c", "if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo leaked; fi"}});
  ::close(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "");
}

}  // namespace
