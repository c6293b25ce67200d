// Read-only ZIP archive over bytes held by the caller (the bytes must outlive the archive).
// Members are read whole under a byte cap, so a lying or huge member never gets allocated.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellith {

class ZipArchive {
 public:
  // None when the bytes are not a ZIP archive.
  static std::optional<ZipArchive> open(std::string_view bytes);
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Exact, case-sensitive member name.
  bool has(std::string_view name) const;
  // The member's bytes; none when missing, larger than `cap`, or unreadable.
  std::optional<std::string> read(std::string_view name, uint64_t cap) const;
  std::vector<std::string> names() const;

 private:
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellith
