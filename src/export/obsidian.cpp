/*
 * Writes the two fixed configuration files of a vault and appends single front-matter lines to a
 * text the caller owns. The caller writes the "---" fences and picks the keys and their order;
 * each push function adds one complete "key: value" line.
 */
#include "export/obsidian.h"

#include <fmt/format.h>

#include "base/json.h"

namespace zelto::exporting {

namespace json = base::json;

Status write_obsidian_config(const std::filesystem::path& dir) {
  if (auto c = create_export_dirs(dir); !c) return c;
  constexpr std::string_view kApp =
      "{\n  \"newLinkFormat\": \"shortest\",\n  \"showInlineTitle\": true,\n  \"strictLineBreaks\": false,\n"
      "  \"useMarkdownLinks\": false\n}";
  constexpr std::string_view kPlugins = "[\n  \"file-explorer\",\n  \"search\",\n  \"outline\",\n  \"backlink\"\n]";
  // A failure here leaves core-plugins.json unwritten; a failure on the second file leaves the new
  // app.json in place.
  if (auto w = write_export_file(dir / "app.json", kApp); !w) return w;
  return write_export_file(dir / "core-plugins.json", kPlugins);
}

std::string record_note_stem(std::string_view fallback, std::string_view source, std::string_view suffix) {
  std::string slug = slugify_file_name(single_line_text(source));
  // A source that slugs to nothing takes the fallback: "extension-note" with the suffix "clip"
  // gives "extension-note-clip".
  return fmt::format("{}-{}", slug.empty() ? std::string(fallback) : slug, suffix);
}

void push_front_matter_type(std::string& out, std::string_view value) {
  push_front_matter_json_text(out, "zeltoType", value);
}

void push_front_matter_json_text(std::string& out, std::string_view key, std::string_view value) {
  out += fmt::format("{}: {}\n", key, json::quoted(value));
}

void push_front_matter_json_optional(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  // A missing value keeps its line with a bare null, which differs from the quoted text "null".
  out += fmt::format("{}: {}\n", key, value ? json::quoted(*value) : std::string("null"));
}

void push_front_matter_json_list(std::string& out, std::string_view key, const std::vector<std::string>& values) {
  std::string list = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    // No comma before the first item, so an empty list gives [] and two items give ["a","b"].
    if (i) list += ',';
    json::append_quoted(list, values[i]);
  }
  list += ']';
  out += fmt::format("{}: {}\n", key, list);
}

void push_front_matter_private(std::string& out, bool value) {
  out += fmt::format("isPrivate: {}\n", value ? "true" : "false");
}

void push_front_matter_json_integer(std::string& out, std::string_view key, std::int64_t value) {
  out += fmt::format("{}: {}\n", key, value);
}

}  // namespace zelto::exporting
