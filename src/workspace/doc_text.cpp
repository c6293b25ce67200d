/*
 * Turns PDF bytes and the HTML entries of a zip archive into plain text. PDF lines come from the
 * text layer, with blank lines put in where the layout shows a break; markup goes through expat,
 * or through a plain tag stripper when it is not well-formed, and is then wrapped. The requested
 * shape picks the last step, `normalize_extracted_text` for the index or
 * `normalize_paragraph_text` for blocks. Failures come back as a text for the reader, and the PDF
 * path turns standard exceptions into such a text too.
 */
#include "workspace/doc_text.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-pdf/text_layer.h"
#include "workspace/folder.h"

namespace zelto::workspace {
namespace {

// Only `s` is lowered, so the suffix must be given in lower case: ".XHTML" matches ".xhtml".
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The parser made in `html_to_text` reports a namespaced element as URI, \x01, local name. Cutting
// after the last \x01, and then after a colon, leaves the bare name such as "p".
std::string_view local_name(const XML_Char* name) {
  std::string_view n(name);
  if (auto sep = n.rfind('\x01'); sep != std::string_view::npos) n.remove_prefix(sep + 1);
  if (auto colon = n.rfind(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
  return n;
}

// The comparison is exact. `strip_tags` lowers names first, while the expat callbacks pass them as
// written.
bool is_block(std::string_view n) {
  static constexpr std::string_view kBlocks[] = {"p",  "div", "br",         "li",      "ul",      "ol",     "h1",
                                                 "h2", "h3",  "h4",         "h5",      "h6",      "tr",     "table",
                                                 "hr", "pre", "blockquote", "section", "article", "header", "footer",
                                                 "dd", "dt",  "figcaption", "body"};
  for (auto b : kBlocks)
    if (n == b) return true;
  return false;
}

bool is_hidden(std::string_view n) { return n == "script" || n == "style" || n == "head" || n == "title"; }

// State shared by the expat callbacks through the user data pointer. `hidden` is a depth, not a
// flag: a title inside a head raises it to 2, and text is taken again only when the head has
// closed too. `refused` tells an entity declaration apart from markup that merely fails to parse.
struct HtmlText {
  XML_Parser parser = nullptr;
  std::string out;
  int hidden = 0;
  bool refused = false;
  // Adds nothing at the very start or after a line break, so neighbouring block tags do not pile
  // up empty lines.
  void newline() {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
  }
  // Leaves exactly one blank line behind text: "a" and "a\n" both become "a\n\n", and a further
  // call changes nothing.
  void paragraph_end() {
    newline();
    if (out.size() >= 2 && out[out.size() - 2] != '\n') out.push_back('\n');
  }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto* h = static_cast<HtmlText*>(data);
  auto n = local_name(name);
  if (is_hidden(n)) ++h->hidden;
  // Text standing before a block element ends its line here, even if its own element is still
  // open.
  if (is_block(n)) h->newline();
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* h = static_cast<HtmlText*>(data);
  auto n = local_name(name);
  if (is_hidden(n) && h->hidden > 0) --h->hidden;
  if (n == "br")
    h->newline();
  else if (is_block(n))
    h->paragraph_end();
}

// Expat may deliver one run of text in several pieces, and `s` has no terminating NUL, so each
// piece is appended by its length.
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* h = static_cast<HtmlText*>(data);
  if (h->hidden == 0) h->out.append(s, static_cast<std::size_t>(len));
}

// An entity declaration could expand without bound: the chapter is refused.
void XMLCALL on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                            const XML_Char*, const XML_Char*) {
  auto* h = static_cast<HtmlText*>(data);
  h->refused = true;
  // XML_FALSE makes the stop final: `XML_Parse` returns an error, and `refused` then keeps
  // `html_to_text` from trying the tag stripper.
  XML_StopParser(h->parser, XML_FALSE);
}

// Markup that is no well-formed XML (plain HTML chapters): tags dropped, scripts and styles left
// out, the common character references read.
std::string strip_tags(std::string_view m) {
  std::string out;
  std::size_t i = 0;
  while (i < m.size()) {
    char c = m[i];
    if (c == '<') {
      auto close = m.find('>', i);
      // A '<' with no '>' after it ends the scan, and the rest of the input is dropped.
      if (close == std::string_view::npos) break;
      std::string_view tag = m.substr(i + 1, close - i - 1);
      std::string name;
      // Leading slashes are skipped and the name stops at white space or a slash, so "/P" gives
      // "p" and "br/" gives "br".
      for (char t : tag) {
        if (t == '/' && name.empty()) continue;
        if (t == ' ' || t == '/' || t == '\t' || t == '\n') break;
        name.push_back(static_cast<char>(t >= 'A' && t <= 'Z' ? t - 'A' + 'a' : t));
      }
      if ((name == "script" || name == "style") && !tag.starts_with("/")) {
        // Jumps to the end tag itself rather than past it, so the next round handles it like an
        // ordinary tag. Without an end tag the rest is left out.
        auto end = m.find("</" + name, close);
        i = end == std::string_view::npos ? m.size() : end;
        continue;
      }
      // Either tag of a block ends the current line, and the closing one adds a blank line:
      // "<p>a</p>" gives "a\n\n".
      if (is_block(name) && !out.empty() && out.back() != '\n') out.push_back('\n');
      if (is_block(name) && name != "br" && tag.starts_with("/")) out.push_back('\n');
      i = close + 1;
    } else if (c == '&') {
      auto semi = m.find(';', i);
      // Without a semicolon the reference is empty and matches nothing, so the '&' is kept as
      // text.
      std::string_view ref = semi == std::string_view::npos ? std::string_view() : m.substr(i + 1, semi - i - 1);
      static constexpr std::pair<std::string_view, std::string_view> kRefs[] = {
          {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
      bool done = false;
      for (auto [k, v] : kRefs)
        if (ref == k) {
          out += v;
          i = semi + 1;
          done = true;
          break;
        }
      // "&#65;" and "&#x41;" both give "A". The length limit leaves at most eight decimal or seven
      // hexadecimal digits, which cannot overflow 32 bits.
      if (!done && ref.size() > 1 && ref.size() < 10 && ref[0] == '#') {
        char32_t cp = 0;
        bool hex = ref[1] == 'x' || ref[1] == 'X';
        bool ok = true;
        for (std::size_t k = hex ? 2 : 1; k < ref.size() && ok; ++k) {
          int d = hex ? base::hex_value(ref[k]) : (ref[k] >= '0' && ref[k] <= '9' ? ref[k] - '0' : -1);
          ok = d >= 0;
          cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
        }
        // Zero, surrogates and values above U+10FFFF are not characters that can be encoded.
        // "&#x;" has no digits, leaves `cp` at 0 and is turned away here as well.
        if (ok && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
          base::utf8::append(out, cp);
          i = semi + 1;
          done = true;
        }
      }
      // An unread reference stays as it was typed: the '&' goes out now and the characters after
      // it follow as plain text.
      if (!done) {
        out.push_back('&');
        ++i;
      }
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// Greedy wrapping of each line at `columns` code points, at white space.
std::string wrap(std::string_view text, std::size_t columns) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::size_t width = 0;
    std::size_t start = 0;
    while (start < line.size()) {
      while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
      std::size_t stop = start;
      while (stop < line.size() && line[stop] != ' ' && line[stop] != '\t') ++stop;
      if (stop == start) break;
      std::string_view word = line.substr(start, stop - start);
      // Counted in code points, so a three-byte character takes one column.
      std::size_t w = base::utf8::count_code_points(word);
      // At 10 columns "hello world" breaks, as 5 + 1 + 5 is 11, while "hello you" fits with 9. A
      // word longer than the limit gets a line of its own and is never cut.
      if (width > 0 && width + 1 + w > columns) {
        out.push_back('\n');
        width = 0;
      } else if (width > 0) {
        out.push_back(' ');
        ++width;
      }
      out += word;
      width += w;
      start = stop;
    }
    out.push_back('\n');
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

// Maps libzip codes to fixed messages and falls back to libzip's own text. The result is a copy,
// so callers can release the error afterwards.
std::string zip_reason(zip_error_t* e) {
  int code = zip_error_code_zip(e);
  switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "unsupported Zip archive: Password required to decrypt file";
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP: return "unsupported Zip archive: Compression method not supported";
    case ZIP_ER_MULTIDISK: return "unsupported Zip archive: Support for multi-disk files is not implemented";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_EOF: return "i/o error";
    case ZIP_ER_INCONS: return "invalid Zip archive: Invalid local file header";
    default: return std::string("invalid Zip archive: ") + zip_error_strerror(e);
  }
}

}  // namespace

std::string html_to_text(std::string_view markup, std::size_t columns) {
  HtmlText h;
  XML_Parser p = XML_ParserCreateNS("UTF-8", '\x01');
  h.parser = p;
  XML_SetUserData(p, &h);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetEntityDeclHandler(p, on_entity_decl);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  bool ok = XML_Parse(p, markup.data(), static_cast<int>(markup.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  std::string text;
  // Checked before the parse result, because a refused chapter also counts as a failed parse. For
  // other failures the text collected so far is dropped and `strip_tags` starts over from the
  // whole markup.
  if (h.refused)
    return {};
  else if (ok)
    text = std::move(h.out);
  else
    text = strip_tags(markup);
  std::string out = wrap(text, columns);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A blank line is only remembered and then written in front of the next text, so "\na\n\n\nb\n"
// becomes "a\n\nb" with nothing at either end.
std::string normalize_paragraph_text(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    std::string line(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    // Done before trimming, so that a line of nothing but NULs counts as blank.
    std::replace(line.begin(), line.end(), '\0', ' ');
    auto t = base::trim_unicode_space(line);
    if (t.empty()) {
      pending_blank = !out.empty();
    } else {
      if (!out.empty()) out += pending_blank ? "\n\n" : "\n";
      out.append(t);
      pending_blank = false;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

std::expected<std::string, std::string> extract_pdf_text(const std::string& bytes, TextShape shape) {
  namespace pdf = vellith::pdf;
  try {
    auto doc = pdf::open_pdf_document(bytes, std::nullopt);
    if (!doc) {
      // The first call does not say why it failed; loading the bytes again gives the error that
      // tells an encrypted file from an unreadable one.
      auto r = pdf::load_pdf_bytes(bytes, std::nullopt);
      return std::unexpected(std::string("PDF error: ") +
                             (r.error == pdf::LoadError::Encrypted ? "the file is encrypted" : "not a readable PDF"));
    }
    std::string text;
    for (std::size_t i = 0; i < doc->pages.size(); ++i) {
      auto page = pdf::read_page_text(*doc, i);
      // Starts anew on each page, since positions on different pages cannot be compared. The line
      // break added after the page ends the paragraph instead.
      const pdf::TextCell* prev = nullptr;
      for (const auto& line : page.lines) {
        if (prev) {
          // The height is at least 1, so a line of no height does not turn every small gap into a
          // break. After a line from 100 to 112, one starting at 126 leaves a gap of 14, more than
          // 12, and opens a paragraph; one starting at 116 does not.
          float height = std::max(prev->bottom - prev->top, 1.0f);
          float gap = line.top - prev->bottom;
          // A gap taller than the line above, or a line that starts above it (a new column),
          // ends the paragraph.
          if (gap > height || line.bottom < prev->top) text.push_back('\n');
        }
        text += line.text;
        text.push_back('\n');
        prev = &line;
      }
      text.push_back('\n');
    }
    return shape == TextShape::Index ? normalize_extracted_text(text) : normalize_paragraph_text(text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("PDF error: ") + e.what());
  }
}

std::expected<std::string, std::string> extract_epub_text(std::string_view bytes, TextShape shape) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller: libzip reads from `bytes` directly, so they must stay
  // in place until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    std::string r = zip_reason(&err);
    zip_error_fini(&err);
    return std::unexpected(r);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) {
    std::string r = zip_reason(&err);
    // A failed open does not take over the source, so it is freed here. After a successful open it
    // belongs to the archive.
    zip_source_free(src);
    zip_error_fini(&err);
    return std::unexpected(r);
  }
  zip_error_fini(&err);
  // `zip_discard` closes without writing and runs on each return below. An `entry` is declared
  // inside the loop and so closes before the archive does.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(za, zip_discard);
  std::vector<std::string> chapters;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    // Entries are opened before their names are looked at, so an image that cannot be opened fails
    // the book just like a chapter.
    if (!f) return std::unexpected(zip_reason(zip_get_error(za)));
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(f, zip_fclose);
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string_view nm = name ? name : "";
    if (!ends_with_ci(nm, ".xhtml") && !ends_with_ci(nm, ".html") && !ends_with_ci(nm, ".htm")) continue;
    std::string data;
    bool read_ok = true;
    char buf[65536];
    while (true) {
      zip_int64_t got = zip_fread(f, buf, sizeof buf);
      if (got < 0) {
        read_ok = false;
        break;
      }
      if (got == 0) break;
      data.append(buf, static_cast<std::size_t>(got));
    }
    // A read error or invalid UTF-8 costs just this entry; the parser is told to expect UTF-8.
    if (!read_ok || !base::utf8::is_valid(data)) continue;
    std::string markup_text = html_to_text(data, 96);
    std::string text =
        shape == TextShape::Index ? normalize_extracted_text(markup_text) : normalize_paragraph_text(markup_text);
    if (!text.empty()) chapters.push_back(std::move(text));
  }
  std::string out;
  for (const auto& c : chapters) {
    if (!out.empty()) out += "\n\n";
    out += c;
  }
  // Tested with the index normaliser in both shapes, but the text returned is the joined one.
  if (normalize_extracted_text(out).empty())
    return std::unexpected(std::string("EPUB contains no readable HTML chapters"));
  return out;
}

}  // namespace zelto::workspace
