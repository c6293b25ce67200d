// Whole-file reading and writing, and atomic replacement.
//
// Contract: failures come back as "{path}: {reason}". write_file_atomic writes a temporary file in
// the target's folder, flushes it to disk and renames it over the target, so readers see either
// the old or the new content, never a mix; the temporary file is removed on failure.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace base {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
// Refuses files larger than max_bytes ("{path}: file is larger than {n} bytes").
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes);
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view data);
// mode is the permission bits of the new file (0600 for secrets).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view data, unsigned mode = 0644);

}  // namespace base
