#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/random.h"

namespace base {

namespace {
std::string fail(const std::filesystem::path& p, int err) {
  return p.string() + ": " + std::strerror(err);
}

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

std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fail(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(fail(path, EISDIR));
  }
  std::string out;
  if (st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
      ::close(fd);
      return std::unexpected(path.string() + ": file is larger than " + std::to_string(max_bytes) +
                             " bytes");
    }
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(fail(path, e));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected(path.string() + ": file is larger than " + std::to_string(max_bytes) +
                             " bytes");
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  return read_file(path, static_cast<std::size_t>(-1));
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fail(path, errno));
  if (!write_all(fd, data)) {
    int e = errno;
    ::close(fd);
    return std::unexpected(fail(path, e));
  }
  if (::close(fd) != 0) return std::unexpected(fail(path, errno));
  return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view data, unsigned mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path tmp = dir / ("." + path.filename().string() + ".tmp-" + random_hex(6));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(fail(path, errno));
  // open() applies the umask; set the bits exactly as asked.
  ::fchmod(fd, mode);
  auto abandon = [&](int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(fail(path, e));
  };
  if (!write_all(fd, data)) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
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
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace base
