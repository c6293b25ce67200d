/*
 * Installs an update by reading the package into memory once, checking the signature over those
 * bytes, unpacking the same bytes into a sibling of the program folder and swapping the two.
 * Because the check and the unpacking share one buffer, a later change to the file on disk has no
 * effect. Failures travel upwards as error texts, and the sibling folder is removed whether the
 * swap worked or not. The remaining functions capture the running program's path and arguments and
 * replace the process image; the capture has to come before the install.
 */
#include "settings/update_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "base/files.h"
#include "settings/update.h"

namespace fs = std::filesystem;

namespace zelto::settings {

namespace {

// A plain relative name: no empty, "." or ".." part, no leading slash, no backslash.
bool plain_relative(std::string_view name) {
  // Looking only at the first character is enough for absolute paths. Parts are then checked one
  // by one, so "a/../b" passes "a" and fails at "..", and "a//b" fails at the empty part.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  // A trailing slash marks a folder entry; without this step "bin/" would not be checked as plain
  // "bin".
  if (name.back() == '/') name.remove_suffix(1);
  while (!name.empty()) {
    std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

// The text belongs to the error object, so it is copied before zip_error_fini releases it. The
// object must not be used afterwards.
std::string zip_text(zip_error_t* e) {
  std::string s = zip_error_strerror(e);
  zip_error_fini(e);
  return s;
}

// The archive is only read, so it is discarded rather than closed, which would be the path for
// writing changes back.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Writes every entry of the archive below `dest` (which exists and is empty).
Status unpack(const std::string& bytes, const fs::path& dest, std::uint64_t max_total) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer: it stays owned by the caller and must outlive the
  // archive handle.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return std::unexpected("update package: " + zip_text(&err));
  std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!za) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it,
    // and freeing it here would be a double free.
    zip_source_free(src);
    return std::unexpected("update package is not a readable ZIP archive: " + zip_text(&err));
  }
  zip_error_fini(&err);
  // Counts the bytes really unpacked, over all entries together, so the limit does not depend on
  // the sizes the archive declares.
  std::uint64_t total = 0;
  zip_int64_t n = zip_get_num_entries(za.get(), 0);
  if (n <= 0) return std::unexpected("update package is empty");
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    zip_stat_t st;
    if (zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return std::unexpected("update package: an entry cannot be read");
    std::string name = st.name;
    if (!plain_relative(name)) return std::unexpected("update package: refused entry name " + name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0644;
    if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      // Archives made on Unix keep the file mode in the upper 16 bits. A regular file stored as
      // 0100755 has execute bits and gets 0755, one stored as 0100600 gets 0644; no other stored
      // bits carry over. A mode of 0 says nothing about the type and is let through.
      mode_t m = static_cast<mode_t>(attributes >> 16);
      if (m != 0 && !S_ISREG(m) && !S_ISDIR(m))
        return std::unexpected("update package: refused link or device " + name);
      if (m & 0111) mode = 0755;
    }
    fs::path target = dest / name;
    std::error_code ec;
    // plain_relative has refused empty names, so back() is valid here.
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected(target.string() + ": " + ec.message());
      continue;
    }
    // An archive need not list a folder before the files in it, or at all.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(target.parent_path().string() + ": " + ec.message());
    std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za.get(), i, 0));
    if (!zf) return std::unexpected("update package: " + std::string(zip_strerror(za.get())));
    // O_EXCL makes a second entry with the same name fail instead of overwriting the first.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(target.string() + ": " + std::strerror(errno));
    base::UniqueFd out(fd);
    char buf[65536];
    for (;;) {
      zip_int64_t got = zip_fread(zf.get(), buf, sizeof buf);
      if (got < 0) return std::unexpected("update package: " + std::string(zip_file_strerror(zf.get())));
      if (got == 0) break;
      total += static_cast<std::uint64_t>(got);
      // Tested before the write, so the chunk that crosses the limit never reaches the disk.
      if (total > max_total) return std::unexpected("update package unpacks to more than the size limit");
      // write() may take less than asked: if 40000 of 65536 bytes go out, the next round sends the
      // remaining 25536.
      for (zip_int64_t off = 0; off < got;) {
        ssize_t w = ::write(out.get(), buf + off, static_cast<std::size_t>(got - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(target.string() + ": " + std::strerror(errno));
        }
        off += w;
      }
    }
    // Contents are flushed before the swap can put this folder in place, and a flush error fails
    // the whole unpacking.
    if (::fsync(out.get()) != 0) return std::unexpected(target.string() + ": " + std::strerror(errno));
    ::fchmod(out.get(), mode);  // the mode asked of open() is narrowed by the umask
  }
  return {};
}

// Swaps the two folders in one step where the file system can; else two renames, undone when
// the second fails.
Status swap_in(const fs::path& fresh, const fs::path& program_dir) {
  // The exchange needs both folders to exist; a missing program folder shows up as ENOENT and is
  // handled next by a plain rename.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, program_dir.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno == ENOENT && !fs::exists(program_dir)) {
    if (::rename(fresh.c_str(), program_dir.c_str()) == 0) return {};
    return std::unexpected(program_dir.string() + ": " + std::strerror(errno));
  }
  // These three codes mean that the exchange is not supported here. Other errors end the swap with
  // both folders where they were.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return std::unexpected(program_dir.string() + ": " + std::strerror(errno));
  fs::path old = program_dir;
  old += ".old-update";
  std::error_code ec;
  // A folder left at this name by an earlier run would make the rename below fail if it is not
  // empty.
  fs::remove_all(old, ec);
  if (::rename(program_dir.c_str(), old.c_str()) != 0)
    return std::unexpected(program_dir.string() + ": " + std::strerror(errno));
  if (::rename(fresh.c_str(), program_dir.c_str()) != 0) {
    // The reason is saved first because the rename back may overwrite errno.
    std::string why = std::strerror(errno);
    ::rename(old.c_str(), program_dir.c_str());
    return std::unexpected(program_dir.string() + ": " + why);
  }
  // The caller removes `fresh`, which is where the old folder is after an exchange.
  ::rename(old.c_str(), fresh.c_str());
  return {};
}

}  // namespace

Status install_update_package(const UpdaterConfig& config, const fs::path& package, std::string_view signature,
                              const fs::path& program_dir) {
  auto bytes = base::read_file(package, config.max_package_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ok = verify_minisign(config.public_key, signature, *bytes); !ok) return ok;
  fs::path target = fs::absolute(program_dir).lexically_normal();
  // A path ending in a slash has no file name. "/opt/app/" becomes "/opt/app", so the suffix gives
  // the sibling "/opt/app.new-update" and not a folder inside the program folder.
  if (!target.has_filename()) target = target.parent_path();
  fs::path fresh = target;
  fresh += ".new-update";
  std::error_code ec;
  // Clears what an interrupted install may have left, since unpack needs an empty folder.
  fs::remove_all(fresh, ec);
  // create_directory returns false without an error code when the folder already exists, hence the
  // separate text.
  if (!fs::create_directory(fresh, ec) || ec)
    return std::unexpected(fresh.string() + ": " + (ec ? ec.message() : std::string("already exists")));
  // With the default package limit of 1 GiB the unpacked files may take up to 4 GiB.
  auto unpacked = unpack(*bytes, fresh, std::uint64_t{4} * config.max_package_bytes);
  if (unpacked) {
    if (fs::exists(target)) {
      // The new folder keeps the permissions of the one it replaces.
      fs::permissions(fresh, fs::status(target, ec).permissions(), ec);
    }
    unpacked = swap_in(fresh, target);
  }
  // Holds the old program after a swap, or the partial new one after a failure. The result of this
  // removal does not change the returned status.
  fs::remove_all(fresh, ec);
  return unpacked;
}

Result<RunningProgram> running_program() {
  std::error_code ec;
  RunningProgram p;
  // Call this before installing: the link follows the running file, so after an exchange it would
  // name the sibling folder, which is then deleted.
  p.path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("/proc/self/exe: " + ec.message());
  // /proc files report no size, so this one is read to its end.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string_view rest = cmdline;
  // Each argument ends with a NUL: "app\0-x\0" gives "app" and "-x", and the last NUL adds no
  // empty argument. Empty arguments between others are kept.
  while (!rest.empty()) {
    std::size_t nul = rest.find('\0');
    p.argv.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  // Ensures an argv[0] for the restart even when the command line could not be read.
  if (p.argv.empty()) p.argv.push_back(p.path.string());
  return p;
}

void restart_after_update(std::string program, std::vector<std::string> argv) {
  // The thread owns both values, so the pointers collected below stay valid after the caller has
  // returned.
  std::thread([program = std::move(program), argv = std::move(argv)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    // Reached only when execv fails, as success does not return; the old process then keeps
    // running.
    std::fprintf(stderr, "restart after update: %s: %s\n", program.c_str(), std::strerror(errno));
  }).detach();
}

}  // namespace zelto::settings
