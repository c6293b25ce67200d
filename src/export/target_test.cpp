/*
 * Tries out a note target for the settings screen, either by sending a small test note or by
 * checking its health. Both commands load the note export settings first, then match the argument
 * against the four known ids and branch on the result. A test send builds a packet, hands it to
 * the target's sender with a temporary folder and removes that folder again. The webhook checks
 * send nothing: they run the address through parse_webhook_url and report it in masked form. An
 * unknown target or a failed send comes back as a normal result with a message, not as an error.
 */
#include "export/target_test.h"

#include <fmt/format.h>

#include <system_error>

#include "base/ids.h"
#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "export/joplin.h"
#include "export/notion.h"
#include "export/webhooks.h"
#include "settings/shell_commands.h"

namespace zelto::exporting {

namespace fs = std::filesystem;

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The port that may be left out for a scheme. "file" has none, so a port given with it is kept in
// the serialised form.
std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::nullopt;
}

// The id of a webhook target and its message for each outcome judged here: switched off, empty
// address, scheme other than http or https, and accepted. The views point at string literals,
// which live as long as the program.
struct Hook {
  std::string_view target, off, empty, scheme, ok;
};
constexpr Hook kFlomoHealth{"flomo", "flomo Incoming Webhook 当前未启用。", "flomo Webhook URL 为空。",
                            "flomo Webhook URL 只支持 http / https。",
                            "flomo Webhook 已配置，可执行测试发送确认写入。"};
constexpr Hook kFeishuHealth{"feishu", "飞书机器人 Webhook 当前未启用。", "飞书机器人 Webhook URL 为空。",
                             "飞书机器人 Webhook URL 只支持 http / https。",
                             "飞书机器人 Webhook 已配置，可执行测试发送确认写入。"};

// A webhook address is its own credential: an answer shows it up to the host, the rest masked.
std::string masked_webhook_address(std::string_view address) {
  std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return "***";
  // The search starts behind "://", since its slashes would otherwise be taken for the start of
  // the path.
  std::size_t end = address.find_first_of("/?#", scheme + 3);
  if (end == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, end));
  std::string_view rest = address.substr(end);
  return out + (rest == "/" ? "/" : rest.front() == '/' ? "/***" : "***");
}

NoteTargetHealthResult webhook_health(const Hook& hook, const settings::DesktopWebhookExportSettings& s) {
  NoteTargetHealthResult h;
  h.target = std::string(hook.target);
  h.checked_at = base::now_rfc3339();
  std::string_view url = base::trim_unicode_space(s.webhook_url);
  // The order decides the message: a target that is switched off is reported as such even when its
  // address is empty or malformed.
  if (!s.enabled) {
    h.message = std::string(hook.off);
  } else if (url.empty()) {
    h.message = std::string(hook.empty);
  } else if (auto parsed = parse_webhook_url(url); !parsed) {
    h.message = parsed.error();
    // There is no serialised form after a parse failure, so the address is masked as it was
    // entered.
    h.detail = masked_webhook_address(s.webhook_url);
  } else if (parsed->scheme != "http" && parsed->scheme != "https") {
    h.message = std::string(hook.scheme);
    h.detail = masked_webhook_address(s.webhook_url);
  } else {
    // Here reachable means only that the address was accepted; no connection has been tried.
    h.ok = h.reachable = true;
    h.message = std::string(hook.ok);
    h.detail = masked_webhook_address(parsed->serialized);
  }
  return h;
}

constexpr std::string_view kTargets[] = {"joplin", "flomo", "feishu", "notion"};

// Blanks around the argument are ignored but case counts: " flomo " matches and "Flomo" does not.
// The view returned points into kTargets, not into the argument, so it may outlive the caller's
// text.
std::optional<std::string_view> target_id(std::string_view argument) {
  std::string_view t = base::trim_unicode_space(argument);
  for (std::string_view k : kTargets)
    if (k == t) return k;
  return std::nullopt;
}

}  // namespace

Result<ParsedUrl> parse_webhook_url(std::string_view text) {
  // The scheme must be a letter followed by letters, digits, '+', '-' or '.', up to the first
  // colon. Nothing is trimmed here, so a leading blank is refused. Testing for a colon at 0 also
  // ensures that text[0] exists.
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]))
    return std::unexpected("relative URL without a base");
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return std::unexpected("relative URL without a base");
  }
  ParsedUrl out;
  for (char c : text.substr(0, colon)) out.scheme += lower(c);
  std::string_view rest = text.substr(colon + 1);
  const bool special = out.scheme == "http" || out.scheme == "https" || out.scheme == "ws" || out.scheme == "wss" ||
                       out.scheme == "ftp" || out.scheme == "file";
  // Other schemes are passed through with only the scheme lower-cased. "localhost:8080" ends up
  // here with the scheme "localhost", and webhook_health then turns it down for its scheme rather
  // than for its syntax.
  if (!special) {
    out.serialized = out.scheme + ":" + std::string(rest);
    return out;
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // A backslash ends the authority just as a slash does, and it is rewritten as a slash further
  // down.
  std::size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  std::string userinfo;
  // The last '@' separates the host, so "u@v@h" gives the user part "u@v@" and the host "h". The
  // '@' stays with the user part, which is put back unchanged.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = std::string(authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  // The colons inside a bracketed IPv6 address do not start a port: "[::1]:8080" gives the host
  // "[::1]" and the port "8080".
  if (!authority.starts_with('[')) {
    if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
  } else if (auto close = authority.find(']'); close != std::string_view::npos) {
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  }
  if (host.empty() && out.scheme != "file") return std::unexpected("empty host");
  for (char c : port)
    if (!is_digit(c)) return std::unexpected("invalid port number");
  // The digit check above and the limit of five characters keep std::stoul from throwing; the
  // largest number it can see is 99999, and anything above 65535 is refused.
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535))
    return std::unexpected("invalid port number");
  std::string host_text;
  for (char c : host) {
    // The cast keeps bytes from 0x80 up out of the control character test where char is signed, so
    // a host in UTF-8 gets through.
    if (c == ' ' || c == '<' || c == '>' || c == '^' || c == '|' || c == '%' || static_cast<unsigned char>(c) < 0x20)
      return std::unexpected("invalid international domain name");
    host_text += lower(c);
  }
  // Leading zeros go before the comparison with the default port, so "0443" under https becomes
  // "443" and is dropped. The last digit always stays, which keeps "0" from turning into an empty
  // port.
  std::string port_text(port);
  while (port_text.size() > 1 && port_text.front() == '0') port_text.erase(0, 1);
  if (auto d = default_port(out.scheme); d && port_text == *d) port_text.clear();
  std::string path(tail);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  out.serialized =
      fmt::format("{}://{}{}{}{}", out.scheme, userinfo, host_text, port_text.empty() ? "" : ":" + port_text, path);
  return out;
}

std::string note_target_test_result_to_json(const NoteTargetTestResult& r) {
  std::string out;
  base::json::Writer w(out);
  w.begin_object();
  w.member("ok", r.ok);
  w.member("message", r.message);
  w.member("target", r.target);
  w.member("sentAt", r.sent_at);
  w.member("detail", r.detail);
  w.end_object();
  return out;
}

NotePacketExportPayload note_target_test_packet(std::string_view id) {
  NotePacketExportPayload p;
  p.packet_kind = fmt::format("test-{}", id);
  p.title = fmt::format("Zeltoria Export Test \u00b7 {}", id);
  // This time is taken when the packet is built, so it can be earlier than the sent_at of the
  // result, which is read after the sender returns.
  p.markdown = fmt::format("# Zeltoria Export Test\n\n当前测试发送来自桌面设置。\n\n- target: {}\n- sentAt: {}", id,
                           base::now_rfc3339());
  p.tags = {"Zeltoria", "test-send"};
  p.source_label = "desktop-settings/test-send";
  return p;
}

NoteTargetHealthResult check_flomo_health(const settings::DesktopNoteExportSettings& settings) {
  return webhook_health(kFlomoHealth, settings.flomo);
}
NoteTargetHealthResult check_feishu_health(const settings::DesktopNoteExportSettings& settings) {
  return webhook_health(kFeishuHealth, settings.feishu);
}

Result<NoteTargetTestResult> desktop_send_note_target_test(std::string_view target) {
  auto settings = settings::load_note_export_settings();
  if (!settings) return std::unexpected(settings.error());
  NoteTargetTestResult r;
  const auto id = target_id(target);
  if (!id) {
    r.message = "当前只支持测试发送到 Joplin / flomo / 飞书 / Notion。";
    r.target = std::string(base::trim_unicode_space(target));
    r.sent_at = base::now_rfc3339();
    return r;
  }
  const NotePacketExportPayload packet = note_target_test_packet(*id);
  std::error_code ec;
  // The fresh ULID gives each test its own folder, so removing it cannot take away the files of
  // another test.
  const fs::path folder = fs::temp_directory_path(ec) / ("zelto-note-target-test-" + base::new_ulid());
  Status outcome = create_export_dirs(folder);
  // If the folder cannot be created nothing is sent, and that error becomes the message of the
  // result.
  if (outcome) {
    if (*id == "joplin")
      outcome = send_joplin_packet(folder, packet, *settings);
    else if (*id == "flomo")
      outcome = send_flomo_packet(folder, packet, *settings);
    else if (*id == "feishu")
      outcome = send_feishu_packet(folder, packet, *settings);
    else
      outcome = send_notion_packet(folder, packet, *settings);
  }
  // The overload with an error code does not throw, so a failed removal cannot replace the outcome
  // of the send.
  fs::remove_all(folder, ec);  // whatever the outcome; a folder that stays is only litter
  r.ok = outcome.has_value();
  r.message = outcome ? "测试发送完成，请到目标侧确认是否已收到。" : outcome.error();
  r.target = std::string(*id);
  r.sent_at = base::now_rfc3339();
  return r;
}

Result<NoteTargetHealthResult> desktop_check_note_target_health(std::string_view target) {
  auto settings = settings::load_note_export_settings();
  if (!settings) return std::unexpected(settings.error());
  const auto id = target_id(target);
  // Answered without any check; the trimmed argument is returned as the target.
  if (!id) {
    NoteTargetHealthResult h;
    h.message = "当前只支持检查 Joplin / flomo / 飞书 / Notion 的连接状态。";
    h.target = std::string(base::trim_unicode_space(target));
    h.checked_at = base::now_rfc3339();
    return h;
  }
  if (*id == "joplin") return check_joplin_health(*settings);
  if (*id == "flomo") return check_flomo_health(*settings);
  if (*id == "feishu") return check_feishu_health(*settings);
  return check_notion_health(*settings);
}

}  // namespace zelto::exporting
