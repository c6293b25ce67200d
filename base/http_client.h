// A small HTTP(S) client over libcurl.
//
// Contract: one blocking call per request; http and https only (also across redirects). The
// result is the final response (status, headers of the last response, body) or one error text:
// "cancelled" when the cancel flag was raised, "timed out: ..." past the timeout, otherwise the
// transfer error as text. A status of 4xx/5xx is a response, not an error. Bodies held in memory
// are capped by max_body_bytes ("response body exceeds {n} bytes").
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::http {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The first header with this name, compared case-insensitively.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;  // inclusive; absent = to the end
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds timeout{60000};  // whole transfer; 0 = none
  std::chrono::milliseconds connect_timeout{15000};
  bool follow_redirects = true;
  long max_redirects = 10;
  std::optional<ByteRange> range;  // sends "Range: bytes=first-[last]"
  std::string user_agent = "Zeltoria";
  std::size_t max_body_bytes = std::size_t{1} << 30;
  const std::atomic<bool>* cancel = nullptr;
  // When set, asked before every connection (redirects included) with the address it is about
  // to connect to, after name resolution; false refuses it and the request fails with
  // "address not allowed: {address}". Checking the resolved address itself, not the name, keeps
  // a name that resolves differently on a second lookup from slipping past.
  std::function<bool(const sockaddr* address)> allow_address;
  // Called with bytes received so far and the expected total when the server gave one.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
  // https alone, redirects included (downloads of files the program will load).
  bool https_only = false;
  // Certificate authorities to trust in place of the system's; certificates are checked either way.
  std::optional<std::filesystem::path> ca_file;
};

struct Response {
  long status = 0;
  Headers headers;
  std::string body;
  std::string effective_url;  // after redirects
  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

std::expected<Response, std::string> fetch(const Request& request);

// Streams the body into `path` (through "{path}.part", renamed on success; removed on
// failure). The returned response has an empty body. A non-2xx status leaves no file and is
// returned as a response so the caller sees the status.
std::expected<Response, std::string> download_to_file(const Request& request, const std::filesystem::path& path);

std::expected<Response, std::string> get(std::string url, Headers headers = {});
std::expected<Response, std::string> post(std::string url, std::string body, std::string content_type,
                                          Headers headers = {});

}  // namespace base::http
