// The Markdown reader's event list: what the CommonMark parser (md4c, with pipe tables,
// strikethrough and dollar math only) reports, each event with the byte range of the source
// it came from, and the passes that reshape the list before the walkers read it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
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
  Tag tag = Tag::paragraph;                    // start and end only
  std::uint8_t level = 0;                      // headings
  bool fenced = false;                         // code blocks
  LinkType link_type = LinkType::inline_link;  // links
  bool escaped = false;                        // a merged text run that holds an escaped byte
  // text, code and math: the text; link and image: the destination; code block: the language.
  // A view into the parsed text, or into the list's own store for a text that was decoded or
  // built: it stays good while both live, however the list is moved or copied.
  std::string_view text;
  std::string_view title;                   // link and image
  std::optional<std::uint32_t> list_start;  // ordered lists
  // Source range in the parsed text, which the parser reads with 32-bit sizes.
  std::uint32_t begin = 0, end = 0;

  bool is_start(Tag t) const { return kind == Ev::start && tag == t; }
  bool is_end(Tag t) const { return kind == Ev::end && tag == t; }
};

// Texts an event list owns: blocks that never move, appended to and never changed, so that a
// view handed out stays good while any list sharing the store lives.
class TextStore {
 public:
  std::string_view keep(std::string_view s);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_size_ = 4096;
};

// The event list and the store of the texts its events own. Copies and lists rebuilt from it
// share the store.
class Events : public std::vector<Event> {
 public:
  using std::vector<Event>::vector;

  // `s` copied into the store; the view of the copy.
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    if (!store_) store_ = std::make_shared<TextStore>();
    return store_->keep(s);
  }
  // Makes this list's store the one of `other`, whose events it takes over.
  void share_store(const Events& other) { store_ = other.store_; }
  const std::shared_ptr<TextStore>& store() const { return store_; }

 private:
  std::shared_ptr<TextStore> store_;
};

// The parse of `text` (never fails).
Events parse_markdown_events(std::string_view text);

// Passes, in the order the reader runs them.
Events normalize_strikethrough(Events events, std::string_view text);
Events math_events_to_text(Events events, std::string_view text);
Events autolink_text_runs(Events events, std::string_view text);
// The parse with the three passes above run over it, in that order; merged, it is what both
// walkers read.
Events read_markdown_events(std::string_view text);
// Joins text events that touch (or are split only by an escaping backslash); a run holding an
// escaped byte is marked `escaped` (the tree side writes its "&" as "&amp;"). Merging a merged
// list again changes nothing.
Events merge_text_events(Events events, std::string_view text);
// The same merge into a new list, leaving `events` as they are.
Events merged_text_copy(const Events& events, std::string_view text);
// A merged text as the tree side reads it: an `escaped` run has its "&" written as "&amp;" (a
// copy kept in `store`).
std::string_view escaped_run_text(const Event& e, Events& store);

// "&lt;" "&gt;" "&amp;" "&quot;" "&apos;" "&#39;" "&vert;" and numeric references.
std::string decode_basic_entities(std::string_view text);

// Pre-passes over the source text: pipe rows without outer pipes get them, backslash-bracket
// math becomes dollar math. Each returns the text unchanged when nothing applies.
std::string normalize_pipe_tables(std::string text);
std::string rewrite_tex_math(std::string text);
// Whether the pass above would change `text`.
bool pipe_tables_need_rewrite(std::string_view text);
bool tex_math_needs_rewrite(std::string_view text);

}  // namespace vellith::md
