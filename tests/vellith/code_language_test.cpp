/*
 * Checks how a code block gets its language: from a declared name when that name is known,
 * otherwise from patterns in the text. The first test covers the declared names and how they
 * combine with the text, and the second runs a table of texts with the expected guess or none. The
 * same table is then asked again while CodeLanguageMemo objects are alive, since remembering
 * answers must not change them.
 */
#include <gtest/gtest.h>

#include "vellith/backend/code_language.h"

using namespace vellith;

TEST(CodeLanguage, DeclaredNames) {
  // The "language-" or "lang-" prefix is removed without regard to letter case and outer space is
  // trimmed before the lookup.
  EXPECT_EQ(normalize_language_name("Language-Python "), "Python");
  EXPECT_EQ(normalize_language_name("lang-golang"), "Go");
  EXPECT_EQ(normalize_language_name("CPP"), "C++");
  EXPECT_EQ(normalize_language_name("objective-c"), "ObjectiveC");
  // A prefix with nothing after it is no name, so it gives no value rather than an empty one.
  EXPECT_FALSE(normalize_language_name("language-"));
  EXPECT_FALSE(normalize_language_name("klingon"));
  // Names with characters past ASCII lower-case as Unicode does: the Kelvin sign is a "k", a
  // full-width letter stays full-width; Unicode space around a name is trimmed.
  EXPECT_EQ(normalize_language_name("\xE2\x84\xAAT"), "Kotlin");
  // After the prefix the name reads "kts" once lower-cased. When editing such literals, note that
  // a \x escape swallows all hex digits that follow: "t" ends it here, but an "a" or "e" would be
  // taken into the escape.
  EXPECT_EQ(normalize_language_name("LANG-\xE2\x84\xAAts"), "Kotlin");
  EXPECT_FALSE(normalize_language_name("\xEF\xBC\xB0Y"));
  EXPECT_EQ(normalize_language_name("\xE2\x80\x83RuSt\xC2\xA0"), "Rust");
  // An unknown declared name does not block guessing. The text then decides: one print call is too
  // little evidence, while a def with a return gives Python.
  EXPECT_EQ(guess_code_language("print(1)", std::string_view("klingon")), std::nullopt);
  EXPECT_EQ(guess_code_language("def f(x):\n  return x", std::string_view("klingon")), "Python");
  EXPECT_EQ(guess_code_language("anything", std::string_view("rb")), "Ruby");
}

TEST(CodeLanguage, GuessesFromText) {
  struct Case {
    std::string name, text;
    std::optional<std::string> want;
  };
  // Several rows come in pairs that mark where evidence becomes enough: "select a from t" gives
  // nothing, and the same text with a semicolon gives SQL.
  const std::vector<Case> cases = {
      {"blank", " \n\t", std::nullopt},
      {"zsh shebang after blank lines", "\n\n  #!/bin/zsh\necho hi", "Bash"},
      {"env python3", "#!/usr/bin/env python3\nx = 1", "Python"},
      {"node", "#!/usr/bin/env node\n", "JavaScript"},
      {"php", "<?php echo 1; ?>", "PHP"},
      {"html", "<div></div></body>", "HTML"},
      {"dockerfile", "FROM debian:12\nRUN apt-get update", "Dockerfile"},
      {"from alone", "FROM here we go", std::nullopt},
      {"c++", "#include <vector>\nstd::vector<int> v;", "C++"},
      {"c", "#include <stdio.h>\nint main(void) { printf(\"x\"); }", "C"},
      {"c without include", "int main(void) { return 0; }", std::nullopt},
      {"go", "package main\nfunc main() {}", "Go"},
      {"rust", "fn main() { let mut x = 1; }", "Rust"},
      {"python", "if __name__ == '__main__':\n    pass", "Python"},
      {"java", "public static void main(String[] a) {}", "Java"},
      {"c#", "using System;\nConsole.WriteLine(1);", "C#"},
      {"sql on three lines", "SELECT a\nFROM t\nWHERE x = 1", "SQL"},
      {"select from without clause", "select a from t", std::nullopt},
      {"select from with semicolon", "select a from t;", "SQL"},
      {"create table", "CREATE TABLE IF NOT EXISTS t (\n  id int\n)", "SQL"},
      {"typescript", "let n: number = 1;", "TypeScript"},
      {"javascript", "console.log('x')", "JavaScript"},
      {"json object", "{\"a\": [1, 2]}   ", "JSON"},
      {"json with stray word", "{\"a\": 1} word", std::nullopt},
      // Caseless words in capitals, and through the long s that matches a caseless "s".
      {"doctype in capitals", "<!DOCTYPE HTML>\n<p>x", "HTML"},
      {"body tag in capitals", "<BODY class=x>", "HTML"},
      {"long s select", "\u017Felect a\nfrom t\nwhere b", "SQL"},
      {"long s insert", "in\u017Fert into t values (1)", "SQL"},
      {"update in capitals", "UPDATE t SET a = 1", "SQL"},
      {"non-ascii text without keywords", "caf\u00E9 = 1", std::nullopt},
      {"end tag of the page after non-ascii text", "caf\u00E9 </Html>", "HTML"},
      {"markup of a fragment only", "<p>a</p>\n<div>\u2192b</div>", std::nullopt},
      {"kelvin sign in a caseless word", "caf\u00E9\nSELECT a FROM t WHERE \u212A = 1", "SQL"},
  };
  for (const auto& c : cases) EXPECT_EQ(guess_code_language(c.text, std::nullopt), c.want) << c.name;
  // A memo answers each text as the tests do, asked once or again, inside a nested memo and
  // after it is gone; a declared name still wins over what the memo holds for the text.
  CodeLanguageMemo outer;
  for (int round = 0; round < 2; ++round) {
    // The optional lets the nested memo exist in the second round only; it is destroyed at the end
    // of that round while the outer one lives on.
    std::optional<CodeLanguageMemo> inner;
    if (round == 1) inner.emplace();
    for (const auto& c : cases)
      for (int ask = 0; ask < 2; ++ask) EXPECT_EQ(guess_code_language(c.text, std::nullopt), c.want) << c.name;
  }
  // Asks once more with the inner memo gone, so its end must leave the outer memo's answers
  // intact.
  for (const auto& c : cases) EXPECT_EQ(guess_code_language(c.text, std::nullopt), c.want) << c.name;
  EXPECT_EQ(guess_code_language("print(1)", std::string_view("klingon")), std::nullopt);
  // This text is in the table as JavaScript and has been asked under the memo, yet the declared
  // "rb" decides.
  EXPECT_EQ(guess_code_language("console.log('x')", std::string_view("rb")), "Ruby");
}
