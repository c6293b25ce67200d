/*
 * Keeps a set of model files on disk in step with a manifest: it tells which files are absent,
 * fetches them with resume, and checks their SHA-256 digests. The manifest is loaded on first use
 * and kept behind a mutex; the checks and the fetch take their rows from it. A download goes to a
 * partial file beside its target, is hashed there, and gets its final name once the digest
 * matches. Verification looks at sizes first and hashes afterwards, and a process-wide flag spares
 * later calls the hashing.
 */
#include "paper_engine/models.h"

#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/env.h"
#include "paper_engine/detail/json_places.h"
#include "paper_engine/paper.h"

namespace fs = std::filesystem;

namespace zelto::paper_engine {

namespace json = base::json;

namespace {

// Once true, verify_model_pack skips the hashing until the test reset clears it; the check of
// presence and size still runs on each call.
std::atomic<bool> g_verified{false};
std::mutex g_manifest_lock;
ModelManifest g_manifest;
bool g_manifest_loaded = false;

ModelManifest default_manifest() {
  ModelManifest m;
  m.base_url = "https://github.com/zeltoria/zeltoria-models/releases/download";
  // Each row holds local path, remote name, size and digest. The nine sizes add up to 244541492,
  // the default total of ModelManifest, so a changed size needs kModelPackTotal changed with it.
  m.rows = {
      {"layout_vantle_int8.onnx", "layout_vantle_int8.onnx", 68695321, ""},
      {"ocr_det.onnx", "ocr_det.onnx", 9929594, ""},
      {"ocr_rec_v6.onnx", "ocr_rec_v6.onnx", 21234383, ""},
      {"ocr_rec_v6_dict.txt", "ocr_rec_v6_dict.txt", 74947, ""},
      {"ocr_textline_ori.onnx", "ocr_textline_ori.onnx", 1018508, ""},
      {"tableformer/bbox.onnx", "bbox.onnx", 52234, ""},
      {"tableformer/bbox.onnx.data", "bbox.onnx.data", 39618560, ""},
      {"tableformer/decoder_int8.onnx", "decoder_int8.onnx", 49877279, ""},
      {"tableformer/encoder_fp16.onnx", "encoder_fp16.onnx", 54040666, ""},
  };
  return m;
}

// Starts from the built-in rows and replaces what the named JSON file supplies. A file that cannot
// be read or parsed, or whose top level is not an object, leaves the defaults in place without an
// error.
ModelManifest load_manifest() {
  ModelManifest m = default_manifest();
  if (auto path = base::env_nonempty("ZELTO_MODEL_PACK_MANIFEST")) {
    auto text = read_file(*path);
    auto tree = text ? parse_repaired(*text) : std::unexpected(text.error());
    if (tree && tree->is_object()) {
      if (const auto* base = tree->find("baseUrl"); base && base->is_string()) m.base_url = base->as_string();
      if (const auto* files = tree->find("files"); files && files->is_array()) {
        // A files array replaces the built-in rows as a whole, and the total is summed again from
        // its sizes so that progress fits the new rows.
        m.rows.clear();
        m.total = 0;
        for (const auto& f : files->as_array()) {
          ModelPackEntry e;
          if (const auto* v = f.find("path")) e.local_path = v->to_string().value_or("");
          if (const auto* v = f.find("remote")) e.remote_name = v->to_string().value_or("");
          if (const auto* v = f.find("size")) e.size = v->to_u64().value_or(0);
          if (const auto* v = f.find("sha256")) e.digest = v->to_string().value_or("");
          // The remote side is flat: with no remote name given, tableformer/bbox.onnx is fetched
          // as bbox.onnx.
          if (e.remote_name.empty()) e.remote_name = fs::path(e.local_path).filename().string();
          m.total += e.size;
          m.rows.push_back(std::move(e));
        }
      }
    }
  }
  // Applied last, so this variable wins over a baseUrl from the manifest file.
  if (auto url = base::env_nonempty("ZELTO_MODEL_RELEASE_BASE_URL")) m.base_url = *url;
  return m;
}

// Swaps the last extension only: bbox.onnx becomes bbox.part and bbox.onnx.data becomes
// bbox.onnx.part. Two rows in one folder that differ only in that last extension would share a
// partial file, so manifest names must avoid this.
fs::path partial_path(const fs::path& p) {
  fs::path part = p;
  part.replace_extension("part");
  return part;
}

// Judges by file type and exact size, without hashing. The error_code overloads turn a failed
// lookup into false instead of an exception.
bool present(const fs::path& p, uint64_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  auto len = fs::file_size(p, ec);
  return !ec && len == size;
}

std::string unknown_digest_text(const ModelPackEntry& row) {
  return fmt::format("模型清单里没有 {} 的校验值，请用 ZELTO_MODEL_PACK_MANIFEST 指定带校验值的模型清单",
                     row.local_path);
}

// Ignores letter case, so a manifest may give its digests in capitals. An empty digest matches
// nothing, not even another empty one.
bool same_digest(std::string a, std::string b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// Callers walk the returned reference after the lock is released, so reload_model_manifest must
// not run while one of them is still using the rows.
const ModelManifest& model_manifest() {
  std::lock_guard lock(g_manifest_lock);
  if (!g_manifest_loaded) {
    g_manifest = load_manifest();
    g_manifest_loaded = true;
  }
  return g_manifest;
}

void reload_model_manifest() {
  std::lock_guard lock(g_manifest_lock);
  g_manifest = load_manifest();
  g_manifest_loaded = true;
}

void reset_model_pack_verified_for_tests() { g_verified = false; }

fs::path model_pack_dir(const fs::path& root) { return root / "models" / kModelPackFolder; }

MissingModels missing_model_files(const fs::path& root) {
  MissingModels out;
  fs::path dir = model_pack_dir(root);
  for (const auto& row : model_manifest().rows) {
    if (present(dir / row.local_path, row.size))
      out.present_bytes += row.size;
    else
      out.missing.push_back(row.local_path);
  }
  return out;
}

std::expected<std::string, std::string> sha256_file_hex(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (true) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n) EVP_DigestUpdate(ctx, buf.data(), n);
    // A short read means either the end of the file or an error, and ferror tells them apart. An
    // empty file ends here on the first pass and yields the digest of no bytes.
    if (n < buf.size()) {
      if (std::ferror(f)) {
        // The text is taken before fclose, which may change errno.
        std::string err = std::strerror(errno);
        std::fclose(f);
        EVP_MD_CTX_free(ctx);
        return std::unexpected(err);
      }
      break;
    }
  }
  std::fclose(f);
  unsigned char d[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, d, &len);
  EVP_MD_CTX_free(ctx);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

std::expected<void, std::string> verify_model_pack(const fs::path& root, const std::atomic<bool>& cancel) {
  auto missing = missing_model_files(root);
  if (!missing.missing.empty())
    return std::unexpected(fmt::format("解析模型还没有下载完整（缺 {} 个文件）", missing.missing.size()));
  if (g_verified) return {};
  fs::path dir = model_pack_dir(root);
  for (const auto& row : model_manifest().rows) {
    // Cancelling is noticed between files; a hash that has begun runs to its end.
    if (cancel) return std::unexpected("已取消");
    if (row.digest.empty()) return std::unexpected(unknown_digest_text(row));
    auto digest = sha256_file_hex(dir / row.local_path);
    if (!digest) return std::unexpected(digest.error());
    if (!same_digest(*digest, row.digest)) {
      std::error_code ec;
      // With the bad file gone, missing_model_files reports it and the next ensure_model_pack
      // fetches it again; left in place, its correct size would make it count as present.
      fs::remove(dir / row.local_path, ec);
      return std::unexpected(fmt::format("模型文件 {} 校验不通过，已删除，请重新下载", row.local_path));
    }
  }
  g_verified = true;
  return {};
}

namespace {

// State shared by the libcurl callbacks of one download. The cancel and on_chunk pointers borrow
// from the caller of download_to_file, which works because curl_easy_perform blocks until the
// transfer is over.
struct Transfer {
  fs::path dest;
  uint64_t offset = 0;
  const std::atomic<bool>* cancel = nullptr;
  const std::function<void(uint64_t)>* on_chunk = nullptr;
  std::ofstream out;
  long status = 0;
  bool opened = false;
  uint64_t received = 0;
  bool cancelled = false;
  std::optional<std::string> write_error;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // Each response in a redirect chain sends its own status line, so the last one wins: a 302
  // followed by a 206 leaves 206. For "HTTP/2 206" the three characters after the first space are
  // parsed.
  if (line.starts_with("HTTP/")) {
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  }
  return size * n;
}

// Returning fewer bytes than offered makes libcurl stop with a write error, so the real reason is
// noted in Transfer first and download_to_file looks there before it looks at the curl code.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (*t->cancel) {
    t->cancelled = true;
    return 0;
  }
  // Opening waits for the first body bytes because the choice between append and truncate needs
  // the status. It also leaves an earlier partial file untouched when a request fails before any
  // body arrives.
  if (!t->opened) {
    // A 206 reply to a ranged request continues the partial file; anything else rewrites it.
    bool append = t->offset > 0 && t->status == 206;
    t->out.open(t->dest, std::ios::binary | std::ios::out | (append ? std::ios::app : std::ios::trunc));
    if (!t->out) {
      t->write_error = std::strerror(errno);
      return 0;
    }
    t->opened = true;
    // Resuming at 1000 starts the count at 1000 after a 206, but at 0 after a 200, so the final
    // comparison is against the whole file in both cases.
    t->received = append ? t->offset : 0;
  }
  t->out.write(data, std::streamsize(len));
  if (!t->out) {
    t->write_error = std::strerror(errno);
    return 0;
  }
  t->received += len;
  (*t->on_chunk)(len);
  return len;
}

// libcurl calls this while no data flows too, so cancelling also works during connecting or a
// stall, when on_body is not reached.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return *static_cast<Transfer*>(user)->cancel ? 1 : 0;
}

}  // namespace

std::expected<void, std::string> download_to_file(const std::string& url, const fs::path& dest, uint64_t expected,
                                                  const std::atomic<bool>& cancel,
                                                  const std::function<void(uint64_t)>& on_chunk) {
  uint64_t offset = 0;
  std::error_code ec;
  // A partial file longer than expected is clamped and counts as complete here. The digest check
  // in ensure_model_pack then rejects and removes it.
  if (fs::is_regular_file(dest, ec)) offset = std::min<uint64_t>(fs::file_size(dest, ec), expected);
  if (offset >= expected) return {};

  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("无法创建 HTTP 客户端");
  Transfer t;
  t.dest = dest;
  t.offset = offset;
  t.cancel = &cancel;
  t.on_chunk = &on_chunk;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string range = fmt::format("{}-", offset);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zeltoria-desktop/1.0.3");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps the body of a reply of 400 or above away from on_body, so an error page is never written
  // into the partial file.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Sixty seconds without a byte ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  if (offset > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Buffered bytes may fail to reach the disk only at this flush, so it comes before any result is
  // judged. The partial file stays after a failure, and the next call resumes from its length.
  if (t.out.is_open()) {
    t.out.flush();
    if (!t.out) return std::unexpected(std::string(std::strerror(errno)));
    t.out.close();
  }
  // The checks run from the specific to the general: a stop made by a callback also shows up as a
  // curl error, whose text would hide the cancellation or the write error.
  if (t.cancelled || (rc == CURLE_ABORTED_BY_CALLBACK && cancel)) return std::unexpected("已取消");
  if (t.write_error) return std::unexpected(*t.write_error);
  if (rc == CURLE_HTTP_RETURNED_ERROR || status >= 400)
    return std::unexpected(fmt::format("HTTP status {} for url ({})", status, url));
  if (rc == CURLE_OPERATION_TIMEDOUT && t.opened) return std::unexpected("下载中断：60 秒没有收到数据");
  // A connection closed early is let through so that the byte count below reports how much
  // arrived.
  if (rc != CURLE_OK && rc != CURLE_PARTIAL_FILE)
    return std::unexpected(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  if (t.received != expected)
    return std::unexpected(fmt::format("下载不完整（{} / {} 字节），请重试", t.received, expected));
  return {};
}

// Works through the rows in order and stops at the first failure. Files already renamed stay, so a
// repeated call continues with the rest.
std::expected<void, std::string> ensure_model_pack(const fs::path& root,
                                                   const std::function<void(uint64_t, uint64_t)>& progress,
                                                   const std::atomic<bool>& cancel) {
  const ModelManifest& manifest = model_manifest();
  fs::path dir = model_pack_dir(root);
  std::error_code ec;
  if (auto made = base::create_private_dirs(dir / "tableformer"); !made) return std::unexpected(made.error());
  const uint64_t total = manifest.total;
  // Files already in place count from the start: with 100 of 300 bytes present, the first report
  // is 100 of 300.
  uint64_t done = missing_model_files(root).present_bytes;
  progress(done, total);
  for (const auto& row : manifest.rows) {
    if (cancel) return std::unexpected("已取消");
    fs::path final_path = dir / row.local_path;
    if (present(final_path, row.size)) continue;
    // Without a published digest a download could never be verified; refuse before fetching.
    if (row.digest.empty()) return std::unexpected(unknown_digest_text(row));
    uint64_t before = done;
    fs::path part = partial_path(final_path);
    std::string url = manifest.base_url + "/" + kModelPackFolder + "/" + row.remote_name;
    auto r = download_to_file(url, part, row.size, cancel, [&](uint64_t n) {
      // Clamped because a transfer that starts over sends bytes again, which could push the sum
      // past the total.
      done = std::min(done + n, total);
      progress(done, total);
    });
    if (!r) return r;
    auto digest = sha256_file_hex(part);
    if (!digest) return std::unexpected(digest.error());
    if (!same_digest(*digest, row.digest)) {
      // A full-size partial file would make download_to_file return at once, and the same bad
      // bytes would fail on each retry. Progress goes back to its value before this row.
      fs::remove(part, ec);
      done = before;
      progress(before, total);
      return std::unexpected(fmt::format("{} 下载后校验不通过，请重试", row.local_path));
    }
    // Both names lie in the same folder, so the rename moves no data, and the final name appears
    // only after the digest has matched.
    fs::rename(part, final_path, ec);
    if (ec) return std::unexpected(ec.message());
  }
  g_verified = true;
  return {};
}

}  // namespace zelto::paper_engine
