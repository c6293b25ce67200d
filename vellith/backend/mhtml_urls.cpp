#include "vellith/backend/mhtml_urls.h"

#include <vector>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::mhtml {

namespace {

std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A file URL or a drive path names a place on the disk, not a place relative to the page.
bool absolute_local(std::string_view r) {
  auto scheme = url_scheme(r);
  if (scheme && base::iequals_ascii(*scheme, "file")) return true;
  return scheme && scheme->size() == 1;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!(is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  return std::string(text.substr(0, colon));
}

std::optional<std::string> local_path_of_location(std::string_view raw) {
  std::string_view t = base::trim_unicode_space(raw);
  auto scheme = url_scheme(t);
  if (!scheme) {
    if (t.starts_with("//")) return std::nullopt;
    return std::string(t);
  }
  if (scheme->size() == 1) {
    if (t.substr(2).starts_with("//")) return std::nullopt;
    return std::string(t);
  }
  if (!base::iequals_ascii(*scheme, "file")) return std::nullopt;
  std::string_view rest = t.substr(5);
  std::string_view authority, path = rest;
  if (rest.starts_with("//")) {
    std::size_t e = rest.find_first_of("/?#", 2);
    authority = rest.substr(2, e == std::string_view::npos ? std::string_view::npos : e - 2);
    path = e == std::string_view::npos ? std::string_view() : rest.substr(e);
  }
  path = path.substr(0, path.find_first_of("?#"));
  std::string bytes;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hexval(path[i + 1]) >= 0 && hexval(path[i + 2]) >= 0) {
      bytes += static_cast<char>(hexval(path[i + 1]) * 16 + hexval(path[i + 2]));
      i += 2;
    } else {
      bytes += path[i];
    }
  }
  std::string out = base::utf8::replace_invalid(bytes);
  if (!authority.empty() && !base::iequals_ascii(authority, "localhost")) out = "//" + std::string(authority) + out;
  if (out.size() > 3 && out[0] == '/' && is_alpha(out[1]) && out[2] == ':' && (out[3] == '/' || out[3] == '\\'))
    out.erase(0, 1);
  return out;
}

std::string dir_of_path(std::string_view path) {
  std::size_t s = path.rfind('/');
  if (s == std::string_view::npos) return {};
  if (s == 0) return "/";
  return std::string(path.substr(0, s));
}

std::string join_path(std::string_view dir, std::string_view ref) {
  if (dir.empty() || ref.starts_with("/")) return std::string(ref);
  if (dir.ends_with("/")) return std::string(dir) + std::string(ref);
  return std::string(dir) + "/" + std::string(ref);
}

std::string normalize_path(std::string_view path) {
  bool absolute = path.starts_with("/");
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t e = path.find('/', pos);
    std::string_view seg = path.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
    if (seg == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(seg);
      }
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    if (e == std::string_view::npos) break;
    pos = e + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  if (absolute) return "/" + out;
  return out.empty() ? "." : out;
}

std::string resolve_reference(std::string_view base, std::string_view reference) {
  std::string_view r = base::trim_unicode_space(reference);
  auto r_local = local_path_of_location(r);
  if (!r_local && url_scheme(r)) return std::string(r);
  if (r.starts_with("//")) return std::string(r);
  if (base.starts_with("thismessage:")) {
    std::string_view bp = base.substr(12);
    bp = bp.substr(0, bp.find_first_of("?#"));
    std::string joined;
    if (r_local && absolute_local(r)) {
      joined = normalize_path(slashes(*r_local));  // a disk path stands on its own
    } else {
      joined = normalize_path(join_path(dir_of_path(slashes(bp)), slashes(r)));
    }
    std::size_t k = 0;
    while (k < joined.size() && joined[k] == '/') ++k;
    return "thismessage:/" + joined.substr(k);
  }
  auto b_local = local_path_of_location(base);
  if (b_local && r_local) return normalize_path(join_path(dir_of_path(slashes(*b_local)), slashes(*r_local)));
  if (r.empty()) return std::string(base);
  auto scheme = url_scheme(base);
  if (!scheme) return std::string(r);
  std::string_view rest = base.substr(scheme->size() + 1);
  std::string prefix;
  bool has_authority = false;
  std::string_view bpath;
  if (rest.starts_with("//")) {
    std::size_t e = rest.find_first_of("/?#", 2);
    std::string_view auth = rest.substr(0, e);
    prefix = *scheme + ":" + std::string(auth);
    has_authority = true;
    bpath = e == std::string_view::npos ? std::string_view() : rest.substr(e);
  } else {
    prefix = *scheme + ":";
    bpath = rest;
  }
  bpath = bpath.substr(0, bpath.find_first_of("?#"));
  if (r.starts_with("?") || r.starts_with("#")) return prefix + std::string(bpath) + std::string(r);
  std::size_t cut = r.find_first_of("?#");
  std::string_view path_part = r.substr(0, cut);
  std::string_view suffix = cut == std::string_view::npos ? std::string_view() : r.substr(cut);
  std::string np;
  if (!path_part.empty() && r.starts_with("/")) {
    np = std::string(path_part);
  } else if (!has_authority || !bpath.empty()) {
    np = join_path(dir_of_path(bpath), path_part);
  } else {
    np = "/" + std::string(path_part);
  }
  std::string norm = normalize_path(np);
  if (path_part.ends_with("/") && !norm.ends_with("/")) norm += "/";
  return prefix + norm + std::string(suffix);
}

std::string base_of_location(const std::optional<std::string>& location) {
  if (!location) return "thismessage:/";
  std::string_view l = base::trim_unicode_space(*location);
  if (l.empty()) return "thismessage:/";
  if (l.starts_with("//")) return "https:" + std::string(l);
  auto scheme = url_scheme(l);
  if (scheme) {
    std::string s = base::ascii_lower(*scheme);
    if (s == "gs" || s == "s3" || s == "ftp" || s == "http" || s == "https") return std::string(l);
  }
  if (auto p = local_path_of_location(l)) return resolve_reference("thismessage:/", *p);
  if (scheme) return std::string(l);
  return resolve_reference("thismessage:/", l);
}

}  // namespace vellith::mhtml
