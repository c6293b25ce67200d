// Row ids and version tokens.
//
// Contract: a ULID is 26 upper-case Crockford base32 characters: 48 bits of Unix milliseconds from
// base::now() (0 before the epoch), then 80 fresh secure random bits. Ids made in the same
// millisecond are ordered only by their random bits. Version hashes are "{kind}-{ulid}",
// workspace ids "{prefix}{ulid}" with the prefix ending in "_".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

inline constexpr std::string_view kCrockfordAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::string new_ulid();
// The ULID text of a given time and random part (for tests and reproducible data).
std::string ulid_text(std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& random);
bool is_ulid(std::string_view text);
// The millisecond time inside a ULID text; absent when it is no ULID.
std::optional<std::uint64_t> ulid_time_ms(std::string_view text);

// "{kind}-" and a fresh ULID, e.g. "ann-01J...".
std::string new_version_hash(std::string_view kind);
// "{prefix}" and a fresh ULID, e.g. "workspace_01J..."; the prefix carries its "_".
std::string new_prefixed_id(std::string_view prefix);

namespace version_kind {
inline constexpr std::string_view kAnnotation = "ann";
inline constexpr std::string_view kViewpoint = "vp";
inline constexpr std::string_view kArticle = "article";
inline constexpr std::string_view kPaper = "paper";
inline constexpr std::string_view kBook = "book";
inline constexpr std::string_view kClip = "clip";
}  // namespace version_kind

namespace id_prefix {
inline constexpr std::string_view kWorkspace = "workspace_";
inline constexpr std::string_view kWorkspaceFile = "wfile_";
inline constexpr std::string_view kWorkspaceFileBlock = "wblock_";
inline constexpr std::string_view kWorkspaceInbox = "winbox_";
inline constexpr std::string_view kWorkspaceReview = "wreview_";
inline constexpr std::string_view kWorkspaceOrganization = "worg_";
inline constexpr std::string_view kResearchDossier = "wdossier_";
inline constexpr std::string_view kWorkspaceQaIssue = "wqa_";
inline constexpr std::string_view kWorkspaceGraphNode = "wgnode_";
inline constexpr std::string_view kWorkspaceGraphEdge = "wgedge_";
inline constexpr std::string_view kWorkspaceAudio = "waudio_";
inline constexpr std::string_view kWorkspaceResearchTask = "wtask_";
inline constexpr std::string_view kWorkspaceMergeConflict = "wmerge_";
inline constexpr std::string_view kWorkspaceAutomationRule = "wauto_";
inline constexpr std::string_view kWorkspaceActivityLog = "wlog_";
inline constexpr std::string_view kExtensionPageContext = "epage_";
inline constexpr std::string_view kExtensionResearchSession = "ersession_";
inline constexpr std::string_view kExtensionResearchSessionItem = "ersitem_";
inline constexpr std::string_view kZeltoId = "zelto_";
}  // namespace id_prefix

}  // namespace base
