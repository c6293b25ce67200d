/*
 * Reads and writes whole files through raw descriptors, and opens files confined to a folder. The
 * readers by path and by descriptor meet in read_into, which sizes its buffer from fstat. State
 * files pass through StateFileLock and then write_file_atomic, so the lock covers the whole
 * replacement. Confined opens either let the kernel hold the path below an open folder (RootDir)
 * or resolve and compare paths first (the free open_beneath), and the first falls back on the
 * second. Error texts are built from errno, so it is saved before any cleanup call that could
 * overwrite it.
 */
#include "base/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/random.h"

namespace base {

namespace {
std::string fail(const std::filesystem::path& p, int err) { return p.string() + ": " + std::strerror(err); }

bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

// Shows each NUL as "?", so that the message carries the whole path and does not end early when
// used as a C string.
std::string nul_text(const std::filesystem::path& p) {
  std::string shown = p.native();
  for (char& c : shown)
    if (c == '\0') c = '?';
  return shown + ": the path holds a NUL byte";
}

// write() may take only part of the data: if 4 of 10 bytes go out, the next call starts at offset
// 4 with 6 left. On false, errno still holds the reason for the caller.
bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

namespace {
// Declared ahead because read_path calls it with explicit template arguments, and
// argument-dependent lookup would not search this namespace for a later definition.
template <class Out>
std::expected<Out, std::string> read_into(int fd, const std::filesystem::path& path, const struct stat& st,
                                          std::size_t max_bytes);

// A file by its path, into a string or a byte vector.
template <class Out>
std::expected<Out, std::string> read_path(const std::filesystem::path& path, std::size_t max_bytes) {
  if (has_nul(path)) return std::unexpected(nul_text(path));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(fail(path, errno));
  struct stat st {};
  // A zeroed stat counts as neither folder nor regular file and has no size, so read_into simply
  // reads until end of file.
  if (::fstat(fd.get(), &st) != 0) st = {};
  return read_into<Out>(fd.get(), path, st, max_bytes);
}
}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_path<std::string>(path, max_bytes);
}

std::expected<std::string, std::string> read_fd(int fd, const std::filesystem::path& path, std::size_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) st = {};
  return read_fd(fd, path, st, max_bytes);
}

namespace {
// The whole of an open file, into a string or a byte vector.
template <class Out>
std::expected<Out, std::string> read_into(int fd, const std::filesystem::path& path, const struct stat& st,
                                          std::size_t max_bytes) {
  if (S_ISDIR(st.st_mode)) return std::unexpected(fail(path, EISDIR));
  auto too_large = [&] {
    return std::unexpected(path.string() + ": file is larger than " + std::to_string(max_bytes) + " bytes");
  };
  // Stays 0 when no size is reported; the limit is then enforced by the check inside the loop.
  std::size_t expected = 0;
  if (st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
    expected = static_cast<std::size_t>(st.st_size);
  }
  // Read straight into the result: the size the file reports and one byte more (to see its end
  // in the same pass), then in 64 KiB steps for a file that grows or reports no size.
  Out out;
  // For a 10-byte file the buffer is 11 bytes: read() returns 10, less than the 11 asked for, and
  // the loop ends after one call.
  out.resize(expected + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() + (1 << 16));
    ssize_t n = ::read(fd, reinterpret_cast<char*>(out.data()) + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fail(path, errno));
    }
    if (n == 0) break;
    // Checked again on the running total, since the file may have grown after fstat or reported no
    // size.
    if (used + static_cast<std::size_t>(n) > max_bytes) return too_large();
    // Must be taken before used moves on, or the short-read test below would compare against the
    // wrong amount.
    std::size_t asked = out.size() - used;
    used += static_cast<std::size_t>(n);
    // A regular file reads short only at its end: no second call to be told so.
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(n) < asked) break;
  }
  out.resize(used);
  return out;
}
}  // namespace

std::expected<std::string, std::string> read_fd(int fd, const std::filesystem::path& path, const struct stat& st,
                                                std::size_t max_bytes) {
  return read_into<std::string>(fd, path, st, max_bytes);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  // The largest size_t serves as "no limit".
  return read_file(path, static_cast<std::size_t>(-1));
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::filesystem::path& path) {
  return read_path<std::vector<std::uint8_t>>(path, static_cast<std::size_t>(-1));
}

// Truncates the target in place, so a reader may see partial content and a failure leaves it
// incomplete; write_file_atomic avoids both.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view data) {
  if (has_nul(path)) return std::unexpected(nul_text(path));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fail(path, errno));
  if (!write_all(fd, data)) {
    int e = errno;
    ::close(fd);
    return std::unexpected(fail(path, e));
  }
  // close() can be the first call to report a delayed write error, so its result counts.
  if (::close(fd) != 0) return std::unexpected(fail(path, errno));
  return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   unsigned mode) {
  if (has_nul(path)) return std::unexpected(nul_text(path));
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary file sits in the target's own folder because rename() cannot cross file systems.
  std::filesystem::path tmp = dir / ("." + path.filename().string() + ".tmp-" + random_hex(6));
  // O_EXCL makes the open fail if the name already exists, even as a symbolic link, so no other
  // file is overwritten.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(fail(path, errno));
  // open() applies the umask; set the bits exactly as asked.
  ::fchmod(fd, mode);
  // Takes errno as an argument, so the value is read before close() and unlink() can change it. It
  // closes fd, so it fits only while fd is still open.
  auto abandon = [&](int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(fail(path, e));
  };
  if (!write_all(fd, data)) return abandon(errno);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete content.
  if (::fsync(fd) != 0) return abandon(errno);
  // Does not use abandon(), which would close fd a second time; the number might by then belong to
  // a file opened by another thread.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fail(path, e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fail(path, e));
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place here, so failing to open or flush the folder is not
  // reported as an error.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The lock lives in a file of its own because write_file_atomic puts a new file under the target's
// name; a lock on the target itself would stay with the replaced one.
std::expected<StateFileLock, std::string> StateFileLock::acquire(const std::filesystem::path& target) {
  if (has_nul(target)) return std::unexpected(nul_text(target));
  std::filesystem::path dir = target.parent_path();
  if (!dir.empty()) {
    if (auto made = create_private_dirs(dir); !made) return std::unexpected(made.error());
  }
  std::filesystem::path lock_path = target;
  lock_path += ".lock";
  // O_CLOEXEC matters for the lock too: a flock belongs to the open file description, so a program
  // started by exec that inherited it would keep the lock held. O_NOFOLLOW refuses a symbolic link
  // in place of the lock file.
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(fail(lock_path, errno));
  // A signal may interrupt the wait, which is then resumed; other errors end it.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(fail(lock_path, errno));
  }
  return StateFileLock(std::move(fd));
}

// Must not be called while the same thread holds a StateFileLock for this path: acquire opens the
// lock file anew, and flock treats the two descriptors as rivals, so the call would block on
// itself.
std::expected<void, std::string> write_state_file(const std::filesystem::path& path, std::string_view data) {
  auto lock = StateFileLock::acquire(path);
  if (!lock) return std::unexpected(lock.error());
  return write_file_atomic(path, data, 0600);
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  if (has_nul(dir)) return std::unexpected(nul_text(dir));
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fail(dir, ENOTDIR));
    // Only the owner's folder is changed, for example 0755 to 0700. The chmod is best effort, and
    // its failure does not fail the call.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), st.st_mode & 0700);
    return {};
  }
  // Make the missing ancestors first, each with 0700 (mkdir applies the umask, which only takes
  // bits away); a folder made by another process meanwhile is fine.
  std::filesystem::path parent = dir.parent_path();
  // Recursion goes up to the first ancestor that exists, which keeps its mode, and creates folders
  // on the way back. The comparison with dir ends it at "/", whose parent is itself.
  if (!parent.empty() && parent != dir) {
    struct stat pst {};
    if (::stat(parent.c_str(), &pst) != 0) {
      if (auto made = create_private_dirs(parent); !made) return made;
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(fail(dir, errno));
  return {};
}

void tighten_file_mode(const std::filesystem::path& path) {
  if (has_nul(path)) return;
  struct stat st {};
  // lstat does not follow links, so a symbolic link is left alone along with what it points to.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(path.c_str(), st.st_mode & 0700);
}

namespace {

// The resolved form of a path, every link followed; absent with errno set when it cannot be had.
std::optional<std::string> real_path(const std::string& path) {
  // With a null buffer realpath() allocates the result by malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (!r) return std::nullopt;
  return std::string(r.get());
}

bool lies_beneath(std::string_view path, std::string_view root) {
  if (root == "/") return path.starts_with('/');
  // The character after the prefix must be a slash: "/data/x" lies beneath "/data", but
  // "/database" does not. The index is valid because an equal path has already matched. A root of
  // "/" is handled above, as it ends in its own slash.
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace

// Both sides are compared in resolved form, so links and ".." are judged by where they lead.
// realpath() needs an existing target, so a missing file fails at that step with ENOENT.
std::expected<UniqueFd, OpenError> open_beneath(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path shown = root / std::filesystem::path(std::string(relative));
  auto error = [&](int code, std::string reason) {
    return std::unexpected(OpenError{code, shown.string() + ": " + reason, reason});
  };
  if (has_nul(root) || relative.find('\0') != std::string_view::npos) {
    shown = nul_text(shown);
    return std::unexpected(OpenError{EACCES, shown.string(), "the path holds a NUL byte"});
  }
  auto refused = [&] { return error(EACCES, "the path leads outside its folder"); };
  if (relative.starts_with('/')) return refused();
  auto real_root = real_path(root.string());
  if (!real_root) return error(errno, std::strerror(errno));
  auto real = real_path(*real_root + "/" + std::string(relative));
  if (!real) return error(errno, std::strerror(errno));
  if (!lies_beneath(*real, *real_root)) return refused();
  // The resolved path holds no links; open it so that none swapped in since is followed.
  // O_NONBLOCK keeps a FIFO planted in the folder from stalling the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // Zeroed because openat2 rejects a nonzero mode when no file is being created.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, real->c_str(), &how, sizeof how);
  // ENOSYS means a kernel without openat2, and EPERM is a common answer from system call filters;
  // both fall back to plain open().
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = ::open(real->c_str(), flags);
  if (fd < 0) {
    int e = errno;
    // The path had no links when resolved, so ELOOP means one has appeared since.
    if (e == ELOOP) return refused();
    return error(e, std::strerror(e));
  }
  return UniqueFd(static_cast<int>(fd));
}

// Keeps both the path and the descriptor: the descriptor anchors the kernel's lookups, while the
// path serves error texts and the fallback to base::open_beneath.
std::expected<RootDir, OpenError> RootDir::open(const std::filesystem::path& root) {
  if (has_nul(root)) return std::unexpected(OpenError{EACCES, nul_text(root), "the path holds a NUL byte"});
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return std::unexpected(OpenError{e, fail(root, e), std::strerror(e)});
  }
  return RootDir(root, UniqueFd(fd));
}

std::expected<UniqueFd, OpenError> RootDir::open_beneath(std::string_view relative) const {
  // These go straight to the path-based version: an empty path opens the root itself there, and
  // the other two get their refusal texts.
  if (relative.empty() || relative.starts_with('/') || relative.find('\0') != std::string_view::npos)
    return base::open_beneath(root_, relative);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // The kernel refuses any step above the folder. A link as the last component fails too, because
  // of O_NOFOLLOW, and the fallback below then resolves it and opens it if it stays inside the
  // root.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  std::string rel(relative);
  long fd = ::syscall(SYS_openat2, fd_.get(), rel.c_str(), &how, sizeof how);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  // Everything but a plain missing or unreadable file goes the long way, for its own refusal
  // and error text (a link that leads out, a kernel without openat2).
  int e = errno;
  // These errors are final, so a scan that meets a missing file is spared the two realpath()
  // calls.
  if (e == ENOENT || e == EACCES || e == ENOTDIR) {
    std::filesystem::path shown = root_ / std::filesystem::path(rel);
    return std::unexpected(OpenError{e, fail(shown, e), std::strerror(e)});
  }
  return base::open_beneath(root_, relative);
}

}  // namespace base
