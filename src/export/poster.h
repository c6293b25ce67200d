// Poster packets: one quotation as a folder with an SVG poster in one of three themes, the
// share QR code the interface drew, a one-page viewer, a plain text and the JSON record; and the
// listing of such folders in an export folder, newest first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/helpers.h"

namespace zelto::exporting {

struct DesktopPosterExportPayload {
  std::string title, quote, source_line, curator_label, theme_id, share_url, desktop_url;
  std::optional<std::string> cloud_share_url;
  std::string qr_svg;
  std::string exported_at;
};
std::string poster_payload_to_json(const DesktopPosterExportPayload& payload);  // two-space indented
Result<DesktopPosterExportPayload> poster_payload_from_json(std::string_view text);

struct DesktopPosterExportSummary {
  std::string id, title, quote_preview, theme_id, path, exported_at;
  std::vector<std::string> bundle_files;
  std::string share_url, desktop_url;
  std::optional<std::string> cloud_share_url;
};
std::string poster_summaries_to_json(const std::vector<DesktopPosterExportSummary>& list);

struct PosterExportOutcome {
  bool ok = true;
  std::string message;
  std::string path;
};
std::string poster_outcome_to_json(const PosterExportOutcome& outcome);

// "&", "<", ">", the double quote and the apostrophe as entities ("&" first).
std::string escape_xml(std::string_view text);

struct PosterTheme {
  std::string_view background, accent, glow;
};
PosterTheme poster_theme(std::string_view theme_id);
std::string poster_svg(const DesktopPosterExportPayload& p);
std::string poster_html(const DesktopPosterExportPayload& p);
std::string poster_text(const DesktopPosterExportPayload& p);

// `payload.exported_at` is filled in by the export.
Result<PosterExportOutcome> desktop_export_poster_packet(const std::string& export_path,
                                                         DesktopPosterExportPayload payload);
Result<std::vector<DesktopPosterExportSummary>> desktop_list_poster_exports(const std::string& export_path,
                                                                            std::optional<std::uint64_t> limit);
// A summary of one folder of the export folder, or none when it is no readable poster packet.
std::optional<DesktopPosterExportSummary> read_poster_manifest(const std::filesystem::directory_entry& entry);

}  // namespace zelto::exporting
