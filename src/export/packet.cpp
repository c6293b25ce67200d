/*
 * Converts a note packet between its JSON text and its structs. Reading is driven by tables:
 * json::read_record matches the input against a FieldSpec table and calls back with a row index,
 * and a switch stores the value in the member for that index. The readers of the nested asset
 * settings and provider continue on the same Reader, so they pick up where the packet's own
 * reading stands. Writing goes through json::Writer in a fixed order and drops the target and the
 * secret access key, so a packet read back from its own record lacks both.
 */
#include "export/packet.h"

namespace zelto::exporting {

namespace json = base::json;
using json::Error;
using json::FieldSpec;
using json::Reader;

namespace {

using Read = std::expected<void, Error>;

// Turns a typed read into a plain success or error, so that a switch case can be one return. On an
// error the field keeps the value it had.
template <class T>
Read assign(std::expected<T, Error> v, T& into) {
  if (!v) return std::unexpected(std::move(v.error()));
  into = std::move(*v);
  return {};
}

Read opt_text(Reader& r, OptText& into) { return assign(r.read_optional_string(), into); }

// Tells three states apart: null gives none, while true and false are kept as given. Null has to
// be tried first, because read_bool is for an actual boolean.
Read opt_bool(Reader& r, std::optional<bool>& into) {
  auto null = r.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  if (*null) {
    into.reset();
    return {};
  }
  auto b = r.read_bool();
  if (!b) return std::unexpected(b.error());
  into = *b;
  return {};
}

// Optional everywhere, and in the array form every one of the 13 must be there.
constexpr FieldSpec kProviderFields[] = {
    {"id", false, false},          {"type", false, false},
    {"name", false, false},        {"endpointUrl", false, false},
    {"region", false, false},      {"bucket", false, false},
    {"accessKeyId", false, false}, {"secretAccessKey", false, false},
    {"folderPath", false, false},  {"customDomain", false, false},
    {"isDefault", false, false},   {"verified", false, false},
    {"updatedAt", false, false},
};

// The row order is the index order in the switch of asset_settings_from_json: row 0 is
// imageHandling and row 3 is provider. A row put in the middle shifts the cases after it, so
// change the table and the switch together. No row may be left off in the array form.
constexpr FieldSpec kAssetFields[] = {
    {"imageHandling", false, false},
    {"referer", false, false},
    {"assetFolder", false, false},
    {"provider", false, false},
};

// Three required texts; optional texts are still required positions in the array form; only
// the two lists may be left off the end of a short array.
constexpr FieldSpec kPacketFields[] = {
    {"target", false, false},
    {"packetKind", true, false},
    {"title", true, false},
    {"markdown", true, false},
    {"zeltoId", false, false},
    {"fileName", false, false},
    {"filenameTemplate", false, false},
    {"frontmatterFormat", false, false},
    {"codeBlockStyle", false, false},
    {"imageHandling", false, false},
    {"assetSettings", false, false},
    {"assetErrors", false, true},
    {"sourceUrl", false, false},
    {"sourceLabel", false, false},
    {"tags", false, true},
    {"canonicalUrl", false, false},
    {"workspaceId", false, false},
    {"workspaceName", false, false},
    {"workspacePathSnapshot", false, false},
    {"targetSubdir", false, false},
    {"assetSubdir", false, false},
    {"createdAt", false, false},
    {"updatedAt", false, false},
};

// The member order here is the row order of kProviderFields, and no member is left out: a missing
// value is written as null. Keeping the thirteen places filled matches what the array form asks of
// its input.
void write_provider(json::Writer& w, const DesktopImageHostProviderSetting& p) {
  w.begin_object();
  w.member("id", p.id);
  w.member("type", p.type);
  w.member("name", p.name);
  w.member("endpointUrl", p.endpoint_url);
  w.member("region", p.region);
  w.member("bucket", p.bucket);
  w.member("accessKeyId", p.access_key_id);
  // The key stays with a null value, so the record has the same shape whether or not a secret was
  // received. Reading such a record gives a provider without a secret.
  w.key("secretAccessKey");
  w.null();  // never written, whatever was received
  w.member("folderPath", p.folder_path);
  w.member("customDomain", p.custom_domain);
  // An unset flag is written as null instead of false, so that "not stated" survives a round trip
  // through opt_bool.
  auto opt_bool_member = [&](std::string_view k, const std::optional<bool>& b) {
    w.key(k);
    if (b)
      w.boolean(*b);
    else
      w.null();
  };
  opt_bool_member("isDefault", p.is_default);
  opt_bool_member("verified", p.verified);
  w.member("updatedAt", p.updated_at);
  w.end_object();
}

void write_assets(json::Writer& w, const DesktopNotePacketAssetSettings& a) {
  w.begin_object();
  w.member("imageHandling", a.image_handling);
  w.member("referer", a.referer);
  w.member("assetFolder", a.asset_folder);
  // The key is written before the choice, since both branches have to supply exactly one value for
  // it.
  w.key("provider");
  if (a.provider)
    write_provider(w, *a.provider);
  else
    w.null();
  w.end_object();
}

}  // namespace

// Has three outcomes: an error, none for a JSON null, or a provider. A provider from an empty
// object is still present, with all its members unset, which is not the same as none.
std::expected<std::optional<DesktopImageHostProviderSetting>, Error> image_host_provider_from_json(Reader& reader) {
  auto null = reader.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  // Null is taken here because read_record expects a record, in object or array form.
  if (*null) return std::optional<DesktopImageHostProviderSetting>();
  DesktopImageHostProviderSetting p;
  json::RecordSpec spec{"DesktopImageHostProviderSetting", kProviderFields, {}};
  auto r = json::read_record(reader, spec, [&](Reader& rd, std::size_t i) -> Read {
    switch (i) {
      case 0: return opt_text(rd, p.id);
      case 1: return opt_text(rd, p.type);
      case 2: return opt_text(rd, p.name);
      case 3: return opt_text(rd, p.endpoint_url);
      case 4: return opt_text(rd, p.region);
      case 5: return opt_text(rd, p.bucket);
      case 6: return opt_text(rd, p.access_key_id);
      case 7: return opt_text(rd, p.secret_access_key);
      case 8: return opt_text(rd, p.folder_path);
      case 9: return opt_text(rd, p.custom_domain);
      case 10: return opt_bool(rd, p.is_default);
      case 11: return opt_bool(rd, p.verified);
      // Stands for index 12, updatedAt. A row appended to kProviderFields without a case of its
      // own would land here too and overwrite updated_at.
      default: return opt_text(rd, p.updated_at);
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return p;
}

std::expected<std::optional<DesktopNotePacketAssetSettings>, Error> asset_settings_from_json(Reader& reader) {
  auto null = reader.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  if (*null) return std::optional<DesktopNotePacketAssetSettings>();
  DesktopNotePacketAssetSettings a;
  json::RecordSpec spec{"DesktopNotePacketAssetSettings", kAssetFields, {}};
  auto r = json::read_record(reader, spec, [&](Reader& rd, std::size_t i) -> Read {
    switch (i) {
      case 0: return opt_text(rd, a.image_handling);
      case 1: return opt_text(rd, a.referer);
      case 2: return opt_text(rd, a.asset_folder);
      // Index 3 hands the same reader to the provider's reader, which consumes that one value,
      // null included, and leaves the reader behind it for the next field.
      default: return assign(image_host_provider_from_json(rd), a.provider);
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return a;
}

Result<NotePacketExportPayload> note_packet_payload_from_json(std::string_view body) {
  NotePacketExportPayload p;
  Reader reader(body);
  json::RecordSpec spec{"NotePacketExportPayload", kPacketFields, {}};
  // The callback fills p as the fields arrive, so p may be half filled when a later field fails;
  // it is then dropped and only the error is returned. Fields absent from the input keep their
  // defaults: none for the optional ones and empty for the two lists.
  auto r = json::read_record(reader, spec, [&](Reader& rd, std::size_t i) -> Read {
    switch (i) {
      case 0: return opt_text(rd, p.target);
      // The three required texts are plain strings, so they use read_string_into, which has no
      // none to store; a null is for the optional fields only.
      case 1: return rd.read_string_into(p.packet_kind);
      case 2: return rd.read_string_into(p.title);
      case 3: return rd.read_string_into(p.markdown);
      case 4: return opt_text(rd, p.zelto_id);
      case 5: return opt_text(rd, p.file_name);
      case 6: return opt_text(rd, p.filename_template);
      case 7: return opt_text(rd, p.frontmatter_format);
      case 8: return opt_text(rd, p.code_block_style);
      case 9: return opt_text(rd, p.image_handling);
      case 10: return assign(asset_settings_from_json(rd), p.asset_settings);
      case 11: return assign(rd.read_string_list(), p.asset_errors);
      case 12: return opt_text(rd, p.source_url);
      case 13: return opt_text(rd, p.source_label);
      case 14: return assign(rd.read_string_list(), p.tags);
      case 15: return opt_text(rd, p.canonical_url);
      case 16: return opt_text(rd, p.workspace_id);
      case 17: return opt_text(rd, p.workspace_name);
      case 18: return opt_text(rd, p.workspace_path_snapshot);
      case 19: return opt_text(rd, p.target_subdir);
      case 20: return opt_text(rd, p.asset_subdir);
      case 21: return opt_text(rd, p.created_at);
      // Stands for index 22, updatedAt, the last of the 23 rows. A new row needs its own case
      // above, or its value goes into updated_at.
      default: return opt_text(rd, p.updated_at);
    }
  });
  // The nested readers pass Error values up, and only here does the error become text, so its
  // position is added once.
  if (!r) return std::unexpected(r.error().text());
  // read_record stops after the one value. White space behind it is skipped, and the offset must
  // then equal the body's length: "{...} \n" passes and "{...} x" is an error.
  reader.skip_whitespace();
  if (reader.offset() != body.size()) return std::unexpected(reader.error_here("trailing characters").text());
  return p;
}

// Starts with packetKind, because target is not part of the record. The rest follows the order of
// kPacketFields, so a new field belongs at the same place in both.
std::string note_packet_payload_to_json(const NotePacketExportPayload& p) {
  std::string out;
  json::Writer w(out, json::Layout::Indented);
  w.begin_object();
  w.member("packetKind", p.packet_kind);
  w.member("title", p.title);
  w.member("markdown", p.markdown);
  w.member("zeltoId", p.zelto_id);
  w.member("fileName", p.file_name);
  w.member("filenameTemplate", p.filename_template);
  w.member("frontmatterFormat", p.frontmatter_format);
  w.member("codeBlockStyle", p.code_block_style);
  w.member("imageHandling", p.image_handling);
  // Written by hand, as the value is a nested record and not a text; packets without asset
  // settings still get the key.
  w.key("assetSettings");
  if (p.asset_settings)
    write_assets(w, *p.asset_settings);
  else
    w.null();
  w.member("assetErrors", p.asset_errors);
  w.member("sourceUrl", p.source_url);
  w.member("sourceLabel", p.source_label);
  w.member("tags", p.tags);
  w.member("canonicalUrl", p.canonical_url);
  w.member("workspaceId", p.workspace_id);
  w.member("workspaceName", p.workspace_name);
  w.member("workspacePathSnapshot", p.workspace_path_snapshot);
  w.member("targetSubdir", p.target_subdir);
  w.member("assetSubdir", p.asset_subdir);
  w.member("createdAt", p.created_at);
  w.member("updatedAt", p.updated_at);
  w.end_object();
  return out;
}

Status write_packet_json(const std::filesystem::path& path, const NotePacketExportPayload& payload) {
  return write_export_file(path, note_packet_payload_to_json(payload));
}

}  // namespace zelto::exporting
