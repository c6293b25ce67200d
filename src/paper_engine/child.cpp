/*
 * Starts one external program, feeds it optional input text, hands its standard output to a
 * callback line by line and reduces its end to success or one error text. Three flows run at once:
 * the calling thread reads standard output, a second thread collects standard error, and a
 * detached third one writes the input. The ChildHolder links a run to a cancel from another
 * thread, which kills the process group and empties the holder under its lock. The teardown order
 * matters: wait without reaping, kill the group, empty the holder, reap, then join the error
 * reader.
 */
#include "paper_engine/child.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/utf8.h"
#include "paper_engine/text.h"

extern char** environ;

namespace zelto::paper_engine {

namespace {

// Splits a byte stream into lines ("\n" or "\r\n"); invalid UTF-8 is replaced, never a stop.
class LineReader {
 public:
  // The descriptor is only borrowed: whoever creates the reader closes it after the last next().
  explicit LineReader(int fd) : fd_(fd) {}
  // Blocks until a full line has arrived. A last line without a newline is still delivered once;
  // after that the result is none.
  std::optional<std::string> next() {
    while (true) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return clean(std::move(line));
      }
      if (eof_) {
        if (buffer_.empty()) return std::nullopt;
        std::string line = std::move(buffer_);
        buffer_.clear();
        return clean(std::move(line));
      }
      char chunk[8192];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      // A signal that interrupts the read is no end of input, so the read is repeated.
      if (n < 0 && errno == EINTR) continue;
      // A read error counts as end of file, so text already buffered still comes out.
      if (n <= 0) {
        eof_ = true;
        continue;
      }
      buffer_.append(chunk, size_t(n));
    }
  }

 private:
  // Works on whole lines, so a "\r\n" or a multi-byte character split between two reads is already
  // joined again here.
  static std::string clean(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string out = base::utf8::replace_invalid(line);
    return out;
  }
  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace

// The negative pid addresses the group, which works because the child is started as leader of its
// own. Holding the lock during the kill matters: the runner empties the holder under the same lock
// before it reaps, so a pid found here cannot have been given to another process.
void kill_held_child(ChildHolder& holder) {
  std::lock_guard lock(holder.lock);
  if (holder.pid) {
    ::kill(-*holder.pid, SIGKILL);
    // Makes a second call do nothing, and tells the waiting runner that the child was ended from
    // outside.
    holder.pid.reset();
  }
}

// Blocks until the child has ended; on_line runs on the calling thread. Success needs a normal
// exit with status 0.
std::expected<void, std::string> run_child_with_progress(const std::atomic<bool>& cancel, ChildHolder& holder,
                                                         const ChildCommand& command,
                                                         const std::optional<std::string>& stdin_text,
                                                         const std::function<void(const std::string&)>& on_line) {
  const std::string& program = command.program;
  // The pipes are close-on-exec, so the child keeps only the duplicates placed on 0, 1 and 2. If
  // it inherited the write end of its own input, it would never see end of file there.
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return std::unexpected(fmt::format("无法启动 {}：{}", program, std::strerror(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(fmt::format("无法启动 {}：{}", program, std::strerror(errno)));
  }
  if (stdin_text && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return std::unexpected(fmt::format("无法启动 {}：{}", program, std::strerror(errno)));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_text)
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a cancel ends the child and everything it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which the kills of -pid rely on.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Returns the error number instead of setting errno, hence strerror(rc) below. The argument
  // pointers refer to strings in `command`, which outlives the call.
  int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The child's ends of the pipes must be closed here before reading starts: with a write end
  // still open in this process, the readers would never reach end of file.
  if (stdin_text) ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (stdin_text) ::close(in_pipe[1]);
    return std::unexpected(fmt::format("无法启动 {}：{}", program, std::strerror(rc)));
  }
  {
    // From here on a cancel can reach the child.
    std::lock_guard lock(holder.lock);
    holder.pid = pid;
  }
  if (stdin_text) {
    // Written from its own thread, so a child that answers before reading cannot deadlock us.
    std::thread([fd = in_pipe[1], text = *stdin_text] {
      size_t off = 0;
      // A child that exits early must not bring us down: SIGPIPE stays blocked on this thread,
      // and the write just fails.
      sigset_t block;
      sigemptyset(&block);
      sigaddset(&block, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &block, nullptr);
      while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += size_t(n);
      }
      ::close(fd);
    }).detach();
  }
  auto err_lines = std::make_shared<std::vector<std::string>>();
  std::thread err_reader;
  try {
    // Drained alongside standard output, because a child blocked on one full pipe would stop
    // writing to the other.
    err_reader = std::thread([fd = err_pipe[0], err_lines] {
      LineReader reader(fd);
      while (auto line = reader.next()) err_lines->push_back(std::move(*line));
      ::close(fd);
    });
  } catch (const std::system_error& e) {
    // Without a reader for its standard error the child could block; end it and say why.
    kill_held_child(holder);
    ::close(err_pipe[0]);
    ::close(out_pipe[0]);
    int status = 0;
    // The killed child is still reaped, so no zombie stays behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return std::unexpected(fmt::format("无法启动 {}：{}", program, e.what()));
  }
  {
    // Ends once the last copy of the write end is closed; killing the group therefore also
    // releases this loop.
    LineReader reader(out_pipe[0]);
    while (auto line = reader.next()) on_line(*line);
    ::close(out_pipe[0]);
  }
  // Wait without reaping and without the holder's lock, so a cancel can still kill the group.
  siginfo_t info{};
  while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
  // The child is a zombie now, so its group id cannot be reused: end whatever it left running,
  // which also closes every copy of its standard error.
  ::kill(-pid, SIGKILL);
  bool gone;
  {
    std::lock_guard lock(holder.lock);
    // True when a cancel emptied the holder, or when it now holds another child, whose pid must
    // not be cleared.
    gone = !holder.pid || *holder.pid != pid;
    if (!gone) holder.pid.reset();
  }
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
  int wait_errno = waited < 0 ? errno : 0;
  // Joined only after the group kill, since a surviving grandchild could hold standard error open.
  // After the join err_lines can be read without a lock.
  err_reader.join();
  // Checked first, because a cancelled child was killed and would otherwise be reported as a
  // failure.
  if (cancel) return std::unexpected("已取消");
  if (gone) return std::unexpected(fmt::format("{} 没有启动", program));
  if (waited < 0) return std::unexpected(fmt::format("{} 异常：{}", program, std::strerror(wait_errno)));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // The last line that is not blank becomes the error: "Traceback", "ValueError: x", "" gives
  // "ValueError: x".
  for (auto it = err_lines->rbegin(); it != err_lines->rend(); ++it)
    if (!trim(*it).empty()) return std::unexpected(*it);
  return std::unexpected(fmt::format("{} 意外退出", program));
}

// "P 3 12" leaves "3 12", split at the first space into 3 and 12. "P 3" has no second number and
// "P  3" starts with a space, so both give none.
std::optional<std::pair<uint64_t, uint64_t>> parse_worker_progress_line(const std::string& line) {
  if (line.size() <= 1 || !line.starts_with("P ")) return std::nullopt;
  std::string rest = line.substr(2);
  size_t sp = rest.find(' ');
  if (sp == std::string::npos || sp == 0) return std::nullopt;
  auto done = parse_unsigned(rest.substr(0, sp), UINT64_MAX);
  auto total = parse_unsigned(rest.substr(sp + 1), UINT64_MAX);
  if (!done || !total) return std::nullopt;
  return std::make_pair(*done, *total);
}

std::expected<std::string, std::string> own_executable_path() {
  std::error_code ec;
  // The kernel keeps this link pointing at the binary of the calling process, whatever the working
  // directory or PATH.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("找不到应用自己的可执行文件：" + ec.message());
  return p.string();
}

}  // namespace zelto::paper_engine
