/*
 * Gives the tests real files and a controlled environment: archives, scratch folders, temporary
 * variables and whole-file reads. TempDir and EnvGuard undo their effect when they leave scope.
 * make_zip is built on the others: it writes an archive into its own TempDir and returns the bytes
 * through read_file.
 */
#include "test_util.h"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vtest {

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members, bool deflate) {
  TempDir dir;
  auto path = (dir.path() / "a.zip").string();
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : members) {
    // The final 0 leaves the buffer with the caller. libzip reads it as late as zip_close, so
    // members must stay alive until then.
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  // The archive is written to disk at this point, so reading the file any earlier would miss it.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

TempDir::TempDir() {
  const char* base = std::getenv("ZELTO_TEST_TMP");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
  std::random_device rd;
  std::filesystem::create_directories(root);
  for (;;) {
    auto p = root / ("vellith-" + std::to_string(rd()));
    // create_directory returns false if the name is already there; the loop then draws another
    // number, so two runs do not share a folder.
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code does not throw on a failed removal, which matters inside a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  auto p = path_ / name;
  // Lets name contain folders, as in "doc/pic.png".
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

EnvGuard::EnvGuard(const char* name, const char* value) : name_(name) {
  // The old value is copied at once, because the pointer from getenv may become invalid when the
  // variable is changed below.
  if (const char* o = std::getenv(name)) old_ = o;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

EnvGuard::~EnvGuard() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps line endings as they are. A file that cannot be opened gives an empty
  // string, not an error.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vtest
