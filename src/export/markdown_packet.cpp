/*
 * Writes one note packet to disk as a Markdown note with a rebuilt YAML front-matter block,
 * together with a record of the packet. write_markdown_packet drives the rest: it derives the file
 * name, picks the folder, has the images localized, splits off the old front matter and carries
 * selected keys into the new block. Except for tags, values pass through quote_front_matter_value
 * so that they stay on one line. The note folder must exist before the images are localized, and
 * that step must come before the note is assembled, since the body is taken from the rewritten
 * text.
 */
#include "export/markdown_packet.h"
#include "export/packet_images.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "base/ids.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace zelto::exporting {

namespace fs = std::filesystem;

namespace {

bool blank(const OptText& v) { return !v || !base::has_non_space(*v); }

// '-' counts as a separator too, so a mixed run folds into one hyphen: "a - b" becomes "a-b".
bool is_separator(char32_t c) {
  return base::is_unicode_space(c) || c == '-' || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
         c == '"' || c == '<' || c == '>' || c == '|';
}

bool ends_with_md_any_case(std::string_view s) {
  if (s.size() < 3) return false;
  auto t = s.substr(s.size() - 3);
  return t[0] == '.' && (t[1] == 'm' || t[1] == 'M') && (t[2] == 'd' || t[2] == 'D');
}

bool has_control(std::string_view v) {
  // The bytes are read as unsigned, because a UTF-8 byte of 0x80 or more would be negative in a
  // signed char and pass the c < 0x20 test.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string_view unquote(std::string_view v) {
  // Takes off one layer, and only when both ends carry the same quote; the size test keeps a lone
  // quote character from matching itself.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v[v.size() - 1] == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// The keys of an existing front-matter block; a later line wins.
std::map<std::string, std::string> carried_keys(std::string_view front) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // The bound includes front.size(), so the empty rest after a final line break is read once and
  // the loop ends through the npos break.
  while (start <= front.size()) {
    std::size_t end = front.find('\n', start);
    std::string_view line = front.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first colon splits, so "time: 10:30" gives the key "time" and the value "10:30"; a
    // line without a colon is skipped.
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string key(base::trim_unicode_space(line.substr(0, colon)));
      out[key] = std::string(unquote(base::trim_unicode_space(line.substr(colon + 1))));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// A relative folder below the packet folder, or nothing when the value would leave it.
std::optional<fs::path> safe_subdir(std::string_view subdir) {
  while (!subdir.empty() && subdir.front() == '/') subdir.remove_prefix(1);
  while (!subdir.empty() && subdir.back() == '/') subdir.remove_suffix(1);
  fs::path p{std::string(subdir)};
  // has_root_name also catches a Windows value such as "C:x", which counts as relative but names a
  // drive and could replace the packet folder when joined to it.
  if (p.empty() || p.is_absolute() || p.has_root_name()) return std::nullopt;
  // One ".." part refuses the whole value, even "a/../b", which would end up inside the folder.
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  return p;
}

}  // namespace

// Works in two passes over code points, so neither the folding nor the cut splits a UTF-8
// sequence. "Q1 / plan?" folds to "Q1-plan" and becomes "Q1-plan.md". The result ends in ".md" in
// some letter case, which write_markdown_packet counts on when it takes the stem.
std::string packet_note_file_name(const NotePacketExportPayload& packet) {
  if (!packet.file_name) return "note.md";
  std::string name;
  bool run = false;
  base::utf8::for_each_code_point(*packet.file_name, [&](char32_t c, std::size_t at, std::size_t len) {
    if (is_separator(c)) {
      run = true;
      return;
    }
    if (run && !name.empty()) name += '-';
    run = false;
    name.append(*packet.file_name, at, len);
  });
  // Leading separators were never written; a trailing run is simply not closed.
  std::string cut;
  std::size_t n = 0;
  base::utf8::for_each_code_point(name, [&](char32_t, std::size_t at, std::size_t len) {
    if (n++ < 140) cut.append(name, at, len);
  });
  // "." and ".." name directories rather than files, so they fall back like an empty name.
  if (cut.empty() || cut == "." || cut == "..") return "note.md";
  if (!ends_with_md_any_case(cut)) cut += ".md";
  return cut;
}

// For "---\ntitle: A\n---\nBody" the closing mark is found at 12, the front text is the 8
// characters from 4, and the body starts at 17, after the line break is skipped. A block that is
// never closed stays in the body as ordinary text.
std::pair<std::string, std::string> split_front_matter(std::string_view text) {
  if (!text.starts_with("---\n")) return {"", std::string(text)};
  std::size_t close = text.find("\n---", 4);
  if (close == std::string_view::npos) return {"", std::string(text)};
  std::string front(text.substr(4, close - 4));
  std::size_t after = close + 4;
  if (after < text.size() && text[after] == '\n') ++after;
  return {std::move(front), std::string(text.substr(after))};
}

// An empty value is written as "" because YAML reads a bare "key:" as null. The control-character
// test comes before the quote test, so a value with both a line break and a colon takes the
// escaped form.
std::string quote_front_matter_value(std::string_view key, std::string_view value) {
  if (value.empty()) return fmt::format("{}: \"\"", key);
  if (has_control(value)) {
    std::string q = "\"";
    for (unsigned char c : value) {
      switch (c) {
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F)
            q += fmt::format("\\x{:02x}", c);
          else
            q += static_cast<char>(c);
      }
    }
    q += '"';
    return fmt::format("{}: {}", key, q);
  }
  // Left plain, these could make YAML see a mapping, a comment, a quoted string or a list; the
  // value a: b under the key title is written as title: "a: b".
  if (value.find_first_of(":#\"'") != std::string_view::npos || value.front() == '[') {
    std::string q;
    for (char c : value) {
      if (c == '"') q += '\\';
      q += c;
    }
    return fmt::format("{}: \"{}\"", key, q);
  }
  return fmt::format("{}: {}", key, value);
}

// The template and source lines are left out when blank, the front-matter and image lines only
// when absent, so an empty string there still gives a line.
std::string packet_readme(const NotePacketExportPayload& p, std::string_view note_file_name) {
  std::string out = "# Zeltoria Extension Export\n\n";
  out += fmt::format("- 标题：{}\n- 类型：{}\n- Markdown 文件：{}\n", p.title, p.packet_kind, note_file_name);
  if (!blank(p.filename_template)) out += fmt::format("- 文件名模板：{}\n", *p.filename_template);
  if (p.frontmatter_format) out += fmt::format("- Front Matter：{}\n", *p.frontmatter_format);
  if (p.image_handling) out += fmt::format("- 图片处理：{}\n", *p.image_handling);
  if (!blank(p.source_url)) out += fmt::format("- 来源：{}\n", *p.source_url);
  out += "\n当前目录是由扩展触发的单条导出包，保留 Markdown 文件与 `packet.json` 供后续继续分发。\n";
  return out;
}

Result<fs::path> write_markdown_packet(const fs::path& packet_folder, NotePacketExportPayload& packet,
                                       bool into_workspace, const PacketImagePolicy& images) {
  const std::string file_name = packet_note_file_name(packet);
  fs::path note_folder = packet_folder;
  // A sub-folder that safe_subdir refuses is ignored rather than reported, and the note lands in
  // the packet folder itself.
  if (!blank(packet.target_subdir))
    if (auto sub = safe_subdir(*packet.target_subdir)) note_folder = packet_folder / *sub;
  if (auto c = create_export_dirs(note_folder); !c) return std::unexpected(c.error());
  // The images go beside the note itself, so "assets/..." links resolve from the note file also
  // when it sits in a sub-folder.
  const std::string rewritten = localize_packet_images(note_folder, packet, images);
  fs::path note_path = note_folder / file_name;
  if (into_workspace) {
    std::error_code ec;
    const std::string stem = file_name.substr(0, file_name.size() - 3);
    // symlink_status looks at the link itself, so a dangling link also counts as a taken name.
    // With "note.md" and "note-2.md" present, the loop stops at "note-3.md".
    for (int n = 2; fs::exists(fs::symlink_status(note_path, ec)); ++n)
      note_path = note_folder / fmt::format("{}-{}.md", stem, n);
  }

  const std::string body = split_front_matter(rewritten).second;
  const std::string now = base::now_rfc3339();
  const auto carried = carried_keys(split_front_matter(packet.markdown).first);
  auto get = [&](const char* k) -> std::string {
    auto it = carried.find(k);
    return it == carried.end() ? std::string() : it->second;
  };

  std::vector<std::string> lines;
  lines.push_back(
      quote_front_matter_value("zelto_id", packet.zelto_id ? *packet.zelto_id : "packet_" + base::new_ulid()));
  if (packet.workspace_id) lines.push_back(quote_front_matter_value("workspace_id", *packet.workspace_id));
  if (packet.source_url) lines.push_back(quote_front_matter_value("source_url", *packet.source_url));
  // Both times fall back to the one `now` read above, so a packet with neither gets equal stamps.
  lines.push_back(quote_front_matter_value("created", packet.created_at.value_or(now)));
  lines.push_back(quote_front_matter_value("updated", packet.updated_at.value_or(now)));
  if (!carried.empty()) {
    for (const char* k : {"title", "author", "origin", "cover"})
      if (auto v = get(k); !v.empty()) lines.push_back(quote_front_matter_value(k, v));
    // The old "url" is kept, as "cover_url", only when it differs from the source_url already
    // written.
    if (auto v = get("url"); !v.empty() && (!packet.source_url || v != *packet.source_url))
      lines.push_back(quote_front_matter_value("cover_url", v));
    if (auto v = get("description"); !v.empty()) lines.push_back(quote_front_matter_value("description", v));
    // Written raw: quote_front_matter_value quotes a leading '[', which would turn a list such as
    // [a, b] into a plain string.
    if (auto v = get("tags"); !v.empty() && v != "[]") lines.push_back(fmt::format("tags: {}", v));
  }
  if (!packet.packet_kind.empty()) lines.push_back(quote_front_matter_value("packet_kind", packet.packet_kind));
  if (packet.canonical_url && !packet.canonical_url->empty() &&
      (!packet.source_url || *packet.canonical_url != *packet.source_url))
    lines.push_back(quote_front_matter_value("canonical_url", *packet.canonical_url));

  std::string note = "---\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) note += '\n';
    note += lines[i];
  }
  note += "\n---\n\n";
  note += body;

  if (auto w = write_export_file(note_path, note); !w) return std::unexpected(w.error());
  if (into_workspace) {
    // The record sits under packet_folder, not note_folder, so a target sub-folder does not move
    // it.
    const fs::path meta = packet_folder / ".zelto";
    if (auto c = create_export_dirs(meta); !c) return std::unexpected(c.error());
    if (auto w = write_packet_json(meta / "last-export-packet.json", packet); !w) return std::unexpected(w.error());
    return note_path;
  }
  if (auto w = write_packet_json(packet_folder / "packet.json", packet); !w) return std::unexpected(w.error());
  if (auto w = write_export_file(packet_folder / "README.md", packet_readme(packet, file_name)); !w)
    return std::unexpected(w.error());
  return note_path;
}

}  // namespace zelto::exporting
