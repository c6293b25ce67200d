/*
 * Turns titles, ids and the clock into export file names, creates folders, writes files and
 * renders the results as JSON. The functions share no state, and I/O failures come back as text
 * from export_io_error_text. The folder must exist before write_export_file is called, since
 * opening a file does not create its parents; create_export_dirs does that.
 */
#include "export/helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace zelto::exporting {

namespace fs = std::filesystem;

std::string export_timestamp() {
  using namespace std::chrono;
  auto t = floor<seconds>(base::now());
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  int y = static_cast<int>(ymd.year());
  // Years outside four digits would break the fixed 15-character form, so a constant stands in.
  // Normally 5 March 2024, 07:08:09 gives "20240305-070809", and such names sort by time as plain
  // text.
  if (y < 0 || y > 9999) return "19700101-000000";
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", y, static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

// Keeps ASCII letters and digits and the Chinese range below, in lower case: " Hello, World! "
// becomes "hello-world". Text with nothing to keep gives an empty string.
std::string slugify_file_name(std::string_view text) {
  std::string out;
  bool pending_dash = false;
  std::size_t chars = 0;
  base::utf8::for_each_code_point(text, [&](char32_t c, std::size_t, std::size_t) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 0x4E00 && c <= 0x9FA5);
    if (!keep) {
      pending_dash = true;
      return;
    }
    // A dash is written only between kept characters, which drops those at both ends.
    if (pending_dash && !out.empty()) {
      out += '-';
      ++chars;
    }
    pending_dash = false;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    base::utf8::append(out, c);
    ++chars;
  });
  // The limit counts code points, dashes included, and not bytes, so the cut never splits a
  // multi-byte character.
  if (chars <= 48) return out;
  std::string cut;
  std::size_t n = 0;
  base::utf8::for_each_code_point(out, [&](char32_t c, std::size_t, std::size_t) {
    if (n++ < 48) base::utf8::append(cut, c);
  });
  return cut;
}

Status write_export_file(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(export_io_error_text(std::error_code(errno, std::generic_category())));
  std::size_t done = 0;
  // write may accept fewer bytes than offered, so the loop continues from what was taken. A call
  // interrupted by a signal is repeated.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(export_io_error_text(std::error_code(e, std::generic_category())));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some write errors are reported only on closing, so success is not returned before this check.
  if (::close(fd) != 0) return std::unexpected(export_io_error_text(std::error_code(errno, std::generic_category())));
  return {};
}

std::string single_line_text(std::string_view text) {
  std::string out;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += piece;
    piece.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = base::utf8::decode(text, i);
    // Advancing by at least one byte keeps the loop from stalling on undecodable input, whose
    // bytes are copied unchanged.
    std::size_t len = d.length ? d.length : 1;
    if (d.valid && base::is_unicode_space(d.code_point))
      flush();
    else
      piece.append(text.substr(i, len));
    i += len;
  }
  // Writes the last word, which has no space after it. "a \n b" gives "a b".
  flush();
  return out;
}

std::string export_io_error_text(const std::error_code& error) {
  // The system's message with its code, as the standard library's display form shows it.
  return fmt::format("{} (os error {})", std::strerror(error.value()), error.value());
}

Status create_export_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(export_io_error_text(ec));
  if (!fs::is_directory(dir, ec))
    return std::unexpected(export_io_error_text(std::error_code(ENOTDIR, std::generic_category())));
  return {};
}

std::string safe_note_file_stem(std::string_view id) {
  if (id.empty()) return "_";
  std::string out(id);
  // The unsigned cast matters: where char is signed, bytes from 0x80 up would compare below 0x20,
  // and each byte of a non-ASCII character would become "_".
  for (char& c : out)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  // Keeps the stem from being "." or ".." or naming a hidden file: ".." becomes "_.".
  if (out.front() == '.') out.front() = '_';
  return out;
}

std::string note_export_result_to_json(const NoteExportResult& r) {
  std::string out;
  base::json::Writer w(out);
  w.begin_object();
  w.member("ok", r.ok);
  w.member("message", r.message);
  w.member("path", r.path);
  w.member("target", r.target);
  w.member("targetLabel", r.target_label);
  // The one key that is left out, not written as null, when it has no value.
  if (r.file_id) w.member("fileId", *r.file_id);
  w.end_object();
  return out;
}

std::string note_target_health_result_to_json(const NoteTargetHealthResult& r) {
  std::string out;
  base::json::Writer w(out);
  w.begin_object();
  w.member("ok", r.ok);
  w.member("message", r.message);
  w.member("target", r.target);
  w.member("reachable", r.reachable);
  w.member("checkedAt", r.checked_at);
  w.member("detail", r.detail);
  w.end_object();
  return out;
}

}  // namespace zelto::exporting
