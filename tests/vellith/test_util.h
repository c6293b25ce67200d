#pragma once
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtest {

// A ZIP archive built in memory from (name, content) members, stored or deflated.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members, bool deflate = true);

// A fresh scratch folder under ZELTO_TEST_TMP (or the system temp folder), removed on exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Sets (or unsets) one environment variable for the lifetime of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value);
  ~EnvGuard();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& p);

}  // namespace vtest
