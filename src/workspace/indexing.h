// One file of a workspace into the store: its `workspace_files` row (kind, MIME type, size,
// time, content hash, front matter, title, conflicts) and its full-text row. Reads go through
// the root: the file is opened below the root's canonical path without following links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/files.h"
#include "store/db.h"
#include "workspace/records.h"

namespace zelto::workspace {

using store::Connection;
using store::Result;

struct FileKind {
  std::string_view kind;
  std::optional<std::string_view> mime;
};
// By the extension in ASCII lower case (none: "unknown").
FileKind file_kind_of(std::optional<std::string_view> extension);
// The part after the last dot of the name; none without a dot or when the only dot leads.
std::optional<std::string> file_extension(std::string_view file_name);

// Compact JSON, keys in ascending byte order; none when it cannot be written.
std::optional<std::string> front_matter_json(const base::json::Value& front_matter);

Result<DesktopWorkspaceFileRecord> map_workspace_file_row(const store::Statement& row);
Result<std::optional<DesktopWorkspaceFileRecord>> find_workspace_file(Connection& db, const std::string& workspace_id,
                                                                      const std::string& relative_path);

// Indexes `file` (a path below the workspace root). With `external_change` set (the scan) a
// stored file whose content hash changed is flagged "external_modified". No value when the
// entry is not a regular file; an error text when it cannot be read or a statement fails.
// An unchanged file keeps its `updated_at`, so the blocks made from it stay current.
Result<std::optional<DesktopWorkspaceFileRecord>> index_workspace_file(Connection& db,
                                                                       const DesktopWorkspaceRecord& workspace,
                                                                       const std::filesystem::path& file,
                                                                       bool external_change);

// A stored file row as a scan reads it before indexing, to tell which files it can pass over.
struct StoredWorkspaceFile {
  DesktopWorkspaceFileRecord row;
  std::optional<std::string> front_matter_json;  // the stored text
  bool has_full_text = false;                    // the file's own full-text row is there
};
// The stored rows of a workspace by relative path, with one query.
Result<std::unordered_map<std::string, StoredWorkspaceFile>> load_stored_workspace_files(
    Connection& db, const std::string& workspace_id);

// What indexing reads of a file before it looks at the store: whether it is a regular file, its
// size and time, and for the kinds whose text is indexed its bytes and their hash. It touches no
// store, so a scan reads many files at once ahead of its writes. `take`, when given, is asked for
// the bytes before they are read; refused, the file is left `deferred`, to be read when indexed.
struct FileRead {
  std::string relative_path;
  bool regular = false;
  bool deferred = false;
  std::uint64_t size = 0;
  std::optional<std::string> mtime;  // whole seconds
  std::string bytes;
  std::optional<std::string> content_hash;
};
Result<FileRead> read_file_for_index(const DesktopWorkspaceRecord& workspace, const std::filesystem::path& file,
                                     const base::RootDir* root_dir,
                                     const std::function<bool(std::uint64_t)>& take = {});

enum class ScanIndexOutcome { written, unchanged, not_regular };
// What index_workspace_file does for a scan (external-change flag set), except that a file whose
// row would be written again with the same values, and whose full-text row is there, is left as
// it is: nothing is written. A PDF or EPUB whose bytes hash as stored is then not extracted
// again. Such a file keeps its `last_indexed_at`. `root_dir`, when given, is the workspace root
// held open for the whole scan; `read`, when given, what read_file_for_index gave for the file.
Result<ScanIndexOutcome> index_scanned_workspace_file(Connection& db, const DesktopWorkspaceRecord& workspace,
                                                      const std::filesystem::path& file,
                                                      const StoredWorkspaceFile* stored,
                                                      const base::RootDir* root_dir = nullptr,
                                                      Result<FileRead>* read = nullptr);

// The file's full-text row, replaced: removed, then written again when `content` is not blank
// (or always, for the block rebuild, whose row stands even for an empty file).
store::Status write_workspace_file_fts(Connection& db, const std::string& file_id, const std::string& workspace_id,
                                       const std::optional<std::string>& title, const std::string& relative_path,
                                       const std::string& content, const std::string& updated_at,
                                       bool keep_blank = false);

}  // namespace zelto::workspace
