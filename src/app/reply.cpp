/*
 * Turns plain values into JSON text through base::json, and words the rejection of an operation
 * that has no subsystem. The strings it returns are what the header's answer helpers pass to the
 * reply.
 */
#include "app/reply.h"

#include "base/json.h"

namespace zelto::app::reply {

std::string not_built_text(std::string_view command, std::string_view subsystem) {
  std::string out(command);
  out += ": ";
  out += subsystem;
  out += " is not built yet";
  return out;
}

void not_built(shell::Invocation& inv, std::string_view subsystem) {
  reject(inv, not_built_text(inv.command, subsystem));
}

std::string json_string(std::string_view text) { return base::json::quoted(text); }
std::string json_bool(bool value) { return value ? "true" : "false"; }

std::string json_u64(std::uint64_t value) {
  std::string out;
  base::json::append_uint(out, value);
  return out;
}

std::string json_i64(std::int64_t value) {
  std::string out;
  base::json::append_int(out, value);
  return out;
}

std::string json_f64(double value) { return base::json::format_float(value); }

// An absent text becomes the bare word null; a present but empty one still goes through
// json_string.
std::string json_optional_string(const std::optional<std::string>& text) {
  return text ? json_string(*text) : std::string("null");
}

}  // namespace zelto::app::reply
