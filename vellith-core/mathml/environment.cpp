// \begin{name}...\end{name} inside a formula: one node whose token is the name as a command,
// or the expansion of an environment the formula defined itself.
#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

bool is_column_char(std::string_view t) { return std::string_view("lcr|").find(t) != std::string_view::npos; }

}  // namespace

// `begin` is the whole opening token, name included, and `tokens` stands just after it. A
// definition made in the formula is tried first, so it takes precedence over a built-in
// environment of the same name.
Result<MathNode> parse_environment(ParseContext& ctx, const std::string& begin, TokenSource& tokens, bool display) {
  const std::size_t brace = begin.find('{');
  if (brace == std::string::npos) return fail_named("ValueError");
  // Takes what lies between the brace and the last character. For \begin{cases} the brace is at 6
  // and the size is 13, so 5 characters from position 7 give the name. The size test keeps the
  // unsigned subtraction from wrapping.
  const std::string name = begin.size() > brace + 1 ? begin.substr(brace + 1, begin.size() - brace - 2) : std::string();
  const std::string key = "\\begin{" + name + "}";
  const std::string end = "\\end{" + name + "}";

  if (const FormulaMacro* entry = ctx.macros.find(key)) {
    const std::vector<std::string> begin_body = entry->body;
    const std::int64_t count = entry->param_count;
    std::vector<std::string> end_body;
    if (const FormulaMacro* e = ctx.macros.find(end)) end_body = e->body;
    std::vector<std::vector<std::string>> arguments;
    for (std::int64_t k = 0; k < count; ++k) {
      auto arg = read_argument(tokens);
      if (!arg) return std::unexpected(arg.error());
      arguments.push_back(std::move(*arg));
    }
    std::vector<std::string> body;
    bool closed = false;
    // The body is gathered as raw tokens and parsed after the begin and end parts have been joined
    // to it, so those parts may open and close groups around it.
    while (auto t = tokens.next()) {
      if (*t == end) {
        closed = true;
        break;
      }
      body.push_back(std::move(*t));
    }
    if (!closed) return fail(ErrorKind::UnclosedEnvironment);
    auto head = substitute_parameters(begin_body, arguments, ctx.macros);
    if (!head) return std::unexpected(head.error());
    // The closing part receives the arguments given at the opening, so it can use #1 as well.
    auto tail = substitute_parameters(end_body, arguments, ctx.macros);
    if (!tail) return std::unexpected(tail.error());
    // The body tokens count against the same budget: a defined environment used inside its
    // own body would otherwise copy the rest of the formula once per level.
    if (body.size() > ctx.macros.expansion_budget) return fail_named("RecursionError");
    ctx.macros.expansion_budget -= body.size();
    std::vector<std::string> all = std::move(*head);
    all.insert(all.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
    all.insert(all.end(), std::make_move_iterator(tail->begin()), std::make_move_iterator(tail->end()));
    // A separate source confines the parse to the expansion, while the outer source is left
    // standing just after the closing token.
    TokenSource own(std::move(all));
    auto nodes = nested_parse(ctx, own, nullptr, 0, display, 0);
    if (!nodes) return std::unexpected(nodes.error());
    // A single node is handed back bare; none or several are wrapped in one group, because the
    // caller expects exactly one node.
    if (nodes->size() == 1) return std::move(nodes->front());
    return new_group_node("{}", std::move(*nodes));
  }

  auto nodes = nested_parse(ctx, tokens, &end, 0, display, 0);
  if (!nodes) return std::unexpected(nodes.error());
  // On success the closing token is itself the last node, and it is removed before the body is
  // used. If it is absent, the tokens ran out first.
  if (nodes->empty() || nodes->back().token != end) return fail(ErrorKind::UnclosedEnvironment);
  nodes->pop_back();
  Nodes& body = *nodes;
  std::string spec;
  if (!body.empty() && body.front().token == "[") {
    std::size_t k = 1;
    for (; k < body.size() && body[k].token != "]"; ++k) {
      if (!is_column_char(body[k].token)) return fail(ErrorKind::BadColumnSpec);
      spec += body[k].token;
    }
    // Drops both brackets with the letters between them. For [lr] the loop stops at k = 3, so 4
    // nodes go and the specification is "lr".
    const std::size_t drop = k < body.size() ? k + 1 : k;
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(drop));
  } else if (!body.empty() && body.front().token == "{}" && body.front().has_children) {
    // A leading group is a column specification when all its children are column characters;
    // otherwise it stays as ordinary content of the first cell. An empty group passes the test and
    // is removed too.
    bool all_columns = true;
    for (const MathNode& c : body.front().children)
      if (!is_column_char(c.token)) all_columns = false;
    if (all_columns) {
      spec = concat_node_texts(body.front().children);
      body.erase(body.begin());
    }
  }
  MathNode env = new_group_node("\\" + name, std::move(body));
  env.alignment = std::move(spec);
  env.has_alignment = true;
  return env;
}

}  // namespace vellith::mathml
