// What every research operation shares: which workspace it works on, the workspace's record and
// root, the small text helpers (hash, slug, blank fallback), the stored JSON form, the time order
// of listings, the dossier file writer, and the workspace activity log with its listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "research/records.h"
#include "store/db.h"
#include "workspace/registry.h"

namespace zelto::research {

using store::Connection;
using store::Result;
using store::Status;
using workspace::DbPath;

inline constexpr std::string_view kNoActiveWorkspace = "NO_ACTIVE_WORKSPACE";

// The given id untouched when it is not blank, else the active workspace's id.
Result<std::string> resolve_research_workspace_id(const DbPath& db_path, const OptText& workspace_id);
// "workspace not found" when no row has the id.
Result<std::filesystem::path> workspace_root_of(const DbPath& db_path, const std::string& workspace_id);
Result<std::optional<workspace::DesktopWorkspaceRecord>> lookup_workspace(const DbPath& db_path,
                                                                          const std::string& workspace_id);

// Absent when the text is no JSON value (surrounding JSON white space allowed, 128 levels).
std::optional<Value> parse_json_column(std::string_view text);
// Compact JSON text, object keys in ascending byte order: the form of every stored JSON column.
std::string stored_json(const Value& v);

// SipHash-1-3, zero key, over the UTF-8 bytes and one 0xFF byte: 16 lowercase hex digits.
std::string hash_text(std::string_view text);
// ASCII letters, digits, "-" and "_" kept, everything else "-", runs of "-" joined, ends
// trimmed, at most 96 characters.
std::string ascii_slug(std::string_view text);
std::string non_blank_or(std::string_view value, std::string_view fallback);
bool is_blank(std::string_view text);
// A status or kind filter applies when given, not blank and not exactly "all".
bool filter_applies(const OptText& filter);
// The first n Unicode scalar values.
std::string first_chars(std::string_view text, std::size_t n);

// An ORDER BY key for a stored time column: the times are written with their fraction cut of
// trailing zeros, so the texts themselves do not sort in time order within one second; this
// pads the fraction to nine digits.
std::string time_order(std::string_view column);

// Writes a dossier's file below the workspace root through a temporary file and a rename, never
// outside the root, and indexes it as the program's own change (no outside-change conflict).
Status write_dossier_file(Connection& db, const workspace::DesktopWorkspaceRecord& ws, std::string_view relative,
                          std::string_view markdown);
// A process-wide lock for one key (a dossier id), held around a read-change-write.
std::mutex& keyed_lock(const std::string& key);

inline constexpr std::uint64_t kActivityDefaultLimit = 200;
inline constexpr std::uint64_t kActivityMaxLimit = 1000;
// The newest entries kept per workspace; older ones go when the log is trimmed.
inline constexpr std::uint64_t kActivityKeep = 20000;

Result<std::string> log_workspace_activity(Connection& db, const std::string& workspace_id, std::string_view actor,
                                           std::string_view event_kind, const OptText& entity_type,
                                           const OptText& entity_id, std::string_view summary, const Value& payload);
Result<DesktopWorkspaceActivityRecord> map_activity_row(const store::Statement& row);
Result<std::vector<DesktopWorkspaceActivityRecord>> desktop_list_workspace_activity_log(
    const DbPath& db_path, const OptText& workspace_id, std::optional<std::uint64_t> limit);
// Removes the workspace's entries beyond the newest `keep`.
Status trim_workspace_activity(Connection& db, const std::string& workspace_id, std::uint64_t keep = kActivityKeep);

// Optional text of a JSON member that is a string; none otherwise.
OptText string_member(const Value& object, std::string_view key);
Value opt_json(const OptText& t);

}  // namespace zelto::research
