// The image step of the two file writers of a note packet: the note's remote images downloaded
// into "assets" beside the note (and, in the "upload" mode, put on the configured image host), the
// links pointed at the copies. Single failures go to the packet's assetErrors; the step never
// fails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "export/packet.h"

namespace zelto::exporting {

// What the step may fetch. The note's text names the image addresses, so by default only public
// hosts are fetched (checked on the resolved address of every connection, redirects included),
// and the number and size of images are capped.
struct PacketImagePolicy {
  bool allow_private_hosts = false;  // tests that serve images from 127.0.0.1
  std::size_t max_images = 64;       // distinct addresses per note; the rest are reported, not fetched
  std::size_t max_image_bytes = std::size_t{20} << 20;
  // The upload gateway of the "upload" mode, from the settings (noteExport.imageHost). The packet
  // only adds the folder, the two headers and the public domain: an address it names is ignored.
  // Empty: nothing is uploaded.
  std::string image_host_endpoint;
};

// The packet's image-handling mode: assetSettings' own first, then the packet's; none is
// "original".
std::string packet_image_mode(const NotePacketExportPayload& packet);

// Returns the note's Markdown with image links rewritten; appends one text per failed image to
// packet.asset_errors. Does not create `folder` itself.
std::string localize_packet_images(const std::filesystem::path& folder, NotePacketExportPayload& packet,
                                   const PacketImagePolicy& policy = {});

}  // namespace zelto::exporting
