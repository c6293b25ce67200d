// The per-note "obsidian-vault" target: the packet folder becomes a small vault with the note
// in its inbox folder, a home note, the packet record and the vault configuration.
#include <fmt/format.h>

#include "base/unicode_space.h"
#include "export/markdown_packet.h"
#include "export/note_packet_export.h"
#include "export/obsidian.h"
#include "export/packet_images.h"

namespace zelto::exporting {

namespace fs = std::filesystem;

Status write_obsidian_inbox_note(const fs::path& packet_folder, NotePacketExportPayload& packet,
                                 const settings::DesktopNoteExportSettings& settings, const PacketImagePolicy& images) {
  // The inbox setting cut at "/", with blank, "." and ".." segments dropped: never a way out.
  fs::path inbox = packet_folder;
  std::string inbox_text;
  std::string_view rest = settings.obsidian_inbox_folder;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (base::has_non_space(seg) && seg != "." && seg != "..") {
      inbox /= std::string(seg);
      if (!inbox_text.empty()) inbox_text += '/';
      inbox_text += seg;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (inbox_text.empty()) {
    inbox = packet_folder / "01 Inbox";
    inbox_text = "01 Inbox";
  }

  std::string name = packet_note_file_name(packet);
  std::string stem;
  if (name.ends_with(".md")) stem = name.substr(0, name.size() - 3);
  if (!name.ends_with(".md") || stem == "note")
    stem = record_note_stem("extension-note", packet.title, packet.packet_kind);

  if (auto c = create_export_dirs(inbox); !c) return c;
  // The images go beside the note in the inbox, so its "assets/..." links resolve from the note.
  const std::string body = localize_packet_images(inbox, packet, images);
  if (auto c = create_export_dirs(packet_folder / "90 Meta"); !c) return c;
  if (auto c = write_obsidian_config(packet_folder / ".obsidian"); !c) return c;

  std::string note;
  if (settings.frontmatter_mode == "off") {
    note = body;
  } else if (settings.frontmatter_mode == "minimal") {
    note = "---\n";
    push_front_matter_json_text(note, "title", packet.title);
    push_front_matter_json_list(note, "tags", packet.tags);
    note += "---\n\n" + body;
  } else {
    note = "---\n";
    push_front_matter_type(note, "extension-note");
    push_front_matter_json_text(note, "packetKind", packet.packet_kind);
    push_front_matter_json_text(note, "title", packet.title);
    push_front_matter_json_optional(note, "sourceUrl", packet.source_url);
    push_front_matter_json_optional(note, "sourceLabel", packet.source_label);
    push_front_matter_json_list(note, "tags", packet.tags);
    note += "---\n\n" + body;
  }
  if (auto w = write_export_file(inbox / (stem + ".md"), note); !w) return w;
  std::string home = fmt::format(
      "# Zeltoria Extension Vault Export\n\n- 标题：{}\n- 类型：{}\n\n## 导航\n- [[{}/{}|最新导出]]\n"
      "- [[90 Meta/packet|导出元数据]]\n",
      packet.title, packet.packet_kind, inbox_text, stem);
  if (auto w = write_export_file(packet_folder / "00 Home.md", home); !w) return w;
  return write_packet_json(packet_folder / "90 Meta" / "packet.json", packet);
}

}  // namespace zelto::exporting
