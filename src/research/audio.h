// The workspace audio queue: texts to be read aloud, one track per text of a source, each with
// a Markdown script in the workspace's .zelto/audio folder; statuses come from the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "research/common.h"

namespace zelto::research {

inline constexpr std::uint64_t kAudioDefaultLimit = 200;
inline constexpr std::uint64_t kAudioMaxLimit = 1000;

Result<DesktopWorkspaceAudioTrackRecord> map_audio_track_row(const store::Statement& row);
// The existing track of the same source and text when there is one. The row is claimed before
// the script is written, so of two enqueues at once one makes the track and the other answers
// it, and no script is left without its row.
Result<DesktopWorkspaceAudioTrackRecord> desktop_enqueue_workspace_audio(const DbPath& db_path,
                                                                         const DesktopWorkspaceAudioInput& input,
                                                                         std::string_view actor);
Result<std::vector<DesktopWorkspaceAudioTrackRecord>> desktop_list_workspace_audio_tracks(
    const DbPath& db_path, const OptText& workspace_id, const OptText& status, std::optional<std::uint64_t> limit);
Result<DesktopWorkspaceAudioTrackRecord> desktop_update_workspace_audio_track(const DbPath& db_path,
                                                                              const std::string& track_id,
                                                                              const OptText& status,
                                                                              const OptText& error);
// The interface route of the track's source, each id percent-encoded.
Result<std::string> desktop_open_workspace_audio_source(const DbPath& db_path, const std::string& track_id);

std::string audio_script(const DesktopWorkspaceAudioTrackRecord& track);

}  // namespace zelto::research
