/*
 * Runs one blocking libcurl transfer per call and turns it into a response or an error text. The
 * public request functions end in perform, which sets up a fresh handle, gives libcurl a Transfer
 * on its own stack and waits. Meanwhile libcurl calls back on the same thread: header lines first,
 * so the status is known before the body arrives, then body chunks. A body or socket callback that
 * stops the transfer leaves its reason in the Transfer, and perform looks there once libcurl
 * reports failure.
 */
#include "base/http_client.h"

#include "base/ascii.h"
#include "base/env.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace base::http {

namespace {

constexpr bool iequals(std::string_view a, std::string_view b) { return iequals_ascii(a, b); }

// curl_global_init has to finish before the first handle is made; call_once makes concurrent first
// requests wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks share with perform, passed through libcurl as a void pointer. A null file
// means the body is collected in resp. The failure marks are read only when the transfer as a
// whole fails.
struct Transfer {
  const Request* req;
  Response* resp;
  std::FILE* file = nullptr;
  std::uint64_t received = 0;
  bool too_big = false;
  bool write_failed = false;
  std::string refused_address;  // set when allow_address said no
};

std::string address_text(const sockaddr* a) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (a->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
  else if (a->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
  // The buffer is still empty for other address families and when inet_ntop fails.
  return buf[0] ? std::string(buf) : std::string("(unknown address)");
}

// Installed only when allow_address is set, hence the call without a check. CURL_SOCKET_BAD fails
// this connection attempt; the address is kept because libcurl's own error would not name the
// refusal.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->req->allow_address(&address->addr)) {
    t->refused_address = address_text(&address->addr);
    return CURL_SOCKET_BAD;
  }
  // This takes the place of libcurl's own socket creation, so it has to return an open socket.
  // SOCK_CLOEXEC keeps the socket from being inherited across exec.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Returning less than len makes libcurl end the transfer with a write error. In file mode, a body
// with a status outside 2xx is dropped but still reported as taken, so the transfer completes and
// the caller gets the status.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->file) {
    // Only a successful final response goes to the file.
    if (t->resp->status >= 200 && t->resp->status < 300) {
      if (std::fwrite(data, 1, len, t->file) != len) {
        t->write_failed = true;
        return 0;
      }
    }
  } else {
    // Checked before appending, so the body never passes the cap: with a cap of 10 and 8 bytes
    // held, a chunk of 2 fits and a chunk of 3 is refused.
    if (t->resp->body.size() + len > t->req->max_body_bytes) {
      t->too_big = true;
      return 0;
    }
    t->resp->body.append(data, len);
  }
  t->received += len;
  return len;
}

// libcurl passes one complete header line per call, without a terminating null, hence the view
// built from the length.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue): start its headers afresh.
    t->resp->headers.clear();
    auto sp = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404, the three characters after the first space. on_body
    // needs it during the transfer, before perform can ask libcurl for the final code.
    if (sp != std::string_view::npos) t->resp->status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return len;
  }
  auto colon = line.find(':');
  // The blank line that closes a header block ends here too.
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->resp->headers.push_back(Header{std::string(name), std::string(value)});
  return len;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which perform turns into
  // "cancelled". The flag is seen at the next progress call, not the moment it is raised.
  if (t->req->cancel && t->req->cancel->load()) return 1;
  if (t->req->progress && dlnow > 0)
    t->req->progress(static_cast<std::uint64_t>(dlnow),
                     dltotal > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(dltotal)) : std::nullopt);
  return 0;
}

std::expected<Response, std::string> perform(const Request& req, std::FILE* file) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return std::unexpected("cannot create an HTTP transfer");
  CURL* c = h.get();
  Response resp;
  Transfer t{&req, &resp, file};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  const char* protocols = req.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirect targets are checked against a list of their own, so it needs the same limit as the
  // first URL.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (req.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, req.ca_file->c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, req.max_redirects);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // what libcurl can decode
  // Loopback services (our own servers, test doubles) are never reached through a proxy; the
  // user's own no_proxy list still applies on top.
  std::string no_proxy = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"})
    if (auto v = env_nonempty(name)) {
      no_proxy += ",";
      no_proxy += *v;
      break;
    }
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  if (!req.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, req.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (req.allow_address) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  }
  // libcurl leaves the progress callback uncalled by default; without this line neither cancel nor
  // progress would work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  std::string range;
  if (req.range) {
    // first 100 with last 199 gives "100-199"; without last it gives "100-", which asks for the
    // rest.
    range = std::to_string(req.range->first) + "-";
    if (req.range->last) range += std::to_string(*req.range->last);
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  }
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    // Tells libcurl to expect no body; a bare custom "HEAD" would leave it waiting for the bytes
    // that Content-Length announces.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    // libcurl keeps this pointer without copying, so req.body must stay unchanged until the
    // transfer ends. The explicit size lets the body contain null bytes and makes an empty POST
    // send a length of 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  bool has_expect = false;
  for (const Header& hd : req.headers) {
    // A header with a line break would smuggle another header in.
    if (hd.name.find_first_of("\r\n:") != std::string::npos || hd.value.find_first_of("\r\n") != std::string::npos)
      return std::unexpected("invalid header: " + hd.name);
    if (iequals(hd.name, "Expect")) has_expect = true;
    // libcurl reads "Name:" as an order to remove that header; "Name;" is its form for sending one
    // with an empty value.
    std::string line = hd.name + (hd.value.empty() ? ";" : ": " + hd.value);
    list.reset(curl_slist_append(list.release(), line.c_str()));
  }
  // No "Expect: 100-continue" round trip unless asked for.
  if (!has_expect) list.reset(curl_slist_append(list.release(), "Expect:"));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  CURLcode rc = curl_easy_perform(c);
  // A callback's stop reaches this point as a general libcurl error, so the marks in t are tested
  // before libcurl's text is used. A refused address followed by a successful connection to
  // another one is no failure and never gets here.
  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected("cancelled");
    if (t.too_big) return std::unexpected("response body exceeds " + std::to_string(req.max_body_bytes) + " bytes");
    if (t.write_failed) return std::unexpected("cannot write the downloaded file");
    if (!t.refused_address.empty()) return std::unexpected("address not allowed: " + t.refused_address);
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected("timed out: " + detail);
    return std::unexpected(detail);
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  resp.status = code;
  char* eff = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
  // The string belongs to the handle and has to be copied before the handle is cleaned up.
  if (eff) resp.effective_url = eff;
  return resp;
}

}  // namespace

// The view points into headers, so it lasts only as long as that list is unchanged.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::expected<Response, std::string> fetch(const Request& request) { return perform(request, nullptr); }

std::expected<Response, std::string> download_to_file(const Request& request, const std::filesystem::path& path) {
  std::filesystem::path part = path;
  part += ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return std::unexpected(part.string() + ": cannot create the file");
  auto r = perform(request, f);
  // Closing flushes what stdio still buffers, so a full disk may show up only now. The result
  // therefore counts as much as the status in deciding whether the part file is kept.
  bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (!r || r->status < 200 || r->status >= 300 || !closed) {
    std::filesystem::remove(part, ec);
    if (r && !closed) return std::unexpected(part.string() + ": cannot write the file");
    return r;
  }
  // The part file sits beside its target, so the rename stays within one directory and replaces an
  // existing file in one step.
  std::filesystem::rename(part, path, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return std::unexpected(path.string() + ": " + ec.message());
  }
  return r;
}

std::expected<Response, std::string> get(std::string url, Headers headers) {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return fetch(r);
}

std::expected<Response, std::string> post(std::string url, std::string body, std::string content_type,
                                          Headers headers) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  r.headers.push_back(Header{"Content-Type", std::move(content_type)});
  return fetch(r);
}

}  // namespace base::http
