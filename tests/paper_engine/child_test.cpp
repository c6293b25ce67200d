/*
 * Runs real shell children through run_child_with_progress and checks what comes back: output
 * lines, error text, replaced bytes and the effect of cancelling. Simple cases go through run_sh,
 * which makes its own cancel flag and holder. The cancel test owns both instead, because it runs
 * the child on a second thread and stops it from the first.
 */
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "paper_engine/child.h"
#include "test_util.h"

using namespace zelto::paper_engine;

namespace {

// Success carries no value and failure carries the message for the user. The cancel flag stays
// false here, so the child has to end by itself.
std::expected<void, std::string> run_sh(const std::string& script, std::vector<std::string>* lines = nullptr,
                                        const std::optional<std::string>& input = std::nullopt) {
  std::atomic<bool> cancel{false};
  ChildHolder holder;
  return run_child_with_progress(cancel, holder, {"sh", {"-c", script}}, input, [&](const std::string& l) {
    if (lines) lines->push_back(l);
  });
}

TEST(ChildRunner, LinesExitCodesAndErrorTexts) {
  std::vector<std::string> lines;
  // Both "\r\n" and "\n" end a line and neither is passed on. Text on standard error does not make
  // a run fail when the exit code is 0.
  ASSERT_TRUE(run_sh("printf 'P 1 2\\r\\nD\\n'; printf 'warn\\n' >&2", &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"P 1 2", "D"}));
  // The blank lines after the message are passed over, so the user sees "error: a" and not an
  // empty text.
  EXPECT_EQ(run_sh("printf 'error: a\\n\\n  \\n' >&2; exit 2").error(), "error: a");
  // With nothing on standard error, the message falls back to the program's name.
  EXPECT_EQ(run_sh("exit 2").error(), "sh 意外退出");
  EXPECT_EQ(run_sh("exit 0").has_value(), true);
  std::atomic<bool> cancel{false};
  ChildHolder holder;
  auto missing = run_child_with_progress(cancel, holder, {"/nonexistent/worker", {}}, std::nullopt, [](auto&) {});
  EXPECT_EQ(missing.error(), "无法启动 /nonexistent/worker：No such file or directory");
}

TEST(ChildRunner, InvalidUtf8IsReplacedAndReadingGoesOn) {
  std::vector<std::string> lines;
  // Octal 377 is the byte 0xFF, which never occurs in UTF-8. It becomes U+FFFD, and the following
  // line must still arrive.
  ASSERT_TRUE(run_sh("printf 'a\\377b\\nP 3 4\\n'", &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"a\uFFFDb", "P 3 4"}));
}

TEST(ChildRunner, ALargeStandardErrorDoesNotBlockTheChild) {
  // 1 MiB on standard error before any output line.
  std::vector<std::string> lines;
  // A pipe holds far less than 1 MiB, so the child would hang before its echo if standard error
  // were not drained while it runs.
  ASSERT_TRUE(run_sh("head -c 1048576 /dev/zero | tr '\\0' 'x' >&2; echo done", &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"done"}));
  std::vector<std::string> echoed;
  // cat ends when its input closes, so this also shows that the runner closes the pipe after
  // writing.
  ASSERT_TRUE(run_sh("cat", &echoed, std::string("one\ntwo\n")));
  EXPECT_EQ(echoed, (std::vector<std::string>{"one", "two"}));
}

TEST(ChildRunner, CancelKillsTheWholeProcessGroup) {
  std::atomic<bool> cancel{false};
  ChildHolder holder;
  auto dir = paper_test::scratch("child-cancel");
  auto marker = dir / "grandchild.pid";
  std::expected<void, std::string> result;
  std::thread runner([&] {
    // The grandchild keeps the output pipe open; only a group kill ends it.
    result =
        run_child_with_progress(cancel, holder, {"sh", {"-c", "sleep 60 & echo $! > " + marker.string() + "; wait"}},
                                std::nullopt, [](auto&) {});
  });
  // Waits up to 2 s for the shell to start its background sleep.
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The shell creates the marker file before echo fills it, so a short pause gives the pid time to
  // be written.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  // The flag goes up before the kill, so the runner can tell a cancelled child from one that died
  // by itself.
  cancel = true;
  kill_held_child(holder);
  runner.join();
  // Far below the 60 s sleep, so the runner cannot have waited for the grandchild to finish
  // normally.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "已取消");
  // An emptied holder keeps a later kill from hitting a process that has reused the pid.
  EXPECT_FALSE(holder.pid.has_value());
  pid_t grandchild = std::stoi(paper_test::slurp(marker));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Gone, or a zombie waiting for whoever inherited it.
  std::string stat = paper_test::slurp("/proc/" + std::to_string(grandchild) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
  std::filesystem::remove_all(dir);
}

TEST(ChildRunner, ProgressLines) {
  struct Case {
    const char* line;
    bool progress;
  };
  // A progress line needs exactly two numbers with single spaces and nothing after them; a leading
  // plus sign is accepted.
  const Case cases[] = {{"P 3 10", true},   {"P  3 10", false}, {"P 3", false}, {"P +3 10", true},
                        {"P 3 10 ", false}, {"P ", false},      {"D", false},   {"P 1 2 3", false}};
  for (const auto& c : cases) {
    auto p = parse_worker_progress_line(c.line);
    EXPECT_EQ(p.has_value(), c.progress) << c.line;
    if (p) {
      EXPECT_EQ(*p, (std::pair<uint64_t, uint64_t>{3, 10}));
    }
  }
}

}  // namespace

namespace {

TEST(ChildRunner, AChildThatIgnoresItsInputDoesNotHurtUs) {
  std::atomic<bool> cancel{false};
  ChildHolder holder;
  // 4 MiB is more than a pipe holds, so writing runs into a pipe whose reader has gone. That must
  // neither end this process with SIGPIPE nor turn the child's exit code 0 into a failure.
  std::string big(4 * 1024 * 1024, 'x');
  auto r = run_child_with_progress(cancel, holder, {"sh", {"-c", "exit 0"}}, big, [](auto&) {});
  EXPECT_TRUE(r);
}

}  // namespace
