#pragma once
// Bodies of the paper engine commands: each returns its compact JSON result or one error
// text, and none waits for a job.

#include <expected>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace zelto::paper_engine {

struct ParseRequest {
  std::optional<std::string> key, path, url;
  bool force = false;
};
std::expected<ParseRequest, std::string> parse_request_from_json_text(std::string_view text);

std::expected<std::string, std::string> paper_engine_get_command(std::string_view key);
std::expected<std::string, std::string> paper_engine_parse_command(shell::AppHandle app, const ParseRequest& request);
std::expected<void, std::string> paper_engine_forget_command(std::string_view key);
std::expected<void, std::string> paper_engine_cancel_command();
std::expected<std::string, std::string> paper_engine_prepare_command(shell::AppHandle app);
std::string paper_engine_status_command();
std::string paper_engine_settings_command();
// `settings_json` is the command's `settings` argument as compact JSON text.
std::expected<std::string, std::string> paper_engine_configure_command(std::string_view settings_json);

}  // namespace zelto::paper_engine
