/*
 * Decides whether a Markdown text opens with a front-matter block, and turns that block into
 * document metadata. Splitting comes first: the delimiter lines are found and a line-by-line check
 * must accept what lies between them, so ordinary text after a leading rule is left alone. The
 * accepted block is cut into indented lines, which a recursive descent parser turns into a tree of
 * shared nodes, its methods moving one common line position forward. The metadata step then maps
 * the top-level keys, in source order, onto fields. Lines and split results are views into the
 * caller's text; the tree and metadata own their strings.
 */
#include "vellith/backend/markdown/front_matter.h"

#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/regex.h"
#include "base/unicode_space.h"

namespace vellith::md {

namespace {

std::string_view trim(std::string_view s) { return base::trim_unicode_space(s); }

// Strips only the end of the line, so an indented "---" doesn't count as a delimiter.
std::string_view strip_delimiter_line(std::string_view l) {
  while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) {
    // Carriage returns, then spaces and tabs, in any mix at the end.
    l.remove_suffix(1);
  }
  return l;
}

// An empty line counts too, since the search then finds nothing.
bool spaces_only(std::string_view l) { return l.find_first_not_of(" \t") == std::string_view::npos; }

const base::Regex& key_line() {
  static const base::Regex r =
      base::Regex::builtin(R"(^(?:"[^"]*"|'[^']*'|[^\s#\-?:,\[\]{}!&*|>%@`'"][^#]*?|-[^\s#][^#]*?)[ \t]*:(?:[ \t]|$))");
  return r;
}

struct Yaml;
using YamlPtr = std::shared_ptr<Yaml>;
// `kind` tells which member holds the value: `text`, `items` or `entries`. Entries are a vector,
// not a map, so source order and duplicate keys survive for the code that reads them.
struct Yaml {
  enum Kind { scalar, list, mapping } kind = scalar;
  std::string text;
  std::vector<YamlPtr> items;
  std::vector<std::pair<std::string, YamlPtr>> entries;
};

YamlPtr make_scalar(std::string t) {
  auto y = std::make_shared<Yaml>();
  y->text = std::move(t);
  return y;
}

struct Line {
  std::size_t indent;
  std::string_view text;  // after the indent
};

// Tabs aren't counted, so a tab ends the indent and stays in the line's text.
std::size_t leading_spaces(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}

// The dash needs a space or the line end after it; "-x" and "---" are not list items.
bool is_list_line(std::string_view t) { return t == "-" || t.starts_with("- "); }

// Removes quotes only when both ends carry the same kind; other text is just trimmed. In double
// quotes, \n and \t become control characters and any other escaped character stands for itself.
std::string unquote(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    std::string_view in = s.substr(1, s.size() - 2);
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '\\') {
        if (i + 1 >= in.size()) break;  // a backslash before the closing quote is dropped
        char n = in[++i];
        out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
      } else {
        out += in[i];
      }
    }
    return out;
  }
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
    std::string out;
    std::string_view in = s.substr(1, s.size() - 2);
    for (std::size_t i = 0; i < in.size(); ++i) {
      out += in[i];
      // A doubled quote stands for one: 'it''s' gives it's.
      if (in[i] == '\'' && i + 1 < in.size() && in[i + 1] == '\'') ++i;
    }
    return out;
  }
  return std::string(s);
}

// Cuts a comment at a "#" outside quotes that starts the text or follows a space or tab, so "C#
// notes # draft" gives "C# notes".
std::string_view strip_comment(std::string_view s) {
  char q = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (q) {
      if (c == q) q = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      q = c;
      continue;
    }
    if (c == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t'))
      return base::trim_unicode_space_end(s.substr(0, i));
  }
  return trim(s);
}

// Text in square brackets becomes a list of scalars; anything else, a "{...}" value included,
// becomes one scalar.
YamlPtr parse_scalar(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    auto y = std::make_shared<Yaml>();
    y->kind = Yaml::list;
    std::string_view in = s.substr(1, s.size() - 2);
    char q = 0;
    std::size_t a = 0;
    // Takes the text from `a` up to `b`. Empty pieces are dropped, so "[a, , b]" gives two items
    // and "[]" none.
    auto piece = [&](std::size_t b) {
      std::string t = unquote(trim(in.substr(a, b - a)));
      if (!t.empty()) y->items.push_back(make_scalar(std::move(t)));
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
      char c = in[i];
      // Commas inside quotes don't split: ["a, b", c] gives two items.
      if (q) {
        if (c == q) q = 0;
      } else if (c == '"' || c == '\'') {
        q = c;
      } else if (c == ',') {
        piece(i);
        a = i + 1;
      }
    }
    piece(in.size());
    return y;
  }
  return make_scalar(unquote(s));
}

struct KeySplit {
  std::string key;
  std::string_view rest;
};

std::optional<KeySplit> split_key(std::string_view t) {
  if (!t.empty() && (t[0] == '"' || t[0] == '\'')) {
    std::size_t close = t.find(t[0], 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::size_t k = close + 1;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
    if (k >= t.size() || t[k] != ':') return std::nullopt;
    return KeySplit{std::string(trim(t.substr(1, close - 1))), trim(t.substr(k + 1))};
  }
  std::size_t c = t.find(": ");
  if (c != std::string_view::npos) return KeySplit{std::string(trim(t.substr(0, c))), trim(t.substr(c + 2))};
  if (t.ends_with(":")) return KeySplit{std::string(trim(t.substr(0, t.size() - 1))), {}};
  return std::nullopt;
}

struct Parser {
  std::vector<Line> lines;
  std::size_t pos = 0;

  // Reads the entries at exactly this indent and stops at a list item or at a line with another
  // indent, leaving that line for the caller.
  std::vector<std::pair<std::string, YamlPtr>> mapping(std::size_t indent) {
    std::vector<std::pair<std::string, YamlPtr>> out;
    while (pos < lines.size()) {
      const Line& l = lines[pos];
      if (l.indent != indent || is_list_line(l.text)) break;
      auto k = split_key(l.text);
      // Moved on before the value is read, because value() expects to stand on the line after the
      // key; it also guarantees progress when the line has no key and is skipped.
      ++pos;
      if (!k) continue;
      out.emplace_back(std::move(k->key), value(k->rest, indent));
    }
    return out;
  }

  // Reads what follows a key at column `indent`: the rest of its own line if there is one,
  // otherwise the nested lines below. With neither, the result is an empty scalar, which later
  // counts as no value.
  YamlPtr value(std::string_view rest, std::size_t indent) {
    rest = strip_comment(rest);
    // A block scalar takes every deeper line, joined by newlines for "|" and by spaces for ">".
    // The rest of the header, as in "|-", has no effect, and each line loses its own extra indent.
    if (!rest.empty() && (rest[0] == '|' || rest[0] == '>')) {
      std::string joined;
      bool first = true;
      while (pos < lines.size() && lines[pos].indent > indent) {
        if (!first) joined += rest[0] == '|' ? '\n' : ' ';
        joined += trim(lines[pos].text);
        first = false;
        ++pos;
      }
      return make_scalar(std::move(joined));
    }
    if (!rest.empty()) return parse_scalar(rest);
    if (pos < lines.size()) {
      const Line& n = lines[pos];
      // A list may sit at the key's own column: "tags:" followed by "- a" at indent 0 is read as
      // its list. A nested mapping must be deeper, or the next sibling key would be swallowed.
      if (is_list_line(n.text) && n.indent >= indent) return block_list(n.indent);
      if (n.indent > indent) {
        auto y = std::make_shared<Yaml>();
        y->kind = Yaml::mapping;
        y->entries = mapping(n.indent);
        return y;
      }
    }
    return make_scalar("");
  }

  YamlPtr block_list(std::size_t indent) {
    auto y = std::make_shared<Yaml>();
    y->kind = Yaml::list;
    while (pos < lines.size() && lines[pos].indent == indent && is_list_line(lines[pos].text)) {
      std::string_view after = lines[pos].text.substr(1);
      std::size_t ws = 0;
      while (ws < after.size() && (after[ws] == ' ' || after[ws] == '\t')) ++ws;
      std::string_view item = after.substr(ws);
      // The column where the item's text starts, which is the indent its further keys must have.
      // For "- name: Ann" at indent 0 it is 0 + 1 + 1 = 2, so a following "  email: x" joins the
      // same mapping.
      std::size_t column = indent + 1 + ws;
      ++pos;
      auto k = split_key(item);
      // Items that open with a bracket or quote stay scalars even when they contain a colon and a
      // space.
      if (k && !item.empty() && item[0] != '[' && item[0] != '{' && item[0] != '"' && item[0] != '\'') {
        auto m = std::make_shared<Yaml>();
        m->kind = Yaml::mapping;
        m->entries.emplace_back(std::move(k->key), value(k->rest, column));
        for (auto& e : mapping(column)) m->entries.push_back(std::move(e));
        y->items.push_back(std::move(m));
      } else {
        y->items.push_back(parse_scalar(strip_comment(item)));
      }
    }
    return y;
  }
};

std::optional<std::string> value_text(const Yaml& v);

// The first "name" key, in any letter case, decides; if its value is empty, no later one is tried.
std::optional<std::string> name_entry(const Yaml& v) {
  for (const auto& [k, val] : v.entries)
    if (base::ascii_lower(k) == "name") return value_text(*val);
  return std::nullopt;
}

// Reduces a node to one string for single-valued fields: a scalar's text, the first list item that
// yields text, or a mapping's name. Empty text gives nullopt.
std::optional<std::string> value_text(const Yaml& v) {
  switch (v.kind) {
    case Yaml::scalar:
      if (!v.text.empty()) return v.text;
      return std::nullopt;
    case Yaml::list:
      for (const auto& i : v.items)
        if (auto t = value_text(*i)) return t;
      return std::nullopt;
    case Yaml::mapping: return name_entry(v);
  }
  return std::nullopt;
}

// Unlike value_text, a list nested inside a list yields nothing here.
std::optional<std::string> item_text(const Yaml& v) {
  if (v.kind == Yaml::scalar) return v.text.empty() ? std::nullopt : std::optional<std::string>(v.text);
  if (v.kind == Yaml::list) return std::nullopt;
  return name_entry(v);
}

std::vector<std::string> item_list(const Yaml& v) {
  std::vector<std::string> out;
  for (const auto& i : v.items)
    if (auto t = item_text(*i)) out.push_back(std::move(*t));
  return out;
}

// Checks the shape of the block without building a tree. The first line that is neither blank nor
// a comment must open with a key or "{" and sets the base indent. Later lines at that indent must
// be keys or list items, unless a quote or bracket is still open; none may be indented less.
// Brackets and quotes must be closed by the end.
bool valid_block(std::string_view block) {
  int count = 0, depth = 0;
  char quote = 0;
  std::size_t base_indent = 0;
  bool seen = false;
  std::size_t a = 0;
  while (a <= block.size()) {
    std::size_t nl = block.find('\n', a);
    std::string_view line = block.substr(a, nl == std::string_view::npos ? std::string_view::npos : nl - a);
    // One past the end marks the last line as done, since `a` equal to the size still means an
    // empty line to read.
    a = nl == std::string_view::npos ? block.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;
    std::size_t indent = leading_spaces(line);
    // The index is in range: the test above has shown that the line holds something other than
    // spaces.
    if (line[indent] == '#') continue;
    if (line[0] == '\t') return false;
    std::string_view rest = line.substr(indent);
    if (!seen) {
      if (rest.starts_with("{")) {
        count += 2;
      } else {
        if (!key_line().search(rest)) return false;
        count += 1;
      }
      base_indent = indent;
      seen = true;
    } else if (indent == base_indent && depth == 0 && !quote) {
      if (key_line().search(rest))
        ++count;
      else if (!is_list_line(rest))
        return false;
    } else if (indent < base_indent) {
      return false;
    }
    char prev = ' ';
    for (char c : rest) {
      if (quote) {
        if (c == quote) quote = 0;
      } else if ((c == '"' || c == '\'') && (prev == ' ' || prev == ',' || prev == ':' || prev == '[' || prev == '{')) {
        quote = c;
      } else if (c == '#' && (prev == ' ' || prev == '\t')) {
        break;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth < 0) return false;
      }
      prev = c;
    }
  }
  return count > 0 && depth == 0 && !quote;
}

}  // namespace

std::optional<FrontMatterSplit> split_yaml_front_matter(std::string_view text) {
  std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos || strip_delimiter_line(text.substr(0, nl)) != "---") return std::nullopt;
  std::size_t body = nl + 1;
  std::size_t nl2 = text.find('\n', body);
  std::string_view second = text.substr(body, nl2 == std::string_view::npos ? std::string_view::npos : nl2 - body);
  if (!second.empty() && second.back() == '\r') second.remove_suffix(1);
  // A blank line after the opening "---" means the dashes are a thematic break, not front matter.
  if (spaces_only(second)) return std::nullopt;
  std::size_t a = body;
  while (a < text.size()) {
    std::size_t e = text.find('\n', a);
    std::string_view line = text.substr(a, e == std::string_view::npos ? std::string_view::npos : e - a);
    std::string_view s = strip_delimiter_line(line);
    if (s == "---" || s == "...") {
      FrontMatterSplit out{text.substr(body, a - body),
                           e == std::string_view::npos ? std::string_view{} : text.substr(e + 1)};
      // The first closing line settles it: if the block before it isn't valid, no later delimiter
      // is tried. An empty block fails here too, having no key.
      if (!valid_block(out.block)) return std::nullopt;
      return out;
    }
    if (e == std::string_view::npos) break;
    a = e + 1;
  }
  return std::nullopt;
}

DocumentMetadata markdown_front_matter(std::string_view text) {
  DocumentMetadata meta;
  auto split = split_yaml_front_matter(text);
  if (!split) return meta;
  Parser p;
  std::string_view block = split->block;
  std::size_t a = 0;
  while (a <= block.size()) {
    std::size_t nl = block.find('\n', a);
    std::string_view line = block.substr(a, nl == std::string_view::npos ? std::string_view::npos : nl - a);
    a = nl == std::string_view::npos ? block.size() + 1 : nl + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = trim(line);
    // Blank and comment lines never reach the parser, so they can't end a mapping or list; block
    // scalars lose them as well.
    if (t.empty() || t[0] == '#') continue;
    std::size_t ind = leading_spaces(line);
    p.lines.push_back({ind, line.substr(ind)});
  }
  auto entries = p.mapping(0);
  // Assigns even when there is no text, so the last of several keys for one field wins, and an
  // empty one clears it.
  auto set = [](std::optional<std::string>& field, const Yaml& v) { field = value_text(v); };
  for (const auto& [raw_key, v] : entries) {
    std::string key = base::ascii_lower(raw_key);
    if (key == "title")
      set(meta.title, *v);
    else if (key == "subject")
      set(meta.subject, *v);
    else if (key == "description" || key == "abstract") {
      // Here the first key with text wins, whether "description" or "abstract".
      if (!meta.description) meta.description = value_text(*v);
    } else if (key == "language" || key == "lang")
      set(meta.language, *v);
    else if (key == "publisher")
      set(meta.publisher, *v);
    else if (key == "identifier")
      set(meta.identifier, *v);
    else if (key == "rights" || key == "copyright")
      set(meta.rights, *v);
    else if (key == "date")
      set(meta.date, *v);
    else if (key == "author" || key == "authors") {
      if (v->kind == Yaml::list) {
        meta.authors = item_list(*v);
      } else {
        meta.authors.clear();
        if (auto t = item_text(*v)) meta.authors.push_back(std::move(*t));
      }
    } else if (key == "keywords" || key == "tags") {
      meta.keywords.clear();
      if (v->kind == Yaml::list) {
        meta.keywords = item_list(*v);
      } else if (v->kind == Yaml::mapping) {
        if (auto t = item_text(*v)) meta.keywords.push_back(std::move(*t));
      } else {
        // A plain string is split at commas and semicolons: "a, b; c" gives three keywords, and
        // empty pieces are dropped.
        std::string_view s = v->text;
        std::size_t b = 0;
        while (b <= s.size()) {
          std::size_t e = s.find_first_of(",;", b);
          std::string_view piece = trim(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
          if (!piece.empty()) meta.keywords.emplace_back(piece);
          if (e == std::string_view::npos) break;
          b = e + 1;
        }
      }
    } else if (v->kind == Yaml::scalar && !v->text.empty()) {
      meta.properties[key] = v->text;
    }
  }
  return meta;
}

}  // namespace vellith::md
