// Jupyter notebooks: the cells become one Markdown text for the Markdown reader, so that their
// Markdown reads exactly as a Markdown file would.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/html.h"
#include "vellith/backend/images.h"
#include "vellith/backend/json_doc/json_doc.h"
#include "vellith/backend/markdown/markdown.h"
#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith {

namespace json = base::json;

namespace {

// Leading byte-order marks (any number of them).
std::string_view skip_boms(std::string_view t) {
  while (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  return t;
}

// Accepts a null value and a value that is not an object, giving null for both, so lookups can be
// chained without checks between them, as in metadata, then kernelspec, then language.
const json::Value* member(const json::Value* v, std::string_view key) {
  const json::Object* o = v ? v->if_object() : nullptr;
  return o ? o->find(key) : nullptr;
}

// Null covers a missing key as well as a value of another type; callers treat the two alike.
const std::string* string_member(const json::Value* v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m ? m->if_string() : nullptr;
}

// A string, or the string elements of an array joined; trailing line ends cut.
std::string joined_text(const json::Value* v) {
  std::string out;
  if (!v) return out;
  if (const std::string* s = v->if_string()) {
    out = *s;
  } else if (const json::Array* a = v->if_array()) {
    // Elements that are not strings are skipped. Nothing is put between the pieces, so line ends
    // inside them are what separates the lines.
    for (const json::Value& e : *a)
      if (const std::string* s = e.if_string()) out += *s;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool blank(std::string_view s) { return base::trim_unicode_space(s).empty(); }

// Walks the text one UTF-8 character at a time so that spaces beyond ASCII go too. Bytes that do
// not decode are kept as they are. Used on image payloads, which may be broken over several lines.
std::string without_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    base::utf8::Decoded d = base::utf8::decode(s, i);
    if (!(d.valid && base::is_unicode_space(d.code_point))) out.append(s.substr(i, d.length));
    i += d.length;
  }
  return out;
}

// Turns one output of a code cell into a Markdown block. No value means the output adds nothing:
// its type is absent or not handled here, or its content is blank.
std::optional<std::string> output_block(const json::Value& out) {
  const std::string* type = string_member(&out, "output_type");
  if (!type) return std::nullopt;
  if (*type == "stream") {
    std::string text = joined_text(member(&out, "text"));
    if (blank(text)) return std::nullopt;
    return fenced_code(text, std::nullopt);
  }
  if (*type == "error") {
    auto trimmed = [&](std::string_view key) {
      const std::string* s = string_member(&out, key);
      return s ? std::string(base::trim_unicode_space(*s)) : std::string();
    };
    // With both parts present, ValueError and bad input give "ValueError: bad input"; with one of
    // them blank, the other stands alone without the colon.
    std::string e = trimmed("ename"), v = trimmed("evalue");
    if (e.empty() && v.empty()) return std::nullopt;
    std::string text = !e.empty() && !v.empty() ? fmt::format("{}: {}", e, v) : e.empty() ? v : e;
    return fenced_code(text, std::nullopt);
  }
  if (*type == "display_data" || *type == "execute_result") {
    const json::Value* data = member(&out, "data");
    // The order is a preference: the first type with a payload that is not empty is used, and the
    // rest of the output, its plain text included, is then left out.
    static constexpr std::array<std::string_view, 5> kImages = {"image/png", "image/jpeg", "image/gif", "image/webp",
                                                                "image/bmp"};
    for (std::string_view mime : kImages) {
      const json::Value* v = member(data, mime);
      if (!v) continue;
      std::string payload = without_spaces(joined_text(v));
      if (!payload.empty()) return fmt::format("![output](data:{};base64,{})", mime, payload);
    }
    // Reached when no image type had a payload, so the plain text stands in for the output.
    std::string text = joined_text(member(data, "text/plain"));
    if (blank(text)) return std::nullopt;
    return fenced_code(text, std::nullopt);
  }
  return std::nullopt;
}

// Data URIs of the outputs, within the conversion's image budget; nothing is read from disk,
// since the Markdown text has no folder of its own.
class DataUriResolver final : public ImageResolver {
 public:
  // The budget is made once for each resolver, so all images of one conversion draw on the same
  // allowance.
  DataUriResolver(const ImageLimits& limits, bool enabled) : budget_(make_image_budget(limits)), enabled_(enabled) {}
  std::optional<PictureImage> resolve_image(std::string_view source) override {
    std::string_view ref = base::trim_unicode_space(source);
    // Markdown cells go through this resolver too, so their links to files or web pages get no
    // picture here.
    if (!enabled_ || !ref.starts_with("data:")) return std::nullopt;
    auto pic = decode_data_uri_image(ref);
    // Decoding comes first because the budget is asked about the decoded size, not the longer
    // base64 text.
    if (!pic || !admit_image(*budget_, pic->data.size())) return std::nullopt;
    return pic;
  }

 private:
  std::shared_ptr<ImageBudget> budget_;
  bool enabled_;
};

}  // namespace

// Nothing is parsed here, so malformed JSON can pass this test; ipynb_convert then reports the
// parse error.
bool is_notebook(std::string_view text) {
  std::string_view t = base::trim_unicode_space_start(skip_boms(text));
  return t.starts_with('{') && text.find("\"nbformat\"") != std::string_view::npos &&
         text.find("\"cells\"") != std::string_view::npos;
}

// The fence is longer than the longest run of backticks in the code, so no line of the code can
// close it. A longest run of two gives a fence of three; a run of four gives a fence of five.
std::string fenced_code(std::string_view code, std::optional<std::string_view> language) {
  std::size_t longest = 0, run = 0;
  for (char c : code) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string fence(longest < 3 ? 3 : longest + 1, '`');
  std::string out = fence;
  if (language) out += *language;
  out += '\n';
  out += code;
  out += '\n';
  out += fence;
  return out;
}

std::string cell_source(const json::Value& cell) { return joined_text(member(&cell, "source")); }

std::string notebook_to_markdown(const json::Value& nb, bool include_outputs) {
  const json::Value* meta = member(&nb, "metadata");
  // language_info is consulted when kernelspec holds no language string. If the name found is
  // blank, or there is none, the code cells are marked as python.
  const std::string* lang = string_member(member(meta, "kernelspec"), "language");
  if (!lang) lang = string_member(member(meta, "language_info"), "name");
  std::string language = lang ? std::string(base::trim_unicode_space(*lang)) : std::string();
  if (language.empty()) language = "python";

  std::vector<std::string> blocks;
  const json::Value* cells = member(&nb, "cells");
  const json::Array* list = cells ? cells->if_array() : nullptr;
  if (const std::string* title = string_member(meta, "title")) {
    std::string_view t = base::trim_unicode_space(*title);
    // The title is left out when the first cell is Markdown opening with "#", since the notebook
    // then already begins with its own heading.
    bool heading_first = false;
    if (list && !list->empty()) {
      const std::string* type = string_member(&list->front(), "cell_type");
      heading_first =
          type && *type == "markdown" && base::trim_unicode_space_start(cell_source(list->front())).starts_with('#');
    }
    if (!t.empty() && !heading_first) blocks.push_back(fmt::format("# {}", t));
  }
  if (list) {
    for (const json::Value& cell : *list) {
      const std::string* type = string_member(&cell, "cell_type");
      // Cells with no type, or a type not named below, add nothing.
      if (!type) continue;
      std::string source = cell_source(cell);
      if (*type == "markdown") {
        if (!blank(source)) blocks.push_back(std::move(source));
      } else if (*type == "raw") {
        if (!blank(source)) blocks.push_back(fenced_code(source, std::nullopt));
      } else if (*type == "code") {
        if (!blank(source)) blocks.push_back(fenced_code(source, language));
        // Outputs are read even when the source of the cell is blank, and follow the source when
        // it is not.
        const json::Value* outputs = member(&cell, "outputs");
        if (!include_outputs || !outputs || !outputs->is_array()) continue;
        for (const json::Value& out : outputs->as_array())
          if (auto b = output_block(out)) blocks.push_back(std::move(*b));
      }
    }
  }
  std::string text;
  // The blank line keeps neighbouring blocks from running together in Markdown. With no blocks at
  // all the result is a single line end.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) text += "\n\n";
    text += blocks[i];
  }
  return text + "\n";
}

ReaderOutcome ipynb_convert(const ConvertSource& source, const ConvertOptions& options) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto value = json::parse(skip_boms(decoded->text()));
  if (!value) return std::unexpected(ConvertError::with_context("ipynb", InnerError{value.error().text()}));
  if (!value->is_object())
    return std::unexpected(ConvertError::with_context("ipynb", InnerError{"the notebook is not a JSON object"}));
  NotebookImageLimits nl = notebook_image_limits(options);
  std::string text = notebook_to_markdown(*value, nl.notebook);
  ImageLimits limits = nl.limits;
  // The resolver below is enabled from one image source upwards. Without this step, outputs would
  // be written as data URIs that it then refuses.
  if (nl.notebook && limits.image_sources == 0) limits.image_sources = 1;
  DataUriResolver resolver(limits, limits.image_sources >= 1);
  return markdown_text_document(md::MdOptions{options.keep_source_text}, source.name + ".md", text, resolver);
}

ReaderOutcome route_ipynb(ReaderContext& c) { return ipynb_convert(c.source, c.options); }

// The text is decoded here just for the test; the chosen reader gets the source itself.
ReaderOutcome route_json_vellith(ReaderContext& c) {
  auto decoded = decode_source_for_reader(c.source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (is_notebook(decoded->text())) return ipynb_convert(c.source, c.options);
  return vjson::vellith_json_convert(c.source, c.options);
}

}  // namespace vellith
