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

std::expected<RemoteEngineConfig, std::string> remote_engine_config(const Settings& settings);
std::expected<std::string, std::string> remote_convert(const RemoteEngineConfig& config, std::string_view pdf,
                                                       const std::atomic<bool>& cancel);

}  // namespace zelto::paper_engine
