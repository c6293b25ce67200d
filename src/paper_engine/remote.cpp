/*
 * Converts a PDF through an HTTP service that works in the background. A settings text is first
 * normalised into a base address and a key, and a key is refused over plain http unless the host
 * is the own machine. The conversion then submits the file, polls the returned task until it ends,
 * and fetches the document as JSON text. All three steps share one blocking request helper, which
 * turns transport errors, bad statuses and unparsable replies into a message. Cancelling is looked
 * at between requests, not during one.
 */
#include "paper_engine/remote.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <chrono>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/utf8.h"
#include "paper_engine/detail/json_places.h"
#include "paper_engine/text.h"

namespace zelto::paper_engine {

namespace json = base::json;

namespace {

// A part the address lacks, such as a port that was not written, comes back as an empty string.
// The text belongs to libcurl and must be released with curl_free after copying.
std::string url_part(CURLU* u, CURLUPart part) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, 0) != CURLUE_OK || !v) return {};
  std::string s(v);
  curl_free(v);
  return s;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  // An address, not a name that looks like one: "127.attacker.example" resolves wherever its
  // owner likes. Only "localhost" itself is taken as a name, since it never leaves the machine.
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost") return true;
  if (lower.size() > 2 && lower.front() == '[' && lower.back() == ']') {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, lower.substr(1, lower.size() - 2).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  // inet_pton takes only the full four-part form, so "127.1" is refused.
  if (::inet_pton(AF_INET, lower.c_str(), &v4) != 1) return false;
  return (ntohl(v4.s_addr) >> 24) == 127;
}

namespace {

// libcurl takes any other return value than the full length as a write error and stops.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Filled by position in remote_convert, so the order of the fields matters. The pdf view borrows
// the caller's bytes, which must live until remote_send returns.
struct Request {
  bool post = false;
  std::string url;
  std::string_view pdf;  // the submit form's file, when posting
};

// Blocks until the reply is complete; seconds limits the whole transfer, including the upload, not
// just the silence between bytes.
std::expected<json::Value, std::string> remote_send(const RemoteEngineConfig& config, const Request& req,
                                                    long seconds) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("无法创建 HTTP 客户端");
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  std::string key_header = "X-Api-Key: " + config.key;
  if (!config.key.empty()) headers = curl_slist_append(headers, key_header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zeltoria-desktop/1.0.3");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds);
  // Redirects are not followed, so neither the key header nor the PDF is sent on to another
  // address. A 302 ends up in the status check below as an error.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_mime* mime = nullptr;
  if (req.post) {
    mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "files");
    curl_mime_filename(part, "paper.pdf");
    curl_mime_type(part, "application/pdf");
    curl_mime_data(part, req.pdf.data(), req.pdf.size());
    part = curl_mime_addpart(mime);
    curl_mime_name(part, "to_formats");
    curl_mime_data(part, "json", CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(mime);
    curl_mime_name(part, "image_export_mode");
    curl_mime_data(part, "embedded", CURL_ZERO_TERMINATED);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The form and the header list are used during the transfer, so they are freed only after it.
  // For a GET mime is null, which curl_mime_free accepts.
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc == CURLE_RECV_ERROR || rc == CURLE_WRITE_ERROR)
    return std::unexpected("读取解析服务的应答失败：" + std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  if (rc != CURLE_OK)
    return std::unexpected("连不上解析服务：" + std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  if (status < 200 || status > 299) {
    std::string detail;
    bool space = false;
    // Folds the error body into one line: runs of white space become one space, and those at
    // either end vanish, so "  a \n b " turns into "a b".
    for (char32_t c : decode_utf8(body)) {
      if (is_white_space(c)) {
        space = !detail.empty();
        continue;
      }
      if (space) base::utf8::append(detail, U' ');
      space = false;
      base::utf8::append(detail, c);
    }
    auto cps = decode_utf8(detail);
    // Cut by code points, not bytes, so a multi-byte character is never split.
    if (cps.size() > 200) {
      detail.clear();
      for (size_t i = 0; i < 200; ++i) base::utf8::append(detail, cps[i]);
    }
    return std::unexpected(fmt::format("解析服务返回 {}：{}", status, detail));
  }
  auto value = parse_repaired(body);
  if (!value) return std::unexpected("解析服务的应答不是 JSON：" + value.error());
  return value;
}

// Percent-encodes each byte outside the unreserved set so that an id from the service stays one
// path segment: "a/b?c" becomes "a%2Fb%3Fc".
std::string segment(const std::string& id) {
  std::string out;
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += char(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string remote_failure_text(const json::Value& reply) {
  std::string reason;
  if (const auto* m = reply.find("error_message"); m && m->is_string()) reason = trim(m->as_string());
  if (reason.empty()) reason = "没有说明原因";
  return "解析服务处理失败：" + reason;
}

// Joins the non-blank messages and skips entries of another shape. With none left, the text says
// only that no document came back.
std::string remote_errors_text(const json::Value& reply) {
  std::vector<std::string> messages;
  if (const auto* errors = reply.find("errors"); errors && errors->is_array()) {
    for (const auto& e : errors->as_array()) {
      const auto* m = e.is_object() ? e.find("error_message") : nullptr;
      if (!m || !m->is_string()) continue;
      std::string t = trim(m->as_string());
      if (!t.empty()) messages.push_back(t);
    }
  }
  if (messages.empty()) return "解析服务没有返回文档内容";
  std::string joined;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i) joined += "；";
    joined += messages[i];
  }
  return "解析服务处理失败：" + joined;
}

}  // namespace

std::expected<RemoteEngineConfig, std::string> remote_engine_config(const Settings& settings) {
  std::string text = trim(settings.vellith_serve_url);
  CURLU* u = curl_url();
  CURLUcode rc = text.empty() ? CURLUE_MALFORMED_INPUT : curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    return std::unexpected("解析服务的地址不是合法的网址");
  }
  std::string scheme = url_part(u, CURLUPART_SCHEME);
  std::string host = url_part(u, CURLUPART_HOST);
  std::string port = url_part(u, CURLUPART_PORT);
  std::string path = url_part(u, CURLUPART_PATH);
  curl_url_cleanup(u);
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (host.empty()) return std::unexpected("解析服务的地址不是合法的网址");
  if (scheme != "http" && scheme != "https") return std::unexpected("解析服务的地址要以 http:// 或 https:// 开头");
  for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty())
    path = "/v1";
  else if (!path.ends_with("/v1"))
    path += "/v1";
  // A port is left out only where it fits its scheme: http with 443 keeps ":443".
  bool default_port = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  std::string origin = scheme + "://" + host + (default_port ? "" : ":" + port);
  RemoteEngineConfig config{origin + path, trim(settings.vellith_serve_key)};
  // The key would travel in clear over plain http; only the own machine may be reached that way.
  if (!config.key.empty() && scheme == "http" && !is_loopback_host(host))
    return std::unexpected("解析服务的地址用的是 http://，密钥会以明文发出；请改用 https://");
  return config;
}

std::expected<std::string, std::string> remote_convert(const RemoteEngineConfig& config, std::string_view pdf,
                                                       const std::atomic<bool>& cancel) {
  if (cancel) return std::unexpected("已取消");
  auto submitted = remote_send(config, {true, config.base_url + "/convert/file/async", pdf}, 300);
  if (!submitted) return std::unexpected(submitted.error());
  const auto* id = submitted->is_object() ? submitted->find("task_id") : nullptr;
  if (!id || !id->is_string() || id->as_string().empty()) return std::unexpected("解析服务没有返回任务编号");
  std::string task = segment(id->as_string());
  // Starts after the upload, so a slow submission does not use up the waiting time. The steady
  // clock is not affected by changes to the system time.
  auto start = std::chrono::steady_clock::now();
  while (true) {
    auto poll = remote_send(config, {false, config.base_url + "/status/poll/" + task, {}}, 30);
    if (!poll) return std::unexpected(poll.error());
    const auto* status = poll->is_object() ? poll->find("task_status") : nullptr;
    // A missing or non-string status becomes an empty word, which the check below rejects instead
    // of polling on.
    std::string word = status && status->is_string() ? status->as_string() : std::string();
    if (word == "success") break;
    if (word == "failure") return std::unexpected(remote_failure_text(*poll));
    if (word != "pending" && word != "started") return std::unexpected("解析服务返回了认不出的任务状态");
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1800))
      return std::unexpected("等解析服务超过 30 分钟，已放弃");
    // Ten naps of 100 ms make about one second between polls and let a cancel take effect within
    // roughly a tenth of a second while waiting.
    for (int i = 0; i < 10; ++i) {
      if (cancel) return std::unexpected("已取消");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  auto result = remote_send(config, {false, config.base_url + "/result/" + task, {}}, 300);
  if (!result) return std::unexpected(result.error());
  const json::Value* doc = result->is_object() ? result->find("document") : nullptr;
  const json::Value* content = doc && doc->is_object() ? doc->find("json_content") : nullptr;
  // Success is judged by the content, not by the task status alone: a finished task without a JSON
  // document still ends in an error, built from the reply's own messages.
  if (content && content->is_object()) {
    return json::write(*content);
  }
  return std::unexpected(remote_errors_text(*result));
}

}  // namespace zelto::paper_engine
