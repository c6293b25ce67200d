/*
 * Checks the start-up steps of the desktop program in-process: the choice between application and
 * worker role, work run on a thread with a large stack, the loopback HTTP bridge, and setup_app
 * with the command shim. The bridge tests talk to a real listener through raw sockets, while the
 * setup tests pass in a TestHost and a TestRuntime and then look at the returned failure, the
 * bridge state and the recorded periodic tasks. Environment variables carry the bridge port and
 * the data folder, and they belong to the whole process, so they must be set before the call that
 * reads them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/services/extension_bridge.h"
#include "app/startup.h"
#include "search/index.h"
#include "store/db.h"
#include "store/rag/rebuild.h"
#include "test_support.h"

namespace zelto::app {
namespace {

// Copies the literals into owned strings, so worker_role gets the same kind of vector as one built
// from a real command line.
std::vector<std::string> argv_of(std::initializer_list<const char*> args) { return {args.begin(), args.end()}; }

TEST(WorkerSwitch, OnlyTheExactSecondArgumentSelectsTheWorker) {
  // Application role: nothing is answered and nothing is printed.
  for (const auto& args :
       {argv_of({"zelto_desktop"}), argv_of({"zelto_desktop", "--Paper-Engine-Worker"}),
        argv_of({"zelto_desktop", "--PAPER-ENGINE-WORKER"}), argv_of({"zelto_desktop", "--paper-engine-worker2"}),
        argv_of({"zelto_desktop", "--paper-engine-worker "}), argv_of({"zelto_desktop", "--paper-engine-worker=parse"}),
        argv_of({"zelto_desktop", "-paper-engine-worker"}),
        argv_of({"zelto_desktop", "parse", "--paper-engine-worker"}), argv_of({"--paper-engine-worker"})}) {
    ::testing::internal::CaptureStderr();
    // The last case has a single element, so the failure message falls back to args[0] instead of
    // reading past the end.
    EXPECT_EQ(worker_role(args), std::nullopt) << (args.size() > 1 ? args[1] : args[0]);
    // Google Test allows one stderr capture at a time, so the capture is ended inside the loop
    // before the next case begins its own.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST(WorkerSwitch, WorkerWithoutASubCommandEndsWithOneAndItsUsage) {
  ::testing::internal::CaptureStderr();
  auto code = worker_role(argv_of({"zelto_desktop", "--paper-engine-worker"}));
  // Ends the capture before the assertions, because a failing ASSERT leaves the test at once and
  // stderr would stay redirected.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(err.find("--paper-engine-worker"), std::string::npos) << err;
}

// The locals are plain variables written by the new thread and read after the call, so the test
// relies on run_on_large_stack waiting for the work to end before it returns.
TEST(LargeStack, RunsTheWorkOnAThreadWithTheAskedStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto ran = run_on_large_stack([&] {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attr;
    // An ASSERT in the lambda leaves just the lambda. The failure is still recorded, and stack
    // keeps its 0.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    // pthread_getattr_np fills an attribute object that may own memory, so it has to be destroyed
    // here.
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(other_thread);
  // Compared with "at least", since the system may give more than was asked for.
  EXPECT_GE(stack, kContextStackBytes);
}

TEST(LargeStack, AThreadThatCannotBeMadeIsReported) {
  // A stack size no system can give.
  auto ran = run_on_large_stack([] {}, static_cast<std::size_t>(1) << 62);
  ASSERT_FALSE(ran);
  // rfind with position 0 can match at the very start alone, so this is a prefix test. The prefix
  // says 8MiB even though 2^62 bytes were asked for; the system's reason after the colon is left
  // open.
  EXPECT_EQ(ran.error().rfind("unable to create thread with 8MiB stack: ", 0), 0u) << ran.error();
}

// A listener of another process on a port chosen by the system.
struct TakenPort {
  int fd = -1;
  std::uint16_t port = 0;
  // The port in the zeroed address stays 0, so bind picks a free one; getsockname then reads back
  // the number, which ntohs turns into host order.
  TakenPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  // Closing the socket frees the port, so the object must stay alive while the code under test
  // tries to bind.
  ~TakenPort() { ::close(fd); }
};

TEST(Bridge, ATakenPortFailsWithTheBindErrorAlone) {
  TakenPort taken;
  auto listener = services::BridgeListener::start(taken.port);
  ASSERT_FALSE(listener);
  // The listener reports the bare system text, 98 being EADDRINUSE on Linux. The longer form with
  // "failed to bind extension bridge: " appears in the bridge state, checked in the setup test
  // below.
  EXPECT_EQ(listener.error(), "Address already in use (os error 98)");
}

TEST(Bridge, AnswersAnUnknownRouteWithTheJsonNotFound) {
  auto listener = services::BridgeListener::start(0);
  ASSERT_TRUE(listener) << listener.error();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Started with port 0, the listener has a number chosen by the system, so the client must ask
  // for it.
  addr.sin_port = htons((*listener)->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string((*listener)->port()) +
                              "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string response;
  char buf[1024];
  // Reads until the peer closes. "Connection: close" in the request is what makes the server do
  // that after its answer; on a kept-alive connection this loop would wait on.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(response.rfind("HTTP/1.1 404 ", 0), 0u) << response;
  EXPECT_NE(response.find("Content-Type: application/json"), std::string::npos);
  EXPECT_TRUE(response.ends_with(R"({"message":"not found","ok":false})")) << response;
}

TEST(Bridge, AClientTricklingItsRequestIsCutOffAndDoesNotHoldOthers) {
  auto listener = services::BridgeListener::start(0, std::chrono::milliseconds(3000));
  ASSERT_TRUE(listener) << listener.error();
  // Returns an open socket that the caller must close. It uses EXPECT because ASSERT cannot be
  // used in a lambda that returns a value.
  auto connect_once = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((*listener)->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{20, 0};  // only so that a broken server cannot hang the test
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  };
  auto ask = [&] {
    int fd = connect_once();
    const std::string request = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string((*listener)->port()) +
                                "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[1024];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return response;
  };
  // One byte every 1.5 s: each byte would have reset a per-read wait, but the request as a whole
  // must arrive in time, so the server closes the connection.
  int slow = connect_once();
  // 43 bytes at 1.5 s apiece would need about 64 s, far beyond the 3 s given to the listener, so
  // the request cannot arrive whole.
  const std::string head = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::atomic<bool> closed{false};
  std::thread trickle([&] {
    for (char c : head) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
      // would end the test process.
      if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) {
        closed = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
  });
  // Meanwhile every other client is answered.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask().rfind("HTTP/1.1 200 ", 0), 0u);
  // The server ends the trickling connection: reading it meets the end, not an answer.
  char buf[256];
  ssize_t n = ::recv(slow, buf, sizeof buf, 0);
  // Saved at once, because later library calls may overwrite errno.
  const int err = errno;
  // The end of the stream (or a reset), not the test's own read time-out (EAGAIN).
  EXPECT_TRUE(n == 0 || (n < 0 && err == ECONNRESET)) << n << " " << std::strerror(err);
  ::shutdown(slow, SHUT_RDWR);
  // The shutdown above makes the next send fail, so the thread ends after at most one more sleep.
  // Joining before close keeps it from writing to a descriptor number that has been reused.
  trickle.join();
  ::close(slow);
}

TEST(Bridge, APortVariableThatIsNoPortIsAStartUpErrorNamingIt) {
  for (const char* bad : {"", "abc", "41234x", "-1", "65536", " 41234", "4.5"}) {
    ::setenv("ZELTO_EXTENSION_BRIDGE_PORT", bad, 1);
    auto port = services::extension_bridge_port();
    ASSERT_FALSE(port) << bad;
    EXPECT_NE(port.error().find("ZELTO_EXTENSION_BRIDGE_PORT"), std::string::npos) << port.error();
    auto started = services::start_extension_bridge();
    ASSERT_FALSE(started) << bad;
    // The start passes on the port error unchanged, with no prefix of its own.
    EXPECT_EQ(started.error(), port.error());
  }
  ::setenv("ZELTO_EXTENSION_BRIDGE_PORT", "65535", 1);
  // 65535 is the highest port and is accepted, while 65536 in the list above is refused.
  EXPECT_EQ(services::extension_bridge_port(), 65535);
  ::unsetenv("ZELTO_EXTENSION_BRIDGE_PORT");
  EXPECT_EQ(services::extension_bridge_port(), services::kExtensionBridgePort);
}

// setup_app starts the process-wide bridge once, so the failing start is the only setup case
// in this process; the successful one runs in the program tests.
TEST(Setup, ABridgeThatCannotBindEndsSetupBeforeTheTimersStart) {
  TakenPort taken;
  ::setenv("ZELTO_EXTENSION_BRIDGE_PORT", std::to_string(taken.port).c_str(), 1);
  auto host = std::make_shared<testing::TestHost>();
  auto runtime = std::make_shared<testing::TestRuntime>();
  auto failure = setup_app(shell::AppHandle(host, runtime));
  ::unsetenv("ZELTO_EXTENSION_BRIDGE_PORT");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, "Address already in use (os error 98)");
  EXPECT_EQ(services::extension_bridge_state(),
            "failed to bind extension bridge: Address already in use (os error 98)");
  // A failed bind makes setup_app return before it registers a periodic task.
  EXPECT_EQ(runtime->periodic_count(), 0u);
  // The search refresh after library writes is in place before the bridge could take a capture.
  const char* tmp = std::getenv("ZELTO_TEST_TMP");
  auto db_file = std::filesystem::path(tmp ? tmp : "/tmp") / "app-startup-hook" / "knowledge.sqlite";
  // The folder is removed and not made again here, so an index time found later cannot be left
  // over from an earlier run, and open_store has to create the folder.
  std::filesystem::remove_all(db_file.parent_path());
  auto db = store::open_store(db_file.string());
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(store::after_library_write(*db));
  auto indexed = search::get_rag_index_meta(*db, "indexed_at");
  ASSERT_TRUE(indexed) << indexed.error();
  // Two layers are checked: the read itself worked, and a value is present. The test writes no
  // index time itself, so the value must come from the refresh that after_library_write set off.
  EXPECT_TRUE(indexed->has_value());
}

// Points the data folder at the test's scratch folder, or removes every data-folder variable.
void use_data_folder(bool present) {
  ::unsetenv("APPDATA");
  ::unsetenv("XDG_DATA_HOME");
  // With a folder, HOME is the one variable of the three that remains; without, none does.
  if (present) {
    const char* tmp = std::getenv("ZELTO_TEST_TMP");
    std::string home = std::string(tmp ? tmp : "/tmp") + "/app-startup-home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(Setup, StartsTheBridgeThenTheTwoHourlyTasks) {
  use_data_folder(true);
  ::setenv("ZELTO_EXTENSION_BRIDGE_PORT", "0", 1);  // a port chosen by the system
  auto host = std::make_shared<testing::TestHost>();
  auto runtime = std::make_shared<testing::TestRuntime>();
  auto failure = setup_app(shell::AppHandle(host, runtime));
  ::unsetenv("ZELTO_EXTENSION_BRIDGE_PORT");
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(services::extension_bridge_state(), "listening");
  // The watcher is not in this build; its failure does not stop the setup step.
  ASSERT_EQ(runtime->periodic_count(), 2u);
  // 3600 * 1000 ms is one hour. TestRuntime records the period and drops the task, so neither task
  // runs here.
  for (auto period : runtime->periods) EXPECT_EQ(period, std::chrono::milliseconds(3600 * 1000));
}

TEST(Setup, WithoutADataFolderOnlyTheFeedPollerStarts) {
  use_data_folder(false);
  ::setenv("ZELTO_EXTENSION_BRIDGE_PORT", "0", 1);
  auto host = std::make_shared<testing::TestHost>();
  auto runtime = std::make_shared<testing::TestRuntime>();
  auto failure = setup_app(shell::AppHandle(host, runtime));
  ::unsetenv("ZELTO_EXTENSION_BRIDGE_PORT");
  EXPECT_EQ(failure, std::nullopt);
  // A missing data folder is no setup failure; it costs one of the two periodic tasks.
  EXPECT_EQ(runtime->periodic_count(), 1u);
}

TEST(Setup, HandlerShimHandsTheWholeCallToTheDispatcher) {
  testing::Call known;
  auto host = std::make_shared<testing::TestHost>();
  // The version command is answered from the host, so a null runtime is enough. Its payload is
  // JSON, which is why the expected text carries quotes.
  EXPECT_TRUE(invoke_handler_shim(known.invocation("desktop_get_app_version", "{}", shell::AppHandle(host, nullptr))));
  EXPECT_EQ(known.wait()->payload, "\"1.0.3\"");
  testing::Call unknown;
  EXPECT_FALSE(invoke_handler_shim(unknown.invocation("desktop_get_app_versions", "{}")));
  // For an unknown command the shim returns false and sends no reply, so answering is left to the
  // caller.
  EXPECT_EQ(unknown.answer_count(), 0u);
}

}  // namespace
}  // namespace zelto::app
