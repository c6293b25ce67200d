// Small pieces every export writer shares: the export time stamp, the file-name slug, the
// whole-file text write, one-line texts, the dash of an absent value, and the two result records
// (an export's and a note target's health check).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zelto::exporting {

using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

// "YYYYMMDD-HHMMSS" of the current UTC time (fifteen characters).
std::string export_timestamp();
// ASCII letters and digits (lower-cased) and U+4E00..U+9FA5 kept, every other run of characters
// one "-", no "-" at either end, then cut to 48 characters.
std::string slugify_file_name(std::string_view text);
// Creates or truncates `path` and writes `text` as it stands; no parent folders are made.
// The error is the system's text alone, without the file name.
Status write_export_file(const std::filesystem::path& path, std::string_view text);
// The text split at Unicode white space, empty pieces dropped, joined by one blank.
std::string single_line_text(std::string_view text);
inline constexpr std::string_view dash_placeholder() { return "-"; }
std::string export_io_error_text(const std::error_code& error);
// Creates `dir` and its missing parents; an existing folder is fine.
Status create_export_dirs(const std::filesystem::path& dir);

// A file name made from a stored id that cannot leave its folder: the id itself when it is a
// plain name, else the id with every path separator, control character and a leading dot
// replaced by "_" (and "_" for an empty id). Ids from an edited snapshot reach the layouts.
std::string safe_note_file_stem(std::string_view id);

struct NoteExportResult {
  bool ok = true;
  std::string message;
  std::string path;
  std::string target;
  std::string target_label;
  std::optional<std::string> file_id;
};
// Compact JSON; `fileId` is left out when there is none.
std::string note_export_result_to_json(const NoteExportResult& result);

struct NoteTargetHealthResult {
  bool ok = false;
  std::string message;
  std::string target;
  bool reachable = false;
  std::optional<std::string> checked_at;
  std::optional<std::string> detail;
};
// Compact JSON; absent texts are null.
std::string note_target_health_result_to_json(const NoteTargetHealthResult& result);

}  // namespace zelto::exporting
