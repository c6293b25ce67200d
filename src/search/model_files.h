// Where the embedding model is: the configured path (settings, then ZELTO_ORT_MODEL_PATH, then
// ORT_MODEL_PATH), then the data folder's "ort-models" folders and the program's own. Absolute
// paths only; never the working folder. Read anew at every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelto::search {

std::optional<std::string> find_ort_model();
// The first existing regular file of the list.
std::optional<std::string> first_existing_file(const std::vector<std::filesystem::path>& candidates);

}  // namespace zelto::search
