// Whole-file reading and writing, atomic replacement of state files, private folders, and opening
// a file confined under a root folder.
//
// Contract: failures come back as "{path}: {reason}". A path holding a NUL byte is refused by
// every function here ("{path}: the path holds a NUL byte"), since the system call would see only
// the part before it. write_file_atomic writes a temporary file of a unique name in the target's
// folder, flushes it to disk, renames it over the target and flushes the folder, so readers see
// the old or the new content, never a mix or nothing; the target is never removed first, and the
// temporary file is removed on failure.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
// Refuses files larger than max_bytes ("{path}: file is larger than {n} bytes").
std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);
// The same as bytes, read straight into them (a converter holds its input so).
std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::filesystem::path& path);
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view data);
// mode is the permission bits of the new file (0600 for secrets and state files).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   unsigned mode = 0644);

// An owned file descriptor; -1 when empty.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// An exclusive advisory lock (flock) on the file "{target}.lock" beside a state file, held until
// the object is destroyed. Every process that rewrites the target takes it first, so
// read-change-write sequences of two processes never interleave. The lock file (mode 0600) stays.
class StateFileLock {
 public:
  // Blocks until the lock is free; creates the folder of the target (0700) when missing.
  static std::expected<StateFileLock, std::string> acquire(const std::filesystem::path& target);
  StateFileLock(StateFileLock&&) = default;
  StateFileLock& operator=(StateFileLock&&) = default;

 private:
  explicit StateFileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

// A state file of the program (settings and the like): under StateFileLock, written through
// write_file_atomic with mode 0600. Callers that read the old content before writing hold their
// own StateFileLock around both and call write_file_atomic(path, data, 0600) themselves.
std::expected<void, std::string> write_state_file(const std::filesystem::path& path, std::string_view data);

// Creates `dir` and its missing ancestors with mode 0700, and takes group and other bits off
// `dir` itself when it already exists (folders of the user's own data, not for other accounts).
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// Takes the group and other permission bits off an existing file (a no-op when there are none or
// the file is absent); state files written by an older build were readable by every account.
void tighten_file_mode(const std::filesystem::path& path);

// Why a confined open failed: `code` is the errno value (ENOENT for a missing file, EACCES for a
// path that leads out of the root or holds a NUL byte), `message` the "{path}: {reason}" text.
struct OpenError {
  int code = 0;
  std::string message;
  std::string reason;  // the message without the path
};

// Opens root/relative for reading after resolving every symbolic link in it and checking that
// the resolved file lies under the resolved root; the open itself does not follow links (a link
// swapped in after the check is refused). A relative path that is absolute, holds a NUL byte or
// resolves outside the root is refused. Folders open too; callers check the kind with fstat.
std::expected<UniqueFd, OpenError> open_beneath(const std::filesystem::path& root, std::string_view relative);

// A root folder held open for many confined opens below it (a scan of every file of a folder):
// the kernel keeps each open below the root (openat2 with RESOLVE_BENEATH; a link is followed
// only while it stays inside), one call per file instead of resolving the root and the path each
// time. Refusals and error texts are those of open_beneath, which is also what each open falls
// back to where openat2 is not available.
class RootDir {
 public:
  static std::expected<RootDir, OpenError> open(const std::filesystem::path& root);
  std::expected<UniqueFd, OpenError> open_beneath(std::string_view relative) const;

 private:
  RootDir(std::filesystem::path root, UniqueFd fd) : root_(std::move(root)), fd_(std::move(fd)) {}
  std::filesystem::path root_;
  UniqueFd fd_;
};

// Reads the whole of an open file from its current offset; `path` is only for the error text.
std::expected<std::string, std::string> read_fd(int fd, const std::filesystem::path& path,
                                                std::size_t max_bytes = static_cast<std::size_t>(-1));
// The same for a file whose fstat the caller already has.
std::expected<std::string, std::string> read_fd(int fd, const std::filesystem::path& path, const struct stat& st,
                                                std::size_t max_bytes = static_cast<std::size_t>(-1));

}  // namespace base
