// Finding a model or resource named relative to the model folder ".models/".
#pragma once

#include <optional>
#include <string>

namespace vellith {

// The first that exists: the path as given; for ".models/..." the rest under VELLITH_MODELS_DIR;
// the path beside the program and beside its parent folder; else the path unchanged.
std::string models_dir_path(const std::string& path);

// The same without the working folder: only VELLITH_MODELS_DIR and the program's folders. For
// libraries that are loaded and run (the model runtime, the renderer plug-in), which must never
// come from wherever the process happens to start. None when nothing exists there.
std::optional<std::string> models_dir_path_installed(const std::string& path);

}  // namespace vellith
