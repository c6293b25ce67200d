// The Box Note entry and its inline reading: runs with marks and links, plain text, the
// recognition test and the pass through the document JSON.
#include "vellith/backend/boxnote/boxnote.h"

#include <filesystem>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/json.h"
#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith::boxnote {

namespace {

using vjson::member;
using vjson::string_member;

// Recognises a Box Note, reads its inline content and converts the whole note into a document.
// boxnote_convert decodes the source, parses the JSON, lets boxnote_walk_blocks fill an ItemTree
// from the "doc" node, and passes a document built around that tree through its JSON form. The
// walk calls back into the inline readers here: boxnote_inline_runs where formatting and links
// matter, boxnote_plain_text where only characters do. Byte order marks are skipped before both
// recognition and parsing.
std::string_view skip_boms(std::string_view t) {
  while (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  return t;
}

// A text node whose value is null, false, zero or empty is dropped, while other values that are
// not strings are kept as their JSON text.
bool empty_value(const Value& v) {
  switch (v.kind()) {
    case base::json::Kind::Null: return true;
    case base::json::Kind::Bool: return !v.as_bool();
    case base::json::Kind::Int:
    case base::json::Kind::UInt:
    case base::json::Kind::Float: return v.to_f64().value_or(0) == 0;
    case base::json::Kind::String: return v.as_string().empty();
    case base::json::Kind::Array: return v.as_array().empty();
    case base::json::Kind::Object: return v.as_object().empty();
  }
  return true;
}

bool scheme_char(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Decodes whole code points, because a multi-byte space cannot be found by looking at single
// bytes. Invalid sequences are stepped over and do not count as spaces.
bool has_unicode_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    base::utf8::Decoded d = base::utf8::decode(s, i);
    if (d.valid && base::is_unicode_space(d.code_point)) return true;
    i += d.length;
  }
  return false;
}

}  // namespace

// Returns nullopt for relative links, for schemes other than http, https and mailto, and for
// malformed hosts; the run then keeps its text without a link. Scheme and host are lowered, while
// user part, path and query keep their case.
std::optional<std::string> normalize_link(std::string_view href) {
  std::size_t colon = href.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  // Everything before the colon must be a scheme, so a relative path such as "a/b:c" is refused at
  // its slash.
  for (std::size_t i = 0; i < colon; ++i)
    if (!scheme_char(href[i], i == 0)) return std::nullopt;
  std::string scheme = lower_ascii(href.substr(0, colon));
  std::string_view rest = href.substr(colon + 1);
  if (scheme == "mailto") {
    if (rest.empty()) return std::nullopt;
    return "mailto:" + std::string(rest);
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (has_unicode_space(authority)) return std::nullopt;
  // The last "@" splits user from host, so an earlier one stays in the user part.
  std::size_t at = authority.rfind('@');
  std::string_view user = at == std::string_view::npos ? std::string_view() : authority.substr(0, at);
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // Square brackets enclose an IPv6 host, whose colons are not port separators. One bracket
  // without the other is refused; without a leading bracket, the part before the first colon must
  // not be empty, so ":80" fails.
  bool open = host.find('[') != std::string_view::npos, close = host.find(']') != std::string_view::npos;
  if (open != close) return std::nullopt;
  if (host.starts_with('[')) {
    if (!close) return std::nullopt;
  } else if (host.substr(0, host.find(':')).empty()) {
    return std::nullopt;
  }
  std::string out = scheme + "://";
  if (at != std::string_view::npos) out += std::string(user) + "@";
  out += lower_ascii(host);
  // Puts in the slash when the authority is followed by nothing, a query or a fragment: host
  // "HOST" with the rest "?q" ends as "host/?q".
  out += path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  return out;
}

// Strings are returned without quotes; other values are written as JSON, so the number 5 gives
// "5".
std::string json_value_text(const Value& v) {
  if (const std::string* s = v.if_string()) return *s;
  return base::json::write(v);
}

// Reads one level only: nodes other than text and hard_break are skipped with what they contain.
// Runs are never empty, so an empty result means there is nothing to show.
std::vector<InlineRun> boxnote_inline_runs(const Value* nodes) {
  std::vector<InlineRun> runs;
  const base::json::Array* arr = nodes ? nodes->if_array() : nullptr;
  if (!arr) return runs;
  for (const Value& n : *arr) {
    const std::string* type = string_member(&n, "type");
    if (!type) continue;
    if (*type == "hard_break") {
      // A break is a space here but a newline in boxnote_plain_text, which keeps the line
      // structure of code blocks.
      runs.push_back(InlineRun{" ", std::nullopt, {}});
      continue;
    }
    if (*type != "text") continue;
    const Value* text = member(&n, "text");
    if (!text || empty_value(*text)) continue;
    InlineRun run;
    run.text = json_value_text(*text);
    if (run.text.empty()) continue;
    const Value* marks = member(&n, "marks");
    if (const base::json::Array* m = marks ? marks->if_array() : nullptr)
      for (const Value& mark : *m) {
        const std::string* mt = string_member(&mark, "type");
        if (!mt) continue;
        if (*mt == "strong") run.formatting.bold = true;
        if (*mt == "em") run.formatting.italic = true;
        if (*mt == "underline") run.formatting.underline = true;
        if (*mt == "strikethrough") run.formatting.strikethrough = true;
        if (*mt == "link") {
          const std::string* href = string_member(member(&mark, "attrs"), "href");
          // The last link mark with a non-empty href decides, even when normalize_link refuses it
          // and so clears an earlier link.
          if (href && !href->empty()) run.hyperlink = normalize_link(*href);
        }
      }
    runs.push_back(std::move(run));
  }
  return runs;
}

// Unlike boxnote_inline_runs, this descends into other nodes and joins their text without
// separators. Content nested 100 levels deep is left out.
std::string boxnote_plain_text(const Value* nodes, unsigned depth) {
  std::string out;
  const base::json::Array* arr = nodes ? nodes->if_array() : nullptr;
  if (!arr || depth >= 100) return out;
  for (const Value& n : *arr) {
    const std::string* type = string_member(&n, "type");
    if (type && *type == "hard_break") {
      out += '\n';
    } else if (type && *type == "text") {
      if (const Value* t = member(&n, "text")) out += json_value_text(*t);
    } else {
      out += boxnote_plain_text(member(&n, "content"), depth + 1);
    }
  }
  return out;
}

// Only a paragraph can be empty. An image or a list counts as content even without text, which
// makes read_table treat the cell as rich.
bool is_nonempty_block(const Value& node) {
  const std::string* type = string_member(&node, "type");
  if (type && *type == "paragraph") return !boxnote_inline_runs(member(&node, "content")).empty();
  return true;
}

std::string concat_run_texts(const std::vector<InlineRun>& runs) {
  std::string out;
  for (const InlineRun& r : runs) out += r.text;
  return out;
}

// The cheap tests come first, so the full parse runs only on valid UTF-8 that starts with "{" and
// mentions "doc" in quotes. The final check wants an object under "doc" whose own type is "doc".
bool is_boxnote(std::string_view bytes) {
  std::string_view t = skip_boms(bytes);
  if (!base::utf8::is_valid(t) || !t.starts_with('{')) return false;
  if (t.find("\"doc\"") == std::string_view::npos) return false;
  auto v = base::json::parse(t);
  if (!v) return false;
  const std::string* type = string_member(member(&*v, "doc"), "type");
  return type && *type == "doc";
}

ReaderOutcome boxnote_convert(const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // `text` is a view into `decoded`, which must stay alive until parsing is done.
  std::string_view text = skip_boms(decoded->text());
  auto fail = [](std::string message) { return std::unexpected(ConvertError::message("boxnote: " + message)); };
  if (base::trim_unicode_space(text).empty()) return fail("empty Box Note");
  // Blocks nest two JSON levels each; the walk itself stops at 100 blocks.
  base::json::ParseOptions options;
  options.max_depth = 512;
  auto value = base::json::parse(text, options);
  if (!value) return std::unexpected(ConvertError::with_context("boxnote", InnerError{value.error().text()}));
  if (!value->is_object()) return fail("a Box Note is a JSON object");
  const Value* doc = member(&*value, "doc");
  if (!doc || !doc->is_object()) {
    // An "atext" member without a usable "doc" marks the older format, which gets its own message.
    if (member(&*value, "atext"))
      return fail(
          "legacy Box Notes (the pre-August-2022 atext/pool format) are not supported yet; only the current Box "
          "Note format can be converted");
    return fail("no 'doc' node found");
  }
  ItemTree tree;
  // Runs keep the note's own spaces; the writer must not add more between them.
  tree.inline_spacing_done = true;
  // One budget serves the whole note, so its tables are charged against it together.
  WalkContext context{tree, table_cell_budget(), std::nullopt};
  boxnote_walk_blocks(context, member(doc, "content"), std::nullopt, 0);
  // A refused table fails the whole conversion, rather than returning a document that silently
  // lacks it.
  if (context.refused)
    return std::unexpected(ConvertError::with_context("boxnote", InnerError{limit_exceeded_text(*context.refused)}));
  // "plan.boxnote" gives the name "plan"; a source without a stem is called "file".
  std::string name = std::filesystem::path(source.name).stem().string();
  if (name.empty()) name = "file";
  VellithDocument built = new_document(name);
  // Copied, not moved, because the tree is needed again after the round trip.
  built.tree = tree;
  auto stored = base::json::parse(document_to_json(built));
  if (!stored) return std::unexpected(ConvertError::with_context("boxnote", InnerError{stored.error().text()}));
  auto read = vjson::document_from_json(std::move(*stored), name, nullptr);
  if (!read) return read;
  // The walked tree replaces the one read back from JSON, so the items are exactly those the walk
  // made, and the rest of the document comes from the JSON reader.
  read->tree = std::move(tree);
  return read;
}

}  // namespace vellith::boxnote

namespace vellith {
ReaderOutcome route_boxnote(ReaderContext& c) { return boxnote::boxnote_convert(c.source); }
}  // namespace vellith
