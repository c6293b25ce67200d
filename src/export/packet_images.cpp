/*
 * Downloads the remote images a note's Markdown names, stores them under "assets" and returns the
 * Markdown with the addresses replaced. Each distinct address goes through fetch, status check and
 * file write, and in the "upload" mode then through a PUT to the configured gateway. The new links
 * are collected in a list and applied only after the last image. A failed download keeps the
 * remote link, while a failed upload falls back to the stored copy. Both add a text to
 * packet.asset_errors, so a caller must write the packet record after this step for the record to
 * hold them.
 */
#include "export/packet_images.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/http_client.h"
#include "base/ids.h"
#include "base/net_address.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "export/webhooks.h"

namespace zelto::exporting {

namespace fs = std::filesystem;
namespace http = base::http;

namespace {

constexpr auto kImageTimeout = std::chrono::seconds(20);

std::vector<std::string> remote_image_urls(std::string_view markdown) {
  // Group 1 is the text between the parentheses of an image link. The expression is built once, on
  // the first call.
  static const base::Regex re = base::Regex::builtin(R"re(!\[[^\]]*\]\(([^)]+)\))re");
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= markdown.size();) {
    auto m = re.find(markdown, at);
    if (!m) break;
    std::string url(base::trim_unicode_space(m->view(1)));
    // Relative paths and data: addresses are not collected, so their links stay as they are.
    if (url.starts_with("http://") || url.starts_with("https://")) out.push_back(std::move(url));
    // Moves on by at least one place even if a match were empty; otherwise the loop would find the
    // same spot again.
    at = m->end() > m->begin() ? m->end() : m->end() + 1;
  }
  // std::unique only drops neighbours, so equal addresses must be brought together first. The sort
  // also means that the image cap counts in address order, not in the order of the note.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string image_extension(std::string_view url) {
  std::string lower(url);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto [needle, ext] : {std::pair{".png", "png"}, {".gif", "gif"}, {".webp", "webp"}, {".svg", "svg"}})
    if (lower.find(needle) != std::string::npos) return ext;
  return "jpg";
}

std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// A missing or blank folder becomes "clips/{date}". Each "{date}" is replaced by the first eight
// characters of the export timestamp.
std::string upload_folder(const OptText& folder_path) {
  std::string folder = folder_path && base::has_non_space(*folder_path) ? *folder_path : "clips/{date}";
  const std::string date = export_timestamp().substr(0, 8);
  for (std::size_t at; (at = folder.find("{date}")) != std::string::npos;) folder.replace(at, 6, date);
  std::size_t first = folder.find_first_not_of('/');
  if (first == std::string::npos) return "";
  std::size_t last = folder.find_last_not_of('/');
  // Cuts the outer slashes, because the caller joins the parts with its own: for "/a/b/" first is
  // 1 and last is 3, so three characters from 1 give "a/b".
  return folder.substr(first, last - first + 1);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty text is found at every position, so the loop below would never end.
  if (from.empty()) return;
  // The search goes on behind the inserted text, so a replacement that contains the old address is
  // not replaced again.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

}  // namespace

std::string packet_image_mode(const NotePacketExportPayload& packet) {
  if (packet.asset_settings && packet.asset_settings->image_handling) return *packet.asset_settings->image_handling;
  if (packet.image_handling) return *packet.image_handling;
  return "original";
}

std::string localize_packet_images(const fs::path& folder, NotePacketExportPayload& packet,
                                   const PacketImagePolicy& policy) {
  const std::string mode = packet_image_mode(packet);
  // Any mode other than "original" and "upload" downloads and links the local copies.
  if (mode == "original") return packet.markdown;
  const std::vector<std::string> urls = remote_image_urls(packet.markdown);
  // Returning before the folder is made keeps notes without remote images from getting an empty
  // "assets".
  if (urls.empty()) return packet.markdown;

  const fs::path assets = folder / "assets";
  std::error_code ec;
  fs::create_directories(assets, ec);  // a failure shows up as each image's write error

  std::optional<std::string> referer;
  if (packet.asset_settings && packet.asset_settings->referer)
    referer = packet.asset_settings->referer;
  else if (packet.source_url)
    referer = packet.source_url;
  // Points into the packet, which stays valid because the loop only appends to asset_errors.
  const DesktopImageHostProviderSetting* provider =
      packet.asset_settings && packet.asset_settings->provider ? &*packet.asset_settings->provider : nullptr;

  std::vector<std::pair<std::string, std::string>> replacements;
  std::size_t tried = 0;
  for (const std::string& url : urls) {
    // Counts attempts, not successes. With a cap of 64 the first 64 addresses are tried, and the
    // 65th sees tried at 64 and is only reported.
    if (tried++ >= policy.max_images) {
      packet.asset_errors.push_back(fmt::format("{}: 图片数量超过 {} 张，未下载", url, policy.max_images));
      continue;
    }
    http::Request get;
    get.url = url;
    get.timeout = kImageTimeout;
    get.max_body_bytes = policy.max_image_bytes;
    if (referer) get.headers.push_back({"Referer", *referer});
    if (!policy.allow_private_hosts) get.allow_address = base::net::is_public_address;
    auto reply = http::fetch(get);
    if (!reply) {
      packet.asset_errors.push_back(fmt::format("{}: {}", url, reply.error()));
      continue;
    }
    // Without this check the body of an error page would be stored as an image.
    if (reply->status < 200 || reply->status > 299) {
      packet.asset_errors.push_back(fmt::format("{}: HTTP {}", url, http_status_text(reply->status)));
      continue;
    }
    // The name takes nothing from the address but one of the five fixed extensions, and the fresh
    // id keeps two images with the same name apart.
    const std::string name = fmt::format("{}.{}", base::new_ulid(), image_extension(url));
    if (auto w = write_export_file(assets / name, reply->body); !w) {
      packet.asset_errors.push_back(fmt::format("{}: {}", url, w.error()));
      continue;
    }
    const std::string local_link = "assets/" + name;
    if (mode != "upload") {
      replacements.emplace_back(url, local_link);
      continue;
    }
    const std::string endpoint = strip_trailing_slashes(base::trim_unicode_space(policy.image_host_endpoint));
    if (endpoint.empty()) {
      packet.asset_errors.push_back(fmt::format("{}: 未配置默认图床", url));
      replacements.emplace_back(url, local_link);
      continue;
    }
    const std::string dir = upload_folder(provider ? provider->folder_path : std::nullopt);
    const std::string upload_url = fmt::format("{}/{}/{}", endpoint, dir, name);
    http::Request put;
    put.method = "PUT";
    put.url = upload_url;
    put.timeout = kImageTimeout;
    // A redirected PUT would carry the image to an address the user never named.
    put.follow_redirects = false;
    put.max_body_bytes = std::size_t{1} << 20;  // the reply is not read
    put.headers = {{"X-Zelto-Provider", provider && provider->type ? *provider->type : "s3"},
                   {"X-Zelto-Bucket", provider && provider->bucket ? *provider->bucket : ""}};
    // The body can be moved out because the local file has already been written from it.
    put.body = std::move(reply->body);
    auto uploaded = http::fetch(put);
    if (!uploaded || uploaded->status < 200 || uploaded->status > 299) {
      packet.asset_errors.push_back(fmt::format(
          "{}: upload {}", url, uploaded ? "HTTP " + http_status_text(uploaded->status) : uploaded.error()));
      replacements.emplace_back(url, local_link);
      continue;
    }
    const bool custom = provider && provider->custom_domain && base::has_non_space(*provider->custom_domain);
    replacements.emplace_back(
        url,
        custom ? fmt::format("{}/{}/{}", strip_trailing_slashes(*provider->custom_domain), dir, name) : upload_url);
  }

  // Works on a copy: packet.markdown keeps the remote links.
  std::string out = packet.markdown;
  for (const auto& [from, to] : replacements) replace_all(out, from, to);
  return out;
}

}  // namespace zelto::exporting
