/*
 * Delivers a note to flomo or Feishu over HTTP, then leaves a local record of the delivery. The
 * two public senders differ only in the JSON body they build and in the Hook and settings they
 * pass on; send does the rest in a fixed order: settings, POST, status check, three files. Those
 * files are written only after a 2xx reply, so a refused or failed delivery adds none of them.
 */
#include "export/webhooks.h"

#include <fmt/format.h>

#include <chrono>

#include "base/http_client.h"
#include "base/http_server.h"
#include "base/json.h"
#include "base/unicode_space.h"

namespace zelto::exporting {

namespace fs = std::filesystem;
namespace http = base::http;

std::string url_origin(std::string_view url) {
  auto scheme_end = url.find("://");
  // Without "://" the result is empty, so none of the text is echoed.
  if (scheme_end == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return fmt::format("{}://{}", url.substr(0, scheme_end), rest);
}

std::string http_status_text(long status) {
  std::string_view reason = http::status_reason(static_cast<int>(status));
  return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

namespace {

// The views point at string literals, which live as long as the program. target also names the
// record file, as in "flomo-request.json".
struct Hook {
  std::string_view target;
  std::string_view off_text, empty_text, failure_prefix, heading;
};
constexpr Hook kFlomo{"flomo", "flomo 目标当前未启用，请先在桌面设置中打开 flomo Incoming Webhook。",
                      "flomo webhook URL 为空，请先在桌面设置中填写 flomo Incoming Webhook URL。",
                      "flomo webhook failed: HTTP ", "# Zeltoria -> flomo"};
constexpr Hook kFeishu{"feishu", "飞书机器人目标当前未启用，请先在桌面设置中打开飞书机器人 Webhook。",
                       "飞书机器人 Webhook URL 为空，请先在桌面设置中填写飞书机器人 Webhook URL。",
                       "feishu webhook failed: HTTP ", "# Zeltoria -> 飞书"};

// The client's error text without the address in it: the address is a credential.
std::string without_address(std::string text, const std::string& url, const std::string& origin) {
  for (std::size_t at; !url.empty() && (at = text.find(url)) != std::string::npos;)
    text.replace(at, url.size(), origin);
  return text;
}

Status send(const Hook& hook, const settings::DesktopWebhookExportSettings& s, const fs::path& folder,
            const NotePacketExportPayload& packet, std::string body) {
  if (!s.enabled) return std::unexpected(std::string(hook.off_text));
  const std::string url(base::trim_unicode_space(s.webhook_url));
  if (url.empty()) return std::unexpected(std::string(hook.empty_text));
  const std::string origin = url_origin(url);

  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Connection", "close"}, {"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.timeout = std::chrono::seconds(10);
  req.connect_timeout = std::chrono::seconds(10);
  req.max_body_bytes = std::size_t{1} << 20;  // the reply is never read
  auto reply = http::fetch(req);
  if (!reply) return std::unexpected(without_address(reply.error(), url, origin));
  // Only 200 to 299 count as delivered; a 3xx status that gets this far is a failure.
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(std::string(hook.failure_prefix) + http_status_text(reply->status));

  std::string record;
  base::json::Writer w(record, base::json::Layout::Indented);
  w.begin_object();
  w.member("packetKind", packet.packet_kind);
  w.member("target", hook.target);
  w.member("title", packet.title);
  w.member("webhookUrl", origin);
  w.end_object();
  // The note has already been accepted here, so an error from this point on means that the local
  // record failed, not the delivery.
  if (auto r = write_export_file(folder / fmt::format("{}-request.json", hook.target), record); !r) return r;
  if (auto r = write_packet_json(folder / "packet.json", packet); !r) return r;
  return write_export_file(folder / "README.md",
                           fmt::format("{}\n\n- 标题：{}\n- Webhook：{}\n", hook.heading, packet.title, origin));
}

}  // namespace

Status send_flomo_packet(const fs::path& folder, const NotePacketExportPayload& packet,
                         const settings::DesktopNoteExportSettings& settings) {
  std::string body;
  base::json::Writer w(body);
  w.begin_object();
  // Only the Markdown is sent; the title appears just in the local record.
  w.member("content", packet.markdown);
  w.end_object();
  return send(kFlomo, settings.flomo, folder, packet, std::move(body));
}

Status send_feishu_packet(const fs::path& folder, const NotePacketExportPayload& packet,
                          const settings::DesktopNoteExportSettings& settings) {
  std::string body;
  base::json::Writer w(body);
  w.begin_object();
  w.key("content");
  w.begin_object();
  // The title goes in front of the text, with a blank line between, because this body has no field
  // of its own for it.
  w.member("text", packet.title + "\n\n" + packet.markdown);
  w.end_object();
  w.member("msg_type", "text");
  w.end_object();
  return send(kFeishu, settings.feishu, folder, packet, std::move(body));
}

}  // namespace zelto::exporting
