// The application context start-up builds before the window runs: the identity the window and
// the version command show. The window, the permission table and the embedded interface are
// the shell's, read from its own embedded manifest.
#pragma once

#include <expected>
#include <string>

namespace zelto::app::services {

struct AppContext {
  std::string product_name;  // "Zeltoria"
  std::string version;       // "1.0.3"
};

std::expected<AppContext, std::string> build_app_context();

}  // namespace zelto::app::services
