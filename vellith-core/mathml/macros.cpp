// Macros defined inside one formula: the token source, the definition readers and expansion.
#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {

TokenSource::TokenSource(std::vector<std::string> tokens) { frames_.push_back(Frame{std::move(tokens), 0}); }

// Reads from the newest frame and falls back to the one below when it is used up. This is how
// pushed tokens come out before the rest of the text they were inserted into.
std::optional<std::string> TokenSource::next() {
  while (!frames_.empty()) {
    Frame& f = frames_.back();
    // The token is moved out, so each one can be read once and there is no stepping back.
    if (f.pos < f.tokens.size()) return std::move(f.tokens[f.pos++]);
    // The bottom frame stays even when exhausted, so further calls keep returning nothing.
    if (frames_.size() == 1) return std::nullopt;
    frames_.pop_back();
  }
  return std::nullopt;
}

// The new tokens are read next, ahead of whatever remains in the frames below.
void TokenSource::push(std::vector<std::string> tokens) { frames_.push_back(Frame{std::move(tokens), 0}); }

// Drops pushed frames together with their unread tokens, but keeps the bottom frame even for a
// height of 0.
void TokenSource::truncate(std::size_t height) {
  while (frames_.size() > height && frames_.size() > 1) frames_.pop_back();
}

const FormulaMacro* FormulaMacroTable::find(std::string_view name) const {
  // Most formulas define nothing, and this spares them a lookup for each token asked about.
  if (entries.empty()) return nullptr;
  auto it = entries.find(name);
  return it == entries.end() ? nullptr : &it->second;
}

namespace {

std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& t : tokens) out += t;
  return out;
}

// For places where a token must follow: the end of the tokens becomes an error here, whereas
// next() alone just reports it.
Result<std::string> required(TokenSource& stream) {
  auto t = stream.next();
  if (!t) return fail_named("StopIteration");
  return std::move(*t);
}

// Reads "[n]" when it stands next; `token` gets the token after it (or the one read instead).
Status read_optional_count(TokenSource& stream, std::int64_t& count, std::string& token) {
  // One token is read to look for the bracket, and since the source cannot take it back, it is
  // handed on through `token`. Callers must go on from there rather than read anew.
  auto t = required(stream);
  if (!t) return std::unexpected(t.error());
  count = 0;
  if (*t != "[") {
    token = std::move(*t);
    return {};
  }
  std::string inside;
  while (auto u = stream.next()) {
    if (*u == "]") break;
    inside += *u;
  }
  // Empty brackets fail here, as parse_int refuses empty text. A negative count is accepted and
  // later makes the argument loops read nothing.
  auto parsed = parse_int(inside);
  if (!parsed) return std::unexpected(parsed.error());
  auto after = required(stream);
  if (!after) return std::unexpected(after.error());
  count = *parsed;
  token = std::move(*after);
  return {};
}

// `token` has already been read: an opening brace starts a group, and anything else is the
// complete body by itself.
Result<std::vector<std::string>> body_after(TokenSource& stream, std::string token) {
  if (token == "{") return read_group_tokens(stream);
  return std::vector<std::string>{std::move(token)};
}

// Parameter numbers and references: non-empty decimal digits only, too large is no match.
std::optional<std::int64_t> parameter_number(std::string_view t) {
  // The digit test must come first, because parse_digits would turn empty text into 0.
  if (!all_decimal_digits(t)) return std::nullopt;
  auto v = parse_digits(t);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

// Returns the contents of a braced group without its outer braces, or the one token that stands
// there.
Result<std::vector<std::string>> read_argument(TokenSource& stream) {
  auto t = required(stream);
  if (!t) return std::unexpected(t.error());
  if (*t == "{") return read_group_tokens(stream);
  return std::vector<std::string>{std::move(*t)};
}

// The opening brace must already be read, hence the level starts at 1. From a { b } } c it returns
// a { b } and leaves c unread. If the tokens end early, what was gathered is returned without an
// error.
std::vector<std::string> read_group_tokens(TokenSource& stream) {
  std::vector<std::string> out;
  int level = 1;
  while (auto t = stream.next()) {
    if (*t == "{") {
      ++level;
    } else if (*t == "}") {
      if (--level == 0) break;
    }
    out.push_back(std::move(*t));
  }
  return out;
}

Status define_newcommand(TokenSource& stream, FormulaMacroTable& table) {
  auto name = read_argument(stream);
  if (!name) return std::unexpected(name.error());
  std::int64_t count = 0;
  std::string token;
  if (auto st = read_optional_count(stream, count, token); !st) return st;
  if (token == "[") {
    // The default value is read and dropped: a use always reads all its arguments.
    while (auto t = stream.next())
      if (*t == "]") break;
    auto after = required(stream);
    if (!after) return std::unexpected(after.error());
    token = std::move(*after);
  }
  auto body = body_after(stream, std::move(token));
  if (!body) return std::unexpected(body.error());
  // Assignment replaces an earlier definition of the same name, so the latest one counts.
  table.entries[joined(*name)] = FormulaMacro{std::move(*body), count};
  return {};
}

// The name is a single token, not a group. Whatever stands between it and the body is read past,
// with attention paid just to the parameter marks.
Status define_def(TokenSource& stream, FormulaMacroTable& table) {
  auto name = required(stream);
  if (!name) return std::unexpected(name.error());
  std::int64_t largest = 0;
  while (auto t = stream.next()) {
    if (*t == "{") break;
    if (*t == "#") {
      auto number = stream.next();
      if (!number) break;
      if (all_decimal_digits(*number)) {
        auto v = parse_digits(*number);
        if (!v) return std::unexpected(v.error());
        // The highest number decides how many arguments a use reads, so a definition that mentions
        // #2 alone still takes two.
        if (*v > largest) largest = *v;
      }
    }
  }
  std::vector<std::string> body = read_group_tokens(stream);
  table.entries[*name] = FormulaMacro{std::move(body), largest};
  return {};
}

// Stores two entries under the exact token texts that parse_environment looks up.
Status define_newenvironment(TokenSource& stream, FormulaMacroTable& table) {
  auto name = read_argument(stream);
  if (!name) return std::unexpected(name.error());
  std::int64_t count = 0;
  std::string token;
  if (auto st = read_optional_count(stream, count, token); !st) return st;
  auto begin = body_after(stream, std::move(token));
  if (!begin) return std::unexpected(begin.error());
  auto end = read_argument(stream);
  if (!end) return std::unexpected(end.error());
  const std::string n = joined(*name);
  table.entries["\\begin{" + n + "}"] = FormulaMacro{std::move(*begin), count};
  // The count is 0 because nothing is read at the closing token; parse_environment passes on the
  // arguments of the opening one.
  table.entries["\\end{" + n + "}"] = FormulaMacro{std::move(*end), 0};
  return {};
}

Status define_math_operator(TokenSource& stream, FormulaMacroTable& table) {
  auto name = read_argument(stream);
  if (!name) return std::unexpected(name.error());
  auto text = read_argument(stream);
  if (!text) return std::unexpected(text.error());
  // The body is one ready-made token, for example \operatorname{rank}, which convert_leaf
  // recognises by its beginning.
  table.entries[joined(*name)] = FormulaMacro{{"\\operatorname{" + joined(*text) + "}"}, 0};
  return {};
}

// Replaces each parameter mark and its number by the matching argument. Inserted tokens are not
// searched for further marks.
Result<std::vector<std::string>> substitute_parameters(const std::vector<std::string>& body,
                                                       const std::vector<std::vector<std::string>>& arguments,
                                                       FormulaMacroTable& table) {
  // The size is known before anything is copied, so a body that repeats a long argument many
  // times is refused before it takes the memory.
  std::size_t size = 0;
  // Gives the argument that the mark at `i` refers to, or null when the token is no mark, nothing
  // follows it, or the number lies outside 1 to the number of arguments.
  auto argument_of = [&](std::size_t i) -> const std::vector<std::string>* {
    if (arguments.empty() || body[i] != "#" || i + 1 >= body.size()) return nullptr;
    auto n = parameter_number(body[i + 1]);
    if (!n || *n < 1 || static_cast<std::uint64_t>(*n) > arguments.size()) return nullptr;
    return &arguments[static_cast<std::size_t>(*n - 1)];
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (const auto* arg = argument_of(i)) {
      // With the body a # 1 + # 1 and the argument x y, the total is 1 + 2 + 1 + 2 = 6 tokens.
      size += arg->size();
      ++i;
    } else {
      ++size;
    }
  }
  if (size > table.expansion_budget) return fail_named("RecursionError");
  // The budget belongs to the table and is not refilled here, so it limits the total of all
  // expansions and stops macros that call each other without end.
  table.expansion_budget -= size;
  std::vector<std::string> out;
  out.reserve(size);
  // Without arguments the body passes through unchanged, marks included.
  if (arguments.empty()) return body;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != "#" || i + 1 >= body.size()) {
      out.push_back(body[i]);
      continue;
    }
    if (const auto* arg = argument_of(i)) {
      out.insert(out.end(), arg->begin(), arg->end());
    } else {
      // A mark that names no argument is kept along with the token after it, which lets a mark
      // meant for an inner definition survive.
      out.push_back("#");
      if (!body[i + 1].empty()) out.push_back(body[i + 1]);
    }
    ++i;
  }
  return out;
}

// Reads the arguments from `stream` but does not push the result back; the caller decides what
// happens to the returned tokens.
Result<std::vector<std::string>> expand_formula_macro(std::string_view name, TokenSource& stream,
                                                      FormulaMacroTable& table) {
  const FormulaMacro* macro = table.find(name);
  if (!macro) return fail_named("KeyError");
  std::vector<std::vector<std::string>> arguments;
  for (std::int64_t k = 0; k < macro->param_count; ++k) {
    auto arg = read_argument(stream);
    if (!arg) return std::unexpected(arg.error());
    arguments.push_back(std::move(*arg));
  }
  // The table is not changed by reading arguments, so the entry is still valid here.
  return substitute_parameters(macro->body, arguments, table);
}

}  // namespace vellith::mathml
