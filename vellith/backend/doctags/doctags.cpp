/*
 * Turns tag-marked text into document nodes in two passes. The tokenizer first cuts the input into
 * text, open, close and location tokens, and keeps a "<" that starts no valid tag as text. One
 * loop then walks the tokens with an index that it shares by reference with a parser for each kind
 * of element. Each parser starts just after its opening tag and leaves the index at the first
 * token it did not take, so an unclosed element ends where the next block begins. Tables draw on
 * one cell budget for the whole call, and its error is looked at only after the walk.
 */
#include "vellith/backend/doctags/doctags.h"

#include <array>
#include <charconv>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/escapes.h"

namespace vellith::doctags {

namespace {

// Lists nested deeper than this are read as part of the list around them: the recursion stays
// shallow whatever the input.
constexpr std::size_t kMaxListDepth = 100;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

std::string escaped(std::string_view s) { return escape_html_text(escape_underscores(s)); }

// Takes "loc_" followed by digits alone, up to 65535: "loc_500" gives 500, while "loc_", "loc_5x"
// and "loc_70000" give nothing and the tokenizer then treats them as ordinary tags.
std::optional<std::uint16_t> location_value(std::string_view name) {
  if (!name.starts_with("loc_") || name.size() == 4) return std::nullopt;
  std::string_view digits = name.substr(4);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // from_chars stops at the first non-digit without an error, so the end must be compared as well
  // to reject "5x". The range is checked before the cast, which would turn 70000 into 4464.
  if (ec != std::errc() || end != digits.data() + digits.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// The first whitespace-separated word of a text.
std::string_view first_word(std::string_view s) {
  s = base::trim_unicode_space_start(s);
  std::size_t i = 0;
  while (i < s.size()) {
    base::utf8::Decoded d = base::utf8::decode(s, i);
    // Bytes that do not decode count as part of the word; only a valid white-space character ends
    // it.
    if (d.valid && base::is_unicode_space(d.code_point)) break;
    i += d.length;
  }
  return s.substr(0, i);
}

// Needs at least four values, so callers test for a size of four first. The first value takes the
// lowest 16 bits: 1, 2, 0, 0 packs to 1 + 2 * 65536 = 131073.
PackedBox pack(const std::vector<std::uint16_t>& v) {
  return std::uint64_t(v[0]) | (std::uint64_t(v[1]) << 16) | (std::uint64_t(v[2]) << 32) | (std::uint64_t(v[3]) << 48);
}

// For nodes that are placed by wrapping them. List items and formulas hold a position of their
// own, filled through position_of instead.
void push_located(std::vector<DocNode>& nodes, DocNode node, const std::optional<PackedBox>& location) {
  if (location)
    nodes.push_back(DocNode(node::PagePlaced{std::move(node), *location}));
  else
    nodes.push_back(std::move(node));
}

PagePosition position_of(const std::optional<PackedBox>& location) {
  return location ? PagePosition{true, *location} : PagePosition{};
}

bool is_open(const Token& t, std::string_view name) { return t.kind == Token::Kind::open && t.name == name; }
bool is_close(const Token& t, std::string_view name) { return t.kind == Token::Kind::close && t.name == name; }

// Starts after the list's opening tag and pushes its items flat, with nesting shown only by the
// level. It returns past its own closing tag, or in front of a block tag that cannot sit in a
// list. A nested call that stops at such a tag makes the lists around it stop there too, so the
// main loop gets to read it.
void parse_list(const std::vector<Token>& tokens, std::size_t& pos, std::vector<DocNode>& nodes, bool ordered,
                std::uint8_t level, std::size_t depth) {
  std::string_view own = ordered ? "ordered_list" : "unordered_list";
  std::uint64_t count = 0;
  while (pos < tokens.size()) {
    const Token& t = tokens[pos];
    // Text and locations that stand directly in the list are skipped, and so is a closing tag of
    // the other list kind.
    if (t.kind != Token::Kind::open) {
      ++pos;
      if (is_close(t, own)) return;
      continue;
    }
    if (t.name == "list_item") {
      ++pos;
      ElementText e = collect_doctags_element_text(tokens, pos, "list_item");
      // An item without text uses up no number, because the count is raised further down: "a", "",
      // "b" become items 1 and 2.
      if (e.text.empty()) continue;
      node::ListItem item;
      item.text = escaped(e.text);
      item.enumerated = ordered;
      item.number = ++count;
      // Each call counts for itself, so a nested list starts at 1 with its own start flag, and the
      // outer list goes on counting where it stopped.
      item.starts_new_list = count == 1;
      item.level = level;
      item.position = position_of(e.location);
      nodes.push_back(DocNode(std::move(item)));
    } else if (t.name == "ordered_list" || t.name == "unordered_list") {
      ++pos;
      // The top call has depth 0, so the deepest runs at 99. A list opened there loses only its
      // tag, and its items join the current list. The level rises with the depth from 0 and so
      // fits into eight bits.
      if (depth + 1 < kMaxListDepth)
        parse_list(tokens, pos, nodes, t.name == "ordered_list", static_cast<std::uint8_t>(level + 1), depth + 1);
    } else if (is_doctags_block_tag(t.name)) {
      // The index stays on the tag, so the caller reads it as the start of the next element.
      return;
    } else {
      ++pos;
    }
  }
}

// Pushes one picture node whatever it finds, even when the element is empty or unclosed.
void parse_picture(const std::vector<Token>& tokens, std::size_t& pos, std::vector<DocNode>& nodes,
                   std::string_view own) {
  std::vector<std::uint16_t> loc;
  std::optional<std::string> caption;
  while (pos < tokens.size()) {
    const Token& t = tokens[pos];
    if (t.kind == Token::Kind::location) {
      if (loc.size() < 4) loc.push_back(t.value);
      ++pos;
    } else if (is_open(t, "caption")) {
      // "caption" is a block tag itself, so it has to be matched before the general block-tag
      // test, which would end the picture here. A later caption replaces an earlier one.
      ++pos;
      caption = collect_doctags_element_text(tokens, pos, "caption").text;
    } else if (is_close(t, own)) {
      ++pos;
      break;
    } else if (t.kind == Token::Kind::open && is_doctags_block_tag(t.name)) {
      break;
    } else {
      ++pos;
    }
  }
  node::Picture pic;
  if (caption) pic.caption = escaped(*caption);
  // A box needs all four values; with fewer the picture is pushed without a place.
  push_located(nodes, DocNode(std::move(pic)), loc.size() == 4 ? std::optional(pack(loc)) : std::nullopt);
}

// Builds entries from a flat run of tags. `pending` is the entry being filled and `done` holds the
// finished ones, so keys and values work with or without field_item around them: key A, value 1,
// key B gives the entries A = 1 and B.
void parse_field_region(const std::vector<Token>& tokens, std::size_t& pos, std::vector<DocNode>& nodes,
                        std::string_view own) {
  std::vector<FieldEntry> done;
  std::optional<FieldEntry> pending;
  auto finish = [&] {
    if (pending) done.push_back(std::move(*pending));
    // A moved-from optional still holds a value, so it has to be cleared by hand or the next
    // finish would store it again.
    pending.reset();
  };
  auto text_of = [&](std::string_view name) {
    ++pos;
    return collect_doctags_element_text(tokens, pos, name).text;
  };
  while (pos < tokens.size()) {
    const Token& t = tokens[pos];
    if (t.kind != Token::Kind::open) {
      ++pos;
      if (is_close(t, own)) break;
      if (is_close(t, "field_item")) finish();
      continue;
    }
    std::string_view n = t.name;
    if (n == "field_item") {
      ++pos;
      finish();
      pending.emplace();
    } else if (n == "unmatched_value") {
      std::string v = text_of(n);
      finish();
      pending.emplace();
      if (!v.empty()) pending->value = std::move(v);
    } else if (n == "key" || n.starts_with("key_")) {
      std::string v = text_of(n);
      if (v.empty()) continue;
      // A second key opens a new entry. A key that follows only a marker or a value completes the
      // entry they began.
      if (pending && pending->key) finish();
      if (!pending) pending.emplace();
      pending->key = std::move(v);
    } else if (n == "value" || n.starts_with("value_")) {
      std::string v = text_of(n);
      if (v.empty()) continue;
      if (!pending) pending.emplace();
      pending->value = std::move(v);
    } else if (n == "marker") {
      std::string v = text_of(n);
      if (v.empty()) continue;
      if (!pending) pending.emplace();
      pending->marker = std::move(v);
    } else if (is_doctags_block_tag(n)) {
      break;
    } else {
      ++pos;
    }
  }
  finish();
  // A field_item with nothing in it leaves an entry without any part. Those go here, and a region
  // with no entries left pushes no node.
  std::erase_if(done, [](const FieldEntry& e) { return !e.marker && !e.key && !e.value; });
  if (!done.empty()) nodes.push_back(DocNode(node::FieldRegion{std::move(done)}));
}

// "<_sql_>SELECT 1": the language between the markers, the code after them.
void push_code(std::vector<DocNode>& nodes, const ElementText& e) {
  node::CodeBlock code;
  std::string_view text = e.text;
  if (text.size() > 1 && text.starts_with("<_")) {
    // The marker arrives as text because a tag name must begin with a letter, which "_sql_" does
    // not. In "<_sql_>SELECT 1" the search finds "_>" at 5, so the language is the three
    // characters from 2 and the code starts at 7. Without a closing "_>" the whole text is code.
    std::size_t close = text.find("_>", 2);
    if (close != std::string_view::npos) {
      std::string_view lang = text.substr(2, close - 2);
      std::string_view rest = base::trim_unicode_space_start(text.substr(close + 2));
      // A language marker with no code behind it gives no node at all.
      if (rest.empty()) return;
      if (!lang.empty()) code.language = std::string(lang);
      text = rest;
    }
  }
  code.text = escaped(text);
  push_located(nodes, DocNode(std::move(code)), e.location);
}

void parse_elements(const std::vector<Token>& tokens, std::size_t& pos, std::vector<DocNode>& nodes, std::uint8_t level,
                    Budget& budget) {
  // Locations met outside any element wait here for the next loose text token. An opening tag
  // discards them, so they cannot be attached to a later text by mistake.
  std::vector<std::uint16_t> loose;
  while (pos < tokens.size()) {
    const Token& t = tokens[pos];
    if (t.kind == Token::Kind::location) {
      if (loose.size() < 4) loose.push_back(t.value);
      ++pos;
      continue;
    }
    if (t.kind == Token::Kind::text) {
      push_located(nodes, DocNode(node::Paragraph{escaped(t.text)}),
                   loose.size() == 4 ? std::optional(pack(loose)) : std::nullopt);
      loose.clear();
      ++pos;
      continue;
    }
    if (t.kind == Token::Kind::close) {
      ++pos;
      continue;
    }
    std::string_view name = t.name;
    // The element parsers expect the index behind the opening tag. A name that no branch below
    // knows is thereby skipped, and the text inside it is read as loose paragraphs.
    ++pos;
    loose.clear();
    if (name == "page_break") {
      nodes.push_back(DocNode(node::PageBreak{}));
    } else if (name == "ordered_list" || name == "unordered_list") {
      parse_list(tokens, pos, nodes, name == "ordered_list", level, 0);
    } else if (name == "picture" || name == "chart") {
      parse_picture(tokens, pos, nodes, name);
    } else if (name == "otsl") {
      parse_otsl_table(tokens, pos, nodes, budget);
    } else if (name == "key_value_region" || name == "field_region") {
      parse_field_region(tokens, pos, nodes, name);
    } else if (name == "title" || name.starts_with("section_header_level_") || name == "text" || name == "paragraph" ||
               name == "caption" || name == "footnote" || name == "code" || name == "formula" ||
               name == "checkbox_selected" || name == "checkbox_unselected" || name == "page_header" ||
               name == "page_footer" || name == "list_item") {
      ElementText e = collect_doctags_element_text(tokens, pos, name);
      if (e.text.empty()) continue;
      if (name == "title") {
        push_located(nodes, DocNode(node::Heading{escaped(e.text), 1}), e.location);
      } else if (name.starts_with("section_header_level_")) {
        // 21 is the length of "section_header_level_".
        std::string_view n = name.substr(21);
        unsigned v = 0;
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
        // Level 1 belongs to the title, so headings are moved down by one and held between 2 and
        // 6: level_1 gives 2 and level_7 gives 6, while level_x and level_300 keep the default 2.
        std::uint8_t lvl = 2;
        if (ec == std::errc() && end == n.data() + n.size() && !n.empty() && v <= 255)
          lvl = static_cast<std::uint8_t>(std::clamp(v + 1, 2u, 6u));
        push_located(nodes, DocNode(node::Heading{escaped(e.text), lvl}), e.location);
      } else if (name == "code") {
        push_code(nodes, e);
      } else if (name == "formula") {
        // Both fields take the formula text unescaped, unlike the text of the other elements here.
        nodes.push_back(DocNode(node::Formula{e.text, e.text, position_of(e.location)}));
      } else if (name == "checkbox_selected" || name == "checkbox_unselected") {
        push_located(nodes, DocNode(node::Checkbox{escaped(e.text), name == "checkbox_selected"}), e.location);
      } else if (name == "page_header" || name == "page_footer") {
        nodes.push_back(
            DocNode(node::PageHeaderFooter{escaped(e.text), e.location.value_or(0), name == "page_footer"}));
      } else if (name == "list_item") {
        // An item outside any list is treated as a list of its own, so it is number 1 and starts a
        // new list.
        node::ListItem item;
        item.text = escaped(e.text);
        item.number = 1;
        item.starts_new_list = true;
        item.level = level;
        item.position = position_of(e.location);
        nodes.push_back(DocNode(std::move(item)));
      } else {
        push_located(nodes, DocNode(node::Paragraph{escaped(e.text)}), e.location);
      }
    }
  }
}

}  // namespace

std::string unescape_doctags_text(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kRefs = {{
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&apos;", "'"},
  }};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    // The scan goes on behind the reference, so a decoded "&" is not read again. A reference
    // outside the table, such as "&nbsp;", is copied character by character.
    if (text[i] == '&')
      for (const auto& [ref, ch] : kRefs)
        if (text.substr(i).starts_with(ref)) {
          out += ch;
          i += ref.size();
          matched = true;
          break;
        }
    if (!matched) out += text[i++];
  }
  return out;
}

// Decides which tags cut off an element that was never closed. Tags it does not name are skipped
// inside an element while its text keeps collecting, so adding a name here also changes where
// captions, items and paragraphs end.
bool is_doctags_block_tag(std::string_view n) {
  static constexpr std::array<std::string_view, 22> kBlocks = {"text",
                                                               "code",
                                                               "otsl",
                                                               "title",
                                                               "chart",
                                                               "doctag",
                                                               "caption",
                                                               "formula",
                                                               "picture",
                                                               "doctags",
                                                               "footnote",
                                                               "paragraph",
                                                               "list_item",
                                                               "page_break",
                                                               "page_header",
                                                               "page_footer",
                                                               "ordered_list",
                                                               "field_region",
                                                               "unordered_list",
                                                               "key_value_region",
                                                               "checkbox_selected",
                                                               "checkbox_unselected"};
  if (n.starts_with("section_header_level_")) return true;
  for (std::string_view b : kBlocks)
    if (b == n) return true;
  return false;
}

// Token names are views into the input, which must therefore outlive the tokens; text tokens own
// their strings.
std::vector<Token> tokenize_doctags(std::string_view in) {
  std::vector<Token> out;
  std::string buffer;
  auto flush = [&] {
    std::string_view t = base::trim_unicode_space(buffer);
    // White space is trimmed before the references are decoded, and the text is copied out before
    // the buffer it views is cleared.
    if (!t.empty()) out.push_back(Token{Token::Kind::text, unescape_doctags_text(t), {}, 0});
    buffer.clear();
  };
  std::size_t pos = 0;
  while (true) {
    std::size_t lt = in.find('<', pos);
    if (lt == std::string_view::npos) {
      std::string_view rest = in.substr(pos);
      if (!base::trim_unicode_space(rest).empty()) buffer += rest;
      flush();
      break;
    }
    buffer += in.substr(pos, lt - pos);
    pos = lt;
    std::size_t gt = in.find('>', lt + 1);
    if (gt == std::string_view::npos) {
      buffer += '<';
      pos = lt + 1;
      continue;
    }
    // In "a < b <text>" the first "<" pairs with the only ">", but the part between holds another
    // "<", so it is rejected and kept as text. The scan resumes one character later and then finds
    // the real tag.
    std::string_view inner = base::trim_unicode_space(in.substr(lt + 1, gt - lt - 1));
    // Only a leading slash makes a closing tag; "<br/>" counts as an opening one. This is read
    // before the slashes are stripped below.
    bool closing = inner.starts_with('/');
    std::string_view stripped = inner;
    while (stripped.starts_with('/')) stripped.remove_prefix(1);
    while (stripped.ends_with('/')) stripped.remove_suffix(1);
    // Whatever follows the first word, such as attributes, is dropped.
    std::string_view name = first_word(stripped);
    bool ok = !name.empty() && is_ascii_letter(name[0]) && inner.find('<') == std::string_view::npos;
    for (char c : name) ok = ok && is_name_char(c);
    if (!ok) {
      buffer += '<';
      pos = lt + 1;
      continue;
    }
    // The buffer is flushed only once the tag is accepted, so a rejected "<" stays joined to the
    // text on both sides and tokens keep their order.
    flush();
    if (auto v = location_value(name))
      out.push_back(Token{Token::Kind::location, {}, {}, *v});
    else
      out.push_back(Token{closing ? Token::Kind::close : Token::Kind::open, {}, name, 0});
    pos = gt + 1;
  }
  return out;
}

// Starts behind the opening tag and joins the text tokens with single spaces. Its own closing tag
// is consumed, but any other block tag is left in place, so in an unclosed caption "</picture>"
// still ends the picture around it.
ElementText collect_doctags_element_text(const std::vector<Token>& tokens, std::size_t& pos, std::string_view name) {
  ElementText e;
  std::vector<std::uint16_t> loc;
  while (pos < tokens.size()) {
    const Token& t = tokens[pos];
    if (t.kind == Token::Kind::close) {
      if (t.name == name) {
        ++pos;
        break;
      }
      if (is_doctags_block_tag(t.name)) break;
    } else if (t.kind == Token::Kind::open) {
      if (is_doctags_block_tag(t.name)) break;
    } else if (t.kind == Token::Kind::location) {
      if (loc.size() < 4) loc.push_back(t.value);
    } else {
      if (!e.text.empty()) e.text += ' ';
      e.text += t.text;
    }
    ++pos;
  }
  if (loc.size() == 4) e.location = pack(loc);
  return e;
}

ReaderOutcome parse_doctags(std::string_view text) {
  VellithDocument doc = new_document("doctags");
  Budget budget{table_cell_budget(), std::nullopt};
  std::vector<Token> tokens = tokenize_doctags(text);
  std::size_t pos = 0;
  parse_elements(tokens, pos, doc.nodes, 0, budget);
  // The walk carries on after a table that is too large, and the error kept in the budget then
  // replaces the whole document.
  if (budget.error) return std::unexpected(ConvertError::message(limit_exceeded_text(*budget.error)));
  return doc;
}

}  // namespace vellith::doctags

namespace vellith {

ReaderOutcome route_doctags(ReaderContext& c) {
  auto decoded = decode_source_for_reader(c.source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return doctags::parse_doctags(decoded->text());
}

}  // namespace vellith
