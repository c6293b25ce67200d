// What every route shares: header lookup, the JSON replies with the standard and cross-origin
// headers, the authorisation prologue, body decoding and the shell state's locations.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_server.h"
#include "base/json.h"
#include "bridge/article.h"
#include "shell/app_handle.h"

namespace zelto::bridge {

using BridgeReply = base::http::ServerResponse;
using Origin = std::optional<std::string>;

// One request as a handler sees it: the parsed request and its Origin value.
struct BridgeRequest {
  const base::http::ServerRequest& http;
  Origin origin;
  std::uint16_t port = 41234;                      // the port the bridge listens on, for the endpoint it reports
  ImageFetchPolicy images;                         // what the article capture may fetch
  shell::AppHandle app;                            // the window that confirms workspace changes; none: nothing to ask
  std::chrono::milliseconds confirm_limit{60000};  // how long such a question waits for the user
};

// The first header whose name equals `name` in any ASCII case; an empty value is a value.
std::optional<std::string_view> bridge_header_value(const base::http::ServerRequest& request, std::string_view name);

// The reply with Content-Type, the two Allow headers and, for an extension's or a loopback
// page's origin, Access-Control-Allow-Origin.
BridgeReply respond_json(int status, const Origin& origin, std::string body);
// A generic JSON value: compact, object keys in ascending byte order at every level.
BridgeReply send_bridge_json(int status, const Origin& origin, const base::json::Value& value);
// {"message": ..., "ok": false}
BridgeReply respond_bridge_error(int status, const Origin& origin, std::string_view message);

// The storage section of the shell state, read afresh on every call (so a change of the
// settings applies from the next request on) without the load's folder set-up and measuring:
// the store operations open and migrate the database themselves.
std::expected<std::string, std::string> shell_db_path();
std::expected<std::string, std::string> shell_export_path();

struct Refusal {
  int status = 401;
  std::string message;
};
// The prologue of every protected route: the extension id when accepted (its lastSeenAt
// refreshed unless `touch` is false: the routes that refresh it only on success), else 400
// "missing X-Extension-Id" or 401 "extension is not authorized".
std::expected<std::string, Refusal> authorize_bridge_request(const base::http::ServerRequest& request,
                                                             bool touch = true);

// The body as UTF-8 text: the read error's text when it is not.
std::expected<std::string_view, std::string> read_body_text(const base::http::ServerRequest& request);

// Traffic, the prologue, then (with_body) the body as text: the head every route runs first.
struct RouteHead {
  std::string extension_id;
  std::string_view body;
};
std::expected<RouteHead, BridgeReply> open_route(const BridgeRequest& r, bool with_body, bool touch = true);

// Decodes one JSON value of a record from text with the reader's messages and positions; only
// white space may follow it.
std::expected<void, std::string> decode_record(
    std::string_view text, const base::json::RecordSpec& spec,
    const std::function<std::expected<void, base::json::Error>(base::json::Reader&, std::size_t)>& read_field);

// Reads the body as one JSON value for a reader of parsed values (the command's own record
// reader): a repeated key is refused, only white space may follow, and the reader's message
// gets the line and column where the value ends.
std::expected<base::json::Value, std::string> parse_body_value(std::string_view text);
std::string at_value_end(std::string_view text, std::string message);

}  // namespace zelto::bridge
