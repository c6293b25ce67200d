/*
 * Fetches a model repository's usable files from a hub into the data folder and reports what can
 * be imported. download_ort_repository turns the id into a folder name, reads the hub's file
 * listing, picks the best model with its companion files and one tokenizer, and downloads them in
 * turn. A scan of the folder then decides the result, which repository_download_json writes out.
 * Failures travel as error texts, while a blank id or an unsuitable repository is an ordinary
 * result with a message.
 */
#include "search/model_download.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/data_dir.h"
#include "base/env.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/unicode_space.h"
#include "search/model_files.h"
#include "search/ort_assets.h"
#include "search/text.h"

namespace zelto::search {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUserAgent = "Zeltoria-desktop/0.1.0";
constexpr auto kTimeout = std::chrono::seconds(45);

// Blank pieces, "." and ".." are dropped, so "/a//./b/" gives "a" and "b". The views point into
// `text`, which must outlive them.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The `<=` lets the piece after the last slash be looked at, even when it is empty. The loop
  // ends because `start` then moves one past the size.
  while (start <= text.size()) {
    auto slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    auto piece = text.substr(start, slash - start);
    if (base::has_non_space(piece) && piece != "." && piece != "..") out.push_back(piece);
    start = slash + 1;
  }
  return out;
}

// The hub address without trailing slashes; only https, and nothing after the path.
std::expected<std::string, std::string> hub_base(std::string_view base, std::string_view no_segments) {
  if (!base.starts_with("https://") || base.size() <= 8)
    return std::unexpected("model hub address must be an https URL: " + std::string(base));
  // A path appended after "?" or "#" would become part of the query or fragment, so such a base is
  // refused with the caller's own message.
  if (base.find_first_of("?#") != std::string_view::npos) return std::unexpected(std::string(no_segments));
  std::string out(base);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

std::string hub_address() {
  if (auto v = base::env_string("ZELTO_MODEL_HUB_URL")) return *v;
  return std::string(kDefaultModelHub);
}

// Used for the listing and for each file, so both share the same timeout, https rule and optional
// certificate file.
base::http::Request hub_request(std::string url) {
  base::http::Request r;
  r.url = std::move(url);
  r.user_agent = std::string(kUserAgent);
  r.timeout = kTimeout;
  r.https_only = true;
  if (auto ca = base::env_string("ZELTO_MODEL_HUB_CA_FILE")) r.ca_file = fs::path(*ca);
  return r;
}

// 404 is worded as a client error and 503 as a server error; the split is at 500.
std::string status_text(long status, const std::string& url) {
  return std::string(status < 500 ? "HTTP status client error (" : "HTTP status server error (") +
         std::to_string(status) + ") for url (" + url + ")";
}

std::expected<std::vector<std::string>, std::string> read_listing(std::string_view body) {
  auto tree = base::json::parse(body);
  if (!tree)
    return std::unexpected(tree.error().message + " at line " + std::to_string(tree.error().line) + " column " +
                           std::to_string(tree.error().column));
  if (!tree->is_object())
    return std::unexpected("invalid type: " + base::json::describe(*tree) +
                           ", expected struct HuggingFaceModelApiResponse");
  std::vector<std::string> names;
  const auto* siblings = tree->find("siblings");
  // A missing or null list means a repository without files, not an error. Any other wrong shape,
  // even in one entry, fails the whole listing.
  if (!siblings || siblings->is_null()) return names;
  const auto* list = siblings->if_array();
  if (!list) return std::unexpected("invalid type: " + base::json::describe(*siblings) + ", expected a sequence");
  for (const auto& s : *list) {
    // `name` is also null when the entry is no object, so that case is reported first and gets its
    // own text.
    const auto* name = s.is_object() ? s.find("rfilename") : nullptr;
    if (!s.is_object()) return std::unexpected("invalid type: " + base::json::describe(s) + ", expected struct");
    if (!name) return std::unexpected("missing field `rfilename`");
    if (!name->is_string())
      return std::unexpected("invalid type: " + base::json::describe(*name) + ", expected a string");
    names.push_back(name->as_string());
  }
  return names;
}

// "onnx/model.onnx" gives "onnx", and a name without a slash gives an empty text, so files at the
// top level compare as being in one folder.
std::string folder_of(std::string_view name) {
  auto slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}
std::string file_of(std::string_view name) {
  auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace

// Encodes byte by byte, so a space becomes "%20" and a UTF-8 character one group per byte. A slash
// would become "%2F", which is why callers split paths with `pieces` first.
std::string encode_path_segment(std::string_view piece) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char shifted right would give an index outside kHex.
  for (unsigned char c : piece) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::expected<std::string, std::string> model_hub_listing_url(std::string_view base, std::string_view repo_id) {
  auto url = hub_base(base, "无法生成 Hugging Face API 路径");
  if (!url) return url;
  *url += "/api/models";
  for (auto p : pieces(repo_id)) *url += "/" + encode_path_segment(p);
  return url;
}

// Repository "owner/name" and file "onnx/model.onnx" give the path
// "/owner/name/resolve/main/onnx/model.onnx" after the base, which means the file as it stands on
// the main branch.
std::expected<std::string, std::string> model_hub_file_url(std::string_view base, std::string_view repo_id,
                                                           std::string_view file_name) {
  auto url = hub_base(base, "无法生成 Hugging Face 下载路径");
  if (!url) return url;
  for (auto p : pieces(repo_id)) *url += "/" + encode_path_segment(p);
  *url += "/resolve/main";
  for (auto p : pieces(file_name)) *url += "/" + encode_path_segment(p);
  return url;
}

// "owner/my model" becomes "owner-my-model". A name with nothing but replaced characters comes out
// empty, and the caller has to refuse it.
std::string repository_folder_name(std::string_view repo_id) {
  std::string mapped;
  for (char c : repo_id) {
    bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    mapped.push_back(keep ? c : '-');
  }
  auto first = mapped.find_first_not_of('-');
  if (first == std::string::npos) return "";
  mapped = mapped.substr(first, mapped.find_last_not_of('-') - first + 1);
  std::string out;
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    out.push_back(mapped[i]);
    // Skips the second dash of a pair, in one pass from the left: "a--b" gives "a-b", while
    // "a---b" gives "a--b".
    if (mapped[i] == '-' && i + 1 < mapped.size() && mapped[i + 1] == '-') ++i;
  }
  return out;
}

// The names come from the hub and are joined to a local folder, so an absolute name or a ".." step
// is refused. Only a whole piece counts: "a..b" passes.
bool is_plain_relative_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (name.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::expected<OrtRepositoryDownload, std::string> download_ort_repository(std::string_view repo_id_text) {
  OrtRepositoryDownload d;
  const std::string repo_id(base::trim_unicode_space(repo_id_text));
  // A blank id is answered with a normal result, so the caller can show the message. The id is
  // returned as it was typed, untrimmed.
  if (repo_id.empty()) {
    d.compatibility = "empty";
    d.repo_id = std::string(repo_id_text);
    d.message = "先输入一个 Hugging Face 仓库 ID。";
    return d;
  }
  const std::string folder_name = repository_folder_name(repo_id);
  // "." or ".." would put the files beside other repositories or above them.
  if (folder_name.empty() || folder_name == "." || folder_name == "..")
    return std::unexpected("invalid repository id: " + repo_id);
  const std::string hub = hub_address();
  auto listing_url = model_hub_listing_url(hub, repo_id);
  if (!listing_url) return std::unexpected(listing_url.error());
  auto listing = base::http::fetch(hub_request(*listing_url));
  if (!listing) return std::unexpected(listing.error());
  if (listing->status >= 400 && listing->status <= 599)
    return std::unexpected(status_text(listing->status, *listing_url));
  auto names = read_listing(listing->body);
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> plain;
  for (auto& n : *names)
    if (is_plain_relative_name(n)) plain.push_back(std::move(n));

  std::vector<std::string> models;
  for (const auto& n : plain)
    if (lowercase(n).ends_with(".onnx")) models.push_back(n);
  // Best score first; the stable sort keeps the hub's order among equal scores, so the choice is
  // repeatable for the same listing.
  std::stable_sort(models.begin(), models.end(), [](const std::string& a, const std::string& b) {
    return model_file_score(a) > model_file_score(b);
  });
  std::optional<std::string> model;
  if (!models.empty()) model = models.front();
  std::vector<std::string> tokenizers;
  for (const auto& n : plain)
    if (looks_like_tokenizer_json(n)) tokenizers.push_back(n);
  // Must come after the model is chosen, since a tokenizer's score also depends on it.
  std::stable_sort(tokenizers.begin(), tokenizers.end(), [&](const std::string& a, const std::string& b) {
    return tokenizer_file_score(a, model) > tokenizer_file_score(b, model);
  });
  std::optional<std::string> tokenizer;
  // The sorted list holds names that only look like tokenizers; the first to pass the stricter
  // is_tokenizer_json is taken. None may pass, and then the model is downloaded alone.
  for (const auto& t : tokenizers) {
    if (is_tokenizer_json(t)) {
      tokenizer = t;
      break;
    }
  }

  auto data = base::data_dir();
  if (!data) return std::unexpected("cannot determine the data folder");
  const fs::path folder = *data / "models" / "huggingface" / folder_name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(folder.string() + ": " + ec.message());

  std::vector<std::string> chosen;
  if (model) {
    chosen.push_back(*model);
    // Large ONNX models keep their weights in files beside them. For "onnx/model.onnx" the prefix
    // is "model.onnx_", so "onnx/model.onnx_data" is fetched too, but not the same name in another
    // folder.
    const std::string dir = folder_of(*model), prefix = file_of(*model) + "_";
    for (const auto& n : plain)
      if (n != *model && folder_of(n) == dir && file_of(n).starts_with(prefix)) chosen.push_back(n);
  }
  if (tokenizer) chosen.push_back(*tokenizer);
  // The first failure ends the run with an error, and files fetched before it stay on disk.
  for (const auto& name : chosen) {
    auto url = model_hub_file_url(hub, repo_id, name);
    if (!url) return std::unexpected(url.error());
    // Joining a path that has a root could replace `folder` altogether, so relative_path removes
    // the root first.
    const fs::path target = folder / fs::path(name).relative_path();
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(target.parent_path().string() + ": " + ec.message());
    auto got = base::http::download_to_file(hub_request(*url), target);
    if (!got) return std::unexpected(got.error());
    if (got->status < 200 || got->status > 299) return std::unexpected(status_text(got->status, *url));
    d.downloaded_files.push_back(target.string());
  }

  // Looks at what lies in the folder, not at this run's list, so files from an earlier download of
  // the repository count as well.
  auto scan = scan_ort_repository_dir(folder);
  if (!scan) return std::unexpected(scan.error());
  d.ok = scan->ok;
  d.compatibility = scan->compatibility;
  d.repo_id = repo_id;
  d.root_path = scan->root_path;
  d.model_candidates = scan->model_candidates;
  d.tokenizer_candidates = scan->tokenizer_candidates;
  d.selected_model_path = scan->selected_model_path;
  d.selected_tokenizer_path = scan->selected_tokenizer_path;
  if (d.compatibility == "ready")
    d.message = "目录下载完成，已挑出一组可直接导入的模型与 tokenizer。";
  else if (d.compatibility == "needs-tokenizer")
    d.message = "目录下载完成，但当前仓库缺少可直接使用的 tokenizer.json。";
  else if (d.compatibility == "unsupported")
    d.message = "目录下载完成，但当前模型输入签名暂不兼容桌面 ORT lane。";
  else
    d.message = "下载完成，但当前目录里还没有可直接导入的 ORT 资产。";
  return d;
}

// Writes the same keys in the same order whatever the outcome, so a reader needn't ask first
// whether the download succeeded.
std::string repository_download_json(const OrtRepositoryDownload& d) {
  std::string out;
  base::json::Writer w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(d.ok);
  w.key("compatibility");
  w.string(d.compatibility);
  w.key("repoId");
  w.string(d.repo_id);
  w.key("rootPath");
  w.string(d.root_path);
  w.key("downloadedFiles");
  w.string_list(d.downloaded_files);
  w.key("modelCandidates");
  w.string_list(d.model_candidates);
  w.key("tokenizerCandidates");
  w.string_list(d.tokenizer_candidates);
  w.key("selectedModelPath");
  w.optional_string(d.selected_model_path);
  w.key("selectedTokenizerPath");
  w.optional_string(d.selected_tokenizer_path);
  w.key("message");
  w.string(d.message);
  w.end_object();
  return out;
}

}  // namespace zelto::search
