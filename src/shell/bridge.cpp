/*
 * Turns messages from the page into calls, routes them and builds the scripts that carry answers
 * and events back. read_bridge_message validates the raw fields, and dispatch_call takes a command
 * through the permission check to the built-in queries, the shell commands or the application
 * handler. Answers and events are written as JavaScript calls whose texts go through
 * script_string.
 */
#include "shell/bridge.h"

#include <cmath>
#include <exception>

#include "base/hex.h"
#include "base/utf8.h"
#include "web/native/manifest.h"

namespace zelto::shell {
namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  base::utf8::Decoded d = base::utf8::decode(s, i);
  return d.valid ? d.length : 0;
}

}  // namespace

std::expected<BridgeCall, std::string> read_bridge_message(const BridgeMessage& m) {
  BridgeCall call;
  // An alert returns before any id is read, so it is accepted without one; confirm and command
  // calls need an id.
  if (m.kind && *m.kind == "alert") {
    call.kind = CallKind::Alert;
    call.text = m.text.value_or("");
    return call;
  }
  auto read_id = [&]() -> std::expected<std::uint64_t, std::string> {
    // Ids arrive as doubles. The upper bound is 2^53 - 1, the largest integer up to which doubles
    // are exact, and testing the range and wholeness first keeps the cast below well defined: 1.5,
    // 0 and NaN are refused.
    if (!m.id || !std::isfinite(*m.id) || *m.id < 1 || *m.id > 9007199254740991.0 || std::floor(*m.id) != *m.id)
      return std::unexpected(std::string("bridge message without a valid call id"));
    return static_cast<std::uint64_t>(*m.id);
  };
  if (m.kind && *m.kind == "confirm") {
    auto id = read_id();
    if (!id) return std::unexpected(id.error());
    call.kind = CallKind::Confirm;
    call.id = *id;
    call.text = m.text.value_or("");
    return call;
  }
  if (m.kind) return std::unexpected("unknown bridge message kind " + script_string(*m.kind));
  auto id = read_id();
  if (!id) return std::unexpected(id.error());
  call.id = *id;
  if (!m.cmd) return std::unexpected(std::string("bridge message without a command name"));
  call.cmd = *m.cmd;
  if (m.args) call.args_json = *m.args;
  call.raw = m.raw;
  return call;
}

// Builds a quoted literal that is valid both as JSON and as JavaScript, which is why app_query can
// use it for answers and the script builders for source text.
std::string script_string(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = utf8_sequence(s, i);
    // An invalid byte becomes one replacement character and the scan moves on by a single byte, so
    // valid text right after it is kept.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. JSON allows them raw, but older
    // JavaScript engines treat them as line ends inside a string literal.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          base::append_hex_byte(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

// The payload is passed as a string literal, so its content is never run as script. The leading &&
// test makes the script do nothing on a page without the internals object.
std::string answer_script(std::uint64_t id, bool ok, std::string_view payload) {
  return "window.__ZELTO_INTERNALS__&&window.__ZELTO_INTERNALS__.answer(" + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + script_string(payload) + ");";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__ZELTO_INTERNALS__&&window.__ZELTO_INTERNALS__.dispatch(" + script_string(event) + "," +
         script_string(payload_json) + ");";
}

// Answers are JSON text, so "null" is a real answer, while nullopt means that the key is unknown
// and lets dispatch_call ask elsewhere.
std::optional<std::string> app_query(std::string_view key) {
  const web::AppManifest& m = web::manifest();
  if (key == "core:app|version") return script_string(m.package.version);
  if (key == "core:app|name") return script_string(m.package.name);
  if (key == "core:app|identifier") return script_string(m.identifier);
  if (key == "core:app|shell_version") return script_string(m.package.version);
  if (key == "core:app|bundle_type") return std::string("null");
  return std::nullopt;
}

void dispatch_call(const BridgeCall& call, const CallContext& context, Reply::Sink sink) {
  Reply reply(std::move(sink));
  // Comes before any routing, so core commands are subject to it as well.
  if (auto refused = check_call(context.window_label, context.origin, call.cmd)) {
    reply.reject(*refused);
    return;
  }
  // This prefix is reserved: such a command never reaches the application handler, even when
  // nobody here knows it. The built-in queries take precedence over shell_commands.
  if (call.cmd.starts_with("core:")) {
    std::optional<std::string> answer = app_query(call.cmd);
    if (!answer && context.shell_commands && *context.shell_commands)
      answer = (*context.shell_commands)(call.cmd, call.args_json);
    if (answer)
      reply.resolve(std::move(*answer));
    else
      reply.reject(not_found_message(call.cmd));
    return;
  }
  bool handled = false;
  if (context.handler && *context.handler) {
    // The invocation gets a copy of the reply; the local one remains usable for rejecting when the
    // handler throws or declines.
    Invocation invocation{call.cmd, call.args_json, call.raw, reply, context.app};
    try {
      handled = (*context.handler)(std::move(invocation));
    } catch (const std::exception& e) {
      reply.reject("Command " + call.cmd + " failed: " + e.what());
      return;
    } catch (...) {
      reply.reject("Command " + call.cmd + " failed");
      return;
    }
  }
  // An unhandled call was released unanswered; a handled one is owned by its wrapper.
  if (!handled) reply.reject(not_found_message(call.cmd));
}

}  // namespace zelto::shell
