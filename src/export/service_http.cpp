/*
 * Prepares calls to outside note services and cleans up their error texts. A client can build its
 * query with form_query, take a request with fixed limits from service_request, complete it and
 * send it through service_fetch, which passes a failure's text through masked_error. The functions
 * share no state; they meet only in the values handed from one to the next.
 */
#include "export/service_http.h"

#include <fmt/format.h>

#include <chrono>

#include "base/net_address.h"

namespace zelto::exporting {

namespace http = base::http;

std::string form_encode(std::string_view text) {
  std::string out;
  // Bytes are read as unsigned so that those from 0x80 up print as two hex digits: "a b/é" in
  // UTF-8 becomes "a+b%2F%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    out += out.empty() ? '?' : '&';
    out += form_encode(k);
    out += '=';
    out += form_encode(v);
  }
  return out;
}

http::Request service_request(std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.push_back({"Connection", "close"});
  r.timeout = std::chrono::seconds(10);
  r.connect_timeout = std::chrono::seconds(10);
  r.follow_redirects = false;
  r.max_body_bytes = std::size_t{16} << 20;
  if (r.url.starts_with("http://")) r.allow_address = base::net::is_loopback_address;
  return r;
}

std::string masked_error(std::string text, const std::vector<std::string_view>& secrets) {
  for (std::string_view secret : secrets) {
    // An empty secret would match at every position and the loop below would never end.
    if (secret.empty()) continue;
    // The search goes on behind the three asterisks just written, so a secret that itself consists
    // of asterisks is not found again in its own mask.
    for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos; at += 3)
      text.replace(at, secret.size(), "***");
  }
  // An address quoted by the transport ends its query at the first blank or quote.
  for (std::size_t q = 0; (q = text.find('?', q)) != std::string::npos;) {
    std::size_t scheme = text.rfind("://", q);
    std::size_t blank = text.find_last_of(" \t\n'\"", q);
    if (scheme == std::string::npos || (blank != std::string::npos && blank > scheme)) {
      ++q;
      continue;
    }
    std::size_t end = text.find_first_of(" \t\n'\"", q);
    text.erase(q, end == std::string::npos ? std::string::npos : end - q);
  }
  return text;
}

std::string sorted_json(const base::json::Value& value, bool indented) {
  base::json::WriterOptions o;
  o.sort_keys = true;
  if (indented) o.layout = base::json::Layout::Indented;
  return base::json::write(value, o);
}

std::expected<http::Response, std::string> service_fetch(const http::Request& request,
                                                         const std::vector<std::string_view>& secrets) {
  auto r = http::fetch(request);
  if (!r) return std::unexpected(masked_error(r.error(), secrets));
  return r;
}

}  // namespace zelto::exporting
