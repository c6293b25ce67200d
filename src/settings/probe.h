// The local model probe: finds the local search assets (the sqlite-vec extension, the ONNX
// embedding model with its runtime, the tokenizer) with search's own searches, and checks whether
// a local model server listens on one of two loopback ports, then stores the new local record in
// the shell state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "settings/shell_state.h"

namespace zelto::settings {

struct ProbeOptions {
  std::uint16_t ollama_port = 11434;
  std::uint16_t lm_studio_port = 1234;
  std::chrono::milliseconds connect_timeout{250};
};

// True when a TCP connection to 127.0.0.1:port opens within the time-out (closed at once).
bool loopback_port_answers(std::uint16_t port, std::chrono::milliseconds timeout);

// The new record from what was found; `previous` gives the user's model names and endpoint,
// which a found server's placeholder names never replace.
DesktopLocalModelConfig probe_local_models(const DesktopLocalModelConfig& previous, const ProbeOptions& options);

// The command: probe, store the record in the shell state, answer it.
Result<DesktopLocalModelConfig> desktop_probe_local_models(const ProbeOptions& options = {});

// The local record as the shell state file holds it, for callers on a hot path (each search
// command): no folders made, no storage measured, nothing written. No file gives the defaults; a
// file that cannot be read gives its error.
Result<DesktopLocalModelConfig> read_local_model_config();

}  // namespace zelto::settings
