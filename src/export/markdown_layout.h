// The readable notes of a library export: the Markdown directory (one folder per record kind,
// one note per record) and the Obsidian vault. The restore never reads them; it reads the
// snapshot files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/helpers.h"
#include "export/snapshot.h"

namespace zelto::exporting {

Status write_markdown_directory_export(const std::filesystem::path& folder, const DesktopExportSnapshot& snapshot);
Status write_obsidian_vault_export(const std::filesystem::path& folder, std::string_view exported_at,
                                   const DesktopExportSnapshot& snapshot);

// "- {label}：{type or fallback}\n- 来源 ID：{id or -}\n"; a blank value takes the fallback.
void write_source_lines(std::string& out, std::string_view label, const std::optional<std::string>& type,
                        const std::optional<std::string>& id, std::string_view fallback);
// "\n\n## 引用链\n" and one numbered item per citation; nothing for an empty list.
void write_citation_section(std::string& out, const std::vector<store::DesktopLocalRagHitRecord>& citations);

// The note notes of both layouts, apart so tests can read them without files.
std::string viewpoint_note(const store::DesktopViewpointRecord& r);
std::string annotation_note(const store::DesktopLocalAnnotationRecord& r);
std::string flashcard_note(const store::DesktopLocalFlashcardRecord& r);
std::string paper_note(const store::DesktopLocalPaperRecord& r);
std::string book_note(const store::DesktopLocalBookRecord& r);
std::string article_note(const store::DesktopLocalArticleRecord& r);

}  // namespace zelto::exporting
