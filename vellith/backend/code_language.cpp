#include "vellith/backend/code_language.h"

#include <algorithm>
#include <bitset>
#include <mutex>
#include <optional>
#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"

#include "base/json.h"
#include "base/regex.h"
#include "vellith-core/json.h"
#include "vellith/detail/utf8.h"
#include "vellith/env.h"

namespace vellith {

namespace {
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"py", "Python"},     {"python2", "Python"}, {"python3", "Python"},    {"golang", "Go"},
    {"js", "JavaScript"}, {"jsx", "JavaScript"}, {"node", "JavaScript"},   {"nodejs", "JavaScript"},
    {"ts", "TypeScript"}, {"tsx", "TypeScript"}, {"cpp", "C++"},           {"cxx", "C++"},
    {"cc", "C++"},        {"cs", "C#"},          {"csharp", "C#"},         {"yml", "YAML"},
    {"mysql", "SQL"},     {"postgres", "SQL"},   {"postgresql", "SQL"},    {"psql", "SQL"},
    {"sqlite", "SQL"},    {"plsql", "SQL"},      {"tsql", "SQL"},          {"sh", "Bash"},
    {"shell", "Bash"},    {"zsh", "Bash"},       {"rb", "Ruby"},           {"rs", "Rust"},
    {"kt", "Kotlin"},     {"kts", "Kotlin"},     {"objc", "ObjectiveC"},   {"objective-c", "ObjectiveC"},
    {"tex", "Latex"},     {"vb", "VisualBasic"}, {"vbnet", "VisualBasic"}, {"htm", "HTML"},
    {"html5", "HTML"},    {"xhtml", "HTML"},
};

// A pattern compiled the first time it runs: the word tests settle most code before most of
// the patterns are needed.
class LazyRegex {
 public:
  explicit LazyRegex(std::string_view pattern) : pattern_(pattern) {}
  template <class... A>
  auto find(A&&... a) const {
    return get().find(std::forward<A>(a)...);
  }
  template <class... A>
  auto search(A&&... a) const {
    return get().search(std::forward<A>(a)...);
  }
  template <class... A>
  auto match_at(A&&... a) const {
    return get().match_at(std::forward<A>(a)...);
  }

 private:
  const base::Regex& get() const {
    std::call_once(once_, [this] { regex_.emplace(base::Regex::builtin(pattern_)); });
    return *regex_;
  }
  std::string_view pattern_;
  mutable std::once_flag once_;
  mutable std::optional<base::Regex> regex_;
};

struct Patterns {
  LazyRegex shebang{R"(^#![^\n]*?\b(bash|zsh|sh|node|perl|php|python|ruby)[0-9.]*\b)"};
  LazyRegex php{R"(<\?php\b)"};
  LazyRegex html{R"((?i)<!doctype\s+html\b|</(html|head|body)>|<(head|body)[\s>])"};
  LazyRegex docker_from{R"((?im)^[ \t]*FROM\s+\S+)"};
  LazyRegex docker_cmd{R"((?im)^[ \t]*(RUN|CMD|COPY|ADD|ENTRYPOINT|WORKDIR|ENV|EXPOSE)\b)"};
  LazyRegex cpp{R"(\bstd::|\bcout\b|\btemplate\s*<|\bnamespace\b)"};
  LazyRegex c{R"(\bint\s+main\s*\(|\bprintf\s*\(|\bscanf\s*\()"};
  LazyRegex go{R"((?m)^[ \t]*package\s+main\b|\bfunc\s+\(\w+\s+\*?\w+\)|\bfmt\.(Print|Println|Printf)\b)"};
  LazyRegex rust{R"(\bfn\s+main\s*\(|\blet\s+mut\b|\bprintln!\s*\(|\bfn\s+\w+[^\n]*->)"};
  LazyRegex python{
      R"((?m)^[ \t]*def\s+\w+\s*\([^\n]*\)\s*(->[^\n:]+)?:|^[ \t]*elif\b|\b__name__\b|^[ \t]*from\s+\S+\s+import\b)"};
  LazyRegex java{R"(\bimport\s+java\.|\bSystem\.out\.print|\bpublic\s+static\s+void\s+main)"};
  LazyRegex csharp{R"(\busing\s+System\b|\bConsole\.(Write|WriteLine)\b|\bnamespace\s+\w+(\.\w+)+\s*[{;])"};
  LazyRegex typescript{
      R"(\b(readonly|public|private|protected)\s+\w+\s*:\s*\w+|:\s*(string|number|boolean)(\[\])?\s*[;,)=])"};
  LazyRegex javascript{
      R"(\bconsole\.log\s*\(|\brequire\s*\(|\bmodule\.exports\b|\bdocument\.(getElementById|querySelector)\b)"};
  LazyRegex sql_select{R"((?im)^[ \t]*select\b)"};
  LazyRegex sql_from{R"((?i)\bfrom\b)"};
  LazyRegex sql_clause{R"((?i)\bwhere\b|\bjoin\b|\bgroup\s+by\b|\border\s+by\b|;)"};
  LazyRegex sql_statement{
      R"((?im)^[ \t]*insert\s+into\s+\w+\s*(\(|values\b|select\b)|^[ \t]*update\s+\w+\s+set\b[^\n]*?=|^[ \t]*delete\s+from\s+\w+\s*(\bwhere\b|;)|^[ \t]*create\s+(table|view|index|database)\s+(if\s+not\s+exists\s+)?\w+\s*(\(|as\b)|^[ \t]*alter\s+table\s+\w+\s+(add|drop|modify|alter|rename)\b|^[ \t]*drop\s+(table|view|index|database)\s+(if\s+exists\s+)?\w+\s*;)"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// A match of `re` that starts before the line break after `from`, or exactly at the first
// non-blank position of the line after it. Returns the end of the match.
std::optional<size_t> on_this_or_next_line(const LazyRegex& re, std::string_view t, size_t from) {
  size_t eol = t.find('\n', from);
  size_t line_end = eol == std::string_view::npos ? t.size() : eol;
  if (auto m = re.find(t, from); m && m->begin() < line_end) return m->end();
  if (eol == std::string_view::npos) return std::nullopt;
  size_t k = eol + 1;
  while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
  if (auto m = re.match_at(t, k)) return m->end();
  return std::nullopt;
}

// Cheap tests run before the patterns: each says whether a word that a pattern cannot match
// without is present, so most code blocks are settled without running the patterns at all.
// Caseless patterns match some ASCII letters through other characters (the Kelvin sign is a
// caseless "k", the long s an "s"), so a caseless word is looked for in the text with those
// characters folded to their letters too; the only characters whose case maps to an ASCII
// letter are those three.
class Words {
 public:
  explicit Words(std::string_view t) : text_(t) {
    note_pairs(text_, pairs_);
    // Text that is not UTF-8 is left to the patterns whole.
    folded_ = base::utf8::is_valid(t);
    if (!folded_) return;
    lower_.resize(t.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto c = static_cast<unsigned char>(t[i]);
      const auto next = [&](std::size_t k) { return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0u; };
      char folded = static_cast<char>(c);
      if (c >= 'A' && c <= 'Z') {
        folded = static_cast<char>(c - 'A' + 'a');
      } else if (c == 0xE2 && next(1) == 0x84 && next(2) == 0xAA) {  // U+212A, the Kelvin sign
        folded = 'k';
        i += 2;
      } else if (c == 0xC5 && next(1) == 0xBF) {  // U+017F, the long s
        folded = 's';
        i += 1;
      } else if (c == 0xC4 && next(1) == 0xB1) {  // U+0131, the dotless i, whose capital is "I"
        folded = 'i';
        i += 1;
      }
      lower_[n++] = folded;
    }
    lower_.resize(n);
    note_pairs(lower_, lower_pairs_);
  }
  bool has(std::string_view w) const { return may_hold(pairs_, w) && text_.find(w) != std::string_view::npos; }
  // `w` in lower case.
  bool has_caseless(std::string_view w) const {
    return !folded_ || (may_hold(lower_pairs_, w) && lower_.find(w) != std::string::npos);
  }

 private:
  // The byte pairs of a text, hashed into a small set: a word with a pair the set lacks is not in
  // the text, which settles most words without searching for them.
  using Pairs = std::bitset<4096>;
  static std::size_t pair_key(char a, char b) {
    return ((static_cast<std::size_t>(static_cast<unsigned char>(a)) << 4) ^ static_cast<unsigned char>(b)) & 4095;
  }
  static void note_pairs(std::string_view t, Pairs& pairs) {
    for (std::size_t i = 1; i < t.size(); ++i) pairs.set(pair_key(t[i - 1], t[i]));
  }
  static bool may_hold(const Pairs& pairs, std::string_view w) {
    for (std::size_t i = 1; i < w.size(); ++i)
      if (!pairs.test(pair_key(w[i - 1], w[i]))) return false;
    return true;
  }

  std::string_view text_;
  std::string lower_;  // ASCII letters in lower case, the three others that fold to one as that letter
  Pairs pairs_, lower_pairs_;
  bool folded_ = false;
};

bool sql_statement_test(std::string_view t, const Words& w) {
  const Patterns& p = patterns();
  size_t pos = 0;
  if (w.has_caseless("select"))
    while (auto sel = p.sql_select.find(t, pos)) {
      if (auto from_end = on_this_or_next_line(p.sql_from, t, sel->begin()))
        if (on_this_or_next_line(p.sql_clause, t, *from_end)) return true;
      pos = sel->end() > sel->begin() ? sel->end() : sel->begin() + 1;
      if (pos > t.size()) break;
    }
  if (!(w.has_caseless("insert") || w.has_caseless("update") || w.has_caseless("delete") || w.has_caseless("create") ||
        w.has_caseless("alter") || w.has_caseless("drop")))
    return false;
  return p.sql_statement.search(t);
}

// Exactly one JSON value, white space after it allowed.
bool single_json_value(std::string_view t) {
  base::json::ParseOptions o;
  o.max_depth = 4096;
  return base::json::parse(t, o).has_value();
}
}  // namespace

std::optional<std::string> normalize_language_name(std::string_view name) {
  const std::string_view trimmed = base::trim_unicode_space(name);
  // ASCII names, nearly all of them, lower-case byte by byte as ICU would.
  const bool ascii =
      std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string n;
  if (ascii) {
    n.assign(trimmed);
    for (char& c : n)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  } else {
    n = detail::unicode_lower(trimmed);
  }
  if (n.starts_with("language-"))
    n.erase(0, 9);
  else if (n.starts_with("lang-"))
    n.erase(0, 5);
  if (n.empty()) return std::nullopt;
  std::string_view canon = code_language_from_name(n);
  if (canon != "unknown") return std::string(canon);
  for (auto [alias, c] : kAliases)
    if (alias == n) return std::string(c);
  return std::nullopt;
}

bool sql_statement_test(std::string_view t) { return sql_statement_test(t, Words(t)); }

namespace {

thread_local CodeLanguageMemo* active_memo = nullptr;

// The textual tests: what `guess_code_language` answers when no declared name resolves.
std::optional<std::string> text_tests(std::string_view text) {
  if (base::trim_unicode_space(text).empty()) return std::nullopt;
  const Patterns& p = patterns();
  std::string_view lead = text;
  while (!lead.empty()) {
    size_t i = 0;
    auto c = detail::next_scalar(lead, i);
    if (!c || !base::is_unicode_space(*c)) break;
    lead.remove_prefix(i);
  }
  if (auto m = lead.starts_with("#!") ? p.shebang.find(lead) : std::nullopt) {
    std::string_view interp = m->view(1);
    if (interp == "sh" || interp == "zsh" || interp == "bash") return "Bash";
    if (interp == "node") return "JavaScript";
    if (interp == "perl") return "Perl";
    if (interp == "php") return "PHP";
    if (interp == "python") return "Python";
    if (interp == "ruby") return "Ruby";
  }
  const Words w(text);
  if (w.has("<?php") && p.php.search(text)) return "PHP";
  if ((w.has_caseless("<!doctype") || w.has_caseless("</html>") || w.has_caseless("</head>") ||
       w.has_caseless("</body>") || w.has_caseless("<head") || w.has_caseless("<body")) &&
      p.html.search(text))
    return "HTML";
  if (w.has_caseless("from") && p.docker_from.search(text) && p.docker_cmd.search(text)) return "Dockerfile";
  if (w.has("#include")) {
    if (p.cpp.search(text)) return "C++";
    if (p.c.search(text)) return "C";
  }
  if ((w.has("package") || w.has("func") || w.has("fmt.")) && p.go.search(text)) return "Go";
  if ((w.has("fn") || w.has("let") || w.has("println!")) && p.rust.search(text)) return "Rust";
  if ((w.has("def") || w.has("elif") || w.has("__name__") || w.has("from")) && p.python.search(text)) return "Python";
  if ((w.has("java.") || w.has("System.out.print") || w.has("public")) && p.java.search(text)) return "Java";
  if ((w.has("using") || w.has("Console.") || w.has("namespace")) && p.csharp.search(text)) return "C#";
  if (sql_statement_test(text, w)) return "SQL";
  if ((w.has("readonly") || w.has("public") || w.has("private") || w.has("protected") || w.has("string") ||
       w.has("number") || w.has("boolean")) &&
      p.typescript.search(text))
    return "TypeScript";
  if ((w.has("console.log") || w.has("require") || w.has("module.exports") || w.has("document.")) &&
      p.javascript.search(text))
    return "JavaScript";
  std::string_view trimmed = base::trim_unicode_space(text);
  if ((trimmed.starts_with('{') || trimmed.starts_with('[')) && single_json_value(text)) return "JSON";
  return std::nullopt;
}

}  // namespace

CodeLanguageMemo::CodeLanguageMemo() : outer_(active_memo) { active_memo = this; }
CodeLanguageMemo::~CodeLanguageMemo() { active_memo = outer_; }

const std::optional<std::string>& CodeLanguageMemo::tested(std::string_view text) {
  auto it = tested_.find(text);
  if (it == tested_.end()) it = tested_.emplace(std::string(text), text_tests(text)).first;
  return it->second;
}

std::optional<std::string> guess_code_language(std::string_view text, std::optional<std::string_view> declared) {
  if (declared)
    if (auto n = normalize_language_name(*declared)) return n;
  if (active_memo) return active_memo->tested(text);
  return text_tests(text);
}

}  // namespace vellith
