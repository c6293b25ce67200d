// zelto_desktop started for real under a virtual display: the setup step's bridge decides
// whether start-up goes on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts the desktop program under xvfb-run and judges start-up from outside, by exit status,
// stderr text and an HTTP answer. Each test takes an empty home folder and a port value, forks the
// program through start_desktop and collects its stderr through the pipe kept in Child. The two
// failing starts end by themselves, so those tests read stderr to its end and then reap the child.
// The successful start keeps running, so that test has to signal the process group before it reaps
// and reads.
const std::string kDesktop = ZELTO_DESKTOP_PATH;

// Binds port 0, so the kernel picks an unused port, and reads the choice back with getsockname.
// With keep_fd the socket stays open and listening, and the caller has to close it; without it the
// port is released for the program to take.
std::uint16_t free_port(int* keep_fd = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (keep_fd) ::listen(fd, 1);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (keep_fd)
    *keep_fd = fd;
  else
    ::close(fd);
  return ntohs(addr.sin_port);
}

// Wipes whatever an earlier run left under the same name, so tests must not share a name.
std::string scratch_home(const char* name) {
  const char* tmp = std::getenv("ZELTO_TEST_TMP");
  auto home = std::filesystem::path(tmp ? tmp : "/tmp") / "app" / name;
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  return home.string();
}

struct Child {
  pid_t pid = -1;
  int err_fd = -1;
};

// xvfb-run zelto_desktop in a process group of its own, so the test can end all of it.
Child start_desktop(const std::string& bridge_port, const std::string& home) {
  int err[2];
  EXPECT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  // In the child only: stderr goes into the pipe, HOME points at the scratch folder, and
  // XDG_DATA_HOME and APPDATA are removed so that values inherited from the test run do not reach
  // the program. Exit code 127 means exec itself failed.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::setenv("ZELTO_EXTENSION_BRIDGE_PORT", bridge_port.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("APPDATA");
    ::execlp("xvfb-run", "xvfb-run", "-a", kDesktop.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  // The parent has closed its write end by now; with it open, read_all would never see end of
  // file.
  return {pid, err[0]};
}

Child start_desktop(std::uint16_t bridge_port, const std::string& home) {
  return start_desktop(std::to_string(bridge_port), home);
}

std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

// One request to the bridge; empty when nothing listens yet.
std::string ask_bridge(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request =
        "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    char buf[1024];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return response;
}

TEST(DesktopStartup, ATakenBridgePortEndsStartUpWithTheSetupFailure) {
  int taken_fd = -1;
  const std::uint16_t port = free_port(&taken_fd);
  Child child = start_desktop(port, scratch_home("desktop-taken-port"));
  // Read before waitpid: a child blocked on a full pipe would never exit.
  std::string err = read_all(child.err_fd);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(taken_fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101) << err;
  EXPECT_NE(err.find("Address already in use (os error 98)"), std::string::npos) << err;
}

TEST(DesktopStartup, APortVariableThatIsNoPortEndsStartUpNamingIt) {
  Child child = start_desktop(std::string("41234x"), scratch_home("desktop-bad-port"));
  std::string err = read_all(child.err_fd);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0) << err;
  EXPECT_NE(err.find("ZELTO_EXTENSION_BRIDGE_PORT"), std::string::npos) << err;
}

TEST(DesktopStartup, SetupStartsTheBridgeAndTheWindowKeepsRunning) {
  const std::uint16_t port = free_port();
  Child child = start_desktop(port, scratch_home("desktop-starts"));
  std::string response;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // With a 200 ms sleep in each round, 60 seconds allow at most about 300 tries.
  while (response.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) break;  // ended early: reported below
    response = ask_bridge(port);
  }
  ::kill(-child.pid, SIGTERM);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  // End of file comes only when every process holding the write end is gone, hence the read after
  // the signal and the wait.
  std::string err = read_all(child.err_fd);
  EXPECT_EQ(response.rfind("HTTP/1.1 200 ", 0), 0u) << "stderr: " << err;
  EXPECT_TRUE(response.ends_with(
      R"({"alive":true,"authorized":false,"token":null,"queueDepth":0,"endpoint":"http://127.0.0.1:)" +
      std::to_string(port) + "\"}"))
      << response;
}

}  // namespace
