// The note packet: one note that the browser extension sends to be exported to one target, with
// its image and image-host settings. Read from the bridge's request body; written back out as
// every target's packet.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "export/helpers.h"

namespace zelto::exporting {

using OptText = std::optional<std::string>;

struct DesktopImageHostProviderSetting {
  OptText id, type, name, endpoint_url, region, bucket, access_key_id, secret_access_key, folder_path, custom_domain;
  std::optional<bool> is_default, verified;
  OptText updated_at;
};

struct DesktopNotePacketAssetSettings {
  OptText image_handling, referer, asset_folder;
  std::optional<DesktopImageHostProviderSetting> provider;
};

struct NotePacketExportPayload {
  OptText target;  // read, never written
  std::string packet_kind, title, markdown;
  OptText zelto_id, file_name, filename_template, frontmatter_format, code_block_style, image_handling;
  std::optional<DesktopNotePacketAssetSettings> asset_settings;
  std::vector<std::string> asset_errors;
  OptText source_url, source_label;
  std::vector<std::string> tags;
  OptText canonical_url, workspace_id, workspace_name, workspace_path_snapshot, target_subdir, asset_subdir, created_at,
      updated_at;
};

// The body must hold exactly one value (object or array form), surrounded only by white space.
// Errors are the record forms' texts with " at line L column C".
Result<NotePacketExportPayload> note_packet_payload_from_json(std::string_view body);
// Two-space indented, the 22 members after `target` always present (null for none), no line
// break at the end. A secret access key is never written.
std::string note_packet_payload_to_json(const NotePacketExportPayload& payload);
Status write_packet_json(const std::filesystem::path& path, const NotePacketExportPayload& payload);

// Readers at the reader's position (null gives none), used inside the packet.
std::expected<std::optional<DesktopNotePacketAssetSettings>, base::json::Error> asset_settings_from_json(
    base::json::Reader& reader);
std::expected<std::optional<DesktopImageHostProviderSetting>, base::json::Error> image_host_provider_from_json(
    base::json::Reader& reader);

}  // namespace zelto::exporting
