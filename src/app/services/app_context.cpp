/*
 * Supplies the product name and version, with a fallback version when the build defines none.
 */
#include "app/services/app_context.h"

#ifndef ZELTO_APP_VERSION
#define ZELTO_APP_VERSION "0.0.0"
#endif

namespace zelto::app::services {

std::expected<AppContext, std::string> build_app_context() { return AppContext{"Zeltoria", ZELTO_APP_VERSION}; }

}  // namespace zelto::app::services
