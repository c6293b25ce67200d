// vellith_probe convert: runs the converter on one file with the default options plus the ones
// given, writes the document JSON and prints a one-line summary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json.h"
#include "probe_verbs.h"
#include "vellith-core/document.h"
#include "vellith-core/html_export.h"
#include "vellith-core/json.h"
#include "vellith-core/markdown.h"
#include "vellith-pdf/ocr/page_ocr.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/pipeline/embedded_figure.h"
#include "vellith-pdf/table/model_stages.h"
#include "vellith/backend/markdown/markdown.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/svg/svg.h"
#include "vellith/converter.h"
#include "vellith/redact/pass.h"

namespace vellith_probe {

namespace {
using namespace vellith;

constexpr std::string_view kUsage =
    "usage: vellith_probe convert <file> [--format WORD] [--allow WORD,WORD...] [--opt name=value]... "
    "[--register EXT,EXT...] [--redact SECTION.json] [--json OUT] [--md OUT [--md-opt name=value]...] "
    "[--html OUT]\n"
    "  without --format the content is sniffed (the older word-processor files by their signatures, a few by\n"
    "  their extension); a file that sniffs as nothing is declared text\n"
    "  --register adds a run-time backend that claims those extensions; its document holds one\n"
    "  paragraph naming the file and its size, and goes through the same document passes\n"
    "  --md writes the Markdown export (picture files of image_mode=referenced beside it), --html the HTML\n"
    "  page; --md-opt names: artifacts_dir, image_placeholder, include_body, include_furniture,\n"
    "  include_notes, include_invisible, include_background, include_picture_children,\n"
    "  keep_entity_escapes, keep_underscore_escapes, plain_text, image_mode=placeholder|embedded|referenced,\n"
    "  tidy, compact_tables, alt_text, front_matter, page_break_placeholder\n";

// Returns its status so that callers can return the call itself. 2 is kept for bad command lines;
// failed conversions and failed writes give 1.
int usage_error(std::string_view msg) {
  std::fputs(fmt::format("vellith_probe: {}\n{}", msg, kUsage).c_str(), stderr);
  return 2;
}

std::string json_string(std::string_view s) { return base::json::quoted(s); }

// Quoted and escaped as a string literal, for the fallback lines.
std::string quoted(std::string_view v) { return json_string(v); }

// Only warns: the run goes on and the option keeps the value it had.
void fallback(std::string_view name, std::string_view value, std::string_view expected) {
  std::fputs(fmt::format("vellith: {} {} is not {}; using the default\n", name, quoted(value), expected).c_str(),
             stderr);
}

// Matches the exact lower-case words, so "TRUE" or an empty value gives nullopt and the caller
// decides what to do.
std::optional<bool> parse_flag(std::string_view v) {
  if (v == "1" || v == "on" || v == "true" || v == "yes") return true;
  if (v == "0" || v == "off" || v == "false" || v == "no") return false;
  return std::nullopt;
}

// The whole text must be digits that fit 64 bits. "12" gives 12; "12x" stops early, "-1" and "+1"
// do not start with a digit, and an overflowing number sets ec, so all of these give nullopt.
std::optional<uint64_t> parse_u64(std::string_view v) {
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return std::nullopt;
  return n;
}

// strtod needs a terminated string, hence the copy. It also accepts "inf" and "nan", which is why
// callers test isfinite themselves. Trailing characters and out-of-range values give nullopt.
std::optional<double> parse_number(std::string_view v) {
  std::string s(v);
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || errno == ERANGE) return std::nullopt;
  return d;
}

// One --opt; false only for an unknown name (a bad value falls back with a warning line).
bool apply_option(ConvertOptions& o, std::string_view name, std::string_view v) {
  // The setters below write their field only when the value parses; otherwise they warn and leave
  // it alone. They capture name and v, so each branch of the chain only names its field.
  auto flag = [&](bool& field) {
    if (auto f = parse_flag(v))
      field = *f;
    else
      fallback(name, v, "on|off");
  };
  auto count = [&](std::optional<uint64_t>& field) {
    if (auto n = parse_u64(v))
      field = *n;
    else
      fallback(name, v, "an unsigned number");
  };
  auto text = [&](std::optional<std::string>& field) { field = std::string(v); };
  // Zero, negative, infinite and NaN values parse as numbers but are refused.
  auto positive = [&](std::optional<float>& field) {
    auto d = parse_number(v);
    if (d && std::isfinite(*d) && *d > 0) {
      field = static_cast<float>(*d);
    } else if (d) {
      // Text that parsed as a number is shown bare; in the other branch it can be any text, so it
      // is quoted and escaped.
      std::fputs(fmt::format("vellith: {} {} is not a positive number; using the default\n", name, v).c_str(), stderr);
    } else {
      std::fputs(fmt::format("vellith: {} {} is not a positive number; using the default\n", name, quoted(v)).c_str(),
                 stderr);
    }
  };
  // Stores the position of the matching word: with {"off", "on", "auto"}, "auto" stores 2. Other
  // flag words then map to 0 or 1, so "yes" stores 1. For the list off, inline, numbered, "on" is
  // not a listed word and also stores 1, the value of inline. The order of the words is therefore
  // part of the meaning.
  auto tri = [&](uint8_t& field, std::string_view words, std::initializer_list<std::string_view> names) {
    uint8_t i = 0;
    for (auto w : names) {
      if (v == w) {
        field = i;
        return;
      }
      ++i;
    }
    if (auto f = parse_flag(v))
      field = *f ? 1 : 0;
    else
      fallback(name, v, words);
  };
  // Names are matched exactly. An option given twice is applied twice, so the last acceptable
  // value stands.
  if (name == "inline_markers")
    flag(o.inline_markers);
  else if (name == "default_encoding")
    text(o.default_encoding);
  else if (name == "password")
    text(o.password);
  else if (name == "page_range") {
    // A lone number is a range of one page: "3" gives 3 to 3 and "2-5" gives 2 to 5. "5-2", "0-4",
    // "-3" and "2-" are refused, the last two because one side is empty.
    size_t dash = v.find('-');
    auto a = parse_u64(v.substr(0, dash));
    auto b = dash == std::string_view::npos ? a : parse_u64(v.substr(dash + 1));
    if (a && b && *a >= 1 && *a <= *b)
      o.page_range = std::make_pair(*a, *b);
    else
      fallback(name, v, "FIRST-LAST with 1 <= FIRST <= LAST");
  } else if (name == "ocr_engine")
    text(o.ocr_engine);
  else if (name == "ocr_mode")
    text(o.ocr_mode);
  else if (name == "ocr_lang")
    text(o.ocr_lang);
  else if (name == "ocr_scale")
    positive(o.ocr_scale);
  else if (name == "pdf_word_gap")
    text(o.pdf_word_gap);
  else if (name == "text_layer_only")
    tri(o.text_layer_only, "off|on|auto", {"off", "on", "auto"});
  else if (name == "no_ocr")
    flag(o.no_ocr);
  else if (name == "force_ocr")
    flag(o.force_ocr);
  else if (name == "broken_text_layer_ocr")
    flag(o.broken_text_layer_ocr);
  else if (name == "script_positions")
    flag(o.script_positions);
  else if (name == "heading_hierarchy")
    flag(o.heading_hierarchy);
  else if (name == "keep_typography")
    tri(o.keep_typography, "off|on", {"off", "on"});
  else if (name == "textline_orientation")
    tri(o.textline_orientation, "off|on", {"off", "on"});
  else if (name == "report_pdf_repairs")
    tri(o.report_pdf_repairs, "off|on", {"off", "on"});
  else if (name == "picture_ocr")
    flag(o.picture_ocr);
  else if (name == "picture_ocr_scale")
    positive(o.picture_ocr_scale);
  else if (name == "keep_picture_images")
    flag(o.keep_picture_images);
  else if (name == "max_image_bytes")
    count(o.max_image_bytes);
  else if (name == "max_images")
    count(o.max_images);
  else if (name == "max_image_total_mb")
    count(o.max_image_total_mb);
  else if (name == "min_image_bytes")
    count(o.min_image_bytes);
  else if (name == "image_sources") {
    // Each word replaces the earlier choice; giving local and then remote leaves remote only.
    if (v == "none")
      o.image_sources = 0;
    else if (v == "local")
      o.image_sources = kImageSourcesLocal;
    else if (v == "remote")
      o.image_sources = kImageSourcesRemote;
    else
      fallback(name, v, "none|local|remote");
  } else if (name == "convert_media")
    flag(o.convert_media);
  else if (name == "keep_media")
    flag(o.keep_media);
  else if (name == "keep_source")
    flag(o.keep_source);
  else if (name == "keep_source_text")
    flag(o.keep_source_text);
  else if (name == "track_changes") {
    if (v == "accept")
      o.track_changes = 0;
    else if (v == "reject")
      o.track_changes = 1;
    else if (v == "all")
      o.track_changes = 2;
    else
      fallback(name, v, "accept|reject|all");
  } else if (name == "docx_keep_connector_pictures")
    flag(o.docx_keep_connector_pictures);
  else if (name == "docx_outline_level_headings")
    flag(o.docx_outline_level_headings);
  else if (name == "ebcdic_layout")
    text(o.ebcdic_layout);
  else if (name == "notebook_outputs")
    flag(o.reader_switches.notebook);
  else if (name == "xbrl_path")
    text(o.xbrl_path);
  else if (name == "web_browser")
    flag(o.web_browser);
  else if (name == "time_limit") {
    // Splits the value into whole seconds and nanoseconds: 2.5 becomes 2 and 500000000. The upper
    // bound keeps the cast to an integer within range.
    auto d = parse_number(v);
    if (d && std::isfinite(*d) && *d > 0 && *d < 1e15) {
      auto secs = static_cast<uint64_t>(*d);
      o.time_limit = TimeLimit{secs, static_cast<uint32_t>(std::llround((*d - double(secs)) * 1e9) % 1000000000)};
    } else {
      fallback(name, v, "a positive number of seconds");
    }
  } else if (name == "markdown_export_text")
    text(o.markdown_export_text);
  else if (name == "markdown_tidy")
    flag(o.markdown_tidy);
  else if (name == "markdown_compact_tables")
    flag(o.markdown_compact_tables);
  else if (name == "markdown_alt_text")
    flag(o.markdown_alt_text);
  else if (name == "markdown_front_matter_mode") {
    // The mode byte itself; on and off stand for 2 (front matter) and 0.
    auto n = parse_u64(v);
    // Some words are both a number and a flag, and the number is tried first: "1" stores mode 1,
    // while "on" stores 2. "300" is neither a byte nor a flag, so it falls back.
    auto f = parse_flag(v);
    if (n && *n <= 255)
      o.markdown_front_matter_mode = static_cast<uint8_t>(*n);
    else if (f)
      o.markdown_front_matter_mode = *f ? 2 : 0;
    else
      fallback(name, v, "on|off or a number from 0 to 255");
  } else if (name == "page_break_placeholder")
    text(o.page_break_placeholder);
  else if (name == "mediawiki_reference_mode")
    tri(o.mediawiki_limits.reference_mode, "off|inline|numbered", {"off", "inline", "numbered"});
  else if (name == "mediawiki_keep_bold")
    flag(o.mediawiki_limits.keep_bold);
  else if (name == "mediawiki_keep_italic")
    flag(o.mediawiki_limits.keep_italic);
  else
    return false;
  return true;
}

// One --md-opt: an export option or one of the document's export settings; false for an
// unknown name.
bool apply_md_option(MarkdownExportOptions& o, VellithDocument& d, std::string_view name, std::string_view v) {
  // Same rule as in apply_option: a bad value warns and leaves the field as it was.
  auto flag = [&](bool& field) {
    if (auto f = parse_flag(v))
      field = *f;
    else
      fallback(name, v, "on|off");
  };
  // Names that steer the export itself go to o; the settings that are part of a document go to d,
  // from which run_convert copies them after the conversion.
  if (name == "artifacts_dir")
    o.artifacts_dir = std::string(v);
  else if (name == "image_placeholder")
    o.image_placeholder = std::string(v);
  else if (name == "include_body")
    flag(o.include_body);
  else if (name == "include_furniture")
    flag(o.include_furniture);
  else if (name == "include_notes")
    flag(o.include_notes);
  else if (name == "include_invisible")
    flag(o.include_invisible);
  else if (name == "include_background")
    flag(o.include_background);
  else if (name == "include_picture_children")
    flag(o.include_picture_children);
  else if (name == "keep_entity_escapes")
    flag(o.keep_entity_escapes);
  else if (name == "keep_underscore_escapes")
    flag(o.keep_underscore_escapes);
  else if (name == "plain_text")
    flag(o.plain_text);
  else if (name == "image_mode") {
    if (v == "placeholder")
      o.image_mode = ImageMode::Placeholder;
    else if (v == "embedded")
      o.image_mode = ImageMode::Embedded;
    else if (v == "referenced")
      o.image_mode = ImageMode::Referenced;
    else
      fallback(name, v, "placeholder|embedded|referenced");
  } else if (name == "tidy")
    flag(d.markdown_tidy);
  else if (name == "compact_tables")
    flag(d.markdown_compact_tables);
  else if (name == "alt_text")
    flag(d.markdown_alt_text);
  else if (name == "front_matter") {
    // Starts from the current mode, so that a bad value, which leaves the flag alone, keeps front
    // matter on if it was on.
    bool on = d.markdown_front_matter_mode == 2;
    flag(on);
    d.markdown_front_matter_mode = on ? 2 : 0;
  } else if (name == "page_break_placeholder")
    d.page_break_placeholder = std::string(v);
  else
    return false;
  return true;
}

// An output file written over in place: an existing regular file is written from its start and
// cut to the new length when done, not emptied when it is opened. Emptying a file waits for the
// pages of it that the system is still writing back (a run that writes the same output again
// meets the previous run's write-back), and on ext4 a file emptied on opening starts the write-back
// of its new bytes when it is closed. Other files (a pipe, a terminal) are written as they come.
class OutputFile {
 public:
  // Opened without O_TRUNC, so the old bytes stay until they are overwritten or cut by finish().
  // An open failure is not reported here; it shows up as false from finish().
  explicit OutputFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)) {
    struct stat st {};
    // Only a regular file has a length to cut; for a pipe or a terminal regular_ stays false and
    // finish() skips the truncation.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      regular_ = true;
      old_size_ = static_cast<uint64_t>(st.st_size);
    }
    ok_ = fd_ >= 0;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    // Closes only and does not flush: bytes still in the buffer are lost unless finish() was
    // called.
    if (fd_ >= 0) ::close(fd_);
  }

  // Small pieces gather in a buffer of kBuffer bytes; larger ones go out as they are.
  void write(std::string_view bytes) {
    // After a failure further pieces are dropped, so callers may keep writing and test only the
    // result of finish().
    if (!ok_) return;
    // What is buffered goes out before a piece that does not fit, which keeps the bytes in order.
    // With 8000 bytes waiting, a piece of 300 would make 8300, more than 8192, so the 8000 are
    // written first.
    if (!buffer_.empty() && buffer_.size() + bytes.size() > kBuffer) flush();
    // A piece of this size always finds the buffer empty, because the line above has flushed
    // whatever was waiting; it can be written directly without overtaking anything.
    if (bytes.size() >= kBuffer) {
      put(bytes);
    } else {
      // Reserved on the first small piece, so a file written as one large piece never allocates
      // the buffer.
      if (buffer_.capacity() < kBuffer) buffer_.reserve(kBuffer);
      buffer_.append(bytes);
    }
  }

  // Writes what is buffered, cuts a regular file to the bytes written and closes; false when any
  // step failed.
  bool finish() {
    // Must come first: written_ counts only bytes handed to the system, and the cut below relies
    // on it.
    flush();
    // Needed only when the old content was longer: 5000 old bytes and 3000 new ones are cut to
    // 3000, whereas growing files already end at the right place. After a failed write the file is
    // not cut.
    if (ok_ && regular_ && old_size_ > written_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) ok_ = false;
    // Some file systems report a failed write only on close, so its result counts as well.
    if (fd_ >= 0 && ::close(fd_) != 0) ok_ = false;
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    return ok_;
  }

 private:
  static constexpr std::size_t kBuffer = std::size_t{8} << 10;

  void flush() {
    if (!buffer_.empty()) put(buffer_);
    buffer_.clear();
  }
  // write() may take fewer bytes than asked, so the loop goes on with the rest. An interrupted
  // call is repeated.
  void put(std::string_view bytes) {
    while (ok_ && !bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // Zero counts as failure too, as the loop would otherwise spin without progress.
      if (n <= 0) {
        ok_ = false;
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      // Writing starts at offset 0, so this total is also the file's new length.
      written_ += static_cast<uint64_t>(n);
    }
  }

  int fd_ = -1;
  bool ok_ = false, regular_ = false;
  uint64_t old_size_ = 0, written_ = 0;
  std::string buffer_;
};

// Writes the whole file or reports why not.
bool write_file(const std::filesystem::path& path, std::string_view bytes, std::string_view what) {
  OutputFile out(path);
  out.write(bytes);
  if (out.finish()) return true;
  std::fputs(fmt::format("i/o error: {}: cannot write the {}\n", path.string(), what).c_str(), stderr);
  return false;
}

// Empty pieces are dropped: "a,,b," gives a and b, and an empty text gives nothing. The views
// point into v, so its storage must outlive them.
std::vector<std::string_view> split_commas(std::string_view v) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= v.size()) {
    size_t j = v.find(',', i);
    if (j == std::string_view::npos) j = v.size();
    if (j > i) out.push_back(v.substr(i, j - i));
    // With no comma left, j is the size, so i becomes size + 1 and the loop ends.
    i = j + 1;
  }
  return out;
}

// The stages this program links; a library that provides one plugs it in here.
const Converter& probe_converter() {
  // Built on the first call and shared afterwards, so the stages are registered once per process.
  static const Converter converter{[] {
    ConverterStages stages;
    vellith::pdf::register_layout_and_table_stages();
    vellith::pdf::ocr::register_ocr_stage();
    vellith::pdf::pipeline::add_pdf_stages(stages);
    stages.render_embedded_pdf = vellith::pdf::pipeline::render_embedded_pdf;
    vellith::offcrypto::add_decryption_stage(stages);
    vellith::add_redaction_stage(stages);
    vellith::add_markdown_stages(stages);
    vellith::add_graphics_stages(stages);
    return stages;
  }()};
  return converter;
}

// Builds one line of JSON by hand; every text goes through json_string, which supplies the quotes.
// It does not read the document, so it still works after the document has been moved into the JSON
// writer.
std::string summary(const ConvertResult& r) {
  std::string w = "[";
  for (size_t i = 0; i < r.warnings.size(); ++i) {
    const auto& x = r.warnings[i];
    if (i) w += ",";
    w += "{";
    // The page member appears only for warnings tied to a page, and it brings its own comma.
    if (x.page) w += fmt::format("\"page\":{},", *x.page);
    w += fmt::format("\"component\":{},\"module\":{},\"message\":{}}}", json_string(x.component), json_string(x.module),
                     json_string(x.message));
  }
  w += "]";
  // The redaction counts per label (never the covered texts).
  std::string red;
  if (r.redaction_report) {
    red = ",\"redaction\":{";
    // Each label writes a trailing comma, which is valid because the total always follows: one
    // label X with 2 hits gives {"X":2,"total":2}, and no labels give only the total.
    for (const auto& [label, n] : r.redaction_report->counts) red += fmt::format("{}:{},", json_string(label), n);
    red += fmt::format("\"total\":{}}}", r.redaction_report->total);
  }
  return fmt::format("{{\"status\":{},\"input_format\":{},\"warnings\":{}{}}}",
                     json_string(conversion_status_word(r.status)), json_string(input_format_name(r.input_format)), w,
                     red);
}
}  // namespace

// Collects all arguments, checks them, converts, then writes JSON, Markdown and HTML in that order
// and prints the summary last. Returns 2 for a bad command line, 1 when the conversion or a write
// fails, and 0 otherwise. Outputs written before a failure are left in place.
int run_convert(std::span<char*> args) {
  std::optional<std::string> file, json_out, format_word, redact_spec, md_out, html_out;
  std::vector<std::pair<std::string, std::string>> md_opts;
  std::optional<std::set<InputFormat>> allow;
  std::vector<std::pair<std::string, std::string>> opts;
  std::vector<std::string> registered;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Advances the outer index, so the loop does not see the value again. The next argument is
    // taken whatever it looks like, even if it starts with dashes.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return std::string(args[++i]);
    };
    if (a == "--format" || a == "--allow" || a == "--opt" || a == "--json" || a == "--register" || a == "--redact" ||
        a == "--md" || a == "--md-opt" || a == "--html") {
      auto v = value();
      if (!v) return usage_error(fmt::format("{} needs a value", a));
      if (a == "--md")
        md_out = *v;
      else if (a == "--html")
        html_out = *v;
      else if (a == "--md-opt") {
        // Splits at the first equals sign, so the value may contain more of them: a=b=c gives a
        // and b=c. An empty value is allowed.
        size_t eq = v->find('=');
        if (eq == std::string::npos) return usage_error(fmt::format("--md-opt {} is not name=value", *v));
        md_opts.emplace_back(v->substr(0, eq), v->substr(eq + 1));
      } else if (a == "--redact")
        redact_spec = *v;
      else if (a == "--format")
        format_word = *v;
      else if (a == "--json")
        json_out = *v;
      else if (a == "--register") {
        // The pieces are views into this argument's text and are copied into strings here;
        // repeated --register flags add up.
        for (auto e : split_commas(*v)) registered.emplace_back(e);
      } else if (a == "--opt") {
        size_t eq = v->find('=');
        if (eq == std::string::npos) return usage_error(fmt::format("--opt {} is not name=value", *v));
        opts.emplace_back(v->substr(0, eq), v->substr(eq + 1));
      } else {
        // Only --allow is left at this point. Each one starts a new set, so the last wins, and a
        // list without words gives an empty set, which is not the same as no restriction.
        allow.emplace();
        for (auto w : split_commas(*v)) {
          auto f = input_format_from_name(w);
          if (!f) return usage_error(fmt::format("unknown format word {}", w));
          allow->insert(*f);
        }
      }
    } else if (a.starts_with("--")) {
      // Only two dashes mark a flag; an argument such as "-x" is taken as the input file.
      return usage_error(fmt::format("unknown flag {}", a));
    } else if (!file) {
      file = std::string(a);
    } else {
      return usage_error("more than one input file");
    }
  }
  if (!file) return usage_error("no input file");

  std::optional<InputFormat> declared;
  if (format_word) {
    // Looked up after the loop, so when --format is repeated only the last word is checked.
    declared = input_format_from_name(*format_word);
    if (!declared) return usage_error(fmt::format("unknown format word {}", *format_word));
  }

  // Export settings are checked before converting; the document's share is copied in after.
  MarkdownExportOptions mo = markdown_export_defaults();
  // A scratch document that only holds the settings, since the real one does not exist until the
  // conversion has run.
  VellithDocument md_settings = new_document("");
  for (const auto& [n, v] : md_opts)
    if (!apply_md_option(mo, md_settings, n, v)) return usage_error(fmt::format("unknown --md-opt {}", n));
  if (!md_opts.empty() && !md_out) return usage_error("--md-opt needs --md");

  ConvertOptions options = default_convert_options();
  options.allowed_formats = allow;
  // Applied in command-line order. An unknown name ends the run, whereas a bad value only warns.
  for (const auto& [n, v] : opts)
    if (!apply_option(options, n, v)) return usage_error(fmt::format("unknown option {}", n));
  if (redact_spec) {
    // An unreadable or invalid redaction section stops the run before converting, so no output is
    // written without the requested redaction.
    std::ifstream in(*redact_spec, std::ios::binary);
    if (!in) return usage_error(fmt::format("{}: cannot read the redaction section", *redact_spec));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = parse_redact_options(text);
    if (!r) return usage_error(r.error());
    options.redaction = std::make_shared<const RedactOptions>(std::move(*r));
  }
  if (!registered.empty()) {
    RegisteredBackend b;
    b.extensions = registered;
    // The callback captures nothing and builds its document only from the source's name and data
    // size.
    b.convert = std::make_shared<const std::function<ReaderOutcome(const ConvertSource&)>>(
        [](const ConvertSource& s) -> ReaderOutcome {
          VellithDocument d = new_document(s.name);
          // The file name may contain Markdown characters, so the line is passed through the
          // escape function before it becomes paragraph text.
          push_node(d, node::Paragraph{escape_markdown_text(
                           fmt::format("registered backend: {}, {} bytes", s.name, s.data().size()))});
          return d;
        });
    options.registered_backends->push_back(std::move(b));
  }

  // The document JSON alone reads only the item tree of a document that has one.
  options.item_tree_only = json_out && !md_out && !html_out && !redact_spec;
  // The opposite of item_tree_only: off only for a run whose sole output is the JSON. Markdown,
  // HTML, redaction or a run with no output at all keep the source blocks.
  options.source_blocks = !options.item_tree_only;
  auto result = convert_file(probe_converter(), file_at(*file, declared), options);
  if (!result) {
    std::fputs((display(result.error()) + "\n").c_str(), stderr);
    return 1;
  }
  if (json_out) {
    // Written as it is produced: the JSON of a huge table is several times the document's size.
    OutputFile out(*json_out);
    // The sink cannot return an error; OutputFile remembers a failure, and it is tested in
    // finish() below.
    auto sink = [&](std::string_view piece) { out.write(piece); };
    // With no other export to come, the writer may take the document over.
    if (!md_out && !html_out)
      stream_document_json(std::move(result->document), sink);
    else
      stream_document_json(result->document, sink);
    if (!out.finish()) {
      std::fputs(fmt::format("i/o error: {}: cannot write the document JSON\n", *json_out).c_str(), stderr);
      return 1;
    }
  }
  if (md_out) {
    // A reference, so the settings copied in below are seen by the Markdown rendering and by the
    // HTML export after it. The JSON has already been written and is not affected.
    VellithDocument& doc = result->document;
    // Only settings that are on are carried over. An off or an unset value leaves what the
    // conversion put into the document, for example through --opt markdown_tidy.
    if (md_settings.markdown_tidy) doc.markdown_tidy = true;
    if (md_settings.markdown_compact_tables) doc.markdown_compact_tables = true;
    if (md_settings.markdown_alt_text) doc.markdown_alt_text = true;
    if (md_settings.markdown_front_matter_mode) doc.markdown_front_matter_mode = md_settings.markdown_front_matter_mode;
    if (md_settings.page_break_placeholder) doc.page_break_placeholder = md_settings.page_break_placeholder;
    MarkdownRendering md = render_markdown_blocks(result->document, result->document.markdown_tidy, mo);
    if (!write_file(*md_out, md.text, "Markdown export")) return 1;
    // Picture files go beside the Markdown file (an absolute artifacts folder stays where it is).
    const std::filesystem::path base = std::filesystem::path(*md_out).parent_path();
    for (const auto& a : md.artifacts) {
      std::filesystem::path p(a.path);
      // For out/doc.md and the picture img/a.png this gives out/img/a.png. With a bare doc.md the
      // base is empty and the path stays relative to the working directory.
      if (p.is_relative()) p = base / p;
      // The error is not looked at: if the folder could not be made, opening the picture file
      // fails and write_file reports it.
      std::error_code ec;
      if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
      if (!write_file(p, std::string_view(reinterpret_cast<const char*>(a.data.data()), a.data.size()), "picture file"))
        return 1;
    }
  }
  if (html_out && !write_file(*html_out, export_html(result->document, std::nullopt), "HTML export")) return 1;
  // Reached only when every requested output was written, so a line on stdout means success. It
  // must be built before the result is moved away below.
  std::fputs((summary(*result) + "\n").c_str(), stdout);
  // The process ends next and every output is written: the document is left to the exit instead
  // of freed piece by piece (kept reachable, so leak checkers stay quiet).
  [[maybe_unused]] static ConvertResult* kept = nullptr;
  kept = new ConvertResult(std::move(*result));
  return 0;
}

}  // namespace vellith_probe
