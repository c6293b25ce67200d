// The Markdown reader's event list: what the CommonMark parser (md4c, with pipe tables,
// strikethrough and dollar math only) reports, each event with the byte range of the source
// it came from, and the passes that reshape the list before the walkers read it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellith::md {

enum class Ev : std::uint8_t {
  start,
  end,
  text,
  code,          // inline code span
  inline_math,   // $...$
  display_math,  // $$...$$
  html,          // raw HTML inside an HTML block
  inline_html,
  soft_break,
  hard_break,
  rule,
};

enum class Tag : std::uint8_t {
  paragraph,
  heading,
  block_quote,
  code_block,
  html_block,
  list,
  item,
  table,
  table_head,
  table_row,
  table_cell,
  emphasis,
  strong,
  strikethrough,
  link,
  image,
};

enum class LinkType : std::uint8_t { inline_link, autolink, email };

struct Event {
  Ev kind = Ev::text;
  Tag tag = Tag::paragraph;  // start and end only
  // text, code and math: the text; link and image: the destination; code block: the language.
  std::string text;
  std::string title;                        // link and image
  std::optional<std::uint64_t> list_start;  // ordered lists
  std::uint8_t level = 0;                   // headings
  bool fenced = false;                      // code blocks
  LinkType link_type = LinkType::inline_link;
  std::size_t begin = 0, end = 0;  // source range in the parsed text

  bool is_start(Tag t) const { return kind == Ev::start && tag == t; }
  bool is_end(Tag t) const { return kind == Ev::end && tag == t; }
};

using Events = std::vector<Event>;

// The parse of `text` (never fails).
Events parse_markdown_events(std::string_view text);

// Passes, in the order the reader runs them.
Events normalize_strikethrough(Events events, std::string_view text);
Events math_events_to_text(Events events, std::string_view text);
Events autolink_text_runs(Events events, std::string_view text);
// The parse with the three passes above run over it, in that order: what both walkers start
// from before each merges the text runs its own way.
Events read_markdown_events(std::string_view text);
// Joins text events that touch (or are split only by an escaping backslash). With
// `escape_amp`, a run holding an escaped byte gets "&" written as "&amp;" (the tree side).
Events merge_text_events(Events events, std::string_view text, bool escape_amp = false);
// The same merge (without `escape_amp`) into a new list, leaving `events` as they are.
Events merged_text_copy(const Events& events, std::string_view text);

// "&lt;" "&gt;" "&amp;" "&quot;" "&apos;" "&#39;" "&vert;" and numeric references.
std::string decode_basic_entities(std::string_view text);

// Pre-passes over the source text: pipe rows without outer pipes get them, backslash-bracket
// math becomes dollar math. Each returns the text unchanged when nothing applies.
std::string normalize_pipe_tables(std::string text);
std::string rewrite_tex_math(std::string text);

}  // namespace vellith::md
