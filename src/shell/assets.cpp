/*
 * Maps a request path to an entry of the embedded asset table and unpacks that entry.
 * resolve_asset decodes the path and tries several keys through find_asset; load_asset then
 * decompresses the chosen entry and compares its digest with the recorded one.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <openssl/sha.h>

#include <algorithm>

#include "base/hex.h"

namespace zelto::shell {
namespace {

using base::hex_value;

std::string hex(const unsigned char* p, std::size_t n) { return base::to_hex(std::span<const std::uint8_t>(p, n)); }

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present, so a trailing "%4" is copied as it stands. "%2F" gives 2 * 16 +
    // 15 = 47, a "/".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Binary search: the table must be sorted by path in byte order, or existing entries may be
// missed.
const web::EmbeddedAsset* find_asset(std::string_view key) {
  auto table = web::embedded_assets();
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const web::EmbeddedAsset& a, std::string_view k) { return a.path < k; });
  return it != table.end() && it->path == key ? &*it : nullptr;
}

const web::EmbeddedAsset* resolve_asset(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  // For "/docs/" the keys are "/docs", "/docs.html", "/docs/index.html", then the start page.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (const web::EmbeddedAsset* hit = find_asset(candidate)) return hit;
  }
  return nullptr;
}

std::optional<std::string> load_asset(const web::EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Passed in as the buffer's capacity and returned as the length written.
  std::size_t decoded = out.size();
  // The recorded size bounds the output buffer, so a damaged stream cannot grow past it.
  if (BrotliDecoderDecompress(asset.compressed_size, asset.data, &decoded, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size)
    return std::nullopt;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(out.data()), out.size(), digest);
  if (hex(digest, sizeof digest) != asset.sha256) return std::nullopt;
  return out;
}

}  // namespace zelto::shell
