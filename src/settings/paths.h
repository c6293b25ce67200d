// The path commands: show a folder in the file manager, delete cached files, and store a
// generated audio clip in the cache.
//
// Contract: a path names a folder to show; a file is shown by its folder, never opened or run.
// Deleting touches only entries inside the stored cache and export folders (resolved through
// their links; a link itself is removed, never followed). The audio cache writes only into the
// stored cache folder's "audio" folder, whatever folder the caller names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/shell_commands.h"

namespace zelto::settings {

struct DesktopPathOutcome {
  bool ok = true;
  std::string message;
  std::string path;
};
struct DesktopAudioCacheResult {
  std::string path;
  std::uint64_t bytes = 0;
  std::string mime_type;
};

void path_outcome_to_json(const DesktopPathOutcome& o, std::string& out);
void audio_cache_result_to_json(const DesktopAudioCacheResult& r, std::string& out);

// The file manager: ZELTO_FILE_MANAGER when set, else "xdg-open".
std::string file_manager_program();

Result<DesktopCommandOutcome> desktop_open_path(const std::string& path);
Result<DesktopPathOutcome> desktop_open_workspace_path(const std::string& path);
Result<DesktopCommandOutcome> desktop_delete_paths(const std::vector<std::string>& paths);
Result<DesktopAudioCacheResult> desktop_cache_audio_asset(const std::string& cache_path, const std::string& track_id,
                                                          const std::string& audio_base64,
                                                          const std::string& mime_type);

// "mp3", "wav", "ogg" or "bin", by exact MIME type.
std::string audio_extension(std::string_view mime_type);
// ASCII letters, digits, "_" and "-" kept, anything else "-", hyphens trimmed; "audio-track" when empty.
std::string audio_stem(std::string_view track_id);

}  // namespace zelto::settings
