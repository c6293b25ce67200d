// The workspace records as the web interface and the bridge see them: the registry row, the file
// row and the scan result, their compact JSON writers (members in declared order, none left out,
// absent values as null), and the readers of the command inputs that carry a record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace zelto::workspace {

using OptText = std::optional<std::string>;

struct DesktopWorkspaceRecord {
  std::string id;
  std::string name;
  std::string root_path;
  std::string kind;
  bool is_active = false;
  std::string default_clip_subdir;
  std::string default_asset_subdir;
  std::string status;
  OptText last_scan_at;
  OptText last_error;
  std::string created_at;
  std::string updated_at;
};

struct DesktopWorkspaceFileRecord {
  std::string id;
  std::string workspace_id;
  std::string relative_path;
  std::string absolute_path;
  std::string file_name;
  OptText extension;
  OptText mime_type;
  std::string file_kind;
  std::uint64_t size = 0;
  OptText mtime;
  OptText content_hash;
  std::optional<base::json::Value> front_matter;
  OptText title;
  OptText source_url;
  OptText zelto_id;
  OptText linked_entity_type;
  OptText linked_entity_id;
  std::string index_status;
  OptText conflict_status;
  OptText last_indexed_at;
  std::string created_at;
  std::string updated_at;
};

// What a scan left out of the index and why: entries that are no regular file, that could not
// be read, or links. Reported beside the counts so one bad entry never hides silently.
struct SkippedEntry {
  std::string relative_path;
  std::string reason;
};

struct DesktopWorkspaceScanResult {
  DesktopWorkspaceRecord workspace;
  std::uint64_t indexed = 0;
  std::uint64_t removed = 0;
  std::uint64_t conflicts = 0;
  std::vector<SkippedEntry> skipped;
};

struct DesktopWorkspaceFileBlockRecord {
  std::string id;
  std::string workspace_id;
  std::string workspace_file_id;
  std::string block_id;
  std::string block_type;
  std::string text;
  std::int64_t ordinal = 0;
  std::optional<base::json::Value> metadata;
  std::string created_at;
  std::string updated_at;
};

struct DesktopWorkspaceReaderDocument {
  std::string workspace_id;
  DesktopWorkspaceFileRecord workspace_file;
  std::string title;
  OptText author;
  std::string source;
  OptText source_url;
  std::string read_time;
  std::vector<DesktopWorkspaceFileBlockRecord> blocks;
};

void workspace_record_to_json(const DesktopWorkspaceRecord& r, std::string& out);
void workspace_file_record_to_json(const DesktopWorkspaceFileRecord& r, std::string& out);
void workspace_scan_result_to_json(const DesktopWorkspaceScanResult& r, std::string& out);
void workspace_list_to_json(const std::vector<DesktopWorkspaceRecord>& list, std::string& out);
void workspace_file_list_to_json(const std::vector<DesktopWorkspaceFileRecord>& list, std::string& out);
void workspace_file_block_to_json(const DesktopWorkspaceFileBlockRecord& b, std::string& out);
// The reader document's "blocks" key and its list of blocks.
void reader_document_blocks_field(base::json::Writer& w, const std::vector<DesktopWorkspaceFileBlockRecord>& blocks);
void workspace_block_list_to_json(const std::vector<DesktopWorkspaceFileBlockRecord>& list, std::string& out);
void reader_document_to_json(const DesktopWorkspaceReaderDocument& doc, std::string& out);

struct DesktopWorkspaceInput {
  std::string name;
  std::string root_path;
  OptText kind;
  OptText default_clip_subdir;
  OptText default_asset_subdir;
};

struct DesktopWorkspaceUpdateInput {
  OptText name;
  OptText root_path;
  OptText kind;
  OptText default_clip_subdir;
  OptText default_asset_subdir;
};

struct DesktopWorkspaceDossierInput {
  OptText workspace_id;
  OptText title;
  OptText query;
  std::vector<std::string> file_ids;
};

// Object form (keys visited in byte order, unknown keys skipped, a repeated key refused) or
// array form (fields by position); any other value fails with
// "invalid type: {found}, expected struct {Record}".
std::expected<DesktopWorkspaceInput, std::string> workspace_input_from_json(const base::json::Value& v);
std::expected<DesktopWorkspaceUpdateInput, std::string> workspace_update_input_from_json(const base::json::Value& v);
std::expected<DesktopWorkspaceDossierInput, std::string> workspace_dossier_input_from_json(const base::json::Value& v);

}  // namespace zelto::workspace
