/*
 * Converts a gzipped tar of scanned pages, each a TIFF picture paired with an hOCR text file of
 * the same base name. convert_mets_package inflates the archive under a cap, read_members walks
 * the tar headers and keeps both kinds of file in maps keyed by base name, and the bases found in
 * both are sorted, decoded and parsed into pages whose words come from the hOCR. A page that
 * cannot be read is skipped and noted on the document, while a broken archive or one over its
 * limits ends the conversion.
 */
#include "vellith-pdf/pipeline/mets.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"
#include "vellith-pdf/pipeline/image_input.h"
#include "vellith/env.h"

namespace vellith::pdf::pipeline {

namespace {

constexpr uint64_t kExtensionEach = 1048576, kExtensionTotal = 16777216;
// The largest MiB count whose byte value fits 64 bits: (2^44 - 1) << 20 is 2^64 - 2^20, and one
// more would shift to zero.
constexpr uint64_t kNoLimit = (uint64_t(1) << 44) - 1;

PdfError tar_error(const std::string& why) { return PdfError::document("mets tar: " + why); }

// Turns a limit in MiB into bytes, so 256 gives 268435456. A count too large to shift becomes
// UINT64_MAX, which convert_mets_package takes as no cap on inflating.
uint64_t mib_limit(const char* name, uint64_t fallback_mib) {
  auto v = vellith::env_usize(name);
  const uint64_t mib = v ? *v : fallback_mib;
  if (mib > kNoLimit) return UINT64_MAX;
  return mib << 20;
}

struct Limits {
  uint64_t entries, each, total;
};

// The whole archive inflated, stopping with an error once it passes `cap` bytes.
std::expected<std::string, PdfError> gunzip(std::string_view bytes, uint64_t cap) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(tar_error("gzip: cannot start"));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = uInt(bytes.size());
  std::string out;
  char buf[32768];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return std::unexpected(tar_error(std::string("gzip: ") + (z.msg ? z.msg : "not gzip data")));
    }
    out.append(buf, sizeof buf - z.avail_out);
    // Checked after each buffer, so the output passes the cap by at most 32768 bytes before the
    // loop stops.
    if (out.size() > cap) {
      inflateEnd(&z);
      return std::unexpected(tar_error("the archive inflates past its limits"));
    }
    // With the input used up and room left in the buffer, inflate has nothing more to give, so a
    // missing stream end means cut-off data. A full buffer may still have output pending, and the
    // loop goes on.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return std::unexpected(tar_error("gzip: the data ends early"));
    }
  }
  inflateEnd(&z);
  return out;
}

// Reads a header number: big-endian binary when the first byte's top bit is set, else octal digits
// after optional spaces, with only spaces or NULs behind them. "0000644" gives 6 * 64 + 4 * 8 + 4
// = 420. A blank field is 0; stray characters or a value too large give nullopt.
std::optional<uint64_t> tar_number(std::string_view f) {
  if (!f.empty() && (uint8_t(f[0]) & 0x80)) {  // base-256
    uint64_t v = uint8_t(f[0]) & 0x7F;
    for (size_t i = 1; i < f.size(); ++i) {
      // From 2^56 on, the next shift by eight would lose high bits.
      if (v >> 56) return std::nullopt;
      v = (v << 8) | uint8_t(f[i]);
    }
    return v;
  }
  uint64_t v = 0;
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  bool any = false;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + uint64_t(f[i] - '0');
    any = true;
  }
  for (; i < f.size(); ++i)
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  if (!any) return uint64_t(0);
  return v;
}

// A tar field that fills its whole width has no NUL; find then gives npos and the full field is
// kept.
std::string cstr(std::string_view f) { return std::string(f.substr(0, f.find('\0'))); }

std::string repaired(std::string_view s) { return base::utf8::replace_invalid(s); }

// The pax "path" record, if any; reading stops at the first record whose length does not fit.
std::optional<std::string> pax_path(std::string_view body) {
  std::optional<std::string> path;
  size_t at = 0;
  // A record is a decimal length, a space, key=value and a newline, and the length counts all of
  // these, its own digits included: "16 path=a/b.tif" plus newline is 2 + 1 + 12 + 1. A later path
  // record replaces an earlier one.
  while (at < body.size()) {
    size_t sp = body.find(' ', at);
    if (sp == std::string_view::npos) break;
    uint64_t len = 0;
    bool ok = sp > at;
    for (size_t i = at; i < sp && ok; ++i)
      ok = body[i] >= '0' && body[i] <= '9', len = len * 10 + uint64_t(body[i] - '0');
    if (!ok || len <= sp - at + 1 || at + len > body.size()) break;
    std::string_view rec = body.substr(sp + 1, at + len - sp - 1);
    if (!rec.empty() && rec.back() == '\n') rec.remove_suffix(1);
    if (auto eq = rec.find('='); eq != std::string_view::npos && rec.substr(0, eq) == "path")
      path = std::string(rec.substr(eq + 1));
    at += len;
  }
  return path;
}

struct Members {
  std::map<std::string, std::string> hocr, tiff;
};

std::expected<Members, PdfError> read_members(const std::string& tar, const Limits& lim) {
  Members m;
  uint64_t members = 0, bytes = 0, ext_total = 0;
  // A name from an 'L' or 'x' header, held for the next ordinary header.
  std::optional<std::string> pending;
  const auto over = [&] {
    return tar_error(
        fmt::format("over the archive limits ({} members, {} bytes each, {} bytes in all; "
                    "VELLITH_ZIP_MAX_ENTRIES / _MAX_ENTRY_MB / _MAX_TOTAL_MB)",
                    lim.entries, lim.each, lim.total));
  };
  for (size_t at = 0; at + 512 <= tar.size();) {
    std::string_view h(tar.data() + at, 512);
    if (h.find_first_not_of('\0') == std::string_view::npos) break;  // the end blocks
    uint32_t sum = 0;
    // The checksum is defined with its own eight bytes read as spaces, so they add 8 * 32 = 256
    // here whatever they hold.
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? uint32_t(' ') : uint8_t(h[i]);
    auto stored = tar_number(h.substr(148, 8));
    if (!stored || *stored != sum) return std::unexpected(tar_error("a header's checksum does not match"));
    auto size = tar_number(h.substr(124, 12));
    if (!size) return std::unexpected(tar_error("a header's size does not read"));
    const uint64_t padded = (*size + 511) / 512 * 512;
    // The loop condition keeps this subtraction from going below zero, and subtracting avoids a
    // sum that a huge size could overflow.
    if (*size > tar.size() - at - 512) return std::unexpected(tar_error("a member runs past the end of the archive"));
    std::string_view body(tar.data() + at + 512, size_t(*size));
    // A 700-byte body fills 1024 bytes of blocks. If the archive ends inside that padding, the
    // position stops at the end instead of passing it.
    at += 512 + size_t(std::min<uint64_t>(padded, tar.size() - at - 512));
    const char type = h[156];
    if (type == 'S') return std::unexpected(tar_error("GNU sparse members are not supported"));
    // Extension headers have their own limits and do not count as members. 'K' and 'g' bodies are
    // measured and then skipped, so a global pax path has no effect.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      ext_total += *size;
      if (*size > kExtensionEach || ext_total > kExtensionTotal)
        return std::unexpected(tar_error(
            fmt::format("extension headers over {} bytes each or {} in all", kExtensionEach, kExtensionTotal)));
      if (type == 'L') pending = repaired(body.substr(0, body.find('\0')));
      if (type == 'x')
        if (auto p = pax_path(body)) pending = repaired(*p);
      continue;
    }
    std::string name;
    if (pending) {
      name = std::move(*pending);
      pending.reset();
    } else {
      name = cstr(h.substr(0, 100));
      if (h.substr(257, 5) == "ustar") {
        std::string prefix = cstr(h.substr(345, 155));
        if (!prefix.empty()) name = prefix + "/" + name;
      }
      // Names from extension headers were repaired above and skip this check; a name from the
      // header itself must be valid or the archive is refused.
      if (!base::utf8::is_valid(name)) return std::unexpected(tar_error("a member name is not valid UTF-8"));
    }
    // Tested after the name is settled, so a directory or link uses up a pending name and cannot
    // leave it to the next file.
    if (type != '0' && type != '\0' && type != '7') continue;  // directories, links and the like
    ++members;
    bytes += *size;
    if (members > lim.entries || *size > lim.each || bytes > lim.total) return std::unexpected(over());
    // Folders are dropped, so "hocr/0007.html" and "img/0007.tif" both get the key "0007" and pair
    // up. Two files of one kind with the same base collide, and the later one wins.
    const size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    auto strip = [&](std::string_view suffix) {
      if (base.size() >= suffix.size() && std::string_view(base).substr(base.size() - suffix.size()) == suffix) {
        base.resize(base.size() - suffix.size());
        return true;
      }
      return false;
    };
    if (strip(".html") || strip(".hocr")) {
      if (base::utf8::is_valid(body)) m.hocr.insert_or_assign(base, std::string(body));
    } else if (strip(".tif") || strip(".tiff")) {
      m.tiff.insert_or_assign(base, std::string(body));
    }
  }
  return m;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At `at`: one or more spaces then digits; the digits' value (0 when it does not parse) and the
// position after them.
std::optional<std::pair<float, size_t>> space_number(std::string_view s, size_t at) {
  size_t i = at;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i == at) return std::nullopt;
  const size_t d = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == d) return std::nullopt;
  float v = 0;
  // A digit run too large for a float makes stof throw; it counts as 0 and the box is still
  // accepted.
  try {
    v = std::stof(std::string(s.substr(d, i - d)));
  } catch (...) {
    v = 0;
  }
  return std::pair{v, i};
}

// "bbox" then `n` space-separated numbers from the first place after `from`, before the next
// '>', where that holds; the numbers and the end.
std::optional<std::pair<std::vector<float>, size_t>> bbox_after(std::string_view s, size_t from, int n) {
  const size_t stop = std::min(s.find('>', from), s.size());
  // "bbox 10 20 110 45; x_wconf 90" gives 10, 20, 110, 45. A "bbox" without n whole numbers is
  // passed over for the next in the same tag: in "bbox 0 0 12.5 9" the point after 12 is not a
  // space, so the fourth number fails.
  for (size_t at = s.find("bbox", from); at != std::string_view::npos && at < stop; at = s.find("bbox", at + 1)) {
    std::vector<float> v;
    size_t i = at + 4;
    bool ok = true;
    for (int k = 0; k < n && ok; ++k) {
      auto num = space_number(s, i);
      if (!num || num->second > stop) {
        ok = false;
        break;
      }
      v.push_back(num->first);
      i = num->second;
    }
    if (ok) return std::pair{std::move(v), i};
  }
  return std::nullopt;
}

// Replaces five entities in a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again.
// Other entities stay as written.
std::string decode_entities(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size();) {
    bool done = false;
    if (t[i] == '&')
      for (auto [from, to] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}})
        if (t.substr(i).starts_with(from)) {
          out += to;
          i += std::string_view(from).size();
          done = true;
          break;
        }
    if (!done) out += t[i++];
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

HocrPage parse_hocr(std::string_view s) {
  HocrPage page;
  // The first ocr_page with a readable box sets the size from its right and bottom edges: "bbox 0
  // 0 2480 3508" gives 2480 by 3508. Without one, both stay unset.
  for (size_t at = s.find("ocr_page"); at != std::string_view::npos; at = s.find("ocr_page", at + 1))
    if (auto b = bbox_after(s, at + 8, 4)) {
      page.width = b->first[2], page.height = b->first[3];
      break;
    }
  for (size_t at = s.find("ocrx_word"); at != std::string_view::npos;) {
    auto b = bbox_after(s, at + 9, 4);
    size_t gt = b ? s.find('>', b->second) : std::string_view::npos;
    size_t lt = gt == std::string_view::npos ? gt : s.find('<', gt + 1);
    // The text must run straight into a closing tag. A word with no box or with an inner element
    // is passed over, and the search goes on from just after this match.
    if (!b || lt == std::string_view::npos || s.substr(lt, 2) != "</") {
      at = s.find("ocrx_word", at + 1);
      continue;
    }
    std::string text = decode_entities(s.substr(gt + 1, lt - gt - 1));
    // Trimming serves the blank test alone; the stored text keeps its outer spaces.
    if (!trim(text).empty()) page.words.push_back({text, b->first[0], b->first[1], b->first[2], b->first[3]});
    at = s.find("ocrx_word", lt + 2);
  }
  return page;
}

// Compares digit runs by value and other bytes as unsigned, so "p2" comes before "p10".
bool natural_less(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      std::string_view da = a.substr(i, ie - i), db = b.substr(j, je - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number, so runs of any length
      // compare without being converted or overflowing.
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ie, j = je;
      continue;
    }
    if (a[i] != b[j]) return uint8_t(a[i]) < uint8_t(b[j]);
    ++i, ++j;
  }
  // Reached when one name is used up with no difference found: the one with less left comes first.
  // "p01" and "p1" both have nothing left, and the plain comparison then puts "p01" first, so
  // different names do not tie.
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;
}

std::expected<VellithDocument, PdfError> convert_mets_package(std::string_view bytes, const std::string& name,
                                                              PdfPipeline& pipeline) {
  const auto entries = vellith::env_usize("VELLITH_ZIP_MAX_ENTRIES");
  const Limits lim{entries ? *entries : 10000, mib_limit("VELLITH_ZIP_MAX_ENTRY_MB", 256),
                   mib_limit("VELLITH_ZIP_MAX_TOTAL_MB", 1024)};
  // Headers and padding on top of the member bytes; past that the archive cannot be within limits.
  uint64_t cap = lim.total == UINT64_MAX ? UINT64_MAX : lim.total + kExtensionTotal * 2;
  // Holding the count to 2^24 keeps the product at 24 GiB or less. With the defaults the cap is
  // 1073741824 + 33554432 + 15360000 + 1048576 = 1123704832 bytes.
  if (cap != UINT64_MAX) cap += std::min<uint64_t>(lim.entries, uint64_t(1) << 24) * 1536 + (1u << 20);
  auto tar = gunzip(bytes, cap);
  if (!tar) return std::unexpected(tar.error());
  auto members = read_members(*tar, lim);
  if (!members) return std::unexpected(members.error());

  // Pages in natural order of their base names.
  std::vector<std::string> names;
  // A TIFF without an hOCR file of the same base, or the reverse, makes no page and takes no
  // number.
  for (const auto& [base, _] : members->tiff)
    if (members->hocr.contains(base)) names.push_back(base);
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return natural_less(a, b); });

  const uint32_t side = max_image_side();
  std::vector<ImagePage> pages;
  std::vector<std::pair<uint64_t, std::string>> failures;
  uint64_t n = 0;
  for (const auto& base : names) {
    // Failed pages are counted too, so page 3 keeps its number when page 2 is skipped.
    ++n;
    std::string message;
    auto image = decode_image_input(members->tiff.at(base));
    HocrPage hocr;
    if (!image) {
      message = fmt::format("image {} cannot be read: {}", base, fmt_pdf_error(image.error()));
    } else {
      hocr = parse_hocr(members->hocr.at(base));
      // Word boxes use the hOCR page's coordinates, so its stated size goes before the picture's
      // pixels, which fill in a missing side.
      const float w = hocr.width.value_or(float(image->width)), h = hocr.height.value_or(float(image->height));
      // The size stated in the hOCR is independent of the decoded picture's, so it needs its own
      // check against the side limit.
      if (w > float(side) || h > float(side))
        message = fmt::format(
            "hOCR page of {}x{} pixels exceeds the limit of {} pixels per side (VELLITH_MAX_IMAGE_PIXELS)", w, h, side);
      else {
        PipelinePage page;
        page.width = w, page.height = h;
        page.render_scale = 1.0f;
        page.page_image = std::move(*image);
        for (auto& word : hocr.words) {
          TextCell c{std::move(word.text), word.x0, word.y0, word.x1, word.y1};
          // The copy must come before the move on the next line, which may empty the cell's text.
          page.word_cells.push_back(c);
          page.text_cells.push_back(std::move(c));
        }
        pages.emplace_back(n, std::move(page));
        continue;
      }
    }
    std::fputs(fmt::format("vellith: mets-gbs: page {}: {}; skipped\n", n, message).c_str(), stderr);
    failures.emplace_back(n, std::move(message));
  }
  // One readable page is enough to go on. With none, the error quotes the first failure, or says
  // that no pairs were found.
  if (pages.empty()) {
    if (!failures.empty())
      return std::unexpected(PdfError::document(
          fmt::format("mets: no page could be read (page {}: {})", failures[0].first, failures[0].second)));
    return std::unexpected(PdfError::document("mets: no hOCR/TIFF page pairs found in archive"));
  }
  auto doc = convert_page_images(pipeline, std::move(pages), name);
  if (!doc) return doc;
  // The skipped pages are added here because the document to hold them exists once the conversion
  // has succeeded.
  for (auto& [page, message] : failures)
    doc->errors.push_back({fmt::format("Page {} failed to parse: {}", page, message), page});
  return doc;
}

}  // namespace vellith::pdf::pipeline
