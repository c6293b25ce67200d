// vellith_probe pdf: the PDF text layer from the command line.
//   info FILE [--password P]          pages with boxes and rotation, Info pairs, outline, repairs (JSON)
//   fonts FILE PAGE [--password P]    the page's fonts with their decoding (JSON)
//   words FILE PAGE [--password P]    line and word cells in top-left page points (JSON lines)
//   text FILE [--password P]          every page's lines, pages separated by a form feed
// A file that ends early (no end-of-file marker) is read as far as it goes, with a warning, and
// every verb then exits with 3 instead of 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "probe_verbs.h"
#include "vellith-pdf/text_layer.h"

namespace vellith_probe {

namespace {

using base::json::Writer;
namespace pdf = vellith::pdf;

// Turns a command line into a dump of a PDF's structure, fonts or text on stdout. run_pdf splits
// the arguments into this struct and picks a verb. Each verb opens the document through open(),
// which also hands back the raw file bytes, and collects its output in a string before writing it.
// The bytes are needed again at the end, when read_status chooses between 0 and 3. A document that
// cannot be opened exits with 1, a bad page or usage with 2.
struct Args {
  std::string verb;
  // The file comes first; for fonts and words the page number follows it.
  std::vector<std::string> positional;
  // Stays empty when no password was given, which lets open() tell a wrong password from a missing
  // one.
  std::optional<std::string> password;
};

using Bytes = std::shared_ptr<const std::string>;

// Leaves out untouched when the file cannot be opened. The bytes are shared and const, so the
// document and the verb can use one buffer.
bool read_file(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = std::make_shared<const std::string>(std::move(ss).str());
  return true;
}

// The exit of a verb that read its file: a file cut short was not read whole.
int read_status(const Bytes& bytes) { return bytes && pdf::looks_truncated(*bytes) ? 3 : 0; }

// Returns the exit code, so a caller can end with `return usage()`.
int usage() {
  std::fputs(
      "usage: vellith_probe pdf info FILE [--password P]\n"
      "       vellith_probe pdf fonts FILE PAGE [--password P]\n"
      "       vellith_probe pdf words FILE PAGE [--password P]\n"
      "       vellith_probe pdf text FILE [--password P]\n",
      stderr);
  return 2;
}

// Adds its members to an object the caller has already begun and will end; the box order is left,
// top, right, bottom.
void write_cell(Writer& w, const pdf::TextCell& c) {
  w.member("text", c.text);
  w.key("box");
  w.begin_array();
  w.number(c.left);
  w.number(c.top);
  w.number(c.right);
  w.number(c.bottom);
  w.end_array();
}

// Returns null once the reason is on stderr, so callers just exit with 1. On success bytes holds
// the whole file for the caller's later checks.
std::unique_ptr<pdf::PdfDocument> open(const std::string& path, const std::optional<std::string>& password,
                                       Bytes& bytes) {
  if (!read_file(path, bytes)) {
    std::fprintf(stderr, "vellith_probe: cannot read %s\n", path.c_str());
    return nullptr;
  }
  auto doc = pdf::open_pdf_document(bytes, password);
  if (!doc) {
    // A null document carries no reason, so the bytes are loaded once more just to get the error
    // code. Encryption is tested before truncation, so an encrypted file that is also cut short is
    // reported as encrypted.
    auto r = pdf::load_pdf_bytes(bytes, password);
    std::fprintf(
        stderr, "vellith_probe: %s: %s\n", path.c_str(),
        r.error == pdf::LoadError::Encrypted ? (password ? "wrong password" : "encrypted; give --password")
        : pdf::looks_truncated(*bytes)
            ? "not a readable PDF: the file ends early (no end-of-file marker) and its structure could not be recovered"
            : "not a readable PDF");
  } else if (pdf::looks_truncated(*bytes)) {
    std::fprintf(
        stderr, "vellith_probe: %s: warning: the file ends early (no end-of-file marker); showing what could be read\n",
        path.c_str());
  }
  return doc;
}

// Turns a 1-based page argument into a 0-based index: with 5 pages, "5" gives 4, while "0" and "6"
// are refused. "3x" fails because parsing stops before the end, and an empty string because it
// parses as 0.
std::optional<size_t> page_arg(const std::string& s, size_t count) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (!end || *end || v < 1 || static_cast<size_t>(v) > count) {
    std::fprintf(stderr, "vellith_probe: page %s is not between 1 and %zu\n", s.c_str(), count);
    return std::nullopt;
  }
  return static_cast<size_t>(v - 1);
}

// Relies on run_pdf having checked that there is at least one positional argument.
int run_info(const Args& a) {
  Bytes bytes;
  auto doc = open(a.positional[0], a.password, bytes);
  if (!doc) return 1;
  std::string out;
  Writer w(out, base::json::Layout::Indented);
  w.begin_object();
  w.member("page_count", static_cast<uint64_t>(doc->pages.size()));
  w.key("pages");
  w.begin_array();
  for (size_t i = 0; i < doc->pages.size(); ++i) {
    pdf::ObjId id = doc->pages[i];
    pdf::PageRect b = pdf::page_box(doc->qpdf(), id);
    w.begin_object();
    w.member("page", static_cast<uint64_t>(i + 1));
    w.key("box");
    w.begin_array();
    for (float v : {b.x0, b.y0, b.x1, b.y1}) w.number(v);
    w.end_array();
    w.member("width", b.x1 - b.x0);
    w.member("height", b.y1 - b.y0);
    w.member("rotation", static_cast<int64_t>(pdf::page_rotation(doc->qpdf(), id)));
    w.end_object();
  }
  w.end_array();
  w.key("info");
  w.begin_object();
  for (auto& [k, v] : pdf::document_info(doc->objects)) w.member(k, v);
  w.end_object();
  w.key("outline");
  w.begin_array();
  // The outline and the repairs are worked out from the raw bytes, not from the open document, so
  // the password has to be passed again here.
  for (const auto& e : pdf::read_outline(*bytes, a.password)) {
    w.begin_object();
    w.member("title", e.title);
    w.member("depth", e.depth);
    // An unknown page or top is written as null, so both keys are present in each outline entry.
    if (e.page_known)
      w.member("page", e.page);
    else
      w.member("page", nullptr);
    if (e.top)
      w.member("top", *e.top);
    else
      w.member("top", nullptr);
    w.end_object();
  }
  w.end_array();
  w.key("repairs");
  w.begin_array();
  for (const auto& r : pdf::repair_document(*bytes)) {
    w.begin_object();
    static const char* kinds[] = {"stream length missing", "stream length wrong", "xref rewritten"};
    // The kind is used directly as an index, so the table must keep the order of the kind values
    // and grow with them. Kind 2 carries none of the object fields below.
    w.member("kind", kinds[r.kind]);
    if (r.kind != 2) {
      w.member("object", static_cast<uint64_t>(r.object_number));
      w.member("generation", static_cast<uint64_t>(r.generation));
      w.member("header_offset", r.header_offset);
      // Unlike the outline's nulls, a length that is not known is left out altogether.
      if (r.declared_length) w.member("declared_length", *r.declared_length);
      if (r.actual_length) w.member("actual_length", *r.actual_length);
      w.member("unambiguous_end", r.unambiguous_end);
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  std::printf("%s\n", out.c_str());
  return read_status(bytes);
}

// The page count is known only after opening, so the page argument is checked after the file.
int run_fonts(const Args& a) {
  if (a.positional.size() < 2) return usage();
  Bytes bytes;
  auto doc = open(a.positional[0], a.password, bytes);
  if (!doc) return 1;
  auto page = page_arg(a.positional[1], doc->pages.size());
  if (!page) return 2;
  std::string out;
  Writer w(out, base::json::Layout::Indented);
  w.begin_array();
  for (auto& [name, f] : pdf::page_fonts(*doc, *page)) {
    w.begin_object();
    w.member("resource", name);
    w.member("base_font", f->base_font);
    w.member("key_name", f->key_name);
    w.member("subtype", f->subtype);
    w.member("embedded", f->embedded);
    w.member("encoding", f->encoding_name);
    w.member("to_unicode_entries", static_cast<uint64_t>(f->to_unicode.size()));
    static const char* kinds[] = {"none", "unicode codes", "CIDs through an ordering table"};
    if (f->is_type0) {
      // cid_kind indexes the table above, whose order must match its values.
      w.member("cid_decoding", kinds[f->cid_kind]);
      w.member("predefined_cmap", f->predefined_cmap.has_value());
    }
    w.member("widths", static_cast<uint64_t>(f->widths.size()));
    w.member("default_width", f->default_width);
    w.member("ascent", f->ascent);
    w.member("descent", f->descent);
    w.member("weight", static_cast<uint64_t>(pdf::style_weight(f->style)));
    w.member("italic", pdf::style_italic(f->style));
    w.member("math_font", f->math_font);
    if (!f->is_type0) {
      // A sample of the decoding: the printable codes and their text.
      std::string sample;
      // Covers codes 32 to 255 of a font that is not Type0. A code 65 that decodes to A adds
      // "65=A", with a space between entries; codes that decode to U+FFFD, the replacement
      // character, are skipped.
      for (uint32_t c = 32; c < 256; ++c) {
        auto d = pdf::decode_font_code(*f, c);
        if (d.text != "\xEF\xBF\xBD") {
          if (!sample.empty()) sample += ' ';
          sample += std::to_string(c) + "=" + d.text;
        }
      }
      w.member("decoding", sample);
    }
    w.end_object();
  }
  w.end_array();
  std::printf("%s\n", out.c_str());
  return read_status(bytes);
}

// Prints all the line cells first and then all the word cells, so a reader tells them apart by
// "kind" and not by position.
int run_words(const Args& a) {
  if (a.positional.size() < 2) return usage();
  Bytes bytes;
  auto doc = open(a.positional[0], a.password, bytes);
  if (!doc) return 1;
  auto page = page_arg(a.positional[1], doc->pages.size());
  if (!page) return 2;
  auto cells = pdf::read_page_text(*doc, *page);
  std::string out;
  for (const auto& c : cells.lines) {
    // A new Writer for each cell makes every output line a JSON document of its own, appended to
    // the same string.
    Writer w(out);
    w.begin_object();
    w.member("kind", "line");
    write_cell(w, c);
    w.end_object();
    out.push_back('\n');
  }
  for (const auto& c : cells.words) {
    Writer w(out);
    w.begin_object();
    w.member("kind", "word");
    write_cell(w, c);
    w.end_object();
    out.push_back('\n');
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return read_status(bytes);
}

int run_text(const Args& a) {
  Bytes bytes;
  auto doc = open(a.positional[0], a.password, bytes);
  if (!doc) return 1;
  std::string out;
  for (size_t i = 0; i < doc->pages.size(); ++i) {
    // The form feed goes before every page but the first, so three pages give two of them, and a
    // page without text still keeps its place.
    if (i > 0) out.push_back('\f');
    auto cells = pdf::read_page_text(*doc, i);
    for (const auto& l : cells.lines) {
      out += l.text;
      out.push_back('\n');
    }
    // Output is flushed once it passes 1,048,576 bytes, which keeps memory bounded on long
    // documents. The test runs after a whole page, so the buffer can exceed the limit by one
    // page's text.
    if (out.size() > (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // A file cut short is read as far as it goes, and the exit says it was not whole.
  int status = read_status(bytes);
  // The process ends next: freeing a large object model piece by piece would only cost time
  // (kept reachable, so leak checkers stay quiet).
  [[maybe_unused]] static pdf::PdfDocument* kept = nullptr;
  // release() takes the document from the unique_ptr, so its destructor does not run on return.
  kept = doc.release();
  return status;
}

}  // namespace

// Options may stand anywhere: the first argument that is not a password option is the verb, and
// the rest are positional. If --password is repeated, the last one wins.
int run_pdf(std::span<char*> args) {
  Args a;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view s = args[i];
    if (s == "--password" && i + 1 < args.size()) {
      a.password = args[++i];
    } else if (a.verb.empty()) {
      a.verb = s;
    } else {
      a.positional.emplace_back(s);
    }
  }
  // Ensures that the verbs can read positional[0]; it also catches an empty command line. Those
  // that need a page check for it themselves.
  if (a.positional.empty()) return usage();
  if (a.verb == "info") return run_info(a);
  if (a.verb == "fonts") return run_fonts(a);
  if (a.verb == "words") return run_words(a);
  if (a.verb == "text") return run_text(a);
  return usage();
}

}  // namespace vellith_probe
