// A workspace file cut into blocks (paragraphs, level-two headings, quotes) for the reader view
// and the workspace intelligence, made lazily: a file's blocks are rebuilt when its row has moved
// on since they were made. Also the helpers the intelligence shares: the workspace an operation
// means, one file by id, a workspace's files newest first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/db.h"
#include "workspace/records.h"
#include "workspace/registry.h"

namespace zelto::workspace {

inline constexpr std::string_view kNoActiveWorkspace = "NO_ACTIVE_WORKSPACE: 请先配置并激活工作区";
inline constexpr std::size_t kMaxBlocksPerFile = 500;

Result<std::string> resolve_intelligence_workspace_id(const DbPath& db_path,
                                                      const std::optional<std::string>& workspace_id);
Result<DesktopWorkspaceFileRecord> load_workspace_file(Connection& db, const std::string& file_id);
Result<std::vector<DesktopWorkspaceFileRecord>> list_workspace_files_by_update(Connection& db,
                                                                               const std::string& workspace_id);
Result<DesktopWorkspaceFileBlockRecord> map_file_block_row(const store::Statement& row);
// The title when present (even empty), else the file name.
std::string display_title(const DesktopWorkspaceFileRecord& file);

struct SplitBlock {
  std::string type;  // "p", "h2" or "quote"
  std::string text;
};
// The split of a file's text into blocks, before the 500 cap and the fallback block.
std::vector<SplitBlock> split_blocks(std::string_view text);
// Markdown without its front-matter block.
std::string_view strip_front_matter(std::string_view text);

// Makes the file's blocks current and returns them by ordinal. Freshness compares the newest
// block time and the file's `updated_at` as times, not as texts. The file is read below its
// workspace root without following links.
// The newest block time of each file of a workspace that has blocks, read with one query, and
// whether a file's blocks are current by it (as ensure_file_blocks judges them).
Result<std::unordered_map<std::string, std::string>> newest_block_times(Connection& db,
                                                                        const std::string& workspace_id);
bool blocks_current_by(const std::unordered_map<std::string, std::string>& newest,
                       const DesktopWorkspaceFileRecord& file);
Result<std::vector<DesktopWorkspaceFileBlockRecord>> ensure_file_blocks(Connection& db,
                                                                        const DesktopWorkspaceFileRecord& file);

Result<std::vector<DesktopWorkspaceFileBlockRecord>> desktop_list_workspace_file_blocks(const DbPath& db_path,
                                                                                        const std::string& file_id);
Result<DesktopWorkspaceReaderDocument> desktop_read_workspace_reader_document(const DbPath& db_path,
                                                                              const std::string& workspace_id,
                                                                              const std::string& file_id);

}  // namespace zelto::workspace
