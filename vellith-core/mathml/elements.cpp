// Which MathML element each structural command becomes, with its fixed attributes; the size
// switches and the extensible arrows.
#include <algorithm>
#include <array>

#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

// A plain pair: GCC 12 does not copy a value-initialised std::pair in a constant expression.
struct Pair {
  // An empty name marks an unused place, which command_element skips when it copies the
  // attributes.
  std::string_view name;
  std::string_view value;
};

// Constant rows, laid out by the compiler rather than built when the program starts: up to four
// attributes (unused places stay empty) and the commands separated by single spaces.
struct ElementRow {
  std::string_view element;
  Pair attributes[4];
  std::string_view commands;
};

// The row order matters if a command is ever listed twice, because the earlier row then gets the
// lower rank and is kept. A command that contains a space cannot be listed here, since the space
// would split it in two.
constexpr ElementRow kElementRows[] = {
    {"mo", {}, "\\lim \\sup \\inf \\max \\min \\bmod \\mathop \\mathrel"},
    {"mo", {{"stretchy", "true"}, {"fence", "true"}, {"form", "prefix"}}, "\\left"},
    {"mo", {{"stretchy", "true"}, {"fence", "true"}, {"form", "postfix"}}, "\\right"},
    {"mo", {{"stretchy", "true"}, {"fence", "true"}, {"lspace", "0.05em"}, {"rspace", "0.05em"}}, "\\middle"},
    {"mo", {{"lspace", "0.22em"}, {"rspace", "0.22em"}}, "\\mathbin"},
    {"mo", {{"stretchy", "false"}, {"lspace", "0em"}, {"rspace", "0em"}}, "\\mathopen \\mathclose"},
    {"mo", {{"separator", "true"}, {"lspace", "0em"}, {"rspace", "0.17em"}}, "\\mathpunct"},
    {"mi", {}, "\\mod \\pod \\pmod \\mathord"},
    {"mtext", {}, "\\text \\textrm \\textmd \\textup \\textnormal \\mbox \\hbox \\tag \\tag*"},
    {"mtext", {{"mathvariant", "italic"}}, "\\emph \\textit"},
    {"mtext", {{"mathvariant", "bold"}}, "\\textbf"},
    {"mtext", {{"mathvariant", "sans-serif"}}, "\\textsf"},
    {"mtext", {{"mathvariant", "monospace"}}, "\\texttt \\verb"},
    {"mrow", {}, "\\bra \\ket \\braket \\href \\skew \\sideset"},
    {"mstyle", {}, "\\color"},
    {"msup", {}, "^"},
    {"msub", {}, "_"},
    {"msubsup", {}, "_^"},
    {"mover",
     {},
     "\\bar \\dot \\ddot \\dddot \\ddddot \\vec \\acute \\grave \\breve \\check \\tilde \\mathring \\widehat "
     "\\widetilde \\widecheck \\overline \\overbrace \\overparen \\overbracket \\overleftarrow \\overrightarrow "
     "\\overleftrightarrow \\overset \\stackrel"},
    {"mover", {{"accent", "true"}}, "\\hat"},
    {"munder",
     {},
     "\\underline \\underbar \\underbrace \\underparen \\underbracket \\underleftarrow \\underrightarrow "
     "\\underleftrightarrow \\underset"},
    {"munderover", {}, "\\limits"},
    {"mfrac", {}, "\\frac \\dfrac \\tfrac \\cfrac \\genfrac"},
    {"mfrac", {{"linethickness", "0"}}, "\\binom \\dbinom \\tbinom"},
    {"msqrt", {}, "\\sqrt"},
    {"mroot", {}, "\\root"},
    {"mtable",
     {},
     "\\matrix \\pmatrix \\bmatrix \\Bmatrix \\vmatrix \\Vmatrix \\matrix* \\pmatrix* \\bmatrix* \\Bmatrix* \\vmatrix* "
     "\\Vmatrix* \\array \\cases \\substack"},
    {"mtable", {{"displaystyle", "true"}, {"rowspacing", "3pt"}}, "\\align \\align*"},
    {"mtable", {{"displaystyle", "true"}, {"columnspacing", "0em"}, {"rowspacing", "3pt"}}, "\\split"},
    {"mtable", {{"displaystyle", "true"}, {"columnspacing", "0em"}}, "\\eqalign \\eqalignno"},
    {"mtable", {{"rowspacing", "0.1em"}, {"columnspacing", "0.2778em"}}, "\\smallmatrix"},
    {"mtable", {{"rowspacing", "0.5em"}, {"columnspacing", "1em"}, {"displaystyle", "true"}}, "\\displaylines"},
    {"mspace", {}, "\\kern \\mkern \\hskip \\mskip \\hspace \\mspace"},
    {"mspace", {{"width", "0.167em"}}, "\\,"},
    {"mspace", {{"width", "0.222em"}}, "\\: \\>"},
    {"mspace", {{"width", "0.278em"}}, "\\;"},
    {"mspace", {{"width", "0.5em"}}, "\\enspace \\Space"},
    {"mspace", {{"width", "1em"}}, "\\quad"},
    {"mspace", {{"width", "2em"}}, "\\qquad"},
    {"mspace", {{"width", "thinmathspace"}}, "\\thinspace"},
    {"mspace", {{"width", "thickmathspace"}}, "\\thickspace"},
    {"mspace", {{"width", "negativethinmathspace"}}, "\\! \\negthinspace"},
    {"mspace", {{"width", "negativemediummathspace"}}, "\\negmedspace"},
    {"mspace", {{"width", "negativethickmathspace"}}, "\\negthickspace"},
    {"mspace", {{"linebreak", "newline"}}, "\\\\"},
    {"mpadded", {}, "\\smash \\raise \\lower \\moveleft \\moveright \\vcenter \\colorbox \\fcolorbox \\mathinner"},
    {"mpadded", {{"lspace", "-0.5width"}, {"width", "0px"}}, "\\clap \\mathclap"},
    {"mpadded", {{"lspace", "-1width"}, {"width", "0px"}}, "\\llap \\mathllap"},
    {"mpadded", {{"width", "0px"}}, "\\rlap \\mathrlap"},
    {"mpadded", {{"lspace", "0"}}, "\\shoveleft"},
    {"mpadded", {{"lspace", "0"}, {"width", "0"}}, "\\shoveright"},
    {"menclose", {{"notation", "box"}}, "\\fbox \\boxed"},
    {"menclose", {{"notation", "horizontalstrike"}}, "\\sout"},
    {"menclose", {{"notation", "updiagonalstrike"}}, "\\cancel"},
    {"menclose", {{"notation", "downdiagonalstrike"}}, "\\bcancel"},
    {"menclose", {{"notation", "updiagonalstrike downdiagonalstrike"}}, "\\xcancel"},
    {"mphantom", {}, "\\phantom \\hphantom \\vphantom"},
};

// Shared by the size switches, the arrows and the \big sizes; the value is a length for the sizes
// and a ready-made character reference for the arrows.
struct NamedValue {
  std::string_view name;
  std::string_view value;
};

constexpr NamedValue kSizeSwitches[] = {
    {"\\tiny", "0.5em"},   {"\\Tiny", "0.6em"},     {"\\scriptsize", "0.7em"}, {"\\footnotesize", "0.85em"},
    {"\\small", "0.85em"}, {"\\normalsize", "1em"}, {"\\large", "1.2em"},      {"\\Large", "1.44em"},
    {"\\LARGE", "1.73em"}, {"\\huge", "2.07em"},    {"\\Huge", "2.49em"},
};

constexpr NamedValue kArrows[] = {
    {"\\xleftarrow", "&#x2190;"},
    {"\\xrightarrow", "&#x2192;"},
    {"\\xleftrightarrow", "&#x2194;"},
    {"\\xLeftarrow", "&#x21D0;"},
    {"\\xRightarrow", "&#x21D2;"},
    {"\\xLeftrightarrow", "&#x21D4;"},
    {"\\xmapsto", "&#x21A6;"},
    {"\\xhookleftarrow", "&#x21A9;"},
    {"\\xhookrightarrow", "&#x21AA;"},
    {"\\xtwoheadleftarrow", "&#x219E;"},
    {"\\xtwoheadrightarrow", "&#x21A0;"},
    {"\\xleftharpoonup", "&#x21BC;"},
    {"\\xleftharpoondown", "&#x21BD;"},
    {"\\xrightharpoonup", "&#x21C0;"},
    {"\\xrightharpoondown", "&#x21C1;"},
    {"\\xleftrightharpoons", "&#x21CB;"},
    {"\\xrightleftharpoons", "&#x21CC;"},
    {"\\xtofrom", "&#x21C4;"},
    {"\\xlongequal", "&#x003D;"},
};

// The size families of \big: the bare command and its l, m and r forms.
constexpr NamedValue kBigSizes[] = {
    {"\\big", "1.2em"},
    {"\\Big", "1.623em"},
    {"\\bigg", "2.047em"},
    {"\\Bigg", "2.470em"},
};

// Row i takes its size from kBigSizes[i], so both tables must keep the same order and the same
// number of rows.
constexpr std::string_view kBigSuffixed[][3] = {
    {"\\bigl", "\\bigm", "\\bigr"},
    {"\\Bigl", "\\Bigm", "\\Bigr"},
    {"\\biggl", "\\biggm", "\\biggr"},
    {"\\Biggl", "\\Biggm", "\\Biggr"},
};

// One command of the element index: its element and fixed attributes, and its place among the
// tables above, which decides when a command is listed twice (the earlier table wins).
struct FixedAttributes {
  Pair pairs[4];
};

// The rank is the command's position in the order for_each_element_command reports it, counted
// from 0.
struct IndexEntry {
  std::string_view command;
  std::string_view element;
  FixedAttributes attributes;
  std::size_t rank = 0;
};

// The rank breaks ties between equal names. std::sort does not keep the order of equal elements,
// so without it the entry that survives a duplicate would be left to chance.
constexpr bool entry_less(const IndexEntry& a, const IndexEntry& b) {
  return a.command < b.command || (a.command == b.command && a.rank < b.rank);
}

// Calls add(command, element, attributes) for every command the tables give an element, in the
// order command_element tests them.
template <typename Add>
constexpr void for_each_element_command(Add&& add) {
  // Equal minimum and maximum pin the size: \big gets minsize and maxsize of 1.2em and cannot
  // stretch beyond that.
  for (const NamedValue& big : kBigSizes) add(big.name, "mo", {{{"minsize", big.value}, {"maxsize", big.value}}});
  // The suffixed forms also become stretchy fences. For \Bigl, i is 1, so both of its size limits
  // are 1.623em.
  for (std::size_t i = 0; i < std::size(kBigSizes); ++i)
    for (std::string_view command : kBigSuffixed[i])
      add(command, "mo",
          {{{"stretchy", "true"},
            {"fence", "true"},
            {"minsize", kBigSizes[i].value},
            {"maxsize", kBigSizes[i].value}}});
  for (const NamedValue& size : kSizeSwitches) add(size.name, "mstyle", {{{"mathsize", size.value}}});
  add("\\displaystyle", "mstyle", {{{"displaystyle", "true"}, {"scriptlevel", "0"}}});
  add("\\textstyle", "mstyle", {{{"displaystyle", "false"}, {"scriptlevel", "0"}}});
  add("\\scriptstyle", "mstyle", {{{"displaystyle", "false"}, {"scriptlevel", "1"}}});
  add("\\scriptscriptstyle", "mstyle", {{{"displaystyle", "false"}, {"scriptlevel", "2"}}});
  // An arrow gets just its element here; the character to draw comes separately from
  // extensible_arrow_entity.
  for (const NamedValue& arrow : kArrows) add(arrow.name, "mover", {});
  for (const ElementRow& row : kElementRows) {
    // Cuts one command off the front per turn. In the row of \binom the first space is at position
    // 6, so \binom is reported and the remaining text starts at \dbinom. Two spaces in a row would
    // report an empty command, which the index cannot hold because its first byte is read later.
    std::string_view commands = row.commands;
    while (!commands.empty()) {
      const std::size_t space = commands.find(' ');
      add(commands.substr(0, space), row.element,
          FixedAttributes{{row.attributes[0], row.attributes[1], row.attributes[2], row.attributes[3]}});
      // With no space left, substr has already taken the whole remainder as the last command.
      if (space == std::string_view::npos) break;
      commands.remove_prefix(space + 1);
    }
  }
}

// An array needs its length as a constant, so the tables are walked once to count and once more to
// fill. Both walks use the same function, which keeps the count and the contents in step.
constexpr std::size_t count_element_commands() {
  std::size_t n = 0;
  for_each_element_command([&](std::string_view, std::string_view, const FixedAttributes&) { ++n; });
  return n;
}

// Every command of the tables, sorted by name, each once: laid out by the compiler, searched by
// halving.
constexpr auto kElementIndex = [] {
  std::array<IndexEntry, count_element_commands()> all{};
  std::size_t n = 0;
  for_each_element_command([&](std::string_view command, std::string_view element, const FixedAttributes& attributes) {
    // The running number doubles as the rank, so table order survives the sort that follows.
    all[n] = IndexEntry{command, element, attributes, n};
    ++n;
  });
  // After sorting, equal commands are neighbours with the lowest rank first, which is what the
  // removal of duplicates below relies on.
  std::sort(all.begin(), all.end(), entry_less);
  std::size_t kept = 0;
  // Moves the first entry of each run of equal names to the front of the same array. `kept` never
  // runs ahead of `i`, so no entry is overwritten before it has been read.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (kept == 0 || all[kept - 1].command != all[i].command) all[kept++] = all[i];
  // The array keeps its full length, and places from `kept` onwards may hold leftovers that are
  // not in order. Readers must therefore stop at the second member of the pair.
  return std::pair{all, kept};
}();

// The bytes the index's commands start with: any other token is none of them.
constexpr auto kElementFirstBytes = [] {
  // One flag per possible byte value. The cast to unsigned char below keeps bytes from 128 up from
  // becoming negative indexes where char is signed.
  std::array<bool, 256> starts{};
  for (std::size_t i = 0; i < kElementIndex.second; ++i)
    starts[static_cast<unsigned char>(kElementIndex.first[i].command.front())] = true;
  return starts;
}();

// Returns a pointer into the constant index, valid for the whole run of the program, or null when
// the token is not a listed command.
const IndexEntry* find_element(std::string_view command) {
  // The empty test has to come first because front() on an empty view is undefined. The flag
  // lookup then spares most ordinary letters and digits the search.
  if (command.empty() || !kElementFirstBytes[static_cast<unsigned char>(command.front())]) return nullptr;
  const IndexEntry* begin = kElementIndex.first.data();
  const IndexEntry* end = begin + kElementIndex.second;
  const IndexEntry* at =
      std::lower_bound(begin, end, command, [](const IndexEntry& e, std::string_view c) { return e.command < c; });
  // lower_bound stops at the first name not less than the command, which may be a different name
  // or the end, so equality still has to be checked.
  return at != end && at->command == command ? at : nullptr;
}

// Lets the tables above stay in a readable order while the searches get sorted copies. Names must
// be unique within a table, as nothing here decides between two equal ones.
template <std::size_t N>
constexpr std::array<NamedValue, N> sorted_by_name(const NamedValue (&table)[N]) {
  std::array<NamedValue, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = table[i];
  std::sort(out.begin(), out.end(), [](const NamedValue& a, const NamedValue& b) { return a.name < b.name; });
  return out;
}

constexpr auto kSortedSizeSwitches = sorted_by_name(kSizeSwitches);
constexpr auto kSortedArrows = sorted_by_name(kArrows);

template <std::size_t N>
constexpr bool all_control_words(const std::array<NamedValue, N>& table) {
  for (const NamedValue& row : table)
    if (row.name.size() < 2 || row.name.front() != '\\') return false;
  return true;
}
// find_value refuses names shorter than two bytes or without a backslash before it searches. A row
// breaking that rule could never be found, so it stops the build instead.
static_assert(all_control_words(kSortedSizeSwitches) && all_control_words(kSortedArrows));

// A search in one of the two tables above, whose names all start with a backslash.
template <std::size_t N>
std::optional<std::string_view> find_value(const std::array<NamedValue, N>& table, std::string_view name) {
  // Single characters leave here without a search; together with the static_assert above, this
  // cannot hide a row.
  if (name.size() < 2 || name.front() != '\\') return std::nullopt;
  const auto at = std::lower_bound(table.begin(), table.end(), name,
                                   [](const NamedValue& row, std::string_view n) { return row.name < n; });
  if (at != table.end() && at->name == name) return at->value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> size_switch_em(std::string_view command) {
  return find_value(kSortedSizeSwitches, command);
}

// The value is already written as a character reference, so it must not be escaped a second time
// when it is put in the output.
std::optional<std::string_view> extensible_arrow_entity(std::string_view command) {
  return find_value(kSortedArrows, command);
}

// Does the same lookup as command_element but builds no attribute list, which suits
// nodes_to_mathml, where it is asked for nearly every node.
bool is_command_element(std::string_view command) { return find_element(command) != nullptr; }

// Gives a fresh copy of the fixed attributes, which the caller may extend freely without touching
// the constant index.
std::optional<CommandElement> command_element(std::string_view command) {
  const IndexEntry* entry = find_element(command);
  if (!entry) return std::nullopt;
  CommandElement out{entry->element, {}};
  // Keeps the order of the table row and passes over unused places: \left yields stretchy, fence
  // and form, and its empty fourth place adds nothing.
  for (const auto& [k, v] : entry->attributes.pairs)
    if (!k.empty()) out.attributes.emplace_back(std::string(k), std::string(v));
  return out;
}

}  // namespace vellith::mathml
