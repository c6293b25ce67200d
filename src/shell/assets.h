// Serving the embedded web assets: request path to table entry, content, and response headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/native/assets.h"

namespace zelto::shell {

// Decodes %XX escapes; a malformed escape is kept as written.
std::string percent_decode(std::string_view text);

// The entry stored under exactly this key ("/index.html"), or null.
const web::EmbeddedAsset* find_asset(std::string_view key);

// The request path's entry: one trailing "/" removed, percent-decoded, then the path itself,
// the path + ".html", the path + "/index.html" and finally "/index.html". Null only when the
// table has no page at all.
const web::EmbeddedAsset* resolve_asset(std::string_view request_path);

// The entry's bytes, decompressed in full; nullopt when the stream is damaged or its length
// or digest differ from what the table recorded.
std::optional<std::string> load_asset(const web::EmbeddedAsset& asset);

}  // namespace zelto::shell
