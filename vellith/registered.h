// Backends that a caller registers at run time. They get the first chance at a source, before
// any content sniffing, and their documents go through the same passes as a built-in reader's.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/error.h"

namespace vellith {

struct ConvertSource;

struct RegisteredBackend {
  std::vector<std::string> extensions;  // compared ignoring ASCII case
  std::vector<std::string> mime_types;  // compared exactly: store them lowercased, no parameters
  // Decides from the content when neither list matched. Called from any conversion thread.
  std::shared_ptr<const std::function<bool(std::string_view bytes)>> claim;
  std::shared_ptr<const std::function<std::expected<VellithDocument, ConvertError>(const ConvertSource&)>> convert;
};

using RegisteredBackends = std::shared_ptr<std::vector<RegisteredBackend>>;

bool claims_source(const RegisteredBackend& backend, const std::optional<std::string>& extension,
                   const std::optional<std::string>& mime_type, std::string_view bytes);
// The first backend of the list that claims the source, or null.
const RegisteredBackend* claiming_backend(const RegisteredBackends& list, const ConvertSource& source);

}  // namespace vellith
