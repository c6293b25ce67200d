// What the note-service clients (Joplin, Notion) share: a request that follows no redirect and,
// over plain http, reaches only this machine, so a token can never travel in the clear to
// another host; query texts in form encoding; and error texts with every secret masked.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"

namespace zelto::exporting {

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, a blank as "+", every
// other byte as %XX.
std::string form_encode(std::string_view text);
// "?k=v&k2=v2" of the pairs in their order; empty for no pairs.
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// A request with "Connection: close", a 10-second total time-out and no redirects; over
// http:// it may connect only to loopback addresses.
base::http::Request service_request(std::string method, std::string url);

// The text with every occurrence of each non-empty secret replaced by "***", and any query
// string of an address in it dropped.
std::string masked_error(std::string text, const std::vector<std::string_view>& secrets);

// A value built at run time, its object keys in ascending byte order; two-space indented when asked.
std::string sorted_json(const base::json::Value& value, bool indented = false);

// fetch() with the error text masked.
std::expected<base::http::Response, std::string> service_fetch(const base::http::Request& request,
                                                               const std::vector<std::string_view>& secrets);

}  // namespace zelto::exporting
