/*
 * Reads text from page images by running the external `tesseract` program, one process per image,
 * with the PNG on its standard input and the answer on its standard output. Options come first: a
 * language value and environment variables become checked program arguments, and the probe turns
 * them into an engine once the program runs and the wanted languages are installed. Regions are
 * then cut into padded crops, worker threads feed them to the program, and the TSV answer is
 * parsed into words, grouped, and mapped from crop pixels back to page units. A failed crop is
 * counted and gives no text, and a failed orientation check counts as upright.
 */
#include "vellith-pdf/ocr/tesseract.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/env.h"
#include "base/json.h"
#include "base/process.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-pdf/ocr/util.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::ocr {

namespace {

// A quoted, escaped string literal for messages.
std::string quoted(std::string_view s) { return base::json::debug_quoted(s); }

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Two-letter language codes to traineddata names. Languages whose name also depends on a script or
// region subtag are settled in tag_name before this table is searched.
const std::map<std::string_view, std::string_view>& iso639_2t() {
  static const std::map<std::string_view, std::string_view> m = {
      {"af", "afr"}, {"am", "amh"}, {"ar", "ara"}, {"as", "asm"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"},
      {"bo", "bod"}, {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"}, {"co", "cos"}, {"cs", "ces"}, {"cy", "cym"},
      {"da", "dan"}, {"dv", "div"}, {"dz", "dzo"}, {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"},
      {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"},
      {"ga", "gle"}, {"gd", "gla"}, {"gl", "glg"}, {"gu", "guj"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"},
      {"ht", "hat"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"iu", "iku"},
      {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kk", "kaz"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"},
      {"ky", "kir"}, {"la", "lat"}, {"lb", "ltz"}, {"lo", "lao"}, {"lt", "lit"}, {"lv", "lav"}, {"mi", "mri"},
      {"mk", "mkd"}, {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"}, {"my", "mya"},
      {"ne", "nep"}, {"nl", "nld"}, {"oc", "oci"}, {"or", "ori"}, {"pa", "pan"}, {"pl", "pol"}, {"ps", "pus"},
      {"pt", "por"}, {"qu", "que"}, {"ro", "ron"}, {"ru", "rus"}, {"sa", "san"}, {"sd", "snd"}, {"si", "sin"},
      {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"},
      {"te", "tel"}, {"tg", "tgk"}, {"th", "tha"}, {"ti", "tir"}, {"to", "ton"}, {"tr", "tur"}, {"tt", "tat"},
      {"ug", "uig"}, {"uk", "ukr"}, {"ur", "urd"}, {"vi", "vie"}, {"yi", "yid"}, {"yo", "yor"}};
  return m;
}

// Expects the primary tag and subtags already in lower case, since the comparisons are exact. Any
// one matching subtag selects the variant, wherever it stands: zh with {hant, hk} gives chi_tra,
// zh with {cn} gives chi_sim. A code found neither here nor in the table gives nullopt, which the
// caller reports as an error.
std::optional<std::string> tag_name(const std::string& primary, const std::vector<std::string>& sub) {
  auto has = [&](std::initializer_list<std::string_view> any) {
    for (const auto& s : sub)
      for (auto a : any)
        if (s == a) return true;
    return false;
  };
  if (primary == "zh" || primary == "ch") return has({"hant", "tw", "hk", "mo", "tra"}) ? "chi_tra" : "chi_sim";
  if (primary == "sr") return has({"latn"}) ? "srp_latn" : "srp";
  if (primary == "az") return has({"cyrl"}) ? "aze_cyrl" : "aze";
  if (primary == "uz") return has({"cyrl"}) ? "uzb_cyrl" : "uzb";
  if (primary == "de") return has({"latf"}) ? "deu_latf" : "deu";
  if (primary == "ku") return "kmr";
  if (primary == "no" || primary == "nb" || primary == "nn") return "nor";
  auto it = iso639_2t().find(primary);
  if (it != iso639_2t().end()) return std::string(it->second);
  return std::nullopt;
}

}  // namespace

// Handles each `+`-separated entry by itself and joins the results in input order, dropping
// repeats. For example "en+de-DE+eng" becomes "eng+deu": the third entry passes through as a
// literal name and is already present. One bad entry fails the whole value.
std::expected<std::string, std::string> tesseract_language_code(std::string_view value) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (true) {
    const size_t plus = value.find('+', pos);
    std::string_view raw = value.substr(pos, plus == std::string_view::npos ? std::string_view::npos : plus - pos);
    std::string_view piece = base::trim_unicode_space(raw);
    if (piece.size() >= 4 && (piece.starts_with("iso:") || piece.starts_with("ISO:")))
      piece = base::trim_unicode_space(piece.substr(4));
    // Catches "", "a++b", a trailing `+` and a bare "iso:". The later piece[0] relies on this
    // check.
    if (piece.empty()) return std::unexpected(fmt::format("ocr_lang {} has an empty language entry", quoted(value)));
    const size_t sep = piece.find_first_of("-_");
    const std::string_view P = piece.substr(0, sep);
    std::string name;
    // Only a two-letter first part is read as a language tag. "chi_sim" has the first part "chi",
    // so it goes to the literal branch although it contains a separator.
    if (P.size() == 2 && ascii_alpha(P[0]) && ascii_alpha(P[1])) {
      std::vector<std::string> sub;
      if (sep != std::string_view::npos) {
        std::string_view rest = piece.substr(sep + 1);
        size_t p = 0;
        while (true) {
          const size_t q = rest.find_first_of("-_", p);
          sub.push_back(ascii_lower(rest.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p)));
          if (q == std::string_view::npos) break;
          p = q + 1;
        }
      }
      auto n = tag_name(ascii_lower(P), sub);
      if (!n)
        return std::unexpected(
            fmt::format("ocr_lang {}: no Tesseract traineddata name is known for that BCP-47 tag; give the tessdata "
                        "stem directly (e.g. "
                        "`deu`, `chi_sim`, `script/Latin` — see `tesseract --list-langs`)",
                        quoted(piece)));
      name = *n;
    } else {
      const std::string low = ascii_lower(piece);
      if (low == "english")
        name = "eng";
      else if (low == "chinese")
        name = "chi_sim";
      else if (low == "chinese_cht")
        name = "chi_tra";
      else {
        // The name becomes the argument after `-l`, so a leading `-` is refused to keep it from
        // looking like an option. The limited character set also keeps out spaces and control
        // characters.
        const bool ok = piece[0] != '-' && std::all_of(piece.begin(), piece.end(), [](char c) {
                          return ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '_' || c == '/';
                        });
        if (!ok)
          return std::unexpected(
              fmt::format("ocr_lang {} is not a Tesseract language identifier (letters, digits, `_`, `/`, `-`; e.g. "
                          "`eng`, `deu+fra`, "
                          "`script/Cyrillic`)",
                          quoted(piece)));
        // Keeps the spelling as given, not the lower-case copy, because names such as
        // `script/Latin` contain capitals.
        name = std::string(piece);
      }
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (plus == std::string_view::npos) break;
    pos = plus + 1;
  }
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "+") + n;
  return out;
}

// Builds the options without failing: a bad value is warned about and left unset, so the program's
// own default applies. A caller's language takes precedence over the variable, and a bad one from
// the caller does not fall back to the variable.
TesseractOptions tesseract_options(std::optional<std::string> lang) {
  TesseractOptions o;
  // A caller's language passes the same name check as the variable's: nothing unchecked may
  // reach the program's arguments.
  std::optional<std::string> raw = lang;
  const char* source = "ocr_lang";
  // The comma joins both assignments under the `if`, so the source name changes only when the
  // variable is consulted.
  if (!raw) raw = base::env_string("VELLITH_OCR_LANG"), source = "VELLITH_OCR_LANG";
  if (raw) {
    auto code = tesseract_language_code(*raw);
    if (code)
      o.lang = *code;
    else if (lang)
      warn_line(fmt::format("vellith: {}; using Tesseract's default language", code.error()));
    else
      warn_line(fmt::format("vellith-pdf: {}: {}; using Tesseract's default", source, code.error()));
  }
  if (auto p = base::env_string("VELLITH_TESSERACT_PSM")) {
    std::optional<uint8_t> v;
    std::string_view t = *p;
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    // At most three digits reach atoi, so the number cannot overflow. "+6" and "006" both give 6,
    // while "14" parses but is refused by the range check.
    if (!t.empty() && t.size() <= 3 && std::all_of(t.begin(), t.end(), ascii_digit)) {
      const int n = std::atoi(std::string(t).c_str());
      if (n <= 13) v = uint8_t(n);
    }
    if (v)
      o.psm = v;
    else
      warn_line(fmt::format(
          "vellith-pdf: VELLITH_TESSERACT_PSM={} is not a page segmentation mode 0-13; using Tesseract's default", *p));
  }
  o.program = base::env_string("VELLITH_TESSERACT").value_or("tesseract");
  o.tessdata_dir = base::env_string("VELLITH_TESSDATA_DIR");
  // An unset variable means the resolution is passed. Once set, the flag's value decides.
  o.pass_dpi = base::env_string("VELLITH_TESSERACT_DPI") ? base::env_flag("VELLITH_TESSERACT_DPI") : true;
  return o;
}

namespace {
// Returns views into the argument, which must outlive them. A final newline adds no empty line,
// but blank lines inside the text are kept: "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    std::string_view l = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}
}  // namespace

std::expected<std::vector<std::string>, std::string> list_tesseract_languages(
    const std::string& program, const std::optional<std::string>& tessdata_dir) {
  base::ProcessOptions po;
  po.argv = {program, "--list-langs"};
  if (tessdata_dir) po.argv.insert(po.argv.end(), {"--tessdata-dir", *tessdata_dir});
  auto r = base::run_process(po, {}, nullptr, tesseract_timeout());
  if (!r) return std::unexpected(fmt::format("tesseract --list-langs failed to run: {}", r.error()));
  const std::string text = base::utf8::replace_invalid(r->out);
  auto lines = split_lines(text);
  std::vector<std::string> out;
  // The first line of the listing is a heading, not a language, so reading starts at index 1.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string l(base::trim_unicode_space(lines[i]));
    if (l.empty()) continue;
    // Brings path separators to `/`, so that an entry such as `script\Latin` equals the
    // `script/Latin` a caller asks for.
    std::replace(l.begin(), l.end(), '\\', '/');
    out.push_back(std::move(l));
  }
  return out;
}

// Checks in order that the program runs, that it lists languages, and that each wanted one is
// among them, so a setup problem is reported here and not crop by crop. The options are taken by
// value and moved into the engine at the end.
std::expected<TesseractEngine, std::string> probe_tesseract(TesseractOptions options, size_t default_lanes) {
  size_t lanes = default_lanes;
  // Zero counts as unset. The first limit keeps the value small enough for size_t, and the clamp
  // below brings the final count to 1 through 16.
  if (auto v = base::env_u64("VELLITH_OCR_SESSIONS"); v && *v) lanes = size_t(std::min<uint64_t>(*v, 1024));
  lanes = std::clamp<size_t>(lanes, 1, 16);
  base::ProcessOptions po;
  po.argv = {options.program, "--version"};
  auto v = base::run_process(po, {}, nullptr, tesseract_timeout());
  if (!v)
    return std::unexpected(
        fmt::format("tesseract binary {} not runnable ({}); install tesseract-ocr or point VELLITH_TESSERACT at it",
                    options.program, v.error()));
  std::string vt(base::trim_unicode_space(base::utf8::replace_invalid(v->out)));
  // Falls back to standard error when standard output holds no version text. Only the first line
  // is kept, since it prefixes the messages below.
  if (vt.empty()) vt = std::string(base::trim_unicode_space(base::utf8::replace_invalid(v->err)));
  if (auto nl = vt.find('\n'); nl != std::string::npos) vt = vt.substr(0, nl);
  if (!vt.empty() && vt.back() == '\r') vt.pop_back();
  auto langs = list_tesseract_languages(options.program, options.tessdata_dir);
  if (!langs) return std::unexpected(langs.error());
  if (langs->empty())
    return std::unexpected(
        fmt::format("{}: no traineddata found (tesseract --list-langs printed nothing); install a language pack "
                    "(e.g. tesseract-ocr-eng) or set VELLITH_TESSDATA_DIR / TESSDATA_PREFIX",
                    vt));
  std::vector<std::string> wanted;
  // A combined value such as "deu+fra" is split again, because the program lists languages singly
  // and both must be installed.
  if (options.lang) {
    size_t pos = 0;
    const std::string& l = *options.lang;
    while (true) {
      size_t p = l.find('+', pos);
      wanted.push_back(l.substr(pos, p == std::string::npos ? std::string::npos : p - pos));
      if (p == std::string::npos) break;
      pos = p + 1;
    }
  } else {
    // Without a language no `-l` is passed, and Tesseract then uses `eng`, so that is the one to
    // look for.
    wanted = {"eng"};
  }
  std::vector<std::string> missing;
  for (const auto& w : wanted)
    if (std::find(langs->begin(), langs->end(), w) == langs->end()) missing.push_back(w);
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  };
  if (!missing.empty())
    return std::unexpected(fmt::format(
        "{}: no traineddata for {} (installed: {}); install the language pack or pick an installed one with ocr_lang",
        vt, join(missing), join(*langs)));
  TesseractEngine e;
  e.has_osd = std::find(langs->begin(), langs->end(), "osd") != langs->end();
  e.lanes = lanes;
  // Must come before the move below, as the message still reads `options`.
  debug_line(fmt::format(
      "vellith-pdf: OCR engine {} (lang {}, psm {}, {} lane(s), osd {})", vt, options.lang.value_or("eng"),
      options.psm ? std::to_string(*options.psm) : std::string("default"), lanes, e.has_osd ? "yes" : "no"));
  e.options = std::move(options);
  return e;
}

// Time limit for each run of the program, in seconds from the variable, at most one day; unset or
// zero gives 120 s. It is worked out on the first call and kept, so later changes to the variable
// have no effect.
std::chrono::milliseconds tesseract_timeout() {
  static const std::chrono::milliseconds t = [] {
    auto v = base::env_u64("VELLITH_TESSERACT_TIMEOUT");
    return std::chrono::milliseconds(int64_t(v && *v ? std::min<uint64_t>(*v, 86400) : 120) * 1000);
  }();
  return t;
}

// Runs the program once with `input` on its standard input and returns its standard output, with
// invalid UTF-8 replaced. A failed start, a timeout, a signal or a non-zero exit status each
// become an error message.
std::expected<std::string, std::string> spawn_tesseract(const TesseractOptions& options,
                                                        std::span<const std::string> args, std::string_view input) {
  base::ProcessOptions po;
  po.argv = {options.program};
  if (options.tessdata_dir) po.argv.insert(po.argv.end(), {"--tessdata-dir", *options.tessdata_dir});
  po.argv.insert(po.argv.end(), args.begin(), args.end());
  // Holds each process to one OpenMP thread. The lanes already run several processes side by side,
  // and more threads in each would compete for the same cores.
  po.env_set = {{"OMP_THREAD_LIMIT", "1"}};
  po.pipe_stdin = true;
  auto r = base::run_process(po, input, nullptr, tesseract_timeout());
  if (!r) {
    // The timeout is recognised by its error text alone, so this string has to stay equal to the
    // one base::run_process returns.
    if (r.error() == "timed out")
      return std::unexpected(
          fmt::format("tesseract: killed after {} s without an answer", tesseract_timeout().count() / 1000));
    return std::unexpected(fmt::format("tesseract: spawn {}: {}", options.program, r.error()));
  }
  if (!r->status.success())
    return std::unexpected(r->status.signal ? fmt::format("tesseract exited with signal {}", r->status.signal)
                                            : fmt::format("tesseract exited with exit status: {}", r->status.code));
  return base::utf8::replace_invalid(r->out);
}

namespace {
// Keeps empty fields so that later columns hold their positions: "a\t\tb" gives three fields. Even
// an empty line gives one.
std::vector<std::string_view> split_tabs(std::string_view l) {
  std::vector<std::string_view> f;
  size_t pos = 0;
  while (true) {
    size_t t = l.find('\t', pos);
    f.push_back(l.substr(pos, t == std::string_view::npos ? std::string_view::npos : t - pos));
    if (t == std::string_view::npos) break;
    pos = t + 1;
  }
  return f;
}
// Anything other than a plain number in range reads as 0. The limit is tested after each digit, so
// the 64-bit value cannot wrap however long the input is.
uint32_t read_u32(std::string_view s) {
  s = base::trim_unicode_space(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), ascii_digit)) return 0;
  uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + uint64_t(c - '0');
    if (v > 4294967295ull) return 0;
  }
  return uint32_t(v);
}
// The whole field must be a number, so "12px" gives 0 and not 12. strtof also accepts "nan" and
// "inf", which is why the callers further on deal with NaN.
float read_f32(std::string_view s) {
  std::string t(base::trim_unicode_space(s));
  if (t.empty()) return 0;
  char* end = nullptr;
  float f = std::strtof(t.c_str(), &end);
  return end == t.c_str() + t.size() ? f : 0.0f;
}
}  // namespace

// Finds columns by their header names, so their order and any extra columns do not matter. If a
// needed column is missing, the result is empty, the same as for a page without words.
std::vector<TsvWord> parse_tesseract_tsv(std::string_view out) {
  std::vector<TsvWord> words;
  auto lines = split_lines(out);
  if (lines.empty()) return words;
  const auto header = split_tabs(lines[0]);
  static constexpr std::string_view kCols[] = {"level", "block_num", "par_num", "line_num", "left",
                                               "top",   "width",     "height",  "conf",     "text"};
  size_t col[10];
  size_t need = 0;
  for (int k = 0; k < 10; ++k) {
    auto it = std::find(header.begin(), header.end(), kCols[k]);
    if (it == header.end()) return words;
    col[k] = size_t(it - header.begin());
    // One more than the highest column index in use. Rows with fewer fields are skipped below,
    // which keeps each f[col[k]] within bounds.
    need = std::max(need, col[k] + 1);
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto f = split_tabs(lines[i]);
    // Level 5 marks the word rows; lower levels describe pages, blocks, paragraphs and lines and
    // carry no text of their own.
    if (f.size() < need || f[col[0]] != "5") continue;
    std::string text(base::trim_unicode_space(f[col[9]]));
    if (text.empty()) continue;
    TsvWord w;
    w.text = std::move(text);
    w.block_num = read_u32(f[col[1]]), w.par_num = read_u32(f[col[2]]), w.line_num = read_u32(f[col[3]]);
    w.left = read_f32(f[col[4]]), w.top = read_f32(f[col[5]]);
    // The table gives sizes, not far edges: left 10 with width 30 makes right 40.
    w.right = w.left + read_f32(f[col[6]]), w.bottom = w.top + read_f32(f[col[7]]);
    const float c = read_f32(f[col[8]]);
    // NaN is tested first because std::clamp would let it through. A confidence of -1 becomes 0.
    w.conf = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 100.0f);
    words.push_back(std::move(w));
  }
  return words;
}

std::expected<std::vector<TsvWord>, std::string> tesseract_recognize(const TesseractEngine& engine,
                                                                     std::string_view png, uint32_t dpi) {
  std::vector<std::string> args;
  const auto& o = engine.options;
  if (o.lang) args.insert(args.end(), {"-l", *o.lang});
  if (o.psm) args.insert(args.end(), {"--psm", std::to_string(*o.psm)});
  if (o.pass_dpi) args.insert(args.end(), {"--dpi", std::to_string(dpi)});
  // The image comes from standard input and the result goes to standard output. The final `tsv`
  // selects the table format that parse_tesseract_tsv reads.
  args.insert(args.end(), {"stdin", "stdout", "tsv"});
  auto out = spawn_tesseract(o, args, png);
  if (!out) return std::unexpected(out.error());
  return parse_tesseract_tsv(*out);
}

// Joins neighbouring words with the same block, paragraph and line numbers, widening the box
// around them. Only the latest line is compared, so the words of a line must be adjacent in the
// input, and a key that returns after another one starts a new line.
std::vector<CropLine> group_words_into_lines(std::span<const TsvWord> words) {
  std::vector<CropLine> lines;
  std::optional<std::tuple<uint32_t, uint32_t, uint32_t>> key;
  size_t n = 0;
  // These take the other value when one is NaN, so a single unreadable coordinate does not spoil
  // the box of the whole line.
  auto lo = [](float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
  auto hi = [](float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
  for (const auto& w : words) {
    const auto k = std::tuple{w.block_num, w.par_num, w.line_num};
    if (key && *key == k && !lines.empty()) {
      auto& l = lines.back();
      l.x0 = lo(l.x0, w.left), l.y0 = lo(l.y0, w.top), l.x1 = hi(l.x1, w.right), l.y1 = hi(l.y1, w.bottom);
      l.text += " " + w.text;
      // Running mean over the words, scaled to 0 through 1. Confidences 90 and then 60 give (0.6 +
      // 0.9 * 1) / 2 = 0.75. It has to use `n` before the increment.
      l.confidence = (w.conf / 100.0f + l.confidence * float(n)) / float(n + 1);
      ++n;
    } else {
      lines.push_back({w.text, w.left, w.top, w.right, w.bottom, w.conf / 100.0f});
      key = k;
      n = 1;
    }
  }
  return lines;
}

std::vector<CropLine> words_as_lines(std::span<const TsvWord> words) {
  std::vector<CropLine> out;
  for (const auto& w : words) out.push_back({w.text, w.left, w.top, w.right, w.bottom, w.conf / 100.0f});
  return out;
}

// Cuts one padded PNG per region whose label passes the test. Each crop keeps its unpadded region
// box in image pixels and its own top left corner, which tesseract_crop_results needs for
// filtering and for mapping back. Regions that are empty after clipping or fail to encode are left
// out, so crops do not match regions by index.
std::vector<TesseractCrop> tesseract_crops(const PageImage& image, std::span<const LayoutCluster> regions, float s,
                                           bool (*label_test)(std::string_view)) {
  std::vector<TesseractCrop> out;
  for (const auto& r : regions) {
    if (!label_test(r.label)) continue;
    const float x0 = r.left * s, y0 = r.top * s, x1 = r.right * s, y1 = r.bottom * s;
    // Padding is 30% of the region's height, held between 6 and 48 pixels. A region from y 100 to
    // 200 at s = 2 covers pixels 200 to 400; 60 is cut to 48, so the crop runs from 152 to 448 if
    // the image is that tall.
    const uint32_t p = std::clamp<uint32_t>(round_u32((y1 - y0) * 0.3f), 6, 48);
    // Compared before subtracting, because the unsigned difference would wrap for a region near
    // the left or top edge.
    const uint32_t left = sat_u32(x0) > p ? sat_u32(x0) - p : 0;
    const uint32_t top = sat_u32(y0) > p ? sat_u32(y0) - p : 0;
    // Added in 64 bits so that a very large edge plus the padding cannot wrap before it is cut to
    // the image size.
    const uint64_t rr = std::min<uint64_t>(uint64_t(sat_u32(x1)) + p, image.width);
    const uint64_t bb = std::min<uint64_t>(uint64_t(sat_u32(y1)) + p, image.height);
    if (rr <= left || bb <= top) continue;
    auto png = encode_png(crop_image(image, left, top, uint32_t(rr - left), uint32_t(bb - top)));
    if (!png) continue;
    out.push_back({std::move(*png), {x0, y0, x1, y1}, left, top});
  }
  return out;
}

// Recognises the crops in parallel, then builds the result in crop order whichever thread finished
// first. `failed` may be null; otherwise it receives the number of crops whose run failed, which
// tells those apart from crops without text.
std::vector<OcrLine> tesseract_crop_results(const TesseractEngine& engine, std::span<const TesseractCrop> crops,
                                            float s, bool per_word, size_t* failed) {
  // At scale 1 a pixel stands for 1/72 inch, so s = 2 gives 144. The minimum of 1 keeps a tiny
  // scale from passing 0.
  const uint32_t dpi = std::max<uint32_t>(round_u32(72.0f * s), 1);
  const size_t L = std::max<size_t>(1, std::min(crops.size(), engine.lanes));
  std::vector<std::optional<std::vector<TsvWord>>> slots(crops.size());
  std::atomic<size_t> next{0}, fails{0};
  {
    // The threads join when this block ends, and only then are `slots` and `fails` read. Each
    // index is handed out once by `next`, so no two threads write the same slot and no lock is
    // needed.
    std::vector<std::jthread> readers;
    for (size_t j = 0; j < L; ++j)
      readers.emplace_back([&] {
        for (;;) {
          const size_t i = next.fetch_add(1);
          if (i >= crops.size()) return;
          auto r = tesseract_recognize(engine, crops[i].png, dpi);
          if (!r) {
            debug_line(fmt::format("vellith-pdf: tesseract: crop {}: {}; no text", i, r.error()));
            fails.fetch_add(1);
          }
          slots[i] = r ? std::move(*r) : std::vector<TsvWord>{};
        }
      });
  }
  if (failed) *failed = fails.load();
  std::vector<OcrLine> out;
  for (size_t i = 0; i < crops.size(); ++i) {
    const auto words = slots[i].value_or(std::vector<TsvWord>{});
    const auto lines = per_word ? words_as_lines(words) : group_words_into_lines(words);
    const float ox = float(crops[i].offset_x), oy = float(crops[i].offset_y);
    const auto& rb = crops[i].region_box;
    for (const auto& l : lines) {
      const float cx = (l.x0 + l.x1) / 2 + ox, cy = (l.y0 + l.y1) / 2 + oy;
      // The padding can pull in text from neighbouring regions, so a line counts only if its
      // centre is within 6 pixels of the unpadded box. With a box top of 200 and an offset of 152,
      // a line at crop y 10 to 30 has its centre at 172, below the limit of 194, and is dropped.
      // The negated form also drops NaN centres.
      if (!(cy >= rb[1] - 6 && cx >= rb[0] - 6 && cx <= rb[2] + 6 && cy <= rb[3] + 6)) continue;
      std::string t(base::trim_unicode_space(l.text));
      if (t.empty()) continue;
      // Adds the crop's offset to get image pixels, then divides by the scale to get page units: y
      // 60 with offset 152 at s = 2 gives 106.
      out.push_back({std::move(t), (l.x0 + ox) / s, (l.y0 + oy) / s, (l.x1 + ox) / s, (l.y1 + oy) / s, l.confidence});
    }
  }
  return out;
}

std::vector<OcrLine> tesseract_recognize_regions(const TesseractEngine& engine, const PageImage& image,
                                                 std::span<const LayoutCluster> regions, float s, size_t* failed) {
  auto crops = time_stage("ocr.prep", [&] { return tesseract_crops(image, regions, s, label_carries_text); });
  return time_stage("ocr.rec", [&] { return tesseract_crop_results(engine, crops, s, false, failed); });
}

// Returns one entry per word, so that words from neighbouring table cells are not joined into a
// single line.
std::vector<OcrLine> tesseract_table_words(const TesseractEngine& engine, const PageImage& image,
                                           std::span<const LayoutCluster> regions, float s, size_t* failed) {
  auto crops = tesseract_crops(image, regions, s, is_table_label);
  return tesseract_crop_results(engine, crops, s, true, failed);
}

// Returns the reported angle for the whole image, one of 0, 90, 180 or 270. Since 0 also stands
// for a missing `osd` model, a failed run or an unreadable answer, a caller cannot tell those from
// an upright page.
uint16_t tesseract_orientation(const TesseractEngine& engine, const PageImage& image, float s) {
  if (!engine.has_osd) {
    debug_line("vellith-pdf: tesseract: no `osd` traineddata; orientation not probed");
    return 0;
  }
  auto png = encode_png(image);
  if (!png) return 0;
  // Mode 0 does only orientation and script detection, using the `osd` data; the engine's own
  // language and mode are not applied here.
  std::vector<std::string> args = {"--psm", "0", "-l", "osd"};
  if (engine.options.pass_dpi)
    args.insert(args.end(), {"--dpi", std::to_string(std::max<uint32_t>(round_u32(72.0f * s), 1))});
  args.insert(args.end(), {"stdin", "stdout"});
  auto out = spawn_tesseract(engine.options, args, *png);
  if (!out) {
    debug_line(fmt::format("vellith-pdf: tesseract OSD failed ({}); assuming upright", out.error()));
    return 0;
  }
  for (auto line : split_lines(*out)) {
    line = base::trim_unicode_space(line);
    if (!line.starts_with("Orientation in degrees:")) continue;
    // 23 is the length of the prefix tested above, so the two must change together.
    std::string_view rest = base::trim_unicode_space(line.substr(23));
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    // The limit of five digits keeps atoi from overflowing. The first matching line decides, even
    // when its value is unusable.
    if (rest.empty() || rest.size() > 5 || !std::all_of(rest.begin(), rest.end(), ascii_digit)) return 0;
    const int v = std::atoi(std::string(rest).c_str());
    return (v == 0 || v == 90 || v == 180 || v == 270) ? uint16_t(v) : 0;
  }
  return 0;
}

}  // namespace vellith::pdf::ocr
