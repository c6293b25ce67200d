// The wikitext tokenizer engine, its main loop and the construct handlers (styles, lists,
// headings, rules, comments, closers, templates, links, tags, tables, entities).
#include "vellith/backend/mediawiki/tokenizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/webvtt/char_refs.h"
#include "vellith/detail/utf8.h"

namespace vellith::mediawiki {

namespace {

// Context flags of a route.
constexpr std::uint64_t R_TPL_NAME = 1ull << 0, R_TPL_KEY = 1ull << 1, R_TPL_VALUE = 1ull << 2, R_ARG_NAME = 1ull << 3,
                        R_ARG_DEFAULT = 1ull << 4, R_LINK_TARGET = 1ull << 5, R_LINK_LABEL = 1ull << 6,
                        R_URL = 1ull << 7, R_URL_LABEL = 1ull << 8, R_HEADING_1 = 1ull << 9, R_TAG_START = 1ull << 15,
                        R_TAG_ATTR = 1ull << 16, R_TAG_BODY = 1ull << 17, R_END_TAG = 1ull << 18, R_ITALIC = 1ull << 19,
                        R_BOLD = 1ull << 20, R_ITALIC_RETRY_WANTED = 1ull << 21, R_ITALIC_RETRY = 1ull << 22,
                        R_DEF_TERM = 1ull << 23, R_NAME_HAS_TEXT = 1ull << 24, R_TEXT_FAILS = 1ull << 25,
                        R_NEXT_FAILS = 1ull << 26, R_OPEN_BRACE_SEEN = 1ull << 27, R_CLOSE_BRACE_SEEN = 1ull << 28,
                        R_EQUALS_FAILS = 1ull << 29, R_NAME_HAS_TEMPLATE = 1ull << 30, R_TABLE = 1ull << 31,
                        R_CELL = 1ull << 32, R_CELL_ATTRS = 1ull << 33, R_ROW = 1ull << 34, R_TD_LINE = 1ull << 35,
                        R_TH_LINE = 1ull << 36;
// These masks group the route flags above by bit: ANY_TPL is bits 0 to 2, ANY_ARG 3 and 4,
// ANY_LINK 5 and 6, ANY_HEADING 9 to 14 (one bit per heading level), ANY_STYLE 19 to 22. They are
// written as numbers, so moving a flag means working them out again.
constexpr std::uint64_t ANY_TPL = 0x7, ANY_ARG = 0x18, ANY_LINK = 0x60, ANY_HEADING = 0x7E00, ANY_STYLE = 0x780000;
// GUARDED_ROUTES holds the contexts that pass through safety_check: template name and key,
// argument name, link target, URL label and end tag. MUST_CLOSE holds those that fail at the end
// of the text. STACKED (template key, end tag, table row) marks routes that sit on the route of
// the same construct, so giving up has to remove both. NO_LINKS holds contexts where "[[" is plain
// text, and CELL_LINE_FLAGS the cell flags that last only until the line ends.
constexpr std::uint64_t GUARDED_ROUTES = 0x4012B, MUST_CLOSE = 0x1F807FFF7Full, STACKED = 0x400040002ull,
                        NO_LINKS = 0xA9, CELL_LINE_FLAGS = 0x1A00000000ull;

// States of an opening tag being read (also the attribute part of table markup).
constexpr std::uint32_t TS_NAME = 0x1, TS_ATTR_READY = 0x2, TS_ATTR_NAME = 0x4, TS_ATTR_VALUE = 0x8, TS_QUOTED = 0x10,
                        TS_SAW_SPACE = 0x20, TS_SAW_EQUALS = 0x40, TS_SAW_QUOTE = 0x80;

// Constructs nest by recursion, so this bounds the call depth. At the limit the openers that test
// depth_ are put as text instead of being read.
constexpr int kMaxDepth = 100;

// BadRoute means a construct did not match, and its opener may rewind head_ and fall back to text.
// Budget and Fault have to travel up unchanged, which is why each recovery site tests for BadRoute
// before it rewinds.
enum class Fail : std::uint8_t { BadRoute, Budget, Fault };
struct Err {
  Fail kind = Fail::BadRoute;
  // The flags of the failed route as they stood when it gave up, not as it was opened.
  // read_italic_run looks in here for R_ITALIC_RETRY_WANTED.
  std::uint64_t context = 0;
  const char* message = "";
};
template <typename T>
using Exp = std::expected<T, Err>;
using Status = Exp<void>;

// The tokens a closed route left at the end of the shared token list: its parent takes them in
// place (or moves them out) before it puts anything else.
struct Span {
  std::size_t begin = 0, end = 0;
  bool empty() const { return begin == end; }
  std::size_t size() const { return end - begin; }
};

struct RouteResult {
  Span tokens;
  // Only heading routes set this: the level agreed between the opening and the closing run of "=".
  // Other routes leave 0.
  unsigned level = 0;
};
// A handler's answer: nothing (the main loop goes on) or the route's result to return.
using Step = Exp<std::optional<RouteResult>>;

// Passes an error on from a call whose value is not needed. It returns from the enclosing
// function, so any route still open stays on the stack for a caller to drop.
#define WT_TRY(expr)                                                     \
  do {                                                                   \
    if (auto wt_r = (expr); !wt_r) return std::unexpected(wt_r.error()); \
  } while (0)
// Declares two names, var and var_r, in the current scope. It therefore cannot be the lone body of
// an unbraced if or loop, and a name can be used once per scope.
#define WT_LET(var, expr)                                \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

// Start and End stand for positions before the first and after the last segment, so lookbehind and
// lookahead need no bounds checks at the call sites.
enum class SegKind : std::uint8_t { Piece, Start, End };
struct Seg {
  SegKind kind = SegKind::Piece;
  std::string_view s;
  bool is(char c) const { return kind == SegKind::Piece && s.size() == 1 && s[0] == c; }
  bool piece() const { return kind == SegKind::Piece; }
  bool end() const { return kind == SegKind::End; }
  bool nl_or_start() const { return kind == SegKind::Start || is('\n'); }
  bool one_char() const { return kind == SegKind::Piece && s.size() == 1; }
};

// The bytes that are cut into segments of their own. The backslash is here but not in kMarkers:
// the main loop treats it as text, yet the attribute reader can see it as the single segment
// before a quote.
constexpr std::string_view kSplit = "{}[]<>|=&'#*;:/\\\"-!\n";
constexpr std::string_view kMarkers = "{}[]<>|=&'\"#*;:/-!\n";

constexpr auto kSplitTable = [] {
  std::array<bool, 256> t{};
  for (char c : kSplit) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
constexpr auto kMarkerTable = [] {
  std::array<bool, 256> t{};
  for (char c : kMarkers) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
// A one-byte segment can also be an ordinary letter, so the size test alone does not make it a
// marker.
bool marker_text(std::string_view s) { return s.size() == 1 && kMarkerTable[static_cast<unsigned char>(s[0])]; }
// Start and End count as markers. That is why a ":" at the very start of the text is not tried as
// a URL, since its neighbour on the left is not text.
bool is_marker(const Seg& g) { return !g.piece() || marker_text(g.s); }

// False for an empty string and for ill-formed UTF-8, so neither is taken for white space between
// attributes or in a template name.
bool all_space(std::string_view s) {
  if (s.empty()) return false;
  return base::trim_unicode_space(s).empty() && base::utf8::is_valid(s);
}
bool is_blank(const Seg& g) { return g.piece() && all_space(g.s); }

std::string_view trim_end(std::string_view s) { return base::trim_unicode_space_end(s); }
// Lowercases and drops white space at the end only, so "Ref " and "ref" compare equal while " ref"
// stays different.
std::string fold_name(std::string_view s) { return fold_lower(trim_end(s)); }

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

// A scheme that needs slashes is known only when "//" follows, so "http:" alone is refused. One
// that does not, such as "mailto", passes with or without them.
bool is_known_scheme(std::string_view scheme, bool slashes) {
  struct S {
    std::string_view name;
    bool needs_slashes;
  };
  static constexpr S kSchemes[] = {
      {"bitcoin", false}, {"ftp", true},       {"ftps", true},  {"geo", false},  {"git", true},     {"gopher", true},
      {"http", true},     {"https", true},     {"irc", true},   {"ircs", true},  {"magnet", false}, {"mailto", false},
      {"mms", true},      {"news", false},     {"nntp", true},  {"redis", true}, {"sftp", true},    {"sip", false},
      {"sips", false},    {"sms", false},      {"ssh", true},   {"svn", true},   {"tel", false},    {"telnet", true},
      {"urn", false},     {"worldwind", true}, {"xmpp", false},
  };
  if (scheme.empty()) return false;
  std::string low = base::ascii_lower(scheme);
  for (const auto& s : kSchemes)
    if (s.name == low) return slashes || !s.needs_slashes;
  return false;
}

bool never_has_end_tag(std::string_view n) {
  return n == "br" || n == "hr" || n == "wbr" || n == "img" || n == "meta" || n == "link";
}
// These elements may run to the end of the text without a closing tag. read_tag lets them start
// without one, and end_of_input turns them into self-closing tags.
bool may_lack_end_tag(std::string_view n) {
  return never_has_end_tag(n) || n == "li" || n == "dt" || n == "dd" || n == "th" || n == "td" || n == "tr";
}
// The listed names keep their body as plain text: read_raw_body reads it, so templates, links and
// styles inside are not recognised there.
bool body_is_parsed(std::string_view n) {
  static constexpr std::string_view kRaw[] = {
      "categorytree", "ce",  "chem",  "gallery", "graph",  "hiero",           "imagemap",     "inputbox", "math",
      "nowiki",       "pre", "score", "section", "source", "syntaxhighlight", "templatedata", "timeline"};
  return std::find(std::begin(kRaw), std::end(kRaw), n) == std::end(kRaw);
}

// The chunk of `text` at `i`, which moves past it: a run of separators (white space, quotes,
// backslash) or a run of other characters.
std::string_view next_tag_chunk(std::string_view text, std::size_t& i) {
  auto sep_at = [&](std::size_t k, std::size_t& len) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    if (c < 0x80) {
      len = 1;
      return c == '"' || c == '\'' || c == '\\' || base::is_unicode_space(c);
    }
    auto d = base::utf8::decode(text, k);
    len = d.length ? d.length : 1;
    return d.valid && base::is_unicode_space(d.code_point);
  };
  std::size_t len = 0;
  bool sep = sep_at(i, len);
  std::size_t j = i + len;
  while (j < text.size()) {
    std::size_t l2 = 0;
    if (sep_at(j, l2) != sep) break;
    j += l2;
  }
  std::string_view chunk = text.substr(i, j - i);
  i = j;
  return chunk;
}

// A route is known by the segment where it was opened and the flags it was opened with. Reading
// from the same place with the same flags fails again, so one failure is enough to skip later
// tries.
struct Identity {
  std::int64_t head = 0;
  std::uint64_t context = 0;
  bool operator==(const Identity&) const = default;
};

// The identities of failed routes: an open-addressing set, half full at most.
class IdentitySet {
 public:
  // The probe ends because at least half of the slots are empty. The size test comes first, since
  // slots_ has no storage before the first insert.
  bool contains(const Identity& k) const {
    if (size_ == 0) return false;
    for (std::size_t i = slot(k);; i = (i + 1) & mask_) {
      const Identity& e = slots_[i];
      if (e.head == kEmpty) return false;
      if (e == k) return true;
    }
  }
  void insert(const Identity& k) {
    // With 256 slots the 128th entry still fits (128 * 2 = 256), and the 129th makes the table
    // grow to 512.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = slot(k);; i = (i + 1) & mask_) {
      Identity& e = slots_[i];
      if (e.head == kEmpty) {
        e = k;
        ++size_;
        return;
      }
      if (e == k) return;
    }
  }

 private:
  // Marks a free slot. Real entries hold a segment index, which cannot be this value.
  static constexpr std::int64_t kEmpty = std::numeric_limits<std::int64_t>::min();
  std::vector<Identity> slots_;
  std::size_t mask_ = 0, size_ = 0;
  int shift_ = 63;

  std::size_t slot(const Identity& k) const {
    std::uint64_t h = (static_cast<std::uint64_t>(k.head) * 0x9E3779B97F4A7C15ull) ^ k.context;
    h *= 0xBF58476D1CE4E5B9ull;
    // Takes the top bits of the hash: with 256 slots shift_ is 56, which leaves 8 bits, a number
    // from 0 to 255.
    return static_cast<std::size_t>(h >> shift_);
  }
  // The capacity has to stay a power of two, since mask_ and shift_ are both derived from it. The
  // entries are put in again through insert, which cannot grow here because the old ones fill no
  // more than a quarter of the new table.
  void grow() {
    std::vector<Identity> old = std::move(slots_);
    std::size_t cap = old.empty() ? 256 : old.size() * 2;
    slots_.assign(cap, Identity{kEmpty, 0});
    mask_ = cap - 1;
    shift_ = 64 - std::countr_zero(cap);
    size_ = 0;
    for (const Identity& e : old)
      if (e.head != kEmpty) insert(e);
  }
};

// A route's tokens are those of the shared list from `base` on, and its text not yet turned into
// a Text token that of the shared text from `text_base` on, while it is the top route.
struct Route {
  std::size_t base = 0;
  std::size_t text_base = 0;
  std::uint64_t context = 0;
  // The head and flags at opening. context changes while the route is read, but a failure is
  // remembered under this fixed key, which is the one open_route looks up.
  Identity identity;
};

// State of one opening tag, or of the attributes on a table line. context holds the TS_ flags,
// quote the character that opened the current quoted value, and reset the segment of that quote,
// where reading starts again if the quoting turns out not to hold.
struct TagData {
  std::uint32_t context = 0;
  std::string quote;
  std::int64_t reset = 0;
};

Token tok(Tok k) { return Token{k, {}, 0, false}; }
Token text_tok(std::string s) { return Token{Tok::Text, std::move(s), 0, false}; }
// The true flag marks a tag that came from wiki markup such as "'''" or "*", with the markup
// itself kept as the token's text.
Token markup_tok(std::string_view markup) { return Token{Tok::TagOpenStart, std::string(markup), 0, true}; }

class Tokenizer {
 public:
  // The work budget is set once the text's characters are counted (`set_budget`).
  // Wikitext gives some two tokens for every three segments; room for half as many as there
  // are segments saves the list most of its growing.
  explicit Tokenizer(std::string_view text) {
    split_segments(text);
    toks_.reserve(segs_.size() / 2);
  }

  // The text's characters: the segments' weights add up to them, as the separators are ASCII and
  // no ill-formed piece of the text runs over one.
  std::uint64_t chars() const { return chars_; }
  void set_budget(std::uint64_t budget) { budget_ = budget; }

  Exp<RouteResult> run() { return run_route(0, true); }
  std::uint64_t work() const { return work_; }
  bool stack_empty() const { return stack_.empty(); }
  // The token list of the finished run (the whole-text route's span, which starts it).
  std::vector<Token> take_all() { return std::move(toks_); }

 private:
  std::vector<std::string_view> segs_;
  std::vector<std::uint32_t> weights_;
  std::vector<Route> stack_;
  std::vector<Token> toks_;  // the tokens of every open route, each route's after its parent's
  std::string text_;         // the pending text of every open route, likewise
  // Lives for the whole run and is never cleared. Without it, nested constructs that fail would be
  // read again from the same place by each enclosing retry.
  IdentitySet memo_;
  // Maps a folded tag name to the segment of the "<" in its last "</name>". An opening tag with no
  // closing tag ahead can then be given up at once instead of reading to the end.
  std::unordered_map<std::string, std::int64_t> closing_tags_;
  // Segment positions of the last closer of each kind, or -1 for none. They are filled while the
  // text is cut and let an opener with no closer ahead turn into text without opening a route.
  std::int64_t last_tpl_close_ = -1, last_rbracket_ = -1, last_comment_close_ = -1, last_table_close_ = -1,
               last_gt_ = -1, tag_candidate_ = -1;
  // The segment being read. A handler that returns to a main loop leaves head_ on the last segment
  // it used up, because the loop then steps once more. This is the reason for the many "head_ -=
  // 1" lines.
  std::int64_t head_ = 0;
  // Stays set for everything read inside a heading, nested constructs included, so a second
  // heading does not start there.
  bool in_heading_ = false;
  int depth_ = 0;
  // work_ is never taken back when head_ rewinds, so text that is read twice is charged twice.
  std::uint64_t work_ = 0, budget_ = 0, chars_ = 0;

  // One pass over the text cuts the segments and counts each piece's characters as it goes:
  // a multi-byte sequence or ill-formed subpart counts one, as base::utf8 counts them, and never
  // holds a separator since those are ASCII.
  void split_segments(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    auto tail = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    std::size_t run = 0, i = 0, chars = 0;
    // Room for a segment in every four bytes, which wikitext seldom passes.
    segs_.reserve(n / 4 + 16);
    weights_.reserve(n / 4 + 16);
    while (i < n) {
      unsigned char b = p[i];
      if (b < 0x80) {
        if (kSplitTable[b]) {
          // The run before a separator has to be added first, because add_separator looks back
          // through segs_ and takes segs_.size() as its own index.
          if (i > run) add_segment(text.substr(run, i - run), chars);
          add_separator(text.substr(i, 1));
          run = i + 1;
          chars = 0;
        } else {
          ++chars;
        }
        ++i;
        continue;
      }
      ++chars;
      // The common two and three byte sequences are checked inline. Everything else, four byte
      // sequences and ill-formed bytes included, gets its length from decode.
      if (b >= 0xC2 && b <= 0xDF && n - i >= 2 && tail(p[i + 1])) {
        i += 2;
      } else if (b >= 0xE0 && b <= 0xEF && n - i >= 3 && tail(p[i + 1]) && tail(p[i + 2]) &&
                 !(b == 0xE0 && p[i + 1] < 0xA0) && !(b == 0xED && p[i + 1] > 0x9F)) {
        i += 3;
      } else {
        i += base::utf8::decode(text, i).length;
      }
    }
    if (n > run) add_segment(text.substr(run, n - run), chars);
  }

  void add_segment(std::string_view s, std::size_t chars) {
    segs_.push_back(s);
    weights_.push_back(static_cast<std::uint32_t>(chars));
    chars_ += chars;
  }

  // A separator segment, noted in the lookahead index as it is cut: the closing tags, the last
  // "}}", "]", "-->", "|}" and ">".
  void add_separator(std::string_view s) {
    // The index this separator is about to get; it is pushed only at the end of the function.
    const std::int64_t i = static_cast<std::int64_t>(segs_.size());
    auto prev_is = [&](std::int64_t back, char c) {
      std::int64_t k = i - back;
      return k >= 0 && segs_[static_cast<std::size_t>(k)].size() == 1 && segs_[static_cast<std::size_t>(k)][0] == c;
    };
    switch (s[0]) {
      // A new "<" ends the search for the closing tag before it, so "</a <b>" records nothing.
      case '<': tag_candidate_ = -1; break;
      case '/':
        if (prev_is(1, '<')) tag_candidate_ = i - 1;
        break;
      case '>':
        last_gt_ = i;
        if (prev_is(1, '-') && prev_is(2, '-')) last_comment_close_ = i - 2;
        if (tag_candidate_ >= 0) {
          std::string key;
          for (std::int64_t k = tag_candidate_ + 2; k < i; ++k) key += segs_[static_cast<std::size_t>(k)];
          // Later closing tags overwrite earlier ones, so the last position wins. For "</ref >"
          // the key is "ref ", which folds to "ref".
          closing_tags_[fold_name(key)] = tag_candidate_;
          tag_candidate_ = -1;
        }
        break;
      case '}':
        if (prev_is(1, '}')) last_tpl_close_ = i - 1;
        if (prev_is(1, '|')) last_table_close_ = i - 1;
        break;
      case ']': last_rbracket_ = i; break;
      default: break;
    }
    add_segment(s, 1);
  }

  // ---- engine ----

  [[gnu::always_inline]] Exp<Seg> at(std::int64_t delta) {
    std::int64_t i = head_ + delta;
    Seg g;
    std::uint64_t w = 1;
    if (i < 0) {
      g.kind = SegKind::Start;
    } else if (i >= static_cast<std::int64_t>(segs_.size())) {
      g.kind = SegKind::End;
    } else {
      g.s = segs_[static_cast<std::size_t>(i)];
      w = weights_[static_cast<std::size_t>(i)];
    }
    // The weight is added before the test, so work_ can end above the budget. wikitext_tokenize
    // relies on this to tell which limit was passed.
    work_ += w;
    if (work_ > budget_) return std::unexpected(Err{Fail::Budget, 0, ""});
    return g;
  }

  Route& top() { return stack_.back(); }
  std::uint64_t& ctx() { return stack_.back().context; }

  static std::unexpected<Err> bad(std::uint64_t c) { return std::unexpected(Err{Fail::BadRoute, c, ""}); }
  static std::unexpected<Err> fault(const char* m) { return std::unexpected(Err{Fail::Fault, 0, m}); }

  // Fails without pushing when the same route has failed here before, so the caller has nothing to
  // drop in that case.
  Status open_route(std::uint64_t c) {
    Identity id{head_, c};
    if (memo_.contains(id)) return bad(c);
    stack_.push_back(Route{toks_.size(), text_.size(), c, id});
    ++depth_;
    return {};
  }
  // The pending text becomes a token first, so the span covers everything the route read. The
  // route below is on top again afterwards, and its own pending text is still waiting in text_.
  Span close_route() {
    flush();
    Span s{top().base, toks_.size()};
    stack_.pop_back();
    --depth_;
    return s;
  }
  // Throws away the route's tokens and pending text but does not move head_ and does not remember
  // the failure. Used where another route of the same construct records it, or where the caller
  // goes on in a different way.
  void drop_route() {
    toks_.resize(top().base);
    text_.resize(top().text_base);
    stack_.pop_back();
    --depth_;
  }
  // The normal way to fail: remembers the opening identity, drops the route and returns its latest
  // flags in the error. head_ stays where it is, and the opener has to set it back.
  std::unexpected<Err> abandon_route() {
    std::uint64_t c = ctx();
    memo_.insert(top().identity);
    drop_route();
    return bad(c);
  }
  // Text below text_base belongs to the routes underneath and must not be touched.
  bool has_pending() const { return text_.size() > stack_.back().text_base; }
  std::string_view pending() const { return std::string_view(text_).substr(stack_.back().text_base); }
  std::string take_pending() {
    std::string t(pending());
    text_.resize(top().text_base);
    return t;
  }
  void flush() {
    if (has_pending()) toks_.push_back(text_tok(take_pending()));
  }
  void put_token(Token t) {
    flush();
    toks_.push_back(std::move(t));
  }
  void put_token_front(Token t) {
    flush();
    toks_.insert(at_index(top().base), std::move(t));
  }
  void put_text(std::string_view s) { text_.append(s); }
  // A leading Text token is joined to the pending text, so "a" followed by the tokens Text "b" and
  // X gives Text "ab" and X. A Text at the end stays a token, so text put later starts a new one
  // beside it.
  void put_tokens(std::vector<Token> ts) {
    std::size_t from = 0;
    if (!ts.empty() && ts[0].kind == Tok::Text) {
      text_.append(ts[0].text);
      from = 1;
    }
    flush();
    toks_.insert(toks_.end(), std::make_move_iterator(ts.begin() + static_cast<std::ptrdiff_t>(from)),
                 std::make_move_iterator(ts.end()));
  }

  std::vector<Token>::iterator at_index(std::size_t i) { return toks_.begin() + static_cast<std::ptrdiff_t>(i); }

  // The top route takes a closed route's tokens where they lie, as if it put them one by one:
  // its pending text goes before them, joined to their first text.
  void adopt(Span s) {
    if (!has_pending()) return;
    if (!s.empty() && toks_[s.begin].kind == Tok::Text) {
      toks_[s.begin].text.insert(0, pending());
      text_.resize(top().text_base);
    } else {
      toks_.insert(at_index(s.begin), text_tok(take_pending()));
    }
  }
  // Puts tokens before a closed route's (the top route's pending text first); the span moves up.
  template <typename... T>
  Span put_before(Span s, T&&... pre) {
    bool text = has_pending();
    std::size_t n = sizeof...(pre) + (text ? 1 : 0);
    toks_.insert(at_index(s.begin), n, Token{});
    std::size_t i = s.begin;
    if (text) toks_[i++] = text_tok(take_pending());
    ((toks_[i++] = std::forward<T>(pre)), ...);
    return Span{s.begin + n, s.end + n};
  }
  // `put_token_front` while a closed route's tokens wait above the top route's.
  void put_token_front_below(Span& s, Token t) {
    // The pending text was written before the closed route began, so it goes between this route's
    // older tokens and the span. Only then is t placed at the very front, and both inserts shift
    // the span by one.
    if (has_pending()) {
      toks_.insert(at_index(s.begin), text_tok(take_pending()));
      ++s.begin;
      ++s.end;
    }
    toks_.insert(at_index(top().base), std::move(t));
    ++s.begin;
    ++s.end;
  }
  // Moves a closed route's tokens out of the shared list.
  std::vector<Token> take(Span s) {
    // Empties the span from the shared list, which is needed when something else has to be put or
    // read before these tokens find their place.
    std::vector<Token> v(std::make_move_iterator(at_index(s.begin)), std::make_move_iterator(at_index(s.end)));
    toks_.resize(s.begin);
    return v;
  }
  void discard(Span s) { toks_.resize(s.begin); }

  // True right after a line break or the start of the text, also with one blank segment between.
  // In "\n  {|" the segment before "{" is blank and the one before that is the line break.
  Exp<bool> at_table_line_start() {
    WT_LET(p, at(-1));
    if (p.nl_or_start()) return true;
    WT_LET(pp, at(-2));
    if (!pp.nl_or_start()) return false;
    WT_LET(p2, at(-1));
    return is_blank(p2);
  }

  // ---- main loop ----

  Exp<RouteResult> run_route(std::uint64_t context, bool push) {
    if (push) WT_TRY(open_route(context));
    for (;;) {
      WT_LET(th, at(0));
      if (ctx() & GUARDED_ROUTES) {
        WT_LET(safe, safety_check(th));
        if (!safe) {
          // The top route is only a part here, such as a template parameter. It is dropped and the
          // route below, which holds the whole construct, is the one that fails and is remembered.
          if (ctx() & STACKED) drop_route();
          return abandon_route();
        }
      }
      // Plain text is by far the simplest case and skips dispatch. End also counts as a marker, so
      // it passes on to the next test.
      if (!is_marker(th)) {
        put_text(th.s);
        ++head_;
        continue;
      }
      if (th.end()) return end_of_input();
      WT_LET(next, at(1));
      WT_LET(r, dispatch(th.s[0], next));
      // Returns before head_ moves, so a closing handler decides where the caller goes on.
      if (r) return std::move(*r);
      ++head_;
    }
  }

  // Decides whether a guarded route may take the segment at head_. False fails the route. Several
  // cases are only settled by the next segment, so the answer is carried over in the flags of
  // ctx().
  Exp<bool> safety_check(const Seg& th) {
    std::uint64_t c = ctx();
    // Set by a segment that is allowed only as part of a longer construct. If that construct was
    // read, its handler has closed the route (as "]]" does) or cleared the flag (as read_brace_run
    // and read_comment do); if neither happened, the route fails here.
    if (c & R_NEXT_FAILS) return false;
    if (c & R_LINK_TARGET) {
      if (!th.one_char()) return true;
      switch (th.s[0]) {
        case ']':
        case '{': ctx() |= R_NEXT_FAILS; return true;
        case '}':
        case '[':
        case '>':
        case '\n': return false;
        case '<': {
          WT_LET(n, at(1));
          if (n.is('!')) {
            ctx() |= R_NEXT_FAILS;
            return true;
          }
          return false;
        }
        default: return true;
      }
    }
    if (c & R_URL_LABEL) return !th.is('\n');
    // A template name may have blank lines around it but no line break inside. In "{{Foo\nbar}}",
    // "Foo" sets R_NAME_HAS_TEXT, the line break sets R_TEXT_FAILS and "bar" fails the route.
    // "{{Foo\n|a}}" is fine, because "|" is let through before these checks.
    if (c & R_TPL_NAME) {
      if (th.one_char()) {
        switch (th.s[0]) {
          case '{': ctx() |= R_NAME_HAS_TEMPLATE | R_NEXT_FAILS; return true;
          case '}': ctx() |= R_NEXT_FAILS; return true;
          case '<': {
            WT_LET(n, at(1));
            if (n.is('!')) {
              ctx() |= R_NEXT_FAILS;
              return true;
            }
            return false;
          }
          case '>':
          case '[':
          case ']': return false;
          case '|': return true;
          default: break;
        }
      }
      if (!(c & R_NAME_HAS_TEXT)) {
        if (th.end() || !is_blank(th)) ctx() |= R_NAME_HAS_TEXT;
        return true;
      }
      if (!(c & R_TEXT_FAILS)) {
        if (th.is('\n')) ctx() |= R_TEXT_FAILS;
        return true;
      }
      return !(th.end() || !is_blank(th));
    }
    if (c & R_END_TAG) return !th.is('<');
    // Reached only in a template key that holds a literal "{{": the text may stay as a parameter
    // without a name, but an "=" after it fails the template.
    if (c & R_EQUALS_FAILS) return !th.is('=');
    // Tells a "{{" that was read as a template from one that fell back to text. After a success
    // the two segments before head_ end in "}", so the flag is just cleared; after a fallback they
    // are still "{" and "{".
    if (c & R_OPEN_BRACE_SEEN) {
      bool brace = th.is('{');
      if (!brace) {
        WT_LET(p, at(-1));
        if (p.is('{')) {
          WT_LET(pp, at(-2));
          brace = pp.is('{');
        }
      }
      if (brace) {
        if (c & (R_TPL_KEY | R_TPL_VALUE))
          ctx() |= R_EQUALS_FAILS;
        else
          ctx() |= R_NEXT_FAILS;
      } else {
        ctx() &= ~R_OPEN_BRACE_SEEN;
      }
      return true;
    }
    // Two closing braces that did not end the construct make the next segment fail. In the
    // argument "{{{a}}b}}}" the first "}" sets this flag, the second sets R_NEXT_FAILS and "b"
    // fails the route.
    if (c & R_CLOSE_BRACE_SEEN) {
      if (th.is('}'))
        ctx() |= R_NEXT_FAILS;
      else
        ctx() &= ~R_CLOSE_BRACE_SEEN;
      return true;
    }
    if (th.is('{'))
      ctx() |= R_OPEN_BRACE_SEEN;
    else if (th.is('}'))
      ctx() |= R_CLOSE_BRACE_SEEN;
    return true;
  }

  static Step none() { return std::optional<RouteResult>(); }

  Step done(Span t, unsigned level = 0) { return std::optional<RouteResult>(RouteResult{t, level}); }
  Step go_on(Status s) {
    if (!s) return std::unexpected(s.error());
    return std::optional<RouteResult>();
  }

  // Chooses the handler for one marker by the flags of the top route. The order of the tests
  // matters: closers of the open construct come before openers, and what nothing claims ends in
  // line_rules, which puts it as text if no line rule fits.
  Step dispatch(char c, const Seg& next) {
    std::uint64_t cx = ctx();
    bool has_next = !next.end();
    if (c == '{' && has_next) {
      if (next.is('{')) {
        if (depth_ < kMaxDepth) return go_on(read_brace_run());
        put_text("{");
        return none();
      }
      return line_rules(c, next);
    }
    if ((cx & ANY_TPL) && c == '|') return tpl_separator();
    if ((cx & R_TPL_KEY) && c == '=') {
      // A run of "=" at the start of a line inside a parameter is tried as a heading before it is
      // taken as the sign between key and value.
      if (!in_heading_ && next.is('=')) {
        WT_LET(p, at(-1));
        if (p.nl_or_start()) return go_on(read_heading());
      }
      return tpl_equals();
    }
    if (c == '}' && has_next) {
      if (!next.one_char()) return line_rules(c, next);
      if ((cx & ANY_TPL) && next.is('}')) return on_template_close();
      if ((cx & ANY_ARG) && next.is('}')) {
        WT_LET(s2, at(2));
        if (s2.is('}')) {
          // Moves to the third "}", so the caller's step lands after "}}}".
          head_ += 2;
          return done(close_route());
        }
        put_text("}");
        return none();
      }
      return line_rules(c, next);
    }
    if ((cx & R_ARG_NAME) && c == '|') {
      // The name and the default share one route, and only the flags change. Since R_ARG_DEFAULT
      // is not guarded, the default may hold text that would fail the name.
      ctx() = (ctx() & ~R_ARG_NAME) | R_ARG_DEFAULT;
      put_token(tok(Tok::ArgBar));
      return none();
    }
    if (c == '[') {
      if (next.is('[') && depth_ < kMaxDepth) {
        if (cx & NO_LINKS) {
          put_text("[");
          return none();
        }
        return go_on(read_wikilink());
      }
      return go_on(read_url_link(true));
    }
    if ((cx & R_LINK_TARGET) && c == '|') {
      ctx() = (ctx() & ~R_LINK_TARGET) | R_LINK_LABEL;
      put_token(tok(Tok::LinkBar));
      return none();
    }
    if (c == ']' && next.is(']') && (cx & ANY_LINK)) {
      head_ += 1;
      return done(close_route());
    }
    if (c == ':') {
      WT_LET(p, at(-1));
      // The scheme has already been read as text by now, so a free URL is only tried when the
      // segment to the left is not a marker.
      if (!is_marker(p)) return go_on(read_url_link(false));
    }
    if ((cx & R_URL_LABEL) && c == ']') return done(close_route());
    if (c == '=') {
      if (in_heading_ || (cx & ANY_TPL)) {
        if (cx & ANY_HEADING) return on_heading_close();
        return line_rules(c, next);
      }
      WT_LET(p, at(-1));
      if (p.nl_or_start()) return go_on(read_heading());
      put_text("=");
      return none();
    }
    // Headings and styles end with their line. The failure is what makes an unclosed "''" or "=="
    // turn back into text.
    if ((cx & (ANY_HEADING | ANY_STYLE)) && c == '\n') return abandon_route();
    if (c == '&') return go_on(read_entity());
    if (c == '<' && has_next) {
      if (next.is('/')) {
        WT_LET(s2, at(2));
        if (!s2.end()) {
          // In a tag body each "</" is tried as that tag's own end; elsewhere it is only of
          // interest for names that have no end tag.
          if (cx & R_TAG_BODY) return go_on(on_end_tag_start());
          return go_on(on_stray_end_tag());
        }
      } else if (next.is('!')) {
        WT_LET(s2, at(2));
        WT_LET(s3, at(3));
        if (s2.is('-') && s3.is('-')) return go_on(read_comment());
        put_text("<");
        return none();
      }
    }
    if (!(cx & R_END_TAG) && c == '<') {
      if (depth_ < kMaxDepth) return go_on(try_tag());
      put_text("<");
      return none();
    }
    if ((cx & R_END_TAG) && c == '>') return on_end_tag_close();
    if (c == '\'' && next.is('\'')) return read_style_run();
    return line_rules(c, next);
  }

  static bool list_char(char c) { return c == '#' || c == '*' || c == ';' || c == ':'; }
  static bool list_seg(const Seg& g) { return g.one_char() && list_char(g.s[0]); }

  // Handles markers that depend on their place in a line: lists, rules, definition terms and
  // tables. Whatever none of them claims is put as text.
  Step line_rules(char c, const Seg& next) {
    std::uint64_t cx = ctx();
    WT_LET(prev, at(-1));
    if (prev.nl_or_start() && list_char(c)) {
      WT_TRY(on_list_marker());
      // The first marker is already done, so the loop makes at most 31 more tags. With 40
      // asterisks, 32 become list tags and 8 stay text.
      int handled = 1;
      for (;;) {
        WT_LET(n, at(1));
        if (!list_seg(n)) break;
        ++head_;
        if (handled < 32) {
          WT_TRY(on_list_marker());
          ++handled;
        } else {
          put_text(n.s);
        }
      }
      return none();
    }
    WT_LET(prev2, at(-1));
    if (prev2.nl_or_start() && c == '-' && next.is('-')) {
      WT_LET(s2, at(2));
      if (s2.is('-')) {
        WT_LET(s3, at(3));
        if (s3.is('-')) return go_on(on_rule());
      }
    }
    // The term after ";" ends at the line break or at ":". A ":" that follows text arrives by way
    // of url_fallback instead, because dispatch tries it as a URL first.
    if ((cx & R_DEF_TERM) && c == '\n') {
      WT_TRY(on_def_term());
      ctx() &= ~CELL_LINE_FLAGS;
      return none();
    }
    if ((cx & R_DEF_TERM) && c == ':') return go_on(on_def_term());
    if (c == '{' && next.is('|')) {
      WT_LET(ls, at_table_line_start());
      if (ls) {
        // With no "|}" further on the table could not close, so no route is opened.
        if (depth_ < kMaxDepth && head_ < last_table_close_) return go_on(read_table());
        put_text("{");
        return none();
      }
    }
    if (!(cx & R_TABLE)) {
      put_text(std::string_view(&c, 1));
      return none();
    }
    // Inside a cell the marker only closes that cell and head_ stays on it. The row or table
    // underneath then sees the same marker again, this time without R_CELL, and opens the next
    // cell.
    auto cell_or = [&](std::string_view markup, std::string_view tag, std::uint64_t line) -> Step {
      if (cx & R_CELL) return on_cell_close(false);
      return go_on(on_table_cell(markup, tag, line));
    };
    // The doubled markers are tested before the single "|", so that "a || b" starts a new cell and
    // is not read as attributes followed by "|".
    if (c == '|' && next.is('|') && (cx & R_TD_LINE)) return cell_or("||", "td", R_TD_LINE);
    if (c == '|' && next.is('|') && (cx & R_TH_LINE)) return cell_or("||", "th", R_TH_LINE);
    if (c == '!' && next.is('!') && (cx & R_TH_LINE)) return cell_or("!!", "th", R_TH_LINE);
    // A single "|" on the cell's first line means that the text so far was attributes.
    // on_table_cell reads it again as such.
    if (c == '|' && (cx & R_CELL_ATTRS)) return on_cell_close(true);
    if (c == '\n' && (cx & CELL_LINE_FLAGS)) {
      // After the line break a "|" no longer separates attributes, and "||" or "!!" no longer
      // starts a cell on this route.
      ctx() &= ~CELL_LINE_FLAGS;
      put_text("\n");
      return none();
    }
    WT_LET(ls, at_table_line_start());
    if (ls) {
      // The same "|}" is seen by the cell, then the row, then the table. The first two close
      // without moving head_, and only the table steps over it.
      if (c == '|' && next.is('}')) {
        if (cx & R_CELL) return on_cell_close(false);
        if (cx & R_ROW) return done(close_route());
        head_ += 2;
        return done(close_route());
      }
      if (c == '|' && next.is('-')) {
        if (cx & R_CELL) return on_cell_close(false);
        if (cx & R_ROW) return done(close_route());
        return go_on(on_table_row());
      }
      if (c == '|') return cell_or("|", "td", R_TD_LINE);
      if (c == '!') return cell_or("!", "th", R_TH_LINE);
    }
    put_text(std::string_view(&c, 1));
    return none();
  }

  Exp<RouteResult> end_of_input() {
    // The whole-text route and helper routes opened with no flags simply end here.
    if (!(ctx() & MUST_CLOSE)) return RouteResult{close_route(), 0};
    if (ctx() & R_TAG_BODY) {
      flush();
      std::span<Token> t(at_index(top().base), toks_.end());
      std::string name;
      if (t.size() >= 2 && t[1].kind == Tok::Text) name = fold_lower(t[1].text);
      // An open "<li>" or "<td>" at the end of the text is kept. The ">" that closed its opening
      // tag is changed to a self-closing one, so "<li>abc" gives the tag and then the text "abc".
      if (may_lack_end_tag(name)) {
        if (t.size() < 3) return fault("missed a TagCloseOpen");
        // Tags nested in the attributes have their own opening and closing tokens, so the depth is
        // counted to find the ">" of the outer tag. The token at index 2 is counted here, which is
        // why the loop counts openings only after it.
        int nest = t[2].kind == Tok::TagOpenStart ? 2 : 1;
        for (std::size_t i = 2; i < t.size(); ++i) {
          if (i > 2 && t[i].kind == Tok::TagOpenStart) ++nest;
          if (t[i].kind == Tok::TagCloseOpen) {
            if (--nest == 0) {
              t[i].kind = Tok::TagCloseSelfclose;
              return RouteResult{close_route(), 0};
            }
          } else if (t[i].kind == Tok::TagCloseSelfclose) {
            if (--nest == 0) return fault("unexpected TagCloseSelfclose");
          }
        }
        return fault("missed a TagCloseOpen");
      }
    }
    // A cell lies on a row or directly on the table. Both are dropped, so that the failure is
    // recorded for the table's route and read_table can fall back to text.
    if (ctx() & R_CELL) drop_route();
    if (ctx() & STACKED) drop_route();
    return abandon_route();
  }

  // Ends the current part of the template and starts the next parameter in a route of its own. The
  // template's route keeps R_TPL_KEY as well until an "=" turns it into R_TPL_VALUE, so a later
  // "|" knows which part is open.
  Step tpl_separator() {
    std::uint64_t cx = ctx();
    if (cx & R_TPL_NAME) {
      // "{{|a}}" has neither text nor a template in its name and is not a template.
      if (!(cx & (R_NAME_HAS_TEXT | R_NAME_HAS_TEMPLATE))) return abandon_route();
      ctx() &= ~R_TPL_NAME;
    } else if (cx & R_TPL_VALUE) {
      ctx() &= ~R_TPL_VALUE;
    } else {
      adopt(close_route());
    }
    ctx() |= R_TPL_KEY;
    put_token(tok(Tok::TplBar));
    std::uint64_t nc = ctx();
    // A parameter route known to fail gives up the whole template, so its opener falls back
    // to text instead of leaving the template's route behind on the stack.
    if (memo_.contains(Identity{head_, nc})) return abandon_route();
    WT_TRY(open_route(nc));
    return none();
  }

  Step tpl_equals() {
    // The key's tokens join the template's route, and the value is then read in that route
    // directly.
    adopt(close_route());
    ctx() = (ctx() & ~R_TPL_KEY) | R_TPL_VALUE;
    put_token(tok(Tok::TplEquals));
    return none();
  }

  Step on_template_close() {
    std::uint64_t cx = ctx();
    if ((cx & R_TPL_NAME) && !(cx & (R_NAME_HAS_TEXT | R_NAME_HAS_TEMPLATE))) return abandon_route();
    if (cx & R_TPL_KEY) adopt(close_route());
    head_ += 1;
    return done(close_route());
  }

  // for_style says that the cell was closed by the "|" after attributes. The closed cell's flags
  // are written over the parent's so that on_table_cell can read them; it has to put the parent's
  // own flags back.
  Step on_cell_close(bool for_style) {
    if (for_style)
      ctx() |= R_CELL_ATTRS;
    else
      ctx() &= ~R_CELL_ATTRS;
    std::uint64_t c = ctx();
    Span t = close_route();
    ctx() = c;
    return done(t);
  }

  Status on_end_tag_start() {
    // The name between "</" and ">" is gathered in its own route, which keeps it apart from the
    // body when the two names are compared.
    put_token(tok(Tok::TagEndStart));
    WT_TRY(open_route(R_END_TAG));
    head_ += 1;
    return {};
  }

  Step on_end_tag_close() {
    Span closing = close_route();
    // closing.begin limits the search to the tokens of the tag itself, as the closed route's
    // tokens now lie above them.
    std::string open = current_tag_name(closing.begin);
    if (closing.size() == 1 && toks_[closing.begin].kind == Tok::Text &&
        fold_name(toks_[closing.begin].text) == fold_name(open)) {
      adopt(closing);
      put_token(tok(Tok::TagEndClose));
      return done(close_route());
    }
    // A wrong name fails the whole tag, not just its end: in "<i>x</b>" the "<i>" goes back to
    // text.
    return abandon_route();
  }

  Status try_tag() {
    std::int64_t reset = head_;
    head_ += 1;
    auto r = read_tag();
    if (r) {
      adopt(*r);
      return {};
    }
    if (r.error().kind != Fail::BadRoute) return std::unexpected(r.error());
    head_ = reset;
    put_text("<");
    return {};
  }

  // ---- styles, lists, headings, rules, comments ----

  void put_style_tag(std::string_view tag, std::string_view markup, std::vector<Token> body) {
    put_token(markup_tok(markup));
    put_text(tag);
    put_token(tok(Tok::TagCloseOpen));
    put_tokens(std::move(body));
    put_style_end(tag);
  }
  // The same around a closed route's tokens, left where they lie.
  void put_style_tag(std::string_view tag, std::string_view markup, Span body) {
    put_before(body, markup_tok(markup), text_tok(std::string(tag)), tok(Tok::TagCloseOpen));
    put_style_end(tag);
  }
  void put_style_end(std::string_view tag) {
    put_token(tok(Tok::TagEndStart));
    put_text(tag);
    put_token(tok(Tok::TagEndClose));
  }

  // Counts the whole run of apostrophes, so head_ is past it until the last lines set it back by
  // one.
  Step read_style_run() {
    head_ += 2;
    int ticks = 2;
    for (;;) {
      WT_LET(s, at(0));
      if (!s.is('\'')) break;
      ++head_;
      ++ticks;
    }
    std::uint64_t cx = ctx();
    // Only runs of 2, 3 and 5 have a meaning, and the surplus goes first as text. Seven
    // apostrophes give two literal ones and 5; four give one and 3.
    if (ticks >= 6) {
      put_text(std::string(static_cast<std::size_t>(ticks - 5), '\''));
      ticks = 5;
    } else if (ticks == 4) {
      put_text("'");
      ticks = 3;
    }
    // Second try of an italic run: the first two apostrophes close it, and the third is left for
    // the parent, which reads it as text.
    if ((cx & R_ITALIC) && (cx & R_ITALIC_RETRY) && ticks == 3) {
      head_ -= 1;
      return done(close_route());
    }
    if ((cx & R_ITALIC) && ticks == 2) return done(close_route());
    if ((cx & R_ITALIC) && ticks == 5) {
      // Two of the five close the italic text, and the other three are read again by the parent,
      // where they can close or open bold.
      head_ -= 3;
      return done(close_route());
    }
    if ((cx & R_BOLD) && ticks == 3) return done(close_route());
    if ((cx & R_BOLD) && ticks == 5) {
      head_ -= 2;
      return done(close_route());
    }
    if (depth_ >= kMaxDepth) {
      if (ticks == 3 && (cx & R_ITALIC)) ctx() |= R_ITALIC_RETRY_WANTED;
      put_text(std::string(static_cast<std::size_t>(ticks), '\''));
    } else if (ticks == 2) {
      WT_TRY(read_italic_run());
    } else if (ticks == 3) {
      std::int64_t reset = head_;
      auto r = run_route(R_BOLD, true);
      if (r) {
        put_style_tag("b", "'''", std::move(r->tokens));
      } else if (r.error().kind == Fail::BadRoute) {
        head_ = reset;
        // Within italic text the run is kept as text for now, and the flag asks for a second try
        // if the italic route fails too. Outside italic text one apostrophe becomes text and the
        // other two open italic, so "'''a''" gives "'" and an italic "a".
        if (ctx() & R_ITALIC) {
          ctx() |= R_ITALIC_RETRY_WANTED;
          put_text("'''");
        } else {
          put_text("'");
          WT_TRY(read_italic_run());
        }
      } else {
        return std::unexpected(r.error());
      }
    } else {
      WT_TRY(read_bold_italic());
    }
    head_ -= 1;
    return none();
  }

  // With five apostrophes it is not known which style closes first. Bold is tried as the inner
  // one, so "'''''a'''b''" gives italic around a bold "a" and "b". If that fails, italic is tried
  // as the inner one. If the outer style then fails, the inner one stays and the outer opener
  // becomes text.
  Status read_bold_italic() {
    std::int64_t reset = head_;
    auto r1 = run_route(R_BOLD, true);
    if (!r1) {
      if (r1.error().kind != Fail::BadRoute) return std::unexpected(r1.error());
      head_ = reset;
      auto r2 = run_route(R_ITALIC, true);
      if (!r2) {
        if (r2.error().kind != Fail::BadRoute) return std::unexpected(r2.error());
        head_ = reset;
        put_text("'''''");
        return {};
      }
      std::vector<Token> italic = take(r2->tokens);
      std::int64_t reset2 = head_;
      auto r3 = run_route(R_BOLD, true);
      if (!r3) {
        if (r3.error().kind != Fail::BadRoute) return std::unexpected(r3.error());
        head_ = reset2;
        put_text("'''");
        put_style_tag("i", "''", std::move(italic));
        return {};
      }
      std::vector<Token> bold = take(r3->tokens);
      WT_TRY(open_route(0));
      put_style_tag("i", "''", std::move(italic));
      put_tokens(std::move(bold));
      put_style_tag("b", "'''", close_route());
      return {};
    }
    // Moved out because the outer style is read next, and its opener, as tag or as literal text,
    // has to come before these tokens.
    std::vector<Token> bold = take(r1->tokens);
    std::int64_t reset2 = head_;
    auto r2 = run_route(R_ITALIC, true);
    if (!r2) {
      if (r2.error().kind != Fail::BadRoute) return std::unexpected(r2.error());
      head_ = reset2;
      put_text("''");
      put_style_tag("b", "'''", std::move(bold));
      return {};
    }
    std::vector<Token> italic = take(r2->tokens);
    // A helper route gathers the inner style and the rest, so the outer tag can be put around them
    // as one span.
    WT_TRY(open_route(0));
    put_style_tag("b", "'''", std::move(bold));
    put_tokens(std::move(italic));
    put_style_tag("i", "''", close_route());
    return {};
  }

  // Reads "''a'''b" at the end of a line in two tries. The first takes "'''" for bold, fails at
  // the line break and reports R_ITALIC_RETRY_WANTED. The second lets "'''" close the italic text,
  // which gives an italic "a" followed by "'b".
  Status read_italic_run() {
    std::int64_t reset = head_;
    auto r = run_route(R_ITALIC, true);
    if (r) {
      put_style_tag("i", "''", std::move(r->tokens));
      return {};
    }
    if (r.error().kind != Fail::BadRoute) return std::unexpected(r.error());
    head_ = reset;
    if (r.error().context & R_ITALIC_RETRY_WANTED) {
      auto r2 = run_route(R_ITALIC | R_ITALIC_RETRY, true);
      if (r2) {
        put_style_tag("i", "''", std::move(r2->tokens));
        return {};
      }
      if (r2.error().kind != Fail::BadRoute) return std::unexpected(r2.error());
      head_ = reset;
    }
    put_text("''");
    return {};
  }

  // Each marker becomes a self-closing li, dt or dd tag that carries the marker as its markup.
  // Nesting is not worked out here.
  Status on_list_marker() {
    WT_LET(s, at(0));
    std::string_view tag = "dd";
    if (s.is('#') || s.is('*')) {
      tag = "li";
    } else if (s.is(';')) {
      tag = "dt";
      ctx() |= R_DEF_TERM;
    }
    put_token(markup_tok(s.s));
    put_text(tag);
    put_token(tok(Tok::TagCloseSelfclose));
    return {};
  }

  Status on_def_term() {
    ctx() &= ~R_DEF_TERM;
    WT_LET(s, at(0));
    if (s.is(':')) return on_list_marker();
    put_text("\n");
    return {};
  }

  Status read_heading() {
    in_heading_ = true;
    auto r = read_heading_inner();
    in_heading_ = false;
    return r;
  }
  Status read_heading_inner() {
    std::int64_t reset = head_;
    head_ += 1;
    unsigned best = 1;
    for (;;) {
      WT_LET(s, at(0));
      if (!s.is('=')) break;
      ++best;
      ++head_;
    }
    // Six levels exist, so a run of eight "=" opens level 6. The other two are added to the
    // heading's text after the closer is known.
    auto r = run_route(R_HEADING_1 << std::min(best - 1, 5u), true);
    if (r) {
      Token open = tok(Tok::HeadingOpenRun);
      open.level = static_cast<std::uint8_t>(r->level);
      Span body = put_before(r->tokens, std::move(open));
      // The closer may be shorter than the opener: "=== a ==" becomes level 2 and its text starts
      // with "=".
      if (r->level < best) put_text(std::string(best - r->level, '='));
      adopt(body);
      put_token(tok(Tok::HeadingCloseRun));
      return {};
    }
    if (r.error().kind != Fail::BadRoute) return std::unexpected(r.error());
    head_ = reset + best - 1;
    put_text(std::string(best, '='));
    return {};
  }

  // The last run of "=" on the line closes the heading. The rest of the line is read first as if
  // this run were text; only when that finds no later closer does this run close. In "== a = b =="
  // the single "=" stays text and the final "==" sets the level.
  Step on_heading_close() {
    std::int64_t reset = head_;
    head_ += 1;
    unsigned best = 1;
    for (;;) {
      WT_LET(s, at(0));
      if (!s.is('=')) break;
      ++best;
      ++head_;
    }
    std::uint64_t cx = ctx();
    // Turns the heading bit into its number: bit 9 shifts to 1 and gives 1, bit 10 shifts to 2 and
    // gives 2. Flags on higher bits can make the count larger, which the limit of 6 below cuts
    // off.
    unsigned current = 1;
    for (std::uint64_t v = cx >> 9; v > 1; v >>= 1) ++current;
    unsigned level = std::min({current, best, 6u});
    auto r = run_route(cx, true);
    if (!r) {
      if (r.error().kind != Fail::BadRoute) return std::unexpected(r.error());
      if (level < best) put_text(std::string(best - level, '='));
      head_ = reset + best - 1;
      return done(close_route(), level);
    }
    put_text(std::string(best, '='));
    unsigned after_level = r->level;
    adopt(r->tokens);
    return done(close_route(), after_level);
  }

  // Starts on the first of four dashes and takes any further ones into the same rule, keeping
  // their number in the markup.
  Status on_rule() {
    std::size_t length = 4;
    head_ += 3;
    for (;;) {
      WT_LET(s, at(1));
      if (!s.is('-')) break;
      ++head_;
      ++length;
    }
    put_token(markup_tok(std::string(length, '-')));
    put_text("hr");
    put_token(tok(Tok::TagCloseSelfclose));
    return {};
  }

  Status read_comment() {
    // reset is the last "-" of the opener. After a fallback the main loop goes on with the text
    // behind "<!--", which is then read as normal wikitext.
    std::int64_t reset = head_ + 3;
    head_ += 4;
    // The closer has to start behind the opener, so in "<!-->" the dashes do not count for both.
    if (last_comment_close_ < head_) {
      head_ = reset;
      put_text("<!--");
      return {};
    }
    WT_TRY(open_route(0));
    for (;;) {
      WT_LET(th, at(0));
      if (th.end()) {
        drop_route();
        head_ = reset;
        put_text("<!--");
        return {};
      }
      if (th.is('-')) {
        WT_LET(n1, at(1));
        if (n1.is('-')) {
          WT_LET(n2, at(2));
          if (n2.is('>')) {
            put_token_front(tok(Tok::CommentOpenMark));
            put_token(tok(Tok::CommentCloseMark));
            adopt(close_route());
            head_ += 2;
            // A comment is allowed in a template name or link target. safety_check had set this
            // flag at "<!" in case no comment followed.
            ctx() &= ~R_NEXT_FAILS;
            return {};
          }
        }
      }
      put_text(th.s);
      ++head_;
    }
  }

  // ---- templates, arguments, links ----

  void put_text_then_tokens(std::string_view text) {
    Span t = close_route();
    put_text(text);
    if (!t.empty()) adopt(t);
    head_ -= 1;
  }

  // Takes a whole run of "{" and builds from the inside out: three braces for an argument if
  // possible, else two for a template. For "{{{{{a}}}|b}}" the argument "a" uses three of the
  // five, and the two left make a template whose name is that argument.
  Status read_brace_run() {
    if (last_tpl_close_ <= head_) {
      put_text("{");
      return {};
    }
    head_ += 2;
    int braces = 2;
    for (;;) {
      WT_LET(s, at(0));
      if (!s.is('{')) break;
      ++head_;
      ++braces;
    }
    WT_TRY(open_route(0));
    bool has_content = false;
    while (braces > 0) {
      // Reached when four braces opened an argument: "{{{{a}}}}" leaves one, which becomes text
      // before the argument.
      if (braces == 1) {
        put_text_then_tokens("{");
        return {};
      }
      if (braces == 2) {
        auto r = read_template(has_content);
        if (!r) {
          if (r.error().kind != Fail::BadRoute) return r;
          put_text_then_tokens("{{");
          return {};
        }
        break;
      }
      std::int64_t reset = head_;
      auto a = run_route(R_ARG_NAME, true);
      if (a) {
        // What was built in an earlier round lies at the front of this helper route, and the start
        // token goes before it, so the inner construct becomes the beginning of the outer one's
        // name.
        put_token_front_below(a->tokens, tok(Tok::ArgStart));
        adopt(a->tokens);
        put_token(tok(Tok::ArgEnd));
        braces -= 3;
      } else {
        if (a.error().kind != Fail::BadRoute) return std::unexpected(a.error());
        head_ = reset;
        auto t = read_template(has_content);
        if (t) {
          braces -= 2;
        } else {
          if (t.error().kind != Fail::BadRoute) return t;
          put_text_then_tokens(std::string(static_cast<std::size_t>(braces), '{'));
          return {};
        }
      }
      if (braces > 0) {
        // Tells the next round that the name already holds a construct, so an outer template may
        // have a name without any text of its own.
        has_content = true;
        head_ += 1;
      }
    }
    adopt(close_route());
    // The braces did form a construct, so the link target or name that was marked to fail at "{"
    // may go on.
    ctx() &= ~R_NEXT_FAILS;
    return {};
  }

  Status read_template(bool has_content) {
    std::int64_t reset = head_;
    auto r = run_route(R_TPL_NAME | (has_content ? R_NAME_HAS_TEMPLATE : 0), true);
    if (!r) {
      head_ = reset;
      return std::unexpected(r.error());
    }
    put_token_front_below(r->tokens, tok(Tok::TplStart));
    adopt(r->tokens);
    put_token(tok(Tok::TplEnd));
    return {};
  }

  Status read_wikilink() {
    std::int64_t reset = head_ + 1;
    head_ += 2;
    auto u = read_url_link_body(true);
    if (u) {
      // Inside the label of another external link no link is made, and the opener becomes text.
      if (ctx() & R_URL_LABEL) {
        discard(u->tokens);
        head_ = reset;
        put_text("[[");
        return {};
      }
      put_text("[");
      put_before(u->tokens, tok(Tok::UrlStart));
      put_token(tok(Tok::UrlEnd));
      return {};
    }
    if (u.error().kind != Fail::BadRoute) return std::unexpected(u.error());
    head_ = reset + 1;
    if (last_rbracket_ >= head_) {
      auto r = run_route(R_LINK_TARGET, true);
      if (r) {
        put_before(r->tokens, tok(Tok::LinkStart));
        put_token(tok(Tok::LinkEnd));
        return {};
      }
      if (r.error().kind != Fail::BadRoute) return std::unexpected(r.error());
    }
    head_ = reset;
    put_text("[[");
    return {};
  }

  struct LinkBody {
    Span tokens;
    std::string tail;
  };

  // Used when no URL starts here. For a ":" in a definition term, the ":" ends the term; otherwise
  // the segment is put as text.
  Status url_fallback(bool brackets) {
    if (!brackets && (ctx() & R_DEF_TERM)) return on_def_term();
    WT_LET(s, at(0));
    put_text(s.s);
    return {};
  }

  Status read_url_link(bool brackets) {
    if ((ctx() & (R_TPL_NAME | R_ARG_NAME | R_LINK_TARGET | R_URL | R_URL_LABEL)) || depth_ >= kMaxDepth)
      return url_fallback(brackets);
    std::int64_t reset = head_;
    head_ += 1;
    auto r = read_url_link_body(brackets);
    if (!r) {
      if (r.error().kind != Fail::BadRoute) return std::unexpected(r.error());
      head_ = reset;
      return url_fallback(brackets);
    }
    // The scheme of a free URL was put as plain text before its ":" was seen, and the URL's own
    // tokens hold it again. As many characters as stand before ":" are taken off the pending text:
    // "see http" becomes "see ". Whole UTF-8 sequences are removed, never past this route's own
    // text.
    if (!brackets && !r->tokens.empty() && toks_[r->tokens.begin].kind == Tok::Text) {
      std::string_view t = toks_[r->tokens.begin].text;
      std::size_t colon = t.find(':');
      std::size_t n = base::utf8::count_code_points(t.substr(0, colon));
      const std::size_t b = top().text_base;
      while (n > 0 && text_.size() > b) {
        std::size_t i = text_.size() - 1 - b;
        while (i > 0 && (static_cast<unsigned char>(text_[b + i]) & 0xC0) == 0x80) --i;
        text_.resize(b + i);
        --n;
      }
    }
    put_before(r->tokens, tok(Tok::UrlStart));
    put_token(tok(Tok::UrlEnd));
    // Punctuation and text behind a free URL belong after the link's end token.
    if (!r->tail.empty()) put_text(r->tail);
    return {};
  }

  void flush_tail(std::string& tail) {
    if (!tail.empty()) {
      put_text(tail);
      tail.clear();
    }
  }

  // Holds back punctuation at the end of the text read so far, because only what follows shows
  // whether it belongs to the URL. If more URL text comes, the held part is put first; if not, it
  // ends up behind the link.
  void on_free_url_text(std::string& punct, std::string& tail, std::string_view text) {
    // Once the URL has an opening parenthesis, a closing one is part of it. pop_back takes away
    // ")" because that is the last character of the set, and it has to stay last there.
    if (text.find('(') != std::string_view::npos && punct.find(')') != std::string::npos) punct.pop_back();
    if (!text.empty() && punct.find(text.back()) != std::string::npos) {
      std::size_t k = text.size();
      while (k > 0 && punct.find(text[k - 1]) != std::string::npos) --k;
      std::string_view stripped = text.substr(0, k);
      if (!stripped.empty() && !tail.empty()) flush_tail(tail);
      tail.append(text.substr(k));
      text = stripped;
    } else {
      flush_tail(tail);
    }
    put_text(text);
  }

  // The "|", "=" and "}}" tests depend on the enclosing template, argument or heading, which a
  // free URL sees because its route is opened with the parent's flags added.
  Exp<bool> url_ends_here(const Seg& th, const Seg& next) {
    WT_LET(after, at(2));
    if (th.end()) return true;
    if (th.kind == SegKind::Start) return false;
    if (th.one_char()) {
      char c = th.s[0];
      if (c == '"' || c == '<' || c == '>' || c == '[' || c == ']' || c == '\n') return true;
    }
    if (th.s.find(' ') != std::string_view::npos) return true;
    if (th.s.size() > 1) return false;
    std::uint64_t cx = ctx();
    switch (th.s[0]) {
      case '\'': return next.is('\'');
      case '|': return (cx & ANY_TPL) != 0;
      case '=': return (cx & (R_TPL_KEY | ANY_HEADING)) != 0;
      case '}':
        if (next.is('}') && (cx & ANY_TPL)) return true;
        return next.is('}') && after.is('}') && (cx & ANY_ARG);
      default: return false;
    }
  }

  Exp<LinkBody> read_url_link_body(bool brackets) {
    std::string punct;
    if (brackets) {
      // Without a "]" further on the bracket cannot close. Nothing is open yet, so the error is
      // returned directly.
      if (last_rbracket_ < head_) return bad(ctx());
      WT_TRY(open_route(R_URL));
      WT_LET(a, at(0));
      WT_LET(b, at(1));
      if (a.is('/') && b.is('/')) {
        put_text("//");
        head_ += 2;
      } else {
        std::string scheme;
        // A scheme can span several segments, since "-" is cut as a separator but is allowed in a
        // scheme.
        for (;;) {
          WT_LET(s, at(0));
          if (!s.piece() || s.s.empty() || !std::all_of(s.s.begin(), s.s.end(), scheme_char)) break;
          scheme.append(s.s);
          put_text(s.s);
          ++head_;
        }
        WT_LET(colon, at(0));
        if (!colon.is(':')) return abandon_route();
        put_text(":");
        ++head_;
        WT_LET(s1, at(0));
        WT_LET(s2, at(1));
        bool slashes = s1.is('/') && s2.is('/');
        if (slashes) {
          put_text("//");
          head_ += 2;
        }
        if (!is_known_scheme(scheme, slashes)) return abandon_route();
      }
    } else {
      std::string rev;
      std::string_view buf = pending();
      std::size_t i = buf.size();
      // Walks back over the word in front of ":". It has to be ASCII letters and digits
      // throughout: a "_" or a non-ASCII letter next to the scheme means there is no URL, and
      // "xhttp:" fails because the whole word is looked up.
      while (i > 0) {
        std::size_t j = i - 1;
        while (j > 0 && (static_cast<unsigned char>(buf[j]) & 0xC0) == 0x80) --j;
        std::size_t k = j;
        auto cp = detail::next_scalar(buf, k);
        char32_t c = cp ? *cp : 0xFFFD;
        bool word = c == '_' || detail::is_alnum_unicode(c);
        if (!word) break;
        if (c >= 0x80 || !scheme_char(static_cast<char>(c))) return bad(ctx());
        rev.push_back(static_cast<char>(c));
        i = j;
      }
      std::string scheme(rev.rbegin(), rev.rend());
      WT_LET(s1, at(0));
      WT_LET(s2, at(1));
      bool slashes = s1.is('/') && s2.is('/');
      std::uint64_t nc = ctx() | R_URL;
      // The known failures are checked here as well, before anything is put, so the caller only
      // has to restore head_.
      if (!is_known_scheme(scheme, slashes) || memo_.contains(Identity{head_, nc})) return bad(ctx());
      WT_TRY(open_route(nc));
      put_text(scheme);
      put_text(":");
      if (slashes) {
        put_text("//");
        head_ += 2;
      }
      punct = ",;\\.:!?)";
    }
    {
      // A URL needs at least one character after its scheme, so one that is followed by a space, a
      // line break, "]" or the end is refused.
      WT_LET(first, at(0));
      if (first.end()) return abandon_route();
      if (!first.s.empty()) {
        char f = first.s[0];
        if (f == '\n' || f == ' ' || f == ']' || (!brackets && f == '[')) return abandon_route();
      }
    }
    std::string tail;
    for (;;) {
      WT_LET(th, at(0));
      WT_LET(next, at(1));
      if (th.is('&')) {
        flush_tail(tail);
        WT_TRY(read_entity());
      } else if (th.is('<') && next.is('!')) {
        WT_LET(s2, at(2));
        WT_LET(s3, at(3));
        if (s2.is('-') && s3.is('-')) {
          flush_tail(tail);
          WT_TRY(read_comment());
        } else if (auto d = url_piece(brackets, th, next, punct, tail); !d) {
          return std::unexpected(d.error());
        } else if (*d) {
          return std::move(**d);
        }
      } else if (th.is('{') && next.is('{') && depth_ < kMaxDepth) {
        flush_tail(tail);
        WT_TRY(read_brace_run());
      } else if (auto d = url_piece(brackets, th, next, punct, tail); !d) {
        return std::unexpected(d.error());
      } else if (*d) {
        return std::move(**d);
      }
      ++head_;
    }
  }

  // One segment of a URL: the link's end (its body returned) or text of the URL.
  Exp<std::optional<LinkBody>> url_piece(bool brackets, const Seg& th, const Seg& next, std::string& punct,
                                         std::string& tail) {
    if (!brackets) {
      WT_LET(ends, url_ends_here(th, next));
      if (ends) {
        // The segment holding the space is used up whole: "x.y, see" puts "x.y" in the URL and
        // leaves ", see" as the tail. Any other end stays unread, so head_ steps back and the
        // parent reads that segment itself.
        if (!th.end() && th.s.find(' ') != std::string_view::npos) {
          std::size_t sp = th.s.find(' ');
          on_free_url_text(punct, tail, th.s.substr(0, sp));
          tail += " ";
          tail.append(th.s.substr(sp + 1));
        } else {
          head_ -= 1;
        }
        return std::optional<LinkBody>(LinkBody{close_route(), std::move(tail)});
      }
      on_free_url_text(punct, tail, th.s);
      return std::optional<LinkBody>();
    }
    if (th.is('\n') || th.end()) return abandon_route();
    if (th.is(']')) return std::optional<LinkBody>(LinkBody{close_route(), {}});
    WT_LET(ends, url_ends_here(th, next));
    // The first thing that cannot be part of the URL starts the label. A space is used up, while a
    // marker such as "<" is left for the label's own reading.
    if (ends) {
      std::size_t sp = th.s.find(' ');
      if (sp != std::string_view::npos) {
        put_text(th.s.substr(0, sp));
        put_token(tok(Tok::UrlGap));
        if (sp + 1 < th.s.size()) put_text(th.s.substr(sp + 1));
        ++head_;
      } else {
        put_token(tok(Tok::UrlGap));
      }
      ctx() = (ctx() & ~R_URL) | R_URL_LABEL;
      // The label is read in the same route with changed flags, so the URL, the gap and the label
      // come back as one span. The route closes at "]", or fails at a line break.
      WT_LET(r, run_route(ctx(), false));
      return std::optional<LinkBody>(LinkBody{r.tokens, {}});
    }
    put_text(th.s);
    return std::optional<LinkBody>();
  }

  // ---- entities ----

  Status read_entity() {
    WT_LET(next, at(1));
    bool numeric = next.is('#');
    // Places of the value and of ";": "&amp;" has them at 1 and 2, "&#65;" at 2 and 3. On success
    // head_ ends on the ";".
    std::int64_t vi = numeric ? 2 : 1, ti = numeric ? 3 : 2;
    WT_LET(v, at(vi));
    WT_LET(t, at(ti));
    if (v.end() || t.end()) {
      put_text("&");
      return {};
    }
    if (t.is(';')) {
      if (auto g = build_entity_tokens(v.s, numeric)) {
        put_tokens(std::move(*g));
        head_ += ti;
        return {};
      }
    }
    put_text("&");
    return {};
  }

  static std::optional<std::vector<Token>> build_entity_tokens(std::string_view value, bool numeric) {
    std::vector<Token> g{tok(Tok::EntityStart)};
    if (!numeric) {
      if (value.empty() || !named_reference(std::string(value) + ";")) return std::nullopt;
      g.push_back(text_tok(std::string(value)));
      g.push_back(tok(Tok::EntityEnd));
      return g;
    }
    g.push_back(tok(Tok::EntityHash));
    int base = 10;
    std::size_t max_digits = 7;
    if (!value.empty() && (value[0] == 'x' || value[0] == 'X')) {
      Token hex = tok(Tok::EntityHexMark);
      hex.text = std::string(1, value[0]);
      g.push_back(std::move(hex));
      value.remove_prefix(1);
      base = 16;
      max_digits = 6;
    }
    while (!value.empty() && value[0] == '0') value.remove_prefix(1);
    // After leading zeros are dropped, so "&#0065;" gives 65. A value of zeros only is empty by
    // now and refused. The digit limits keep n far below the overflow of 32 bits, and the range
    // test below does the rest.
    if (value.empty() || value.size() > max_digits) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : value) {
      int d = -1;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      if (d < 0) return std::nullopt;
      n = n * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    }
    if (n > 0x10FFFF) return std::nullopt;
    g.push_back(text_tok(std::string(value)));
    g.push_back(tok(Tok::EntityEnd));
    return g;
  }

  // ---- tags ----

  // The name of the top route's tag; `end` bounds its tokens when a closed route's wait above them.
  std::string current_tag_name(std::size_t end = std::string::npos) {
    std::size_t b = top().base, e = std::min(end, toks_.size());
    if (e - b >= 2 && toks_[b + 1].kind == Tok::Text) return toks_[b + 1].text;
    return {};
  }

  std::optional<std::int64_t> closing_tag_position(std::string_view name) {
    auto it = closing_tags_.find(fold_name(name));
    if (it == closing_tags_.end()) return std::nullopt;
    return it->second;
  }

  // Starts on the segment after "<". One route holds the opening tag and the body, and the flags
  // change from R_TAG_START to R_TAG_BODY in between.
  Exp<Span> read_tag() {
    if (head_ > last_gt_) return bad(R_TAG_START);
    WT_TRY(open_route(R_TAG_START));
    put_token(tok(Tok::TagOpenStart));
    TagData data;
    data.context = TS_NAME;
    for (;;) {
      WT_LET(th, at(0));
      WT_LET(next, at(1));
      // ">" ends the tag unless the name is still missing or a quote is open. TS_SAW_SPACE
      // overrides both, as it is set once the name or the closing quote has been read.
      bool can_exit = !(data.context & (TS_QUOTED | TS_NAME)) || (data.context & TS_SAW_SPACE);
      if (th.end()) {
        if (ctx() & R_TAG_ATTR) {
          // The quote was never closed. The failed quoted route is remembered, and reading starts
          // again at the quote, which now counts as a plain character of an unquoted value.
          if (data.context & TS_QUOTED) {
            data.context = TS_ATTR_VALUE;
            memo_.insert(top().identity);
            drop_route();
            head_ = data.reset;
            continue;
          }
          drop_route();
        }
        return abandon_route();
      }
      if (th.is('>') && can_exit) {
        on_start_tag_close(data, false);
        ctx() = R_TAG_BODY;
        std::string name = fold_lower(current_tag_name());
        if (never_has_end_tag(name)) return on_single_only_end();
        auto pos = closing_tag_position(name);
        // A tag whose name has no closing tag ahead is given up here, before its body is read,
        // unless the name may go without one.
        if (may_lack_end_tag(name) || (pos && *pos >= head_)) {
          if (body_is_parsed(name)) {
            WT_LET(r, run_route(R_TAG_BODY, false));
            return r.tokens;
          }
          return read_raw_body();
        }
        return abandon_route();
      }
      if (th.is('/') && next.is('>') && can_exit) {
        on_start_tag_close(data, true);
        return close_route();
      }
      WT_TRY(on_tag_start_segment(data, th.s));
      ++head_;
    }
  }

  // A quoted value has its own route on top of the attribute's. Both get their leading token put
  // in front and are then taken in, the value first, so the tag receives one complete attribute.
  void flush_attr_buffer(TagData& data) {
    if (data.context & TS_QUOTED) {
      put_token_front(tok(Tok::TagAttrQuoteMark));
      adopt(close_route());
    }
    put_token_front(tok(Tok::TagAttrBegin));
    adopt(close_route());
  }

  void on_start_tag_close(TagData& data, bool self_closing) {
    if (data.context & (TS_ATTR_NAME | TS_ATTR_VALUE)) flush_attr_buffer(data);
    put_token(tok(self_closing ? Tok::TagCloseSelfclose : Tok::TagCloseOpen));
    head_ += 1;
  }

  // Replaces the TagCloseOpen that was just put, which must still be the last token. The step back
  // leaves head_ on the ">".
  Span on_single_only_end() {
    toks_.pop_back();
    put_token(tok(Tok::TagCloseSelfclose));
    head_ -= 1;
    return close_route();
  }

  // Only entities and the matching end tag have a meaning here. Other closing tags are text, so
  // the body of one raw element can show the markup of another.
  Exp<Span> read_raw_body() {
    std::string name = fold_name(current_tag_name());
    for (;;) {
      WT_LET(th, at(0));
      WT_LET(next, at(1));
      if (th.end()) return abandon_route();
      if (th.is('<') && next.is('/')) {
        std::int64_t h = head_;
        head_ = h + 3;
        WT_LET(close, at(0));
        // The name has to be a single segment between "</" and ">". It is put with its own
        // spelling; only the comparison folds it.
        WT_LET(nm, at(-1));
        if (close.is('>') && nm.piece() && fold_name(nm.s) == name) {
          put_token(tok(Tok::TagEndStart));
          put_text(nm.s);
          put_token(tok(Tok::TagEndClose));
          return close_route();
        }
        head_ = h + 2;
        put_text("</");
        continue;
      }
      if (th.is('&')) {
        WT_TRY(read_entity());
      } else {
        put_text(th.s);
      }
      ++head_;
    }
  }

  // An end tag with no open element is text, except for names such as br: "</br>" is read as if it
  // were the tag itself.
  Status on_stray_end_tag() {
    std::int64_t reset = head_;
    head_ += 2;
    WT_LET(s, at(0));
    if (s.piece()) {
      std::size_t from = 0;
      if (!s.s.empty() && never_has_end_tag(fold_lower(next_tag_chunk(s.s, from)))) {
        auto r = read_tag();
        if (r) {
          adopt(*r);
          return {};
        }
        if (r.error().kind != Fail::BadRoute) return std::unexpected(r.error());
      }
    }
    head_ = reset + 1;
    put_text("</");
    return {};
  }

  // Moves the attribute state forward by one segment, chunk by chunk. It returns early wherever it
  // sets head_ back, as the rest of the segment will be read again.
  Status on_tag_start_segment(TagData& data, std::string_view text) {
    for (std::size_t at_byte = 0; at_byte < text.size();) {
      std::string_view chunk = next_tag_chunk(text, at_byte);
      bool ws = all_space(chunk);
      if (data.context & TS_NAME) {
        if (ws || marker_text(chunk)) return abandon_route();
        // Despite its name, this flag says that white space has to come next. Anything else after
        // the name fails the tag.
        data.context = TS_SAW_SPACE;
        WT_TRY(tag_text(chunk));
        continue;
      }
      if (ws) {
        std::uint32_t before = data.context;
        // White space ends an unquoted value, but not directly after "=", where TS_SAW_QUOTE is
        // still set. So "a= x" is one attribute.
        bool end_of_value = (before & TS_ATTR_VALUE) && !(before & (TS_QUOTED | TS_SAW_QUOTE));
        if (end_of_value || ((before & TS_QUOTED) && (before & TS_SAW_SPACE))) {
          flush_attr_buffer(data);
          data.context = TS_ATTR_READY;
        } else if (before & TS_SAW_SPACE) {
          data.context = TS_ATTR_READY;
        } else if (before & TS_ATTR_NAME) {
          // White space behind an attribute name: an "=" may still follow, and any other text
          // starts a new attribute.
          data.context |= TS_SAW_EQUALS;
        }
        if ((before & TS_QUOTED) && !(before & TS_SAW_SPACE)) put_text(chunk);
        continue;
      }
      if (data.context & TS_SAW_SPACE) {
        // Text right after a closing quote, as in a="x"y, means that it was no quoted value. It is
        // read again as an unquoted one from the quote; reset - 1 makes up for the caller's step.
        if (data.context & TS_QUOTED) {
          data.context = TS_ATTR_VALUE;
          memo_.insert(top().identity);
          drop_route();
          head_ = data.reset - 1;
          return {};
        }
        return abandon_route();
      }
      if (data.context & TS_ATTR_READY) {
        data.context = TS_ATTR_NAME;
        WT_TRY(open_route(R_TAG_ATTR));
        WT_TRY(tag_text(chunk));
        continue;
      }
      if (data.context & TS_ATTR_NAME) {
        if (chunk == "=") {
          data.context = TS_ATTR_VALUE | TS_SAW_QUOTE;
          put_token(tok(Tok::TagAttrAssign));
          continue;
        }
        // The attribute before had no value, as "checked" in "checked disabled", so it is finished
        // and a new route opened.
        if (data.context & TS_SAW_EQUALS) {
          flush_attr_buffer(data);
          data.context = TS_ATTR_NAME;
          WT_TRY(open_route(R_TAG_ATTR));
        }
        WT_TRY(tag_text(chunk));
        continue;
      }
      WT_LET(p1, at(-1));
      WT_LET(p2, at(-2));
      // A quote after one backslash is part of the value. A second backslash before that one takes
      // the effect away.
      bool escaped = p1.is('\\') && !p2.is('\\');
      if (data.context & TS_SAW_QUOTE) {
        data.context &= ~(TS_NAME | TS_ATTR_READY | TS_ATTR_NAME | TS_SAW_SPACE | TS_SAW_QUOTE);
        if ((chunk == "\"" || chunk == "'") && !escaped) {
          data.context |= TS_QUOTED;
          data.quote = std::string(chunk);
          data.reset = head_;
          // This quote is known to have no proper end, so it is read at once as part of an
          // unquoted value.
          if (memo_.contains(Identity{head_, ctx()})) {
            data.context = TS_ATTR_VALUE;
            head_ -= 1;
            return {};
          }
          WT_TRY(open_route(ctx()));
          continue;
        }
      } else if (data.context & TS_QUOTED) {
        if (chunk == data.quote && !escaped) {
          data.context |= TS_SAW_SPACE;
          continue;
        }
      }
      WT_TRY(tag_text(chunk));
    }
    return {};
  }

  // Lets templates, links and nested tags appear within a tag's name or attributes. If none can be
  // read, the chunk stays text.
  Status tag_text(std::string_view chunk) {
    WT_LET(next, at(1));
    if (depth_ < kMaxDepth && marker_text(chunk)) {
      if (chunk == "{" && next.is('{')) return read_brace_run();
      if (chunk == "[" && next.is('[')) return read_wikilink();
      if (chunk == "<") {
        std::int64_t reset = head_;
        head_ += 1;
        auto r = read_tag();
        if (r) {
          adopt(*r);
          return {};
        }
        if (r.error().kind != Fail::BadRoute) return std::unexpected(r.error());
        head_ = reset;
        put_text("<");
        return {};
      }
    }
    put_text(chunk);
    return {};
  }

  // ---- tables ----

  // The tag's opening (its markup, name, attributes) goes before the contents, a closed route's
  // tokens, as if put one by one: the name joined to the attributes' first text.
  void put_table_tag(std::string_view markup, std::string_view tag, std::optional<std::vector<Token>> attrs,
                     Span contents) {
    std::vector<Token> pre;
    if (has_pending()) pre.push_back(text_tok(take_pending()));
    pre.push_back(markup_tok(markup));
    std::string name(tag);
    std::size_t from = 0;
    if (attrs && !attrs->empty() && (*attrs)[0].kind == Tok::Text) {
      name += (*attrs)[0].text;
      from = 1;
    }
    pre.push_back(text_tok(std::move(name)));
    if (attrs)
      pre.insert(pre.end(), std::make_move_iterator(attrs->begin() + static_cast<std::ptrdiff_t>(from)),
                 std::make_move_iterator(attrs->end()));
    pre.push_back(tok(Tok::TagCloseOpen));
    toks_.insert(at_index(contents.begin), std::make_move_iterator(pre.begin()), std::make_move_iterator(pre.end()));
    put_token(tok(Tok::TagEndStart));
    put_text(tag);
    put_token(tok(Tok::TagEndClose));
  }

  // Reads attributes up to end_char and leaves head_ on it. The caller must have opened the route,
  // and closes it after a success; on failure it has been abandoned already.
  Status read_cell_attrs(char end_char) {
    TagData data;
    data.context = TS_ATTR_READY;
    for (;;) {
      WT_LET(th, at(0));
      bool open_quote = (data.context & TS_QUOTED) && !(data.context & TS_SAW_SPACE);
      if (th.is(end_char) && !open_quote) {
        if (data.context & (TS_ATTR_NAME | TS_ATTR_VALUE)) flush_attr_buffer(data);
        return {};
      }
      // An end_char inside an open quote does not count as quoted: the quote is given up and read
      // again as text, and the same end_char then ends the attributes.
      if (th.end() || th.is(end_char)) {
        if (ctx() & R_TAG_ATTR) {
          if (data.context & TS_QUOTED) {
            data.context = TS_ATTR_VALUE;
            memo_.insert(top().identity);
            drop_route();
            head_ = data.reset;
            continue;
          }
          drop_route();
        }
        return abandon_route();
      }
      WT_TRY(on_tag_start_segment(data, th.s));
      ++head_;
    }
  }

  Status read_table() {
    std::int64_t reset = head_;
    head_ += 2;
    if (memo_.contains(Identity{head_, R_TABLE})) {
      head_ = reset;
      put_text("{");
      return {};
    }
    WT_TRY(open_route(R_TABLE));
    // The depth of the stack without the table. A row or cell whose attributes fail leaves the
    // routes below it open, so the fallback clears everything down to here.
    std::size_t base_size = stack_.size() - 1;
    if (auto a = read_cell_attrs('\n'); !a) {
      if (a.error().kind != Fail::BadRoute) return a;
      while (stack_.size() > base_size) drop_route();
      head_ = reset;
      put_text("{");
      return {};
    }
    std::vector<Token> attrs = take(close_route());
    head_ += 1;
    auto t = run_route(R_TABLE, true);
    if (!t) {
      if (t.error().kind != Fail::BadRoute) return std::unexpected(t.error());
      while (stack_.size() > base_size) {
        // Remembers the table routes that were left behind, so this table is not tried again by an
        // enclosing construct.
        memo_.insert(top().identity);
        drop_route();
      }
      head_ = reset;
      put_text("{");
      return {};
    }
    put_table_tag("{|", "table", std::move(attrs), t->tokens);
    head_ -= 1;
    return {};
  }

  // The "|-" or "|}" that ends the row is not used up. head_ steps back so the table's loop sees
  // it next.
  Status on_table_row() {
    head_ += 2;
    if (depth_ >= kMaxDepth) {
      put_text("|-");
      head_ -= 1;
      return {};
    }
    WT_TRY(open_route(R_TABLE | R_ROW));
    WT_TRY(read_cell_attrs('\n'));
    std::vector<Token> attrs = take(close_route());
    head_ += 1;
    WT_LET(row, run_route(R_TABLE | R_ROW, true));
    put_table_tag("|-", "tr", std::move(attrs), row.tokens);
    head_ -= 1;
    return {};
  }

  // Reads the cell as if it had no attributes. If a single "|" on its first line shows that it has
  // some, the tokens are thrown away and the cell is read again from reset, first the attributes
  // up to "|", then the contents.
  Status on_table_cell(std::string_view markup, std::string_view tag, std::uint64_t line) {
    std::uint64_t old = ctx();
    head_ += static_cast<std::int64_t>(markup.size());
    std::int64_t reset = head_;
    if (depth_ >= kMaxDepth) {
      put_text(markup);
      head_ -= 1;
      return {};
    }
    WT_LET(cell, run_route(R_TABLE | R_CELL | R_CELL_ATTRS | line, true));
    std::uint64_t cell_ctx = ctx();
    // on_cell_close wrote the cell's flags over these. They are saved in cell_ctx first, because
    // the next steps depend on them.
    ctx() = old;
    std::optional<std::vector<Token>> attrs;
    if (cell_ctx & R_CELL_ATTRS) {
      head_ = reset;
      discard(cell.tokens);
      WT_TRY(open_route(R_TABLE | R_CELL | line));
      WT_TRY(read_cell_attrs('|'));
      attrs = take(close_route());
      head_ += 1;
      WT_LET(again, run_route(R_TABLE | R_CELL | line, true));
      cell = again;
      cell_ctx = ctx();
      ctx() = old;
    }
    put_table_tag(markup, tag, std::move(attrs), cell.tokens);
    // If the cell ended on the line it began, the parent keeps the line flag, so that "||" or "!!"
    // right after it opens another cell.
    ctx() |= cell_ctx & (R_TD_LINE | R_TH_LINE);
    head_ -= 1;
    return {};
  }
};

std::string exceeds_total(std::uint64_t limit) {
  return fmt::format("MediaWiki input exceeds max_total_tokenizer_work ({}).", limit);
}

}  // namespace

std::string fold_lower(std::string_view s) {
  if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return detail::unicode_lower(s);
  return base::ascii_lower(s);
}

// Work is limited per text and, if shared is given, across texts. The caller has to keep
// shared->used at or below shared->limit, as the remainders are computed by unsigned subtraction.
TokenizeResult wikitext_tokenize(std::string_view text, std::uint64_t work_per_char, Budget* shared) {
  Tokenizer t(text);
  const std::uint64_t chars = t.chars();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t local = kMax;
  // Stays at the largest value when the product would overflow. With a work_per_char of 20, a text
  // of 1000 characters gets 20 * 1000 + 1024 = 21024.
  if (work_per_char == 0 || chars <= (kMax - 1024) / work_per_char) local = work_per_char * chars + 1024;
  if (shared) {
    if (chars > shared->limit - shared->used) return exceeds_total(shared->limit);
    // The characters are charged once for the text itself, before and in addition to the work of
    // reading it.
    shared->used += chars;
    local = std::min(local, shared->limit - shared->used);
  }
  t.set_budget(local);
  auto r = t.run();
  if (shared) {
    // at() counts the segment that passed the limit, so if the shared remainder was the smaller
    // limit, the work is now above it and the total is reported. If only the text's own limit was
    // passed, the work is charged and WorkExceeded returned.
    if (t.work() > shared->limit - shared->used) return exceeds_total(shared->limit);
    shared->used += t.work();
  }
  if (!r) {
    switch (r.error().kind) {
      case Fail::BadRoute: return std::string("tokenizer exited with BadRoute");
      case Fail::Budget: return WorkExceeded{};
      case Fail::Fault: return std::string(r.error().message);
    }
  }
  if (!t.stack_empty()) return std::string("tokenizer exited with a non-empty stack");
  return TokenizeOk{t.take_all(), t.work()};
}

}  // namespace vellith::mediawiki
