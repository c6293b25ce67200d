// Installing a checked update package into the program folder, and the restart that follows.
//
// The package is a ZIP archive of the whole program folder. Its signature is checked again right
// before it is unpacked (the staged file sits in the data folder, which other programs of the user
// can write), it is unpacked into a new folder beside the program folder, and the two are swapped
// by one rename exchange, so the program folder is always either the old one or the new one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "settings/shell_state.h"

namespace zelto::settings {

struct UpdaterConfig;

// Unpacks `package` (a ZIP of the program folder) into `program_dir` after checking `signature`
// against the configured key. Entries must be plain relative paths (no "..", no absolute paths,
// no links); anything else refuses the whole package and leaves the program folder as it was.
Status install_update_package(const UpdaterConfig& config, const std::filesystem::path& package,
                              std::string_view signature, const std::filesystem::path& program_dir);

// The running program's file and the arguments it was started with (from /proc/self).
struct RunningProgram {
  std::filesystem::path path;
  std::vector<std::string> argv;
};
Result<RunningProgram> running_program();

// On a detached thread: waits 300 ms, then replaces this process with `program` run with `argv`
// (the updated program of the same path, started as this one was). Returns at once.
void restart_after_update(std::string program, std::vector<std::string> argv);

}  // namespace zelto::settings
