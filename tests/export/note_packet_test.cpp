/*
 * Checks how a single note handed over as a packet becomes files. The lower layer is tested alone:
 * choosing the file name, splitting and quoting front matter, and writing a packet folder. The
 * upper layer, export_note_packet, checks the title and text, reads the folder naming and inbox
 * settings from the stored shell state, and sends the packet to a target. Its tests must therefore
 * save their settings before calling it.
 */
#include <gtest/gtest.h>

#include "export/markdown_packet.h"
#include "export/note_packet_export.h"
#include "export_test_support.h"
#include "settings/shell_state.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
using test::slurp;

// Sets the kind and the two required texts. Everything else stays unset, so each test adds just
// the fields it is about.
NotePacketExportPayload packet(std::string title, std::string markdown) {
  NotePacketExportPayload p;
  p.packet_kind = "clip";
  p.title = std::move(title);
  p.markdown = std::move(markdown);
  return p;
}

TEST(PacketFileName, Table) {
  struct Case {
    // Absent is a separate case from empty text or dots, though the first three rows all end as
    // "note.md".
    std::optional<std::string> in;
    std::string out;
  } cases[] = {
      {std::nullopt, "note.md"},
      {"..", "note.md"},
      {" -/:* ", "note.md"},
      {"a/b: c", "a-b-c.md"},
      {"  -Notes-  ", "Notes.md"},
      {"keep.md", "keep.md"},
      {"UPPER.MD", "UPPER.MD"},
      {"笔记 第一", "笔记-第一.md"},
      {std::string(200, 'x'), std::string(140, 'x') + ".md"},
  };
  // Separators and spaces turn into dashes, with a run giving only one: in "a/b: c" the colon and
  // the space together become a single dash. Dashes at the ends are removed. An existing suffix is
  // recognised in either case and not doubled. The limit applies before the suffix is added, so
  // 200 letters give 140 plus ".md", 143 in all.
  for (const auto& c : cases) {
    auto p = packet("t", "m");
    p.file_name = c.in;
    EXPECT_EQ(packet_note_file_name(p), c.out) << c.in.value_or("(none)");
  }
}

TEST(FrontMatter, SplitAndQuote) {
  // The first part is the text between the fences without the fences themselves, and the second is
  // what follows the closing one.
  EXPECT_EQ(split_front_matter("---\na: 1\n---\nbody").first, "a: 1");
  EXPECT_EQ(split_front_matter("---\na: 1\n---\nbody").second, "body");
  // Fences that end in CRLF are not recognised, so the whole text comes back as the body with
  // nothing removed.
  EXPECT_EQ(split_front_matter("---\r\na: 1\r\n---\r\nbody").second, "---\r\na: 1\r\n---\r\nbody");
  EXPECT_EQ(split_front_matter("no block").second, "no block");

  // An empty value is written as a pair of quotes. The plain ID stays bare, while the timestamp,
  // the text with quotes and the one that starts with a bracket are quoted.
  EXPECT_EQ(quote_front_matter_value("k", ""), "k: \"\"");
  EXPECT_EQ(quote_front_matter_value("k", "01J0ABCDEF"), "k: 01J0ABCDEF");
  EXPECT_EQ(quote_front_matter_value("created", "2026-01-01T00:00:00Z"), "created: \"2026-01-01T00:00:00Z\"");
  EXPECT_EQ(quote_front_matter_value("k", "say \"hi\""), "k: \"say \\\"hi\\\"\"");
  EXPECT_EQ(quote_front_matter_value("k", "[x"), "k: \"[x\"");
  // A line break or control character cannot end the line or the block.
  EXPECT_EQ(quote_front_matter_value("title", "a\n---\nb\t\x01\\"), "title: \"a\\n---\\nb\\t\\x01\\\\\"");
}

class NotePacket : public test::ExportTest {};

TEST_F(NotePacket, MarkdownPacketFolder) {
  // The text brings its own front matter block, which is merged with the packet's fields. Of its
  // four entries only the title reaches the note, and there it wins over the packet's title. The
  // README still shows the packet's own title.
  auto p =
      packet("Reading Notes", "---\ntitle: \"A: B\"\ntags: []\nurl: https://same.example\nlayout: post\n---\nBody\n");
  p.zelto_id = "Z1";
  p.source_url = "https://same.example";
  // Equal to the source URL, and so it gets no line of its own in the note.
  p.canonical_url = "https://same.example";
  p.created_at = "2026-01-01T00:00:00Z";
  p.updated_at = "2026-01-02T00:00:00Z";
  // The outer slashes are stripped. Taken as an absolute path, "/inbox/" would leave the packet
  // folder.
  p.target_subdir = "/inbox/";
  p.frontmatter_format = "";
  fs::path folder = root_ / "packet";
  fs::create_directories(folder);
  auto note = write_markdown_packet(folder, p);
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(*note, folder / "inbox" / "note.md");
  EXPECT_EQ(slurp(*note),
            "---\nzelto_id: Z1\nsource_url: \"https://same.example\"\ncreated: \"2026-01-01T00:00:00Z\"\n"
            "updated: \"2026-01-02T00:00:00Z\"\ntitle: \"A: B\"\npacket_kind: clip\n---\n\nBody\n");
  EXPECT_EQ(slurp(folder / "README.md"),
            "# Zeltoria Extension Export\n\n- 标题：Reading Notes\n- 类型：clip\n- Markdown 文件：note.md\n"
            "- Front Matter：\n- 来源：https://same.example\n\n"
            "当前目录是由扩展触发的单条导出包，保留 Markdown 文件与 `packet.json` 供后续继续分发。\n");
  auto back = note_packet_payload_from_json(slurp(folder / "packet.json"));
  ASSERT_TRUE(back) << back.error();
  // packet.json keeps the text as it was received, with its original block, and not the merged
  // note.
  EXPECT_EQ(back->markdown, p.markdown);

  // A subfolder that would climb out is not followed.
  p.target_subdir = "../../out";
  auto escaped = write_markdown_packet(folder, p);
  ASSERT_TRUE(escaped);
  // The bad subfolder is dropped as a whole, not shortened to "out", so the note lands directly in
  // the packet folder.
  EXPECT_EQ(*escaped, folder / "note.md");
  EXPECT_FALSE(fs::exists(root_ / "out"));
}

TEST_F(NotePacket, ExportToTheFileTargets) {
  ASSERT_TRUE(settings::update_shell_state([](settings::DesktopShellState& s) -> settings::Status {
    // With this mode the folder name is made from the title alone, which lets the test expect an
    // exact path.
    s.preferences.note_export.folder_naming_mode = "title-only";
    // The ".." and the blank segment are skipped when the inbox path is built, leaving "a/b".
    s.preferences.note_export.obsidian_inbox_folder = "a/../ /b";
    return {};
  }));
  // The padded and capitalised name does not cause an error; the packet goes to the Markdown
  // target.
  auto r = export_note_packet(exports(), std::string(" Joplin "), packet("Reading Notes", "text"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->target, "markdown-files");
  EXPECT_EQ(r->message, "当前内容已分发到 Markdown 文件。");
  EXPECT_EQ(fs::path(r->path), exports() / "extension-markdown-reading-notes");
  EXPECT_TRUE(fs::exists(exports() / "extension-markdown-reading-notes" / "note.md"));

  // The title "?!" leaves no slug. The folder name falls back to "note" and the file name to a
  // fixed stem with the packet kind, while the front matter keeps the title as given.
  auto v = export_note_packet(exports(), std::string("obsidian-vault"), packet("?!", "body"));
  ASSERT_TRUE(v) << v.error();
  fs::path vault = exports() / "extension-obsidian-note";
  EXPECT_EQ(fs::path(v->path), vault);
  EXPECT_EQ(slurp(vault / "a" / "b" / "extension-note-clip.md"),
            "---\nzeltoType: \"extension-note\"\npacketKind: \"clip\"\ntitle: \"?!\"\nsourceUrl: null\n"
            "sourceLabel: null\ntags: []\n---\n\nbody");
  // The home note links to the new note by its path from the vault root, without the file suffix.
  EXPECT_NE(slurp(vault / "00 Home.md").find("- [[a/b/extension-note-clip|最新导出]]\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(vault / "90 Meta" / "packet.json"));
  EXPECT_TRUE(fs::exists(vault / ".obsidian" / "app.json"));
  // Exporting a single note also sets the stored time of the last export.
  EXPECT_TRUE(settings::load_shell_state()->storage.last_exported_at.has_value());

  // Whitespace alone counts as missing for both the title and the text.
  EXPECT_EQ(export_note_packet(exports(), std::nullopt, packet("  ", "x")).error(), "note packet title is required");
  EXPECT_EQ(export_note_packet(exports(), std::nullopt, packet("t", " \n")).error(),
            "note packet markdown is required");
}

}  // namespace
}  // namespace zelto::exporting
