/*
 * Sends one note packet to one target and reports the folder and label of that target.
 * export_note_packet checks the packet, resolves the target against a fixed table and loads the
 * settings, then either hands over to the workspace export or creates a folder under the export
 * root and calls the matching writer. The last export time in the shell state is set only after
 * that writer succeeded, so a failed export leaves it as it was.
 */
#include "export/note_packet_export.h"

#include <fmt/format.h>

#include "base/time.h"
#include "base/unicode_space.h"
#include "export/joplin.h"
#include "export/markdown_packet.h"
#include "export/notion.h"
#include "export/webhooks.h"
#include "settings/shell_commands.h"

namespace zelto::exporting {

namespace fs = std::filesystem;

NoteTarget note_target_for(const std::optional<std::string>& target) {
  static constexpr NoteTarget kTargets[] = {
      {"current-workspace", "", "当前工作区"},
      {"markdown-files", "markdown", "Markdown 文件"},
      {"obsidian-vault", "obsidian", "Obsidian Vault"},
      {"joplin", "joplin", "Joplin"},
      {"flomo", "flomo", "flomo"},
      {"feishu", "feishu", "飞书"},
      {"notion", "notion", "Notion"},
  };
  if (target) {
    std::string_view t = base::trim_unicode_space(*target);
    // The match is exact after trimming: " joplin " is found, while "Joplin" falls through to the
    // fallback below.
    for (const auto& k : kTargets)
      if (k.id == t) return k;
  }
  // The fallback is taken by position, so the Markdown row must stay second in the table.
  return kTargets[1];
}

Result<NoteExportResult> export_note_packet(const fs::path& export_root, const std::optional<std::string>& target,
                                            NotePacketExportPayload packet, const PacketImagePolicy& images) {
  if (!base::has_non_space(packet.title)) return std::unexpected("note packet title is required");
  if (!base::has_non_space(packet.markdown)) return std::unexpected("note packet markdown is required");
  const NoteTarget t = note_target_for(target);
  auto settings = settings::load_note_export_settings();
  if (!settings) return std::unexpected(settings.error());
  // Uploads go only to the image host the user configured, whatever the packet names.
  PacketImagePolicy policy = images;
  policy.image_host_endpoint = settings->image_host.endpoint_url;
  // Leaves before a folder is named, which is why this target can have an empty folder_word in the
  // table.
  if (t.id == "current-workspace") return export_to_current_workspace(std::move(packet), policy);

  std::string slug = slugify_file_name(packet.title);
  if (slug.empty()) slug = "note";
  // For the word "notion" and the slug "my-note", "title-only" gives "extension-notion-my-note";
  // every other mode puts the timestamp between the two.
  std::string name = settings->folder_naming_mode == "title-only"
                         ? fmt::format("extension-{}-{}", t.folder_word, slug)
                         : fmt::format("extension-{}-{}-{}", t.folder_word, export_timestamp(), slug);
  const fs::path folder = export_root / name;
  if (auto c = create_export_dirs(folder); !c) return std::unexpected(c.error());

  bool truncated = false;
  if (t.id == "markdown-files") {
    if (auto w = write_markdown_packet(folder, packet, false, policy); !w) return std::unexpected(w.error());
  } else if (t.id == "obsidian-vault") {
    if (auto w = write_obsidian_inbox_note(folder, packet, *settings, policy); !w) return std::unexpected(w.error());
  } else if (t.id == "joplin") {
    if (auto w = send_joplin_packet(folder, packet, *settings); !w) return std::unexpected(w.error());
  } else if (t.id == "notion") {
    if (auto w = send_notion_packet(folder, packet, *settings, &truncated); !w) return std::unexpected(w.error());
  } else if (t.id == "flomo") {
    if (auto w = send_flomo_packet(folder, packet, *settings); !w) return std::unexpected(w.error());
  } else {
    // Only "feishu" gets here, as the other ids of the table are handled above. A new table row
    // needs its own branch, or its packets would go to Feishu.
    if (auto w = send_feishu_packet(folder, packet, *settings); !w) return std::unexpected(w.error());
  }

  // Only the export time changes in the shell state, merged into the file as it stands.
  auto saved = settings::update_shell_state([](settings::DesktopShellState& s) -> settings::Status {
    s.storage.last_exported_at = base::now_rfc3339();
    return {};
  });
  if (!saved) return std::unexpected(saved.error());

  NoteExportResult result;
  result.message = fmt::format("当前内容已分发到 {}。", t.label);
  // Notion keeps at most 20 lines of 1800 characters and a 180-character title: the user is told.
  if (truncated)
    result.message +=
        fmt::format("注意：Notion 页面只保留了前 {} 段（每段最多 {} 字）与标题的前 {} 字，其余内容未发送。",
                    kNotionMaxBlocks, kNotionBlockChars, kNotionTitleChars);
  result.path = folder.string();
  // This is the resolved id, so an unknown target text is reported as "markdown-files".
  result.target = std::string(t.id);
  result.target_label = std::string(t.label);
  return result;
}

}  // namespace zelto::exporting
