// Child processes started from an argument vector (never a shell line).
//
// Contract:
// - spawn() resolves a bare program name on PATH (executable bit required), starts it in a
//   process group of its own, with optional working folder and environment changes, and
//   connects stdout and stderr (and stdin when asked) through pipes. A failure to start is an
//   error text, never a child.
// - read_lines() drains stdout and stderr concurrently to their ends and hands over complete
//   lines (line end removed, invalid UTF-8 replaced with U+FFFD); nothing in the data stops it.
// - cancel() kills the child's whole process group; it is safe from another thread while a
//   reader is blocked, and a no-op once the child was reaped.
// - The destructor kills and reaps a child that was not waited for, so no zombie is left.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0]: a path, or a bare name looked up on PATH
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env_set;  // added or overriding
  std::vector<std::string> env_unset;
  bool clear_env = false;   // start from an empty environment (env_set still applies)
  bool pipe_stdin = false;  // otherwise stdin is /dev/null
  // Lines longer than this are handed over in pieces of this size (memory bound on hostile
  // children).
  std::size_t max_line_bytes = 16 << 20;
};

struct ExitStatus {
  int code = -1;   // exit code when the child exited
  int signal = 0;  // terminating signal, 0 when it exited
  bool exited() const { return signal == 0 && code >= 0; }
  bool success() const { return signal == 0 && code == 0; }
};

class Process {
 public:
  using LineFn = std::function<void(std::string_view line)>;

  static std::expected<Process, std::string> spawn(const ProcessOptions& options);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const noexcept { return pid_; }

  // Writes to the child's stdin (pipe_stdin only); false when the pipe is closed.
  bool write_stdin(std::string_view data);
  void close_stdin();

  // Reads both pipes to their ends. When `cancel` becomes true the group is killed and the
  // result is the error "cancelled". Either callback may be empty (output dropped).
  std::expected<void, std::string> read_lines(const LineFn& on_stdout, const LineFn& on_stderr,
                                              const std::atomic<bool>* cancel = nullptr);

  struct Output {
    std::string out;
    std::string err;
  };
  // Writes `input` to stdin (when piped; then closes it) while collecting both pipes as raw
  // bytes. Errors: "cancelled", "timed out" (the group is killed in both cases).
  std::expected<Output, std::string> communicate(std::string_view input = {}, const std::atomic<bool>* cancel = nullptr,
                                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  ExitStatus wait();
  std::optional<ExitStatus> try_wait();
  // Kills the whole process group (SIGKILL unless told otherwise).
  void cancel(int signal_number = 9);

 private:
  Process() = default;
  void close_fds();
  struct Shared {
    std::mutex mu;
    bool reaped = false;
    ExitStatus status;
  };
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::size_t max_line_ = 16 << 20;
  std::unique_ptr<Shared> shared_;
};

// Convenience: spawn, feed input, collect everything, wait.
struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
};
std::expected<RunResult, std::string> run_process(const ProcessOptions& options, std::string_view input = {},
                                                  const std::atomic<bool>* cancel = nullptr,
                                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The first PATH entry holding an executable regular file of this bare name. A name with a
// slash is checked as it stands.
std::optional<std::filesystem::path> find_program(std::string_view name);
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path);

}  // namespace base
