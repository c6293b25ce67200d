#pragma once
// The paper file server: HTTP on 127.0.0.1 below a random token, serving the paper folders.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::paper_engine {

// Starts the server on first use; every call returns the same base URL or start error.
std::expected<std::string, std::string> paper_server_base();
std::expected<std::string, std::string> start_paper_server(const std::filesystem::path& papers);

struct RangeOutcome {
  enum class Kind { None, Bytes, Unsatisfiable } kind = Kind::None;
  uint64_t start = 0, end = 0;
};
RangeOutcome parse_range_header(const std::vector<std::pair<std::string, std::string>>& headers, uint64_t size);
bool safe_asset_name(std::string_view name);
std::string mime_for_extension(std::string_view file_name);

struct PaperResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
// One request → one response (no sockets involved; the loop sends it).
PaperResponse serve_paper_request(std::string_view method, std::string_view target,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::string_view token, const std::filesystem::path& papers,
                                  std::string_view base_url);

std::string new_ulid();

}  // namespace zelto::paper_engine
