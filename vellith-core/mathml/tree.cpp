// The syntax-tree builder: groups, \left...\right, scripts, primes, limits, infix fractions and
// \color; commands go to the argument table, macro uses to the formula's macro table.
#include <limits>

#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

// Macro expansions may nest this deep before the formula is refused.
constexpr unsigned kMaxMacroDepth = 100;

// These tokens stand between a numerator and a denominator, so parse_latex_math hands infix_rule
// the list read so far instead of just adding a node to it.
bool is_infix(std::string_view t) {
  return t == "\\over" || t == "\\atop" || t == "\\above" || t == "\\choose" || t == "\\brace" || t == "\\brack" ||
         t == "\\atopwithdelims" || t == "\\abovewithdelims";
}

// Drops the whole run of leading backslashes: the delimiter token \{ becomes {, and a token made
// of backslashes alone becomes empty.
std::string strip_backslashes(std::string t) {
  std::size_t k = 0;
  while (k < t.size() && t[k] == '\\') ++k;
  return t.substr(k);
}

MathNode group_of(Nodes nodes) { return new_group_node("{}", std::move(nodes)); }

// The limit of 1 makes x^ab take a as the script and leave b to the surrounding list; a braced
// script counts as one group node.
Result<Nodes> read_script(ParseContext& ctx, TokenSource& tokens, const std::string* terminator) {
  return nested_parse(ctx, tokens, terminator, 1);
}

// Folds a script into the node before it: the last node of group is taken off as the base, the
// script is read, and one combined node goes back. With nothing before the script the base stays a
// default node. A second script of the other kind merges with the first, so x_a^b and x^b_a both
// end as a _^ node with the children x, a, b.
Status script_rule(ParseContext& ctx, TokenSource& tokens, const std::string& t, const std::string* terminator,
                   bool display, Nodes& group) {
  MathNode base;
  if (!group.empty()) {
    base = std::move(group.back());
    group.pop_back();
  }
  if (t == "_" && base.token == "_") return fail(ErrorKind::DoubleSubscript);
  // A superscript on a superscript is refused unless the first one is a single prime: f' is a ^
  // node with the children f and \prime, so f'^2 passes on to the branch that joins the two.
  if (t == "^" && base.token == "^" && base.has_children && base.children.size() >= 2 &&
      base.children[1].token != "\\prime")
    return fail(ErrorKind::DoubleSuperscript);
  std::string modifier;
  bool has_modifier = false;
  // \limits stands in the list as a node of its own between operator and script. It becomes the
  // modifier and the node before it becomes the base, which must be a command: \int\limits_a has
  // the base \int, while x\limits_a is refused.
  if (base.token == "\\limits" || base.token == "\\nolimits") {
    modifier = base.token;
    has_modifier = true;
    if (group.empty()) return fail(ErrorKind::LimitsWithoutOperator);
    base = std::move(group.back());
    group.pop_back();
    if (!base.token.starts_with('\\')) return fail(ErrorKind::LimitsWithoutOperator);
  } else if (display && (base.token == "\\sum" || base.token == "\\prod")) {
    // In display mode a bare \sum or \prod is treated as though \limits had been written after it.
    modifier = "\\limits";
    has_modifier = true;
  }
  MathNode out;
  if (t == "_" && base.token == "^" && base.has_children) {
    auto sub = read_script(ctx, tokens, terminator);
    if (!sub) return std::unexpected(sub.error());
    if (base.children.size() < 2) return fail_named("IndexError");
    // The subscript goes between the two old children, because a _^ node holds base, subscript,
    // superscript in that order whichever script was written first.
    Nodes kids;
    kids.reserve(sub->size() + 2);
    kids.push_back(std::move(base.children[0]));
    for (MathNode& n : *sub) kids.push_back(std::move(n));
    kids.push_back(std::move(base.children[1]));
    out = new_group_node("_^", std::move(kids));
    out.modifier = base.modifier;
    out.has_modifier = base.has_modifier;
  } else if (t == "^" && base.token == "_" && base.has_children) {
    auto sup = read_script(ctx, tokens, terminator);
    if (!sup) return std::unexpected(sup.error());
    Nodes kids = std::move(base.children);
    for (MathNode& n : *sup) kids.push_back(std::move(n));
    out = new_group_node("_^", std::move(kids));
    // The modifier was settled when the first script was read. It is carried over so that \sum_a^b
    // in display mode keeps its \limits.
    out.modifier = base.modifier;
    out.has_modifier = base.has_modifier;
  } else if (t == "^" && base.token == "^" && base.has_children) {
    if (base.children.size() < 2) return fail_named("IndexError");
    auto sup = read_script(ctx, tokens, terminator);
    if (!sup) return std::unexpected(sup.error());
    // The prime and the new superscript share one group: f'^2 becomes a ^ node with the children f
    // and a group of \prime and 2.
    Nodes inner;
    inner.reserve(sup->size() + 1);
    inner.push_back(std::move(base.children[1]));
    for (MathNode& n : *sup) inner.push_back(std::move(n));
    Nodes kids;
    kids.reserve(2);
    kids.push_back(std::move(base.children[0]));
    kids.push_back(group_of(std::move(inner)));
    out = new_group_node("^", std::move(kids));
    out.modifier = base.modifier;
    out.has_modifier = base.has_modifier;
  } else {
    auto script = read_script(ctx, tokens, terminator);
    if (!script) {
      // Running out of tokens here means that the script itself is absent, as in a formula that
      // ends in x^, so the general error is replaced by the more exact one.
      if (script.error().kind == ErrorKind::NoTokens) return fail(ErrorKind::MissingScript);
      return std::unexpected(script.error());
    }
    // Must come before base is moved into the children below, since the move takes its token
    // along.
    if (base.token == "\\overbrace" || base.token == "\\underbrace") {
      modifier = base.token;
      has_modifier = true;
    }
    Nodes kids;
    kids.reserve(script->size() + 1);
    kids.push_back(std::move(base));
    for (MathNode& n : *script) kids.push_back(std::move(n));
    out = new_group_node(t, std::move(kids));
    out.modifier = std::move(modifier);
    out.has_modifier = has_modifier;
  }
  group.push_back(std::move(out));
  return {};
}

// Steps up the prime already on the base: f' holds \prime, further apostrophes make it \dprime,
// \trprime and \qprime, the fifth makes it multiprimes with the text 5, and from there the number
// counts up. In an empty list the prime is put on a default node.
Status prime_rule(Nodes& group) {
  MathNode base;
  if (!group.empty()) {
    base = std::move(group.back());
    group.pop_back();
  }
  if (base.token == "^" && base.has_children && base.children.size() >= 2) {
    const MathNode& second = base.children[1];
    // f^2' ends here, because the superscript place is taken by something other than a prime.
    if (!is_prime_token(second.token)) return fail(ErrorKind::DoubleSuperscript);
    MathNode replacement;
    if (second.token == "\\prime") {
      replacement = leaf_node("\\dprime");
    } else if (second.token == "\\dprime") {
      replacement = leaf_node("\\trprime");
    } else if (second.token == "\\trprime") {
      replacement = leaf_node("\\qprime");
    } else if (second.token == "\\qprime") {
      replacement = node_with_text("multiprimes", "5");
    } else {
      auto n = parse_int(second.has_text ? std::string_view(second.text) : std::string_view("0"));
      if (!n) return std::unexpected(n.error());
      // Tested before the addition, which would overflow at this value. In the plain case the text
      // 5 becomes 6 for the sixth prime.
      if (*n == std::numeric_limits<std::int64_t>::max()) return fail_named("int()");
      replacement = node_with_text("multiprimes", std::to_string(*n + 1));
    }
    Nodes kids;
    kids.reserve(2);
    kids.push_back(std::move(base.children[0]));
    kids.push_back(std::move(replacement));
    group.push_back(new_group_node("^", std::move(kids)));
    return {};
  }
  // After a subscript the prime takes the superscript place: x_a' becomes a _^ node with the
  // children x, a and \prime.
  if (base.token == "_" && base.has_children) {
    Nodes kids = std::move(base.children);
    kids.push_back(leaf_node("\\prime"));
    MathNode out = new_group_node("_^", std::move(kids));
    out.modifier = std::move(base.modifier);
    out.has_modifier = base.has_modifier;
    group.push_back(std::move(out));
    return {};
  }
  Nodes kids;
  kids.reserve(2);
  kids.push_back(std::move(base));
  kids.push_back(leaf_node("\\prime"));
  group.push_back(new_group_node("^", std::move(kids)));
  return {};
}

// Turns the list read so far and the rest of the current list into one \frac node. For a \choose b
// the numerator is a, the denominator b, the line thickness 0 and the delimiter (). Nothing of the
// current list is left to read afterwards, so the caller returns at once.
Status infix_rule(ParseContext& ctx, TokenSource& tokens, const std::string& t, const std::string* terminator,
                  Nodes& group) {
  Attributes attrs;
  std::string delimiter;
  bool has_delimiter = false;
  const bool loose = t == "\\brace" || t == "\\brack";
  // For \above and \abovewithdelims the 0 is replaced by the width read below, which relies on
  // this entry being attrs[0].
  if (t != "\\over") attrs.emplace_back("linethickness", "0");
  if (t == "\\choose" || t == "\\brace" || t == "\\brack") {
    delimiter = t == "\\choose" ? "()" : t == "\\brace" ? "{}" : "[]";
    has_delimiter = true;
  }
  if (t == "\\atopwithdelims" || t == "\\abovewithdelims") {
    auto a = tokens.next();
    if (!a) return fail_named("StopIteration");
    auto b = tokens.next();
    if (!b) return fail_named("StopIteration");
    delimiter = strip_backslashes(std::move(*a)) + strip_backslashes(std::move(*b));
    has_delimiter = true;
  }
  // The width is written after the delimiters and before the denominator, so the order of these
  // reads follows the input.
  if (t == "\\above" || t == "\\abovewithdelims") {
    auto width = parse_one_argument(ctx, tokens, terminator);
    if (!width) return std::unexpected(width.error());
    auto text = argument_text(*width);
    if (!text) return std::unexpected(text.error());
    attrs[0].second = std::move(*text);
  }
  auto den = nested_parse(ctx, tokens, terminator, 0);
  if (!den) return std::unexpected(den.error());
  std::optional<MathNode> closing;
  // The nested parse leaves the terminator as its last node. It is taken out of the denominator
  // and put back behind the fraction, where the caller of the enclosing list looks for it.
  if (terminator && !den->empty() && den->back().token == *terminator) {
    closing = std::move(den->back());
    den->pop_back();
  }
  if (den->empty()) {
    // \brace and \brack accept an empty side and get an empty group there; the other infix
    // commands fail.
    if (!loose) return fail(ErrorKind::MissingDenominator);
    den->push_back(group_of({}));
  }
  if (group.empty()) {
    if (!loose) return fail(ErrorKind::MissingNumerator);
    group.push_back(group_of({}));
  }
  // A single node is used as it is and several are wrapped, so that \frac has exactly two
  // children: a+b \over c gives a group of a, + and b, and then c.
  MathNode denominator = den->size() >= 2 ? group_of(std::move(*den)) : std::move(den->front());
  MathNode numerator = group.size() != 1 ? group_of(std::move(group)) : std::move(group.front());
  group.clear();
  Nodes kids;
  kids.reserve(2);
  kids.push_back(std::move(numerator));
  kids.push_back(std::move(denominator));
  MathNode frac = new_group_node("\\frac", std::move(kids));
  if (!attrs.empty()) {
    frac.attributes = std::move(attrs);
    frac.has_attributes = true;
  }
  frac.delimiter = std::move(delimiter);
  frac.has_delimiter = has_delimiter;
  group.push_back(std::move(frac));
  if (closing) group.push_back(std::move(*closing));
  return {};
}

}  // namespace

// multiprimes is the node prime_rule makes from the fifth prime on, so it counts as a prime too.
bool is_prime_token(std::string_view text) {
  return text == "\\prime" || text == "\\dprime" || text == "\\trprime" || text == "\\qprime" || text == "multiprimes";
}

// Keeps the nesting count in ctx.depth, by which parse_latex_math refuses input that goes too
// deep. Parse errors come back as values, so the count is lowered again after a failure as well.
Result<Nodes> nested_parse(ParseContext& ctx, TokenSource& tokens, const std::string* terminator, std::size_t limit,
                           bool display, unsigned macro_depth) {
  ++ctx.depth;
  auto r = parse_latex_math(ctx, tokens, terminator, limit, display, macro_depth);
  --ctx.depth;
  return r;
}

Result<MathNode> parse_one_argument(ParseContext& ctx, TokenSource& tokens, const std::string* terminator) {
  auto r = nested_parse(ctx, tokens, terminator, 1);
  if (!r) return std::unexpected(r.error());
  // A parse can succeed with no node, for example when a macro with an empty expansion is the last
  // thing in the formula, and front() needs one.
  if (r->empty()) return fail_named("IndexError");
  return std::move(r->front());
}

// Reads nodes until the terminator, the limit or the end of the tokens; a limit of 0 means no
// limit. A terminator that ends the list is appended as its last node, so a caller can tell a
// closed list from one that ran out of tokens, and has to take it off where it is not wanted.
Result<Nodes> parse_latex_math(ParseContext& ctx, TokenSource& tokens, const std::string* terminator, std::size_t limit,
                               bool display, unsigned macro_depth) {
  if (ctx.depth > kMaxDepth) return fail_named("RecursionError");
  static const std::string kClose = "}";
  static const std::string kRight = "\\right";
  Nodes group;
  bool seen = false;
  while (true) {
    auto next = tokens.next();
    if (!next) {
      // The end of the tokens is an error if this call has read nothing. seen is also set by input
      // that added no node, such as an empty macro.
      if (seen) return group;
      return fail(ErrorKind::NoTokens);
    }
    std::string t = std::move(*next);
    const std::string_view v = t;  // compares with the names below by length first
    if (terminator && t == *terminator) {
      MathNode end = leaf_node(t);
      // The token after \right belongs to the closing node: \left( x \right) ends in a \right node
      // with the delimiter ).
      if (t == kRight) {
        auto d = tokens.next();
        if (!d) return fail_named("StopIteration");
        end.delimiter = std::move(*d);
        end.has_delimiter = true;
      }
      group.push_back(std::move(end));
      return group;
    }
    if (t == kRight) return fail(ErrorKind::UnmatchedRight);
    // \middle is accepted where the list itself is closed by \right. In braces inside such a list
    // the terminator is }, so it is refused there.
    if (v == "\\middle" && !(terminator && *terminator == kRight)) return fail(ErrorKind::UnmatchedRight);
    bool check_limit = true;
    if (v == "{") {
      auto inner = nested_parse(ctx, tokens, &kClose, 0);
      if (!inner) return std::unexpected(inner.error());
      if (!inner->empty() && inner->back().token == kClose) inner->pop_back();
      group.push_back(group_of(std::move(*inner)));
    } else if (v == "\\left") {
      auto d = tokens.next();
      if (!d) return fail_named("StopIteration");
      auto inner = nested_parse(ctx, tokens, &kRight, 0);
      if (!inner) return std::unexpected(inner.error());
      // Here the closing node is required, and it stays as the last child because it carries the
      // right-hand delimiter.
      if (inner->empty() || inner->back().token != kRight) return fail(ErrorKind::UnmatchedRight);
      MathNode left = new_group_node("\\left", std::move(*inner));
      left.delimiter = std::move(*d);
      left.has_delimiter = true;
      group.push_back(std::move(left));
    } else if (v == "^" || v == "_") {
      if (auto st = script_rule(ctx, tokens, t, terminator, display, group); !st) return std::unexpected(st.error());
    } else if (v == "'") {
      if (auto st = prime_rule(group); !st) return std::unexpected(st.error());
    } else if (is_infix(t)) {
      if (auto st = infix_rule(ctx, tokens, t, terminator, group); !st) return std::unexpected(st.error());
      return group;
    } else if (v == "\\color") {
      // The colour is one token and applies to the rest of the list. As in infix_rule, the
      // terminator is kept out of the new node and put back behind it.
      auto colour = tokens.next();
      if (!colour) return fail_named("StopIteration");
      auto rest = nested_parse(ctx, tokens, terminator, 0);
      if (!rest) return std::unexpected(rest.error());
      std::optional<MathNode> closing;
      if (terminator && !rest->empty() && rest->back().token == *terminator) {
        closing = std::move(rest->back());
        rest->pop_back();
      }
      MathNode node = new_group_node("\\color", std::move(*rest));
      node.attributes = {{"mathcolor", std::move(*colour)}};
      node.has_attributes = true;
      group.push_back(std::move(node));
      if (closing) group.push_back(std::move(*closing));
      return group;
    } else if (auto claimed = parse_command(ctx, tokens, t, terminator, display, group)) {
      // No value at all sends the token on to the macros. A value holds either an error or an
      // outcome, which can end the list or skip the limit test below.
      if (!*claimed) return std::unexpected(claimed->error());
      if ((*claimed)->return_group) return group;
      check_limit = (*claimed)->check_limit;
    } else if (ctx.macros.find(t)) {
      if (macro_depth >= kMaxMacroDepth) return fail_named("RecursionError");
      auto expansion = expand_formula_macro(t, tokens, ctx.macros);
      if (!expansion) return std::unexpected(expansion.error());
      if (!expansion->empty()) {
        // The expansion may fill what is left of the limit: limit 1 with an empty group leaves 1,
        // while limit 0 stays 0, meaning none.
        const std::size_t remaining = limit == 0 ? 0 : (limit > group.size() ? limit - group.size() : 0);
        // Taken before the push so that truncate can bring the source back to it, which happens
        // ahead of the error test and so after a failure too.
        const std::size_t height = tokens.height();
        tokens.push(std::move(*expansion));
        auto inner = nested_parse(ctx, tokens, terminator, remaining, display, macro_depth + 1);
        tokens.truncate(height);
        if (!inner) return std::unexpected(inner.error());
        for (MathNode& n : *inner) group.push_back(std::move(n));
        // The inner parse had the same terminator and the remaining limit, so where it stopped
        // this list ends as well. After an empty expansion the loop reads on instead.
        return group;
      }
    } else {
      // v points into t and must not be read after this move.
      group.push_back(leaf_node(std::move(t)));
    }
    seen = true;
    if (check_limit && limit != 0 && group.size() >= limit) return group;
  }
}

}  // namespace vellith::mathml
