// Shared between the session layer's files; not part of its interface.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "vellith-onnx/session.h"

struct OrtEnv;
struct OrtStatus;

namespace vellith::onnx::detail {

OrtEnv* environment();
std::string status_text(OrtStatus* status);
// The plain build: the session straight from `file` with the builder as it is.
std::expected<Session, std::string> build_session(const SessionBuilder& builder, const std::filesystem::path& file);
std::expected<void, std::string> provider_step(SessionBuilder& builder);

}  // namespace vellith::onnx::detail
