#pragma once
// Client of the remote conversion service: submit the PDF, poll the task, fetch the document.

#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "paper_engine/settings.h"

namespace zelto::paper_engine {

struct RemoteEngineConfig {
  std::string base_url;  // origin + path ending in "/v1"
  std::string key;
};

// True for a parsed loopback address (127.0.0.0/8, [::1]) or the name "localhost": the only hosts
// that may receive the service key over plain http.
bool is_loopback_host(std::string_view host);

std::expected<RemoteEngineConfig, std::string> remote_engine_config(const Settings& settings);
std::expected<std::string, std::string> remote_convert(const RemoteEngineConfig& config, std::string_view pdf,
                                                       const std::atomic<bool>& cancel);

}  // namespace zelto::paper_engine
