// zelto_invoke and zelto_desktop as real processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the built programs as child processes and checks exit code, stdout and stderr exactly as a
// caller would see them. run() forks and execs with a given argument vector, drains both pipes and
// returns an Outcome; the tests then compare its three fields. The tests are compiled per binary,
// depending on which program path is defined. Code -1 in an Outcome means the child did not exit
// normally.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads until every write end of the pipe is closed, then closes fd, so the caller must not use it
// again.
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

// Runs a program with an argument vector and extra environment entries; no shell.
Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    // The pointers refer to strings owned by the caller, which stay valid in the forked child
    // until exec replaces it. The same holds for env, as putenv keeps the pointer and makes no
    // copy. The vector has to end with a null pointer for execv.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome r;
  // Both pipes are drained at the same time. Read one after the other, a child that filled the
  // stderr pipe would block while the parent still waited for the end of stdout.
  std::thread t([&] { r.err = drain(err[0]); });
  r.out = drain(out[0]);
  t.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// One source for both programs' tests; each binary gets the path of its program.
#ifdef ZELTO_INVOKE_PATH
const std::string kInvoke = ZELTO_INVOKE_PATH;

TEST(ZeltoInvoke, AnswersTheAppVersion) {
  Outcome r = run(kInvoke, {"desktop_get_app_version", "{}"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "\"1.0.3\"\n");
  EXPECT_EQ(r.err, "");
}

// The window's check refuses a name outside the permission table before the dispatcher sees it,
// so an unknown name gets the shell's refusal naming the command.
TEST(ZeltoInvoke, UnknownCommandIsRefusedByTheShellNamingIt) {
  // The last two differ from a real command only by a trailing space and a capital letter, so
  // names have to match exactly, without trimming or case folding.
  for (const char* name : {"no_such_command", "desktop_get_app_version ", "Desktop_get_app_version"}) {
    Outcome r = run(kInvoke, {name, "{}"});
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  }
}

TEST(ZeltoInvoke, NearMissNamesOpenNoStore) {
  const char* tmp = std::getenv("ZELTO_TEST_TMP");
  const std::filesystem::path scratch = std::filesystem::path(tmp ? tmp : "/tmp") / "app" / "near-miss-data";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  // All three variables point at the same empty folder, so a store opened below any of them would
  // leave something there for the is_empty check at the end.
  const std::vector<std::string> env = {"HOME=" + scratch.string(), "XDG_DATA_HOME=" + scratch.string(),
                                        "APPDATA=" + scratch.string()};
  for (const char* name : {"list_annotation", "List_annotations", "list_annotations ", "list_local_papers_"}) {
    Outcome r = run(kInvoke, {name, "{}"}, env);
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_EQ(r.out, "");
    // The name must appear untrimmed: for the variant with a trailing space, the text searched for
    // ends in two spaces.
    EXPECT_NE(r.err.find(std::string("Command ") + name + " "), std::string::npos) << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

TEST(ZeltoInvoke, AWindowWithoutGrantsIsRefusedBeforeTheDispatcher) {
  Outcome r = run(kInvoke, {"desktop_get_app_version", "{}", "--window", "not-a-window"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("desktop_get_app_version"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not allowed"), std::string::npos) << r.err;
}

TEST(ZeltoInvoke, RejectionTextGoesToStderrUnchanged) {
  Outcome r = run(kInvoke, {"list_local_papers", R"({"limit":-1})"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // Compared as a whole, so a prefix or any extra log line on stderr would fail; only the line end
  // is added to the rejection text.
  EXPECT_EQ(r.err, "invalid args `limit` for command `list_local_papers`: invalid value: integer `-1`, expected u64\n");
}

TEST(ZeltoInvoke, PickersAnswerFromTheEnvironmentOrCancel) {
  // run() adds to the inherited environment and clears nothing, so this case needs
  // ZELTO_INVOKE_PICK to be unset in the test's own environment. A cancelled pick is still a
  // success with the answer null.
  Outcome cancelled = run(kInvoke, {"desktop_pick_workspace_directory"});
  EXPECT_EQ(cancelled.code, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, "null\n");
  Outcome picked = run(kInvoke, {"desktop_paper_engine_pick_pdf"}, {"ZELTO_INVOKE_PICK=/tmp/a.pdf"});
  EXPECT_EQ(picked.code, 0) << picked.err;
  // The key is part of the comparison, so the same path has to give the same key in each run.
  EXPECT_EQ(picked.out, "{\"key\":\"lpdf_0678bc69459b859f\",\"path\":\"/tmp/a.pdf\"}\n");
}

TEST(ZeltoInvoke, WaitingForAnEventThatNeverComesTimesOut) {
  Outcome r =
      run(kInvoke, {"desktop_get_app_version", "{}", "--events", "--wait", "paper-engine-done", "--timeout", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "\"1.0.3\"\n");
  EXPECT_NE(r.err.find("paper-engine-done"), std::string::npos) << r.err;
}

TEST(ZeltoInvoke, BadCommandLineIsAUsageError) {
  // No command, an option without its value, and an unknown option. Code 2 sets these apart from
  // refused, rejected or timed-out calls, which end with 1.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"x", "{}", "--wait"}, {"x", "--bogus"}}) {
    Outcome r = run(kInvoke, args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: zelto_invoke"), std::string::npos) << r.err;
  }
}

#endif

#ifdef ZELTO_DESKTOP_PATH
const std::string kDesktop = ZELTO_DESKTOP_PATH;

TEST(ZeltoDesktop, WorkerSwitchWithoutSubCommandExitsOneWithTheUsage) {
  // Started directly, with no virtual display. The program has to end by itself, because run()
  // waits for both pipes to close.
  Outcome r = run(kDesktop, {"--paper-engine-worker"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--paper-engine-worker parse"), std::string::npos) << r.err;
}

#endif

}  // namespace
