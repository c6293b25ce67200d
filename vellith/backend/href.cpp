/*
 * Decides which link targets are kept and in what form they are stored. normalize_href and
 * href_kept both run check_href, which trims the target, splits it into scheme, authority and
 * path, and gives up at the first part that fails. Only normalize_href asks for the resulting
 * string. The helpers judge hosts, numeric addresses, brackets and ports, and no state is kept
 * between calls.
 */
#include "vellith/backend/href.h"

#include <arpa/inet.h>

#include "vellith/detail/utf8.h"
#include "vellith/env.h"

namespace vellith {

namespace {
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 4291 text form: eight groups or "::" compression, optionally ending in a dotted quad; no zone.
bool ipv6(std::string_view s) {
  // 45 characters is the longest text form of an IPv6 address, and the limit also keeps the copy
  // and its terminator within the 46 bytes below.
  if (s.empty() || s.size() > 45 || s.find('%') != std::string_view::npos) return false;
  // inet_pton needs a terminated string, which a string_view does not promise.
  char text[46];
  s.copy(text, s.size());
  text[s.size()] = '\0';
  unsigned char buf[16];
  return inet_pton(AF_INET6, text, buf) == 1;
}

// Wants "v", at least one hex digit, a dot and something after it: "v1.x" passes, "v.x" does not.
// What follows the dot is not examined.
bool ipv_future(std::string_view s) {
  if (s.empty() || (s[0] != 'v' && s[0] != 'V')) return false;
  size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot < 2 || dot + 1 >= s.size()) return false;
  for (size_t i = 1; i < dot; ++i)
    if (!hex_digit(s[i])) return false;
  return true;
}

bool forbidden_host_char(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case ' ':
    case '#':
    case '/':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool host_ok(std::string_view host) {
  if (host.empty()) return false;
  for (size_t i = 0; i < host.size();) {
    const auto b = static_cast<unsigned char>(host[i]);
    if (b < 0x80) {
      // ASCII is its own scalar.
      if (forbidden_host_char(b)) return false;
      ++i;
      continue;
    }
    auto c = detail::next_scalar(host, i);
    if (!c) return false;
    if (forbidden_host_char(*c)) return false;
  }
  std::string_view h = host;
  if (h.ends_with('.')) h.remove_suffix(1);
  std::string_view last = h.substr(h.rfind('.') == std::string_view::npos ? 0 : h.rfind('.') + 1);
  bool numeric = !last.empty();
  if (numeric) {
    bool digits = true;
    for (char c : last) digits = digits && ascii_digit(c);
    bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
    // The loop does not run for a bare "0x", which therefore counts as hex and leads to the
    // address check.
    for (size_t i = 2; hex && i < last.size(); ++i) hex = hex_digit(last[i]);
    numeric = digits || hex;
  }
  if (!numeric) return true;
  // An address of at most four numbers split at dots: every one but the last fits a byte, the
  // last fills the bytes left.
  uint64_t values[4];
  size_t count = 0;
  for (size_t a = 0;;) {
    if (count == 4) return false;
    const size_t b = h.find('.', a);
    auto v = parse_ipv4_number(h.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
    if (!v) return false;
    values[count++] = *v;
    if (b == std::string_view::npos) break;
    a = b + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i)
    if (values[i] > 255) return false;
  // Four numbers leave 8 bits for the last, one number leaves 32. In "1.2.3" the last has 16 bits,
  // so it may go up to 65535.
  const unsigned bits = 8 * static_cast<unsigned>(5 - count);
  return bits >= 64 || values[count - 1] < (uint64_t{1} << bits);
}

// An empty port is accepted, as in "host:". Testing the limit after each digit keeps the sum small
// however long the input is.
bool port_ok(std::string_view port) {
  if (port.empty()) return true;
  uint64_t v = 0;
  for (char c : port) {
    if (!ascii_digit(c)) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 65535) return false;
  }
  return true;
}

// Changes ASCII letters only, so the bytes of other UTF-8 characters stay intact.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// True when `s` equals `word` (lower case) with ASCII letters in either case.
bool equals_lower(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

size_t authority_end(std::string_view s) {
  size_t e = 0;
  while (e < s.size() && s[e] != '/' && s[e] != '?' && s[e] != '#') ++e;
  return e;
}

// The target without its Unicode white space at either end. One that starts and ends with a
// visible ASCII character has none to lose.
std::string_view trim_target(std::string_view s) {
  auto visible = [](char c) { return c > ' ' && c < 0x7F; };
  if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
  return trim_unicode_space(s);
}
}  // namespace

// The prefix sets the base: "0x1F" is 31, "017" is 15 in octal, and "08" gives none because 8 is
// no octal digit. A bare "0x" has no digits to read and gives 0.
std::optional<uint64_t> parse_ipv4_number(std::string_view p) {
  if (p.empty()) return std::nullopt;
  auto digits = [](std::string_view d, unsigned base) -> std::optional<uint64_t> {
    uint64_t v = 0;
    for (char c : d) {
      unsigned x;
      if (ascii_digit(c))
        x = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        x = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        x = static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
      // Tests for overflow before multiplying, so a long run of digits gives none instead of a
      // wrapped value.
      if (x >= base || v > (UINT64_MAX - x) / base) return std::nullopt;
      v = v * base + x;
    }
    return v;
  };
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    std::string_view rest = p.substr(2);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    return digits(rest, 16);
  }
  if (p.size() >= 2 && p[0] == '0') {
    std::string_view rest = p.substr(1);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;  // "0+"
    return digits(rest, 8);
  }
  return digits(p, 10);
}

// Brackets must occur in both kinds or not at all, and a bracketed host has to start right after
// the last "@" and be followed by nothing or a colon: "user@[::1]:80" passes, "a[::1]" does not.
// The port itself is not checked here.
bool authority_bracket_check(std::string_view a) {
  const bool open = a.find('[') != std::string_view::npos, close = a.find(']') != std::string_view::npos;
  if (open != close) return false;
  size_t at = a.rfind('@');
  std::string_view host = at == std::string_view::npos ? a : a.substr(at + 1);
  if (host.find('[') == std::string_view::npos) return true;
  if (!host.starts_with('[')) return false;
  size_t end = host.find(']', 1);
  if (end == std::string_view::npos) return false;
  std::string_view inside = host.substr(1, end - 1);
  if (!ipv6(inside) && !ipv_future(inside)) return false;
  return end + 1 == host.size() || host[end + 1] == ':';
}

namespace {
// Checks a target and, when `out` is given, writes the stored form there; the check alone builds
// no string, so a caller asking only whether a link is kept pays for no copy.
bool check_href(std::string_view href, std::string* out) {
  std::string_view s = trim_target(href);
  if (s.empty()) return false;
  size_t colon = s.find(':');
  // A scheme needs at least two characters, so "C:\x" is handled as a target without a scheme.
  bool has_scheme = colon != std::string_view::npos && colon >= 2 && ascii_alpha(s[0]);
  for (size_t i = 1; has_scheme && i < colon; ++i) {
    char c = s[i];
    has_scheme = ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.';
  }
  if (!has_scheme) {
    // A target that begins with "//" names a host, but only its brackets are checked; it is stored
    // trimmed and otherwise unchanged.
    if (s.size() > 1 && s.starts_with("//")) {
      std::string_view after = s.substr(2);
      if (!authority_bracket_check(after.substr(0, authority_end(after)))) return false;
    }
    if (out) out->assign(s);
    return true;
  }
  const std::string_view scheme = s.substr(0, colon);
  // Links that run code or carry their own content are never kept, whatever the reader found.
  if (equals_lower(scheme, "javascript") || equals_lower(scheme, "vbscript") || equals_lower(scheme, "data"))
    return false;
  std::string_view rest = s.substr(colon + 1);
  if (rest.empty()) return false;
  // Without "//" there is no host to check: "MAILTO:Ab" is stored as "mailto:Ab", with only the
  // scheme in lower case.
  if (!rest.starts_with("//")) {
    if (out) *out = lower(scheme) + ":" + std::string(rest);
    return true;
  }
  std::string_view after = rest.substr(2);
  const size_t ae = authority_end(after);
  std::string_view authority = after.substr(0, ae), path = after.substr(ae);
  // An empty authority is refused, so a target with three slashes after its scheme is not kept.
  if (authority.empty() || !authority_bracket_check(authority)) return false;
  size_t at = authority.rfind('@');
  std::string_view hp = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host, port;
  if (hp.starts_with('[')) {
    size_t end = hp.find(']');
    std::string_view inside = hp.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    // Stricter than authority_bracket_check: the "v1.x" form that it lets through is refused for
    // targets with a scheme.
    if (!ipv6(inside)) return false;
    if (end != std::string_view::npos && end + 1 < hp.size()) {
      if (hp[end + 1] != ':') return false;
      port = hp.substr(end + 2);
    }
  } else {
    // Without a colon the port stays empty, which port_ok accepts; with nothing before the colon
    // the host is empty, which host_ok refuses.
    size_t c = hp.rfind(':');
    host = c == std::string_view::npos ? hp : hp.substr(0, c);
    if (c != std::string_view::npos) port = hp.substr(c + 1);
    if (!host_ok(host)) return false;
  }
  if (!port_ok(port)) return false;
  if (out) {
    *out = lower(scheme) + "://" + lower(authority);
    // A path that is empty or starts with "?" or "#" gets a slash first, so "?q=A" is stored as
    // "/?q=A". The path keeps its case.
    if (path.empty() || path[0] != '/') *out += '/';
    *out += path;
  }
  return true;
}
}  // namespace

std::optional<std::string> normalize_href(std::optional<std::string_view> href) {
  if (!href) return std::nullopt;
  std::string out;
  if (!check_href(*href, &out)) return std::nullopt;
  return out;
}

// Gives true exactly when normalize_href would return a value for the same text.
bool href_kept(std::string_view href) { return check_href(href, nullptr); }

}  // namespace vellith
