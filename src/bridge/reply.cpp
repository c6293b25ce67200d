/*
 * Takes a bridge request through its common first steps and builds the JSON replies. open_route
 * records the traffic, authorises the caller against the registry and, if asked, checks the body
 * text; a refusal comes back as a finished reply. JSON replies end in respond_json, which sets the
 * headers. The decoding helpers return error text instead of a reply, leaving the status to their
 * caller.
 */
#include "bridge/reply.h"

#include "base/ascii.h"
#include "base/utf8.h"
#include "bridge/registry.h"
#include "bridge/status.h"
#include "settings/shell_state.h"

namespace zelto::bridge {
namespace {

// The colon that ends the loopback prefixes keeps out host names that merely begin with
// "localhost". It also means that a loopback origin without a port does not match.
bool allowed_origin(std::string_view origin) {
  return origin.starts_with("chrome-extension://") || origin.starts_with("http://127.0.0.1:") ||
         origin.starts_with("http://localhost:");
}

}  // namespace

// The result points into the request's own header storage, so it must not outlive the request.
std::optional<std::string_view> bridge_header_value(const base::http::ServerRequest& request, std::string_view name) {
  for (const auto& h : request.headers)
    if (base::iequals_ascii(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

BridgeReply respond_json(int status, const Origin& origin, std::string body) {
  BridgeReply r;
  r.status = status;
  r.headers.push_back({"Content-Type", "application/json"});
  r.headers.push_back({"Access-Control-Allow-Headers", "Content-Type, X-Extension-Id, X-Local-Token"});
  // PATCH is listed because the workspace update route uses it: a browser's preflight for it
  // would otherwise fail and the extension could never rename or re-root a workspace.
  r.headers.push_back({"Access-Control-Allow-Methods", "GET, POST, PATCH, OPTIONS"});
  // The origin is echoed exactly, not answered with a wildcard. For any other origin the reply is
  // still sent, but without this header a browser withholds it from the page's script.
  if (origin && allowed_origin(*origin)) r.headers.push_back({"Access-Control-Allow-Origin", *origin});
  r.body = std::move(body);
  return r;
}

BridgeReply send_bridge_json(int status, const Origin& origin, const base::json::Value& value) {
  base::json::WriterOptions options;
  options.sort_keys = true;
  return respond_json(status, origin, base::json::write(value, options));
}

BridgeReply respond_bridge_error(int status, const Origin& origin, std::string_view message) {
  base::json::Object o;
  o.append("message", std::string(message));
  o.append("ok", false);
  return send_bridge_json(status, origin, base::json::Value(std::move(o)));
}

std::expected<std::string, std::string> shell_db_path() {
  auto state = settings::peek_shell_state();
  if (!state) return std::unexpected(state.error());
  return state->storage.db_path;
}

std::expected<std::string, std::string> shell_export_path() {
  auto state = settings::peek_shell_state();
  if (!state) return std::unexpected(state.error());
  return state->storage.export_path;
}

std::expected<std::string, Refusal> authorize_bridge_request(const base::http::ServerRequest& request, bool touch) {
  std::string id(bridge_header_value(request, "X-Extension-Id").value_or(""));
  // A missing token becomes an empty one and ends in 401 like a wrong token; only a missing id
  // gives 400.
  std::string_view token = bridge_header_value(request, "X-Local-Token").value_or("");
  if (id.empty()) return std::unexpected(Refusal{400, "missing X-Extension-Id"});
  auto accepted = is_extension_authorized(id, token);
  // A registry that cannot be read refuses the request just as an unknown id does, and the caller
  // is not told the difference.
  if (!accepted || !*accepted) {
    record_bridge_rejection(id);
    return std::unexpected(Refusal{401, "extension is not authorized"});
  }
  // The result is dropped on purpose: a failed refresh of the last-seen time does not turn away an
  // accepted request.
  if (touch) (void)touch_extension_last_seen(id, kLastSeenResolution);
  return id;
}

std::expected<std::string_view, std::string> read_body_text(const base::http::ServerRequest& request) {
  if (!base::utf8::is_valid(request.body)) return std::unexpected("stream did not contain valid UTF-8");
  return std::string_view(request.body);
}

// read_field stores values as they are read, so after an error the caller's record may be partly
// filled and should be discarded.
std::expected<void, std::string> decode_record(
    std::string_view text, const base::json::RecordSpec& spec,
    const std::function<std::expected<void, base::json::Error>(base::json::Reader&, std::size_t)>& read_field) {
  base::json::Reader reader(text);
  reader.set_max_depth(128);
  auto ok = base::json::read_record(reader, spec, read_field);
  if (!ok) return std::unexpected(ok.error().text());
  if (auto end = reader.finish(); !end) return std::unexpected(end.error().text());
  return {};
}

std::expected<RouteHead, BridgeReply> open_route(const BridgeRequest& r, bool with_body, bool touch) {
  // Runs before authorisation, so refused requests count as traffic too.
  mark_bridge_traffic();
  auto id = authorize_bridge_request(r.http, touch);
  if (!id) return std::unexpected(respond_bridge_error(id.error().status, r.origin, id.error().message));
  RouteHead head{std::move(*id), {}};
  if (with_body) {
    auto body = read_body_text(r.http);
    if (!body) return std::unexpected(respond_bridge_error(400, r.origin, body.error()));
    // This is a view of the request's body, so the head must not outlive the request. Without
    // with_body it stays empty and the body is not checked.
    head.body = *body;
  }
  return head;
}

std::expected<base::json::Value, std::string> parse_body_value(std::string_view text) {
  base::json::ParseOptions options;
  options.duplicates = base::json::DuplicateKeys::Reject;
  auto v = base::json::parse(text, options);
  if (!v) return std::unexpected(v.error().text());
  return std::move(*v);
}

std::string at_value_end(std::string_view text, std::string message) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r'))
    --end;
  // locate gets the offset of the value's last character. For {"a":1} and a line feed, size 8, the
  // loop stops at 7 and the offset is 6, the closing brace. Text that is all white space gives 0,
  // since 0 - 1 would wrap around.
  return base::json::locate(text, std::move(message), end == 0 ? 0 : end - 1).text();
}

}  // namespace zelto::bridge
