// Resolving a document's image references: data URIs from level 1, container members at every
// level, files beside the document from the "local" level, and nothing remote.
#include "vellith/backend/image_refs.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoded reference without its query or fragment (when that is UTF-8), then the
// reference as written.
std::vector<std::string> candidates(std::string_view reference) {
  std::vector<std::string> out;
  std::string decoded = percent_decode_bytes(reference.substr(0, reference.find_first_of("?#")));
  if (base::utf8::is_valid(decoded)) out.push_back(decoded);
  if (out.empty() || out.front() != reference) out.emplace_back(reference);
  return out;
}

// Windows drive letters and leading backslashes are tested by hand because a POSIX
// filesystem::path treats them as ordinary name characters.
bool has_root_or_prefix(std::string_view c) {
  if (c.starts_with("/") || c.starts_with("\\")) return true;
  if (c.size() >= 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'))) return true;
  std::filesystem::path p{std::string(c)};
  return p.is_absolute() || p.has_root_path();
}

}  // namespace

std::string percent_decode_bytes(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    // An incomplete or non-hexadecimal escape is copied as it stands. Decoding is a single pass:
    // "%41" becomes 4 * 16 + 1 = 65, the letter A, while "%2541" becomes "%41" and is not decoded
    // again.
    if (t[i] == '%' && i + 2 < t.size()) {
      int hi = hex_digit(t[i + 1]), lo = hex_digit(t[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(t[i]);
  }
  return out;
}

std::optional<std::filesystem::path> resolve_relative_image_path(const std::optional<std::filesystem::path>& base,
                                                                 std::string_view candidate) {
  if (!base || candidate.empty() || has_root_or_prefix(candidate)) return std::nullopt;
  std::error_code ec;
  // canonical() follows symbolic links and removes "..", so the comparison below works on real
  // locations. It fails for paths that do not exist, and the function then returns nothing.
  std::filesystem::path root = std::filesystem::canonical(*base, ec);
  if (ec) return std::nullopt;
  std::filesystem::path joined = std::filesystem::canonical(root / std::filesystem::path(std::string(candidate)), ec);
  if (ec) return std::nullopt;
  auto r = root.begin();
  auto j = joined.begin();
  // Compares whole path components, so a base of /a/doc does not accept /a/docs/x.png, as a plain
  // string prefix test would.
  for (; r != root.end(); ++r, ++j)
    if (j == joined.end() || *r != *j) return std::nullopt;
  return joined;
}

// Tries the sources in a fixed order: data URI, container member, then local file. Once a
// candidate name matches a member or resolves to a path, that match decides the result; a refusal
// or failed decode does not move on to the next candidate. state.budget must be set, since it is
// dereferenced without a test.
std::optional<PictureImage> resolve_document_image(const DocumentImageSources& state, std::string_view raw) {
  std::string_view reference = base::trim_unicode_space(raw);
  if (reference.empty()) return std::nullopt;
  const std::uint8_t level = state.limits.image_sources;
  if (reference.size() >= 5 && reference.starts_with("data:")) {
    if (level == 0) return std::nullopt;
    auto pic = decode_data_uri_image(reference);
    if (!pic || !admit_image(*state.budget, pic->data.size())) return std::nullopt;
    return image_to_png(std::move(*pic));
  }
  // Members are looked up before the URL tests and without regard to level, so a member can be
  // found even under a name that looks like a URL.
  if (!state.members.empty()) {
    for (const auto& name : candidates(reference)) {
      auto it = state.members.find(name);
      if (it == state.members.end() || !it->second) continue;
      if (!admit_image(*state.budget, it->second->size())) return std::nullopt;
      auto pic = normalize_embedded_image(it->first, *it->second);
      if (!pic) return std::nullopt;
      return image_to_png(std::move(*pic));
    }
  }
  if (reference.starts_with("http://") || reference.starts_with("https://") || reference.starts_with("//"))
    return std::nullopt;
  // The scheme test also turns away a relative name such as "a:b.png", because its text before the
  // colon is a valid scheme.
  if (level < kImageSourcesLocal || reference.starts_with("file:") || has_url_scheme(reference)) return std::nullopt;
  for (const auto& candidate : candidates(reference)) {
    auto path = resolve_relative_image_path(state.base_directory, candidate);
    if (!path) continue;
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(*path, ec);
    // Directories and devices stop here, before anything is charged to the budget.
    if (ec || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    // The budget refuses an oversized file before its bytes are read.
    if (!admit_image(*state.budget, size)) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    Bytes bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return std::nullopt;
    std::string name = path->string();
    // The name serves only to pick the MIME type by extension, so the reference can stand in when
    // the path is not valid UTF-8.
    auto pic = normalize_embedded_image(base::utf8::is_valid(name) ? std::string_view(name) : reference, bytes);
    if (!pic) return std::nullopt;
    return image_to_png(std::move(*pic));
  }
  return std::nullopt;
}

}  // namespace vellith
