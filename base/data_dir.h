// The one place that decides where the program keeps its data.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace base {

// The data folder: APPDATA, else XDG_DATA_HOME, else HOME/.local/share, joined with "Zeltoria".
// As the XDG rules say, a variable that is empty or holds a relative path is ignored, so the
// store, the paper engine and the window all land in the same folder whatever the working folder.
// Nothing is created. Fails with "failed to resolve application data directory".
std::expected<std::filesystem::path, std::string> data_dir();

// A leading "~" or "~/" replaced by HOME (a lone "~" is HOME itself); anything else unchanged.
std::string expand_user_path(std::string_view path);

}  // namespace base
