/*
 * Serves the files of parsed papers over loopback HTTP to clients that know a random token.
 * start_paper_server makes the token, starts the worker threads and returns a base URL of the form
 * origin/token; paper_server_base does this once per process for the real papers folder. Each
 * request goes to serve_paper_request, which checks method, token and route, opens the file below
 * the papers folder, fills in the asset placeholder where needed and applies a Range header. The
 * token and folder are fixed at start, so the workers share only one changing value, the base URL,
 * which a mutex guards.
 */
#include "paper_engine/server.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/http_server.h"
#include "base/utf8.h"
#include "paper_engine/paper.h"
#include "paper_engine/text.h"

namespace fs = std::filesystem;

namespace zelto::paper_engine {

// Builds a 26-character identifier whose leading digits come from the clock, so values made in
// different milliseconds sort by time. 26 digits of 5 bits hold 130 bits for a 128-bit value, so
// the first digit is at most 7.
std::string new_ulid() {
  static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  uint64_t ms = uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  unsigned char rnd[10];
  if (getrandom(rnd, sizeof rnd, 0) != ssize_t(sizeof rnd)) {
    for (auto& b : rnd) b = static_cast<unsigned char>(std::rand());
  }
  // 128 bits: 48-bit time stamp then 80 random bits, written as 26 base32 digits.
  unsigned __int128 v = (unsigned __int128)(ms & 0xFFFFFFFFFFFFull) << 80;
  // Byte 0 lands at bit 72 and byte 9 at bit 0, which fills exactly the 80 bits left free below
  // the time stamp.
  for (int i = 0; i < 10; ++i) v |= (unsigned __int128)rnd[i] << (8 * (9 - i));
  std::string out(26, '0');
  // Digits are taken from the low end, so the string is filled from its last position to its
  // first.
  for (int i = 25; i >= 0; --i) {
    out[size_t(i)] = alphabet[size_t(v & 31)];
    v >>= 5;
  }
  return out;
}

namespace {

// The only names served directly from a paper's folder; other files must lie in its assets folder.
// Of these, source.html and structure.json are rewritten on the way out, while blocks.json goes
// out as stored, placeholders included.
const char* kServedFiles[] = {"source.html", "structure.json", "blocks.json", "original.pdf", "bilingual.pdf"};

// ORs the differences of all bytes together instead of stopping at the first mismatch, so the time
// taken does not tell how many leading characters of a guessed token were right. Only a wrong
// length returns early.
bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Keeps empty pieces, so n separators give n + 1 parts: "paper//x" becomes "paper", "", "x". The
// router relies on exact part counts, and a trailing slash therefore makes a different route.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// Exactly end - start + 1 bytes from the start; a file that ends sooner is an error.
std::optional<std::string> read_range(int fd, uint64_t start, uint64_t end) {
  std::string buf(end - start + 1, '\0');
  size_t done = 0;
  while (done < buf.size()) {
    // pread may return fewer bytes than asked for, so the loop continues at start + done. An
    // interrupted call is repeated; zero means the file ended early, for example because it shrank
    // after its size was taken.
    ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, off_t(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += size_t(n);
  }
  return buf;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skipping the inserted text keeps the loop finite even when the replacement contains the
    // searched text.
    pos += to.size();
  }
  return text;
}

}  // namespace

// Reads the first Range header, matching its name without regard to case. No header gives None,
// and one that cannot be used gives Unsatisfiable, which is answered with 416. With a size of
// 1000, "bytes=200-5000" gives 200 to 999 and "bytes=200-" gives the same, as the end is inclusive
// and capped at the last byte. The suffix form "bytes=-500" is not supported and counts as
// Unsatisfiable.
RangeOutcome parse_range_header(const std::vector<std::pair<std::string, std::string>>& headers, uint64_t size) {
  const std::string* value = nullptr;
  for (const auto& [k, v] : headers) {
    if (k.size() == 5 && std::equal(k.begin(), k.end(), "range",
                                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      value = &v;
      break;
    }
  }
  if (!value) return {};
  RangeOutcome bad{RangeOutcome::Kind::Unsatisfiable};
  if (value->size() < 6 || !value->starts_with("bytes=")) return bad;
  std::string rest = value->substr(6);
  size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0) return bad;
  auto start = parse_unsigned(rest.substr(0, dash), UINT64_MAX);
  if (!start) return bad;
  // An empty file has no last byte; without this check size - 1 would wrap to a huge number.
  if (size == 0) return bad;
  uint64_t end = size - 1;
  if (dash + 1 < rest.size()) {
    auto e = parse_unsigned(rest.substr(dash + 1), UINT64_MAX);
    if (!e) return bad;
    end = std::min(*e, size - 1);
  }
  // Catches reversed ranges and also a start past the end of the file: for size 50 and
  // "bytes=100-", end is 49.
  if (end < *start) return bad;
  return {RangeOutcome::Kind::Bytes, *start, end};
}

bool safe_asset_name(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  // The explicit length 4 makes the NUL byte part of the searched set; without it the view would
  // stop before that byte.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

std::string mime_for_extension(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "pdf") return "application/pdf";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "json") return "application/json; charset=utf-8";
  return "application/octet-stream";
}

PaperResponse serve_paper_request(std::string_view method, std::string_view target,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::string_view token, const fs::path& papers, std::string_view base_url) {
  PaperResponse r;
  std::string mime = "text/plain; charset=utf-8";
  std::optional<std::string> content_range;
  // Every return goes through here, so mime and content_range must be set before the call. The
  // status starts at 404, which makes a bare finish() the "not found" answer for a bad token, an
  // unknown route or a failed read alike.
  auto finish = [&]() {
    r.headers = {{"Content-Type", mime},
                 {"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Allow-Headers", "Range, Content-Type"},
                 {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length"},
                 {"Cache-Control", "no-store"},
                 {"X-Content-Type-Options", "nosniff"}};
    if (content_range) r.headers.emplace_back("Content-Range", *content_range);
    if (mime == "application/pdf") r.headers.emplace_back("Accept-Ranges", "bytes");
    if (mime.starts_with("text/html"))
      r.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'");
    return r;
  };
  if (method == "OPTIONS") {
    r.status = 204;
    return finish();
  }
  if (method != "GET" && method != "HEAD") {
    r.status = 405;
    return finish();
  }
  if (target.empty() || target[0] != '/' || target.find('\0') != std::string_view::npos) return finish();
  // For "/T/paper/k/source.html?x=1" the part before the second slash, "T", is compared with the
  // token, and the query is cut off before splitting, which leaves "paper", "k" and "source.html".
  std::string_view rest = target.substr(1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return finish();
  if (!equal_constant_time(rest.substr(0, slash), token)) return finish();
  std::string_view route = rest.substr(slash + 1);
  route = route.substr(0, route.find_first_of("?#"));
  auto segments = split(route, '/');
  if (segments.size() == 1 && segments[0] == "health") {
    r.status = 200;
    r.body = "ok";
    return finish();
  }
  fs::path path;
  std::string name, key_text;
  if (segments.size() == 3 && segments[0] == "paper" &&
      std::find(std::begin(kServedFiles), std::end(kServedFiles), segments[2]) != std::end(kServedFiles)) {
    name = segments[2];
  } else if (segments.size() == 4 && segments[0] == "paper" && segments[2] == "assets" &&
             safe_asset_name(segments[3])) {
    name = segments[3];
  } else {
    return finish();
  }
  auto key = sanitize_paper_key(segments[1]);
  key_text = key ? *key : std::string();
  std::string relative = key_text + (segments.size() == 4 ? "/assets/" : "/") + name;
  path = papers / relative;
  // Opened confined to the papers folder: a link planted in a paper folder that points elsewhere
  // (an asset linked to a private file) is refused like a missing file.
  auto opened = base::open_beneath(papers, relative);
  if (!opened) return finish();
  struct stat st {};
  // Checks the open descriptor rather than the path, so type and size belong to the very file that
  // is read below, even if the name is replaced meanwhile.
  if (::fstat(opened->get(), &st) != 0 || !S_ISREG(st.st_mode)) return finish();
  uint64_t size = uint64_t(st.st_size);
  bool rewrite = name == "source.html" || name == "structure.json";
  std::string body;
  if (rewrite) {
    // Rewritten files are ranged over the rewritten text, so Content-Range matches the body.
    auto whole = base::read_fd(opened->get(), path);
    if (!whole) return finish();  // a failed read is an error, not an empty success
    std::string text = base::utf8::replace_invalid(*whole);
    body = replace_all(std::move(text), "{{PAPER_ASSET_BASE}}", std::string(base_url) + "/paper/" + key_text);
    size = body.size();
  }
  // Must come after any rewrite, because the range is checked against the size of the text that is
  // sent.
  auto range = parse_range_header(headers, size);
  if (range.kind == RangeOutcome::Kind::Unsatisfiable) {
    r.status = 416;
    content_range = fmt::format("bytes */{}", size);
    return finish();
  }
  if (range.kind == RangeOutcome::Kind::Bytes) {
    if (rewrite) {
      body = body.substr(range.start, range.end - range.start + 1);
    } else {
      auto part = read_range(opened->get(), range.start, range.end);
      if (!part) return finish();
      body = std::move(*part);
    }
    content_range = fmt::format("bytes {}-{}/{}", range.start, range.end, size);
    r.status = 206;
  } else {
    if (!rewrite) {
      auto whole = base::read_fd(opened->get(), path);
      if (!whole) return finish();
      body = std::move(*whole);
    }
    r.status = 200;
  }
  r.body = std::move(body);
  // Set only on success, so error answers stay plain text and do not get the headers added for PDF
  // or HTML.
  mime = mime_for_extension(path.filename().string());
  return finish();
}

std::expected<std::string, std::string> start_paper_server(const fs::path& papers) {
  // The base URL is known only once the port is; requests read it under this lock.
  struct Shared {
    std::mutex mu;
    std::string base;
  };
  auto shared = std::make_shared<Shared>();
  auto token = std::make_shared<const std::string>(new_ulid());
  base::http::ServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  // A few workers: a large PDF answer holds one of them, never the other readers, and a client
  // that connects and sends nothing holds none (its whole request must arrive within the limit).
  options.threads = 4;
  options.max_body_bytes = 64 * 1024;
  options.request_timeout = std::chrono::seconds(15);
  options.thread_name = "paper-engine-http";
  // The handler runs on several workers at once and owns its captures, since it outlives this
  // function. The token leaves the function only within the returned URL, after shared->base is
  // filled in, so a client that learned it from there cannot meet an empty base.
  auto server = base::http::Server::start(options, [shared, token, papers](const base::http::ServerRequest& req) {
    std::vector<std::pair<std::string, std::string>> headers;
    headers.reserve(req.headers.size());
    for (const auto& h : req.headers) headers.emplace_back(h.name, h.value);
    std::string base_url;
    {
      std::lock_guard lock(shared->mu);
      base_url = shared->base;
    }
    auto answer = serve_paper_request(req.method, req.target, headers, *token, papers, base_url);
    base::http::ServerResponse res;
    res.status = answer.status;
    for (auto& [k, v] : answer.headers) res.headers.push_back(base::http::Header{std::move(k), std::move(v)});
    res.body = std::move(answer.body);
    return res;
  });
  if (!server) return std::unexpected(std::string("无法启动本机产物服务：") + server.error());
  std::string base_url = fmt::format("{}/{}", (*server)->base_url(), *token);
  {
    std::lock_guard lock(shared->mu);
    shared->base = base_url;
  }
  // The server runs until the process ends; it is never stopped or joined.
  (void)server->release();
  return base_url;
}

std::expected<std::string, std::string> paper_server_base() {
  // Concurrent first callers wait for a single start, and a failed start is kept too: it is not
  // tried again in this process.
  static const std::expected<std::string, std::string> base = start_paper_server(paper_engine_root() / "papers");
  return base;
}

}  // namespace zelto::paper_engine
