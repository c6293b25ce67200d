/*
 * Turns image references and raw image bytes into PictureImage values carrying a MIME type, data
 * and, where readable, a pixel size. Sources are data URIs, message parts, prepared maps, bundle
 * files and a local folder; the path checks keep the last two inside their root. Inline images
 * pass through admit_image, which charges a budget that callers share under a lock, and then
 * through image_to_png as the last step. The path lookups and the map lookup charge nothing to the
 * budget themselves.
 */
#include "vellith/backend/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/url.h"

#include "vellith/backend/metafile/metafile.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/utf8.h"
#include "vellith/image_meta.h"
#include "vellith/image_orient.h"

namespace fs = std::filesystem;

namespace vellith {

namespace {
std::string_view as_view(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Covers the C0 range, DEL and the C1 range.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Works component by component and expects both paths to be canonical already; a ".." or link left
// in p would defeat the comparison.
bool inside(const fs::path& folder, const fs::path& p) {
  auto f = folder.begin(), q = p.begin();
  for (; f != folder.end(); ++f, ++q)
    if (q == p.end() || *f != *q) return false;
  return true;
}

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
}  // namespace

// Returned as a shared pointer so that its holders draw on one set of counters. Passing on
// l.warned as true keeps the new budget from printing the warning.
std::shared_ptr<ImageBudget> make_image_budget(const ImageLimits& l) {
  auto b = std::make_shared<ImageBudget>();
  b->max_images = l.max_images;
  b->max_image_total = l.max_image_total;
  b->max_image_bytes = l.max_image_bytes;
  b->min_image_bytes = l.min_image_bytes;
  b->warned = l.warned;
  return b;
}

// Checks and charges in one step under the lock, so two threads cannot both take the last free
// slot. A refusal changes neither counter. Call it once per image, since each success counts
// again.
bool admit_image(ImageBudget& b, uint64_t size) {
  std::lock_guard g(b.lock);
  std::string reason;
  if (size > b.max_image_bytes) {
    reason = fmt::format("an image of {} bytes exceeds max_image_bytes={}", size, b.max_image_bytes);
  } else if (size < b.min_image_bytes) {
    // Images below the minimum are refused silently: they set no reason and leave the one-time
    // warning unused.
    return false;
  } else if (b.max_images && b.admitted >= *b.max_images) {
    reason = fmt::format("max_images={} reached", *b.max_images);
  } else {
    // The sum saturates instead of wrapping; a wrapped total would look small and pass the limit.
    uint64_t next = b.total > UINT64_MAX - size ? UINT64_MAX : b.total + size;
    if (b.max_image_total && next > *b.max_image_total) {
      // The limit is held in bytes and shown in units of 2^20, so 52428800 is printed as 50.
      reason = fmt::format("max_image_total_mb={} reached", *b.max_image_total >> 20);
    } else {
      ++b.admitted;
      b.total = next;
      return true;
    }
  }
  if (!b.warned) {
    std::fputs(fmt::format("warning: images: {}; further images stay placeholders\n", reason).c_str(), stderr);
    b.warned = true;
  }
  return false;
}

// True for "ftp:x" and also for "C:\x", which is how check_relative_image_path catches drive
// letters. "a/b:c" is false because a slash cannot be part of a scheme, and ":x" is false because
// the scheme is empty.
bool has_url_scheme(std::string_view t) {
  size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(t[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = t[i];
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

// Works on the text alone and never touches the file system. On success it returns a normalised
// path: "./a/./b.png" becomes "a/b.png". The error views refer to string literals, so they stay
// valid after the call.
std::expected<std::string, std::string_view> check_relative_image_path(std::string_view p) {
  if (p.empty()) return std::unexpected("empty path");
  size_t i = 0;
  while (i < p.size()) {
    auto c = detail::next_scalar(p, i);
    if (!c) {
      // A byte that does not decode is stepped over, so the scan still reaches the characters
      // after it.
      ++i;
      continue;
    }
    if (is_control(*c)) return std::unexpected("control character in path");
  }
  if (p.find('\\') != std::string_view::npos) return std::unexpected("backslash in path (use '/')");
  if (p.starts_with('/')) return std::unexpected("absolute path");
  if (has_url_scheme(p)) return std::unexpected("URL scheme or drive letter in path");
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t j = p.find('/', start);
    std::string_view seg = p.substr(start, j == std::string_view::npos ? std::string_view::npos : j - start);
    if (seg == "..") return std::unexpected("'..' segment (paths may not leave the document root)");
    if (seg.empty()) return std::unexpected("empty path segment ('//' or a trailing '/')");
    if (seg != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(seg);
    }
    if (j == std::string_view::npos) break;
    start = j + 1;
  }
  // Reached by paths made only of "." segments, such as "./.".
  if (out.empty()) return std::unexpected("path names the document root, not a file");
  return out;
}

// The lookup uses the normalised path, so keys in files must have that form to be found. The
// pointer refers into files and is valid only as long as that entry is.
const Bytes* find_bundle_image(const BundleFiles& files, std::string_view path) {
  auto norm = check_relative_image_path(path);
  if (!norm) return nullptr;
  auto it = files.find(*norm);
  return it == files.end() ? nullptr : &it->second;
}

// Rejects rooted paths by their text first, then resolves links and ".." and checks that the real
// target is still under the folder. The file must exist, because canonical() fails otherwise.
std::optional<fs::path> resolve_local_image(const std::optional<fs::path>& folder, std::string_view path) {
  if (path.empty() || path.starts_with('\\') || path.starts_with('/') || !folder) return std::nullopt;
  fs::path rel{std::string(path)};
  if (rel.is_absolute() || rel.has_root_name()) return std::nullopt;
  for (const auto& part : rel) {
    std::string s = part.string();
    // Drive letters and UNC prefixes of another system are refused as well.
    if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')))
      return std::nullopt;
  }
  std::error_code ec;
  fs::path base = fs::canonical(*folder, ec);
  if (ec) return std::nullopt;
  fs::path full = fs::canonical(base / rel, ec);
  if (ec || !inside(base, full)) return std::nullopt;
  return full;
}

// Yields the whole file or nothing: a read error or a file that shrinks meanwhile gives no result.
// An empty file gives empty bytes.
std::optional<Bytes> read_local_image(const std::optional<fs::path>& folder, std::string_view path) {
  auto full = resolve_local_image(folder, path);
  if (!full) return std::nullopt;
  // The path is already free of links, so O_NOFOLLOW makes the open fail if its last component has
  // since become one. O_NONBLOCK keeps the open from hanging on a FIFO.
  int fd = ::open(full->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<Bytes> out;
  // fstat inspects the opened descriptor, not the path, so the type and size belong to the file
  // that is read. The size limit is applied before the buffer is allocated.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max_part_bytes()) {
    Bytes data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // read() may return fewer bytes than asked for, so it is repeated until the buffer is full.
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == data.size()) out = std::move(data);
  }
  ::close(fd);
  return out;
}

// Accepts a URI only if an image size can be read from the decoded bytes. The MIME type is the
// declared one and is not compared with the data.
std::optional<PictureImage> decode_data_uri_image(std::string_view uri) {
  if (!uri.starts_with("data:")) return std::nullopt;
  size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = uri.substr(5, comma - 5);
  std::string_view data = uri.substr(comma + 1);
  std::string mime;
  bool b64 = false;
  size_t i = 0;
  bool first = true;
  // The <= lets an empty header run through once, so "data:,..." gets the default type image/png.
  while (i <= header.size()) {
    size_t j = header.find(';', i);
    if (j == std::string_view::npos) j = header.size();
    std::string_view part = header.substr(i, j - i);
    if (first) mime = part.empty() ? "image/png" : std::string(part);
    if (detail::iequals_ascii(part, "base64")) b64 = true;
    first = false;
    i = j + 1;
  }
  std::optional<std::string> text = b64 ? base::base64_decode_lenient(data) : base::url::percent_decode_lenient(data);
  if (!text) return std::nullopt;
  std::optional<Bytes> bytes = to_bytes(*text);
  auto size = image_header_size(as_view(*bytes));
  if (!size) return std::nullopt;
  PictureImage p;
  p.mimetype = mime;
  p.data = std::move(*bytes);
  p.width = size->first;
  p.height = size->second;
  p.dpi = 72;
  return p;
}

// Despite its name, the result has the prefix: "cid:<Foo@Bar>" and "<Foo@Bar>" both become
// "cid:foo@bar". Keys of content-ID parts must have this same form for resolve_inline_image to
// find them.
std::string strip_cid_prefix(std::string_view r) {
  if (detail::starts_with_icase(r, "cid:")) r.remove_prefix(4);
  while (!r.empty() && (r.front() == '<' || r.front() == '>')) r.remove_prefix(1);
  while (!r.empty() && (r.back() == '<' || r.back() == '>')) r.remove_suffix(1);
  return "cid:" + detail::unicode_lower(r);
}

// Without a budget no image is returned. Sources other than data and cid references are looked up
// exactly as written, so case matters for them.
std::optional<PictureImage> resolve_inline_image(const InlineImageContext& ctx, std::string_view src) {
  if (!ctx.images_enabled) return std::nullopt;
  std::optional<PictureImage> pic;
  if (src.size() > 4 && src.starts_with("data:")) {
    pic = decode_data_uri_image(src);
    if (!pic || !ctx.budget || !admit_image(*ctx.budget, pic->data.size())) return std::nullopt;
  } else {
    std::string key = detail::starts_with_icase(src, "cid:") ? strip_cid_prefix(src) : std::string(src);
    auto it = ctx.parts.find(key);
    if (it == ctx.parts.end()) return std::nullopt;
    // The budget is asked before the part's bytes are copied.
    if (!ctx.budget || !admit_image(*ctx.budget, it->second.bytes.size())) return std::nullopt;
    PictureImage p;
    p.mimetype = it->second.mime_type;
    p.data = it->second.bytes;
    // A part whose size cannot be read is still returned, unlike a data URI.
    if (auto sz = image_header_size(as_view(p.data))) {
      p.width = sz->first;
      p.height = sz->second;
    }
    pic = std::move(p);
  }
  return image_to_png(std::move(*pic));
}

// An entry in the map ends the search; ctx.next is asked only about sources the map lacks.
std::optional<PictureImage> resolve_mapped_image(const MappedImageContext& ctx, std::string_view src) {
  auto it = ctx.map.find(std::string(src));
  if (it != ctx.map.end()) return it->second;
  if (ctx.next) return ctx.next(src);
  return std::nullopt;
}

// Bytes without a readable image size are handed to the metafile converter. For the others the
// file name's extension sets the MIME type, with image/png for unknown ones.
std::optional<PictureImage> normalize_embedded_image(std::string_view file_name, const Bytes& bytes) {
  auto size = image_header_size(as_view(bytes));
  if (!size) return metafile_to_svg_picture(bytes);
  size_t dot = file_name.rfind('.');
  // A name without a dot is taken as the extension itself, so plain "jpg" works.
  std::string ext = detail::ascii_lower(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  PictureImage p;
  if (ext == "jpeg" || ext == "jpg")
    p.mimetype = "image/jpeg";
  else if (ext == "tiff" || ext == "tif")
    p.mimetype = "image/tiff";
  else if (ext == "webp")
    p.mimetype = "image/webp";
  else if (ext == "gif")
    p.mimetype = "image/gif";
  else if (ext == "bmp")
    p.mimetype = "image/bmp";
  else
    p.mimetype = "image/png";
  p.data = bytes;
  p.width = size->first;
  p.height = size->second;
  p.dpi = 72;
  return p;
}

// Replaces the picture only when orient_jpeg_to_png returns a result; otherwise it comes back
// unchanged, whatever its format. Type, data and size are replaced together so that they keep
// describing the same pixels.
PictureImage image_to_png(PictureImage picture) {
  auto righted = orient_jpeg_to_png(as_view(picture.data));
  if (!righted) return picture;
  picture.mimetype = "image/png";
  picture.data = std::move(righted->png);
  picture.width = righted->width;
  picture.height = righted->height;
  return picture;
}

std::optional<std::pair<uint32_t, uint32_t>> sniff_image_size(std::string_view mime, std::string_view b) {
  auto be16 = [&](size_t o) {
    return (uint32_t(static_cast<unsigned char>(b[o])) << 8) | static_cast<unsigned char>(b[o + 1]);
  };
  if (mime == "image/jpeg" && b.size() >= 12) {
    size_t p = 2;
    for (;;) {
      // Reading goes up to p + 8, so this bound covers the size fields as well as the marker.
      if (p + 9 >= b.size() || static_cast<unsigned char>(b[p]) != 0xFF) return std::nullopt;
      auto m = static_cast<unsigned char>(b[p + 1]);
      // These are the start-of-frame markers, which hold height and then width. C4, C8 and CC lie
      // in the same range but are not frame headers.
      if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
        return std::make_pair(be16(p + 7), be16(p + 5));
      // The segment length counts its own two bytes but not the marker: from p = 2, a length of 16
      // leads to 20.
      p += 2 + be16(p + 2);
    }
  }
  if (mime == "image/png" && b.size() >= 24 && b.starts_with("\x89PNG\r\n\x1A\n"))
    return std::make_pair((be16(16) << 16) | be16(18), (be16(20) << 16) | be16(22));
  return std::nullopt;
}

}  // namespace vellith
