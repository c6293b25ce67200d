// Fetching an embedding model and its tokenizer from a model hub repository into the data folder
// ("models/huggingface/<repository>"), then the repository scan of the folder. https only,
// redirects included, certificates checked; each file streamed to a temporary file and renamed.
// Listed names with a root or a ".." component are never considered.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::search {

// The hub: ZELTO_MODEL_HUB_URL (an https address) or the public hub; ZELTO_MODEL_HUB_CA_FILE names
// the certificate authorities to trust in place of the system's.
inline constexpr std::string_view kDefaultModelHub = "https://huggingface.co";

struct OrtRepositoryDownload {
  bool ok = false;
  std::string compatibility;
  std::string repo_id;
  std::string root_path;
  std::vector<std::string> downloaded_files;
  std::vector<std::string> model_candidates, tokenizer_candidates;
  std::optional<std::string> selected_model_path, selected_tokenizer_path;
  std::string message;
};

// Every character but the unreserved ones percent-encoded.
std::string encode_path_segment(std::string_view piece);
// The base with the pieces of the id (then "resolve", "main" and the pieces of the name)
// appended; blank pieces, "." and ".." are left out.
std::expected<std::string, std::string> model_hub_listing_url(std::string_view base, std::string_view repo_id);
std::expected<std::string, std::string> model_hub_file_url(std::string_view base, std::string_view repo_id,
                                                           std::string_view file_name);
// ASCII letters, digits, "_", "-" and "." kept, all else "-"; outer "-" trimmed; "--" made "-".
std::string repository_folder_name(std::string_view repo_id);
// A relative name without a root or a ".." component.
bool is_plain_relative_name(std::string_view name);

std::expected<OrtRepositoryDownload, std::string> download_ort_repository(std::string_view repo_id);
std::string repository_download_json(const OrtRepositoryDownload& d);

}  // namespace zelto::search
