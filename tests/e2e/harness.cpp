/*
 * Starts a window program through WebKitWebDriver and drives its page over HTTP. Session::start
 * spawns the driver, waits until it answers and creates the session; after that the page methods
 * build a JSON body and send it through request(), which unwraps the answer or turns it into an
 * error text. Each child process has a reader thread that copies its output into a shared
 * ChildLog, later used in error texts and to decide whether a start is tried again. Screenshots
 * arrive as base64 and become PNG bytes, which decode_png can turn into pixels for colour checks.
 */
#include "harness.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/http_client.h"

namespace zelto::e2e {
namespace {

namespace json = base::json;

}  // namespace

// Binding to port 0 lets the kernel choose an unused port, and getsockname reads that choice back
// in network byte order. The socket is closed before returning so that a child can bind the port
// itself. A result of 0 means no port could be found.
unsigned short free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  unsigned short port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

namespace {

// Drains a child's pipes on a thread of its own so it never blocks on a full pipe.
std::thread drain(base::Process& p, std::shared_ptr<ChildLog> log, std::function<void(std::string_view)> on_out = {}) {
  return std::thread([&p, log, on_out] {
    auto keep = [log](std::string_view line) { log->append(line); };
    (void)p.read_lines(
        [&](std::string_view l) {
          // Both callbacks log, but only this one also forwards its lines to on_out, and it logs
          // first.
          keep(l);
          if (on_out) on_out(l);
        },
        keep);
  });
}

std::string decode_base64(std::string_view text) {
  // Four characters of base64 give three bytes, and the extra three leave room for the rounding
  // down of the division.
  std::string out(3 * (text.size() / 4) + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here. For "TQ==" it
  // returns 3, pad becomes 2 and one byte, "M", remains.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

void ChildLog::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  // The size is checked before the append, so the line that crosses 1 MiB is still kept whole and
  // later ones are dropped. The log therefore holds the beginning of the output, not its end.
  if (text_.size() < (1 << 20)) text_.append(line).append("\n");
}

// Returns a copy made under the lock, so a caller can search it while the reader thread goes on
// appending.
std::string ChildLog::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::expected<Image, std::string> decode_png(std::string_view png) {
  png_image image{};
  // libpng refuses the struct unless the version is set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return std::unexpected(std::string("not a readable PNG: ") + image.message);
  // Set between the two libpng calls: the header is known by now, and the second call converts
  // whatever the file holds to this format. PNG_IMAGE_SIZE depends on it too; with four bytes a
  // pixel, 1600x1000 needs 6,400,000 bytes.
  image.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 packs the rows without gaps, which the index arithmetic in hex_at relies on.
  // No background colour is needed because the format keeps alpha.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    // The message is an array inside the struct, so it is still readable after png_image_free.
    return std::unexpected(std::string("cannot decode the PNG: ") + image.message);
  }
  return out;
}

// The caller must keep x and y inside the image, since nothing checks them here. In an image 100
// wide, the pixel (3, 2) starts at byte (2 * 100 + 3) * 4 = 812. Alpha is left out of the result.
std::string Image::hex_at(int x, int y) const {
  const unsigned char* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", p[0], p[1], p[2]);
  return buf;
}

// Starts at the second pixel because the first is the reference, and ignores alpha. An image of
// one colour gives 0, and so does an empty one, since the loop never reads rgba[0] then.
std::size_t Image::pixels_unlike_corner() const {
  std::size_t n = 0;
  for (std::size_t i = 4; i + 3 < rgba.size(); i += 4)
    if (rgba[i] != rgba[0] || rgba[i + 1] != rgba[1] || rgba[i + 2] != rgba[2]) ++n;
  return n;
}

std::filesystem::path output_dir() {
  std::filesystem::path dir = std::filesystem::path(ZELTO_BINARY_DIR) / "test-output" / "e2e";
  // A folder that already exists is no error, so repeated calls are fine. Other failures throw, as
  // no error_code is passed.
  std::filesystem::create_directories(dir);
  return dir;
}

std::expected<std::unique_ptr<VirtualDisplay>, std::string> VirtualDisplay::ensure() {
  auto display = std::unique_ptr<VirtualDisplay>(new VirtualDisplay());
  // An empty DISPLAY counts as unset. When a display is taken from here, xvfb_ and reader_ stay
  // empty and the destructor has nothing to stop.
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    display->name_ = d;
    return display;
  }
  base::ProcessOptions opts;
  // -displayfd 1: Xvfb picks a free display and prints its number once it accepts clients.
  opts.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
  auto xvfb = base::Process::spawn(opts);
  if (!xvfb) return std::unexpected("cannot start Xvfb: " + xvfb.error());
  // Moved into its member before the reader starts, because drain's thread keeps a reference to
  // the process.
  display->xvfb_.emplace(std::move(*xvfb));
  // Shared because a std::function must be copyable and a promise is not, and because the reader
  // may still call the callback after this function has returned.
  auto ready = std::make_shared<std::promise<std::string>>();
  auto once = std::make_shared<std::once_flag>();
  auto log = std::make_shared<ChildLog>();
  // Only the first line fulfils the promise: a second set_value would throw on the reader thread
  // and end the program.
  display->reader_ = drain(*display->xvfb_, log, [ready, once](std::string_view line) {
    std::call_once(*once, [&] { ready->set_value(std::string(line)); });
  });
  // The promise's state exists from its construction, so a line that arrived before this call is
  // still seen.
  auto future = ready->get_future();
  // An Xvfb that exits without printing also takes the full 20 seconds, since ready keeps the
  // promise alive. Returning here destroys display, which stops the child and joins its reader.
  if (future.wait_for(20s) != std::future_status::ready) return std::unexpected("Xvfb did not start: " + log->text());
  // Xvfb prints the bare number, so "99" becomes ":99".
  display->name_ = ":" + future.get();
  return display;
}

std::expected<std::unique_ptr<Session>, std::string> Session::start(const AppLaunch& app,
                                                                    const VirtualDisplay& display) {
  auto s = std::unique_ptr<Session>(new Session());
  // The driver picks a port for the browser's inspector and hands it over; a test running beside
  // this one can take that port in between, and the browser then never reaches the driver. Such
  // an attempt is made again with a new driver; any other failure is the case's own.
  for (int tries = 1;; ++tries) {
    // Cleared for each attempt, so an earlier busy port cannot cause a retry after a different
    // failure.
    bool inspector_busy = false;
    auto started = s->attempt(app, display, inspector_busy);
    if (started) return s;
    // Three attempts at most. On this return the Session destructor stops the last driver.
    if (!inspector_busy || tries == 3) return std::unexpected(started.error());
    // The reader must be joined before the next attempt, because assigning to a std::thread that
    // is still joinable ends the program.
    s->stop_driver();
  }
}

std::expected<void, std::string> Session::attempt(const AppLaunch& app, const VirtualDisplay& display,
                                                  bool& inspector_busy) {
  // Chosen anew for each attempt; request() builds its address from this member.
  port_ = free_port();
  base::ProcessOptions opts;
  opts.argv = {"WebKitWebDriver", "--port=" + std::to_string(port_), "--host=127.0.0.1"};
  opts.env_set = app.env;
  opts.env_set.emplace_back("DISPLAY", display.name());
  // The driver starts the program in its own working folder.
  opts.cwd = app.cwd;
  auto driver = base::Process::spawn(opts);
  if (!driver) return std::unexpected("cannot start WebKitWebDriver: " + driver.error());
  driver_.emplace(std::move(*driver));
  driver_log_ = std::make_shared<ChildLog>();
  reader_ = drain(*driver_, driver_log_);

  auto until = std::chrono::steady_clock::now() + 20s;
  while (true) {
    // Fails while the driver is not yet listening, which is expected at first. The deadline is
    // looked at only after a failure, so at least one request is made.
    auto status = request("GET", "/status", std::nullopt);
    if (status) break;
    if (std::chrono::steady_clock::now() > until)
      return std::unexpected("WebKitWebDriver did not answer: " + status.error());
    std::this_thread::sleep_for(50ms);
  }

  json::Value caps = json::Value::object();
  json::Value options = json::Value::object();
  options["binary"] = app.binary.string();
  options["args"] = json::Value::array();
  // WebKitWebDriver's own capability, naming the program to launch in place of its default
  // browser.
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"] = options;
  // A session comes up in seconds even on a loaded machine; the guard is shorter here so that a
  // browser left without its inspector is found out in time to try again.
  auto created = request("POST", "/session", caps, std::chrono::seconds(180));
  if (!created) {
    // The log text is what tells this failure from the others. Without a match the flag stays
    // false and start() gives up at once.
    inspector_busy = driver_log_->text().find("Failed to start remote inspector server") != std::string::npos;
    return std::unexpected("cannot create a session: " + created.error() + "\n" + driver_log_->text());
  }
  const json::Value* id = created->find("sessionId");
  if (!id || !id->is_string()) return std::unexpected("session answer without an id: " + json::write(*created));
  // Stored before the page is waited for, so the destructor also closes a session whose page never
  // loaded.
  session_ = id->as_string();
  if (!wait_for("document.readyState === 'complete'", 30s))
    return std::unexpected("the page did not load\n" + driver_log_->text());
  return {};
}

// Runs between attempts and from the destructor, so it has to cope with a driver that never
// started: the process and the thread are each checked first.
void Session::stop_driver() {
  if (driver_) {
    driver_->cancel(15);
    driver_->wait();
    driver_.reset();
  }
  if (reader_.joinable()) reader_.join();
}

Session::~Session() {
  // Sent while the driver still runs, as it is the one to close the program. The result is ignored
  // because the program may have quit already.
  if (!session_.empty()) (void)request("DELETE", "/session/" + session_, std::nullopt);
  stop_driver();
}

VirtualDisplay::~VirtualDisplay() {
  // Empty when $DISPLAY was used, so a display that was already there is left running.
  if (xvfb_) {
    xvfb_->cancel(15);
    xvfb_->wait();
  }
  if (reader_.joinable()) reader_.join();
}

std::expected<json::Value, std::string> Session::request(std::string_view method, const std::string& path,
                                                         const std::optional<json::Value>& body,
                                                         std::chrono::seconds guard) {
  base::http::Request req;
  req.method = std::string(method);
  req.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  if (body) {
    req.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    req.body = json::write(*body);
  }
  // A hang guard only: a driver that never answers fails the case instead of stalling the run.
  req.timeout = guard;
  // 256 MiB, ample for a screenshot, which comes back as base64 inside the JSON.
  req.max_body_bytes = std::size_t{256} << 20;
  auto answer = base::http::fetch(req);
  if (!answer) return std::unexpected(answer.error());
  auto parsed = json::parse(answer->body);
  if (!parsed) return std::unexpected("WebDriver answered no JSON: " + parsed.error().text());
  // WebDriver wraps results and errors alike in "value", so it is taken out before the status is
  // looked at.
  const json::Value* value = parsed->find("value");
  if (!value) return std::unexpected("WebDriver answer without a value");
  if (answer->status != 200) {
    // An error answer carries a readable message; if it has none, the whole value is written out
    // so that nothing is lost.
    const json::Value* message = value->find("message");
    return std::unexpected(message && message->is_string() ? message->as_string() : json::write(*value));
  }
  // Returned as a copy, since the pointer leads into parsed, which ends with this call.
  return *value;
}

std::expected<json::Value, std::string> Session::execute(std::string_view script, json::Array args) {
  json::Value body = json::Value::object();
  body["script"] = std::string(script);
  body["args"] = json::Value(std::move(args));
  return request("POST", "/session/" + session_ + "/execute/sync", body);
}

std::expected<json::Value, std::string> Session::execute_async(std::string_view script, json::Array args) {
  json::Value body = json::Value::object();
  body["script"] = std::string(script);
  body["args"] = json::Value(std::move(args));
  return request("POST", "/session/" + session_ + "/execute/async", body);
}

// The driver appends its callback after the two arguments given, so the page sees the command, the
// JSON text and then done. A rejection is passed back as an ordinary result with ok false, which
// keeps it apart from a script that failed to run. Malformed args_json throws in JSON.parse and
// ends up as "script failed".
std::expected<json::Value, std::string> Session::invoke(std::string_view command, std::string_view args_json) {
  auto result = execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__ZELTO__.invoke(arguments[0], JSON.parse(arguments[1]))"
      "  .then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));",
      json::Array{json::Value(std::string(command)), json::Value(std::string(args_json))});
  if (!result) return std::unexpected("script failed: " + result.error());
  const json::Value* ok = result->find("ok");
  if (ok && ok->is_bool() && ok->as_bool()) {
    const json::Value* v = result->find("value");
    return v ? *v : json::Value();
  }
  const json::Value* error = result->find("error");
  return std::unexpected(error && error->is_string() ? error->as_string() : std::string("no answer"));
}

// The text is pasted into Boolean(...), so it must be a single expression, not statements. A
// throw, such as reading a property of an element not there yet, counts as false, and so does a
// failed request; a false result therefore does not tell a slow page from a lost session. With a
// timeout of zero the expression is not evaluated at all.
bool Session::wait_for(std::string_view expression, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  const std::string script = "try { return Boolean(" + std::string(expression) + "); } catch (e) { return false; }";
  while (std::chrono::steady_clock::now() < until) {
    auto r = execute(script);
    if (r && r->is_bool() && r->as_bool()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Looked up afresh for each action, because a reference goes stale once the page replaces the
// element.
std::expected<std::string, std::string> Session::element(std::string_view css) {
  json::Value body = json::Value::object();
  body["using"] = "css selector";
  body["value"] = std::string(css);
  auto r = request("POST", "/session/" + session_ + "/element", body);
  if (!r) return std::unexpected(r.error());
  // The element reference's key is fixed by the WebDriver standard.
  const json::Value* id = r->find("element-6066-11e4-a52e-4f735466cecf");
  if (!id || !id->is_string()) return std::unexpected("no element for " + std::string(css));
  return id->as_string();
}

std::expected<void, std::string> Session::click(std::string_view css) {
  auto id = element(css);
  if (!id) return std::unexpected(id.error());
  // WebDriver wants a JSON object as the body of a POST even when there is nothing to say, hence
  // the empty one.
  auto r = request("POST", "/session/" + session_ + "/element/" + *id + "/click", json::Value::object());
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> Session::type(std::string_view css, std::string_view text) {
  auto id = element(css);
  if (!id) return std::unexpected(id.error());
  json::Value body = json::Value::object();
  // WebDriver adds this to what the field already holds; it does not clear the field first.
  body["text"] = std::string(text);
  auto r = request("POST", "/session/" + session_ + "/element/" + *id + "/value", body);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> Session::press_keys(std::string_view modifiers, std::string_view key) {
  // One key source of the WebDriver actions: each modifier down, the key down and up, then the
  // modifiers up in reverse order. Modifiers and keys are UTF-8 text of one code point each.
  std::vector<std::string> mods;
  for (size_t i = 0; i < modifiers.size();) {
    size_t n = 1;
    auto c = static_cast<unsigned char>(modifiers[i]);
    if (c >= 0xF0)
      n = 4;
    else if (c >= 0xE0)
      n = 3;
    else if (c >= 0xC0)
      n = 2;
    mods.emplace_back(modifiers.substr(i, n));
    i += n;
  }
  json::Array steps;
  auto step = [&](const char* type, const std::string& value) {
    json::Value a = json::Value::object();
    a["type"] = type;
    a["value"] = value;
    steps.push_back(std::move(a));
  };
  for (const auto& m : mods) step("keyDown", m);
  step("keyDown", std::string(key));
  step("keyUp", std::string(key));
  // With Control and Shift held, Shift is released first and then Control, as in nested key
  // presses.
  for (auto m = mods.rbegin(); m != mods.rend(); ++m) step("keyUp", *m);
  json::Value source = json::Value::object();
  source["type"] = "key";
  source["id"] = "keyboard";
  // The list is moved away only after the last call of step, which appends to it by reference.
  source["actions"] = json::Value(std::move(steps));
  json::Value body = json::Value::object();
  body["actions"] = json::Value(json::Array{std::move(source)});
  auto r = request("POST", "/session/" + session_ + "/actions", body);
  if (!r) return std::unexpected(r.error());
  // Released, so no key stays held for the next step.
  (void)request("DELETE", "/session/" + session_ + "/actions", std::nullopt);
  return {};
}

std::expected<std::string, std::string> Session::text(std::string_view css) {
  auto id = element(css);
  if (!id) return std::unexpected(id.error());
  // This gives the text as displayed, so hidden parts are missing, unlike with textContent.
  auto r = request("GET", "/session/" + session_ + "/element/" + *id + "/text", std::nullopt);
  if (!r) return std::unexpected(r.error());
  if (!r->is_string()) return std::unexpected(std::string("element text is no string"));
  return r->as_string();
}

bool Session::wait_until_gone(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // Any failure counts as the program being gone, so the script is one that cannot fail by
    // itself. wait_for would not do here, since it hides failed requests.
    if (!execute("return 1;")) {
      std::this_thread::sleep_for(1s);
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool Session::wait_for_selector(std::string_view css, std::chrono::milliseconds timeout) {
  // Quoting turns the selector into an escaped string literal, so quotes inside it, as in
  // [data-testid="x"], do not end the script's string.
  return wait_for("document.querySelector(" + json::quoted(css) + ") !== null", timeout);
}

std::expected<std::string, std::string> Session::screenshot() {
  // Two animation frames: what the page just changed has been painted.
  (void)execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  auto r = request("GET", "/session/" + session_ + "/screenshot", std::nullopt);
  if (!r) return std::unexpected(r.error());
  if (!r->is_string()) return std::unexpected(std::string("screenshot answer is no text"));
  std::string png = decode_base64(r->as_string());
  // Compares the eight-byte PNG signature. A failed base64 decode gives an empty string and is
  // caught by the size test.
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::unexpected(std::string("not a PNG"));
  return png;
}

std::expected<std::filesystem::path, std::string> Session::save_screenshot(std::string_view name) {
  auto png = screenshot();
  if (!png) return std::unexpected(png.error());
  std::filesystem::path path = output_dir() / (std::string(name) + ".png");
  // A screenshot of the same name from an earlier run is overwritten.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *png;
  // One check covers a file that did not open and a write that failed, as either leaves the stream
  // in a failed state.
  if (!out) return std::unexpected("cannot write " + path.string());
  return path;
}

}  // namespace zelto::e2e
