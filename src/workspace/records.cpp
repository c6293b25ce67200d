/*
 * Turns workspace records into JSON text and JSON command inputs into structs. On the way out, the
 * public writers that take a string open a json::Writer on it and call the shared write_workspace,
 * write_file or write_block, so a record has the same shape alone, in a list or nested in a larger
 * result. On the way in, the three input readers give the read template a field table and a
 * switch. The switch cases follow the table by position, so the two must be changed together.
 */
#include "workspace/records.h"

#include <array>

namespace zelto::workspace {
namespace {

namespace json = base::json;

// The key is written even without a value, so an absent text shows as null. A present but empty
// string stays "" and is not turned into null.
void opt(json::Writer& w, std::string_view key, const OptText& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

void text(json::Writer& w, std::string_view key, const std::string& v) {
  w.key(key);
  w.string(v);
}

// Declared ahead because write_file needs it before its definition below.
void json_value(json::Writer& w, std::string_view key, const std::optional<json::Value>& v);

// Members appear in the order of these calls. When the record is nested, the caller must have
// written its key first, or be inside an array.
void write_workspace(json::Writer& w, const DesktopWorkspaceRecord& r) {
  w.begin_object();
  text(w, "id", r.id);
  text(w, "name", r.name);
  text(w, "rootPath", r.root_path);
  text(w, "kind", r.kind);
  w.key("isActive");
  w.boolean(r.is_active);
  text(w, "defaultClipSubdir", r.default_clip_subdir);
  text(w, "defaultAssetSubdir", r.default_asset_subdir);
  text(w, "status", r.status);
  opt(w, "lastScanAt", r.last_scan_at);
  opt(w, "lastError", r.last_error);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

void write_file(json::Writer& w, const DesktopWorkspaceFileRecord& r) {
  w.begin_object();
  text(w, "id", r.id);
  text(w, "workspaceId", r.workspace_id);
  text(w, "relativePath", r.relative_path);
  text(w, "absolutePath", r.absolute_path);
  text(w, "fileName", r.file_name);
  opt(w, "extension", r.extension);
  opt(w, "mimeType", r.mime_type);
  text(w, "fileKind", r.file_kind);
  w.key("size");
  w.uinteger(r.size);
  opt(w, "mtime", r.mtime);
  opt(w, "contentHash", r.content_hash);
  json_value(w, "frontMatter", r.front_matter);
  opt(w, "title", r.title);
  opt(w, "sourceUrl", r.source_url);
  opt(w, "zeltoId", r.zelto_id);
  opt(w, "linkedEntityType", r.linked_entity_type);
  opt(w, "linkedEntityId", r.linked_entity_id);
  text(w, "indexStatus", r.index_status);
  opt(w, "conflictStatus", r.conflict_status);
  opt(w, "lastIndexedAt", r.last_indexed_at);
  text(w, "createdAt", r.created_at);
  text(w, "updatedAt", r.updated_at);
  w.end_object();
}

// Renders the nested value into its own string first, because only that part is to have sorted
// keys while the outer record keeps its call order. For example, front matter {"b":1,"a":2} comes
// out as {"a":2,"b":1}.
void json_value(json::Writer& w, std::string_view key, const std::optional<json::Value>& v) {
  w.key(key);
  if (!v) return w.null();
  // JSON values of the record forms are written with their object keys in byte order.
  std::string value;
  json::WriterOptions o;
  o.sort_keys = true;
  json::write(value, *v, o);
  // The string already holds finished JSON, so it goes in through raw; writing it as a string
  // would turn the object into quoted text.
  w.raw(value);
}

void write_block(json::Writer& w, const DesktopWorkspaceFileBlockRecord& b) {
  w.begin_object();
  text(w, "id", b.id);
  text(w, "workspaceId", b.workspace_id);
  text(w, "workspaceFileId", b.workspace_file_id);
  text(w, "blockId", b.block_id);
  text(w, "blockType", b.block_type);
  text(w, "text", b.text);
  w.key("ordinal");
  w.integer(b.ordinal);
  json_value(w, "metadata", b.metadata);
  text(w, "createdAt", b.created_at);
  text(w, "updatedAt", b.updated_at);
  w.end_object();
}

using Field = json::FieldSpec;

// Runs json::read_record over the field table and lets read_field store each value, with i as the
// field's position in that table. The record starts default-constructed, so a field that
// read_field does not set keeps its default. On an error the partly filled record is dropped and
// only the message is returned.
template <class Record, std::size_t N, class Read>
std::expected<Record, std::string> read(const json::Value& v, std::string_view type, const std::array<Field, N>& fields,
                                        Read read_field) {
  Record r;
  json::RecordSpec spec{type, fields, {}};
  auto ok =
      json::read_record(v, spec, [&](const json::Value& value, std::size_t i) -> std::expected<void, std::string> {
        return read_field(r, value, i);
      });
  if (!ok) return std::unexpected(ok.error());
  return r;
}

// The target is assigned only after the conversion succeeded, so a failed one leaves it as it was.
std::expected<void, std::string> set_text(std::string& dst, const json::Value& v) {
  auto s = json::value_to_string(v);
  if (!s) return std::unexpected(s.error());
  dst = std::move(*s);
  return {};
}

std::expected<void, std::string> set_opt(OptText& dst, const json::Value& v) {
  auto s = json::value_to_optional_string(v);
  if (!s) return std::unexpected(s.error());
  dst = std::move(*s);
  return {};
}

// The first flag is set just for name and rootPath, the two members DesktopWorkspaceInput holds as
// plain strings. A row's position is the index the switch in workspace_input_from_json receives: 0
// is name, 4 is defaultAssetSubdir.
constexpr std::array<Field, 5> kInputFields = {{{"name", true, false},
                                                {"rootPath", true, false},
                                                {"kind", false, false},
                                                {"defaultClipSubdir", false, false},
                                                {"defaultAssetSubdir", false, false}}};
// Same names and order as kInputFields but with the first flag off throughout, since an update may
// carry any subset of them.
constexpr std::array<Field, 5> kUpdateFields = {{{"name", false, false},
                                                 {"rootPath", false, false},
                                                 {"kind", false, false},
                                                 {"defaultClipSubdir", false, false},
                                                 {"defaultAssetSubdir", false, false}}};
// The dossier's list may be left out at the end of the array form.
constexpr std::array<Field, 4> kDossierFields = {
    {{"workspaceId", false, false}, {"title", false, false}, {"query", false, false}, {"fileIds", false, true}}};

}  // namespace

void workspace_record_to_json(const DesktopWorkspaceRecord& r, std::string& out) {
  json::Writer w(out);
  write_workspace(w, r);
}

void workspace_file_record_to_json(const DesktopWorkspaceFileRecord& r, std::string& out) {
  json::Writer w(out);
  write_file(w, r);
}

void workspace_scan_result_to_json(const DesktopWorkspaceScanResult& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("workspace");
  write_workspace(w, r.workspace);
  w.key("indexed");
  w.uinteger(r.indexed);
  w.key("removed");
  w.uinteger(r.removed);
  w.key("conflicts");
  w.uinteger(r.conflicts);
  // What the scan passed over follows the four members the interface reads.
  w.key("skipped");
  // The array is opened whether or not anything was skipped, so a full scan gives [] and not null.
  w.begin_array();
  for (const auto& s : r.skipped) {
    w.begin_object();
    text(w, "relativePath", s.relative_path);
    text(w, "reason", s.reason);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Keeps the order of the list; an empty list gives [].
void workspace_list_to_json(const std::vector<DesktopWorkspaceRecord>& list, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const auto& r : list) write_workspace(w, r);
  w.end_array();
}

void workspace_file_list_to_json(const std::vector<DesktopWorkspaceFileRecord>& list, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const auto& r : list) write_file(w, r);
  w.end_array();
}

void workspace_file_block_to_json(const DesktopWorkspaceFileBlockRecord& b, std::string& out) {
  json::Writer w(out);
  write_block(w, b);
}

// Adds one member to an object the caller has already opened and leaves that object open, so the
// caller must still close it.
void reader_document_blocks_field(base::json::Writer& w, const std::vector<DesktopWorkspaceFileBlockRecord>& blocks) {
  w.key("blocks");
  w.begin_array();
  for (const auto& b : blocks) write_block(w, b);
  w.end_array();
}

void workspace_block_list_to_json(const std::vector<DesktopWorkspaceFileBlockRecord>& list, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const auto& b : list) write_block(w, b);
  w.end_array();
}

// The file record is nested whole, so sourceUrl can appear twice: once inside workspaceFile and
// once for the document itself.
void reader_document_to_json(const DesktopWorkspaceReaderDocument& doc, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  text(w, "workspaceId", doc.workspace_id);
  w.key("workspaceFile");
  write_file(w, doc.workspace_file);
  text(w, "title", doc.title);
  opt(w, "author", doc.author);
  text(w, "source", doc.source);
  opt(w, "sourceUrl", doc.source_url);
  text(w, "readTime", doc.read_time);
  reader_document_blocks_field(w, doc.blocks);
  w.end_object();
}

// Index 4 is handled by the default branch. A field added to kInputFields needs its own case, or
// its value would land in default_asset_subdir.
std::expected<DesktopWorkspaceInput, std::string> workspace_input_from_json(const json::Value& v) {
  return read<DesktopWorkspaceInput>(
      v, "DesktopWorkspaceInput", kInputFields,
      [](DesktopWorkspaceInput& r, const json::Value& value, std::size_t i) -> std::expected<void, std::string> {
        switch (i) {
          case 0: return set_text(r.name, value);
          case 1: return set_text(r.root_path, value);
          case 2: return set_opt(r.kind, value);
          case 3: return set_opt(r.default_clip_subdir, value);
          default: return set_opt(r.default_asset_subdir, value);
        }
      });
}

// Each member is optional here. With {"name":"Notes"} only name is set, and
// desktop_update_workspace fills the others from the stored row.
std::expected<DesktopWorkspaceUpdateInput, std::string> workspace_update_input_from_json(const json::Value& v) {
  return read<DesktopWorkspaceUpdateInput>(
      v, "DesktopWorkspaceUpdateInput", kUpdateFields,
      [](DesktopWorkspaceUpdateInput& r, const json::Value& value, std::size_t i) -> std::expected<void, std::string> {
        switch (i) {
          case 0: return set_opt(r.name, value);
          case 1: return set_opt(r.root_path, value);
          case 2: return set_opt(r.kind, value);
          case 3: return set_opt(r.default_clip_subdir, value);
          default: return set_opt(r.default_asset_subdir, value);
        }
      });
}

std::expected<DesktopWorkspaceDossierInput, std::string> workspace_dossier_input_from_json(const json::Value& v) {
  return read<DesktopWorkspaceDossierInput>(
      v, "DesktopWorkspaceDossierInput", kDossierFields,
      [](DesktopWorkspaceDossierInput& r, const json::Value& value, std::size_t i) -> std::expected<void, std::string> {
        switch (i) {
          case 0: return set_opt(r.workspace_id, value);
          case 1: return set_opt(r.title, value);
          case 2: return set_opt(r.query, value);
          // Index 3, the list of file ids. It replaces file_ids only once the whole list has
          // converted; a list left out stays empty, so it cannot be told apart from one sent as
          // [].
          default: {
            auto list = json::value_to_string_list(value);
            if (!list) return std::unexpected(list.error());
            r.file_ids = std::move(*list);
            return {};
          }
        }
      });
}

}  // namespace zelto::workspace
