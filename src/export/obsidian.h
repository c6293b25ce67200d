// Pieces of the Obsidian notes: the vault configuration folder, note stems and the
// JSON-valued front-matter lines (every value a JSON text, so line breaks and control
// characters in a value cannot end the line or the block).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/helpers.h"

namespace zelto::exporting {

// ".obsidian/app.json" and ".obsidian/core-plugins.json", replaced whole.
Status write_obsidian_config(const std::filesystem::path& obsidian_dir);
// The slug of the one-line source text (or the fallback when empty), "-", then the suffix.
std::string record_note_stem(std::string_view fallback, std::string_view source, std::string_view suffix);

void push_front_matter_type(std::string& out, std::string_view value);
void push_front_matter_json_text(std::string& out, std::string_view key, std::string_view value);
void push_front_matter_json_optional(std::string& out, std::string_view key, const std::optional<std::string>& value);
void push_front_matter_json_list(std::string& out, std::string_view key, const std::vector<std::string>& values);
void push_front_matter_private(std::string& out, bool value);
void push_front_matter_json_integer(std::string& out, std::string_view key, std::int64_t value);

}  // namespace zelto::exporting
