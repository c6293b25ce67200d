// The fixed character tables of the Office Math reader. Keys are sorted where they are code
// points, so lookups halve the range.
#include "vellith/backend/docx/math_tables.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"

namespace vellith::docx {

namespace {

// One delimiter character and its LaTeX. The table holds string literals only, so text handed out
// from a row stays valid for the life of the program.
struct Delimiter {
  char32_t cp;
  // Commands end in a space so that the control word stops there: "\in " followed by x stays "\in
  // x", whereas without the space TeX would read "\inx". Plain letters need no such stop.
  const char* latex;
  const char* as_separator;  // null: the same as `latex`
};

// Rows must stay in strictly ascending order of code point, because find_row does a binary search
// and would miss a misplaced row without any error. Several characters may share one output:
// U+2329, U+27E8 and U+3008 all give "\langle ". The italic math letters become plain letters,
// which math mode sets in italics anyway; U+1D455 is unassigned in Unicode, hence the gap between
// g and i. The U+27E6 and U+27E7 rows carry one half each of an inner \left and \right pair, so as
// separators they give the character itself in UTF-8 instead, which leaves nothing unbalanced.
constexpr Delimiter delimiter_symbol_table[] = {
    {0xB1, "\\pm ", nullptr},
    {0x2016, "\\| ", nullptr},
    {0x2190, "\\leftarrow ", nullptr},
    {0x2191, "\\uparrow ", nullptr},
    {0x2192, "\\rightarrow ", nullptr},
    {0x2193, "\\downarrow ", nullptr},
    {0x2194, "\\leftrightarrow ", nullptr},
    {0x2195, "\\updownarrow ", nullptr},
    {0x2196, "\\nwarrow ", nullptr},
    {0x2197, "\\nearrow ", nullptr},
    {0x2198, "\\searrow ", nullptr},
    {0x2199, "\\swarrow ", nullptr},
    {0x2208, "\\in ", nullptr},
    {0x2209, "\\notin ", nullptr},
    {0x220B, "\\ni ", nullptr},
    {0x220C, "\\nni ", nullptr},
    {0x2213, "\\mp ", nullptr},
    {0x221E, "\\infty ", nullptr},
    {0x2223, "| ", "\\mid "},
    {0x2225, "\\| ", nullptr},
    {0x2260, "\\ne ", nullptr},
    {0x2264, "\\leq ", nullptr},
    {0x2265, "\\geq ", nullptr},
    {0x2266, "\\leqq ", nullptr},
    {0x2267, "\\geqq ", nullptr},
    {0x2268, "\\lneqq ", nullptr},
    {0x2269, "\\gneqq ", nullptr},
    {0x226A, "\\ll ", nullptr},
    {0x226B, "\\gg ", nullptr},
    {0x22EE, "\\vdots ", nullptr},
    {0x22EF, "\\cdots ", nullptr},
    {0x22F0, "\\adots ", nullptr},
    {0x22F1, "\\ddots ", nullptr},
    {0x2308, "\\lceil ", nullptr},
    {0x2309, "\\rceil ", nullptr},
    {0x230A, "\\lfloor ", nullptr},
    {0x230B, "\\rfloor ", nullptr},
    {0x2329, "\\langle ", nullptr},
    {0x232A, "\\rangle ", nullptr},
    {0x27E6, "[\\!\\left[", "\xE2\x9F\xA6"},
    {0x27E7, "]\\!\\right]", "\xE2\x9F\xA7"},
    {0x27E8, "\\langle ", nullptr},
    {0x27E9, "\\rangle ", nullptr},
    {0x3008, "\\langle ", nullptr},
    {0x3009, "\\rangle ", nullptr},
    {0x1D434, "A", nullptr},
    {0x1D435, "B", nullptr},
    {0x1D436, "C", nullptr},
    {0x1D437, "D", nullptr},
    {0x1D438, "E", nullptr},
    {0x1D439, "F", nullptr},
    {0x1D43A, "G", nullptr},
    {0x1D43B, "H", nullptr},
    {0x1D43C, "I", nullptr},
    {0x1D43D, "J", nullptr},
    {0x1D43E, "K", nullptr},
    {0x1D43F, "L", nullptr},
    {0x1D440, "M", nullptr},
    {0x1D441, "N", nullptr},
    {0x1D442, "O", nullptr},
    {0x1D443, "P", nullptr},
    {0x1D444, "Q", nullptr},
    {0x1D445, "R", nullptr},
    {0x1D446, "S", nullptr},
    {0x1D447, "T", nullptr},
    {0x1D448, "U", nullptr},
    {0x1D449, "V", nullptr},
    {0x1D44A, "W", nullptr},
    {0x1D44B, "X", nullptr},
    {0x1D44C, "Y", nullptr},
    {0x1D44D, "Z", nullptr},
    {0x1D44E, "a", nullptr},
    {0x1D44F, "b", nullptr},
    {0x1D450, "c", nullptr},
    {0x1D451, "d", nullptr},
    {0x1D452, "e", nullptr},
    {0x1D453, "f", nullptr},
    {0x1D454, "g", nullptr},
    {0x1D456, "i", nullptr},
    {0x1D457, "j", nullptr},
    {0x1D458, "k", nullptr},
    {0x1D459, "l", nullptr},
    {0x1D45A, "m", nullptr},
    {0x1D45B, "n", nullptr},
    {0x1D45C, "o", nullptr},
    {0x1D45D, "p", nullptr},
    {0x1D45E, "q", nullptr},
    {0x1D45F, "r", nullptr},
    {0x1D460, "s", nullptr},
    {0x1D461, "t", nullptr},
    {0x1D462, "u", nullptr},
    {0x1D463, "v", nullptr},
    {0x1D464, "w", nullptr},
    {0x1D465, "x", nullptr},
    {0x1D466, "y", nullptr},
    {0x1D467, "z", nullptr},
    {0x1D6FC, "\\alpha ", nullptr},
    {0x1D6FD, "\\beta ", nullptr},
    {0x1D6FE, "\\gamma ", nullptr},
    {0x1D6FF, "\\delta ", nullptr},
    {0x1D700, "\\epsilon ", nullptr},
    {0x1D701, "\\zeta ", nullptr},
    {0x1D702, "\\eta ", nullptr},
    {0x1D703, "\\theta ", nullptr},
    {0x1D704, "\\iota ", nullptr},
    {0x1D705, "\\kappa ", nullptr},
    {0x1D706, "\\lambda ", nullptr},
    {0x1D707, "\\mu ", nullptr},
    {0x1D708, "\\nu ", nullptr},
    {0x1D709, "\\xi ", nullptr},
    {0x1D70A, "\\omicron ", nullptr},
    {0x1D70B, "\\pi ", nullptr},
    {0x1D70C, "\\rho ", nullptr},
    {0x1D70D, "\\varsigma ", nullptr},
    {0x1D70E, "\\sigma ", nullptr},
    {0x1D70F, "\\tau ", nullptr},
    {0x1D710, "\\upsilon ", nullptr},
    {0x1D711, "\\phi ", nullptr},
    {0x1D712, "\\chi ", nullptr},
    {0x1D713, "\\psi ", nullptr},
    {0x1D714, "\\omega ", nullptr},
    {0x1D715, "\\partial ", nullptr},
    {0x1D716, "\\varepsilon ", nullptr},
    {0x1D717, "\\vartheta ", nullptr},
    {0x1D718, "\\varkappa ", nullptr},
    {0x1D719, "\\varphi ", nullptr},
    {0x1D71A, "\\varrho ", nullptr},
    {0x1D71B, "\\varpi ", nullptr},
};

// A row whose LaTeX belongs to one character. The accent rows hold a "%s" slot, the n-ary rows a
// bare command with no slot.
struct Template {
  char32_t cp;
  const char* latex;
};

// Needs ascending code points for find_row. A mark can appear in both its spacing and its
// combining form with the same result: U+0060 and U+0300 both give \grave, and U+00AF, U+0304 and
// U+203E all give \bar.
constexpr Template accent_table[] = {
    {0x60, "\\grave{%s}"},
    {0xA8, "\\ddot{%s}"},
    {0xAF, "\\bar{%s}"},
    {0xB4, "\\acute{%s}"},
    {0x2C6, "\\hat{%s}"},
    {0x2C7, "\\check{%s}"},
    {0x2D8, "\\breve{%s}"},
    {0x2D9, "\\dot{%s}"},
    {0x2DC, "\\tilde{%s}"},
    {0x300, "\\grave{%s}"},
    {0x301, "\\acute{%s}"},
    {0x302, "\\hat{%s}"},
    {0x303, "\\tilde{%s}"},
    {0x304, "\\bar{%s}"},
    {0x305, "\\overbar{%s}"},
    {0x306, "\\breve{%s}"},
    {0x307, "\\dot{%s}"},
    {0x308, "\\ddot{%s}"},
    {0x309, "\\ovhook{%s}"},
    {0x30A, "\\ocirc{%s}"},
    {0x30C, "\\check{%s}"},
    {0x310, "\\candra{%s}"},
    {0x312, "\\oturnedcomma{%s}"},
    {0x315, "\\ocommatopright{%s}"},
    {0x31A, "\\droang{%s}"},
    {0x330, "\\wideutilde{%s}"},
    {0x331, "\\underbar{%s}"},
    {0x338, "\\not{%s}"},
    {0x203E, "\\bar{%s}"},
    {0x20D0, "\\leftharpoonaccent{%s}"},
    {0x20D1, "\\rightharpoonaccent{%s}"},
    {0x20D2, "\\vertoverlay{%s}"},
    {0x20D6, "\\overleftarrow{%s}"},
    {0x20D7, "\\vec{%s}"},
    {0x20DB, "\\dddot{%s}"},
    {0x20DC, "\\ddddot{%s}"},
    {0x20E1, "\\overleftrightarrow{%s}"},
    {0x20E7, "\\annuity{%s}"},
    {0x20E8, "\\threeunderdot{%s}"},
    {0x20E9, "\\widebridgeabove{%s}"},
    {0x20EC, "\\underrightharpoondown{%s}"},
    {0x20ED, "\\underleftharpoondown{%s}"},
    {0x20EE, "\\underleftarrow{%s}"},
    {0x20EF, "\\underrightarrow{%s}"},
    {0x20F0, "\\asteraccent{%s}"},
    {0x23B4, "\\overbracket{%s}"},
    {0x23B5, "\\underbracket{%s}"},
    {0x23DC, "\\overparen{%s}"},
    {0x23DD, "\\underparen{%s}"},
    {0x23DE, "\\overbrace{%s}"},
    {0x23DF, "\\underbrace{%s}"},
};

// Needs ascending code points for find_row, read across each line and then down. Unlike the
// delimiter commands these have no trailing space, so whatever is appended must not begin with a
// letter.
constexpr Template nary_operator_table[] = {
    {0x2140, "\\Bbbsum"},    {0x220F, "\\prod"},     {0x2210, "\\coprod"},   {0x2211, "\\sum"},
    {0x222B, "\\int"},       {0x222C, "\\iint"},     {0x222D, "\\iiint"},    {0x222E, "\\oint"},
    {0x222F, "\\oiint"},     {0x2230, "\\oiiint"},   {0x22C0, "\\bigwedge"}, {0x22C1, "\\bigvee"},
    {0x22C2, "\\bigcap"},    {0x22C3, "\\bigcup"},   {0x2A00, "\\bigodot"},  {0x2A01, "\\bigoplus"},
    {0x2A02, "\\bigotimes"}, {0x2A04, "\\biguplus"}, {0x2A06, "\\bigsqcup"},
};

// Keyed by a name rather than a code point, so find_row cannot serve this table.
struct Function {
  const char* name;
  const char* latex;
};

// The order of rows is free here because the lookup scans from the front. Filling in x turns the
// "sin" row into "\sin(x)", while "mod" takes its argument without parentheses and gives "\mod x".
constexpr Function function_name_table[] = {
    {"ln", "\\ln({fe})"},         {"Pr", "\\Pr({fe})"},         {"sin", "\\sin({fe})"},
    {"cos", "\\cos({fe})"},       {"tan", "\\tan({fe})"},       {"sec", "\\sec({fe})"},
    {"csc", "\\csc({fe})"},       {"mod", "\\mod {fe}"},        {"max", "\\max({fe})"},
    {"min", "\\min({fe})"},       {"log", "\\log({fe})"},       {"exp", "\\exp({fe})"},
    {"det", "\\det({fe})"},       {"gcd", "\\gcd({fe})"},       {"deg", "\\deg({fe})"},
    {"hom", "\\hom({fe})"},       {"ker", "\\ker({fe})"},       {"dim", "\\dim({fe})"},
    {"arg", "\\arg({fe})"},       {"inf", "\\inf({fe})"},       {"sup", "\\sup({fe})"},
    {"lim", "\\lim({fe})"},       {"sinh", "\\sinh({fe})"},     {"cosh", "\\cosh({fe})"},
    {"tanh", "\\tanh({fe})"},     {"coth", "\\coth({fe})"},     {"arcsin", "\\arcsin({fe})"},
    {"arccos", "\\arccos({fe})"}, {"arctan", "\\arctan({fe})"}, {"arccot", "\\arccot({fe})"},
};

// The one code point a value consists of; none for an empty value, several characters or bytes
// that are not UTF-8.
std::optional<char32_t> single_code_point(std::string_view value) {
  if (value.empty()) return std::nullopt;
  auto d = base::utf8::decode(value, 0);
  // Bytes left over mean a second character. A letter followed by a combining mark, such as e and
  // U+0301, is two code points and is refused too.
  if (d.length != value.size()) return std::nullopt;
  // Encoding the code point again and comparing it with the input refuses any bytes that are not
  // the exact encoding of what was decoded, so malformed input cannot match a row by way of a
  // substituted code point.
  std::string back;
  base::utf8::append(back, d.code_point);
  if (back != value) return std::nullopt;
  return d.code_point;
}

// Works for any row type with a `cp` member, over an array sorted by it. The result points into
// the table itself, or is null when the value is not a single code point or has no row.
template <typename Row, size_t N>
const Row* find_row(const Row (&rows)[N], std::string_view value) {
  auto cp = single_code_point(value);
  if (!cp) return nullptr;
  auto it = std::lower_bound(std::begin(rows), std::end(rows), *cp, [](const Row& r, char32_t c) { return r.cp < c; });
  // lower_bound gives the first row not below the code point, which need not be equal to it:
  // U+00B2 lands on the U+2016 row of the delimiter table and must be refused. The end test comes
  // first, since the end cannot be dereferenced.
  if (it == std::end(rows) || it->cp != *cp) return nullptr;
  return &*it;
}

}  // namespace

std::string omml_delimiter_latex(const std::optional<std::string>& value, std::string_view fallback, bool separator) {
  // Only an absent value takes the fallback. A value that is present but empty finds no row and
  // comes back as an empty string.
  if (!value) return std::string(fallback);
  const Delimiter* row = find_row(delimiter_symbol_table, *value);
  // The value is passed through unchanged and unescaped, so "(" stays "(" and a text of several
  // characters is kept whole.
  if (!row) return *value;
  // U+2223 gives "\mid " as a separator and "| " otherwise; a row without a separator form gives
  // the same text for both.
  return separator && row->as_separator ? row->as_separator : row->latex;
}

std::optional<std::string_view> omml_accent_template(std::string_view value) {
  const Template* row = find_row(accent_table, value);
  if (!row) return std::nullopt;
  // The view refers to a literal in the table, not to `value`, so it may outlive the argument.
  return std::string_view(row->latex);
}

// Matches one whole character only, so an empty or longer value gives none, and the choice of a
// default operator is left to the caller.
std::optional<std::string_view> nary_operator_command(std::string_view value) {
  const Template* row = find_row(nary_operator_table, value);
  if (!row) return std::nullopt;
  return std::string_view(row->latex);
}

std::optional<std::string_view> function_name_template(std::string_view name) {
  // Comparing a string_view with the literal compares contents and lengths, so "sinh" does not
  // stop at the "sin" row.
  for (const auto& f : function_name_table)
    if (name == f.name) return std::string_view(f.latex);
  return std::nullopt;
}

// The tables are private to this source file, so their sizes are visible outside only through
// these functions. Each count comes from the array type and follows the table when rows are added
// or removed.
size_t delimiter_table_size() { return std::size(delimiter_symbol_table); }
size_t accent_table_size() { return std::size(accent_table); }
size_t nary_table_size() { return std::size(nary_operator_table); }
size_t function_table_size() { return std::size(function_name_table); }

}  // namespace vellith::docx
