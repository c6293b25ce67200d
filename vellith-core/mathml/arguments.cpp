// The command table of the tree builder: how many arguments each command reads, in which form,
// and which node it becomes.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

// Commands that read one argument and become a node of the same name with that argument as its
// children. parse_command goes through the four tables and its single-name branches in a fixed
// order and takes the first match, so a name entered in two tables follows the earlier one.
constexpr std::string_view kOneArgument[] = {"\\bm",
                                             "\\tt",
                                             "\\bar",
                                             "\\Bbb",
                                             "\\bra",
                                             "\\dot",
                                             "\\hat",
                                             "\\ket",
                                             "\\mit",
                                             "\\mod",
                                             "\\pmb",
                                             "\\pod",
                                             "\\scr",
                                             "\\vec",
                                             "\\bold",
                                             "\\ddot",
                                             "\\pmod",
                                             "\\sout",
                                             "\\acute",
                                             "\\boxed",
                                             "\\breve",
                                             "\\check",
                                             "\\dddot",
                                             "\\grave",
                                             "\\tilde",
                                             "\\braket",
                                             "\\cancel",
                                             "\\ddddot",
                                             "\\mathop",
                                             "\\bcancel",
                                             "\\mathbin",
                                             "\\mathord",
                                             "\\mathrel",
                                             "\\phantom",
                                             "\\unicode",
                                             "\\vcenter",
                                             "\\widehat",
                                             "\\xcancel",
                                             "\\hphantom",
                                             "\\mathclap",
                                             "\\mathllap",
                                             "\\mathopen",
                                             "\\mathrlap",
                                             "\\mathring",
                                             "\\oldstyle",
                                             "\\overline",
                                             "\\underbar",
                                             "\\vphantom",
                                             "\\mathclose",
                                             "\\mathinner",
                                             "\\mathpunct",
                                             "\\overbrace",
                                             "\\overparen",
                                             "\\shoveleft",
                                             "\\underline",
                                             "\\widecheck",
                                             "\\widetilde",
                                             "\\boldsymbol",
                                             "\\shoveright",
                                             "\\underbrace",
                                             "\\underparen",
                                             "\\overbracket",
                                             "\\underbracket",
                                             "\\overleftarrow",
                                             "\\overrightarrow",
                                             "\\underleftarrow",
                                             "\\underrightarrow",
                                             "\\overleftrightarrow",
                                             "\\underleftrightarrow"};

constexpr std::string_view kTwoArguments[] = {"\\frac",   "\\binom",  "\\cfrac",   "\\dfrac",    "\\tfrac",
                                              "\\dbinom", "\\tbinom", "\\overset", "\\underset", "\\stackrel"};

// For these names parse_command takes the very next token as it stands and keeps it as the node's
// text, so commands inside that token do not become nodes.
constexpr std::string_view kRawToken[] = {
    "\\big",  "\\Big",    "\\bigg",   "\\Bigg",   "\\bigl",   "\\bigm",   "\\bigr",   "\\Bigl",   "\\Bigm",
    "\\Bigr", "\\biggl",  "\\biggm",  "\\biggr",  "\\Biggl",  "\\Biggm",  "\\Biggr",  "\\middle", "\\tag",
    "\\tag*", "\\text",   "\\verb",   "\\clap",   "\\emph",   "\\fbox",   "\\hbox",   "\\llap",   "\\mbox",
    "\\rlap", "\\textbf", "\\textit", "\\textmd", "\\textrm", "\\textsf", "\\texttt", "\\textup", "\\textnormal"};

// These read on until the terminator instead of counting arguments, and their node is marked with
// has_alignment. The same layouts written with \begin do not match here and go to
// parse_environment.
constexpr std::string_view kMatrixLike[] = {
    "\\matrix",   "\\matrix*",  "\\pmatrix",  "\\bmatrix",  "\\Bmatrix",   "\\vmatrix",     "\\Vmatrix", "\\pmatrix*",
    "\\bmatrix*", "\\Bmatrix*", "\\vmatrix*", "\\Vmatrix*", "\\substack",  "\\smallmatrix", "\\array",   "\\cases",
    "\\split",    "\\align",    "\\align*",   "\\eqalign",  "\\eqalignno", "\\displaylines"};

constexpr SortedNames kOneArgumentSet(kOneArgument);
constexpr SortedNames kTwoArgumentSet(kTwoArguments);
constexpr SortedNames kRawTokenSet(kRawToken);
constexpr SortedNames kMatrixLikeSet(kMatrixLike);

// Besides the table, a name with the prefix \math counts, so a font command such as \mathfrak
// needs no entry. The two exceptions must be tested first, since the prefix would catch them too:
// \mathchoice reads four arguments in a branch of its own, which it would otherwise never reach.
bool is_one_argument(std::string_view t) {
  if (t == "\\mathstrut" || t == "\\mathchoice") return false;
  return kOneArgumentSet.contains(t) || t.starts_with("\\math");
}

// Fractions and binomials need both parts: one argument (or the end of the group where the
// second should be) is a missing denominator, not a one-child fraction.
bool needs_denominator(std::string_view t) {
  return t == "\\frac" || t == "\\dfrac" || t == "\\tfrac" || t == "\\cfrac" || t == "\\binom" || t == "\\dbinom" ||
         t == "\\tbinom";
}

// Joins the tokens of the direct children and does not go deeper: a nested group adds its own
// token, not its contents. A node without children gives an empty string, even if its own token is
// not empty.
std::string joined_text(const MathNode& n) {
  if (!n.has_children) return {};
  return concat_node_texts(n.children);
}

// Takes one token past the parser, for values such as addresses and delimiters that must not be
// turned into nodes. The end of the input is an error here, so callers need no check for a missing
// value.
Result<std::string> raw_token(TokenSource& tokens) {
  auto t = tokens.next();
  if (!t) return fail_named("StopIteration");
  return std::move(*t);
}

// Changes the bytes A to Z and nothing else, so multi-byte UTF-8 sequences pass through intact and
// the result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Links inside formulas point only to web pages and mail addresses.
bool is_safe_href(std::string_view address) {
  // Leading blanks are skipped for the comparison; the caller still stores the address as it was
  // written.
  std::size_t k = 0;
  while (k < address.size() && (address[k] == ' ' || address[k] == '\t' || address[k] == '\n')) ++k;
  const std::string lower = ascii_lower(address.substr(k));
  return lower.starts_with("http:") || lower.starts_with("https:") || lower.starts_with("mailto:");
}

// A style that loads or computes something is dropped; whitespace, comments and CSS escapes
// (\75 for "u") cannot hide the two words.
bool is_safe_style(std::string_view style) {
  // Gives the value of a hex digit or -1, which is what ends the digit loop of an escape below.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Collects the style as a CSS parser would read it, without comments and blanks and with escapes
  // decoded. It serves the search at the end; the caller stores the original text.
  std::string squeezed;
  for (std::size_t i = 0; i < style.size(); ++i) {
    const char c = style[i];
    if (c == '/' && i + 1 < style.size() && style[i + 1] == '*') {
      const std::size_t end = style.find("*/", i + 2);
      // An unclosed comment runs to the end of the style in CSS, so nothing after it needs to be
      // looked at.
      if (end == std::string_view::npos) break;
      // Stops on the closing slash; the loop's own increment then moves past it.
      i = end + 1;
      continue;
    }
    if (c == '\\' && i + 1 < style.size()) {
      std::size_t j = i + 1;
      std::uint32_t cp = 0;
      // A CSS escape has at most six hex digits, here the positions i + 1 to i + 6. In "u\72l("
      // the digits 7 and 2 give 0x72, the letter r, and "l" ends the escape, so the text collected
      // is "url(" and the style is refused.
      while (j < style.size() && j < i + 7 && hex(style[j]) >= 0)
        cp = cp * 16 + static_cast<std::uint32_t>(hex(style[j++]));
      if (j > i + 1) {
        // One blank after a hex escape belongs to the escape and is consumed with it.
        if (j < style.size() && (style[j] == ' ' || style[j] == '\t' || style[j] == '\n')) ++j;
        // Both searched words are ASCII, so a code point from 128 up cannot be part of them; the
        // "?" holds its place and keeps its neighbours from joining.
        squeezed += cp < 128 ? static_cast<char>(cp) : '?';
        // The loop increment brings i to j, the first character after the escape.
        i = j - 1;
        continue;
      }
      // A backslash before a character that is not a hex digit stands for that character itself,
      // so "\(" adds "(". A lone backslash at the very end misses both cases and is added as it
      // is.
      squeezed += style[i + 1];
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
    squeezed += c;
  }
  std::string lower = ascii_lower(squeezed);
  // Blanks are removed a second time because an escape can decode to one: "\20 " adds a space
  // after the check in the loop has been passed.
  std::erase_if(lower, [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f'; });
  return lower.find("url(") == std::string::npos && lower.find("expression(") == std::string::npos;
}

// Class names of letters, digits, "_" and "-" only; the others are dropped.
std::string safe_class(std::string_view value) {
  // A name is kept whole or dropped whole, never trimmed: "a b$ c-1" gives "a c-1". The result may
  // be empty, and the caller then sets no class.
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < value.size() && value[i] != ' ' && value[i] != '\t' && value[i] != '\n') ++i;
    std::string_view name = value.substr(start, i - start);
    // Trailing blanks leave an empty name at the end of the value; the outer loop then stops by
    // itself.
    if (name.empty()) continue;
    const bool ok = std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!ok) continue;
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

// Maps the style number of \genfrac to the command that selects the style: 1 gives \textstyle. A
// value other than 0 to 3 is an error. An empty group has to be sorted out by the caller
// beforehand, because argument_text fails on it.
Result<std::string> genfrac_style_command(const MathNode& node) {
  auto text = argument_text(node);
  if (!text) return std::unexpected(text.error());
  if (*text == "0") return std::string("\\displaystyle");
  if (*text == "1") return std::string("\\textstyle");
  if (*text == "2") return std::string("\\scriptstyle");
  if (*text == "3") return std::string("\\scriptscriptstyle");
  return fail(ErrorKind::BadFractionStyle);
}

// The script token found in one side group of \sideset and the scripts without their base. Both
// stay empty when the group holds no script.
struct SidesetScripts {
  std::string token;
  Nodes scripts;
};

// The argument must be a braced group, but it may be empty or hold something else, which counts as
// no scripts. Only the first child is examined.
Result<SidesetScripts> sideset_scripts(const MathNode& node) {
  if (node.token != "{}") return fail(ErrorKind::MissingScript);
  if (node.has_children && !node.children.empty()) {
    const MathNode& first = node.children.front();
    if ((first.token == "^" || first.token == "_" || first.token == "_^") && first.has_children &&
        (first.children.size() == 2 || first.children.size() == 3)) {
      // The first child of a script node is its base. It is left out because \sideset puts its own
      // base in that place.
      return SidesetScripts{first.token, Nodes(first.children.begin() + 1, first.children.end())};
    }
  }
  return SidesetScripts{};
}

// The optional argument after a "[" that a limit-1 parse returned: read to "]" and drop the last.
Result<Nodes> bracket_option(ParseContext& ctx, TokenSource& tokens) {
  // nested_parse takes the terminator by pointer, so the string needs an address; being static, it
  // is built once.
  static const std::string kBracket = "]";
  auto option = nested_parse(ctx, tokens, &kBracket, 0);
  if (!option) return option;
  // The last node is the "]" itself, which nested_parse returns along with the content. What
  // remains may be empty, as for "[]".
  if (!option->empty()) option->pop_back();
  return option;
}

MathNode with_children(std::string token, Nodes children) {
  return new_group_node(std::move(token), std::move(children));
}

}  // namespace

// Gives the text of an argument whether or not it was braced: a group yields the token of its
// first child and ignores the rest, another node yields its own token. An empty group is an error,
// so callers that allow one must test for it first.
Result<std::string> argument_text(const MathNode& node) {
  if (node.token == "{}" && node.has_children) {
    if (node.children.empty()) return fail_named("IndexError");
    return node.children.front().token;
  }
  return node.token;
}

// Returns nullopt when the command is not handled here, an error when it is known but its
// arguments are wrong, and otherwise the outcome, with the finished nodes appended to group. The
// terminator is passed on to the nested parses because an argument may be cut short by the end of
// the enclosing group.
std::optional<Result<CommandOutcome>> parse_command(ParseContext& ctx, TokenSource& tokens, const std::string& token,
                                                    const std::string* terminator, bool display, Nodes& group) {
  // A view, so that the many tests against names below compare lengths first.
  const std::string_view t = token;
  // Every command of the table is a control sequence.
  if (!t.starts_with('\\')) return std::nullopt;
  using R = Result<CommandOutcome>;
  const CommandOutcome normal{};
  // Gives a list, which can be empty when no argument follows; branches that look at the first
  // node have to check for that. arg_node gives exactly one node or an error.
  auto one = [&]() { return nested_parse(ctx, tokens, terminator, 1); };
  auto arg_node = [&]() { return parse_one_argument(ctx, tokens, terminator); };

  // The argument list goes in unchecked, so a command without an argument becomes a node with an
  // empty child list.
  if (is_one_argument(t)) {
    auto a = one();
    if (!a) return R(std::unexpected(a.error()));
    group.push_back(with_children(token, std::move(*a)));
    return R(normal);
  }
  if (kTwoArgumentSet.contains(t)) {
    auto a = nested_parse(ctx, tokens, terminator, 2);
    if (!a) return R(std::unexpected(a.error()));
    // The size is tested first, which is what makes reading the second node valid. With the
    // terminator "}", the text "\frac{a}}" delivers the group and then "}", and the second node is
    // the terminator rather than a denominator.
    if (needs_denominator(t) && (a->size() < 2 || (terminator && (*a)[1].token == *terminator)))
      return R(fail(ErrorKind::MissingDenominator));
    // TeX writes the script before the base, but the node keeps the base first: \overset{a}{b}
    // gets the children b, a. With a single node the reversal changes nothing.
    if (t == "\\overset" || t == "\\underset" || t == "\\stackrel") std::reverse(a->begin(), a->end());
    group.push_back(with_children(token, std::move(*a)));
    return R(normal);
  }
  if (kRawTokenSet.contains(t)) {
    auto raw = raw_token(tokens);
    if (!raw) return R(std::unexpected(raw.error()));
    group.push_back(node_with_text(token, std::move(*raw)));
    return R(normal);
  }
  // These arrows may carry an optional argument. The parse with limit 1 returns a "[" as an
  // ordinary node, and that is how the option is noticed.
  if (extensible_arrow_entity(t)) {
    auto first = one();
    if (!first) return R(std::unexpected(first.error()));
    if (first->empty()) return R(fail_named("IndexError"));
    if (first->front().token == "[") {
      auto option = bracket_option(ctx, tokens);
      if (!option) return R(std::unexpected(option.error()));
      auto main = one();
      if (!main) return R(std::unexpected(main.error()));
      Nodes kids;
      // The option is wrapped in a group even when it holds one node or none, so the first child
      // is the option whenever a bracket was given. For [b]{a} the children are the group with b,
      // then a.
      kids.push_back(new_group_node("{}", std::move(*option)));
      for (MathNode& n : *main) kids.push_back(std::move(n));
      group.push_back(with_children(token, std::move(kids)));
    } else {
      group.push_back(with_children(token, std::move(*first)));
    }
    return R(normal);
  }
  // The width is taken as text and kept in an attribute, so the node has no children. Of a braced
  // width, argument_text uses the first token.
  if (t == "\\kern" || t == "\\hskip" || t == "\\mkern" || t == "\\mskip" || t == "\\hspace" || t == "\\mspace") {
    auto a = one();
    if (!a) return R(std::unexpected(a.error()));
    if (a->empty()) return R(fail_named("IndexError"));
    auto width = argument_text(a->front());
    if (!width) return R(std::unexpected(width.error()));
    MathNode n = leaf_node(token);
    n.attributes = {{"width", std::move(*width)}};
    n.has_attributes = true;
    group.push_back(std::move(n));
    return R(normal);
  }
  if (t == "\\raise" || t == "\\lower" || t == "\\moveleft" || t == "\\moveright") {
    auto a = one();
    if (!a) return R(std::unexpected(a.error()));
    // Stands in when no amount follows, so that the attributes below still get a value.
    std::string amount = "0";
    if (!a->empty()) {
      auto text = argument_text(a->front());
      if (!text) return R(std::unexpected(text.error()));
      amount = std::move(*text);
    }
    // The shifted material is a second argument, read after the amount; the two calls must stay in
    // this order.
    auto body = one();
    if (!body) return R(std::unexpected(body.error()));
    MathNode n = with_children(token, std::move(*body));
    // The signs are joined on as text. For the amount 2pt, \raise gives voffset "2pt", height
    // "+2pt" and depth "-2pt"; in MathML a signed height or depth changes the size of the content
    // instead of replacing it. \lower mirrors the three signs, and the two horizontal moves set
    // lspace alone.
    if (t == "\\raise")
      n.attributes = {{"voffset", amount}, {"height", "+" + amount}, {"depth", "-" + amount}};
    else if (t == "\\lower")
      n.attributes = {{"voffset", "-" + amount}, {"height", "-" + amount}, {"depth", "+" + amount}};
    else if (t == "\\moveleft")
      n.attributes = {{"lspace", "-" + amount}};
    else
      n.attributes = {{"lspace", amount}};
    n.has_attributes = true;
    group.push_back(std::move(n));
    return R(normal);
  }
  if (t == "\\rule") {
    // Width comes before height, as in \rule{w}{h}. Both arguments are read before either is
    // turned into text.
    auto w = arg_node();
    if (!w) return R(std::unexpected(w.error()));
    auto h = arg_node();
    if (!h) return R(std::unexpected(h.error()));
    auto wt = argument_text(*w);
    if (!wt) return R(std::unexpected(wt.error()));
    auto ht = argument_text(*h);
    if (!ht) return R(std::unexpected(ht.error()));
    MathNode n = leaf_node(token);
    n.attributes = {{"width", std::move(*wt)}, {"height", std::move(*ht)}};
    n.has_attributes = true;
    group.push_back(std::move(n));
    return R(normal);
  }
  if (t == "\\colorbox" || t == "\\fcolorbox") {
    // \colorbox{background}{text} has two arguments, \fcolorbox{border}{background}{text} has
    // three, so the background is at index 0 in one and 1 in the other, and the content is last in
    // both.
    const int count = t == "\\colorbox" ? 2 : 3;
    std::vector<std::string> texts;
    for (int k = 0; k < count; ++k) {
      auto a = arg_node();
      if (!a) return R(std::unexpected(a.error()));
      texts.push_back(joined_text(*a));
    }
    MathNode n = leaf_node(token);
    if (count == 2)
      n.attributes = {{"mathbackground", texts[0]}};
    else
      n.attributes = {{"mathbackground", texts[1]}, {"border-color", texts[0]}};
    n.has_attributes = true;
    // The content is kept as joined tokens, not as child nodes, so a box shows text and not a
    // nested formula.
    n.text = texts.back();
    n.has_text = true;
    group.push_back(std::move(n));
    return R(normal);
  }
  if (t == "\\textcolor" || t == "\\href") {
    // The color or address is read as a raw token before the content is parsed; the parser would
    // split it into nodes.
    auto value = raw_token(tokens);
    if (!value) return R(std::unexpected(value.error()));
    auto a = one();
    if (!a) return R(std::unexpected(a.error()));
    // \textcolor becomes a \color node, so later stages see the one name for both spellings.
    MathNode n = with_children(t == "\\textcolor" ? "\\color" : "\\href", std::move(*a));
    if (t == "\\textcolor") {
      n.attributes = {{"mathcolor", std::move(*value)}};
      n.has_attributes = true;
    } else if (is_safe_href(*value)) {
      n.attributes = {{"href", std::move(*value)}};
      n.has_attributes = true;
    }
    group.push_back(std::move(n));
    return R(normal);
  }
  if (t == "\\class" || t == "\\style") {
    auto value = raw_token(tokens);
    if (!value) return R(std::unexpected(value.error()));
    auto a = arg_node();
    if (!a) return R(std::unexpected(a.error()));
    // The argument itself becomes the result, without a wrapper node around it. Its former
    // attributes are cleared even when the new value is then dropped.
    MathNode n = std::move(*a);
    n.attributes.clear();
    n.has_attributes = false;
    if (t == "\\class") {
      std::string names = safe_class(*value);
      if (!names.empty()) {
        n.attributes = {{"class", std::move(names)}};
        n.has_attributes = true;
      }
    } else if (is_safe_style(*value)) {
      n.attributes = {{"style", std::move(*value)}};
      n.has_attributes = true;
    }
    group.push_back(std::move(n));
    return R(normal);
  }
  if (t == "\\smash") {
    auto a = one();
    if (!a) return R(std::unexpected(a.error()));
    if (a->empty()) return R(fail_named("IndexError"));
    // Without an option both height and depth are set to zero. [t] leaves just the height and [b]
    // just the depth; with another option, or an empty one, both stay.
    Attributes attrs = {{"height", "0px"}, {"depth", "0px"}};
    Nodes body = std::move(*a);
    if (body.front().token == "[") {
      auto option = bracket_option(ctx, tokens);
      if (!option) return R(std::unexpected(option.error()));
      if (!option->empty() && option->front().token == "t")
        attrs = {{"height", "0px"}};
      else if (!option->empty() && option->front().token == "b")
        attrs = {{"depth", "0px"}};
      // The node read first was the bracket, so the real body has to be read after the option.
      auto b = one();
      if (!b) return R(std::unexpected(b.error()));
      body = std::move(*b);
    }
    MathNode n = with_children(token, std::move(body));
    n.attributes = std::move(attrs);
    n.has_attributes = true;
    group.push_back(std::move(n));
    return R(normal);
  }
  if (t == "\\sqrt") {
    // A "[" arrives here as if it were the argument, which marks an optional index.
    auto a = arg_node();
    if (!a) return R(std::unexpected(a.error()));
    if (a->token == "[") {
      auto index = bracket_option(ctx, tokens);
      if (!index) return R(std::unexpected(index.error()));
      auto radicand = arg_node();
      if (!radicand) return R(std::unexpected(radicand.error()));
      // An empty index, \sqrt[]{x}, is treated as a plain square root.
      if (index->empty()) {
        Nodes kids;
        kids.push_back(std::move(*radicand));
        group.push_back(with_children("\\sqrt", std::move(kids)));
      } else {
        // \root needs exactly one node as its index, so two or more are grouped: the index in
        // \sqrt[n+1]{x} becomes one group. A single node is used as it is.
        MathNode idx = index->size() >= 2 ? new_group_node("{}", std::move(*index)) : std::move(index->front());
        Nodes kids;
        // The radicand goes first and the index second, the order of MathML's mroot: \sqrt[3]{x}
        // becomes \root with the children x, 3.
        kids.push_back(std::move(*radicand));
        kids.push_back(std::move(idx));
        group.push_back(with_children("\\root", std::move(kids)));
      }
    } else {
      Nodes kids;
      kids.push_back(std::move(*a));
      group.push_back(with_children("\\sqrt", std::move(kids)));
    }
    return R(normal);
  }
  if (t == "\\root") {
    static const std::string kOf = "\\of";
    // In \root 3 \of x the index stands in front and runs up to \of, which comes back as the last
    // node and is dropped.
    auto index = nested_parse(ctx, tokens, &kOf, 0);
    if (!index) return R(std::unexpected(index.error()));
    if (!index->empty()) index->pop_back();
    auto radicand = arg_node();
    if (!radicand) return R(std::unexpected(radicand.error()));
    // As for \sqrt, but an empty index becomes an empty group, so \root keeps its two children
    // here instead of turning into \sqrt.
    MathNode idx = index->size() >= 2   ? new_group_node("{}", std::move(*index))
                   : index->size() == 1 ? std::move(index->front())
                                        : new_group_node("{}", {});
    Nodes kids;
    kids.push_back(std::move(*radicand));
    kids.push_back(std::move(idx));
    group.push_back(with_children("\\root", std::move(kids)));
    return R(normal);
  }
  if (t == "\\not") {
    auto a = arg_node();
    if (!a) return R(std::unexpected(a.error()));
    if (a->token.starts_with('\\')) {
      // Tries the name with an n after the backslash: \in gives \nin. If the symbol table has that
      // name, a single negated symbol replaces the pair.
      std::string negated = "\\n" + a->token.substr(1);
      if (lookup_symbol(negated)) {
        group.push_back(leaf_node(std::move(negated)));
        return R(CommandOutcome{false, false});
      }
    }
    // Otherwise \not stays as a node of its own with the argument right behind it. A braced group
    // takes this way too, since its token does not start with a backslash.
    group.push_back(leaf_node("\\not"));
    group.push_back(std::move(*a));
    return R(CommandOutcome{false, false});
  }
  if (t == "\\mathchoice") {
    // The four alternatives are for display, text, script and scriptscript style. All are read so
    // that none is left in the input, but the choice is just between the first two, by display.
    auto a = nested_parse(ctx, tokens, terminator, 4);
    if (!a) return R(std::unexpected(a.error()));
    const std::size_t index = display ? 0 : 1;
    if (a->size() < index + 1) return R(fail_named("IndexError"));
    MathNode& chosen = (*a)[index];
    if (chosen.has_children && !chosen.children.empty()) {
      // The children are placed straight into the surrounding group, so the chosen alternative
      // leaves no group of its own. A node without children goes in as it is.
      for (MathNode& n : chosen.children) group.push_back(std::move(n));
    } else {
      group.push_back(std::move(chosen));
    }
    return R(CommandOutcome{false, false});
  }
  if (t == "\\leftroot" || t == "\\uproot") {
    // The argument is read and thrown away; left in the input, the number would show up in the
    // radicand.
    auto a = one();
    if (!a) return R(std::unexpected(a.error()));
    return R(normal);
  }
  if (t == "\\sideset") {
    auto a = nested_parse(ctx, tokens, terminator, 3);
    if (!a) return R(std::unexpected(a.error()));
    // Left scripts, right scripts and the base must all be there, since the three are accessed by
    // index below.
    if (a->size() != 3) return R(fail_named("ValueError"));
    auto left = sideset_scripts((*a)[0]);
    if (!left) return R(std::unexpected(left.error()));
    auto right = sideset_scripts((*a)[1]);
    if (!right) return R(std::unexpected(right.error()));
    // The base is needed twice. The copy has to be made before the move, which leaves the original
    // without its content.
    MathNode base1 = (*a)[2];
    MathNode base2 = std::move((*a)[2]);
    for (MathNode* b : {&base1, &base2}) {
      // In MathML, movablelimits lets a renderer move limits beside the operator in inline
      // formulas; "false" turns that off for both bases.
      b->attributes = {{"movablelimits", "false"}};
      b->has_attributes = true;
    }
    Nodes lk;
    Nodes phantom;
    phantom.push_back(std::move(base1));
    // The left scripts hang on an invisible copy of the base, which gives them its height without
    // drawing it twice. With a script a on the left and b on the right of \sum, the left group
    // holds \vphantom with \sum, then a, and the right group holds \sum, then b.
    lk.push_back(new_group_node("\\vphantom", std::move(phantom)));
    for (MathNode& n : left->scripts) lk.push_back(std::move(n));
    Nodes rk;
    rk.push_back(std::move(base2));
    for (MathNode& n : right->scripts) rk.push_back(std::move(n));
    Nodes kids;
    kids.push_back(new_group_node(std::move(left->token), std::move(lk)));
    kids.push_back(new_group_node(std::move(right->token), std::move(rk)));
    group.push_back(with_children("\\sideset", std::move(kids)));
    return R(normal);
  }
  if (t == "\\skew") {
    auto a = nested_parse(ctx, tokens, terminator, 2);
    if (!a) return R(std::unexpected(a.error()));
    if (a->size() != 2) return R(fail_named("ValueError"));
    const MathNode& first = (*a)[0];
    std::string amount;
    // An empty group is caught here and gets the error for a bad amount; argument_text would
    // report an IndexError instead.
    if (first.token == "{}") {
      if (!first.has_children || first.children.empty()) return R(fail(ErrorKind::BadSkewAmount));
      amount = first.children.front().token;
    } else {
      amount = first.token;
    }
    // The check comes before the conversion, so a sign, a decimal point or a unit is refused
    // rather than half read.
    if (!all_decimal_digits(amount)) return R(fail(ErrorKind::BadSkewAmount));
    auto value = parse_digits(amount);
    if (!value) return R(std::unexpected(value.error()));
    Nodes kids;
    kids.push_back(std::move((*a)[1]));
    MathNode n = with_children("\\skew", std::move(kids));
    // The amount is scaled and printed with three decimals: 4 gives 4 * 0.0555 = 0.222, written as
    // "0.222em".
    n.attributes = {{"width", fmt::format("{:.3f}em", static_cast<double>(*value) * 0.0555)}};
    n.has_attributes = true;
    group.push_back(std::move(n));
    return R(normal);
  }
  if (t == "\\genfrac") {
    // A delimiter named by a command (\langle) becomes its character, as \left's does.
    auto strip = [](std::string_view x) {
      if (x.size() > 1 && x.front() == '\\') {
        if (auto code = lookup_symbol(x)) {
          std::string c;
          // The symbol table gives the code as bare hex digits, so it is parsed in base 16 and
          // written out as UTF-8.
          base::utf8::append(c, static_cast<char32_t>(std::stoul(std::string(*code), nullptr, 16)));
          return c;
        }
      }
      while (!x.empty() && x.front() == '\\') x.remove_prefix(1);
      return std::string(x);
    };
    // Each delimiter is one raw token, or a braced group as TeX writes it (\genfrac{}{}... has
    // none): reading "{" and "}" as the two delimiters would fence the fraction with braces.
    auto delimiter_part = [&]() -> Result<std::string> {
      auto raw = raw_token(tokens);
      if (!raw) return raw;
      // The "{" is already consumed at this point, and read_group_tokens takes the rest of the
      // group. An empty group adds nothing, so \genfrac{}{} ends with an empty delimiter string.
      if (*raw != "{") return strip(*raw);
      std::string d;
      for (const std::string& x : read_group_tokens(tokens)) d += strip(x);
      return d;
    };
    auto l = delimiter_part();
    if (!l) return R(std::unexpected(l.error()));
    auto r = delimiter_part();
    if (!r) return R(std::unexpected(r.error()));
    std::string delimiter = std::move(*l) + std::move(*r);
    // Thickness and style come first; numerator and denominator follow in a second parse below.
    // For \genfrac(){0}{1}{n}{k} the delimiters are "()", the thickness is "0" and the style is
    // \textstyle.
    auto a = nested_parse(ctx, tokens, terminator, 2);
    if (!a) return R(std::unexpected(a.error()));
    if (a->size() != 2) return R(fail_named("ValueError"));
    // An empty thickness or style group keeps the default, as in TeX.
    auto is_empty_group = [](const MathNode& n) { return n.token == "{}" && n.has_children && n.children.empty(); };
    std::string thickness, style;
    // The flag is kept apart from the text so that a thickness left out writes no linethickness
    // attribute at all.
    const bool has_thickness = !is_empty_group((*a)[0]);
    const bool has_style = !is_empty_group((*a)[1]);
    if (has_thickness) {
      auto text = argument_text((*a)[0]);
      if (!text) return R(std::unexpected(text.error()));
      thickness = std::move(*text);
    }
    if (has_style) {
      auto st = genfrac_style_command((*a)[1]);
      if (!st) return R(std::unexpected(st.error()));
      style = std::move(*st);
    }
    auto parts = nested_parse(ctx, tokens, terminator, 2);
    if (!parts) return R(std::unexpected(parts.error()));
    // The style goes in as a separate node in front of the fraction, as if the command had been
    // typed there.
    if (has_style) group.push_back(leaf_node(std::move(style)));
    MathNode n = with_children("\\genfrac", std::move(*parts));
    n.delimiter = std::move(delimiter);
    n.has_delimiter = true;
    if (has_thickness) {
      n.attributes = {{"linethickness", std::move(thickness)}};
      n.has_attributes = true;
    }
    group.push_back(std::move(n));
    return R(normal);
  }
  if (kMatrixLikeSet.contains(t)) {
    // Limit 0 sets no number of arguments, so the body runs up to the terminator and may bring it
    // along as the last node.
    auto body = nested_parse(ctx, tokens, terminator, 0);
    if (!body) return R(std::unexpected(body.error()));
    std::optional<MathNode> closing;
    if (terminator && !body->empty() && body->back().token == *terminator) {
      // The terminator belongs to the enclosing group, not to the matrix. It is taken off before
      // the body is examined and put back behind the matrix node.
      closing = std::move(body->back());
      body->pop_back();
    }
    // In \matrix{a & b} the whole body is one braced group, and its children are the cells and
    // separators. A body with more than that one node is left as it is.
    if (body->size() == 1 && body->front().token == "{}" && body->front().has_children &&
        !body->front().children.empty()) {
      // The children live inside the list about to be replaced, so they are moved to a local
      // first.
      Nodes inner = std::move(body->front().children);
      *body = std::move(inner);
    }
    MathNode n = with_children(token, std::move(*body));
    n.has_alignment = true;
    group.push_back(std::move(n));
    if (closing) {
      group.push_back(std::move(*closing));
      // The differing outcome goes with the terminator, which this branch has already read and
      // appended to the group.
      return R(CommandOutcome{false, true});
    }
    return R(normal);
  }
  // Tested by prefix, so a token that carries more than the bare word matches too; the whole token
  // is handed on.
  if (t.size() >= 6 && t.starts_with("\\begin")) {
    auto env = parse_environment(ctx, token, tokens, display);
    if (!env) return R(std::unexpected(env.error()));
    group.push_back(std::move(*env));
    return R(normal);
  }
  if (t == "\\newcommand" || t == "\\def" || t == "\\newenvironment" || t == "\\DeclareMathOperator") {
    // Definitions change the macro table and append no node. Macros defined here stay in
    // ctx.macros after the call.
    Status st = t == "\\newcommand"       ? define_newcommand(tokens, ctx.macros)
                : t == "\\def"            ? define_def(tokens, ctx.macros)
                : t == "\\newenvironment" ? define_newenvironment(tokens, ctx.macros)
                                          : define_math_operator(tokens, ctx.macros);
    if (!st) return R(std::unexpected(st.error()));
    return R(normal);
  }
  // The branches above return once they have read a token, so at this point the input and the
  // group are untouched and the caller can try the command another way.
  return std::nullopt;
}

}  // namespace vellith::mathml
