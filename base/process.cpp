/*
 * Starts a child program with its output on pipes, moves data to and from it and collects its exit
 * status. Process::spawn finds the program, builds its environment and returns a Process that owns
 * the pid and our pipe ends. The caller then either streams lines through read_lines or exchanges
 * whole buffers through communicate, and calls wait for the status. The reaped flag and the status
 * are shared under a lock, so that cancel cannot signal a pid that has already been collected.
 * run_process performs the whole sequence in one call.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/env.h"
#include "base/utf8.h"

// POSIX leaves it to the program to declare this null-terminated array of NAME=value strings;
// spawn copies the child's environment from it.
extern char** environ;

namespace base {

namespace {

// The error number is a parameter because posix_spawn returns its error instead of setting errno,
// and because closing pipes may overwrite errno before the text is built.
std::string errno_text(std::string_view what, int e) {
  std::string s(what);
  s += ": ";
  s += std::strerror(e);
  return s;
}

// The regular-file test keeps out folders, for which execute permission means the right to enter.
// stat follows symbolic links, so a link to a program is accepted.
bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A normal exit fills the code and death by a signal fills the signal; the other field keeps its
// default.
ExitStatus decode_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

// Splits a stream into lines and hands each one over repaired.
struct LineSplitter {
  // The unfinished last line, kept from one feed to the next.
  std::string buf;
  // Must be above zero, or the cutting loop in feed would not end; spawn replaces a zero limit
  // with its default.
  std::size_t max_line;
  // Chunks may break anywhere: feeding "ab\ncd" and then "e\n" emits "ab" and then "cde".
  void feed(const char* data, std::size_t n, const Process::LineFn& fn) {
    buf.append(data, n);
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = buf.find('\n', start);
      if (nl == std::string::npos) break;
      emit(std::string_view(buf).substr(start, nl - start), fn);
      start = nl + 1;
    }
    buf.erase(0, start);
    // Text that has no newline yet is handed over in pieces, so a child that sends none cannot
    // grow the buffer without bound. With a limit of 4, "abcdefghij" gives "abcd" and "efgh" and
    // keeps "ij". A carriage return at such a cut is content, not a line ending, so it stays.
    while (buf.size() >= max_line) {
      emit(std::string_view(buf).substr(0, max_line), fn, false);
      buf.erase(0, max_line);
    }
  }
  // Called at end of stream, to hand over a last line that has no newline.
  void finish(const Process::LineFn& fn) {
    if (!buf.empty()) emit(buf, fn);
    buf.clear();
  }
  // The view given to fn points into the buffer or into a local string, so a callback must copy
  // what it wants to keep. An empty fn drops the line.
  static void emit(std::string_view line, const Process::LineFn& fn, bool strip_cr = true) {
    if (!fn) return;
    if (strip_cr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (utf8::is_valid(line)) {
      fn(line);
    } else {
      std::string fixed = utf8::replace_invalid(line);
      fn(fixed);
    }
  }
};

// Blocks SIGPIPE on this thread while writing to a child that may have exited, and drops a
// SIGPIPE raised meanwhile before restoring the mask.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    // While blocked, the signal stays pending and the failed write reports EPIPE instead of ending
    // the process.
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeBlock() {
    timespec zero{0, 0};
    // With a zero timeout this takes a pending signal or returns at once. It has to come before
    // the old mask is restored, which would deliver the signal.
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {}
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_, old_;
};

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is taken as a path and not searched for.
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  std::size_t start = 0;
  // The bound includes size() so that the last entry needs no colon after it: for "/a:/b" start
  // takes the values 0, 3 and 6, and 6 ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(start, end - start);
    // An empty PATH entry means the current folder; we do not search it (a planted program
    // there must not win).
    if (!dir.empty()) {
      std::filesystem::path p = std::filesystem::path(dir) / name;
      if (is_executable_file(p)) return p;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  return find_program(name, env_or("PATH", "/usr/local/bin:/usr/bin:/bin"));
}

// Failures come back as text, with the pipes opened so far closed again.
std::expected<Process, std::string> Process::spawn(const ProcessOptions& o) {
  if (o.argv.empty()) return std::unexpected("no program given");
  // A PATH given for the child is also where its program is looked up.
  std::optional<std::string> child_path;
  for (const auto& kv : o.env_set)
    if (kv.first == "PATH") child_path = kv.second;
  auto program = child_path ? find_program(o.argv[0], *child_path) : find_program(o.argv[0]);
  if (!program) return std::unexpected("program not found: " + o.argv[0]);

  // Environment: the current one (unless cleared), minus the unset names, with the set ones.
  std::vector<std::string> env_strings;
  // Names about to be set are dropped as well, so that the inherited value does not stand beside
  // the new one.
  auto drop = [&](std::string_view entry) {
    std::string_view key = entry.substr(0, entry.find('='));
    for (const auto& u : o.env_unset)
      if (key == u) return true;
    for (const auto& kv : o.env_set)
      if (key == kv.first) return true;
    return false;
  };
  if (!o.clear_env)
    for (char** e = environ; e && *e; ++e)
      if (!drop(*e)) env_strings.emplace_back(*e);
  for (const auto& kv : o.env_set) env_strings.push_back(kv.first + "=" + kv.second);
  // The pointers are taken once env_strings is complete, because its growth moves the strings and
  // would leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = o.argv;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The value -1 marks an end that was not opened, which close_all skips.
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
  };
  // O_CLOEXEC keeps these ends out of children that other threads start meanwhile. The copies that
  // dup2 makes for this child do not carry the flag.
  if ((o.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return std::unexpected(errno_text("pipe", e));
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // Without a pipe the child reads end of file at once instead of sharing our standard input.
  if (o.pipe_stdin)
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
  // Descriptors opened elsewhere without O_CLOEXEC (databases, sockets) stay with us.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // Own process group, so cancel reaches grandchildren too; default signal dispositions and an
  // empty mask so the child does not inherit our blocked signals.
  sigset_t empty_mask, default_sigs;
  sigemptyset(&empty_mask);
  sigemptyset(&default_sigs);
  sigaddset(&default_sigs, SIGPIPE);
  sigaddset(&default_sigs, SIGINT);
  sigaddset(&default_sigs, SIGTERM);
  sigaddset(&default_sigs, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  posix_spawnattr_setsigdefault(&attr, &default_sigs);
  // Zero makes the child's pid its group id as well, which is why cancel can address the group as
  // -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  // The group, mask and signal defaults set above take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    std::string what = "cannot start " + o.argv[0];
    // ENOENT can mean a missing program or a missing working folder, so the folder is named when
    // it is the one that is absent.
    if (o.cwd && rc == ENOENT && !std::filesystem::is_directory(*o.cwd)) what += " in " + o.cwd->string();
    return std::unexpected(errno_text(what, rc));
  }
  Process p;
  p.pid_ = pid;
  p.shared_ = std::make_unique<Shared>();
  p.max_line_ = o.max_line_bytes ? o.max_line_bytes : (16u << 20);
  // Our copies of the child's ends are closed: while we held a write end of an output pipe,
  // reading it would not reach end of file.
  if (o.pipe_stdin) {
    ::close(in_pipe[0]);
    p.in_ = in_pipe[1];
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  p.out_ = out_pipe[0];
  p.err_ = err_pipe[0];
  return p;
}

// The source is left with no pid and no descriptors, so its destructor neither closes nor signals
// what has moved here.
Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      max_line_(o.max_line_),
      shared_(std::move(o.shared_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // Ends and collects the child held so far, so assignment can block until that child exits.
    this->~Process();
    new (this) Process(std::move(o));
  }
  return *this;
}

// A child not yet collected is signalled and waited for, so that no zombie remains; this can block
// until it exits.
Process::~Process() {
  close_fds();
  if (pid_ > 0 && shared_) {
    bool reaped;
    {
      // The lock is released before cancel and wait, which take it themselves.
      std::lock_guard lk(shared_->mu);
      reaped = shared_->reaped;
    }
    if (!reaped) {
      cancel();
      wait();
    }
  }
}

void Process::close_fds() {
  for (int* fd : {&in_, &out_, &err_})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

// Repeats partial writes until everything is written, and blocks while the pipe is full. On false,
// part of the data may already have reached the pipe.
bool Process::write_stdin(std::string_view data) {
  if (in_ < 0) return false;
  SigpipeBlock no_sigpipe;
  while (!data.empty()) {
    ssize_t n = ::write(in_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closing our end is how the child sees the end of its input. A second call does nothing.
void Process::close_stdin() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
}

void Process::cancel(int signal_number) {
  if (pid_ <= 0 || !shared_) return;
  // Held across the test and the kill, so that another thread cannot reap the child between them.
  std::lock_guard lk(shared_->mu);
  // Once reaped the group id may belong to someone else.
  if (shared_->reaped) return;
  ::kill(-pid_, signal_number);
}

// Empty while the child still runs. Without a child it returns a default status, as wait does.
std::optional<ExitStatus> Process::try_wait() {
  if (pid_ <= 0 || !shared_) return ExitStatus{};
  std::lock_guard lk(shared_->mu);
  if (shared_->reaped) return shared_->status;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    shared_->reaped = true;
    shared_->status = decode_status(status);
    return shared_->status;
  }
  // The child was collected elsewhere, so its real status is unknown and the stored one is
  // returned.
  if (r < 0 && errno == ECHILD) {
    shared_->reaped = true;
    return shared_->status;
  }
  return std::nullopt;
}

ExitStatus Process::wait() {
  if (pid_ <= 0 || !shared_) return ExitStatus{};
  for (;;) {
    {
      std::lock_guard lk(shared_->mu);
      if (shared_->reaped) return shared_->status;
    }
    // Wait without the lock (cancel must stay possible), then record under it. WNOWAIT keeps
    // the child a zombie, so its pid cannot be reused before we mark it reaped.
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    if (r != 0 && errno == EINTR) continue;
    std::lock_guard lk(shared_->mu);
    // Another thread may have collected the child while this one waited without the lock.
    if (shared_->reaped) return shared_->status;
    int status = 0;
    // After a successful waitid the child is already a zombie, so this returns at once and the
    // lock is held briefly.
    pid_t got = ::waitpid(pid_, &status, 0);
    // Set even if waitpid failed, so that cancel stops using the pid.
    shared_->reaped = true;
    if (got == pid_) shared_->status = decode_status(status);
    return shared_->status;
  }
}

// Runs until both output pipes reach end of file, which also requires descendants that inherited
// them to close their ends. The exit status is left to wait.
std::expected<void, std::string> Process::read_lines(const LineFn& on_stdout, const LineFn& on_stderr,
                                                     const std::atomic<bool>* cancel_flag) {
  LineSplitter split_out{{}, max_line_}, split_err{{}, max_line_};
  char buf[1 << 16];
  bool cancelled = false;
  while (out_ >= 0 || err_ >= 0) {
    // Signals once and keeps reading, so that lines written before the child ends are still
    // delivered; the error is returned after the loop.
    if (cancel_flag && cancel_flag->load() && !cancelled) {
      cancelled = true;
      cancel();
    }
    pollfd fds[2];
    int n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    // With a cancel flag, poll wakes every 50 ms to look at it; without one it sleeps until there
    // is something to read.
    int r = ::poll(fds, static_cast<nfds_t>(n), cancel_flag ? 50 : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("poll", errno));
    }
    for (int i = 0; i < n; ++i) {
      // A hangup is read too, since data may still be in the pipe; read returns 0 once it is
      // drained.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool is_out = fds[i].fd == out_;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      LineSplitter& sp = is_out ? split_out : split_err;
      const LineFn& fn = is_out ? on_stdout : on_stderr;
      if (got <= 0) {
        sp.finish(fn);
        int& fd = is_out ? out_ : err_;
        ::close(fd);
        fd = -1;
        continue;
      }
      sp.feed(buf, static_cast<std::size_t>(got), fn);
    }
  }
  if (cancelled) return std::unexpected("cancelled");
  return {};
}

// Writes the input and gathers both outputs in one poll loop, so that neither side stalls on a
// full pipe. The exit status is left to wait.
std::expected<Process::Output, std::string> Process::communicate(std::string_view input,
                                                                 const std::atomic<bool>* cancel_flag,
                                                                 std::optional<std::chrono::milliseconds> timeout) {
  Output result;
  auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  if (in_ >= 0) {
    // Non-blocking so a child that does not read cannot stall us while its output fills up.
    ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
    // With nothing to send, the child should see end of input straight away.
    if (input.empty()) close_stdin();
  }
  // Writing to a child that exited early must not kill us with SIGPIPE.
  std::optional<SigpipeBlock> no_sigpipe;
  no_sigpipe.emplace();
  std::string failure;
  char buf[1 << 16];
  while (out_ >= 0 || err_ >= 0 || in_ >= 0) {
    if (cancel_flag && cancel_flag->load()) {
      failure = "cancelled";
      break;
    }
    int wait_ms = -1;
    if (cancel_flag) wait_ms = 50;
    if (deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        failure = "timed out";
        break;
      }
      // The shorter wait wins: with a cancel flag and 20 ms left, poll sleeps for 20 ms, not 50.
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min<int>(wait_ms, static_cast<int>(left));
    }
    pollfd fds[3];
    int n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
    int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      failure = errno_text("poll", errno);
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Error events pass too: when the child has closed its input, the write below fails and
      // stdin is closed.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_) {
        ssize_t w = ::write(in_, input.data(), input.size());
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (w < 0) {
          close_stdin();  // the child stopped reading; its output still counts
          continue;
        }
        // The pipe may take just part of the input; the rest goes out when poll next reports room.
        input.remove_prefix(static_cast<std::size_t>(w));
        if (input.empty()) close_stdin();
        continue;
      }
      bool is_out = fds[i].fd == out_;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        int& fd = is_out ? out_ : err_;
        ::close(fd);
        fd = -1;
        continue;
      }
      (is_out ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
    }
  }
  // Restores the signal mask on the success and failure paths alike.
  no_sigpipe.reset();
  if (!failure.empty()) {
    // Output gathered so far is discarded. The child is signalled but not collected here, which
    // remains for wait or the destructor.
    cancel();
    close_fds();
    return std::unexpected(failure);
  }
  return result;
}

std::expected<RunResult, std::string> run_process(const ProcessOptions& options, std::string_view input,
                                                  const std::atomic<bool>* cancel,
                                                  std::optional<std::chrono::milliseconds> timeout) {
  // Copied because input requires a stdin pipe even when the caller's options do not ask for one.
  ProcessOptions o = options;
  if (!input.empty()) o.pipe_stdin = true;
  auto p = Process::spawn(o);
  if (!p) return std::unexpected(p.error());
  auto out = p->communicate(input, cancel, timeout);
  // Comes before the error check so that a cancelled or timed-out child is collected too. A
  // nonzero exit code is not an error here; it is returned in the result.
  ExitStatus st = p->wait();
  if (!out) return std::unexpected(out.error());
  return RunResult{st, std::move(out->out), std::move(out->err)};
}

}  // namespace base
