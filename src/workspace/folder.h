// What a workspace folder is made of before any row is written: the walk of its files, the
// write check of its root, the front matter of a Markdown file and the cleaning of extracted text.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "workspace/records.h"

namespace zelto::workspace {

// Availability of a root, as the write check answers it.
inline constexpr std::string_view kAvailable = "available";
inline constexpr std::string_view kNotWritable = "notWritable";
inline constexpr std::string_view kMissing = "missing";
// The program's own folder under every root; it is never walked, watched or indexed.
inline constexpr std::string_view kProgramFolder = ".zelto";

// The display text a command returns for a failed file operation: the path and the system's words.
std::string io_error_text(const std::filesystem::path& path, const std::error_code& ec);

struct WalkResult {
  std::vector<std::filesystem::path> files;  // regular files, sorted component by component
  std::vector<SkippedEntry> skipped;         // what was passed over, in the order met
};

// Walks below `root` with an explicit stack, never leaving it: every folder is opened relative
// to its parent without following links, ".git", ".zelto" and "node_modules" are not entered,
// links are neither listed nor followed. Only regular files are listed; FIFOs, sockets and
// devices are reported as skipped (opening one could block), and so is a subfolder that cannot
// be listed, so one bad entry never stops a scan. Fails only when the root itself cannot be
// listed.
std::expected<WalkResult, std::string> walk_workspace_dir(const std::filesystem::path& root);

// "missing" when the root's metadata cannot be read; "workspace root must be a directory" for a
// non-folder; otherwise creates .zelto, writes and removes the probe .zelto/.write-check:
// "notWritable" when the write fails, else "available".
std::expected<std::string, std::string> check_workspace_writable(const std::filesystem::path& root);

struct ParsedFrontMatter {
  std::optional<std::string> title;
  std::optional<std::string> source_url;
  std::optional<base::json::Value> front_matter;  // an object of texts, whenever a block exists
  std::optional<std::string> zelto_id;
};

ParsedFrontMatter parse_front_matter(std::string_view text);

// The front-matter block of a text opening with "---\n": `block` is what stands between the
// opening line and the closing one, `after` what follows the closing "---" or "...". A line of
// three dots ends a YAML document as well, so it closes the block too (otherwise a file closed
// that way would lose its text up to the next rule). None when there is no block.
struct FrontMatterSplit {
  std::string_view block;
  std::string_view after;
};
std::optional<FrontMatterSplit> split_front_matter(std::string_view text);
// The trimmed rest of the first line starting "# "; none when there is none or it is empty.
std::optional<std::string> first_heading_title(std::string_view text);
// NULs to spaces, lines trimmed, blank lines dropped, joined with single line feeds.
std::string normalize_extracted_text(std::string_view text);

// Replaces root/relative with `data` without leaving the root: the target's folder must resolve
// below the canonical root and the target must not be a link; the bytes go to a temporary file
// in the root's .zelto folder (never watched) and are renamed over the target, so readers see
// the old or the new file and the watcher sees one change of the target only.
std::expected<void, std::string> write_below_root(const std::filesystem::path& root, std::string_view relative,
                                                  std::string_view data);

// The root as the registry keeps it: trimmed of Unicode white space, trailing separators
// removed (a lone "/" stays), so "/x" and "/x/" name one folder.
std::string normalize_root_text(std::string_view root);
// The same folder for comparisons: the canonical path of what exists, lexically normal for the
// rest.
std::string canonical_root_key(std::string_view root);

}  // namespace zelto::workspace
